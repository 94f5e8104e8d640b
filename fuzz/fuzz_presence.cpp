// Presence datagram handling: IdUDPServer1UDPRead (decoding, markers), list (splitting, the
// own-address filter) and the peer table's apply and expiry sweep, as the program wires them.
//
// The input is a series of datagrams, each taken with FuzzedDataProvider's
// ConsumeRandomLengthString (a backslash followed by any other byte ends one; "\\" is one
// backslash), and a control byte per datagram taken from the end of the input: bit 0 passes
// the text straight to list instead of the datagram handler, bit 1 lets 31 s pass and runs the
// sweep before it, bit 2 lets 1 s pass.
//
// After every step: no accepted announcement carries this host's address; the table holds
// each address in one slot at most; a live slot has an address; the menu is the live slots in
// slot order (or the placeholder alone), and every rebuild handed the owner that menu.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/peer_table.h"
#include "discovery/presence.h"
#include "stream_script.h"

namespace {

namespace discovery = lumbra::discovery;

constexpr const char* kOwnAddress = "10.213.0.1";

void checkTable(const discovery::PeerTable& table) {
  std::vector<discovery::PeerMenuItem> live;
  const auto& users = table.users();
  for (size_t i = 0; i < users.size(); ++i) {
    const discovery::Tuser& user = users[i];
    if (user.live) {
      FUZZ_CHECK(!user.ipadr.empty());
      live.push_back({user.username, user.ipadr, true});
    }
    if (user.ipadr.empty()) continue;
    for (size_t j = i + 1; j < users.size(); ++j) FUZZ_CHECK(users[j].ipadr != user.ipadr);
  }
  if (live.empty()) {
    FUZZ_CHECK(table.menu().size() == 1);
    FUZZ_CHECK(table.menu()[0].caption == discovery::kPlaceholderCaption);
    FUZZ_CHECK(!table.menu()[0].enabled);
  } else {
    FUZZ_CHECK(table.menu() == live);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumbra::fuzz::useTestCodePage();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  double now = 46000.0;  // a day in 2025, in days since 30 December 1899
  std::vector<discovery::PeerMenuItem> lastRebuilt;
  discovery::PeerTable table(
      [&] { return now; },
      [&](const std::vector<discovery::PeerMenuItem>& menu) { lastRebuilt = menu; });
  discovery::PresenceReceiver receiver([] { return std::string(kOwnAddress); },
                                       [&](discovery::Announcement fields) {
                                         FUZZ_CHECK(fields.ipadr != kOwnAddress);
                                         table.apply(fields);
                                       });

  while (provider.remaining_bytes() > 0) {
    std::string text = provider.ConsumeRandomLengthString(8192);
    auto control = provider.ConsumeIntegral<uint8_t>();
    if (control & 2) {
      now += 31.0 / 86400.0;
      table.Timer2Timer();
    }
    if (control & 4) now += 1.0 / 86400.0;
    if (control & 1) {
      receiver.list(text);
    } else {
      receiver.IdUDPServer1UDPRead(text);
    }
    checkTable(table);
    if (!lastRebuilt.empty()) FUZZ_CHECK(lastRebuilt == table.menu());
  }
  return 0;
}
