/*
 * Loads and saves the Tconfig settings file and provides the helpers around it: locating conf.ini,
 * creating it empty, splitting its bytes into lines and parsing its integers. Loading reads the
 * whole file, splits it with splitConfLines, converts each line from the system code page to UTF-8
 * and applies it with prop_write. Saving goes the other way through serialize and replaces the
 * file by renaming a fully written temporary file. Low-level failures become port::IoError
 * carrying the file name and the system's error text.
 */
#include "settings/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "port/codepage.h"
#include "port/error.h"
#include "port/host_info.h"

namespace lumbra::settings {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr const char* kConfName = "conf.ini";

// Closes a descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { closeNow(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Returns close()'s result so save_setings can report a failed close. It sets the descriptor to
  // -1 so the destructor does not close it again.
  int closeNow() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The result reads like: Cannot open file "conf.ini". followed by the system's text.
port::IoError fileError(const char* what, const std::string& fileName, int errnum) {
  return port::IoError(std::string(what) + " \"" + fileName + "\". " +
                       port::systemErrorText(errnum));
}

// Loops because write may take only part of the bytes. EINTR retries; any other failure returns
// false, and the caller reads errno.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads 4096-byte chunks until read returns 0 at end of file. The descriptor is closed on every
// path, thrown errors included.
std::string readWholeFile(const std::string& fileName) {
  FileDescriptor fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw fileError("Cannot open file", fileName, errno);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fileError("Cannot read file", fileName, errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// "conf.ini" gives ".", "/conf.ini" gives "/", and "/a/b/conf.ini" gives "/a/b".
std::string folderOf(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

// Creates each prefix up to a slash, then the whole path: "/a/b" makes "/a" then "/a/b". The
// search starts at 1, so a leading slash never yields an empty name. mkdir failures, existing
// folders included, are ignored; a real problem shows when the file itself cannot be opened.
void makeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    ::mkdir(part.c_str(), 0777);
    if (slash == std::string::npos) break;
  }
}

bool parseDigits(std::string_view digits, int base, uint64_t limit, uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // The limit, at most 32 bits, is checked after every digit, so the next multiply and add
    // cannot overflow 64 bits.
    value = value * base + static_cast<uint64_t>(digit);
    if (value > limit) return false;
  }
  return true;
}

}  // namespace

// Only name and path are computed; the other fields keep their member defaults.
Tconfig::Tconfig(std::string fileName, DefaultsOnly)
    : fname(GetUserFromWindows()), fpath(defaultReceiveFolder()), ffileName(std::move(fileName)) {}

Tconfig::Tconfig(std::string fileName) : Tconfig(std::move(fileName), DefaultsOnly{}) {
  load_setings();
}

Tconfig Tconfig::withDefaults(std::string fileName) {
  return Tconfig(std::move(fileName), DefaultsOnly{});
}

std::string Tconfig::GetUserFromWindows() {
  std::string name = port::logonUserName();
  return name.empty() ? "Unknown" : name;
}

void Tconfig::load_setings() {
  const port::CodePage& codePage = port::CodePage::system();
  // A throw from prop_write stops loading and leaves the lines already applied in place.
  for (const std::string& line : splitConfLines(readWholeFile(ffileName))) {
    prop_write(codePage.toUtf8(line));
  }
}

void Tconfig::prop_write(std::string_view prop) {
  // Without '=' the key is empty and matches no name, so the line is ignored. The value is
  // everything after the first '=', so it may itself contain '='.
  size_t equals = prop.find('=');
  std::string_view key =
      equals == std::string_view::npos ? std::string_view() : prop.substr(0, equals);
  std::string_view value = equals == std::string_view::npos ? prop : prop.substr(equals + 1);
  auto integer = [&] {
    std::optional<int32_t> parsed = parseInteger(value);
    if (!parsed) {
      throw port::ConversionError("''" + std::string(value) + "'' is not a valid integer value");
    }
    return *parsed;
  };
  if (key == "name") {
    fname = value;
  } else if (key == "path") {
    fpath = value;
  } else if (key == "minimized") {
    fminimized = integer();
  } else if (key == "formleft") {
    fformleft = integer();
  } else if (key == "formtop") {
    fformtop = integer();
  } else if (key == "ontop") {
    // Only the exact text "true" sets the flag; anything else, "True" included, clears it.
    fontop = value == "true";
  }
}

std::string Tconfig::serialize() const {
  std::string text = "name=" + fname + "\r\n" + "path=" + fpath + "\r\n" +
                     "minimized=" + std::to_string(fminimized) + "\r\n" +
                     "formleft=" + std::to_string(fformleft) + "\r\n" +
                     "formtop=" + std::to_string(fformtop) + "\r\n" +
                     "ontop=" + (fontop ? "true" : "false") + "\r\n";
  // Built as UTF-8, then converted to the system code page, the reverse of load_setings.
  return port::CodePage::system().fromUtf8(text);
}

void Tconfig::save_setings() const {
  // An existing file that cannot be written is reported before any temporary file is made; errno
  // comes from the second access call.
  if (::access(ffileName.c_str(), F_OK) == 0 && ::access(ffileName.c_str(), W_OK) != 0) {
    throw fileError("Cannot create file", ffileName, errno);
  }
  // The process id plus a counter shared by all saves gives each temporary file a distinct name,
  // across processes and across threads of this one.
  static std::atomic<unsigned> counter{0};
  std::string temporary =
      ffileName + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) throw fileError("Cannot create file", ffileName, errno);
  int errnum = 0;
  // fsync runs before rename, so the renamed file is complete on disk. The first error is kept and
  // the later steps are skipped.
  if (!writeAll(fd.get(), serialize()) || ::fsync(fd.get()) != 0) errnum = errno;
  if (fd.closeNow() != 0 && errnum == 0) errnum = errno;
  if (errnum == 0 && ::rename(temporary.c_str(), ffileName.c_str()) != 0) errnum = errno;
  if (errnum != 0) {
    ::unlink(temporary.c_str());
    throw fileError("Cannot write file", ffileName, errnum);
  }
}

std::string defaultReceiveFolder() {
  std::string home = port::homeFolder();
  // One trailing slash is dropped unless home is "/" alone: "/home/u/" gives "/home/u/Lumbra".
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/Lumbra";
}

std::string configFilePath() { return configFilePath(port::programFolder()); }

std::string configFilePath(const std::string& folder) {
  if (!folder.empty() && ::access(folder.c_str(), W_OK) == 0) {
    // A folder of "/" gives "/conf.ini" rather than "//conf.ini".
    return (folder == "/" ? "" : folder) + "/" + kConfName;
  }
  std::string base;
  // XDG_CONFIG_HOME counts only when it is an absolute path; an unset, empty or relative value
  // falls back to ~/.config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    base = port::homeFolder() + "/.config";
  }
  return base + "/lumbra/" + kConfName;
}

void createEmptyIfMissing(const std::string& fileName) {
  if (::access(fileName.c_str(), F_OK) == 0) return;
  makeFolders(folderOf(fileName));
  // O_CREAT without O_TRUNC: a file that appeared since the access check is not emptied. The
  // descriptor is closed on return.
  FileDescriptor fd(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) throw fileError("Cannot create file", fileName, errno);
}

std::vector<std::string> splitConfLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t i = 0;
  // Ctrl-Z at a line start ends everything; inside a line it sets cut, which drops only the rest
  // of that line. "a=1\r\nb<Ctrl-Z>c\nd" gives "a=1", "b", "d". Empty input gives no lines, and a
  // final line end adds no empty line.
  while (i < bytes.size() && bytes[i] != kCtrlZ) {
    std::string text;
    bool cut = false;
    while (i < bytes.size()) {
      char c = bytes[i++];
      if (c == '\n') break;
      if (c == '\r') {
        if (i < bytes.size() && bytes[i] == '\n') {
          ++i;
          break;
        }
        continue;  // a lone CR is dropped
      }
      if (c == kCtrlZ) cut = true;
      if (!cut) text += c;
    }
    lines.push_back(std::move(text));
  }
  return lines;
}

std::optional<int32_t> parseInteger(std::string_view text) {
  // Only spaces are skipped, and blank text gives nullopt. After this the text is non-empty, so
  // front() below is valid.
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  // The sign comes before the prefix: "-$10" is accepted, "$-10" is not.
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (text.starts_with(prefix)) {
      text.remove_prefix(prefix.size());
      hex = true;
      break;
    }
  }
  uint64_t value = 0;
  if (hex) {
    // Hexadecimal takes up to 32 bits and wraps into int32: "$FFFFFFFF" gives -1. A minus negates
    // in two's complement, so "-$10" gives -16.
    if (!parseDigits(text, 16, 0xFFFFFFFFu, value)) return std::nullopt;
    auto bits = static_cast<uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  // The negative limit is one larger, so "-2147483648" parses while "2147483648" fails.
  uint64_t limit = negative ? 2147483648u : 2147483647u;
  if (!parseDigits(text, 10, limit, value)) return std::nullopt;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value))
                  : static_cast<int32_t>(value);
}

}  // namespace lumbra::settings
