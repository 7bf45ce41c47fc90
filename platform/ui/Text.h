// Conversions between the programs' Windows-1252 text and Qt's Unicode, for
// use at a window's edge only.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ui {

QString ToQString(std::string_view Cp1252);
std::string FromQString(const QString& Text);

}  // namespace ui
