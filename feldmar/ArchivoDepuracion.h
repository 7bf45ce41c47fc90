// depuracion.xml as the editor changes it. An entry is found by its place in
// the file, and a change rewrites only the text of what it changes: every
// other byte (comments, elements and attributes the twelve fields do not
// carry, a byte-order mark, a value's own form such as a date written
// 15/03/2024) stays as the file has it. Values are Unicode (UTF-8) as the
// file holds them; they are written in the encoding the file declares, a
// character it lacks as a character reference.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace feldmar {

// One value per field, by its position in common::kCamposDepuracion (UTF-8).
using TCampos = std::array<std::string, 12>;
// New values by field position; a field without one keeps the file's text.
using TCambios = std::array<std::optional<std::string>, 12>;

struct TEntradaDepuracion {
  // Each field's text as the file holds it (entities read, UTF-8); "" for a
  // field the entry lacks.
  TCampos Valores;
  // The entry's own text, start tag to end tag (UTF-8): two reads give the
  // same text only when nothing in the entry changed in between.
  std::string Texto;
};

class TArchivoDepuracion {
 public:
  // Bytes: a whole depuracion.xml. Raises EDepuracion (DepuracionFile.h) when
  // it is no XML with a Depuracion root or its encoding cannot be converted.
  explicit TArchivoDepuracion(const std::string& Bytes);

  // The entries as the file held them when read, in the file's order.
  const std::vector<TEntradaDepuracion>& Entradas() const { return FEntradas; }

  // Lugar counts the entries as they are after earlier changes.
  // REQUIRES: Lugar is below their number.
  void Cambiar(std::size_t Lugar, const TCambios& Cambios);
  void Borrar(std::size_t Lugar);
  // Adds an entry after the others, a tab before each element, one a line.
  void Agregar(const TCampos& Valores);

  // The file with the changes, in its encoding and with its byte-order mark.
  // Raises EDepuracion when the result would not read back as XML (a value
  // holding a character XML does not allow).
  std::string Bytes() const;

 private:
  struct TElemento {
    std::size_t Inicio = 0;     // its "<"
    std::size_t Contenido = 0;  // just after its start tag
    std::size_t Cierre = 0;     // its end tag's "<" (Contenido for "<x/>")
    std::size_t Fin = 0;        // just after its end tag
    bool Vacio = false;         // written "<x/>"
    std::string Nombre;
  };
  struct TDatos {
    TElemento Elemento;
    std::vector<TElemento> Campos;  // its child elements, in order
  };
  // Finds the root and the Datos elements in FTexto; false when the text is
  // not well-formed enough to tell.
  bool Escanear();
  // Replaces what Element holds with Escaped (markup already escaped).
  void Reemplazar(const TElemento& Element, const std::string& Escaped);

  std::string FBom;        // the byte-order mark, as it was
  std::string FCodificacion;  // "" for UTF-8
  std::string FTexto;      // the whole file in UTF-8
  TElemento FRaiz;
  std::vector<TDatos> FDatos;
  std::vector<TEntradaDepuracion> FEntradas;
};

}  // namespace feldmar
