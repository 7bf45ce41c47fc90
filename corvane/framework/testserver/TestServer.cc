/*
 * Builds a local application server from a folder of CSV files. Each file becomes an in-memory
 * table of string fields with an exported provider named after the file, and all providers share
 * one server, request broker and procedures module. ParseCsv splits text into rows of fields, and
 * LoadCsvTable turns those rows into field definitions and records. Start and Stop bind and
 * release the loopback port. The destructor stops the server and unhooks the procedures module and
 * the datasets before the members are freed.
 */
#include "corvane/framework/testserver/TestServer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace xar {

// A small state machine over the text. A quote opens a quoted field only at the start of a field,
// and a doubled quote inside it yields one quote. Rows end at \n or \r\n, while a lone \r stays
// text. Example: a,"b""c" then newline, then 1, gives [a, b"c] and [1, ""]. Empty text gives no
// rows.
std::vector<std::vector<std::string>> ParseCsv(const std::string& Text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  std::size_t i = 0;
  // The field is cleared after the move because a moved-from string has no specified value.
  auto endField = [&] {
    row.push_back(std::move(field));
    field.clear();
  };
  auto endRow = [&] {
    endField();
    rows.push_back(std::move(row));
    row.clear();
    any = false;
  };
  while (i < Text.size()) {
    const char c = Text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < Text.size() && Text[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        field += c;
      }
      ++i;
      continue;
    }
    if (c == '"' && field.empty()) {
      quoted = true;
      any = true;
    } else if (c == ',') {
      endField();
      any = true;
    } else if (c == '\n' || (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      endRow();
    } else {
      field += c;
      any = true;
    }
    ++i;
  }
  // An unterminated quoted field raises ECsvError.
  if (quoted) throw ECsvError("CSV: comillas sin cerrar");
  // any makes a last row without a newline still count, while a final newline adds no empty row.
  if (any || !field.empty() || !row.empty()) endRow();
  return rows;
}

// The first row names the fields, and a trailing '*' marks a key field (pfInKey) and is stripped.
// Each field is a string as wide as its longest value but at least 255, so a longest value of 300
// gives 300 and one of 12 gives 255. Short rows are padded with empty strings, and the cursor ends
// on the first record.
void LoadCsvTable(TCsvTable& Table, const std::string& Text) {
  auto rows = ParseCsv(Text);
  if (rows.empty()) throw ECsvError("CSV: falta la l\xEDnea de nombres de campo");
  const auto& header = rows[0];
  std::vector<std::size_t> widths(header.size(), 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // A row with more fields than the header raises, with the line reported 1-based (r + 1).
    if (rows[r].size() > header.size())
      throw ECsvError("CSV: la l\xEDnea " + std::to_string(r + 1) + " tiene m\xE1s campos que la cabecera");
    for (std::size_t f = 0; f < rows[r].size(); ++f) widths[f] = std::max(widths[f], rows[r][f].size());
  }
  for (std::size_t f = 0; f < header.size(); ++f) {
    std::string name = header[f];
    const bool key = !name.empty() && name.back() == '*';
    if (key) name.pop_back();
    // Room for longer values than the file holds.
    ds::TFieldDef& def = Table.FieldDefs.Add(name, ds::ftString, static_cast<int>(std::max<std::size_t>(widths[f], 255)));
    if (key) def.ProviderFlags |= ds::pfInKey;
  }
  Table.CreateDataSet();
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<rtl::Variant> values;
    for (std::size_t f = 0; f < header.size(); ++f)
      values.emplace_back(f < rows[r].size() ? rows[r][f] : std::string());
    Table.AppendRecord(values);
  }
  Table.First();
}

// Creates the server objects under form_ and wires them to the broker and server. Then it loads
// each .csv file in sorted path order, so providers are created in a stable order: "x.csv" gives
// cache "cdx" and provider "prx". Unreadable files or bad CSV raise ECsvError.
TXARTestServer::TXARTestServer(const std::string& Folder) {
  form_.SetName("frmTestServer");
  broker_ = new TRequestBroker(&form_);
  server_ = new TXARAppServer(&form_);
  sopComun_ = new TSObjProvider(&form_);
  socConfiguracion_ = new TSObjConfiguracion(&form_);
  socConsultas_ = new TSObjConsultas(&form_);
  socProcedures_ = new TSObjProcedures(&form_);
  sopComun_->SetName("sopComun");
  socConfiguracion_->SetName("socConfiguracion");
  socConsultas_->SetName("socConsultas");
  socProcedures_->SetName("socProcedures");
  sopComun_->SetAppServer(server_);
  for (TServerObject* s : std::initializer_list<TServerObject*>{sopComun_, socConfiguracion_, socConsultas_, socProcedures_})
    broker_->AddServerObject(*s);
  server_->RequestBroker = broker_;
  ConnectProviderServer(*server_, form_, sopComun_);

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(Folder))
    if (e.is_regular_file() && e.path().extension() == ".csv") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ECsvError("CSV: no se puede abrir " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    const std::string table = path.stem().string();
    auto cache = std::make_unique<TCsvTable>();
    cache->Name = "cd" + table;
    LoadCsvTable(*cache, text.str());
    auto* provider = new TXARProvider(&form_);
    provider->SetName("pr" + table);
    provider->DataSet = cache.get();
    provider->ResolveToDataSet = true;
    provider->Exported = true;
    provider->SetAppServer(server_);
    // tables_ owns the caches, while the providers are owned by form_.
    tables_.push_back(std::move(cache));
    providers_.push_back(provider);
  }

  RegisterSystemProcedures();
  procedures_ = std::make_unique<TdmProcedures>();
  procedures_->AppServer = server_;
  // The global dmProcedures points at this server's module; the destructor clears it only if it
  // still points here.
  dmProcedures = procedures_.get();
  // "cd" plus the provider name without its "pr" prefix equals the cache name given above.
  for (TXARProvider* p : providers_) procedures_->AttachDataSet("cd" + p->Name().substr(2), p);
  socProcedures_->OnRequest = [](TSObjProcedures& S) { DispatchProcedure(S); };
}

TXARTestServer::~TXARTestServer() {
  Stop();
  if (dmProcedures == procedures_.get()) dmProcedures = nullptr;
  procedures_.reset();
  // Providers are detached from the tables that are freed with this object.
  for (TXARProvider* p : providers_) p->DataSet = nullptr;
}

// Binds to loopback only, with the port passed as text.
void TXARTestServer::Start(std::uint16_t Port) {
  server_->Addr = "127.0.0.1";
  server_->Port = std::to_string(Port);
  server_->Start();
}

void TXARTestServer::Stop() { server_->Stop(); }

// Names come back in file sort order.
std::vector<std::string> TXARTestServer::ProviderNames() const {
  std::vector<std::string> names;
  for (TXARProvider* p : providers_) names.push_back(p->Name());
  return names;
}

}  // namespace xar
