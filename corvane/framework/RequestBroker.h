// The request broker and the server objects it dispatches to.
//
// A server object class answers one function code, made from its class name.
// The program registers one instance of each class (the registered instance:
// it holds settings and event handlers). For every request the broker makes a
// fresh instance of the same class, copies the registered one into it
// (CopyFromReference), hands it the request record, runs Execute and writes
// its reply unless the object asked for none. The instance is freed after.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/framework/AppServer.h"
#include "corvane/framework/MWBuffer.h"
#include "platform/rtl/Component.h"

namespace xar {

class TServerObject : public rtl::TComponent {
 public:
  explicit TServerObject(rtl::TComponent* AOwner = nullptr) : rtl::TComponent(AOwner) {}
  ~TServerObject() override;

  // The class name, as the function code is made from it.
  virtual std::string ClassName() const = 0;
  // A new instance of the same class with its default settings.
  virtual std::unique_ptr<TServerObject> NewInstance() const = 0;
  // Copies settings and events from the registered instance. Overrides call
  // the base first.
  virtual void CopyFromReference(const TServerObject& Reference);
  // Runs the request: reads RequestBuffer, sets ResultStatus and fills
  // ResponseBuffer (or clears ReplyWanted). Exceptions that leave it give the
  // client the 404 reply.
  virtual void Execute() = 0;

  // The function code this class answers.
  std::string FunctionCode() const;

  // Per request, set by the broker before Execute.
  TRequestBroker* RequestBroker = nullptr;
  TAppServer* Server = nullptr;
  TClientWSocketPtr Client;
  std::string RequestFunctionCode;  // as received
  TMWBuffer RequestBuffer;
  TMWBuffer ResponseBuffer;
  int ResultStatus = 200;
  bool ReplyWanted = true;  // false: no reply line is written for this request
};

// A component: its owner (the service form) holds the components that server
// objects look up by name.
class TRequestBroker : public rtl::TComponent {
 public:
  explicit TRequestBroker(rtl::TComponent* AOwner = nullptr) : rtl::TComponent(AOwner) {}
  ~TRequestBroker() override;

  // Registers an instance (not owned); a registered instance that is freed
  // is forgotten.
  void AddServerObject(TServerObject& Registered);
  void RemoveServerObject(TServerObject& Registered);
  // The registered instance answering the code (trimmed, any letter case); nil when none.
  TServerObject* FindServerObject(std::string_view FunctionCode) const;

  // Runs one request: 401 ["<code>", "Unknown request"] when no server object
  // answers the code; else a fresh instance executes it and its reply is
  // written. Exceptions of the server object pass on to the caller.
  void BrokeRequest(TAppServer& Server, const TClientWSocketPtr& Client, std::string_view FunctionCode,
                    std::string_view Request);

 protected:
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;

 private:
  struct Entry {
    std::string Code;
    TServerObject* Object;
  };
  std::vector<Entry> objects_;
};

}  // namespace xar
