#include "Brevik_support.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/SysTools.h"

namespace brevik::test {

TCapturaDebug::TCapturaDebug() {
  common::SetDebugOutput([this](const std::string& l) {
    std::lock_guard<std::mutex> g(FLock);
    FLineas.push_back(l);
    FCond.notify_all();
  });
}

TCapturaDebug::~TCapturaDebug() {
  common::SetDebugOutput([](const std::string&) {});
}

std::vector<std::string> TCapturaDebug::Lineas() {
  std::lock_guard<std::mutex> g(FLock);
  return FLineas;
}

int TCapturaDebug::Contar(const std::string& Texto) {
  std::lock_guard<std::mutex> g(FLock);
  int n = 0;
  for (const auto& l : FLineas)
    if (l.find(Texto) != std::string::npos) ++n;
  return n;
}

bool TCapturaDebug::Esperar(const std::string& Texto, int N, int TimeOutMs) {
  std::unique_lock<std::mutex> g(FLock);
  return FCond.wait_for(g, std::chrono::milliseconds(TimeOutMs), [&] {
    int n = 0;
    for (const auto& l : FLineas)
      if (l.find(Texto) != std::string::npos) ++n;
    return n >= N;
  });
}

bool TCapturaDebug::EsperarAlguno(const std::vector<std::string>& Textos, int TimeOutMs) {
  std::unique_lock<std::mutex> g(FLock);
  return FCond.wait_for(g, std::chrono::milliseconds(TimeOutMs), [&] {
    for (const auto& l : FLineas)
      for (const auto& t : Textos)
        if (l.find(t) != std::string::npos) return true;
    return false;
  });
}

void TCapturaDebug::Limpiar() {
  std::lock_guard<std::mutex> g(FLock);
  FLineas.clear();
}

TCarpetaTemp::TCarpetaTemp() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path() / ("brevik-test-" + std::to_string(rd()));
  std::filesystem::create_directories(base);
  FRuta = base.string() + "/";
}

TCarpetaTemp::~TCarpetaTemp() {
  std::error_code ec;
  std::filesystem::remove_all(FRuta, ec);
}

std::string TCarpetaTemp::EscribirIni(const std::string& Texto) {
  std::string f = FRuta + "Brevik.ini";
  std::ofstream(f, std::ios::binary) << Texto;
  return f;
}

std::unique_ptr<TLogin> NuevoLogin(const std::string& Clave, int Secuencia) {
  auto l = std::make_unique<TLogin>();
  l->NoEncriptarYASCII = true;
  l->Mercado = 'A';
  l->Agente = "001";
  l->Operador = "00";
  l->Password = Clave;
  l->Modulo = 'W';
  l->Secuencia = Secuencia;
  l->ArmarMensaje();
  return l;
}

}  // namespace brevik::test
