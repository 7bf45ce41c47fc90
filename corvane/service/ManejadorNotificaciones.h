// Client notifications: a named manager keeps the clients that subscribed
// to it, each with its filter keys, and pushes payloads to them as datagrams
// of the application server whose type is the manager's name.
//
// Subscription text: ";"-separated Name=Value items; CONECTAR (a Boolean,
// default false) subscribes or unsubscribes, RECIBIR lists filter keys
// separated by ",". A subscriber is known by its connection's handle (the
// connection's Id, never reused), kept as decimal text in a sorted list,
// which sets the order in which a publish reaches them.
//
// Threads: any thread may subscribe and publish; the list is locked, and the
// datagrams go out outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/ExtraClasses.h"
#include "corvane/framework/AppServer.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/StringList.h"

namespace corvane {

// The client's socket handle: its connection's Id (0 without a connection).
std::uint64_t SocketHandle(const xar::TClientWSocket& Client);

// One subscriber: the client and its filter keys (sorted, duplicates ignored).
class TClienteNotificacion : public rtl::TObject {
 public:
  explicit TClienteNotificacion(xar::TClientWSocketPtr Client);
  const xar::TClientWSocketPtr& Client() const { return client_; }
  rtl::TStringList& Filters() { return filters_; }
  const rtl::TStringList& Filters() const { return filters_; }
  // An empty key matches; otherwise a key in the list, or any key when the
  // list holds "*" alone.
  bool Matches(std::string_view Key) const;

 private:
  xar::TClientWSocketPtr client_;
  rtl::TStringList filters_;
};

// The subscribers by socket handle as decimal text (sorted, owning).
class TClientesNotificacion : public common::TStringObjectList {
 public:
  TClientesNotificacion();
  // nullptr when the client is not subscribed.
  TClienteNotificacion* Find(const xar::TClientWSocket& Client) const;
  TClienteNotificacion* Subscriber(int Index) const;
  // False when the client was subscribed already.
  bool Add(const xar::TClientWSocketPtr& Client);
  // False when the client was not subscribed.
  bool Remove(const xar::TClientWSocket& Client);

 private:
  // The list's own overloads stay hidden from users of the subscribers.
  using common::TStringObjectList::Add;
  using common::TStringObjectList::Find;
};

class TManejadorNotificaciones : public rtl::TComponent {
 public:
  // Server may be nullptr: then nothing is ever sent.
  TManejadorNotificaciones(rtl::TComponent* AOwner, std::string Name, xar::TAppServer* Server);
  ~TManejadorNotificaciones() override;

  const std::string& NotificationName() const { return name_; }

  // Log of the service: text, kind, channels.
  std::function<void(const std::string& Text, int Kind, int Channels)> OnLog;

  // Subscribes or unsubscribes Client by Text; Reply takes the answer text.
  bool HandleSubscription(const xar::TClientWSocketPtr& Client, const std::string& Text, std::string& Reply);
  // Sends Payload to every subscriber whose filters match Key, except Sender
  // (may be nullptr). A subscriber whose send fails is dropped, with the
  // error logged, and the others are still served.
  void Publish(std::string_view Payload, std::string_view Key, const xar::TClientWSocket* Sender);
  void PublishToAll(std::string_view Payload) { Publish(Payload, {}, nullptr); }

  // For the console and tests.
  bool Subscribed(const xar::TClientWSocket& Client) const;
  int SubscriberCount() const;
  // The subscriber's filter keys in list order; empty when not subscribed.
  std::vector<std::string> FiltersOf(const xar::TClientWSocket& Client) const;

 private:
  std::string name_;
  xar::TAppServer* server_;
  mutable rtl::TMutex lock_;
  std::unique_ptr<TClientesNotificacion> subscribers_ GUARDED_BY(lock_);
};

// CAMBIO_TABLA_SERVICIO's parameters: the first ";"-separated item is the
// key, the rest the payload, published to all but Sender.
void PublishTableChange(TManejadorNotificaciones& Manager, const std::string& Params,
                        const xar::TClientWSocket* Sender);

}  // namespace corvane
