#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "discovery/presence.h"

namespace lumbra::discovery {

// Local wall-clock time as days since 30 December 1899 00:00, the time of day as the
// fraction (1 January 1970 00:00 local is 25569.0).
double dateTimeAt(std::chrono::system_clock::time_point moment);
double localNow();  // dateTimeAt(now)

using Clock = std::function<double()>;

// One slot of the peer table.
struct Tuser {
  std::string username;  // display name, as announced
  std::string compname;  // computer name, as announced; stored only
  std::string ipadr;     // address as announced; slots are found by it
  double time = 0;       // when last heard (see Clock); kNewPeerTime for a peer just added
  bool live = false;     // listed in the menu
};

// One entry of the peer menu. A live peer's item shows its display name and carries its
// address as the hint, which a click turns into the destination; the placeholder is disabled.
struct PeerMenuItem {
  std::string caption;  // username
  std::string hint;     // ipadr
  bool enabled = true;

  bool operator==(const PeerMenuItem&) const = default;
};

inline constexpr const char* kPlaceholderCaption = "----";
inline constexpr size_t kUserSlots = 256;
// A new peer counts as long silent (29 January 1900): its next announcement must reach the
// table before the next sweep, or the sweep drops it until it is heard again.
inline constexpr double kNewPeerTime = 30.0;
// How long a peer may stay silent, in days.
inline constexpr double kSilenceLimit = 30.0 / 86400.0;

// The peers heard on the network: a fixed table of kUserSlots slots, searched linearly, and
// the peer menu it implies, rebuilt from scratch whenever the set of live peers or a live
// peer's display name changes. A slot that expires keeps its data, and a later announcement
// from its address takes the same slot again.
//
// Not thread-safe: the owner's UI thread makes every call, and onMenuRebuilt runs on it.
class PeerTable {
 public:
  using MenuFn = std::function<void(const std::vector<PeerMenuItem>&)>;

  // The menu holds the placeholder from the start; onMenuRebuilt runs at every rebuild (not
  // at construction) with the new menu.
  explicit PeerTable(Clock clock = localNow, MenuFn onMenuRebuilt = {});

  void setOnMenuRebuilt(MenuFn onMenuRebuilt) { onMenuRebuilt_ = std::move(onMenuRebuilt); }

  // Applies one accepted announcement: every slot holding its address is refreshed (revived if
  // it had expired); a new address goes to addtolists. Rebuilds the menu for a new or revived
  // peer and for a changed display name, not for a changed computer name. An announcement
  // with an empty address is dropped: never-used slots have an empty address too.
  void apply(const Announcement& fields);

  // The expiry sweep, every 20 s: each live slot not heard for more than kSilenceLimit
  // (strictly) stops being live, with one rebuild per expiry.
  void Timer2Timer();

  const std::array<Tuser, kUserSlots>& users() const { return users_; }
  // The menu as last built: live slots in slot order, or the single disabled placeholder.
  const std::vector<PeerMenuItem>& menu() const { return menu_; }

 private:
  void addtolists(const Announcement& fields);
  void addtomenu();

  Clock clock_;
  MenuFn onMenuRebuilt_;
  std::array<Tuser, kUserSlots> users_;
  std::vector<PeerMenuItem> menu_;
};

}  // namespace lumbra::discovery
