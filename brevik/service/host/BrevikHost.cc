#include "brevik/service/host/BrevikHost.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "brevik/service/ExtensionApi.h"

namespace brevik {

struct TBrevikHost::TImpl {
  void* Libreria = nullptr;
  TGetExtensionVersion GetVersion = nullptr;
  THttpExtensionProc Proc = nullptr;
  TTerminateExtension Terminate = nullptr;
  std::unique_ptr<TServidorHttp> Servidor;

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

void Escribir(void* Context, int Status, const char* ContentType, const char* Data, size_t Length) {
  auto* r = static_cast<TRespuestaHttp*>(Context);
  r->Estado = Status;
  r->ContentType = ContentType ? ContentType : "application/octet-stream";
  r->Contenido.assign(Data, Length);
}

// What the library kept from a first run, freed by the library's own function.
struct TGuardadoExtension {
  TGuardadoExtension(void* K, void (*F)(void*)) : Kept(K), FreeKept(F) {}
  ~TGuardadoExtension() { FreeKept(Kept); }
  TGuardadoExtension(const TGuardadoExtension&) = delete;
  TGuardadoExtension& operator=(const TGuardadoExtension&) = delete;
  void* Kept;
  void (*FreeKept)(void*);
};

}  // namespace

TBrevikHost::TBrevikHost(TOpcionesHost Opciones)
    : FOpciones(std::move(Opciones)), FImpl(std::make_unique<TImpl>()) {}

TBrevikHost::~TBrevikHost() {
  FImpl->Servidor.reset();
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

  auto manejar = [proc = i.Proc](const TPeticionHttp& p, TRespuestaHttp& res) {
    res.Estado = 0;
    TExtensionRequest r{};
    r.Size = sizeof r;
    r.Method = p.Metodo.c_str();
    r.Path = p.Ruta.c_str();
    r.Query = p.Consulta.c_str();
    r.ContentType = p.ContentType.c_str();
    r.SoapAction = p.SoapAction.c_str();
    r.Host = p.Host.c_str();
    r.Body = p.Cuerpo.data();
    r.BodyLength = p.Cuerpo.size();
    r.Context = &res;
    r.WriteResponse = &Escribir;
    r.ArrivalMs = std::chrono::duration_cast<std::chrono::milliseconds>(p.Llegada.time_since_epoch()).count();
    r.Deferred = p.Diferida ? 1 : 0;
    if (p.Diferida && p.Guardado) {
      const auto& g = *static_cast<const TGuardadoExtension*>(p.Guardado.get());
      r.Kept = g.Kept;
      r.FreeKept = g.FreeKept;
    }
    const uint32_t st = proc(&r);
    std::shared_ptr<void> guardado;
    if (!p.Diferida && r.Kept && r.FreeKept) guardado = std::make_shared<TGuardadoExtension>(r.Kept, r.FreeKept);
    if (st == EXT_STATUS_DEFER && !p.Diferida && res.Estado == 0) {
      res.Diferir = true;
      res.Guardado = std::move(guardado);
      return;
    }
    if (st != EXT_STATUS_SUCCESS || res.Estado == 0) {
      res.Estado = 500;
      res.ContentType = "text/plain";
      res.Contenido = "extension error\n";
    }
  };
  i.Servidor = std::make_unique<TServidorHttp>(FOpciones, manejar);
  try {
    return i.Servidor->Escuchar();
  } catch (...) {
    i.Servidor.reset();
    i.Descargar();
    throw;
  }
}

void TBrevikHost::Servir() {
  FImpl->Servidor->Servir();
  FImpl->Descargar();
}

void TBrevikHost::Detener() {
  FImpl->Servidor->Detener();
}

TEstadoHttp TBrevikHost::Estado() const {
  return FImpl->Servidor->Estado();
}

}  // namespace brevik
