// Runs the real lumbra-cli send against a recording receiver on loopback.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "port/error.h"
#include "support/recording_receiver.h"
#include "support/session_bytes.h"

namespace lumbra::cli {
namespace {

namespace fs = std::filesystem;
using testing::fileRecord;
using testing::msgRecord;
using testing::nameRecord;
using testing::RecordingReceiver;

struct Result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs lumbra-cli with args, standard output and error each on a pipe, for at most 30 s.
Result runCli(const std::vector<std::string>& args) {
  // argv[0] is the program path, so execv needs no PATH search; the strings in all must outlive
  // argv, which points into them.
  std::vector<std::string> all{LUMBRA_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  // Failing pipes give a default Result: status -1 with empty output. With O_CLOEXEC the child
  // keeps only the descriptors that dup2 copies onto its standard output and error, because dup2
  // clears that flag on the copy.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Result result;
  // Everything after this must finish within 30 s, so a hung command cannot stall the suite.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<pollfd> open{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Each pipe reaches end of stream only once no process holds its write end, which is why the
  // parent closes its own copies first.
  while (open[0].fd >= 0 || open[1].fd >= 0) {
    // After SIGKILL the loop stops, output read so far is kept, and waitpid still reaps the child.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      break;
    }
    // The 100 ms timeout brings the deadline check round even when the child writes nothing;
    // timeouts and poll errors just loop again.
    if (::poll(open.data(), open.size(), 100) <= 0) continue;
    for (size_t i = 0; i < open.size(); ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(open[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        // A read of 0 (end of stream) or -1 retires that pipe, and poll skips negative descriptors
        // from then on.
        open[i].fd = -1;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A killed child, including one killed at the deadline, reports -1 rather than an exit code.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Creates a uniquely named directory and removes its whole tree on destruction, ignoring errors so
// that the destructor never throws.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing XXXXXX in this buffer with the name it chose.
    std::string pattern = (fs::temp_directory_path() / "cli_send_test_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Joins a name under the directory and returns a string ready for runCli, e.g. dir / "d/e.txt".
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST(SendCommandTest, UsageErrorsExit2AndHelpExits0) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outStart;  // what standard output begins with
    bool usageOnStderr;
  };
  const std::string usage = "usage: lumbra-cli send [--name NAME] [--message TEXT] HOST";
  const Case cases[] = {
      {{"send"}, 2, "", true},            // no HOST
      {{"send", "--name"}, 2, "", true},  // an option without its value
      {{"send", "--port", "70000", "127.0.0.1"}, 2, "", true},
      {{"send", "--colour", "red", "127.0.0.1"}, 2, "", true},
      {{"send", "127.0.0.1", ""}, 2, "", true},  // an empty PATH
      {{"send", "--help"}, 0, usage, false},
      {{"send", "127.0.0.1", "-h"}, 0, usage, false},
  };
  for (const Case& c : cases) {
    Result result = runCli(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, c.status) << shown;
    // rfind(x, 0) == 0 tests for a prefix, so an empty outStart accepts any output; those cases
    // check only the status and stderr.
    EXPECT_EQ(result.out.rfind(c.outStart, 0), 0u) << shown << result.out;
    // Usage must appear on stderr for each error case and be absent for help.
    EXPECT_EQ(result.err.find(usage) != std::string::npos, c.usageOnStderr) << shown << result.err;
  }
  Result top = runCli({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("  send "), std::string::npos) << top.out;
}

TEST(SendCommandTest, SendsTheFilesAndTheMessageAndEndsWithTheFinalWord) {
  TempDir dir;
  fs::create_directories(dir / "d");
  // The temporary stream is flushed and closed at the end of this statement, before the command
  // runs.
  std::ofstream(dir / "d/e.txt") << "hello";
  RecordingReceiver receiver;
  // "d/." names the folder d; lines typed with LF travel with CR LF.
  Result result = runCli({"send", "--name", "desk", "--message", "two\nlines", "--port",
                          receiver.portText(), "127.0.0.1", dir / "d/."});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Delivered\n");  // no progress on a pipe
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(receiver.waitForEnded(1, 5000));
  ASSERT_EQ(receiver.connections().size(), 1u);
  // The file is named by its path inside the sent folder, with a backslash separator.
  EXPECT_EQ(receiver.connections()[0].bytes,
            nameRecord("desk") + fileRecord("d\\e.txt", "hello") + msgRecord("two\r\nlines"));
}

TEST(SendCommandTest, AFileThatCannotBeOpenedIsReportedOnStderrAndExits1) {
  TempDir dir;
  RecordingReceiver receiver;
  const std::string missing = dir / "gone.txt";
  Result result =
      runCli({"send", "--name", "desk", "--port", receiver.portText(), "127.0.0.1", missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Terminated\n");
  // The file was never created, so the message ends with the system text for ENOENT.
  EXPECT_EQ(result.err,
            "Cannot open file \"" + missing + "\". " + port::systemErrorText(ENOENT) + "\n");
}

}  // namespace
}  // namespace lumbra::cli
