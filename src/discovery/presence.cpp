/*
 * Builds and parses presence datagrams and drives both ends of them. PresenceAnnouncer turns the
 * current name, computer name and address into one code-page datagram per tick. PresenceReceiver
 * decodes the incoming bytes to UTF-8, cuts them into payloads with presencePayloads, splits each
 * one with three takeField calls and passes on those not carrying this host's address. No state is
 * kept between datagrams.
 */
#include "discovery/presence.h"

#include "port/host_info.h"

namespace lumbra::discovery {
namespace {

// Everything after the first "@" of text; all of it when it has none.
std::string afterFirstAt(const std::string& text) {
  size_t at = text.find('@');
  return at == std::string::npos ? text : text.substr(at + 1);
}

bool contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

std::string GetLocalIP() { return port::localIPv4Address(); }

std::string ReadComputerName() { return port::computerName(); }

std::string presenceText(std::string_view name, std::string_view computer,
                         std::string_view address) {
  std::string text(kLiveMarker);
  text.append("#").append(name).append("@#").append(computer).append("@#").append(address);
  text.append("@");
  return text;
}

std::string takeField(std::string& rest) {
  // 1-based positions, 0 for "none", as the rule is stated.
  size_t hash = rest.find('#');
  size_t h = hash == std::string::npos ? 0 : hash + 1;
  size_t at = rest.find('@');
  size_t a = at == std::string::npos ? 0 : at + 1;
  // With an "@" inside a name the fields shift: "#al@ice@#pc@#..." yields "al", then an empty
  // field (its "#" lies after its "@"), then "pc" as the address.
  std::string field = a > h + 1 ? rest.substr(h, a - 1 - h) : std::string();
  if (a != 0) rest.erase(0, a);
  return field;
}

Announcement splitPayload(std::string payload) {
  Announcement fields;
  fields.username = takeField(payload);
  fields.compname = takeField(payload);
  fields.ipadr = takeField(payload);
  return fields;
}

std::vector<std::string> presencePayloads(std::string text) {
  std::vector<std::string> payloads;
  if (contains(text, kNewMarker)) {
    // Example: "#new@#bob@..." leaves "#bob@...", which is kept and then searched for kLiveMarker
    // in turn.
    text = afterFirstAt(text);
    payloads.push_back(text);
  }
  if (contains(text, kLiveMarker)) {
    text = afterFirstAt(text);
    payloads.push_back(text);
  }
  return payloads;
}

// ---- PresenceAnnouncer ----

PresenceAnnouncer::PresenceAnnouncer(Sources sources, SendFn send, const port::CodePage& codePage)
    : sources_(std::move(sources)), send_(std::move(send)), codePage_(codePage) {}

void PresenceAnnouncer::Timer1Timer() const {
  std::string name = sources_.displayName();
  std::string computer = sources_.computerName();
  std::string address = sources_.localAddress();
  // The text is built in UTF-8 and only the finished datagram is converted to the code page.
  send_(codePage_.fromUtf8(presenceText(name, computer, address)));
}

// ---- PresenceReceiver ----

PresenceReceiver::PresenceReceiver(TextSource localAddress, AcceptFn accept,
                                   const port::CodePage& codePage)
    : localAddress_(std::move(localAddress)), accept_(std::move(accept)), codePage_(codePage) {}

void PresenceReceiver::IdUDPServer1UDPRead(std::string_view bytes) const {
  if (bytes.empty()) return;
  // Markers are searched in the decoded text, so they must survive decoding.
  for (std::string& payload : presencePayloads(codePage_.toUtf8(bytes))) list(std::move(payload));
}

void PresenceReceiver::list(std::string payload) const {
  Announcement fields = splitPayload(std::move(payload));
  // The address is compared with whatever localAddress_ returns now, so a payload with an empty
  // address is also dropped while the local address is empty.
  if (fields.ipadr == localAddress_()) return;
  accept_(std::move(fields));
}

}  // namespace lumbra::discovery
