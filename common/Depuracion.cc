#include "common/Depuracion.h"

namespace common {

const std::array<TCampoDepuracion, 12> kCamposDepuracion = {
    TCampoDepuracion{"AliasSource", "string", 15},
    TCampoDepuracion{"TablaSource", "string", 50},
    TCampoDepuracion{"TipoProceso", "string", 1},
    TCampoDepuracion{"Periodicidad", "string", 4},
    TCampoDepuracion{"Ultimoproceso", "date", 0},
    TCampoDepuracion{"Dejardias", "string", 4},
    TCampoDepuracion{"Backup", "string", 1},
    TCampoDepuracion{"AliasBackup", "string", 15},
    TCampoDepuracion{"TablaBackup", "string", 50},
    TCampoDepuracion{"CampoFecha", "string", 20},
    TCampoDepuracion{"ExprAdicional", "string", 200},
    TCampoDepuracion{"Depurar", "string", 1}};

namespace {

// Both transformations carry the file's schema and the data packet's skeleton.
const char* const kSchema = R"XTR(<XmlSchema RootName="Depuracion">
<![CDATA[<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
<xs:element name="Depuracion">
<xs:complexType>
<xs:sequence>
<xs:element name="Datos" minOccurs="0" maxOccurs="unbounded">
<xs:complexType>
<xs:sequence>
<xs:element name="AliasSource" type="xs:string"/>
<xs:element name="TablaSource" type="xs:string"/>
<xs:element name="TipoProceso" type="xs:string"/>
<xs:element name="Periodicidad" type="xs:string"/>
<xs:element name="Ultimoproceso" type="xs:date"/>
<xs:element name="Dejardias" type="xs:string"/>
<xs:element name="Backup" type="xs:string"/>
<xs:element name="AliasBackup" type="xs:string"/>
<xs:element name="TablaBackup" type="xs:string"/>
<xs:element name="CampoFecha" type="xs:string"/>
<xs:element name="ExprAdicional" type="xs:string"/>
<xs:element name="Depurar" type="xs:string"/>
</xs:sequence>
</xs:complexType>
</xs:element>
</xs:sequence>
</xs:complexType>
</xs:element>
</xs:schema>]]>
</XmlSchema>)XTR";

const char* const kPacket = R"XTR(<DATAPACKET Version="2.0">
<METADATA>
<FIELDS>
<FIELD attrname="AliasSource" fieldtype="string" WIDTH="15"/>
<FIELD attrname="TablaSource" fieldtype="string" WIDTH="50"/>
<FIELD attrname="TipoProceso" fieldtype="string" WIDTH="1"/>
<FIELD attrname="Periodicidad" fieldtype="string" WIDTH="4"/>
<FIELD attrname="Ultimoproceso" fieldtype="date"/>
<FIELD attrname="Dejardias" fieldtype="string" WIDTH="4"/>
<FIELD attrname="Backup" fieldtype="string" WIDTH="1"/>
<FIELD attrname="AliasBackup" fieldtype="string" WIDTH="15"/>
<FIELD attrname="TablaBackup" fieldtype="string" WIDTH="50"/>
<FIELD attrname="CampoFecha" fieldtype="string" WIDTH="20"/>
<FIELD attrname="ExprAdicional" fieldtype="string" WIDTH="200"/>
<FIELD attrname="Depurar" fieldtype="string" WIDTH="1"/>
</FIELDS>
<PARAMS/>
</METADATA>
<ROWDATA/>
</DATAPACKET>)XTR";

}  // namespace

const std::string& DepuracionToDp() {
  static const std::string text = std::string(R"XTR(<?xml version="1.0"?>
<XmlTransformation Version="1.0">
<Transform Direction="ToCds" DataEncoding="UTF-8">
<SelectEach dest="DATAPACKET\ROWDATA\ROW" from="\Depuracion\Datos">
<Select dest="@AliasSource" from="\AliasSource"/>
<Select dest="@TablaSource" from="\TablaSource"/>
<Select dest="@TipoProceso" from="\TipoProceso"/>
<Select dest="@Periodicidad" from="\Periodicidad"/>
<Select dest="@Ultimoproceso" from="\Ultimoproceso" Optional="1"/>
<Select dest="@Dejardias" from="\Dejardias"/>
<Select dest="@Backup" from="\Backup"/>
<Select dest="@AliasBackup" from="\AliasBackup"/>
<Select dest="@TablaBackup" from="\TablaBackup"/>
<Select dest="@CampoFecha" from="\CampoFecha"/>
<Select dest="@ExprAdicional" from="\ExprAdicional"/>
<Select dest="@Depurar" from="\Depurar"/>
</SelectEach>
</Transform>
)XTR") + kSchema + "\n<CdsSkeleton/>\n<XslTransform/>\n<Skeleton>\n" + kPacket +
                                  "\n</Skeleton>\n</XmlTransformation>";
  return text;
}

const std::string& DepuracionToXml() {
  static const std::string text = std::string(R"XTR(<?xml version="1.0"?>
<XmlTransformation Version="1.0">
<Transform Direction="ToXml" DataEncoding="UTF-8">
<SelectEach dest="\Depuracion\Datos" from="\DATAPACKET\ROWDATA\ROW">
<Select dest="\AliasSource" from="@AliasSource"/>
<Select dest="\TablaSource" from="@TablaSource"/>
<Select dest="\TipoProceso" from="@TipoProceso"/>
<Select dest="\Periodicidad" from="@Periodicidad"/>
<Select dest="\Ultimoproceso" from="@Ultimoproceso"/>
<Select dest="\Dejardias" from="@Dejardias"/>
<Select dest="\Backup" from="@Backup"/>
<Select dest="\AliasBackup" from="@AliasBackup"/>
<Select dest="\TablaBackup" from="@TablaBackup"/>
<Select dest="\CampoFecha" from="@CampoFecha"/>
<Select dest="\ExprAdicional" from="@ExprAdicional"/>
<Select dest="\Depurar" from="@Depurar"/>
</SelectEach>
</Transform>
)XTR") + kSchema + "\n<CdsSkeleton>\n" + kPacket + "\n</CdsSkeleton>\n" + R"XTR(<XslTransform/>
<Skeleton>
<![CDATA[<?xml version="1.0" standalone="yes"?>
<Depuracion>
<Datos>
<AliasSource/>
<TablaSource/>
<TipoProceso/>
<Periodicidad/>
<Ultimoproceso/>
<Dejardias/>
<Backup/>
<AliasBackup/>
<TablaBackup/>
<CampoFecha/>
<ExprAdicional/>
<Depurar/>
</Datos>
</Depuracion>]]>
</Skeleton>
</XmlTransformation>)XTR";
  return text;
}

}  // namespace common
