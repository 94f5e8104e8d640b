// A copy of the presence side of Lumbra for the end-to-end tests: announces NAME on the real
// port and broadcast address, keeps a peer table as the desktop program does, and at the end
// prints the live peers (name TAB computer TAB address) and, last, how many payloads its
// listener took in ("payloads N"), its own announcements included.
//
//   presence_announcer NAME SECONDS [INTERVAL_MS]
//
// It announces at once and then every INTERVAL_MS (default: the desktop program's interval),
// so a test need not wait for the first tick. It never sweeps: its runs are shorter than the
// sweep interval. Run it only inside a network namespace.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "discovery/presence_service.h"
#include "port/error.h"
#include "port/task_queue.h"

using namespace lumbra;

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: presence_announcer NAME SECONDS [INTERVAL_MS]\n");
    return 2;
  }
  const std::string name = argv[1];
  const auto duration = std::chrono::seconds(std::atoi(argv[2]));
  const auto interval = std::chrono::milliseconds(
      argc == 4 ? std::atoi(argv[3]) : discovery::PresenceService::kAnnounceIntervalMs);

  port::TaskQueue queue;
  std::atomic<int> payloads = 0;
  const std::thread::id owner = std::this_thread::get_id();
  discovery::PresenceService::Options options;
  options.displayName = [&] { return name; };
  options.localAddress = [&] {
    // The receiving threads ask once per payload; the owner once per announcement.
    if (std::this_thread::get_id() != owner) ++payloads;
    return discovery::GetLocalIP();
  };
  options.post = queue.poster();
  try {
    discovery::PresenceService service(std::move(options));
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + duration;
    auto nextTick = Clock::now();
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
      if (now >= nextTick) {
        service.tick();
        nextTick += interval;
        continue;
      }
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(end, nextTick) - now);
      queue.runFor(static_cast<int>(wait.count()));
    }
    queue.runPending();
    for (const discovery::Tuser& user : service.table().users()) {
      if (user.live) {
        std::printf("%s\t%s\t%s\n", user.username.c_str(), user.compname.c_str(),
                    user.ipadr.c_str());
      }
    }
  } catch (const port::Error& error) {
    std::fprintf(stderr, "presence_announcer: %s\n", error.what());
    return 1;
  }
  std::printf("payloads %d\n", payloads.load());
  return 0;
}
