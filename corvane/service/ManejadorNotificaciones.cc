#include "corvane/service/ManejadorNotificaciones.h"

#include <vector>

#include "common/StrTools.h"
#include "common/SysTools.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

constexpr int kLogError = 1;
constexpr int kChannelsNotificacion = 13;

// The value of the first Name=Value item named Name (any case); "" when none.
std::string ItemValue(const std::string& Text, std::string_view Name, bool& Found) {
  Found = false;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find(';', start);
    if (end == std::string::npos) end = Text.size();
    std::string_view item(Text.data() + start, end - start);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && rtl::SameText(rtl::Trim(item.substr(0, eq)), Name)) {
      Found = true;
      return std::string(item.substr(eq + 1));
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::uint64_t SocketHandle(const xar::TClientWSocket& Client) {
  return Client.Connection() ? Client.Connection()->Id() : 0;
}

// ---------------------------------------------------------------- subscriber

TClienteNotificacion::TClienteNotificacion(xar::TClientWSocketPtr Client) : client_(std::move(Client)) {
  filters_.SetSorted(true);
  filters_.SetDuplicates(rtl::dupIgnore);
}

bool TClienteNotificacion::Matches(std::string_view Key) const {
  if (Key.empty()) return true;
  if (filters_.IndexOf(Key) >= 0) return true;
  return filters_.Count() == 1 && filters_.Strings(0) == "*";
}

// ---------------------------------------------------------------- list

TClientesNotificacion::TClientesNotificacion() : common::TStringObjectList(true) {
  SetSorted(true);
  SetDuplicates(rtl::dupError);
}

TClienteNotificacion* TClientesNotificacion::Subscriber(int Index) const {
  return static_cast<TClienteNotificacion*>(GetObject(Index));
}

TClienteNotificacion* TClientesNotificacion::Find(const xar::TClientWSocket& Client) const {
  int i = IndexOf(std::to_string(SocketHandle(Client)));
  return i < 0 ? nullptr : Subscriber(i);
}

bool TClientesNotificacion::Add(const xar::TClientWSocketPtr& Client) {
  const std::string key = std::to_string(SocketHandle(*Client));
  if (IndexOf(key) >= 0) return false;
  auto sub = std::make_unique<TClienteNotificacion>(Client);
  AddObject(key, sub.get());
  sub.release();
  return true;
}

bool TClientesNotificacion::Remove(const xar::TClientWSocket& Client) {
  int i = IndexOf(std::to_string(SocketHandle(Client)));
  if (i < 0) return false;
  Delete(i);
  return true;
}

// ---------------------------------------------------------------- manager

TManejadorNotificaciones::TManejadorNotificaciones(rtl::TComponent* AOwner, std::string Name, xar::TAppServer* Server)
    : rtl::TComponent(AOwner), name_(std::move(Name)), server_(Server),
      subscribers_(std::make_unique<TClientesNotificacion>()) {}

TManejadorNotificaciones::~TManejadorNotificaciones() = default;

bool TManejadorNotificaciones::HandleSubscription(const xar::TClientWSocketPtr& Client, const std::string& Text,
                                                  std::string& Reply) {
  Reply = "Rta desconocida";
  const std::uint64_t handle = Client ? SocketHandle(*Client) : 0;
  bool found = false;
  const bool conectar = common::StrToBoolean(ItemValue(Text, "CONECTAR", found), false);
  bool result = false;
  if (conectar) {
    try {
      if (!Client) throw rtl::Exception("no client");
      rtl::TMutexLock g(lock_);
      if (subscribers_->Find(*Client)) {
        Reply = rtl::Format("El cliente %d ya estaba registrado en las notificaciones de %s", handle, name_);
        result = true;
      } else {
        result = subscribers_->Add(Client);
        Reply = rtl::Format("Se registro el cliente %d en las notificaciones de %s", handle, name_);
      }
      if (TClienteNotificacion* sub = subscribers_->Find(*Client)) {
        const std::string keys = ItemValue(Text, "RECIBIR", found);
        size_t start = 0;
        while (start <= keys.size()) {
          size_t end = keys.find(',', start);
          if (end == std::string::npos) end = keys.size();
          std::string key = rtl::Trim(std::string_view(keys).substr(start, end - start));
          if (!key.empty()) sub->Filters().Add(key);
          start = end + 1;
        }
      }
    } catch (const std::exception& e) {
      Reply = rtl::Format("Se genero un error al registrar el cliente %d en las notificaciones de %s. Msg: %s",
                          handle, name_, e.what());
      result = false;
    }
  } else {
    try {
      result = true;
      rtl::TMutexLock g(lock_);
      if (Client && subscribers_->Remove(*Client))
        Reply = rtl::Format("Desuscripcion del cliente %d en las notificaciones de %s exitosa", handle, name_);
      else
        Reply = rtl::Format("El cliente %d no estaba registrado en las notificaciones de %s", handle, name_);
    } catch (const std::exception& e) {
      Reply = rtl::Format("Se genero un error al desregistrar el cliente %d en las notificaciones de %s. Msg: %s",
                          handle, name_, e.what());
      result = false;
    }
  }
  common::DebugMessage(Reply);
  return result;
}

void TManejadorNotificaciones::Publish(std::string_view Payload, std::string_view Key,
                                       const xar::TClientWSocket* Sender) {
  if (!server_) return;
  std::vector<xar::TClientWSocketPtr> targets;
  {
    rtl::TMutexLock g(lock_);
    for (int i = 0; i < subscribers_->Count(); ++i) {
      TClienteNotificacion* sub = subscribers_->Subscriber(i);
      if (sub->Client().get() == Sender) continue;
      if (sub->Matches(Key)) targets.push_back(sub->Client());
    }
  }
  for (const auto& client : targets) {
    try {
      server_->SendDatagramToClient(*client, name_, Payload);
    } catch (const std::exception& e) {
      {
        rtl::TMutexLock g(lock_);
        subscribers_->Remove(*client);
      }
      if (OnLog)
        OnLog(rtl::Format("Error al enviar notificacion %s a los clientes: %s", name_, e.what()), kLogError,
              kChannelsNotificacion);
    }
  }
}

bool TManejadorNotificaciones::Subscribed(const xar::TClientWSocket& Client) const {
  rtl::TMutexLock g(lock_);
  return subscribers_->Find(Client) != nullptr;
}

int TManejadorNotificaciones::SubscriberCount() const {
  rtl::TMutexLock g(lock_);
  return subscribers_->Count();
}

std::vector<std::string> TManejadorNotificaciones::FiltersOf(const xar::TClientWSocket& Client) const {
  rtl::TMutexLock g(lock_);
  std::vector<std::string> out;
  if (TClienteNotificacion* sub = subscribers_->Find(Client))
    for (int i = 0; i < sub->Filters().Count(); ++i) out.push_back(sub->Filters().Strings(i));
  return out;
}

void PublishTableChange(TManejadorNotificaciones& Manager, const std::string& Params,
                        const xar::TClientWSocket* Sender) {
  std::string payload = Params;
  const std::string key = common::GetParam(";", payload, 0);
  Manager.Publish(payload, key, Sender);
}

}  // namespace corvane
