// lumbra-cli receive: the receiving side of Lumbra without a window.

#include "cli/receive_command.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "discovery/presence_service.h"
#include "port/error.h"
#include "port/host_info.h"
#include "port/task_queue.h"
#include "port/tcp_listener.h"
#include "settings/config.h"
#include "settings/shared_text.h"
#include "transfer/incoming_session.h"
#include "transfer/pending_messages.h"

namespace lumbra::cli {
namespace {

// Printed alone after each usage error, and ahead of kHelp for --help.
constexpr const char* kUsage = "usage: lumbra-cli receive [--folder DIR] [--name NAME]\n";

constexpr const char* kHelp =
    "\n"
    "Receives files and messages from other copies of Lumbra on TCP port 4000, on the\n"
    "address of this computer that peers reach, until interrupted (Ctrl-C or SIGTERM).\n"
    "Announces NAME to the local network every 3 seconds, so peers list it.\n"
    "Files go to DIR/SENDER/PATH; each message with text is printed on standard output\n"
    "as \"Message from \" + sender + address, the text, and an empty line.\n"
    "\n"
    "options:\n"
    "  --folder DIR  where to store received files (default: the receive folder of the\n"
    "                settings in conf.ini)\n"
    "  --name NAME   the display name of this copy (default: the name of the settings)\n"
    "  --help        show this text\n";

struct ReceiveArgs {
  std::optional<std::string> folder;
  std::optional<std::string> name;
  // Undocumented, for tests that run beside each other: --port N for the transfers,
  // --presence-port N (0: any) and --broadcast ADDRESS for the announcements.
  uint16_t port = 4000;
  // Used both as the port the announcements are heard on and as the destination port of the
  // broadcasts.
  uint16_t presencePort = port::kPresenceUdpPort;
  std::string broadcast = port::kLimitedBroadcast;
  // Undocumented, for the benchmark: --timing prints, for each file record, its content bytes
  // and the seconds from its first to its last content byte on standard error.
  bool timing = false;
};

// Returns nullopt for a missing value, an empty text, trailing characters or a number above 65535,
// so "4000x" and "70000" both fail. 0 is accepted.
std::optional<uint16_t> portNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  unsigned number = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  if (error != std::errc() || end != text->data() + text->size() || number > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(number);
}

int usageError(const std::string& problem) {
  std::fprintf(stderr, "lumbra-cli receive: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Parses the options; nullopt after printing the reason for a usage error (*exitCode 2) or the
// help text (*exitCode 0).
std::optional<ReceiveArgs> parseArgs(int argc, char** argv, int* exitCode) {
  ReceiveArgs args;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    std::optional<std::string_view> value;
    std::string_view option = word;
    // Only a word that begins with "--" and contains "=" is split, so "--folder=DIR" carries its
    // value inline, while "-h=x" stays one whole unknown word.
    if (size_t equals = word.find('='); word.starts_with("--") && equals != word.npos) {
      option = word.substr(0, equals);
      value = word.substr(equals + 1);
    }
    // An inline value wins; otherwise the next argument is taken and i moves past it so the loop
    // skips it. An inline empty value such as "--folder=" gives an empty string, not nullopt.
    auto takeValue = [&]() -> std::optional<std::string> {
      if (value) return std::string(*value);
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (option == "--help" || option == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      *exitCode = 0;
      return std::nullopt;
    }
    // Pointing at the member lets --folder and --name share one path for reading and checking the
    // value.
    std::optional<std::string>* target = option == "--folder" ? &args.folder
                                         : option == "--name" ? &args.name
                                                              : nullptr;
    if (target) {
      *target = takeValue();
      if (!*target) {
        *exitCode = usageError(std::string(option) + " needs a value");
        return std::nullopt;
      }
    } else if (option == "--port" || option == "--presence-port") {
      // takeValue's nullopt passes through portNumber, so a missing number and a malformed one
      // give the same message.
      std::optional<uint16_t> number = portNumber(takeValue());
      if (!number) {
        *exitCode = usageError(std::string(option) + " needs a port number");
        return std::nullopt;
      }
      (option == "--port" ? args.port : args.presencePort) = *number;
    } else if (option == "--timing" && !value) {
      args.timing = true;
    } else if (option == "--broadcast") {
      std::optional<std::string> address = takeValue();
      if (!address) {
        *exitCode = usageError("--broadcast needs an address");
        return std::nullopt;
      }
      args.broadcast = *address;
    } else {
      *exitCode = usageError(word.starts_with("-") ? "unknown option " + std::string(word)
                                                   : "unexpected argument " + std::string(word));
      return std::nullopt;
    }
  }
  return args;
}

// The settings as the app reads them, or the defaults when conf.ini cannot be read.
settings::Tconfig loadSettings() {
  // When the constructor throws, the defaults are built for the same file path.
  std::string file = settings::configFilePath();
  try {
    return settings::Tconfig(file);
  } catch (const std::exception&) {
    return settings::Tconfig::withDefaults(file);
  }
}

// CR LF and a lone CR each become LF.
std::string withUnixLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Example: "a\r\nb\rc" becomes "a\nb\nc"; the CR of a pair is replaced and its LF is skipped.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

// One line per file record, written with one call so that lines of sessions running side by
// side do not mix: "lumbra-cli receive: timing PATH: content BYTES bytes SECONDS s".
void printTiming(const transfer::ContentTiming& timing) {
  double seconds = std::chrono::duration<double>(timing.last - timing.first).count();
  std::fprintf(stderr, "lumbra-cli receive: timing %s: content %lld bytes %.6f s\n",
               timing.filename.c_str(), static_cast<long long>(timing.received), seconds);
}

// takeAll drains the queue, so a message is printed once at most. Messages with empty text are
// dropped, and each shown message is written with one fwrite and flushed, so it appears at once
// even when standard output is a pipe.
void printMessages(transfer::PendingMessages& mesg) {
  for (const transfer::PendingMessage& message : mesg.takeAll()) {
    if (message.text.empty()) continue;
    std::string shown = "Message from " + message.senderName() + message.host + "\n" +
                        withUnixLineEnds(message.text) + "\n\n";
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace

int runReceiveCommand(int argc, char** argv) {
  int exitCode = 0;
  std::optional<ReceiveArgs> args = parseArgs(argc, argv, &exitCode);
  if (!args) return exitCode;
  // conf.ini is read only when an option is missing, so giving both --folder and --name never
  // touches it.
  if (!args->folder || !args->name) {
    settings::Tconfig conf = loadSettings();
    if (!args->folder) args->folder = conf.path();
    if (!args->name) args->name = conf.Name();
  }

  // Every thread started from here on inherits the blocked signals; one thread takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // This must happen before the presence service, the listener and the waiter thread are made.
  // Otherwise a thread could take SIGINT or SIGTERM with the default action and end the process
  // instead of leaving it to sigwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  settings::SharedText receiveFolder(*args->folder);
  transfer::PendingMessages mesg;
  port::TaskQueue queue;

  // Announcing, with a peer table of its own, as the desktop program does.
  std::unique_ptr<discovery::PresenceService> presence;
  try {
    discovery::PresenceService::Options options;
    // The empty address with the presence port is the socket the announcements are heard on, and
    // the broadcasts go to that same port.
    options.listen = {"", args->presencePort};
    options.broadcastAddress = args->broadcast;
    options.broadcastPort = args->presencePort;
    // The name is copied into the lambda, so the function stays valid however long the service
    // keeps it.
    options.displayName = [name = *args->name] { return name; };
    options.post = queue.poster();
    // A port::Error from the construction ends the command with status 1 before anything is
    // listening.
    presence = std::make_unique<discovery::PresenceService>(std::move(options));
  } catch (const port::Error& error) {
    std::fprintf(stderr, "lumbra-cli receive: %s\n", error.what());
    return 1;
  }

  // Printing is posted to the queue, so it runs on the thread that runs the queue, the loop below,
  // not in the callback itself.
  mesg.onQueued([&] { queue.post([&] { printMessages(mesg); }); });
  transfer::IncomingHandler handler(receiveFolder, mesg);
  if (args->timing) handler.setContentObserver(printTiming);
  // An empty address is shown as "*" in the listening line.
  std::string address = port::localIPv4Address();
  port::TcpListener listener(
      {.address = address, .port = args->port},
      [&](port::TcpStream& stream) { return handler.TcpServer1Accept(stream); });
  // A failed start is reported with the listener's own text and exit status 1.
  if (!listener.start()) {
    std::fprintf(stderr, "lumbra-cli receive: %s\n", listener.lastError().c_str());
    return 1;
  }
  std::fprintf(stderr, "lumbra-cli receive: listening on %s:%u, files go to %s\n",
               address.empty() ? "*" : address.c_str(), static_cast<unsigned>(listener.port()),
               args->folder->c_str());

  // sigwait returns on the first SIGINT or SIGTERM, and stopping the queue makes the
  // queue.stopped() check end the main loop.
  std::thread signalWaiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    queue.stop();
  });
  using Clock = std::chrono::steady_clock;
  // The first announcement and the first sweep each come one full interval after start, not at
  // once.
  auto nextTick =
      Clock::now() + std::chrono::milliseconds(discovery::PresenceService::kAnnounceIntervalMs);
  auto nextSweep =
      Clock::now() + std::chrono::milliseconds(discovery::PresenceService::kSweepIntervalMs);
  bool reported = false;
  while (!queue.stopped()) {
    auto now = Clock::now();
    if (now >= nextTick) {
      // The deadline moves from the previous deadline, not from now, so the schedule does not
      // drift. After a stall, the late turns run back to back because the wait is clamped to 0.
      nextTick += std::chrono::milliseconds(discovery::PresenceService::kAnnounceIntervalMs);
      try {
        // A success resets reported, so a later failure is printed again.
        presence->tick();
        reported = false;
      } catch (const port::Error& error) {
        // Said once while the failure lasts, not every 3 seconds.
        if (!reported) std::fprintf(stderr, "lumbra-cli receive: %s\n", error.what());
        reported = true;
      }
    }
    if (now >= nextSweep) {
      nextSweep += std::chrono::milliseconds(discovery::PresenceService::kSweepIntervalMs);
      presence->sweep();
    }
    // The wait runs to the earlier of the two deadlines. Truncation to milliseconds can wake the
    // loop slightly early, and it then simply goes round once more.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min(nextTick, nextSweep) - Clock::now());
    queue.runFor(static_cast<int>(std::max<int64_t>(wait.count(), 0)));
  }
  // After the listener stops, runPending runs the print tasks already posted, and the last
  // printMessages catches messages queued after them.
  signalWaiter.join();
  listener.stop();
  queue.runPending();
  printMessages(mesg);
  return 0;
}

}  // namespace lumbra::cli
