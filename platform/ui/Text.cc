#include "platform/ui/Text.h"

#include "platform/rtl/Cp1252.h"

namespace ui {

QString ToQString(std::string_view Cp1252) { return QString::fromStdString(rtl::Cp1252ToUtf8(Cp1252)); }

std::string FromQString(const QString& Text) { return rtl::Utf8ToCp1252(Text.toStdString()); }

}  // namespace ui
