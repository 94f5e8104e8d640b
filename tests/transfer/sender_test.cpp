/*
 * Tests TSender, a worker that connects to remotehost and port and writes one session as frames,
 * each an 8-byte little-endian length followed by that many bytes. The session is "name" with the
 * display name, then for each file "file", its relative path, an 8-byte size and raw content, then
 * "msg" with the message. runSession wires a worker to a TaskQueue on the test thread standing in
 * for the owner's UI thread and to a RecordingReceiver on loopback. It runs the queue until a
 * final word arrives and gathers progress reports, message boxes and final words into an Outcome.
 * parseSession turns recorded bytes back into records for tests that compare paths and contents
 * rather than exact bytes.
 */
#include "transfer/sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "port/coding.h"
#include "port/error.h"
#include "port/task_queue.h"
#include "support/recording_receiver.h"
#include "support/session_bytes.h"

namespace lumbra::transfer {
namespace {

namespace fs = std::filesystem;
using testing::fileRecord;
using testing::fixed64;
using testing::frame;
using testing::msgRecord;
using testing::nameRecord;
using testing::RecordingReceiver;
using Clock = std::chrono::steady_clock;

// Short pauses for the tests that are not about pacing.
constexpr SenderOptions kQuick{20, 5};

// ---- Bytes on the wire -------------------------------------------------------------------

// One record as a receiver would read it from a well-formed (possibly cut) stream.
struct Record {
  // The first frame's text: "name", "file" or "msg".
  std::string kind;
  std::string text;  // name, path or message
  // Stays -1 unless a file record had 8 bytes left for its size.
  int64_t size = -1;
  std::string content;
};

// Reads records until fewer than 8 bytes remain for a kind frame; substr and the min clamp keep a
// cut stream from throwing, so the last record simply comes out short.
std::vector<Record> parseSession(const std::string& bytes) {
  std::vector<Record> records;
  size_t at = 0;
  auto readFrame = [&](std::string& out) {
    // at never passes bytes.size(), because every advance is clamped or bounded by a substr, so
    // this subtraction cannot wrap.
    if (bytes.size() - at < 8) return false;
    int64_t length = port::decodeFixed64(bytes.data() + at);
    at += 8;
    out = bytes.substr(at, static_cast<size_t>(length));
    at = std::min(bytes.size(), at + static_cast<size_t>(length));
    return true;
  };
  Record record;
  while (readFrame(record.kind)) {
    // Its result is ignored: a record cut right after its kind still appears, with empty text.
    readFrame(record.text);
    if (record.kind == "file" && bytes.size() - at >= 8) {
      record.size = port::decodeFixed64(bytes.data() + at);
      at += 8;
      // substr stops at the end of the data, so a cut file's content is shorter than its size, and
      // at advances by what was really read.
      record.content = bytes.substr(at, static_cast<size_t>(record.size));
      at += record.content.size();
    }
    records.push_back(record);
    // Reset so the next record does not inherit this one's size or content.
    record = Record{};
  }
  return records;
}

// The paths of file records in wire order, for tests that check order without exact bytes.
std::vector<std::string> paths(const std::vector<Record>& records) {
  std::vector<std::string> result;
  for (const Record& record : records) {
    if (record.kind == "file") result.push_back(record.text);
  }
  return result;
}

// ---- Files ---------------------------------------------------------------------------------

class TempDir {
 public:
  // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a mutable std::string passed
  // by data().
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sender_test_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Cleanup errors are swallowed so the destructor cannot throw.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Returns a string so that results drop straight into file lists and writeFile.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Deterministic bytes where the i / 251 term shifts the 31-step cycle: byte 0 is 0 but byte 256 is
// 7937 % 256 = 1, so pieces landing 256 bytes off do not match.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) % 256);
  return bytes;
}

// Parent folders are made first, so nested paths like a/b/c/d.txt can be written directly.
void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// ---- Running a session ---------------------------------------------------------------------

struct Session {
  std::vector<std::string> files{};
  std::string message{};
  std::string name = "desk";
  // Tests that check timing replace these with SenderOptions{} or explicit pauses.
  SenderOptions options = kQuick;
  // Text form of the receiver's port, as the worker's port field takes it.
  std::string port{};
  // Called on the worker thread with each progress report, after it was recorded.
  std::function<void(TSender&, const std::string&)> onReport{};
};

struct Outcome {
  std::vector<std::string> reports;
  std::vector<std::string> boxes;
  std::vector<std::string> words;  // final words, each on the owner's thread
  // These flags start true and are ANDed on each call, so a single wrong call leaves them false.
  bool wordsOnOwnerThread = true;
  bool indicesRight = true;
  // Whether the worker cleared its filelist by the time the final word arrived.
  bool filelistEmptied = false;
  Clock::time_point started;
  // Set by the first box only, for measuring how long the worker waited before showing it.
  Clock::time_point firstBox;
};

// Arbitrary index given to the worker; every send2form call must hand it back unchanged.
constexpr int kIndex = 3;

// Runs one worker to 127.0.0.1:session.port, with a TaskQueue on this thread as its owner's UI
// thread, until its final word has arrived.
Outcome runSession(const Session& session) {
  port::TaskQueue queue;
  Outcome out;
  // Taken before the worker starts so the final-word callback can tell whether it runs on this
  // thread.
  const std::thread::id owner = std::this_thread::get_id();
  // The worker gets a poster for this queue, a function giving the display name and a callback
  // that records each message box.
  auto sender = std::make_unique<TSender>(
      queue.poster(), [name = session.name] { return name; },
      [&](const std::string& text) {
        if (out.boxes.empty()) out.firstBox = Clock::now();
        out.boxes.push_back(text);
      },
      session.options);
  // A raw pointer so that send2form can hand the worker to onReport, which is how tests set cancel
  // mid-file.
  TSender* worker = sender.get();
  worker->id = 11;
  worker->index = kIndex;
  worker->port = session.port;
  worker->remotehost = "127.0.0.1";
  worker->filelist = session.files;
  worker->s = session.message;
  // isFinalWord separates the single closing word ("Delivered", "messaga" or "Terminated" in these
  // tests) from progress texts, which are recorded and passed to onReport.
  worker->send2form = [&](const std::string& text, int index) {
    out.indicesRight = out.indicesRight && index == kIndex;
    if (isFinalWord(text)) {
      out.words.push_back(text);
      out.wordsOnOwnerThread = out.wordsOnOwnerThread && std::this_thread::get_id() == owner;
      return;
    }
    out.reports.push_back(text);
    if (session.onReport) session.onReport(*worker, text);
  };
  out.started = Clock::now();
  worker->Start();
  // Only this loop runs the owner's queue, so the final word, which must arrive on the owner's
  // thread, is seen only while it runs.
  EXPECT_TRUE(queue.runUntil([&] { return !out.words.empty(); }, 60000)) << "no final word";
  // Read before the reset, while the worker still exists.
  out.filelistEmptied = worker->filelist.empty();
  // The worker is destroyed before the remaining queued tasks run, so any task it left behind runs
  // after it is gone.
  sender.reset();
  queue.runPending();
  return out;
}

// The bytes of the one connection the session made.
std::string receivedBytes(const RecordingReceiver& receiver) {
  // The bytes are only complete once the sender has closed, so this waits for one ended connection
  // within a 10000 limit.
  EXPECT_TRUE(receiver.waitForEnded(1, 10000)) << "the sender did not close the connection";
  auto connections = receiver.connections();
  EXPECT_EQ(connections.size(), 1u);
  // An empty string on a missing connection lets the byte comparison fail instead of indexing past
  // the end.
  return connections.empty() ? std::string() : connections[0].bytes;
}

// A port on 127.0.0.1 where nothing listens, held bound so that nobody else takes it.
class RefusingPort {
 public:
  // The zeroed address asks for port 0 on loopback, so the system picks a free port; with no
  // listen on it, connects are refused while the port stays taken.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname reads back the port that was picked, converted from network byte order.
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~RefusingPort() { ::close(fd_); }
  const std::string& text() const { return port_; }

 private:
  int fd_;
  std::string port_;
};

// ---- Sessions ------------------------------------------------------------------------------

TEST(SenderTest, TheExampleSessionIsExactlyItsBytes) {
  TempDir dir;
  writeFile(dir / "a.txt", "hello");
  RecordingReceiver receiver;
  Outcome out =
      runSession({.files = {dir / "a.txt"}, .message = "hi", .port = receiver.portText()});

  // 83 bytes: name frame 12, "desk" 12, "file" 12, "a.txt" 13, size 8, "hello" 5, "msg" 11, "hi"
  // 10.
  const unsigned char expected[] = {
      0x04, 0,   0,    0,   0,   0,    0,   0,    'n', 'a', 'm', 'e',  0x04, 0,   0,   0,    0,
      0,    0,   0,    'd', 'e', 's',  'k', 0x04, 0,   0,   0,   0,    0,    0,   0,   'f',  'i',
      'l',  'e', 0x05, 0,   0,   0,    0,   0,    0,   0,   'a', '.',  't',  'x', 't', 0x05, 0,
      0,    0,   0,    0,   0,   0,    'h', 'e',  'l', 'l', 'o', 0x03, 0,    0,   0,   0,    0,
      0,    0,   'm',  's', 'g', 0x02, 0,   0,    0,   0,   0,   0,    0,    'h', 'i'};
  EXPECT_EQ(receivedBytes(receiver), std::string(reinterpret_cast<const char*>(expected), 83));
  EXPECT_EQ(out.words, std::vector<std::string>{"Delivered"});
  EXPECT_TRUE(out.wordsOnOwnerThread);
  EXPECT_TRUE(out.indicesRight);
  // A 5-byte file is one piece, reported at 0% before it is written and not again at the end.
  EXPECT_EQ(out.reports, std::vector<std::string>{"a.txt 0%"});
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_TRUE(out.filelistEmptied);
}

// The name and msg frames are sent even with no file records. The word is "messaga" when the list
// was empty and "Delivered" when files were given, even if they yielded no records.
TEST(SenderTest, SessionsWithoutFileRecords) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  struct Case {
    std::vector<std::string> files;
    std::string message;
    std::string name;
    std::string word;
  };
  const Case cases[] = {
      {{}, "", "desk", "messaga"},                   // an empty message is still sent
      {{}, "two\r\nlines", "", "messaga"},           // an empty name too
      {{dir / "empty"}, "hi", "desk", "Delivered"},  // an empty folder has no record
      {{dir / "empty", dir / "empty"}, "", "d", "Delivered"},
  };
  for (const Case& c : cases) {
    RecordingReceiver receiver;
    Outcome out = runSession(
        {.files = c.files, .message = c.message, .name = c.name, .port = receiver.portText()});
    // The message goes out as given, with "\r\n" kept.
    EXPECT_EQ(receivedBytes(receiver), nameRecord(c.name) + msgRecord(c.message)) << c.message;
    EXPECT_EQ(out.words, std::vector<std::string>{c.word});
    EXPECT_TRUE(out.reports.empty());
    EXPECT_TRUE(out.boxes.empty());
  }
}

TEST(SenderTest, TextIsSentInTheCodePage) {
  // The tests run with the CP1252 code page: "é" is one byte, "€" is 0x80, "Ж" has no place.
  TempDir dir;
  writeFile(dir / "café.txt", "x");
  RecordingReceiver receiver;
  Outcome out = runSession({.files = {dir / "café.txt"},
                            .message = "5 €",
                            .name = "Jörg Ж",
                            .port = receiver.portText()});
  // "ö" becomes 0xF6, "é" 0xE9 and "€" 0x80, while "Ж" is replaced by "?".
  EXPECT_EQ(receivedBytes(receiver),
            nameRecord("J\xF6rg ?") + fileRecord("caf\xE9.txt", "x") + msgRecord("5 \x80"));
  // Reports use the local name, not the bytes sent.
  EXPECT_EQ(out.reports, std::vector<std::string>{"café.txt 0%"});
}

// SenderOptions{} restores the real pauses. The first frame comes at least 950 ms after Start and
// each later frame 450 to 1200 ms after the one before. A file's size and content follow its path
// frame within 200 ms.
TEST(SenderTest, FramesArePacedAndAFileRecordIsNot) {
  TempDir dir;
  writeFile(dir / "a.txt", "hello");
  RecordingReceiver receiver;
  Outcome out = runSession({.files = {dir / "a.txt"},
                            .message = "hi",
                            .options = SenderOptions{},
                            .port = receiver.portText()});
  ASSERT_EQ(out.words, std::vector<std::string>{"Delivered"});
  ASSERT_TRUE(receiver.waitForEnded(1, 5000));
  const auto connection = receiver.connections().at(0);
  ASSERT_EQ(connection.bytes.size(), 83u);
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  auto at = [&](size_t offset) { return connection.arrivalOf(offset); };
  // Offsets of: name, display name, file, path, size, content, msg, message.
  const size_t name = 0, display = 12, file = 24, path = 36, size = 49, content = 57, msg = 62,
               text = 73;
  EXPECT_GE(ms(at(name) - out.started), 950);
  EXPECT_LE(ms(at(name) - out.started), 2500);
  for (auto [from, to] :
       {std::pair{name, display}, {display, file}, {file, path}, {content, msg}, {msg, text}}) {
    EXPECT_GE(ms(at(to) - at(from)), 450) << "frame at " << to;
    EXPECT_LE(ms(at(to) - at(from)), 1200) << "frame at " << to;
  }
  EXPECT_LE(ms(at(size) - at(path)), 200);
  EXPECT_LE(ms(at(content) - at(path)), 200);
}

// The dropped folder's own name starts every path. Its files come before its subfolders, and the
// .git folder inside is skipped, with or without a trailing slash on the drop.
TEST(SenderTest, AFolderIsSentAsItsFilesOwnFilesFirstDepthFirstWithoutDotFolders) {
  TempDir dir;
  writeFile(dir / "a/b/x.txt", "x");
  writeFile(dir / "a/b/c/d.txt", "dd");
  writeFile(dir / "a/b/.git/config", "no");
  for (const std::string& dropped : {dir / "a/b", dir / "a/b/"}) {
    RecordingReceiver receiver;
    Outcome out = runSession({.files = {dropped}, .port = receiver.portText()});
    EXPECT_EQ(receivedBytes(receiver), nameRecord("desk") + fileRecord("b\\x.txt", "x") +
                                           fileRecord("b\\c\\d.txt", "dd") + msgRecord(""))
        << dropped;
    EXPECT_EQ(out.words, std::vector<std::string>{"Delivered"});
    // One 0% report per file, since each file here fits in one piece.
    EXPECT_EQ(out.reports, (std::vector<std::string>{"b\\x.txt 0%", "b\\c\\d.txt 0%"}));
  }
}

// The expected order is built from the same directory listing the worker sees: files in listing
// order, then each subfolder in turn, depth first. Dot folders are skipped but dot files are not,
// so ".hidden" is sent.
TEST(SenderTest, ATreeKeepsTheFileSystemsOrderWithinEachFolder) {
  TempDir dir;
  const std::string root = dir / "t";
  for (const char* name : {"p.txt", "q.txt", ".hidden", "r s.txt", "u/1", "u/2", "u/v/3", "u/.w/4",
                           "k/5", "k/l/6", "m/7"}) {
    writeFile(root + "/" + name, name);
  }
  // What the walk must give, from the file system's own listing order.
  std::vector<std::string> expected;
  std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& folder,
                                                                      const std::string& prefix) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (entry.is_directory()) {
        if (name[0] != '.') folders.push_back(entry.path());
      } else {
        expected.push_back(prefix + name);
      }
    }
    for (const fs::path& sub : folders) walk(sub, prefix + sub.filename().string() + "\\");
  };
  walk(root, "t\\");
  // Ten of the eleven files: only u/.w/4 sits in a dot folder.
  ASSERT_EQ(expected.size(), 10u);

  RecordingReceiver receiver;
  Outcome out = runSession({.files = {root}, .port = receiver.portText()});
  std::vector<Record> records = parseSession(receivedBytes(receiver));
  EXPECT_EQ(paths(records), expected);
  for (const Record& record : records) {
    if (record.kind != "file") continue;
    std::string below = record.text.substr(2);
    std::replace(below.begin(), below.end(), '\\', '/');
    EXPECT_EQ(record.content, below) << record.text;
  }
  EXPECT_EQ(out.words, std::vector<std::string>{"Delivered"});
}

// The dot-folder rule applies only to folders found during the walk, not to the folder that was
// dropped.
TEST(SenderTest, ADroppedDotFolderIsWalked) {
  TempDir dir;
  writeFile(dir / ".cfg/a.txt", "a");
  writeFile(dir / ".cfg/sub/b.txt", "b");
  RecordingReceiver receiver;
  Outcome out = runSession({.files = {dir / ".cfg"}, .port = receiver.portText()});
  EXPECT_EQ(receivedBytes(receiver), nameRecord("desk") + fileRecord(".cfg\\a.txt", "a") +
                                         fileRecord(".cfg\\sub\\b.txt", "b") + msgRecord(""));
  EXPECT_EQ(out.words, std::vector<std::string>{"Delivered"});
}

TEST(SenderTest, FilesAndFoldersGoInTheOrderDropped) {
  TempDir dir;
  writeFile(dir / "one.txt", "1");
  writeFile(dir / "f/two.txt", "22");
  writeFile(dir / "three.bin", "");
  RecordingReceiver receiver;
  Outcome out = runSession({.files = {dir / "one.txt", dir / "f", dir / "three.bin"},
                            .message = "m",
                            .port = receiver.portText()});
  EXPECT_EQ(receivedBytes(receiver), nameRecord("desk") + fileRecord("one.txt", "1") +
                                         fileRecord("f\\two.txt", "22") +
                                         fileRecord("three.bin", "") + msgRecord("m"));
  EXPECT_EQ(out.words, std::vector<std::string>{"Delivered"});
  // The empty three.bin gets a record but no report, having no pieces.
  EXPECT_EQ(out.reports, (std::vector<std::string>{"one.txt 0%", "f\\two.txt 0%"}));
}

// The folder links loop and up are not followed and the dangling link and the fifo are skipped.
// The file link link.txt is sent with its target's bytes. The set comparison plus the size check
// rule out repeats.
TEST(SenderTest, LinksFifosAndCyclesInATreeNeitherHangNorRepeat) {
  TempDir dir;
  const std::string root = dir / "b";
  writeFile(root + "/x.txt", "x");
  fs::create_directory_symlink(".", root + "/loop");
  fs::create_directory_symlink("..", root + "/up");
  fs::create_symlink("x.txt", root + "/link.txt");
  fs::create_symlink("missing", root + "/dangling");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  RecordingReceiver receiver;
  Outcome out = runSession({.files = {root}, .port = receiver.portText()});
  std::vector<Record> records = parseSession(receivedBytes(receiver));
  std::vector<std::string> sent = paths(records);
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()),
            (std::set<std::string>{"b\\x.txt", "b\\link.txt"}));
  EXPECT_EQ(sent.size(), 2u);
  for (const Record& record : records) {
    if (record.kind == "file") {
      EXPECT_EQ(record.content, "x");
    }
  }
  EXPECT_EQ(out.words, std::vector<std::string>{"Delivered"});
}

TEST(SenderTest, FindFilesAppendsTheFilesMatchingTheMask) {
  TempDir dir;
  writeFile(dir / "a.txt", "");
  writeFile(dir / "b.bin", "");
  writeFile(dir / "s/c.txt", "");
  std::vector<std::string> found{"kept"};
  // Matches are appended after the existing entry, including those in subfolders; the order is not
  // fixed, so only the found part is sorted.
  TSender::FindFiles(found, dir.path().string(), "*.txt");
  std::sort(found.begin() + 1, found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"kept", dir / "a.txt", dir / "s/c.txt"}));
  std::vector<std::string> none;
  // A missing folder adds nothing and does not throw.
  TSender::FindFiles(none, dir / "no such folder", "*");
  EXPECT_TRUE(none.empty());
}

// A file that cannot be opened ends the session after its "file" frame, before its path. The box
// names the path and reason, later.txt and the message are never sent, and the word is
// "Terminated".
TEST(SenderTest, AFileThatCannotBeOpenedEndsTheSessionAfterItsFileFrame) {
  TempDir dir;
  writeFile(dir / "later.txt", "never sent");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "deleted.txt", port::systemErrorText(ENOENT)},  // deleted after the drop
      {dir / "pipe", "Not a regular file"},                  // would wait for a writer
  };
  for (const Case& c : cases) {
    RecordingReceiver receiver;
    Outcome out = runSession(
        {.files = {c.path, dir / "later.txt"}, .message = "hi", .port = receiver.portText()});
    EXPECT_EQ(receivedBytes(receiver), nameRecord("desk") + frame("file"));
    EXPECT_EQ(out.boxes,
              std::vector<std::string>{"Cannot open file \"" + c.path + "\". " + c.reason});
    EXPECT_EQ(out.words, std::vector<std::string>{"Terminated"});
    EXPECT_TRUE(out.reports.empty());
    // The list is emptied even on failure.
    EXPECT_TRUE(out.filelistEmptied);
  }
}

TEST(SenderTest, NoListenerShowsDisconnectedOnceAndTerminates) {
  TempDir dir;
  writeFile(dir / "a.txt", "a");
  RefusingPort refusing;
  // With these pauses the check below allows 280 ms for their 200 + 100.
  Outcome out = runSession({.files = {dir / "a.txt", dir / "a.txt"},
                            .message = "hi",
                            .options = {200, 100},
                            .port = refusing.text()});
  // One box although two files and a message were queued.
  EXPECT_EQ(out.boxes, std::vector<std::string>{"Client is Disconnected"});
  EXPECT_EQ(out.words, std::vector<std::string>{"Terminated"});
  EXPECT_TRUE(out.reports.empty());
  // The start pause and the first frame's pause come before the box.
  EXPECT_GE(out.firstBox - out.started, std::chrono::milliseconds(280));
}

// A report comes before each piece is written, giving the share already sent. A 1025-byte file
// yields 0% and then 100% (1024 of 1025 = 99.9 rounds up), and an empty file yields none.
TEST(SenderTest, ProgressIsReportedPerPieceBeforeItIsWritten) {
  TempDir dir;
  const size_t blockPlusOne = kContentBlockSize + 1;
  struct Case {
    size_t size;
    std::vector<std::string> percents;  // empty: checked separately below
  };
  const Case cases[] = {
      {0, {}},
      {1024, {"0%"}},
      {1025, {"0%", "100%"}},
      {8192, {"0%", "12%", "25%", "38%", "50%", "62%", "75%", "88%"}},
      {blockPlusOne, {}},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    files.push_back(dir / ("f" + std::to_string(c.size)));
    writeFile(files.back(), pattern(c.size));
  }
  RecordingReceiver receiver;
  Outcome out = runSession({.files = files, .port = receiver.portText()});
  std::vector<Record> records = parseSession(receivedBytes(receiver));
  // The name record, one record per file and the msg record.
  ASSERT_EQ(records.size(), 2 + std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "f" + std::to_string(cases[i].size);
    EXPECT_EQ(records[i + 1].text, name);
    EXPECT_EQ(records[i + 1].size, static_cast<int64_t>(cases[i].size));
    EXPECT_TRUE(records[i + 1].content == pattern(cases[i].size)) << name;
    std::vector<std::string> percents;
    for (const std::string& report : out.reports) {
      // rfind(prefix, 0) == 0 is a starts-with test.
      if (report.rfind(name + " ", 0) == 0) percents.push_back(report.substr(name.size() + 1));
    }
    if (cases[i].size != blockPlusOne) {
      EXPECT_EQ(percents, cases[i].percents) << name;
      continue;
    }
    // 257 pieces, across the block boundary: 100 x 1024k / 262145, rounded.
    ASSERT_EQ(percents.size(), 257u);
    EXPECT_EQ(percents[0], "0%");
    EXPECT_EQ(percents[1], "0%");  // 0.39
    EXPECT_EQ(percents[2], "1%");  // 0.78
    EXPECT_EQ(percents[128], "50%");
    EXPECT_EQ(percents[255], "100%");  // 99.61
    EXPECT_EQ(percents[256], "100%");  // the lone byte after the first block
  }
  EXPECT_EQ(out.words, std::vector<std::string>{"Delivered"});
}

// Cancel set during the 25% report still lets that piece through. Then the worker stops mid-file,
// the file stays shorter than its announced size, and small.txt and the message are never sent.
TEST(SenderTest, CancelInTheMiddleOfAFileEndsItShortAndWritesNothingMore) {
  TempDir dir;
  const size_t size = 4 << 20;
  writeFile(dir / "big.bin", pattern(size));
  writeFile(dir / "small.txt", "s");
  RecordingReceiver receiver;
  Outcome out = runSession({.files = {dir / "big.bin", dir / "small.txt"},
                            .message = "hi",
                            .port = receiver.portText(),
                            .onReport = [](TSender& sender, const std::string& text) {
                              if (text == "big.bin 25%") sender.cancel = true;
                            }});
  std::string bytes = receivedBytes(receiver);
  std::string head = nameRecord("desk") + frame("file") + frame("big.bin") + fixed64(size);
  ASSERT_EQ(bytes.substr(0, head.size()), head);
  std::string content = bytes.substr(head.size());
  // Every piece reported was written, and nothing after the piece during whose report the
  // cancel came.
  EXPECT_EQ(out.reports.back(), "big.bin 25%");
  // Content equals reports times piece size, so each reported piece was written whole and nothing
  // beyond it.
  EXPECT_EQ(content.size(), out.reports.size() * kProgressPieceSize);
  EXPECT_LT(content.size(), size);
  EXPECT_TRUE(content == pattern(size).substr(0, content.size()));
  EXPECT_EQ(out.words, std::vector<std::string>{"Terminated"});
  EXPECT_TRUE(out.boxes.empty());
}

// Shrinking the file once its first block is read leaves exactly that block sent. The box gives
// how far the file got, and the second listing of the same path is never started.
TEST(SenderTest, AFileThatShrinksWhileSentEndsTheSession) {
  TempDir dir;
  const std::string path = dir / "shrinks.bin";
  const size_t size = 1 << 20;
  writeFile(path, pattern(size));
  RecordingReceiver receiver;
  Outcome out = runSession({.files = {path, path},
                            .message = "hi",
                            .port = receiver.portText(),
                            .onReport = [&](TSender&, const std::string& text) {
                              // The first block has been read when its first piece is reported.
                              if (text == "shrinks.bin 0%") fs::resize_file(path, 1000);
                            }});
  std::string bytes = receivedBytes(receiver);
  std::string head = nameRecord("desk") + frame("file") + frame("shrinks.bin") + fixed64(size);
  ASSERT_EQ(bytes.substr(0, head.size()), head);
  EXPECT_TRUE(bytes.substr(head.size()) == pattern(kContentBlockSize));
  EXPECT_EQ(out.boxes, std::vector<std::string>{"Cannot read file \"" + path +
                                                "\". The file ended after 262144 of 1048576 "
                                                "bytes"});
  EXPECT_EQ(out.words, std::vector<std::string>{"Terminated"});
}

// The connection breaks during big.bin, so there are fewer reports than pieces, all for big.bin,
// and next.txt is never reached.
TEST(SenderTest, AConnectionResetMidFileShowsDisconnectedAndTerminates) {
  TempDir dir;
  const size_t size = 32 << 20;
  {
    std::ofstream(dir / "big.bin");
    fs::resize_file(dir / "big.bin", size);  // sparse: quick to make, zeros to read
  }
  writeFile(dir / "next.txt", "n");
  RecordingReceiver receiver(100 * 1024);
  Outcome out = runSession(
      {.files = {dir / "big.bin", dir / "next.txt"}, .message = "hi", .port = receiver.portText()});
  EXPECT_EQ(out.boxes, std::vector<std::string>{"Client is Disconnected"});
  EXPECT_EQ(out.words, std::vector<std::string>{"Terminated"});
  EXPECT_LT(out.reports.size(), size / kProgressPieceSize);
  for (const std::string& report : out.reports) EXPECT_EQ(report.rfind("big.bin ", 0), 0u);
}

// ---- Life of a worker ----------------------------------------------------------------------

TEST(SenderTest, ADiscardedWorkerReportsMessagaThroughTheOwnersQueueAndNeverConnects) {
  RecordingReceiver receiver;
  port::TaskQueue queue;
  std::vector<std::pair<std::string, int>> reports;
  std::thread::id reportThread;
  TSender sender(
      queue.poster(), [] { return "desk"; }, nullptr, kQuick);
  sender.index = 5;
  sender.port = receiver.portText();
  sender.remotehost = "127.0.0.1";
  sender.send2form = [&](const std::string& text, int index) {
    reports.emplace_back(text, index);
    reportThread = std::this_thread::get_id();
  };
  // discard reports "messaga" with the worker's index through the queue, never from inside the
  // call, and a later Start does not connect.
  sender.discard();
  EXPECT_TRUE(reports.empty());  // not from inside discard: through the queue
  sender.Start();                // too late: the worker is discarded
  ASSERT_TRUE(queue.runUntil([&] { return !reports.empty(); }, 5000));
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, int>>{{"messaga", 5}}));
  EXPECT_EQ(reportThread, std::this_thread::get_id());
  // Running on afterwards shows the report came only once.
  queue.runFor(100);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_TRUE(receiver.connections().empty());
}

// Destroying a worker inside a 5000-length start pause returns in under a second. Destroying a
// discarded worker before its queued report runs leaves that report silent.
TEST(SenderTest, DestroyingAWorkerEarlyReportsNothingAndDoesNotWait) {
  RecordingReceiver receiver;
  port::TaskQueue queue;
  int reports = 0;
  auto make = [&] {
    auto sender = std::make_unique<TSender>(
        queue.poster(), [] { return "desk"; }, nullptr, SenderOptions{5000, 500});
    sender->port = receiver.portText();
    sender->remotehost = "127.0.0.1";
    sender->send2form = [&](const std::string&, int) { ++reports; };
    return sender;
  };
  {
    auto started = make();
    started->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto before = Clock::now();
    started.reset();  // inside the start pause
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(1000));
  }
  {
    auto discarded = make();
    discarded->discard();
    discarded.reset();  // before its report ran: the posted task must not touch it
  }
  queue.runFor(100);
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(receiver.connections().empty());
}

// ---- Relative paths ------------------------------------------------------------------------

TEST(SenderTest, RelativePathsUseBackslashesBelowTheDroppedItem) {
  struct Case {
    std::string filename, dir, expected;
  };
  const Case cases[] = {
      {"/docs/a.txt", "", "a.txt"},  // a dropped file: its name alone
      {"a.txt", "", "a.txt"},
      {"/home/u/b/c/d.txt", "/home/u/b", "b\\c\\d.txt"},  // the folder's name, then below it
      {"/home/u/b/c/d.txt", "/home/u/b/", "b\\c\\d.txt"},
      {"/home/u/.cfg/x", "/home/u/.cfg", ".cfg\\x"},
      {"/x.txt", "/", "x.txt"},  // a root: the path below it
      {"/etc/hosts", "/", "etc\\hosts"},
      {"b/c.txt", "b", "b\\c.txt"},
  };
  for (const Case& c : cases) {
    // A dropped file has no folder, so its filepath is empty; for a folder it is droppedFolderName
    // of that folder.
    std::string filepath = c.dir.empty() ? std::string() : droppedFolderName(c.dir);
    EXPECT_EQ(relativeFilePath(c.filename, filepath, c.dir), c.expected) << c.filename;
  }
}

// The last component keeps a trailing separator ("/home/u/b/" gives "b/"), and a root, even
// doubled, gives an empty name.
TEST(SenderTest, TheFolderNameIsTheLastComponentWithItsTrailingSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/b", "b"}, {"/home/u/b/", "b/"}, {"b", "b"}, {"/", ""}, {"//", ""}, {"/a", "a"},
  };
  for (const auto& [dir, name] : cases) EXPECT_EQ(droppedFolderName(dir), name) << dir;
}

}  // namespace
}  // namespace lumbra::transfer
