#include "transfer/incoming_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "transfer/receive_path.h"
#include "transfer/record_words.h"

namespace lumbra::transfer {
namespace {

// A file opened for writing; closed when the object goes.
class OutputFile {
 public:
  OutputFile() = default;
  explicit OutputFile(int fd) : fd_(fd) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }

  // Writes all bytes; after the first failure the file takes nothing more, so that no later
  // piece can land at the place of a lost one. The file then ends where the failure was.
  void write(const char* data, size_t size) {
    while (fd_ >= 0 && size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

 private:
  int fd_ = -1;
};

int openForWriting(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Creates every missing folder above the file at path. Failures are not reported by themselves:
// creating the file then fails.
void createFoldersOf(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0777);
  }
}

// Creates the file at path anew (replacing an existing one), creating its folders first when
// they are missing. -1 when it cannot be created.
int createFile(const std::string& path) {
  int fd = openForWriting(path);
  if (fd < 0 && errno == ENOENT) {
    createFoldersOf(path);
    fd = openForWriting(path);
  }
  return fd;
}

// One run of a session: its sender name and its content buffer.
class Session {
 public:
  Session(const IncomingOptions& options, const ContentObserver& contentObserver,
          const settings::SharedText& receiveFolder, PendingMessages& mesg, FileClaims& claims,
          port::ByteStream& stream)
      : options_(options),
        contentObserver_(contentObserver),
        receiveFolder_(receiveFolder),
        mesg_(mesg),
        claims_(claims),
        stream_(stream) {}

  bool run() {
    while (stream_.waitReadable(options_.commandWaitMs)) {
      std::string command = readFramePayload(stream_, options_.frameWaitMs, kCommandKeepLimit);
      if (command == kNameRecord) {
        name_ = recieveLine(stream_, options_.frameWaitMs) + kNameSeparator;
      } else if (command == kFileRecord) {
        if (!receiveFile()) return false;
      } else if (command == kMessageRecord) {
        std::string text = recieveLine(stream_, options_.frameWaitMs);
        mesg_.append({std::move(text), name_, stream_.remoteAddress()});
      }
    }
    return true;
  }

 private:
  // False when the file could not be created: the session ends.
  bool receiveFile() {
    std::string filename = recieveLine(stream_, options_.frameWaitMs);
    std::optional<int64_t> size = readFixed64(stream_, options_.sizeWaitMs);
    // A size that does not come whole drops the record; so does a negative one, which no sender
    // writes: nothing follows it, and the next frame is read as a command word.
    if (!size || *size < 0) return true;
    std::optional<std::string> path = receivePath(receiveFolder_.get(), name_, filename);
    if (!path) {
      OutputFile discard;
      receiveContent(discard, filename, *size);
      return true;
    }
    FileClaim claim(claims_, *path);
    if (!claim.held()) return false;
    OutputFile file(createFile(*path));
    if (!file.isOpen()) return false;
    receiveContent(file, filename, *size);
    return true;
  }

  // Receives size bytes of content into file (or into nothing when it is not open), never more:
  // what follows is the next record. Stops early when a piece does not come in time.
  void receiveContent(OutputFile& file, const std::string& filename, int64_t size) {
    if (size > 0 && !buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kContentBufferSize);
    const bool timed = static_cast<bool>(contentObserver_);
    ContentTiming timing;
    int64_t total = 0;
    while (total < size) {
      size_t want = static_cast<size_t>(std::min<int64_t>(size - total, kContentBufferSize));
      long n = stream_.receiveWithin(buffer_.get(), want, options_.contentWaitMs);
      if (n <= 0) break;
      if (timed) {
        timing.last = std::chrono::steady_clock::now();
        if (total == 0) timing.first = timing.last;
      }
      file.write(buffer_.get(), static_cast<size_t>(n));
      total += n;
    }
    if (!timed) return;
    timing.filename = filename;
    timing.size = size;
    timing.received = total;
    contentObserver_(timing);
  }

  const IncomingOptions& options_;
  const ContentObserver& contentObserver_;
  const settings::SharedText& receiveFolder_;
  PendingMessages& mesg_;
  FileClaims& claims_;
  port::ByteStream& stream_;
  std::string name_;
  std::unique_ptr<char[]> buffer_;  // allocated with the first content, kept for the session
};

}  // namespace

IncomingHandler::IncomingHandler(const settings::SharedText& receiveFolder, PendingMessages& mesg,
                                 IncomingOptions options, FileClaims& claims)
    : receiveFolder_(receiveFolder), mesg_(mesg), options_(options), claims_(claims) {}

bool IncomingHandler::TcpServer1Accept(port::ByteStream& stream) const {
  return Session(options_, contentObserver_, receiveFolder_, mesg_, claims_, stream).run();
}

}  // namespace lumbra::transfer
