#include "discovery/presence_service.h"

namespace lumbra::discovery {
namespace {

// What the receiving threads do with an accepted announcement: hand it to the owner's thread,
// where the table lives. The table may be gone by the time the task runs.
PresenceReceiver::AcceptFn postToTable(port::PostFn post, std::weak_ptr<PeerTable> table) {
  return [post = std::move(post), table = std::move(table)](Announcement fields) {
    post([table, fields = std::move(fields)] {
      if (auto alive = table.lock()) alive->apply(fields);
    });
  };
}

}  // namespace

PresenceService::PresenceService(Options options)
    : options_(std::move(options)),
      table_(std::make_shared<PeerTable>(options_.clock, options_.onMenuRebuilt)),
      announcer_({options_.displayName, options_.computerName, options_.localAddress},
                 [this](std::string_view bytes) {
                   uint16_t port =
                       options_.broadcastPort != 0 ? options_.broadcastPort : listener_->port();
                   broadcaster_.send(bytes, options_.broadcastAddress, port);
                 }),
      receiver_(options_.localAddress, postToTable(options_.post, table_)),
      listener_(std::make_unique<port::UdpListener>(
          options_.listen,
          [this](std::string_view bytes) { receiver_.IdUDPServer1UDPRead(bytes); })) {}

PresenceService::~PresenceService() { listener_->stop(); }

void PresenceService::tick() { announcer_.Timer1Timer(); }

void PresenceService::sweep() { table_->Timer2Timer(); }

}  // namespace lumbra::discovery
