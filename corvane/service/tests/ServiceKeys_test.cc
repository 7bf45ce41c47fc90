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

TEST_F(KeyFileTest, SetsBothKeys) {
  const std::string before = common::CryptStr("valor", true, "Rijndael", common::DataSetFieldKey());
  LoadKeyFile(Write(
      "# claves\nDataSetFieldKey = otra-clave-de-campos\n\nOtro=x\nConfigCipherKey=clave-de-configuracion\n",
      0600));
  EXPECT_EQ(common::DataSetFieldKey(), "otra-clave-de-campos");
  EXPECT_EQ(common::ConfigCipherKey(), "clave-de-configuracion");
  // A value is enciphered differently under the new key.
  EXPECT_NE(common::CryptStr("valor", true, "Rijndael", common::DataSetFieldKey()), before);
}

// A key left out would fall back to the built-in one: the file is refused,
// naming the line, and nothing is set.
TEST_F(KeyFileTest, AFileWithoutBothKeysIsRefusedNamingTheLine) {
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"DataSetFieldKey=campos\n", "no tiene la l\xEDnea ConfigCipherKey="},
      {"ConfigCipherKey=config\n", "no tiene la l\xEDnea DataSetFieldKey="},
      {"", "no tiene la l\xEDnea ConfigCipherKey="},
      {"# ConfigCipherKey=config\nDataSetFieldKey=campos\n", "no tiene la l\xEDnea ConfigCipherKey="},
      {"ConfigCipherKey=\nDataSetFieldKey=campos\n", "tiene vac\xED" "a la l\xEDnea ConfigCipherKey="},
      {"ConfigCipherKey=config\nDataSetFieldKey=  \n", "tiene vac\xED" "a la l\xEDnea DataSetFieldKey="},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    try {
      LoadKeyFile(Write(r.text, 0600));
      ADD_FAILURE() << "accepted";
    } catch (const rtl::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(common::ConfigCipherKey(), config_);
    EXPECT_EQ(common::DataSetFieldKey(), fields_);
  }
}

TEST_F(KeyFileTest, AFileOthersCanReadOrMissingIsRefused) {
  for (mode_t mode : {0640, 0604, 0620, 0666}) {
    SCOPED_TRACE(mode);
    EXPECT_THROW(LoadKeyFile(Write("ConfigCipherKey=nueva\nDataSetFieldKey=otra\n", mode)), rtl::Exception);
    EXPECT_EQ(common::ConfigCipherKey(), config_);
  }
  EXPECT_THROW(LoadKeyFile(dir_.File("no-existe")), rtl::Exception);
}

}  // namespace
}  // namespace corvane
