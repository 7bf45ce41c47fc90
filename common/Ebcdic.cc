#include "common/Ebcdic.h"

#include <atomic>

namespace common {
namespace {

// ASCII 00..7F in EBCDIC code page 500.
constexpr unsigned char kCp500[128] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  // 00
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,  // 10
    0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,  // 20
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,  // 30
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,  // 40
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x5A, 0x5F, 0x6D,  // 50
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,  // 60
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0xBB, 0xD0, 0xA1, 0x07,  // 70
};

struct Asignacion {
  unsigned char ascii;
  unsigned char ebcdic;
};

// Fixed assignments of page 0 beyond (and over) the code page 500 rows.
// clang-format off
constexpr Asignacion kFijasPagina0[] = {
    {0x21, 0xBB}, {0x7C, 0x4F}, {0x1C, 0x22}, {0x1E, 0x35},
    // ñ and Ñ are taken from A4 and A5.
    {0xA4, 0x49}, {0xA5, 0x69},
    // À Á Â Ã Ç É Ê Í Î Ó Ô Õ Ú Û Ü
    {0xC0, 0x64}, {0xC1, 0x65}, {0xC2, 0x62}, {0xC3, 0x66}, {0xC7, 0x68}, {0xC9, 0x71}, {0xCA, 0x72},
    {0xCD, 0x75}, {0xCE, 0x76}, {0xD3, 0xEE}, {0xD4, 0xEB}, {0xD5, 0xEF}, {0xDA, 0xFE}, {0xDB, 0xFB},
    {0xDC, 0xFC},
    // à á â ã ç é ê í î ó ô õ ú û ü
    {0xE0, 0x44}, {0xE1, 0x45}, {0xE2, 0x42}, {0xE3, 0x46}, {0xE7, 0x48}, {0xE9, 0x51}, {0xEA, 0x52},
    {0xED, 0x55}, {0xEE, 0x56}, {0xF3, 0xCE}, {0xF4, 0xCB}, {0xF5, 0xCF}, {0xFA, 0xDE}, {0xFB, 0xDB},
    {0xFC, 0xDC},
    // ª º
    {0xAA, 0x9A}, {0xBA, 0x9B},
};
// clang-format on

// Page 1 changes three assignments of page 0.
constexpr Asignacion kCambiosPagina1[] = {{0x23, 0x69}, {0xA4, 0x6A}, {0xA5, 0x7B}};

constexpr void Construir(int CodePage, TTablaConversion& Tabla) {
  Tabla = {};
  for (int i = 0; i < 128; ++i) Tabla[i] = kCp500[i];
  for (const Asignacion& a : kFijasPagina0) Tabla[a.ascii] = a.ebcdic;
  if (CodePage != 0) {
    for (const Asignacion& a : kCambiosPagina1) Tabla[a.ascii] = a.ebcdic;
  }
  // Every value in the table counts as used, 00 included (unset entries hold it).
  bool usado[256] = {};
  for (unsigned char v : Tabla) usado[v] = true;
  int noUsado = 1;
  for (int i = 1; i < 256; ++i) {
    if (Tabla[i] != 0) continue;
    while (usado[noUsado]) ++noUsado;
    Tabla[i] = static_cast<unsigned char>(noUsado);
    usado[noUsado] = true;
  }
}

constexpr void Invertir(const TTablaConversion& Directa, TTablaConversion& Inversa) {
  Inversa.fill('?');
  for (int i = 0; i < 256; ++i) Inversa[Directa[i]] = static_cast<unsigned char>(i);
}

struct Pagina {
  TTablaConversion ebcdic;
  TTablaConversion ascii;
};

constexpr Pagina ArmarPagina(int CodePage) {
  Pagina p{};
  Construir(CodePage, p.ebcdic);
  Invertir(p.ebcdic, p.ascii);
  return p;
}

constexpr Pagina kPaginas[2] = {ArmarPagina(0), ArmarPagina(1)};

constexpr bool EsPermutacion(const TTablaConversion& t) {
  bool visto[256] = {};
  for (unsigned char v : t) {
    if (visto[v]) return false;
    visto[v] = true;
  }
  return true;
}
static_assert(EsPermutacion(kPaginas[0].ebcdic) && EsPermutacion(kPaginas[1].ebcdic));

// The current page; switching is a single atomic store.
std::atomic<const Pagina*> gPagina{&kPaginas[EBCDICDefaultCodePage]};

const Pagina& Actual() {
  return *gPagina.load(std::memory_order_acquire);
}

}  // namespace

const TTablaConversion& TablaEBCDIC() {
  return Actual().ebcdic;
}
const TTablaConversion& TablaASCII() {
  return Actual().ascii;
}

int EBCDICCodePage() {
  return &Actual() == &kPaginas[0] ? 0 : 1;
}

void SetEBCDICCodePage(int CodePage) {
  const Pagina* nueva = &kPaginas[CodePage == 0 ? 0 : 1];
  if (nueva != &Actual()) gPagina.store(nueva, std::memory_order_release);
}

void CargarTablaEBCDIC(int CodePage, TTablaConversion& Tabla) {
  Construir(CodePage, Tabla);
}

void ArmarTablaASCII(const TTablaConversion& TablaEBCDIC, TTablaConversion& TablaASCII) {
  Invertir(TablaEBCDIC, TablaASCII);
}

char AsciiCharToEbcdic(char C) {
  return static_cast<char>(Actual().ebcdic[static_cast<unsigned char>(C)]);
}

char EbcdicCharToAscii(char C) {
  return static_cast<char>(Actual().ascii[static_cast<unsigned char>(C)]);
}

namespace {
void Convertir(const TTablaConversion& t, char* Buffer, std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i)
    Buffer[i] = static_cast<char>(t[static_cast<unsigned char>(Buffer[i])]);
}
}  // namespace

void AsciiToEbcdic(char* Buffer, std::size_t Count) {
  Convertir(Actual().ebcdic, Buffer, Count);
}
void EbcdicToAscii(char* Buffer, std::size_t Count) {
  Convertir(Actual().ascii, Buffer, Count);
}

std::string EbcdicToAscii(const std::string& S) {
  std::string r = S;
  EbcdicToAscii(r.data(), r.size());
  return r;
}

}  // namespace common
