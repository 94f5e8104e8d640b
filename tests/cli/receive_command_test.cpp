// lumbra-cli receive as a process: its options, what it prints, how it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "port/host_info.h"
#include "port/tcp_stream.h"
#include "support/temp_folder.h"
#include "transfer/receive_test_data.h"

// posix_spawn takes the environment explicitly; passing this array gives the child the test
// process's own environment.
extern char** environ;

namespace lumbra::cli {
namespace {

using testing::fileRecord;
using testing::msgRecord;
using testing::nameRecord;

// A port no one listens on now (taken from the system, then let go).
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address means any interface and port 0, so bind lets the system choose a port,
  // which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // sin_port is in network byte order; ntohs turns it into the number passed as --port.
  return ntohs(address.sin_port);
}

// lumbra-cli run with the given arguments, its standard output and error read through pipes.
class CliProcess {
 public:
  // args is a local copy, so the arg.data() pointers in argv stay valid through posix_spawn; the
  // program path is prepended as argv[0].
  explicit CliProcess(std::vector<std::string> args) {
    args.insert(args.begin(), LUMBRA_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // posix_spawn requires argv to end with a null pointer.
    argv.push_back(nullptr);
    int out[2], err[2];
    // With O_CLOEXEC the child keeps none of the pipe ends across exec, only the copies that dup2
    // places on descriptors 1 and 2.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    EXPECT_EQ(posix_spawn(&pid_, LUMBRA_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // Once the parent's write ends are closed, the child holds the only writers, so a read returns
    // 0 when the child exits; finish relies on that to read to the end.
    out_ = out[0];
    err_ = err[0];
  }
  ~CliProcess() {
    // pid_ is still positive only when finish was never called, so a child still running is killed
    // and reaped here.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard error until it holds text; false after timeoutMs.
  bool waitForError(const std::string& text, int timeoutMs = 5000) {
    // error_ and output_ accumulate across calls, so a later wait or output() also sees text read
    // by earlier waits.
    return readUntil(err_, error_, text, timeoutMs);
  }
  bool waitForOutput(const std::string& text, int timeoutMs = 5000) {
    return readUntil(out_, output_, text, timeoutMs);
  }

  // Sends the signal (none: just waits) and returns the exit status, or -1.
  int finish(int signal = 0) {
    // Signal 0 sends nothing and only waits, for runs that end by themselves, such as usage errors
    // and --help.
    if (signal) ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Cleared so that the destructor does not signal a process that has already been reaped.
    pid_ = -1;
    // The marker never occurs, so this reads until end of pipe or 2000 ms; the false result is
    // expected and ignored.
    readUntil(out_, output_, "\x01never", 2000);  // the rest, up to the end of the pipe
    readUntil(err_, error_, "\x01never", 2000);
    // A process ended by a signal gives -1, so an expected 0 after SIGINT or SIGTERM means the
    // program caught the signal and exited normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& output() const { return output_; }
  const std::string& error() const { return error_; }

 private:
  // Each pass polls for the time left and appends one chunk; it gives up on timeout, poll failure,
  // end of pipe or read error.
  static bool readUntil(int fd, std::string& into, const std::string& text, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (into.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd entry{fd, POLLIN, 0};
      // left <= 0 is checked first because poll with a zero timeout returns at once, and a
      // negative timeout would block indefinitely.
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      char buffer[4096];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      into.append(buffer, n);
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string output_, error_;
};

TEST(ReceiveCommandTest, StoresFilesPrintsMessagesAndEndsOnSigint) {
  testing::TempFolder temp;
  std::string port = std::to_string(freePort());
  CliProcess cli({"receive", "--folder", temp / "in", "--name", "me", "--port", port,
                  "--presence-port", "0", "--broadcast", "127.0.0.1"});
  // Connecting before the CLI reports on standard error that it is listening could fail.
  ASSERT_TRUE(cli.waitForError("listening on")) << cli.error();

  // An empty local address falls back to loopback; the same host appears in the expected "Message
  // from" lines.
  std::string host = port::localIPv4Address();
  auto send = [&](const std::string& bytes) {
    auto client = port::TcpStream::connect(host.empty() ? "127.0.0.1" : host, port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->sendAll(bytes.data(), bytes.size()));
  };
  // The name record comes first, so the backslash path lands under the sender's folder as
  // in/desk/sub/a.txt; the message's \r\n, \r and \n each print as one newline.
  send(nameRecord("desk") + fileRecord("sub\\a.txt", "hello") +
       msgRecord("line one\r\nline two\rthree\nfour"));
  ASSERT_TRUE(cli.waitForOutput("four\n\n")) << cli.output();
  // The empty message prints nothing, and the next message's header shows only the address.
  send(msgRecord("") + msgRecord("no name"));
  ASSERT_TRUE(cli.waitForOutput("no name\n\n")) << cli.output();

  EXPECT_EQ(cli.finish(SIGINT), 0);
  std::string from = host.empty() ? "127.0.0.1" : host;
  EXPECT_EQ(cli.output(), "Message from desk" + from + "\nline one\nline two\nthree\nfour\n\n" +
                              "Message from " + from + "\nno name\n\n");
  EXPECT_EQ(testing::readBytes(temp / "in/desk/sub/a.txt"), "hello");
}

// The benchmark's hidden --timing: one line per file record on standard error, with the content
// bytes that came and the seconds from the first to the last of them.
TEST(ReceiveCommandTest, TimingPrintsEachFilesContentBytesAndSeconds) {
  testing::TempFolder temp;
  std::string port = std::to_string(freePort());
  CliProcess cli({"receive", "--timing", "--folder", temp / "in", "--port", port, "--presence-port",
                  "0", "--broadcast", "127.0.0.1"});
  ASSERT_TRUE(cli.waitForError("listening on")) << cli.error();
  std::string host = port::localIPv4Address();
  auto client = port::TcpStream::connect(host.empty() ? "127.0.0.1" : host, port);
  ASSERT_TRUE(client);
  // 300 * 1024 = 307200, the byte count that bigLine expects.
  const std::string big(300 * 1024, 'b');
  // The file record is framed by hand so that only its first 1000 content bytes go out before the
  // pause.
  std::string head = nameRecord("desk") + testing::frame("file") + testing::frame("dir\\big") +
                     testing::fixed64(big.size()) + big.substr(0, 1000);
  ASSERT_TRUE(client->sendAll(head.data(), head.size()));
  // The pause falls between the first and last content byte, which the check for at least 0.25 s
  // relies on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A file with no content must report 0 bytes and 0.000000 s.
  std::string rest = big.substr(1000) + fileRecord("empty", "") + msgRecord("done");
  ASSERT_TRUE(client->sendAll(rest.data(), rest.size()));
  ASSERT_TRUE(cli.waitForOutput("done\n\n")) << cli.output();
  EXPECT_EQ(cli.finish(SIGTERM), 0);

  const std::string bigLine = "timing dir\\big: content 307200 bytes ";
  size_t at = cli.error().find(bigLine);
  ASSERT_NE(at, std::string::npos) << cli.error();
  size_t used = 0;
  // used counts the characters stod consumed, which locates the " s\n" that must follow the
  // number.
  double seconds = std::stod(cli.error().substr(at + bigLine.size()), &used);
  EXPECT_EQ(cli.error().substr(at + bigLine.size() + used, 3), " s\n") << cli.error();
  EXPECT_GE(seconds, 0.25) << "the pause between the first and the last content byte";
  EXPECT_LT(seconds, 5.0);
  EXPECT_NE(cli.error().find("timing empty: content 0 bytes 0.000000 s\n"), std::string::npos)
      << cli.error();
  EXPECT_EQ(testing::readBytes(temp / "in/desk/dir/big"), big);
}

// With nothing received, standard output stays empty.
TEST(ReceiveCommandTest, EndsOnSigtermWithStatusZero) {
  testing::TempFolder temp;
  CliProcess cli({"receive", "--folder=" + (temp / "in"), "--port", std::to_string(freePort()),
                  "--presence-port", "0", "--broadcast", "127.0.0.1"});
  ASSERT_TRUE(cli.waitForError("listening on")) << cli.error();
  EXPECT_EQ(cli.finish(SIGTERM), 0);
  EXPECT_EQ(cli.output(), "");
}

// The cases are an unknown option, a stray argument, an option missing its value, and a port above
// 65535.
TEST(ReceiveCommandTest, UsageErrorsExitWithTwoAndTheUsageOnStandardError) {
  for (std::vector<std::string> args : {std::vector<std::string>{"receive", "--bogus"},
                                        {"receive", "extra"},
                                        {"receive", "--folder"},
                                        {"receive", "--port", "70000"}}) {
    CliProcess cli(args);
    EXPECT_EQ(cli.finish(), 2) << args.back();
    EXPECT_NE(cli.error().find("usage: lumbra-cli receive"), std::string::npos) << cli.error();
    EXPECT_EQ(cli.output(), "");
  }
}

// Help goes to standard output and exits 0.
TEST(ReceiveCommandTest, HelpDescribesTheOptions) {
  CliProcess cli({"receive", "--help"});
  EXPECT_EQ(cli.finish(), 0);
  for (const char* word : {"usage: lumbra-cli receive", "--folder DIR", "--name NAME"}) {
    EXPECT_NE(cli.output().find(word), std::string::npos) << word;
  }
  EXPECT_EQ(cli.output().find("--port"), std::string::npos) << "a testing aid, not documented";
}

// The first copy is known to hold the port once it reports listening, so the second copy's bind
// must fail.
TEST(ReceiveCommandTest, APortThatIsTakenEndsWithStatusOne) {
  testing::TempFolder temp;
  std::string port = std::to_string(freePort());
  CliProcess first({"receive", "--folder", temp / "in", "--port", port, "--presence-port", "0",
                    "--broadcast", "127.0.0.1"});
  ASSERT_TRUE(first.waitForError("listening on"));
  CliProcess second({"receive", "--folder", temp / "in", "--port", port, "--presence-port", "0",
                     "--broadcast", "127.0.0.1"});
  EXPECT_EQ(second.finish(), 1);
  EXPECT_NE(second.error().find("Cannot bind"), std::string::npos) << second.error();
}

}  // namespace
}  // namespace lumbra::cli
