// The incoming session loop (IncomingHandler::TcpServer1Accept) fed from memory: the input is
// a peer's byte stream with its chunks, pauses and failures (stream_script.h). Files go to a
// receive folder inside a private temporary root:
//
//   root/home/recv      the receive folder (made by the session itself when it needs it)
//
// After every input the whole root is walked without following links: it must hold nothing but
// "home", "home" nothing but "recv", and below "recv" only plain files and folders (a session
// never makes a symbolic link, so any link would be one that lets a later write escape). Then
// the receive folder is removed for the next input.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/shared_text.h"
#include "stream_script.h"
#include "transfer/file_claims.h"
#include "transfer/incoming_session.h"
#include "transfer/pending_messages.h"

namespace {

using lumbra::testing::MemoryStream;
namespace transfer = lumbra::transfer;

std::string root;

std::string makeRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumbra-fuzz-session-XXXXXX";
  if (!::mkdtemp(pattern.data())) lumbra::fuzz::fail("cannot make the temporary root");
  if (::mkdir((pattern + "/home").c_str(), 0700) != 0) lumbra::fuzz::fail("cannot make home");
  return pattern;
}

void removeRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// The names in folder, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) lumbra::fuzz::fail("cannot list a folder of the root");
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Everything below folder must be a plain file or a folder.
void checkInside(const std::string& folder) {
  for (const std::string& name : namesIn(folder)) {
    std::string path = folder + "/" + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
      lumbra::fuzz::fail("lstat failed inside the receive folder");
    if (S_ISDIR(info.st_mode)) {
      checkInside(path);
    } else if (!S_ISREG(info.st_mode)) {
      std::fprintf(stderr, "not a plain file or folder: %s\n", path.c_str());
      lumbra::fuzz::fail("the session made something other than files and folders");
    }
  }
}

void checkOnly(const std::string& folder, std::string_view allowed) {
  for (const std::string& name : namesIn(folder)) {
    if (name != allowed) {
      std::fprintf(stderr, "outside the receive folder: %s/%s\n", folder.c_str(), name.c_str());
      lumbra::fuzz::fail("the session wrote outside the receive folder");
    }
  }
}

void checkRoot() {
  struct stat info;
  checkOnly(root, "home");
  if (::lstat((root + "/home").c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    lumbra::fuzz::fail("home is gone or no longer a folder");
  }
  checkOnly(root + "/home", "recv");
  std::string recv = root + "/home/recv";
  if (::lstat(recv.c_str(), &info) != 0) return;  // nothing was received
  if (!S_ISDIR(info.st_mode)) lumbra::fuzz::fail("the receive folder is not a folder");
  checkInside(recv);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumbra::fuzz::useTestCodePage();
  root = makeRoot();
  std::atexit(removeRoot);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  MemoryStream stream;
  lumbra::fuzz::play(lumbra::fuzz::splitScript(input), stream);

  lumbra::settings::SharedText receiveFolder(root + "/home/recv");
  transfer::PendingMessages messages;
  transfer::FileClaims claims;
  transfer::IncomingHandler handler(receiveFolder, messages, {}, claims);
  handler.TcpServer1Accept(stream);

  // The peer's address is the stream's, whatever the records said.
  for (const auto& message : messages.takeAll()) {
    FUZZ_CHECK(message.host == "127.0.0.1");
  }
  checkRoot();
  std::error_code error;
  std::filesystem::remove_all(root + "/home/recv", error);
  if (error) lumbra::fuzz::fail("cannot clean the receive folder");
  return 0;
}
