/*
 * Tests how TRequestBroker finds registered server objects by a short code and forgets them when
 * they are freed. TNamed is a minimal server object whose class name is set by each test, so
 * lookups can be checked against chosen names.
 */
#include "corvane/framework/RequestBroker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace xar {
namespace {

// NewInstance returns an unowned copy with the same name; Execute does nothing.
class TNamed : public TServerObject {
 public:
  TNamed(rtl::TComponent* owner, std::string name) : TServerObject(owner), name_(std::move(name)) {}
  std::string ClassName() const override { return name_; }
  std::unique_ptr<TServerObject> NewInstance() const override {
    return std::make_unique<TNamed>(nullptr, name_);
  }
  void Execute() override {}

 private:
  std::string name_;
};

// Matching trims spaces, tabs and CR and ignores case. As the rows show, the code is the class
// name without its leading prefix, so the full class name and near misses find nothing.
// Registering also sets the object's RequestBroker.
TEST(RequestBroker, FindsByTrimmedCodeInAnyCase) {
  TRequestBroker broker;
  TNamed provider(nullptr, "TSObjProvider"), config(nullptr, "TServerObjectConfiguracion"),
      consultas(nullptr, "TConsultas");
  for (auto* o : {&provider, &config, &consultas}) broker.AddServerObject(*o);
  const std::vector<std::pair<std::string, TServerObject*>> rows = {
      {"PROVIDER", &provider},
      {"provider", &provider},
      {" Provider ", &provider},
      {"\tproVIDER\r", &provider},
      {"PROVIDERS", nullptr},
      {"CONFIGURACION", &config},
      {"CONSULTAS", &consultas},
      {"TSOBJPROVIDER", nullptr},
      {"", nullptr},
      {"PROCEDURES", nullptr},
  };
  for (const auto& [code, object] : rows) EXPECT_EQ(broker.FindServerObject(code), object) << code;
  EXPECT_EQ(provider.RequestBroker, &broker);
}

// Both objects belong to `form`, which frees the broker at the end. Deleting the object must
// remove it from the broker's lookup.
TEST(RequestBroker, ForgetsARegisteredObjectThatIsFreed) {
  rtl::TComponent form(nullptr);
  auto* broker = new TRequestBroker(&form);
  auto* object = new TNamed(&form, "TSObjProvider");
  broker->AddServerObject(*object);
  ASSERT_EQ(broker->FindServerObject("PROVIDER"), object);
  delete object;
  EXPECT_EQ(broker->FindServerObject("PROVIDER"), nullptr);
  EXPECT_EQ(broker->Owner(), &form);
}

}  // namespace
}  // namespace xar
