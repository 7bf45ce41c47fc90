#include "brevik/service/host/BrevikHost.h"

#include <dlfcn.h>
#include <httplib.h>

#include <stdexcept>

#include "brevik/service/ExtensionApi.h"

namespace brevik {

struct TBrevikHost::TImpl {
  void* Libreria = nullptr;
  TGetExtensionVersion GetVersion = nullptr;
  THttpExtensionProc Proc = nullptr;
  TTerminateExtension Terminate = nullptr;
  httplib::Server Servidor;

  // TerminateExtension, once. The library stays mapped until the process
  // ends: exit handlers its static objects registered must still find
  // their code then.
  void Descargar() {
    if (!Libreria) return;
    if (Terminate) Terminate(EXT_TERM_MUST_UNLOAD);
    Libreria = nullptr;
  }
};

namespace {

struct TContexto {
  httplib::Response* Res;
  bool Escrita = false;
};

void Escribir(void* Context, int Status, const char* ContentType, const char* Data, size_t Length) {
  auto* c = static_cast<TContexto*>(Context);
  c->Res->status = Status;
  c->Res->set_content(std::string(Data, Length), ContentType ? ContentType : "application/octet-stream");
  c->Escrita = true;
}

}  // namespace

TBrevikHost::TBrevikHost(TOpcionesHost Opciones)
    : FOpciones(std::move(Opciones)), FImpl(std::make_unique<TImpl>()) {}

TBrevikHost::~TBrevikHost() {
  FImpl->Descargar();
}

int TBrevikHost::Iniciar() {
  TImpl& i = *FImpl;
  i.Libreria = dlopen(FOpciones.Libreria.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!i.Libreria) throw std::runtime_error(std::string("cannot load the library: ") + dlerror());
  i.GetVersion = reinterpret_cast<TGetExtensionVersion>(dlsym(i.Libreria, "GetExtensionVersion"));
  i.Proc = reinterpret_cast<THttpExtensionProc>(dlsym(i.Libreria, "HttpExtensionProc"));
  i.Terminate = reinterpret_cast<TTerminateExtension>(dlsym(i.Libreria, "TerminateExtension"));
  if (!i.GetVersion || !i.Proc || !i.Terminate) {
    i.Terminate = nullptr;
    i.Descargar();
    throw std::runtime_error("the library lacks an extension entry point");
  }
  TExtensionVersion v{};
  if (!i.GetVersion(&v)) {
    i.Terminate = nullptr;
    i.Descargar();
    throw std::runtime_error("the library refused to start (GetExtensionVersion)");
  }
  FDescripcion.assign(v.Description, strnlen(v.Description, EXT_DESC_LEN));

  int hilos = FOpciones.Hilos > 0 ? FOpciones.Hilos : 1;
  i.Servidor.new_task_queue = [hilos] { return new httplib::ThreadPool(static_cast<size_t>(hilos)); };
  i.Servidor.set_payload_max_length(FOpciones.MaxCuerpo);
  // Headers and body go out in separate writes: without this, Nagle's rule
  // and the peer's delayed acknowledgement hold every answer back ~40 ms.
  i.Servidor.set_tcp_nodelay(true);
  auto manejar = [proc = i.Proc](const httplib::Request& req, httplib::Response& res) {
    TContexto ctx{&res};
    std::string ct = req.get_header_value("Content-Type");
    std::string action = req.get_header_value("SOAPAction");
    std::string host = req.get_header_value("Host");
    std::string query;
    auto q = req.target.find('?');
    if (q != std::string::npos) query = req.target.substr(q + 1);
    TExtensionRequest r{};
    r.Size = sizeof r;
    r.Method = req.method.c_str();
    r.Path = req.path.c_str();
    r.Query = query.c_str();
    r.ContentType = ct.c_str();
    r.SoapAction = action.c_str();
    r.Host = host.c_str();
    r.Body = req.body.data();
    r.BodyLength = req.body.size();
    r.Context = &ctx;
    r.WriteResponse = &Escribir;
    if (proc(&r) != EXT_STATUS_SUCCESS || !ctx.Escrita) {
      res.status = 500;
      res.set_content("extension error\n", "text/plain");
    }
  };
  i.Servidor.Get(".*", manejar);
  i.Servidor.Post(".*", manejar);

  int puerto = FOpciones.Puerto;
  bool ok;
  if (puerto == 0) {
    puerto = i.Servidor.bind_to_any_port(FOpciones.Direccion);
    ok = puerto > 0;
  } else {
    ok = i.Servidor.bind_to_port(FOpciones.Direccion, puerto);
  }
  if (!ok) {
    i.Descargar();
    throw std::runtime_error("cannot listen on " + FOpciones.Direccion + ":" +
                             std::to_string(FOpciones.Puerto));
  }
  return puerto;
}

void TBrevikHost::Servir() {
  FImpl->Servidor.listen_after_bind();
  FImpl->Descargar();
}

void TBrevikHost::Detener() {
  FImpl->Servidor.stop();
}

}  // namespace brevik
