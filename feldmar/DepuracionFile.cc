/*
 * Reads depuracion.xml for the editor within a size bound, and turns every failure into an
 * EDepuracion whose text starts with the structure warning. LeerDepuracion reads the bytes and
 * maps a size or open failure to its own second line. It then hands the bytes to the transform and
 * the result to Entries. When that step fails, it closes Entries and asks FechaInvalida for the
 * first Datos entry whose Ultimoproceso neither date form reads; that entry is named by its
 * position and three key values.
 */
#include "feldmar/DepuracionFile.h"

#include <filesystem>

#include "platform/dataset/DateCodec.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/xml/XMLDoc.h"

namespace feldmar {

namespace {

// Gives the text of the first element child called nombre, or empty when there is none, so a
// missing element reads like an empty one.
std::string Hijo(const xml::IXMLNode& datos, const char* nombre) {
  for (xml::IXMLNode c = datos.FirstChild(); c; c = c.NextSibling())
    if (c.IsElement() && c.NodeName() == nombre) return c.Text();
  return {};
}

// The entry whose Ultimoproceso cannot be read, named for the user; empty
// when every date reads.
std::string FechaInvalida(const std::string& bytes) {
  // Parses the bytes again, apart from the transform, only to find an entry to name; any parse
  // failure lands in the handler below.
  try {
    xml::TXMLDocument doc;
    doc.LoadFromXML(bytes);
    int numero = 0;
    for (xml::IXMLNode d = doc.DocumentElement().FirstChild(); d; d = d.NextSibling()) {
      if (!d.IsElement() || d.NodeName() != "Datos") continue;
      // Counts only Datos elements, from one, so comments and other elements between entries do
      // not shift the number: in the tests, a second Datos with Ultimoproceso "ayer" is named
      // "registro 2".
      ++numero;
      const std::string fecha = Hijo(d, "Ultimoproceso");
      double day = 0;
      // An empty date is never reported; only a non-empty text that both date forms refuse names
      // its entry.
      if (fecha.empty() || FechaDepuracion(fecha, day)) continue;
      return "La fecha de \xFAltimo proceso \"" + fecha + "\" del registro " + std::to_string(numero) + " (" +
             Hijo(d, "AliasSource") + ", " + Hijo(d, "TablaSource") + ", " + Hijo(d, "TipoProceso") +
             ") no es v\xE1lida.";
    }
  } catch (const std::exception&) {
    // a document that does not parse names no entry: the caller reports the structure
  }
  return {};
}

}  // namespace

// An empty Detalle raises the warning alone; "No se pudo abrir el archivo." raises the warning, a
// newline, then that text.
void FallarDepuracion(const std::string& Detalle) {
  throw EDepuracion(Detalle.empty() ? std::string(kEstructura) : std::string(kEstructura) + "\n" + Detalle);
}

bool FechaDepuracion(const std::string& Text, double& Day) {
  // Tries the eight-digit packet form first, then the short date form of default format settings;
  // Day holds whatever the reader that succeeded wrote.
  return ds::PacketDateToDayNumber(Text, Day) || ds::TextToDate(Text, rtl::TFormatSettings(), Day);
}

std::string LeerDepuracion(const std::string& FileName, ds::TXMLPHTransform& Read, ds::TClientDataSet& Entries) {
  // Closed first so that every failure below leaves Entries closed.
  Entries.Close();
  std::string bytes;
  try {
    bytes = os::ReadFileBytes(FileName, kMaxDepuracionBytes);
  } catch (const rtl::EReadError&) {
    // A read error may be the size bound or an I/O failure; the file's size, looked up on its
    // UTF-8 path, tells them apart, and a size that cannot be taken gives the generic text.
    std::error_code ec;
    const auto size = std::filesystem::file_size(rtl::Cp1252ToUtf8(FileName), ec);
    FallarDepuracion(!ec && size > kMaxDepuracionBytes ? "El archivo supera los 16 MiB." : "El archivo no se pudo leer.");
  } catch (const rtl::EFOpenError&) {
    FallarDepuracion("No se pudo abrir el archivo.");
  }
  try {
    Entries.SetData(Read.TransformXML(bytes));
    // A transform that returns without opening the data set is also a structure error, with no
    // detail line.
    if (!Entries.Active()) FallarDepuracion("");
  } catch (const EDepuracion&) {
    // Already carries its message; rethrown so the generic handler below does not replace it.
    throw;
  } catch (const std::exception&) {
    // Closed again since SetData may have opened the data set before the failure.
    Entries.Close();
    FallarDepuracion(FechaInvalida(bytes));
  }
  return bytes;
}

}  // namespace feldmar
