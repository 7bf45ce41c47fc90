// The purge table file depuracion.xml: its twelve fields and the two
// transformations that read it into a dataset and write a dataset back.
#pragma once

#include <array>
#include <string>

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

}  // namespace common
