/*
 * Keeps the fixed table of heard peers and the menu derived from it. apply refreshes or fills
 * slots by address, Timer2Timer expires silent slots, and each change calls addtomenu, which
 * rebuilds the whole menu and reports it to the owner's callback. Times are all in days from
 * clock_, so kNewPeerTime, kSilenceLimit and clock_() compare directly.
 */
#include "discovery/peer_table.h"

#include <ctime>

namespace lumbra::discovery {
namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1 January 1970 counted from 30 December 1899
constexpr double kSecondsPerDay = 86400.0;

std::vector<PeerMenuItem> placeholderMenu() { return {{kPlaceholderCaption, "", false}}; }

}  // namespace

// Adds the local UTC offset to whole UTC seconds and keeps the sub-second part. Example: 12:00:00
// UTC on 1 January 1970 in a UTC+2 zone gives 43200 + 7200 = 50400 s, 50400 / 86400 = 0.5833, so
// 25569.5833 (14:00 local). floor keeps the fraction non-negative before 1970: -1.5 s becomes -2 s
// plus 0.5 s.
double dateTimeAt(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  auto sinceEpoch = duration_cast<microseconds>(moment.time_since_epoch());
  auto wholeSeconds = floor<seconds>(sinceEpoch);
  std::time_t utc = static_cast<std::time_t>(wholeSeconds.count());
  std::tm local{};
  localtime_r(&utc, &local);
  double localSeconds = static_cast<double>(wholeSeconds.count() + local.tm_gmtoff) +
                        static_cast<double>((sinceEpoch - wholeSeconds).count()) / 1e6;
  return kUnixEpochDays + localSeconds / kSecondsPerDay;
}

double localNow() { return dateTimeAt(std::chrono::system_clock::now()); }

PeerTable::PeerTable(Clock clock, MenuFn onMenuRebuilt)
    : clock_(std::move(clock)),
      onMenuRebuilt_(std::move(onMenuRebuilt)),
      menu_(placeholderMenu()) {}

void PeerTable::apply(const Announcement& fields) {
  if (fields.ipadr.empty()) return;
  bool matched = false;
  // The whole table is scanned, never stopping at the first match.
  for (Tuser& user : users_) {
    if (user.ipadr != fields.ipadr) continue;
    bool changed = user.username != fields.username;
    user.username = fields.username;
    user.compname = fields.compname;
    user.time = clock_();
    // A revived slot counts as a change even under the same name, so the menu lists it again.
    if (!user.live) changed = true;
    user.live = true;
    matched = true;
    // Rebuilds once for each matched slot that changed.
    if (changed) addtomenu();
  }
  if (!matched) addtolists(fields);
}

void PeerTable::addtolists(const Announcement& fields) {
  for (Tuser& user : users_) {
    if (user.live) continue;
    // The first non-live slot is taken, whether it was never used or has expired; an expired
    // peer's old data is overwritten.
    user = Tuser{fields.username, fields.compname, fields.ipadr, kNewPeerTime, true};
    addtomenu();
    return;
  }
  // All slots live: the newcomer waits for one to expire.
}

void PeerTable::Timer2Timer() {
  for (Tuser& user : users_) {
    // With localNow, a slot stamped kNewPeerTime is always past the limit, and a peer heard at t
    // goes only once the clock passes t plus 30 s.
    if (user.live && user.time + kSilenceLimit < clock_()) {
      user.live = false;
      addtomenu();
    }
  }
}

void PeerTable::addtomenu() {
  menu_.clear();
  for (const Tuser& user : users_) {
    if (user.live) menu_.push_back({user.username, user.ipadr, true});
  }
  // Keeps the menu from ever being empty.
  if (menu_.empty()) menu_ = placeholderMenu();
  // The callback is optional; without one the rebuilt menu is only stored.
  if (onMenuRebuilt_) onMenuRebuilt_(menu_);
}

}  // namespace lumbra::discovery
