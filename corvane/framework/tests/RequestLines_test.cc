#include "corvane/framework/RequestLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/framework/MWBuffer.h"

namespace xar {
namespace {

const std::string kEmpty("\x7F\x12\x14\x14\x14", 5);

TEST(RequestLines, RequestLineRoundTrip) {
  TMWBuffer request;
  request.AppendFields({14, "dm.cd", "prX"});
  std::string line = RequestLine("PROVIDER", request.DataBuffer());
  EXPECT_EQ(line, "PROVIDER " + request.DataBuffer() + "\r\n");
  std::string code, buffer;
  ParseRequestLine(line, code, buffer);
  EXPECT_EQ(code, "PROVIDER");
  EXPECT_EQ(buffer, request.DataBuffer());
}

struct RequestCase {
  std::string Line, Code, Buffer;
};

TEST(RequestLines, ParseRequestLine) {
  const std::vector<RequestCase> cases = {
      {"provider   " + kEmpty + "\r\n", "provider", kEmpty},
      {"CONFIGURACION " + kEmpty + "\n", "CONFIGURACION", kEmpty},
      {"PROCEDURES\r\n", "PROCEDURES", ""},
      {"PROCEDURES   ", "PROCEDURES", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string code = "x", buffer = "x";
    ParseRequestLine(c.Line, code, buffer);
    EXPECT_EQ(code, c.Code) << c.Line;
    EXPECT_EQ(buffer, c.Buffer) << c.Line;
  }
}

TEST(RequestLines, ReplyLine) {
  EXPECT_EQ(ReplyLine(200, kEmpty), "200 " + kEmpty + "\r\n");
  int status = 0;
  std::string buffer;
  ASSERT_TRUE(ParseReplyLine("405 " + kEmpty + "\r\n", status, buffer));
  EXPECT_EQ(status, 405);
  EXPECT_EQ(buffer, kEmpty);
  EXPECT_FALSE(ParseReplyLine("Bienvenido al servidor de datos comunes\r\n", status, buffer));
  EXPECT_FALSE(ParseReplyLine(" 200 x", status, buffer));
  EXPECT_FALSE(ParseReplyLine("", status, buffer));
  EXPECT_EQ(status, 405);
}

TEST(RequestLines, DatagramEscapesOnlyEscCrLfAndNul) {
  std::string data("a\x7F\r\n\0\x12\x14", 7);
  std::string line = DatagramLine("T_1", data);
  EXPECT_EQ(line, std::string("^T_1 \x7F" "a\x7F\x7F\x7F" "C\x7F" "L\x7F" "N\x12\x14\r\n", 19));
  std::string type, back;
  ASSERT_TRUE(ParseDatagramLine(line, type, back));
  EXPECT_EQ(type, "T_1");
  EXPECT_EQ(back, data);
}

struct DatagramCase {
  std::string Line, Type, Data;
};

TEST(RequestLines, ParseDatagramLineTakesTheEscapeByteFromTheLine) {
  const std::vector<DatagramCase> cases = {
      {"^X #a#Cb#Z##\r\n", "X", "a\rbZ#"},
      {"^ERRORSERVICIO \x7F" "Error de prueba\r\n", "ERRORSERVICIO", "Error de prueba"},
      {"^X \x7F", "X", ""},
      {"^X", "X", ""},
      {"^X #ab#", "X", "ab"},
  };
  for (const auto& c : cases) {
    std::string type, data;
    ASSERT_TRUE(ParseDatagramLine(c.Line, type, data)) << c.Line;
    EXPECT_EQ(type, c.Type) << c.Line;
    EXPECT_EQ(data, c.Data) << c.Line;
  }
  std::string type, data;
  EXPECT_FALSE(ParseDatagramLine("200 x", type, data));
}

TEST(RequestLines, DatagramFromClient) {
  EXPECT_TRUE(IsDatagramLine("^ab"));
  EXPECT_FALSE(IsDatagramLine("^a"));
  EXPECT_FALSE(IsDatagramLine("a^b"));
}

struct CheckCase {
  std::string Type;
  std::string Error;
};

TEST(RequestLines, CheckDatagramType) {
  const std::vector<CheckCase> cases = {
      {"tmRefresh_0110_f_0220_cd_0110_prX", ""},
      {"ERRORSERVICIO", ""},
      {"", "SendDatagramToClient: DGramType is empty"},
      {"tmRefresh_0110_a_0220_b.c_0110_prX", "SendDatagramToClient: DGramType contains an invalid character"},
      {"a b", "SendDatagramToClient: DGramType contains an invalid character"},
      {"\xF1", "SendDatagramToClient: DGramType contains an invalid character"},
  };
  for (const auto& c : cases) {
    try {
      CheckDatagramType(c.Type);
      EXPECT_EQ(c.Error, "") << c.Type;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Error) << c.Type;
    }
  }
}

struct CodeCase {
  std::string Name, Code;
};

TEST(RequestLines, FunctionCodeOfClass) {
  const std::vector<CodeCase> cases = {
      {"TSObjProvider", "PROVIDER"},         {"TSObjConfiguracion", "CONFIGURACION"},
      {"TSObjConsultas", "CONSULTAS"},       {"TSObjProcedures", "PROCEDURES"},
      {"TServerObjectFoo", "FOO"},           {"TFoo", "FOO"},
      {"Foo", "FOO"},                        {"tsobjx", "X"},
  };
  for (const auto& c : cases) EXPECT_EQ(FunctionCodeOfClass(c.Name), c.Code) << c.Name;
  EXPECT_EQ(NormalizeFunctionCode("  provider "), "PROVIDER");
}

TEST(RequestLines, ServerObjectCrashedText) {
  EXPECT_EQ(ServerObjectCrashedText("PROVIDER " + kEmpty, "EAccessViolation", "bad\r\nthing"),
            "ServerObject crashed. Function \"PROVIDER\". EAccessViolation: bad  thing");
  std::string longCode(70, 'A');
  EXPECT_EQ(ServerObjectCrashedText(longCode, "E", "m"),
            "ServerObject crashed. Function \"" + std::string(64, 'A') + "\". E: m");
}

}  // namespace
}  // namespace xar
