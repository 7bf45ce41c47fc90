/*
 * Keeps handler lists keyed by a message code written with 4 digits. Execute looks up the list for
 * Msg's Registro and runs it. Each handler is wrapped in a closure that reads one shared pass
 * record, TPasada, so a handler can see the first exception raised and skip itself.
 */
#include "brevik/service/MensajesProcesos.h"

#include "common/Utiles.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

namespace {

// What the handlers of one pass share: the message and, when exceptions
// are not caught, the first one raised.
struct TPasada : rtl::TObject {
  TMensajeRecibido* Msg = nullptr;
  std::exception_ptr Error;
};

}  // namespace

// The wrapper reads FCatchExcepion at call time, not when it is added. With false, the first
// exception is stored in the pass and every later handler returns at once.
int TMethodListProc::Add(const TMetodoMensaje& Method) {
  auto call = Method.Call;
  return common::TMethodList::Add(common::MakeMethod(Method.Data, Method.Code, [this, call](rtl::TObject* s) {
    auto* p = static_cast<TPasada*>(s);
    if (p->Error) return;
    if (FCatchExcepion) {
      call(*p->Msg);
      return;
    }
    try {
      call(*p->Msg);
    } catch (...) {
      p->Error = std::current_exception();
    }
  }));
}

// Matching uses Data and Code only, so the call given here is not needed.
int TMethodListProc::Remove(const TMetodoMensaje& Method) {
  return common::TMethodList::Remove(common::MakeMethod(Method.Data, Method.Code, nullptr));
}

void TMethodListProc::Execute(TMensajeRecibido& Msg) {
  TPasada p;
  p.Msg = &Msg;
  ExecuteNotifyEvent(&p);
  if (p.Error) std::rethrow_exception(p.Error);
}

// For example, 12 gives "0012", the key form used by both Add and Execute.
std::string TMensajesProcesos::Clave(int Code) {
  return common::InsertCeros(rtl::IntToStr(Code), 4);
}

void TMensajesProcesos::Add(int Code, const TMetodoMensaje& Method) {
  auto& l = FLista[Clave(Code)];
  // A code's list is made on its first Add.
  if (!l) l = std::make_unique<TMethodListProc>();
  l->Add(Method);
}

void TMensajesProcesos::Add(std::initializer_list<int> Codes, const TMetodoMensaje& Method) {
  for (int c : Codes) Add(c, Method);
}

void TMensajesProcesos::Remove(int Code, const TMetodoMensaje& Method) {
  auto it = FLista.find(Clave(Code));
  if (it != FLista.end()) it->second->Remove(Method);
}

void TMensajesProcesos::Remove(std::initializer_list<int> Codes, const TMetodoMensaje& Method) {
  for (int c : Codes) Remove(c, Method);
}

bool TMensajesProcesos::Execute(TMensajeRecibido& Msg) {
  // An empty message, taken by an earlier handler or never set, runs nothing.
  if (!Msg) return false;
  auto it = FLista.find(Clave(Msg->Registro));
  if (it == FLista.end()) return false;
  it->second->Execute(Msg);
  return true;
}

}  // namespace brevik
