#include "transfer/sender.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "port/codepage.h"
#include "port/coding.h"
#include "port/error.h"
#include "transfer/frame.h"
#include "transfer/record_words.h"

namespace lumbra::transfer {
namespace {

// Closes a descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Closes a directory stream on every path.
class DirectoryStream {
 public:
  explicit DirectoryStream(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~DirectoryStream() {
    if (dir_) ::closedir(dir_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

enum class EntryKind { kFolder, kFile, kOther };

// What a walk makes of a directory entry. A link to a folder is not a folder here: walking it
// could run in a cycle for ever. A link to a regular file is that file. The rest (FIFOs, whose
// reading would hang the session, sockets, devices, broken links) is nothing to send.
EntryKind kindOf(const std::string& path, unsigned char type) {
  if (type == DT_DIR) return EntryKind::kFolder;
  if (type == DT_REG) return EntryKind::kFile;
  struct stat info;
  if (type == DT_UNKNOWN) {
    if (::lstat(path.c_str(), &info) != 0) return EntryKind::kOther;
    if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
    if (S_ISREG(info.st_mode)) return EntryKind::kFile;
    if (!S_ISLNK(info.st_mode)) return EntryKind::kOther;
  } else if (type != DT_LNK) {
    return EntryKind::kOther;
  }
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

bool isExistingFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string cannotOpenText(const std::string& path, const std::string& reason) {
  return "Cannot open file " + quoted(path) + ". " + reason;
}

std::string cannotReadText(const std::string& path, const std::string& reason) {
  return "Cannot read file " + quoted(path) + ". " + reason;
}

struct OpenResult {
  int fd = -1;
  std::string error;  // the box text when fd < 0
};

// Opens a file to send. Only regular files are opened: opening a FIFO would wait for a writer,
// and opening a device can have effects of its own.
OpenResult openForSending(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return {-1, cannotOpenText(path, "Not a regular file")};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {-1, cannotOpenText(path, port::systemErrorText(errno))};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {-1, cannotOpenText(path, "Not a regular file")};
  }
  return {fd, {}};
}

struct ReadResult {
  size_t count = 0;
  int error = 0;  // errno of a failed read; 0 when the file simply ended
};

// Reads until size bytes are in, the file ends, or a read fails.
ReadResult readUpTo(int fd, char* buffer, size_t size) {
  ReadResult result;
  while (result.count < size) {
    ssize_t n = ::read(fd, buffer + result.count, size - result.count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result.error = errno;
    if (n <= 0) break;
    result.count += static_cast<size_t>(n);
  }
  return result;
}

}  // namespace

// What the worker thread, the UI thread's posted tasks and the destructor share.
struct TSender::Control {
  std::mutex mutex;
  std::condition_variable changed;
  bool abandoned = false;  // the worker is being destroyed: report nothing, stop pausing
  bool reported = false;   // termevent has run (or will never run)

  // Runs termevent once, unless the worker is gone; wakes the worker thread waiting for it.
  template <typename Report>
  void report(Report termevent) {
    std::unique_lock lock(mutex);
    if (abandoned || reported) return;
    reported = true;
    struct Wake {
      std::condition_variable& changed;
      ~Wake() { changed.notify_all(); }
    } wake{changed};
    termevent();
  }
};

TSender::TSender(port::PostFn post, DisplayName displayName, ShowBox showBox, SenderOptions options)
    : control_(std::make_shared<Control>()),
      post_(std::move(post)),
      displayName_(std::move(displayName)),
      showBox_(std::move(showBox)),
      options_(options) {}

TSender::~TSender() {
  {
    std::lock_guard lock(control_->mutex);
    control_->abandoned = true;
  }
  control_->changed.notify_all();
  // After abandoned: a worker clearing cancel at its start either sees abandoned, or cleared it
  // before this store.
  cancel = true;
  if (thread_.joinable()) thread_.join();
}

void TSender::Start() {
  if (stage_ != Stage::kCreated) return;
  stage_ = Stage::kStarted;
  thread_ = std::thread(&TSender::run, this);
}

void TSender::discard() {
  if (stage_ != Stage::kCreated) return;
  stage_ = Stage::kDiscarded;
  std::shared_ptr<Control> control = control_;
  post_([control, this] { control->report([this] { termevent(); }); });
}

void TSender::run() {
  try {
    Execute();
  } catch (...) {
    // An unforeseen error ends the session (Execute has cleaned up); the flags tell the word.
  }
  postTermevent();
}

void TSender::postTermevent() {
  if (abandoned()) return;
  std::shared_ptr<Control> control = control_;
  try {
    post_([control, this] { control->report([this] { termevent(); }); });
  } catch (...) {
    return;  // nowhere to report to
  }
  std::unique_lock lock(control->mutex);
  control->changed.wait(lock, [&] { return control->reported || control->abandoned; });
}

void TSender::Execute() {
  pause(options_.startPauseMs);
  cancel = false;
  delivered = false;
  if (abandoned()) cancel = true;

  struct CleanUp {
    TSender& sender;
    ~CleanUp() {
      sender.filelist.clear();
      sender.closeConnection();
    }
  } cleanUp{*this};
  if (cancel) return;

  connect();
  sendline(kNameRecord);
  if (cancel) return;
  sendline(displayName_ ? displayName_() : std::string());
  if (cancel) return;
  if (!filelist.empty()) {
    for (const std::string& entry : filelist) {
      if (isExistingFolder(entry)) {
        sendDir(entry);
      } else {
        sendFile(entry, "", "");
      }
      if (cancel) return;
    }
    delivered = true;
  }
  sendline(kMessageRecord);
  if (cancel) return;
  sendline(s);
}

void TSender::connect() {
  // One immediate retry; a failure is reported by the first frame.
  TcpClient1 = port::TcpStream::connect(remotehost, port);
  if (!TcpClient1) TcpClient1 = port::TcpStream::connect(remotehost, port);
  connectionDown_ = !TcpClient1;
}

void TSender::closeConnection() {
  if (!TcpClient1) return;
  TcpClient1->shutdownAndClose();
  TcpClient1.reset();
}

void TSender::sendline(std::string_view line) {
  // A receiver never writes, so on a healthy connection this is a plain pause.
  if (TcpClient1) {
    TcpClient1->waitReadable(options_.framePauseMs);
  } else {
    pause(options_.framePauseMs);
  }
  if (cancel) return;
  if (connectionDown_) {
    // Setting cancel makes this box the session's last.
    showBox(std::string(kClientDisconnected));
    cancel = true;
    return;
  }
  if (!writeFrame(*TcpClient1, port::CodePage::system().fromUtf8(line))) connectionDown_ = true;
}

void TSender::sendFile(const std::string& filename, const std::string& filepath,
                       const std::string& dir) {
  sendline(kFileRecord);
  if (cancel) return;
  OpenResult opened = openForSending(filename);
  if (opened.fd < 0) {
    fail(opened.error);
    return;
  }
  FileDescriptor file(opened.fd);
  std::string f = relativeFilePath(filename, filepath, dir);
  sendline(f);
  if (cancel) return;

  struct stat info;
  if (::fstat(file.get(), &info) != 0) {
    fail(cannotReadText(filename, port::systemErrorText(errno)));
    return;
  }
  int64_t fsize = info.st_size;
  // The size follows the path frame with no pause.
  char size[port::kFixed64Size];
  port::encodeFixed64(size, fsize);
  if (!connectionDown_ && !TcpClient1->sendAll(size, sizeof size)) connectionDown_ = true;
  sendContent(file.get(), filename, f, fsize);
}

void TSender::sendContent(int fd, const std::string& filename, const std::string& f,
                          int64_t fsize) {
  if (!buffer_) buffer_ = std::make_unique<char[]>(kContentBlockSize);
  progress_.start(f, fsize);
  int64_t read_total = 0;
  while (read_total != fsize) {
    if (cancel || connectionDown_) return;
    size_t want = static_cast<size_t>(
        std::min<int64_t>(fsize - read_total, static_cast<int64_t>(kContentBlockSize)));
    ReadResult block = readUpTo(fd, buffer_.get(), want);
    // Each piece is reported before it is written; once cancel is seen, the pieces reported so
    // far are written and nothing after them.
    size_t reported = 0;
    while (reported < block.count && !cancel) {
      reportProgress(read_total + static_cast<int64_t>(reported));
      reported = std::min(block.count, reported + kProgressPieceSize);
    }
    if (reported > 0 && !TcpClient1->sendAll(buffer_.get(), reported)) connectionDown_ = true;
    read_total += static_cast<int64_t>(reported);
    if (reported < block.count || connectionDown_) return;
    if (block.count < want) {
      // The file ended early, or a read failed: going on would make no progress.
      fail(cannotReadText(filename, block.error != 0
                                        ? port::systemErrorText(block.error)
                                        : "The file ended after " + std::to_string(read_total) +
                                              " of " + std::to_string(fsize) + " bytes"));
      return;
    }
  }
}

void TSender::reportProgress(int64_t readTotal) {
  if (send2form) send2form(progress_.textAt(readTotal), index);
}

void TSender::sendDir(const std::string& dir) {
  // The whole tree is listed before the first record, so that the walk falls between records.
  std::vector<std::string> fs;
  FindFiles(fs, dir, "*");
  std::string path = droppedFolderName(dir);
  for (const std::string& entry : fs) {
    sendFile(entry, path, dir);
    if (cancel) return;
  }
}

void TSender::FindFiles(std::vector<std::string>& FilesList, const std::string& StartDir,
                        const std::string& FileMask) {
  std::string start = StartDir;
  if (start.empty() || start.back() != '/') start += '/';
  std::vector<std::string> folders;
  {
    DirectoryStream listing(start);
    if (!listing.get()) return;
    while (dirent* entry = ::readdir(listing.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = start + entry->d_name;
      switch (kindOf(path, entry->d_type)) {
        case EntryKind::kFolder:
          if (name.front() != '.') folders.push_back(std::move(path));
          break;
        case EntryKind::kFile:
          if (::fnmatch(FileMask.c_str(), entry->d_name, 0) == 0) {
            FilesList.push_back(std::move(path));
          }
          break;
        case EntryKind::kOther:
          break;
      }
    }
  }
  for (const std::string& folder : folders) FindFiles(FilesList, folder, FileMask);
}

void TSender::termevent() {
  std::string_view word = cancel ? kTerminated : delivered ? kDelivered : kMessaga;
  if (send2form) send2form(std::string(word), index);
}

void TSender::fail(const std::string& boxText) {
  showBox(boxText);
  cancel = true;
}

void TSender::showBox(const std::string& text) {
  if (showBox_) showBox_(text);
}

void TSender::pause(int ms) {
  std::unique_lock lock(control_->mutex);
  control_->changed.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return control_->abandoned; });
}

bool TSender::abandoned() const {
  std::lock_guard lock(control_->mutex);
  return control_->abandoned;
}

std::string droppedFolderName(const std::string& dir) {
  size_t end = dir.size();
  if (end > 0 && dir[end - 1] == '/') --end;  // a trailing separator stays part of the name
  size_t separator = end == 0 ? std::string::npos : dir.rfind('/', end - 1);
  std::string name = separator == std::string::npos ? dir : dir.substr(separator + 1);
  // A root has no name of its own.
  if (std::all_of(name.begin(), name.end(), [](char c) { return c == '/'; })) return {};
  return name;
}

std::string relativeFilePath(const std::string& filename, const std::string& filepath,
                             const std::string& dir) {
  std::string rest;
  if (dir.empty()) {
    size_t slash = filename.rfind('/');
    rest = slash == std::string::npos ? filename : filename.substr(slash + 1);
  } else {
    rest = filename.substr(std::min(dir.size(), filename.size()));
  }
  std::string f = filepath + rest;
  std::replace(f.begin(), f.end(), '/', '\\');
  return f;
}

}  // namespace lumbra::transfer
