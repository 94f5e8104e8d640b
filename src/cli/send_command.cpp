/*
 * Parses the send options, takes the sender name from conf.ini when --name is absent, and gives a
 * TSender the host, the port, the full paths and the message with CR LF line breaks. The main
 * thread then runs the task queue in one-second slices until send2form hands over a final word.
 * Any other send2form text goes to ProgressLine, which redraws one terminal line. Texts given to
 * the sender's third callback first clear that line and then go to standard error. The exit status
 * is 1 only for kTerminated and 0 for any other final word.
 */
#include "cli/send_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/task_queue.h"
#include "settings/config.h"
#include "transfer/message_event.h"
#include "transfer/sender.h"

namespace lumbra::cli {
namespace {

constexpr const char* kUsage =
    "usage: lumbra-cli send [--name NAME] [--message TEXT] HOST [PATH...]\n";

constexpr const char* kHelp =
    "\n"
    "Sends the files and folders PATH... (a folder as all the files of its tree) and the\n"
    "message TEXT to the Lumbra copy at HOST, port 4000. Without PATH only the message goes.\n"
    "\n"
    "  --name NAME      the sender name the peer sees (default: the display name of conf.ini)\n"
    "  --message TEXT   the message (default: empty)\n"
    "\n"
    "On a terminal, the current file and its percentage are shown while sending. The final\n"
    "word is the last line of standard output: Delivered, messaga (sent without files) or\n"
    "Terminated. Exit status: 0 sent, 1 terminated, 2 usage error.\n";

// At most one redraw per 100 ms, which is ten a second.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

struct Arguments {
  std::optional<std::string> name;
  std::string message;
  // Kept as text, the form the sender's port field takes, and checked by isPortNumber only when
  // --port is given.
  std::string port = "4000";
  std::string host;
  std::vector<std::string> paths;
  bool help = false;
};

int usageError(const std::string& problem) {
  std::fprintf(stderr, "lumbra-cli send: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// The five-digit limit keeps the sum inside int before the range check: "65536" and "0" are
// rejected, and "00080" is accepted and kept as written.
bool isPortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Parses argv; a text of the problem when the arguments are not usable.
std::optional<std::string> parse(int argc, char** argv, Arguments& args) {
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" or any word without a leading dash is positional, and after "--" every word is,
    // so a PATH beginning with "-" can still be passed.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--name" || arg == "--message" || arg == "--port") {
      // --port N: for tests only, which talk to a receiver on an ephemeral port.
      if (i + 1 >= argc) return "option " + std::string(arg) + " needs a value";
      std::string value = argv[++i];
      if (arg == "--name") {
        args.name = value;
      } else if (arg == "--message") {
        args.message = value;
      } else if (!isPortNumber(value)) {
        return "not a port number: " + value;
      } else {
        args.port = value;
      }
    } else {
      return "unknown option " + std::string(arg);
    }
  }
  // Help returns before the HOST check, so "lumbra-cli send --help" works without a host.
  if (args.help) return std::nullopt;
  if (positional.empty()) return std::string("HOST is missing");
  args.host = positional.front();
  for (size_t i = 1; i < positional.size(); ++i) {
    if (positional[i].empty()) return std::string("an empty PATH");
    args.paths.push_back(positional[i]);
  }
  return std::nullopt;
}

// Line breaks travel as CR LF, the way the compose window writes them.
std::string withCrLf(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR is added only before an LF that lacks one, so existing CR LF pairs stay as they are:
    // "a\nb\r\nc" becomes "a\r\nb\r\nc".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
}

// A dropped path is a full path; "." or "docs/.." would give the folder no name of its own.
std::string fullPath(const std::string& path) {
  // The path is made absolute against the current directory, and "." and ".." are then removed
  // lexically, without touching the file system, so symbolic links are not resolved.
  return std::filesystem::absolute(path).lexically_normal().string();
}

std::string displayNameFromSettings() {
  const std::string file = settings::configFilePath();
  try {
    return settings::Tconfig(file).Name();
  } catch (const std::exception&) {
    return settings::Tconfig::withDefaults(file).Name();
  }
}

// The progress line on a terminal: one line, rewritten in place at most ten times a second.
// Used on the worker thread only, until the final word.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}

  void show(const std::string& text) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // After the first draw, a text is skipped when it equals the one on screen or comes within 100
    // ms of the last draw. A new text 50 ms after a draw is dropped, not drawn later.
    if (drawn_ && (now - drawnAt_ < kRedrawInterval || text == shown_)) return;
    shown_ = text;
    drawnAt_ = now;
    drawn_ = true;
    // "\r" returns to the start of the line and "\033[K" erases what is left of it, so a shorter
    // text leaves no old characters behind.
    std::fprintf(stdout, "\r%s\033[K", text.c_str());
    std::fflush(stdout);
  }

  void clear() {
    // Nothing is written when no draw happened, so output that is not a terminal gets no escape
    // codes.
    if (!drawn_) return;
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    drawn_ = false;
    shown_.clear();
  }

 private:
  bool enabled_;
  bool drawn_ = false;
  std::string shown_;
  std::chrono::steady_clock::time_point drawnAt_;
};

}  // namespace

int runSendCommand(int argc, char** argv) {
  Arguments args;
  if (std::optional<std::string> problem = parse(argc, argv, args)) return usageError(*problem);
  if (args.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  const std::string name = args.name ? *args.name : displayNameFromSettings();

  // The main thread is the UI thread: the final word arrives on it through this queue.
  port::TaskQueue queue;
  // Progress is shown only when standard output is a terminal; when it is piped, only the final
  // word reaches it.
  ProgressLine progress(::isatty(STDOUT_FILENO) == 1);
  std::string word;
  transfer::TSender sender(
      queue.poster(), [&name] { return name; },
      [&progress](const std::string& text) {
        progress.clear();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
      });
  sender.remotehost = args.host;
  sender.port = args.port;
  for (const std::string& path : args.paths) sender.filelist.push_back(fullPath(path));
  sender.s = withCrLf(args.message);
  // Final words are kept and end the loop below; every other text is progress, and the integer
  // argument is ignored.
  sender.send2form = [&](const std::string& text, int) {
    if (transfer::isFinalWord(text)) {
      word = text;
    } else {
      progress.show(text);
    }
  };
  // The loop ends only once word is set, which happens inside runFor because the final word is
  // posted to this queue.
  sender.Start();
  while (word.empty()) queue.runFor(1000);

  progress.clear();
  std::fprintf(stdout, "%s\n", word.c_str());
  std::fflush(stdout);
  // Delivered and messaga both give 0.
  return word == transfer::kTerminated ? 1 : 0;
}

}  // namespace lumbra::cli
