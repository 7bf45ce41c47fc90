// Handlers of received messages, listed per message code.
//
// Not locked: handlers are added and removed while the core starts and
// stops; Execute runs on the link's reader thread only.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "brevik/messages/VORTENMensajes.h"
#include "common/ExtraClasses.h"

namespace brevik {

// A received message on its way through the handlers. A handler that keeps
// the message takes it out of Msg; the handlers after it see an empty pointer.
using TMensajeRecibido = std::unique_ptr<TMensajeVORTEN>;

// A handler with an identity (the owning object and a key), so that it can
// be found and removed again.
struct TMetodoMensaje {
  const void* Data = nullptr;
  std::string Code;
  std::function<void(TMensajeRecibido& Msg)> Call;
};

template <class T>
TMetodoMensaje MetodoMensaje(T* obj, void (T::*fn)(TMensajeRecibido&)) {
  TMetodoMensaje m;
  m.Data = obj;
  m.Code.assign(reinterpret_cast<const char*>(&fn), sizeof fn);
  m.Call = [obj, fn](TMensajeRecibido& msg) { (obj->*fn)(msg); };
  return m;
}

// The handlers of one code, called in the order they were added.
class TMethodListProc : public common::TMethodList {
 public:
  // An exception of a handler goes to the application's exception handler
  // (else to a trace line) and the next handler runs; when false the pass
  // stops and the exception is raised again after it.
  bool FCatchExcepion = true;

  int Add(const TMetodoMensaje& Method);
  int Remove(const TMetodoMensaje& Method);
  // Calls every handler with Msg. A handler removed during the pass is
  // skipped and dropped when the pass ends.
  void Execute(TMensajeRecibido& Msg);
};

class TMensajesProcesos {
 public:
  // Code written with 4 digits, as in a message header.
  static std::string Clave(int Code);

  void Add(int Code, const TMetodoMensaje& Method);
  void Add(std::initializer_list<int> Codes, const TMetodoMensaje& Method);
  // The code's list stays, possibly empty.
  void Remove(int Code, const TMetodoMensaje& Method);
  void Remove(std::initializer_list<int> Codes, const TMetodoMensaje& Method);
  // Runs the handlers of Msg's code (Registro); false when the code has none
  // listed.
  bool Execute(TMensajeRecibido& Msg);
  int Count() const { return static_cast<int>(FLista.size()); }

 private:
  std::map<std::string, std::unique_ptr<TMethodListProc>> FLista;
};

}  // namespace brevik
