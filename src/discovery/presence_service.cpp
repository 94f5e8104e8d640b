/*
 * Builds the discovery parts in member order, so each lambda finds what it uses: the table, the
 * announcer, the inbox holding only a weak reference to the table, the receiver feeding the inbox,
 * and last the listener, whose threads call the receiver.
 */
#include "discovery/presence_service.h"

namespace lumbra::discovery {

PresenceService::PresenceService(Options options)
    : options_(std::move(options)),
      table_(std::make_shared<PeerTable>(options_.clock, options_.onMenuRebuilt)),
      announcer_({options_.displayName, options_.computerName, options_.localAddress},
                 [this](std::string_view bytes) {
                   // listener_ is read only when a tick sends, by which time it exists.
                   uint16_t port =
                       options_.broadcastPort != 0 ? options_.broadcastPort : listener_->port();
                   broadcaster_.send(bytes, options_.broadcastAddress, port);
                 }),
      inbox_(std::make_shared<PresenceInbox>(options_.post, table_)),
      // The receiving threads leave accepted announcements in the inbox, which hands them to
      // the owner's thread, where the table lives.
      receiver_(options_.localAddress,
                [inbox = inbox_](Announcement fields) { inbox->add(std::move(fields)); }),
      listener_(std::make_unique<port::UdpListener>(
          options_.listen,
          [this](std::string_view bytes) { receiver_.IdUDPServer1UDPRead(bytes); })) {}

// No receiving thread reaches receiver_ or the inbox while members are torn down.
PresenceService::~PresenceService() { listener_->stop(); }

void PresenceService::tick() { announcer_.Timer1Timer(); }

void PresenceService::sweep() { table_->Timer2Timer(); }

}  // namespace lumbra::discovery
