// An application server for tests and benchmarks that reaches a local
// server's providers through the packet calls only.
#pragma once

#include <string>

#include "platform/dataset/Provider.h"

namespace ds::testing {

// The in-process call is not overridden: it falls back to AS_GetRecords,
// so every fetch travels as a packet.
class TPacketOnlyServer : public IAppServer {
 public:
  explicit TPacketOnlyServer(TLocalAppServer& inner) : inner_(inner) {}
  Variant AS_ApplyUpdates(const std::string& p, const Variant& d, int m, int& e, Variant& o) override {
    return inner_.AS_ApplyUpdates(p, d, m, e, o);
  }
  Variant AS_GetRecords(const std::string& p, int c, int& r, int opt, const std::string& t, Variant& params,
                        Variant& o) override {
    return inner_.AS_GetRecords(p, c, r, opt, t, params, o);
  }
  Variant AS_DataRequest(const std::string& p, const Variant& d) override { return inner_.AS_DataRequest(p, d); }
  Variant AS_GetProviderNames() override { return inner_.AS_GetProviderNames(); }
  Variant AS_GetParams(const std::string& p, Variant& o) override { return inner_.AS_GetParams(p, o); }
  Variant AS_RowRequest(const std::string& p, const Variant& r, int t, Variant& o) override {
    return inner_.AS_RowRequest(p, r, t, o);
  }
  void AS_Execute(const std::string& p, const std::string& t, Variant& params, Variant& o) override {
    inner_.AS_Execute(p, t, params, o);
  }

 private:
  TLocalAppServer& inner_;
};

}  // namespace ds::testing
