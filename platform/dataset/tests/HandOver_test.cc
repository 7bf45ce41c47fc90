// Records handed from a provider to a client dataset of the same process
// against the same records sent as a packet: the client must end the same.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/dataset/RowBatch.h"
#include "platform/dataset/tests/PacketOnlyServer.h"

namespace ds {
namespace {

using testing::TPacketOnlyServer;

// One field of each type the packet path handles. The key, label, precision, read-only and hidden
// settings below are among the field properties the Snapshot compares.
std::vector<TFieldDef> SourceFields() {
  auto def = [](const char* name, TFieldType t, int size = 0) {
    TFieldDef d;
    d.Name = name;
    d.DataType = t;
    d.Size = size;
    return d;
  };
  std::vector<TFieldDef> f = {def("ID", ftInteger),      def("NOMBRE", ftString, 20), def("TIPO", ftSmallint),
                              def("CANT", ftWord),       def("ACTIVO", ftBoolean),    def("PRECIO", ftFloat),
                              def("IMPORTE", ftCurrency), def("FECHA", ftDate),       def("HORA", ftDateTime),
                              def("VOLUMEN", ftLargeint), def("NOTA", ftMemo),        def("FOTO", ftBlob),
                              def("NRO", ftAutoInc),      def("OCULTO", ftString, 5)};
  // Indexes follow the list above: 0 ID, 1 NOMBRE, 6 IMPORTE, 12 NRO, 13 OCULTO.
  f[0].Required = true;
  f[0].ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  f[1].DisplayLabel = "Nombre y apellido";
  f[1].Precision = 3;
  f[6].Precision = 4;
  f[12].ReadOnly = true;
  f[13].ProviderFlags = pfHidden | pfInUpdate;
  f[13].Hidden = true;
  return f;
}

// Rows with every state, texts of many lengths and numbers outside the width
// a packet gives their type.
TRowBatch SourceRows(double badDate = 0) {
  // Seven rows. Row 3 has a null NOMBRE and row 4 an empty one; rows 2, 5 and 6 hold out-of-range
  // values; PRECIO is left unassigned in row 7 and FOTO in row 2.
  TRowBatch b(SourceFields());
  const std::string longText(300, 'z');
  // The length is given because the bytes hold a NUL, which would otherwise end the string at "a".
  const std::string bytes("a\0b\xff", 4);
  for (int k = 1; k <= 7; ++k) {
    b.Add();
    b.SetInt(0, k);
    if (k == 3) b.SetNull(1);
    else b.SetText(1, k == 4 ? std::string() : "nombre " + std::to_string(8 - k));
    b.SetInt(2, k == 2 ? 100000 : -k);       // a smallint past 16 bits
    b.SetInt(3, k == 5 ? 70000 : k * 1000);  // a word past 16 bits
    b.SetInt(4, k == 6 ? 5 : k % 2);         // a Boolean other than 0 and 1
    if (k != 7) b.SetFloat(5, k * 1.25);
    b.SetInt(6, k * 12345);
    // A nonzero badDate replaces row 4's FECHA, letting a test feed a date the packet refuses.
    b.SetFloat(7, badDate != 0 && k == 4 ? badDate : 46000 + k);
    b.SetFloat(8, 46000.5 + k);
    // 2^40 plus the row number, past 32 bits.
    b.SetInt(9, (std::int64_t{1} << 40) + k);
    b.SetText(10, k == 1 ? longText : "nota");
    if (k != 2) b.SetText(11, bytes);
    b.SetInt(12, k);
    // OCULTO left unassigned in even rows
    if (k % 2) b.SetText(13, "x");
  }
  return b;
}

// Renders a cell exactly. Unassigned and null are "U" and "N". A double shows its value and its
// raw bits, since to_string keeps only six decimals. A text shows its length, so embedded NULs and
// 0xff bytes are counted.
std::string CellText(TFieldType t, const Cell& c) {
  if (c.state == Cell::kUnassigned) return "U";
  if (c.state == Cell::kNull) return "N";
  switch (ReprOf(t)) {
    case CellRepr::Int: return std::to_string(c.i);
    case CellRepr::Dbl: {
      std::uint64_t bits;
      // memcpy reads the bit pattern without breaking aliasing rules.
      std::memcpy(&bits, &c.d, 8);
      return std::to_string(c.d) + "/" + std::to_string(bits);
    }
    default: return "'" + c.s + "'#" + std::to_string(c.s.size());
  }
}

// Everything a client shows of its fields and records, in cursor order.
std::string Snapshot(TClientDataSet& c) {
  // Field properties first, then counts and flags, then every record with its update status, so
  // any difference between the two paths shows in one string.
  std::string out;
  for (int k = 0; k < c.FieldCount(); ++k) {
    TField* f = c.Fields(k);
    out += f->FieldName() + " t" + std::to_string(f->DataType()) + " s" + std::to_string(f->Size()) + " p" +
           std::to_string(f->Precision()) + " r" + std::to_string(f->Required) + " ro" + std::to_string(f->ReadOnly) +
           " v" + std::to_string(f->Visible) + " f" + std::to_string(f->ProviderFlags) + " l'" + f->DisplayLabel() +
           "'\n";
  }
  out += "records " + std::to_string(c.RecordCount()) + " changes " + std::to_string(c.ChangeCount()) + " end " +
         std::to_string(c.EndOfData()) + " readonly " + std::to_string(c.ReadOnly) + "\n";
  for (c.First(); !c.Eof(); c.Next()) {
    out += "status " + std::to_string(c.UpdateStatus()) + ":";
    for (int k = 0; k < c.FieldCount(); ++k) out += " " + CellText(c.Fields(k)->DataType(), c.Fields(k)->CurCell());
    out += "\n";
  }
  return out;
}

// Members are built in declaration order, so local exists before packets wraps it. The client gets
// its AppServer only later, in ClientAfter.
struct TLink {
  TDataSet source;
  TDataSetProvider provider;
  TLocalAppServer local;
  TPacketOnlyServer packets{local};
  TClientDataSet client;
  std::vector<std::string> events;
  explicit TLink(double badDate = 0) {
    LoadRows(source, SourceFields(), SourceRows(badDate));
    provider.Name = "prT";
    provider.DataSet = &source;
    local.AddProvider(&provider);
    client.ProviderName = "prT";
  }
};

// prepare runs before a server is chosen; drive then opens and fetches through it.
struct Case {
  const char* what;
  std::function<void(TLink&)> prepare;
  std::function<void(TLink&)> drive;
};

void OpenAll(TLink& s) { s.client.Open(); }

// The client after the case, through one server or the other; an error's text when it raised.
std::string ClientAfter(const Case& k, bool inProcess) {
  // A fresh link per run, so the packet run and the in-process run start from the same source.
  TLink s;
  k.prepare(s);
  // The cast gives the conditional one pointer type for both branches.
  s.client.AppServer = inProcess ? static_cast<IAppServer*>(&s.local) : &s.packets;
  try {
    k.drive(s);
  } catch (const std::exception& e) {
    // A raised run turns into text, so both paths can still be compared.
    return std::string("raised: ") + e.what();
  }
  std::string events;
  for (const auto& e : s.events) events += e + ";";
  return Snapshot(s.client) + "events " + events;
}

// Each case runs through a packet first and then in process, and the two Snapshots must match. For
// example, packets of two fetched to the end load the seven rows as 2, 2, 2 and 1.
TEST(RecordsHandOver, ClientEndsAsThroughAPacket) {
  const std::vector<Case> cases = {
      {"every record", [](TLink&) {}, OpenAll},
      {"packets of two, fetched to the end", [](TLink&) {},
       [](TLink& s) {
         TClientDataSet& c = s.client;
         c.PacketRecords = 2;
         c.Open();
         // Keeps fetching until a packet brings no records.
         while (c.GetNextPacket() > 0) {
         }
       }},
      {"packets of three, one more fetched", [](TLink&) {},
       [](TLink& s) {
         TClientDataSet& c = s.client;
         c.PacketRecords = 3;
         c.Open();
         c.GetNextPacket();
       }},
      {"fields only", [](TLink&) {},
       [](TLink& s) {
         TClientDataSet& c = s.client;
         c.PacketRecords = 0;
         c.Open();
       }},
      {"source ordered by an index, filtered",
       [](TLink& s) {
         s.source.SetIndexFieldNames("NOMBRE");
         s.source.SetFilter("ID <> 2");
         s.source.SetFiltered(true);
       },
       OpenAll},
      {"source field properties changed",
       [](TLink& s) {
         s.source.FieldByName("PRECIO")->ReadOnly = true;
         s.source.FieldByName("FECHA")->Required = true;
         s.source.FieldByName("NOMBRE")->SetDisplayLabel("NOMBRE");
         s.source.FieldByName("ID")->ProviderFlags = pfInKey;
       },
       OpenAll},
      {"OnGetData changes, deletes, appends and marks a field",
       [](TLink& s) {
         // The provider's dataset is edited before it is sent. After Delete the loop skips Next,
         // relying on the cursor sitting on the following record. The appended record gives values
         // for ID and NOMBRE only.
         s.provider.OnGetData = [&s](TCustomProvider*, TDataSet* d) {
           s.events.push_back("get " + std::to_string(d->RecordCount()) + " " + d->Name);
           for (d->First(); !d->Eof();) {
             if (d->FieldByName("ID")->AsInteger() == 3) {
               d->Delete();
               continue;
             }
             d->Edit();
             d->FieldByName("NOMBRE")->SetAsString("claro " + d->FieldByName("ID")->AsString());
             d->FieldByName("CANT")->SetAsInteger(1);
             d->Post();
             d->Next();
           }
           d->AppendRecord({99, "nuevo"});
           d->FieldByName("NOTA")->ReadOnly = true;
         };
       },
       OpenAll},
      {"OnGetData with its change log on",
       [](TLink& s) {
         s.provider.OnGetData = [](TCustomProvider*, TDataSet* d) {
           // With the change log on, the edit must reach the client the same way through both
           // paths.
           d->LogChanges = true;
           d->First();
           d->Edit();
           d->FieldByName("PRECIO")->SetAsFloat(0.5);
           d->Post();
         };
       },
       OpenAll},
      {"OnGetData on each packet",
       [](TLink& s) {
         s.provider.OnGetData = [&s](TCustomProvider*, TDataSet* d) {
           s.events.push_back("get " + std::to_string(d->RecordCount()));
         };
       },
       [](TLink& s) {
         TClientDataSet& c = s.client;
         c.PacketRecords = 4;
         c.Open();
         c.GetNextPacket();
       }},
      {"events around the fetch and owner data",
       [](TLink& s) {
         // Owner data travels both ways: the client's BeforeGetRecords sets "from client", the
         // provider logs it and replaces it, and the client's AfterGetRecords logs what comes
         // back.
         s.provider.BeforeGetRecords = [&s](TCustomProvider*, Variant& o) {
           s.events.push_back("before " + o.AsString());
           o = Variant("from provider");
         };
         s.provider.AfterGetRecords = [&s](TCustomProvider*, Variant& o) { s.events.push_back("after " + o.AsString()); };
         s.client.BeforeGetRecords = [](TClientDataSet*, Variant& o) { o = Variant("from client"); };
         s.client.AfterGetRecords = [&s](TClientDataSet*, Variant& o) { s.events.push_back("client " + o.AsString()); };
       },
       OpenAll},
      {"refresh after the source changed", [](TLink&) {},
       [](TLink& s) {
         s.client.Open();
         s.source.First();
         s.source.Edit();
         s.source.FieldByName("NOMBRE")->SetAsString("cambiado");
         s.source.Post();
         // Refresh must bring the edited NOMBRE through both paths alike.
         s.client.Refresh();
       }},
      {"source with no records",
       [](TLink& s) {
         s.source.SetFilter("ID > 100");
         s.source.SetFiltered(true);
       },
       OpenAll},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string packet = ClientAfter(k, false), handed = ClientAfter(k, true);
    // rfind at 0 tests for the "raised" prefix; the packet path must never raise.
    EXPECT_EQ(packet.rfind("raised", 0), std::string::npos) << packet;
    EXPECT_EQ(packet, handed);
  }
}

TEST(RecordsHandOver, ARefusedDateRaisesAsThePacketDoes) {
  std::string messages[2];
  for (bool inProcess : {false, true}) {
    // 1e9 days puts row 4's date beyond year 9999.
    TLink s(1e9);
    s.client.AppServer = inProcess ? static_cast<IAppServer*>(&s.local) : &s.packets;
    try {
      s.client.Open();
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
      // Indexed by inProcess, so [0] holds the packet path's message.
      messages[inProcess] = e.what();
    }
    // A refused open leaves the client closed.
    EXPECT_FALSE(s.client.Active());
  }
  EXPECT_EQ(messages[0], "Invalid data packet: a date or time outside the years 1 to 9999");
  EXPECT_EQ(messages[0], messages[1]);
}

TEST(RecordsHandOver, TakenInProcessAndAPacketWhenXmlIsAsked) {
  TLink s;
  int recsOut = 0;
  Variant params, owner;
  TRecordsHandOver into;
  // grMetaData with grReset asks for all rows with their fields. The rows are handed over in into,
  // marked Taken, and no packet is returned.
  Variant r = s.local.AS_GetRecordsInProcess("prT", -1, recsOut, grMetaData | grReset, "", params, owner, into);
  EXPECT_TRUE(into.Taken);
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(into.Rows.size(), 7u);
  EXPECT_EQ(recsOut, 7);
  // the values come as a packet would carry them, the source keeps its own
  EXPECT_EQ(into.Rows[4]->v[3].i, 70000 % 65536);
  s.source.Locate("ID", Variant(5), 0);
  EXPECT_EQ(s.source.FieldByName("CANT")->CurCell().i, 70000);

  TRecordsHandOver xml;
  // Asking for XML makes the server build a packet instead of handing rows over.
  r = s.local.AS_GetRecordsInProcess("prT", -1, recsOut, grReset | grXML, "", params, owner, xml);
  EXPECT_FALSE(xml.Taken);
  EXPECT_TRUE(IsXmlPacket(VariantToPacket(r)));
}

}  // namespace
}  // namespace ds
