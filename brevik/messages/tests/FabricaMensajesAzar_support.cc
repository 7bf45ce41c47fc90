/*
 * Drives the randomized parse checks. TextosSemilla builds valid texts from real message objects,
 * Mutar edits them at random, and ParsearTextoAzar parses each text through one shared factory.
 * When a result breaks a check, it prints the text to stderr and aborts. The factory is built on
 * first use and never freed, so every later call parses against the same registrations.
 */
#include "brevik/messages/tests/FabricaMensajesAzar_support.h"

#include <cstdio>
#include <cstdlib>

#include "brevik/messages/Mensajes.h"
#include "brevik/messages/VORTENMensajes.h"
#include "platform/rtl/Format.h"

namespace brevik {

namespace {

// Aborting, rather than raising a gtest failure, stops both the test binary and the fuzzer on the
// offending text. The text is printed between brackets so that blanks at either end can be seen.
void Exigir(bool Condicion, const char* Que, const std::string& Texto) {
  if (Condicion) return;
  std::fprintf(stderr, "%s: [%s]\n", Que, Texto.c_str());
  std::abort();
}

TFabricaMensajes& Fabrica() {
  // A function-local static is initialized once, even with concurrent first calls; it is never
  // deleted, so it outlives other statics. Only 7000 keeps its original text.
  static TFabricaMensajes* f = [] {
    auto* r = new TFabricaMensajes();
    r->RegistrarMensaje("7000", &ClaseMensaje<TLogin>, ormGuardarOriginal);
    r->RegistrarMensaje("7020", &ClaseMensaje<TLayout>);
    r->RegistrarMensajes("0601..0606,9961", &ClaseMensaje<TMensajeVORTEN>);
    return r;
  }();
  return *f;
}

// Fixed header values keep the seed texts the same on every run.
void Cabecera(TMensajeVORTEN& m, int32_t Registro) {
  m.Mercado = 'A';
  m.Agente = "123";
  m.Operador = "45";
  m.Fecha = rtl::EncodeDate(2024, 3, 15);
  m.Hora = rtl::EncodeTime(10, 20, 30, 0);
  m.Secuencia = 42;
  m.Registro = Registro;
  m.NoInicializarFechaHora = true;
}

}  // namespace

std::vector<std::string> TextosSemilla() {
  std::vector<std::string> r;
  TLogin l;
  Cabecera(l, 7000);
  l.Password = "abc";
  l.UltSecDirecta = "24031500042";
  l.NoEncriptarYASCII = true;
  l.ArmarMensaje();
  r.push_back(l.Mensaje());
  // Four rejection values give four layout seeds; 'N' answers code 516 and the other three answer
  // 7000.
  for (char rechazo : {'S', 'N', '3', 'E'}) {
    TLayout y;
    Cabecera(y, 7020);
    y.CodReg = rechazo == 'N' ? 516 : 7000;
    y.FechaOpeCli = "240315";
    y.NroOpeCli = "00042";
    y.Rechazo = rechazo;
    y.Texto = "Texto de respuesta";
    y.CodigoRechazo = "07";
    y.ArmarMensaje();
    r.push_back(y.Mensaje());
  }
  TMensajeVORTEN h;
  Cabecera(h, 9961);
  h.ArmarMensaje();
  r.push_back(h.Mensaje());
  // The header seed is also given a signature trailer, and there is a bare 21-character text whose
  // prefix 0021 matches its length.
  r.push_back(h.Mensaje() + "HFXYZTF0003");
  r.push_back("0021ABCDEFHFXYZTF0003");
  return r;
}

void Mutar(std::string& Texto, std::mt19937& Azar) {
  int ediciones = 1 + static_cast<int>(Azar() % 4);
  for (int i = 0; i < ediciones; ++i) {
    size_t n = Texto.size();
    // On an empty text p is 0, so an insertion at 0 still works; the edits that need a character
    // are skipped.
    size_t p = n ? Azar() % n : 0;
    switch (Azar() % 8) {
      case 0:
        if (n) Texto[p] = static_cast<char>(Azar());
        break;
      case 1:
        Texto.insert(p, 1, static_cast<char>(Azar()));
        break;
      case 2:
        // Removes 1 to 20 characters; std::string::erase stops at the end of the text.
        if (n) Texto.erase(p, 1 + Azar() % 20);
        break;
      case 3:
        Texto.resize(p);
        break;
      case 4:
        // Case 4 writes a random four-digit prefix. Case 5 writes the text's length as it stood
        // before this edit, so that mostly consistent prefixes are tried too.
        if (n >= 4) Texto.replace(0, 4, rtl::Format("%4.4d", Azar() % 10000));
        break;
      case 5:
        if (n >= 4) Texto.replace(0, 4, rtl::Format("%4.4d", n % 10000));
        break;
      case 6:
        // Appends "HF", zero to five 'x', "TF" and a number from 0 to 11 written as four digits.
        Texto += "HF" + std::string(Azar() % 6, 'x') + rtl::Format("TF%4.4d", Azar() % 12);
        break;
      case 7:
        Texto += Texto.substr(p, Azar() % 200);
        break;
    }
  }
}

void ParsearTextoAzar(const std::string& Texto) {
  TFabricaMensajes& f = Fabrica();
  std::unique_ptr<TMensajeBasico> m = f.CrearMensaje(Texto);
  std::string error = f.GetLastError();
  std::string codigo = f.GetCodigoRegistro(Texto);
  bool registrado = codigo == "7000" || codigo == "7020" || codigo == "9961" ||
                    (codigo >= "0601" && codigo <= "0606" && codigo.size() == 4);
  if (m) {
    Exigir(error.empty(), "message with an error", Texto);
    Exigir(m->Estado() == emReconstruido, "not parsed", Texto);
    // The length must be at least the 4-digit prefix and must fit in the message text.
    Exigir(m->Longitud() >= 4 && static_cast<size_t>(m->Longitud()) <= m->Mensaje().size(), "length", Texto);
    Exigir(m->ObtenerCopia()->Mensaje() == m->Mensaje(), "copy", Texto);
  } else {
    // When no message comes back, an error text is expected exactly for registered codes; an
    // unknown code gives nullptr with no error.
    Exigir(registrado != error.empty(), "error text", Texto);
  }
}

}  // namespace brevik
