/*
 * Answers questions about this host from Linux sources: /proc/self/exe for the program folder, the
 * password database for the user and home folder, and gethostname for the name. localIPv4Address
 * tries three sources in order: /proc/net/route picks the default-route interface, a walk of
 * getifaddrs finds that interface's IPv4 address or a fallback, and resolving the host name is the
 * last resort. Every call reads the system afresh; nothing is kept between calls.
 */
#include "port/host_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace lumbra::port {
namespace {

std::string dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// The interface of the IPv4 default route with the lowest metric, from the kernel's table of
// this network namespace; empty when there is no default route.
std::string defaultRouteInterface() {
  // A missing or unreadable table yields no lines, so the result is empty text and
  // localIPv4Address falls back.
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // header
  std::string best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, mask;
    unsigned long flags = 0, refCount = 0, use = 0, metric = 0;
    // The Flags column is hexadecimal and Metric is decimal; Destination and Mask stay text
    // because only the all-zero default route is wanted.
    fields >> iface >> destination >> gateway >> std::hex >> flags >> std::dec >> refCount >> use >>
        metric >> mask;
    // Lines that do not parse as far as the mask are skipped.
    if (!fields) continue;
    constexpr unsigned long kRouteUp = 0x1;
    // With up default routes on eth0 at metric 100 and on wlan0 at metric 600, eth0 wins; on a tie
    // the strict comparison keeps the first one listed.
    if (destination == "00000000" && mask == "00000000" && (flags & kRouteUp) &&
        metric < bestMetric) {
      best = iface;
      bestMetric = metric;
    }
  }
  return best;
}

// Frees the getifaddrs list on every return path; a failed call leaves list null, so the walk sees
// no entries.
struct InterfaceAddresses {
  ifaddrs* list = nullptr;
  InterfaceAddresses() {
    if (getifaddrs(&list) != 0) list = nullptr;
  }
  ~InterfaceAddresses() {
    if (list) freeifaddrs(list);
  }
};

std::string resolvedHostAddress() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer is passed, so even a truncated name ends in a terminator.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return "";
  std::string address = dotted(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
  freeaddrinfo(found);
  return address;
}

}  // namespace

std::string programFolder() {
  char path[PATH_MAX] = {};
  // readlink does not terminate its output, so the returned length bounds the string.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string full(path, static_cast<size_t>(length));
  size_t slash = full.rfind('/');
  if (slash == std::string::npos) return "";
  // "/opt/x/lumbra" gives "/opt/x", and "/lumbra" gives "/" rather than empty text.
  return slash == 0 ? "/" : full.substr(0, slash);
}

std::string logonUserName() {
  // The entry's strings must fit in this buffer; if they need more, the lookup fails and the
  // result is empty text.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->pw_name ? found->pw_name : "";
}

std::string homeFolder() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->pw_dir ? found->pw_dir : "";
}

std::string computerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string localIPv4Address() {
  InterfaceAddresses interfaces;
  std::string routeInterface = defaultRouteInterface();
  std::string firstUp;
  for (ifaddrs* entry = interfaces.list; entry; entry = entry->ifa_next) {
    // Entries with no address, or with a non-IPv4 family, are skipped.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    std::string address = dotted(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr);
    // The default-route interface wins as soon as it is met, even after a fallback was noted.
    if (!routeInterface.empty() && routeInterface == entry->ifa_name) return address;
    bool usable = (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK);
    // Only the first up, non-loopback address is kept as the fallback.
    if (usable && firstUp.empty()) firstUp = address;
  }
  if (!firstUp.empty()) return firstUp;
  return resolvedHostAddress();
}

}  // namespace lumbra::port
