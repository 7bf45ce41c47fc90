// The purge table file depuracion.xml: its twelve fields and the two
// transformations that read it into a dataset and write a dataset back.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace common {

struct TCampoDepuracion {
  const char* Name;
  const char* FieldType;  // the data packet's field type
  int Width;              // 0 for a date
};

// The elements of one Datos entry, in the file's order.
extern const std::array<TCampoDepuracion, 12> kCamposDepuracion;

// "depuracionToDp.xtr": file to data packet.
const std::string& DepuracionToDp();
// "depuracionToXML.xtr": data packet to file.
const std::string& DepuracionToXml();

// Each Datos entry's twelve texts, in kCamposDepuracion's order, read from
// Original (the bytes of a depuracion.xml) with every character, as UTF-8;
// "" for a field an entry lacks. Codificacion, when given, receives the
// encoding Original declares. nullopt when Original does not parse or its
// root is not Depuracion.
std::optional<std::vector<std::array<std::string, 12>>> TextosDepuracion(const std::string& Original,
                                                                        std::string* Codificacion = nullptr);

// The encoding Original (the bytes of a depuracion.xml) declares; "" when it
// declares none or does not parse.
std::string CodificacionDepuracion(const std::string& Original);
// Written (a file the transformation wrote from a dataset read from
// Original) with each value the dataset kept as Original holds it taken back
// whole: the dataset's text is Windows-1252, the file's Unicode. Entries pair
// up by their keys, in order where they can, and whatever their order
// otherwise. Written's XML declaration, when it starts with one, is kept as
// written. Written as it stands when either does not parse.
std::string RestituirDepuracion(const std::string& Original, const std::string& Written);

}  // namespace common
