#include "brevik/service/SalidaDepuracion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Brevik_support.h"

namespace brevik {
namespace {

using test::TSyslogGrabado;

TEST(SalidaDepuracion, SyslogRecordsInOrderWithPriorityAndProgram) {
  test::TCarpetaTemp dir;
  TSyslogGrabado log(dir.Ruta() + "log");
  TOpcionesDepuracion o;
  o.SocketSyslog = dir.Ruta() + "log";
  o.Identidad = "prueba";
  TSalidaDepuracion s(o);
  log.Empezar();
  s.Escribir("uno");
  s.Escribir("se\xf1or");
  ASSERT_TRUE(log.Esperar(2));
  const std::string r1 = log.Registros()[0], r2 = log.Registros()[1];
  EXPECT_EQ(r1.substr(0, 4), "<15>");
  EXPECT_NE(r1.find(" prueba[" + std::to_string(getpid()) + "]: uno"), std::string::npos) << r1;
  EXPECT_EQ(r2.substr(r2.size() - 6), "se\xc3\xb1or");  // UTF-8
}

// A round of many lines goes out in batches: one record per line, in
// order, each with its header; a line too long for a datagram is dropped
// alone, the lines around it still arrive.
TEST(SalidaDepuracion, SyslogBatchesKeepEveryRecordAndDropOnlyAnOversizedOne) {
  test::TCarpetaTemp dir;
  TSyslogGrabado log(dir.Ruta() + "log");
  TOpcionesDepuracion o;
  o.SocketSyslog = dir.Ruta() + "log";
  o.Identidad = "lote";
  constexpr int kLineas = 300;
  o.MaxCola = kLineas + 10;
  TSalidaDepuracion s(o);
  log.Empezar();
  for (int i = 0; i < kLineas; ++i) {
    if (i == 150) s.Escribir(std::string(1 << 21, 'x'));  // past any datagram's size
    s.Escribir((i % 7 == 0 ? "a\xf1o " : "linea ") + std::to_string(i));
  }
  s.Detener();
  ASSERT_TRUE(log.Esperar(kLineas));
  const std::vector<std::string> r = log.Registros();
  ASSERT_EQ(r.size(), static_cast<std::size_t>(kLineas));
  const std::string cab = " lote[" + std::to_string(getpid()) + "]: ";
  for (int i = 0; i < kLineas; ++i) {
    EXPECT_EQ(r[i].substr(0, 4), "<15>") << i;
    const std::string fin = cab + (i % 7 == 0 ? "a\xc3\xb1o " : "linea ") + std::to_string(i);
    ASSERT_GE(r[i].size(), fin.size()) << i;
    EXPECT_EQ(r[i].substr(r[i].size() - fin.size()), fin) << i;
  }
}

TEST(SalidaDepuracion, FileAndNone) {
  test::TCarpetaTemp dir;
  {
    TOpcionesDepuracion o;
    o.Destino = TDestinoDepuracion::Archivo;
    o.Archivo = dir.Ruta() + "debug.log";
    TSalidaDepuracion s(o);
    for (int i = 0; i < 100; ++i) s.Escribir("linea " + std::to_string(i));
    s.Detener();
    s.Escribir("despues");  // written at once after the thread stopped
  }
  std::ifstream f(dir.Ruta() + "debug.log");
  std::vector<std::string> lineas;
  for (std::string l; std::getline(f, l);) lineas.push_back(l);
  ASSERT_EQ(lineas.size(), 101u);
  EXPECT_EQ(lineas[0], "linea 0");
  EXPECT_EQ(lineas[99], "linea 99");
  EXPECT_EQ(lineas[100], "despues");

  TOpcionesDepuracion o;
  o.Destino = TDestinoDepuracion::Ninguno;
  TSalidaDepuracion s(o);
  s.Escribir("nada");
  EXPECT_EQ(s.Descartadas(), 0u);
}

// Many threads queue at once: every line is written once, each thread's in
// the order it queued them, and a line queued after another thread's line
// was queued (here: after seeing its count) comes after it.
TEST(SalidaDepuracion, ConcurrentWritersKeepEveryLineAndItsOrder) {
  test::TCarpetaTemp dir;
  constexpr int kHilos = 8, kLineas = 3000;
  std::atomic<int> testigo{0};
  {
    TOpcionesDepuracion o;
    o.Destino = TDestinoDepuracion::Archivo;
    o.Archivo = dir.Ruta() + "debug.log";
    o.MaxCola = kHilos * kLineas + 100 + 10;  // every line, the relay's too
    TSalidaDepuracion s(o);
    std::vector<std::thread> hilos;
    for (int h = 0; h < kHilos; ++h)
      hilos.emplace_back([&, h] {
        for (int i = 0; i < kLineas; ++i) s.Escribir(std::to_string(h) + " " + std::to_string(i));
      });
    // A relay: "testigo n" is queued after "0 n" was.
    hilos.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        s.Escribir("testigo " + std::to_string(n));
        testigo.store(n + 1);
      }
    });
    hilos.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        while (testigo.load() <= n) std::this_thread::yield();
        s.Escribir("tras " + std::to_string(n));
      }
    });
    for (auto& t : hilos) t.join();
    EXPECT_EQ(s.Descartadas(), 0u);
  }
  std::ifstream f(dir.Ruta() + "debug.log");
  std::map<std::string, int> siguiente;
  std::map<std::string, int> posicion;
  int n = 0, total = 0;
  for (std::string l; std::getline(f, l); ++n) {
    posicion[l] = n;
    const auto sp = l.find(' ');
    ASSERT_NE(sp, std::string::npos) << l;
    const std::string hilo = l.substr(0, sp);
    EXPECT_EQ(std::stoi(l.substr(sp + 1)), siguiente[hilo]++) << l;
    ++total;
  }
  EXPECT_EQ(total, kHilos * kLineas + 100);
  for (int h = 0; h < kHilos; ++h) EXPECT_EQ(siguiente[std::to_string(h)], kLineas);
  for (int k = 0; k < 50; ++k)
    EXPECT_LT(posicion["testigo " + std::to_string(k)], posicion["tras " + std::to_string(k)]) << k;
}

// A system log that does not read: the writer blocks, callers do not; the
// lines past the queue are counted and the count is written afterwards.
TEST(SalidaDepuracion, OverflowIsCountedAndReported) {
  test::TCarpetaTemp dir;
  TSyslogGrabado log(dir.Ruta() + "log");
  TOpcionesDepuracion o;
  o.SocketSyslog = dir.Ruta() + "log";
  o.MaxCola = 5;
  TSalidaDepuracion s(o);
  const int total = 2000;
  for (int i = 0; i < total; ++i) s.Escribir("l" + std::to_string(i));
  const std::uint64_t descartadas = s.Descartadas();
  EXPECT_GT(descartadas, 0u);
  log.Empezar();
  s.Detener();  // every line queued is written
  std::uint64_t lineas = 0, informadas = 0;
  // Written already; the recorder may still be reading them, and the drops
  // may have been reported in more than one record.
  for (;;) {
    const std::vector<std::string> registros = log.Registros();
    lineas = informadas = 0;
    for (const std::string& r : registros) {
      auto p = r.find("Se descartaron ");
      if (p != std::string::npos) {
        informadas += std::stoull(r.substr(p + 15));
        EXPECT_NE(r.find("cola estaba llena"), std::string::npos) << r;
      } else {
        ++lineas;
      }
    }
    if (lineas + informadas >= static_cast<std::uint64_t>(total) || !log.Esperar(registros.size() + 1)) break;
  }
  EXPECT_EQ(informadas, descartadas);
  EXPECT_EQ(lineas + informadas, static_cast<std::uint64_t>(total));
  EXPECT_EQ(lineas, static_cast<std::uint64_t>(total) - descartadas);
}

TEST(SalidaDepuracion, DestinationNames) {
  TDestinoDepuracion d{};
  EXPECT_TRUE(DestinoDepuracion("SysLog", d));
  EXPECT_EQ(d, TDestinoDepuracion::Syslog);
  EXPECT_TRUE(DestinoDepuracion("stderr", d));
  EXPECT_EQ(d, TDestinoDepuracion::Stderr);
  EXPECT_TRUE(DestinoDepuracion("file", d));
  EXPECT_EQ(d, TDestinoDepuracion::Archivo);
  EXPECT_TRUE(DestinoDepuracion("NONE", d));
  EXPECT_EQ(d, TDestinoDepuracion::Ninguno);
  EXPECT_FALSE(DestinoDepuracion("printer", d));
}

}  // namespace
}  // namespace brevik
