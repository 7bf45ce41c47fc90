// The key file: who may own it, what it sets, what it leaves.
#include "corvane/service/ServiceKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/CryptTools.h"
#include "common/DataSetTools.h"
#include "common/XMLConfigTools.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {
namespace {

class KeyFileTest : public testing::Test {
 protected:
  KeyFileTest() : config_(common::ConfigCipherKey()), fields_(common::DataSetFieldKey()) {}
  ~KeyFileTest() override {
    common::SetConfigCipherKey(config_);
    common::SetDataSetFieldKey(fields_);
  }
  std::string Write(const std::string& text, mode_t mode) {
    const std::string f = dir_.Write("claves", text);
    ::chmod(f.c_str(), mode);
    return f;
  }
  os::test::TTempFolder dir_;
  const std::string config_, fields_;
};

TEST_F(KeyFileTest, SetsTheKeysItGivesAndKeepsTheOthers) {
  const std::string before = common::CryptStr("valor", true, "Rijndael", common::DataSetFieldKey());
  LoadKeyFile(Write("# claves\nDataSetFieldKey = otra-clave-de-campos\n\nOtro=x\n", 0600));
  EXPECT_EQ(common::DataSetFieldKey(), "otra-clave-de-campos");
  EXPECT_EQ(common::ConfigCipherKey(), config_);
  // A value is enciphered differently under the new key.
  EXPECT_NE(common::CryptStr("valor", true, "Rijndael", common::DataSetFieldKey()), before);
  LoadKeyFile(Write("ConfigCipherKey=clave-de-configuracion\n", 0400));
  EXPECT_EQ(common::ConfigCipherKey(), "clave-de-configuracion");
  EXPECT_EQ(common::DataSetFieldKey(), "otra-clave-de-campos");
}

TEST_F(KeyFileTest, AFileOthersCanReadOrMissingIsRefused) {
  for (mode_t mode : {0640, 0604, 0620, 0666}) {
    SCOPED_TRACE(mode);
    EXPECT_THROW(LoadKeyFile(Write("ConfigCipherKey=nueva\n", mode)), rtl::Exception);
    EXPECT_EQ(common::ConfigCipherKey(), config_);
  }
  EXPECT_THROW(LoadKeyFile(dir_.File("no-existe")), rtl::Exception);
}

}  // namespace
}  // namespace corvane
