#include "cli/peers_command.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "discovery/presence_service.h"
#include "port/error.h"
#include "port/task_queue.h"

namespace lumbra::cli {
namespace {

constexpr int kDefaultSeconds = 10;
constexpr int kMaxSeconds = 7 * 24 * 3600;

void printUsage(FILE* out) {
  std::fprintf(out,
               "usage: lumbra-cli peers [--seconds N]\n"
               "\n"
               "Listens for presence announcements on UDP port %u for N seconds (default %d),\n"
               "keeping a peer table as the desktop program does, then prints one line per\n"
               "live peer: display name, TAB, computer name, TAB, address. Prints nothing\n"
               "when no peer was heard. Announces nothing itself.\n"
               "\n"
               "Exit status: 0 done, 1 the port cannot be bound (another copy is running),\n"
               "2 usage error.\n",
               static_cast<unsigned>(port::kPresenceUdpPort), kDefaultSeconds);
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "lumbra-cli peers: %s\n\n", message.c_str());
  printUsage(stderr);
  return 2;
}

bool parseSeconds(std::string_view text, int& seconds) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, seconds);
  return error == std::errc() && stop == end && seconds >= 0 && seconds <= kMaxSeconds;
}

// Names come from the network: control characters (a terminal's escape sequences, or a TAB
// or line break that would break the line's columns) are shown as "?".
std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    bool c1 = byte == 0xC2 && i + 1 < text.size() &&
              static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F;  // U+0080..U+009F in UTF-8
    if (c1) {
      out += '?';
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += '?';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Runs the owner's side for the given time: announcements are applied as they come and the
// table is swept on the desktop program's schedule.
void listenFor(discovery::PresenceService& service, port::TaskQueue& queue, int seconds) {
  using Clock = std::chrono::steady_clock;
  const auto sweepInterval =
      std::chrono::milliseconds(discovery::PresenceService::kSweepIntervalMs);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  auto nextSweep = Clock::now() + sweepInterval;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (now >= nextSweep) {
      service.sweep();
      nextSweep += sweepInterval;
      continue;
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(end, nextSweep) - now);
    queue.runFor(static_cast<int>(wait.count()));
  }
  queue.runPending();
}

}  // namespace

int runPeersCommand(int argc, char** argv) {
  int seconds = kDefaultSeconds;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    std::string_view value;
    if (arg == "--seconds") {
      if (i + 1 >= argc) return usageError("--seconds needs a number");
      value = argv[++i];
    } else if (arg.starts_with("--seconds=")) {
      value = arg.substr(std::strlen("--seconds="));
    } else {
      return usageError("unknown argument '" + std::string(arg) + "'");
    }
    if (!parseSeconds(value, seconds)) {
      return usageError("--seconds needs a whole number from 0 to " + std::to_string(kMaxSeconds));
    }
  }

  port::TaskQueue queue;
  discovery::PresenceService::Options options;
  options.post = queue.poster();
  options.displayName = [] { return std::string(); };  // never announced: peers only listens
  std::unique_ptr<discovery::PresenceService> service;
  try {
    service = std::make_unique<discovery::PresenceService>(std::move(options));
  } catch (const port::Error& error) {
    std::fprintf(stderr, "lumbra-cli peers: %s\n", error.what());
    return 1;
  }

  listenFor(*service, queue, seconds);

  // The live peers, as the peer menu would list them now. A peer heard only once holds the
  // "new peer" time until it is heard again, but it is live and was heard in this run.
  for (const discovery::Tuser& user : service->table().users()) {
    if (!user.live) continue;
    std::printf("%s\t%s\t%s\n", printable(user.username).c_str(), printable(user.compname).c_str(),
                printable(user.ipadr).c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace lumbra::cli
