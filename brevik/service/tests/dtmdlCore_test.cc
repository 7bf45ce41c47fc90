/*
 * Exercises TdtmdlCore through ProcessMessage, the path lines from the communications server take.
 * A caller registers a request key with a session and an event; item lines are collected under
 * that key, and the 7020 layout line closes the answer, sets the event and leaves the answer for
 * GetResponseOf. The fixture builds each core over a temporary ini with SessionTimeOut=2 and
 * captures debug output, which tests count with Contar to prove drops and log paths. Other tests
 * cover order notifications going to the sessions that collect them, sessions ending on timer
 * ticks and the message sequence wrapping.
 */
#include "brevik/service/dtmdlCore.h"

#include <gtest/gtest.h>

#include "Brevik_support.h"
#include "brevik/service/dtmdlComunicaciones.h"

namespace brevik {
namespace {

// Lines counted by hand from the header and layout tables. The request they
// answer was sent on 15 March 2024 with sequence 42: key "24031500042".
const std::string kClave = "24031500042";
// 7020, result "S" for a 0601: no text, no rejection code (47 characters).
const std::string kLayoutS =
    "0047A00100240315120000000077020"
    "0601"
    "240315"
    "00042"
    "S";
// 7020, result "N" for a 0601: a 58-character text (105 characters).
const std::string kLayoutN =
    "0105A00100240315120000000087020"
    "0601"
    "240315"
    "00042"
    "N"
    "Orden rechazada" +
    std::string(43, ' ');
// A 0171 item of the same request: its own header carries the request's date and sequence.
const std::string kItem1 =
    "0032A00100240315120000000420171"
    "C";
// Differs from kItem1 only in the header's time field, so the two items get distinct
// FechaHoraSecuencia values while still matching the request's date and sequence.
const std::string kItem2 =
    "0032A00100240315120001000420171"
    "V";

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SessionTimeOut=2 is what lets SessionsEndAfterSessionTimeOutTicks see a session survive one
    // DoOnTimer and end on the second.
    ini_ = std::make_unique<TIniFile>(dir_.EscribirIni("[GENERAL]\nSessionTimeOut=2\n"));
    core_ = std::make_unique<TdtmdlCore>(*ini_, TdtmdlCore::TOpciones{0, RelojSistema});
  }
  test::TCarpetaTemp dir_;
  std::unique_ptr<TIniFile> ini_;
  std::unique_ptr<TdtmdlCore> core_;
  // Collects debug output for the whole test; LinesNoHandlerTakes empties it with Limpiar between
  // cases so each count covers one line.
  test::TCapturaDebug captura_;
};

TEST_F(CoreTest, TheLayoutCompletesThePendingRequest) {
  struct Caso {
    std::string Linea;
    bool Aceptada;
    std::string Texto;
  };
  const Caso casos[] = {
      {kLayoutS, true, ""}, {kLayoutN, false, "Orden rechazada"}, {kLayoutS + "\n", true, ""}};
  for (const auto& c : casos) {
    TEvento evt;
    // Setting the event first proves AddDispatchedMsg resets it; otherwise the IsSet check after
    // ProcessMessage would pass even if the layout never signalled.
    evt.SetEvent();  // registering resets it
    // Every pass reuses kClave, which works only because GetResponseOf below collects the answer;
    // an answer left behind would stop the next registration, as
    // AnAnswerLeftForAKeyStopsItsNextRequest shows.
    ASSERT_GE(core_->AddDispatchedMsg(kClave, "S1", &evt), 0);
    EXPECT_FALSE(evt.IsSet());
    EXPECT_TRUE(core_->IsWaitingForResponse(kClave));
    core_->ProcessMessage(c.Linea);
    EXPECT_TRUE(evt.IsSet());
    EXPECT_FALSE(core_->IsWaitingForResponse(kClave));
    auto rta = core_->GetResponseOf(kClave, "S1");
    ASSERT_TRUE(rta);
    EXPECT_TRUE(rta->FEnabled);
    EXPECT_EQ(rta->FAccepted, c.Aceptada);
    EXPECT_EQ(rta->FText, c.Texto);
    EXPECT_EQ(rta->FSession, "S1");
    ASSERT_EQ(rta->FMessages.size(), 1u);
    EXPECT_EQ(rta->FMessages[0]->Registro, 7020);
    // Once GetResponseOf hands the answer over, the core keeps no entry for it.
    EXPECT_EQ(core_->AnswerCount(), 0);
  }
}

TEST_F(CoreTest, ItemsFollowedByANegativeLayout) {
  TEvento evt;
  core_->AddDispatchedMsg(kClave, "S1", &evt);
  // Items that come before the layout are kept under the pending key and leave the event unset.
  core_->ProcessMessage(kItem1 + "\n");
  core_->ProcessMessage(kItem2 + "\n");
  EXPECT_FALSE(evt.IsSet());
  core_->ProcessMessage(kLayoutN + "\n");
  ASSERT_TRUE(evt.IsSet());
  auto rta = core_->GetResponseOf(kClave, "S1");
  ASSERT_TRUE(rta);
  EXPECT_FALSE(rta->FAccepted);
  EXPECT_EQ(rta->FText, "Orden rechazada");
  ASSERT_EQ(rta->FMessages.size(), 3u);
  EXPECT_EQ(rta->FMessages[0]->Registro, 171);
  EXPECT_EQ(rta->FMessages[0]->FechaHoraSecuencia(), "24031512000000042");
  EXPECT_EQ(rta->FMessages[1]->FechaHoraSecuencia(), "24031512000100042");
  EXPECT_EQ(rta->FMessages[2]->Registro, 7020);
  // Layout() points at the same object as the last collected message, the 7020 line, not at a
  // copy.
  EXPECT_EQ(rta->Layout(), rta->FMessages[2].get());
}

// Notifications of the server, counted by hand: header, then the order key
// (K17), the order type and the number (F 13.0); fields after them are left
// out and read as their defaults.
const std::string kK17 = "24031510203000007";
// Builds a 62-character line, the size the test asserts: 25 header characters, "01", the
// 4-character code, the 17-character key, one type character and a 13-digit number.
std::string Notificacion(const std::string& codigo, char tipo, const std::string& nro13) {
  std::string cuerpo = kK17 + std::string(1, tipo) + nro13;
  return "0062A00100240315120000000"
         "01" +
         codigo + cuerpo;
}
// 0601 carries the order's data before the type and number.
std::string Alta(char tipo, const std::string& nro13) {
  // The widths add up to 326, which with the 31-character header gives the 357 the test asserts
  // before using the line.
  std::string cuerpo = kK17 + std::string(18, ' ') + std::string(18, '0') + "P" + std::string(200, ' ') +
                       "C" + std::string(15, ' ') +
                       "000"
                       "240315"
                       "102030" +
                       std::string(4, ' ') + std::string(18, '0') + "     " + std::string(1, tipo) + nro13;
  return "0357A00100240315120000000010601" + cuerpo;
}

TEST_F(CoreTest, OrderNotificationsGoToTheSessionsThatCollectThem) {
  std::string con = core_->AddSession(), sin = core_->AddSession();
  // Only con asks for order notifications; sin never does, so GetNovedadesOrdenOf(sin) has no
  // value.
  ASSERT_TRUE(core_->SetNovedadesOrdenInterval(con, 60000));
  ASSERT_EQ(Alta('C', "0000000001234").size(), 357u);
  ASSERT_EQ(Notificacion("0602", 'C', "0000000001234").size(), 62u);
  const std::string lineas[] = {
      Alta('C', "0000000001234"),
      Notificacion("0603", 'C', "0000000001234"),
      Notificacion("0604", 'V', "0000000000077"),
      Notificacion("0606", 'V', "0000000000077"),
      Notificacion("0602", 'C', "0000000001234"),
      Notificacion("0603", 'C', "0000000001234"),
  };
  for (const auto& l : lineas) core_->ProcessMessage(l + "\n");
  // Each of the six lines logs one "Agrega novedad", and only the 0601 line is logged as event A.
  EXPECT_EQ(captura_.Contar("Agrega novedad "), 6);
  EXPECT_EQ(captura_.Contar("Agrega novedad C1234 Evento: A"), 1);
  auto n = core_->GetNovedadesOrdenOf(con);
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(n->size(), 2u);
  EXPECT_EQ((*n)[0].FOrdenTipo, 'C');
  EXPECT_EQ((*n)[0].FOrdenNro, 1234);
  // C1234 receives four lines but ends with three event letters, so not every line adds a letter;
  // V77's two lines give two letters, and the entries keep the order the orders first appeared in.
  EXPECT_EQ((*n)[0].FEventos, "AMB");
  EXPECT_EQ((*n)[1].FOrdenTipo, 'V');
  EXPECT_EQ((*n)[1].FOrdenNro, 77);
  EXPECT_EQ((*n)[1].FEventos, "EO");
  EXPECT_FALSE(core_->GetNovedadesOrdenOf(sin).has_value());
  EXPECT_EQ(core_->AnswerCount(), 0);
}

TEST_F(CoreTest, AnItemWithoutAPendingRequestIsDropped) {
  // An item whose key has no pending request returns -1, logs once and is not stored.
  EXPECT_EQ(core_->AddResponseMsgItem(kClave, std::make_unique<TMensajeVORTEN>()), -1);
  EXPECT_EQ(captura_.Contar("No se encontr\xf3 sesion para el pedido " + kClave), 1);
  EXPECT_EQ(core_->AnswerCount(), 0);
}

TEST_F(CoreTest, ALateLayoutIsDroppedAndNeverReachesALaterCall) {
  TEvento evt;
  core_->AddDispatchedMsg(kClave, "S1", &evt);
  // The caller gives up: nothing yet, and the request stops being pending.
  EXPECT_FALSE(core_->GetResponseOf(kClave, "S1"));
  EXPECT_EQ(core_->PendingCount(), 0);
  core_->ProcessMessage(kLayoutS + "\n");
  EXPECT_EQ(captura_.Contar("DropDispatchedMsg BAD"), 1);
  EXPECT_FALSE(evt.IsSet());
  EXPECT_EQ(core_->AnswerCount(), 0);
  // The same session's next request gets only its own answer.
  const std::string otra = "24031500043";
  // The same session and event are reused with a new key; neither key returns anything, showing
  // the dropped layout was not kept to be handed out later.
  core_->AddDispatchedMsg(otra, "S1", &evt);
  EXPECT_FALSE(core_->GetResponseOf(kClave, "S1"));
  EXPECT_FALSE(core_->GetResponseOf(otra, "S1"));
}

TEST_F(CoreTest, ItemsCollectedForARequestWhoseCallerGaveUpAreReleased) {
  TEvento evt;
  core_->AddDispatchedMsg(kClave, "S1", &evt);
  core_->ProcessMessage(kItem1 + "\n");
  // A single item already creates an answer entry; the caller giving up releases it along with the
  // pending request.
  EXPECT_EQ(core_->AnswerCount(), 1);
  EXPECT_FALSE(core_->GetResponseOf(kClave, "S1"));
  EXPECT_EQ(core_->AnswerCount(), 0);
  EXPECT_EQ(core_->PendingCount(), 0);
  core_->ProcessMessage(kItem2 + "\n");  // later items are dropped too
  EXPECT_EQ(core_->AnswerCount(), 0);
}

TEST_F(CoreTest, AnotherSessionCannotTakeACompleteAnswer) {
  TEvento evt;
  core_->AddDispatchedMsg(kClave, "S1", &evt);
  core_->ProcessMessage(kLayoutS);
  // A different session gets nothing and leaves the answer in place, so S1 can still collect it.
  EXPECT_FALSE(core_->GetResponseOf(kClave, "S2"));
  EXPECT_EQ(core_->AnswerCount(), 1);
  EXPECT_TRUE(core_->GetResponseOf(kClave, "S1"));
}

TEST_F(CoreTest, ItemsOfADroppedRequestGoWithIt) {
  TEvento evt;
  core_->AddDispatchedMsg(kClave, "S1", &evt);
  core_->ProcessMessage(kItem1 + "\n");
  EXPECT_EQ(core_->AnswerCount(), 1);
  // Dropping the request also discards the items collected for it.
  EXPECT_GE(core_->DropDispatchedMsg(kClave), 0);
  EXPECT_EQ(core_->AnswerCount(), 0);
  // The key's next request collects only its own items.
  core_->AddDispatchedMsg(kClave, "S2", &evt);
  core_->ProcessMessage(kItem2 + "\n");
  core_->ProcessMessage(kLayoutS + "\n");
  auto rta = core_->GetResponseOf(kClave, "S2");
  ASSERT_TRUE(rta);
  // kItem2 and the layout: kItem1, collected for the dropped request, is not carried over.
  EXPECT_EQ(rta->FMessages.size(), 2u);
}

#ifndef NDEBUG
// A key is registered again only once its last answer was collected or given
// up: otherwise the new caller would be handed the old answer.
TEST_F(CoreTest, AnAnswerLeftForAKeyStopsItsNextRequest) {
  // The threadsafe death-test style re-executes the test binary to run the statement instead of
  // forking the current process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is a regular expression, hence the escaped parentheses; the assertion it
  // matches exists only in builds without NDEBUG.
  EXPECT_DEATH(
      {
        TEvento evt;
        core_->AddDispatchedMsg(kClave, "S1", &evt);
        core_->ProcessMessage(kLayoutS + "\n");
        core_->AddDispatchedMsg(kClave, "S2", &evt);
      },
      "FMsgsRecibidos.count\\(SecMsg\\) == 0");
}
#endif

TEST_F(CoreTest, AKeyAlreadyPendingIsRefused) {
  TEvento a, b;
  EXPECT_GE(core_->AddDispatchedMsg(kClave, "S1", &a), 0);
  // A second registration of a pending key returns -1 and keeps the first caller, as the session
  // and event returned by the drop show.
  EXPECT_EQ(core_->AddDispatchedMsg(kClave, "S2", &b), -1);
  std::string sesion;
  TEvento* e = nullptr;
  EXPECT_GE(core_->DropDispatchedMsg(kClave, &sesion, &e), 0);
  EXPECT_EQ(sesion, "S1");
  EXPECT_EQ(e, &a);
  // After the drop the key is unknown, so dropping it again returns -1.
  EXPECT_EQ(core_->DropDispatchedMsg(kClave), -1);
}

TEST_F(CoreTest, LinesNoHandlerTakes) {
  struct Caso {
    std::string Linea;
    std::string Log;
  };
  const Caso casos[] = {
      {"0032A00100240315120000000420999X\n", "NO HAY MENSAJE REGISTRADO "},
      {"9999A00100240315120000000427020\n", "NO HAY MENSAJE REGISTRADO Se produjo un Error al Reconstruir"},
      {"\n", "NO HAY MENSAJE REGISTRADO "},
  };
  for (const auto& c : casos) {
    captura_.Limpiar();
    core_->ProcessMessage(c.Linea);
    EXPECT_EQ(captura_.Contar(c.Log), 1) << c.Linea;
    EXPECT_EQ(core_->AnswerCount(), 0);
  }
}

TEST_F(CoreTest, SessionsEndAfterSessionTimeOutTicks) {
  std::string id = core_->AddSession();
  core_->DoOnTimer();
  EXPECT_TRUE(core_->SessionExists(id));
  core_->DoOnTimer();
  EXPECT_FALSE(core_->SessionExists(id));
}

TEST_F(CoreTest, AddSessionWithTheLimit) {
  EXPECT_FALSE(core_->AddSession(1).empty());
  // With a limit of 1, the second session gets an empty id and the count stays at 1.
  EXPECT_TRUE(core_->AddSession(1).empty());
  EXPECT_EQ(core_->SessionCount(), 1);
}

TEST(Secuencia, WrapsAfter99999) {
  test::TCarpetaTemp dir;
  TIniFile ini(dir.Ruta() + "Brevik.ini");
  // Constructing the link resets the sequence, so it starts at 1, runs up to 99999 and then wraps
  // back to 1, never giving 0.
  TdtmdlComunicaciones link(ini);  // resets the sequence
  EXPECT_EQ(SecuenciaProxMsg(), 1);
  EXPECT_EQ(SecuenciaProxMsg(), 2);
  int ultimo = 0;
  for (int i = 3; i <= 99999; ++i) ultimo = SecuenciaProxMsg();
  EXPECT_EQ(ultimo, 99999);
  EXPECT_EQ(SecuenciaProxMsg(), 1);
}

}  // namespace
}  // namespace brevik
