/*
 * Keeps the broker's table of registered server objects and runs each request on a fresh copy of
 * the one whose code matches. AddServerObject stores the code with the instance and asks for free
 * notification, so Notification can drop the entry when that instance goes; the destructor
 * withdraws those requests. BrokeRequest looks the code up, clones the registered instance, lends
 * it per-thread storage for the request and reply bytes, runs Execute, sends the reply when wanted
 * and takes the storage back for the thread's next request.
 */
#include "corvane/framework/RequestBroker.h"

#include <algorithm>

#include "corvane/framework/RequestLines.h"
#include "platform/rtl/SysUtils.h"

namespace xar {

TServerObject::~TServerObject() = default;

void TServerObject::CopyFromReference(const TServerObject& Reference) {
  RequestBroker = Reference.RequestBroker;
}

std::string TServerObject::FunctionCode() const {
  return FunctionCodeOfClass(ClassName());
}

TRequestBroker::~TRequestBroker() {
  // Each entry asked for free notification in AddServerObject; withdrawing it here stops a server
  // object freed later from notifying a broker that no longer exists.
  for (const Entry& e : objects_) e.Object->RemoveFreeNotification(this);
}

void TRequestBroker::AddServerObject(TServerObject& Registered) {
  // Dropping any earlier entry first means registering the same instance twice leaves one entry.
  RemoveServerObject(Registered);
  Registered.RequestBroker = this;
  // The code is computed once, from the class name: class TSObjConsultas is stored as CONSULTAS.
  objects_.push_back({Registered.FunctionCode(), &Registered});
  Registered.FreeNotification(this);
}

void TRequestBroker::RemoveServerObject(TServerObject& Registered) {
  std::erase_if(objects_, [&](const Entry& e) { return e.Object == &Registered; });
}

void TRequestBroker::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  rtl::TComponent::Notification(AComponent, Operation);
  if (Operation == rtl::opRemove)
    std::erase_if(objects_, [&](const Entry& e) { return e.Object == AComponent; });
}

TServerObject* TRequestBroker::FindServerObject(std::string_view FunctionCode) const {
  // the codes are kept upper-cased: the request's is compared trimmed, in any case
  const std::string_view code = rtl::TrimView(FunctionCode);
  // A linear scan where the first match wins; two registered instances of one class share a code,
  // and only the earlier one is found.
  for (const Entry& entry : objects_)
    if (rtl::SameText(entry.Code, code)) return entry.Object;
  return nullptr;
}

void TRequestBroker::BrokeRequest(TAppServer& Server, const TClientWSocketPtr& Client,
                                  std::string_view FunctionCode, std::string_view Request) {
  TServerObject* registered = FindServerObject(FunctionCode);
  // The code is echoed as received, untrimmed, in the 401 reply.
  if (!registered) {
    TMWBuffer reply;
    reply.AppendFields({std::string(FunctionCode), std::string(kTextUnknownRequest)});
    Server.SendResponseToClient(*Client, kStatusUnknownRequest, reply);
    return;
  }
  // The registered instance serves only as a template, so the per-request fields set below never
  // touch it.
  std::unique_ptr<TServerObject> object = registered->NewInstance();
  object->CopyFromReference(*registered);
  object->RequestBroker = this;
  object->Server = &Server;
  object->Client = Client;
  object->RequestFunctionCode = std::string(FunctionCode);
  // The request's and the reply's bytes in memory the thread keeps from one
  // request to the next (a large one is let go).
  thread_local std::string keptRequest, keptResponse;
  // The bytes are copied into the kept string's storage, so its capacity is reused instead of
  // being allocated for each request.
  keptRequest.assign(Request);
  object->RequestBuffer.SetDataBuffer(std::move(keptRequest));
  object->ResponseBuffer.RewriteInto(std::move(keptResponse));
  // If Execute throws, the instance is freed on unwinding and the storage moved into its buffers
  // is not taken back.
  object->Execute();
  if (object->ReplyWanted) Server.SendResponseToClient(*Client, object->ResultStatus, object->ResponseBuffer);
  // Taken back only after the reply has been sent, since the reply is written from ResponseBuffer.
  keptRequest = object->RequestBuffer.TakeDataBuffer();
  LetGoIfLarge(keptRequest);
  keptResponse = object->ResponseBuffer.TakeDataBuffer();
  LetGoIfLarge(keptResponse);
}

}  // namespace xar
