#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "port/codepage.h"

namespace lumbra::discovery {

// Presence datagrams: every copy announces itself with
//   "#live@#" + display name + "@#" + computer name + "@#" + address + "@"
// in its ANSI code page, one announcement per datagram, with no escaping: a "#" or "@" in a
// name goes out as it is, and the receiver splits by a fixed rule that may then shift fields.

inline constexpr std::string_view kLiveMarker = "#live@";
// Accepted like kLiveMarker; never sent by us.
inline constexpr std::string_view kNewMarker = "#new@";

// The three fields of one announcement, named after the peer record fields they fill.
struct Announcement {
  std::string username;  // display name
  std::string compname;  // computer name
  std::string ipadr;     // the sender's address as it wrote it (dotted IPv4 text, or empty)

  bool operator==(const Announcement&) const = default;
};

using TextSource = std::function<std::string()>;

// This host's IPv4 address as dotted text, or empty text; afresh at every call, any thread.
std::string GetLocalIP();
// This computer's name, or empty text.
std::string ReadComputerName();

// The datagram text (UTF-8) announcing name on computer at address.
std::string presenceText(std::string_view name, std::string_view computer,
                         std::string_view address);

// Takes one field off the front of rest. With h the 1-based position of the first "#" (0 for
// none) and a that of the first "@" (0 for none), the field is the text between them, empty
// unless a > h + 1 (so with no "#" it is all before the first "@", and with no "@" it is
// empty). rest then loses everything up to and including its first "@", if it has one.
std::string takeField(std::string& rest);

// Three fields taken in a row: username, compname, ipadr. The rest is ignored.
Announcement splitPayload(std::string payload);

// The payloads a received text carries, at most two: if it contains kNewMarker, the text after
// its first "@"; then, if what is left contains kLiveMarker, what follows its first "@" in
// turn. A text with neither marker carries none.
std::vector<std::string> presencePayloads(std::string text);

// The sending side of one Timer1 tick. Reads the display name, the computer name and the
// address afresh, in that order, at every tick (nothing is cached: a new name or address shows
// in the next datagram), encodes the text in the code page and hands the bytes to send.
class PresenceAnnouncer {
 public:
  struct Sources {
    TextSource displayName;
    TextSource computerName = ReadComputerName;
    TextSource localAddress = GetLocalIP;
  };
  using SendFn = std::function<void(std::string_view bytes)>;

  // REQUIRES: every source and send are set; codePage outlives this object.
  PresenceAnnouncer(Sources sources, SendFn send,
                    const port::CodePage& codePage = port::CodePage::system());

  // Builds and sends one datagram; whatever send throws passes through.
  void Timer1Timer() const;

 private:
  Sources sources_;
  SendFn send_;
  const port::CodePage& codePage_;
};

// The listening side: decodes a datagram, finds its payloads and splits them, drops those
// that carry this host's own address (its own announcements come back through the broadcast)
// and hands the rest to accept. Runs on the receiving threads; thread-safe when localAddress
// and accept are.
class PresenceReceiver {
 public:
  using AcceptFn = std::function<void(Announcement)>;

  // localAddress is asked afresh for every payload. REQUIRES: codePage outlives this object.
  PresenceReceiver(TextSource localAddress, AcceptFn accept,
                   const port::CodePage& codePage = port::CodePage::system());

  // One received datagram: decoded with the code page, each payload passed to list.
  void IdUDPServer1UDPRead(std::string_view bytes) const;

  // One payload: split, filtered by address, accepted.
  void list(std::string payload) const;

 private:
  TextSource localAddress_;
  AcceptFn accept_;
  const port::CodePage& codePage_;
};

}  // namespace lumbra::discovery
