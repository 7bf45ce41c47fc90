// Test-only independent reader and writer of Paradox tables over pxlib. Built
// only with the tests; never linked into a program.
//
//   pxdump dump TABLE.DB [TABLE.MB]   prints "F name type len dc" per field,
//                                     then "R v1|v2|..." per record (an
//                                     index: then block|count|0)
//   pxdump make TABLE.DB [PASSWORD]   writes the fixed table of MakeTable
//   pxdump makeindexed TABLE.DB       writes the keyed table of MakeIndexed
//                                     with its .PX, .MB, .X02 and .Y02
//   pxdump makemoney TABLE.DB         writes the money and BCD table of
//                                     MakeMoney
//   pxdump index FILE INDEX           opens FILE with INDEX as its primary
//                                     index; prints "ok" when pxlib takes it
//
// Values: NULL, texts as they are, blobs and bytes in hex, numbers as %.17g,
// integers, dates and times as pxlib gives them (days, milliseconds).
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Hex(const char* p, int n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

void Error(pxdoc_t*, int, const char* msg, void*) { std::fprintf(stderr, "pxlib: %s\n", msg); }

int Dump(const char* db, const char* mb) {
  pxdoc_t* px = PX_new2(Error, nullptr, nullptr, nullptr);
  if (PX_open_file(px, db) < 0) return 2;
  // pxlib 0.6.8 aborts on a blob file whose size is a multiple of 4 KiB
  // (as every block-padded one is): it is given a copy one byte longer.
  std::string copy;
  if (mb) {
    copy = std::string(db) + ".pxdump-mb";
    FILE* in = std::fopen(mb, "rb");
    FILE* out = std::fopen(copy.c_str(), "wb");
    if (!in || !out) return 3;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
    std::fputc(0, out);
    std::fclose(in);
    std::fclose(out);
    if (PX_set_blob_file(px, copy.c_str()) < 0) return 3;
  }
  int nf = PX_get_num_fields(px);
  pxfield_t* f = PX_get_fields(px);
  for (int i = 0; i < nf; ++i)
    std::printf("F %s %d %d %d\n", f[i].px_fname, f[i].px_ftype, f[i].px_flen, f[i].px_fdc);
  std::string line;
  char* rec = static_cast<char*>(std::malloc(PX_get_recordsize(px)));
  int n = PX_get_num_records(px);
  for (int r = 0; r < n; ++r) {
    if (!PX_get_record(px, r, rec)) return 4;
    line = "R ";
    int off = 0;
    for (int i = 0; i < nf; ++i) {
      if (i) line += '|';
      char* p = rec + off;
      int len = f[i].px_flen;
      off += len;
      char buf[64];
      switch (f[i].px_ftype) {
        case pxfAlpha: {
          char* v = nullptr;
          if (PX_get_data_alpha(px, p, len, &v) > 0 && v) {
            line += v;
            px->free(px, v);
          } else {
            line += "NULL";
          }
          break;
        }
        case pxfBytes: {
          char* v = nullptr;
          if (PX_get_data_bytes(px, p, len, &v) > 0 && v) {
            line += Hex(v, len);
            px->free(px, v);
          } else {
            line += "NULL";
          }
          break;
        }
        case pxfDate: case pxfLong: case pxfAutoInc: case pxfTime: {
          long v;
          if (PX_get_data_long(px, p, len, &v) > 0) {
            std::snprintf(buf, sizeof buf, "%ld", v);
            line += buf;
          } else {
            line += "NULL";
          }
          break;
        }
        case pxfShort: {
          short v;
          if (PX_get_data_short(px, p, len, &v) > 0) {
            std::snprintf(buf, sizeof buf, "%d", v);
            line += buf;
          } else {
            line += "NULL";
          }
          break;
        }
        case pxfLogical: {
          char v;
          if (PX_get_data_byte(px, p, len, &v) > 0) {
            line += v ? "1" : "0";
          } else {
            line += "NULL";
          }
          break;
        }
        case pxfNumber: case pxfCurrency: case pxfTimestamp: {
          double v;
          if (PX_get_data_double(px, p, len, &v) > 0) {
            std::snprintf(buf, sizeof buf, "%.17g", v);
            line += buf;
          } else {
            line += "NULL";
          }
          break;
        }
        case pxfBCD: {
          char* v = nullptr;
          if (PX_get_data_bcd(px, reinterpret_cast<unsigned char*>(p), f[i].px_fdc, &v) > 0 && v) {
            line += v;
            px->free(px, v);
          } else {
            line += "NULL";
          }
          break;
        }
        case pxfMemoBLOb: case pxfBLOb: case pxfFmtMemoBLOb: case pxfOLE: case pxfGraphic: {
          char* v = nullptr;
          int mod = 0, size = 0;
          int rc = f[i].px_ftype == pxfGraphic ? PX_get_data_graphic(px, p, len, &mod, &size, &v)
                                              : PX_get_data_blob(px, p, len, &mod, &size, &v);
          if (rc > 0 && v) {
            line += Hex(v, size);
            px->free(px, v);
          } else {
            line += "NULL";
          }
          break;
        }
        default: line += "?";
      }
    }
    // An index file's records end in three short integers its header does
    // not list: block number, record count, 0.
    const int type = px->px_head->px_filetype;
    if (type == pxfFileTypPrimIndex || type == pxfFileTypSecIndex || type == pxfFileTypSecIndexG) {
      for (int k = 0; k < 3; ++k) {
        short v = 0;
        line += '|';
        line += PX_get_data_short(px, rec + off + 2 * k, 2, &v) > 0 ? std::to_string(v) : "NULL";
      }
    }
    std::puts(line.c_str());
  }
  std::free(rec);
  PX_close(px);
  PX_delete(px);
  if (!copy.empty()) std::remove(copy.c_str());
  return 0;
}

// A keyed table: Code A8 (key), Qty S, Total I, Price N, Paid $, Day D,
// Ok L, At T, Stamp @; three rows in key order.
int Make(const char* db, const char* password) {
  pxfield_t* f = static_cast<pxfield_t*>(std::calloc(9, sizeof(pxfield_t)));
  const char* names[] = {"Code", "Qty", "Total", "Price", "Paid", "Day", "Ok", "At", "Stamp"};
  const char types[] = {pxfAlpha, pxfShort, pxfLong, pxfNumber, pxfCurrency, pxfDate, pxfLogical, pxfTime,
                        pxfTimestamp};
  const int lens[] = {8, 2, 4, 8, 8, 4, 1, 4, 8};
  for (int i = 0; i < 9; ++i) {
    f[i].px_fname = strdup(names[i]);
    f[i].px_ftype = types[i];
    f[i].px_flen = lens[i];
  }
  pxdoc_t* px = PX_new2(Error, nullptr, nullptr, nullptr);
  if (PX_create_file(px, f, 9, db, pxfFileTypIndexDB) < 0) return 2;
  PX_set_parameter(px, "tablename", "made");
  PX_set_value(px, "numprimkeys", 1);
  if (password) PX_set_parameter(px, "password", password);
  const char* codes[] = {"A1", "B22", "C333"};
  for (int r = 0; r < 3; ++r) {
    pxval_t** v = static_cast<pxval_t**>(std::calloc(9, sizeof(pxval_t*)));
    for (int i = 0; i < 9; ++i) {
      v[i] = static_cast<pxval_t*>(std::calloc(1, sizeof(pxval_t)));
      v[i]->type = types[i];
    }
    v[0]->value.str.val = const_cast<char*>(codes[r]);
    v[0]->value.str.len = static_cast<int>(std::strlen(codes[r]));
    v[1]->value.lval = -5 + r * 10;
    v[2]->value.lval = 100000 * (r + 1);
    v[3]->value.dval = 1.5 * (r + 1);
    v[4]->value.dval = -2.25 * (r + 1);
    v[5]->value.lval = 730000 + r;
    v[6]->value.lval = r % 2;
    v[7]->value.lval = 3600000 * (r + 1);
    if (r == 2) v[8]->isnull = 1; else v[8]->value.dval = 63000000000000.0 + r * 1000;
    if (PX_insert_record(px, v) < 0) return 3;
  }
  PX_close(px);
  return 0;
}

pxval_t** NewValues(const pxfield_t* f, int n) {
  pxval_t** v = static_cast<pxval_t**>(std::calloc(static_cast<size_t>(n), sizeof(pxval_t*)));
  for (int i = 0; i < n; ++i) {
    v[i] = static_cast<pxval_t*>(std::calloc(1, sizeof(pxval_t)));
    v[i]->type = f[i].px_ftype;
  }
  return v;
}

pxfield_t* Fields(int n, const char* const* names, const char* types, const int* lens) {
  pxfield_t* f = static_cast<pxfield_t*>(std::calloc(static_cast<size_t>(n), sizeof(pxfield_t)));
  for (int i = 0; i < n; ++i) {
    f[i].px_fname = strdup(names[i]);
    f[i].px_ftype = types[i];
    f[i].px_flen = lens[i];
  }
  return f;
}

void SetText(pxval_t* v, std::string& text) {
  v->value.str.val = text.data();
  v->value.str.len = static_cast<int>(text.size());
}

// Writes the index of `keys` leading fields of the open file, then closes both.
bool WriteIndex(pxdoc_t* of, int keys, const std::string& path, int type) {
  pxdoc_t* ix = PX_new2(Error, nullptr, nullptr, nullptr);
  if (PX_create_file(ix, PX_get_fields(of), keys, path.c_str(), type) < 0) return false;
  if (PX_write_primary_index(of, ix) < 0) return false;
  PX_close(ix);
  PX_close(of);
  return true;
}

std::string Sibling(const std::string& db, const char* ext) { return db.substr(0, db.rfind('.')) + ext; }

// A keyed table: Id I (key), Name A10, Notes M5; ten rows with Id 10 * r,
// Name "n" followed by (7 * r) % 10, Notes r + 1 times "m" (row 9: 5000
// bytes, so the .MB ends in a short block). Its .PX; a secondary index .X02
// (Name, Id, Hint) with its .Y02, as pxlib writes them.
int MakeIndexed(const char* db) {
  const char* names[] = {"Id", "Name", "Notes"};
  const char types[] = {pxfLong, pxfAlpha, pxfMemoBLOb};
  const int lens[] = {4, 10, 15};
  pxfield_t* f = Fields(3, names, types, lens);
  pxdoc_t* px = PX_new2(Error, nullptr, nullptr, nullptr);
  if (PX_create_file(px, f, 3, db, pxfFileTypIndexDB) < 0) return 2;
  PX_set_parameter(px, "tablename", "indexed");
  PX_set_value(px, "numprimkeys", 1);
  if (PX_set_blob_file(px, Sibling(db, ".MB").c_str()) < 0) return 2;
  std::string nameOf[10];
  for (int r = 0; r < 10; ++r) {
    pxval_t** v = NewValues(f, 3);
    nameOf[r] = "n" + std::to_string((7 * r) % 10);
    std::string notes(r == 9 ? 5000 : static_cast<size_t>(r + 1), 'm');
    v[0]->value.lval = 10 * r;
    SetText(v[1], nameOf[r]);
    SetText(v[2], notes);
    if (PX_insert_record(px, v) < 0) return 3;
  }
  if (!WriteIndex(px, 1, Sibling(db, ".PX"), pxfFileTypPrimIndex)) return 4;

  const char* xnames[] = {"Name", "Id", "Hint"};
  const char xtypes[] = {pxfAlpha, pxfLong, pxfShort};
  const int xlens[] = {10, 4, 2};
  pxfield_t* xf = Fields(3, xnames, xtypes, xlens);
  pxdoc_t* x = PX_new2(Error, nullptr, nullptr, nullptr);
  if (PX_create_file(x, xf, 3, Sibling(db, ".X02").c_str(), pxfFileTypNonIncSecIndex) < 0) return 5;
  PX_set_value(x, "numprimkeys", 2);
  for (int k = 0; k < 10; ++k) {  // by Name: n0 .. n9 are rows (3 * k) % 10
    int r = (3 * k) % 10;
    pxval_t** v = NewValues(xf, 3);
    SetText(v[0], nameOf[r]);
    v[1]->value.lval = 10 * r;
    v[2]->value.lval = 1;
    if (PX_insert_record(x, v) < 0) return 5;
  }
  if (!WriteIndex(x, 2, Sibling(db, ".Y02"), pxfFileTypSecIndex)) return 6;
  // pxlib writes a keyed file as a table (type 0): marked a non-incremental
  // secondary index by hand.
  FILE* fx = std::fopen(Sibling(db, ".X02").c_str(), "r+b");
  if (!fx || std::fseek(fx, 4, SEEK_SET) != 0 || std::fputc(pxfFileTypNonIncSecIndex, fx) == EOF) return 7;
  std::fclose(fx);
  return 0;
}

// A keyed table: Id I (key), Name A10, Paid $, Dec # (6 decimals); four
// rows with money values past 4 decimals and past the currency's range and
// BCD values of 26 digits.
int MakeMoney(const char* db) {
  const char* names[] = {"Id", "Name", "Paid", "Dec"};
  const char types[] = {pxfLong, pxfAlpha, pxfCurrency, pxfBCD};
  const int lens[] = {4, 10, 8, 17};
  pxfield_t* f = Fields(4, names, types, lens);
  f[3].px_fdc = 6;
  pxdoc_t* px = PX_new2(Error, nullptr, nullptr, nullptr);
  if (PX_create_file(px, f, 4, db, pxfFileTypIndexDB) < 0) return 2;
  PX_set_parameter(px, "tablename", "money");
  PX_set_value(px, "numprimkeys", 1);
  std::string name[] = {"a", "b", "c", "d"};
  const double paid[] = {5412.736328125, 1.5e18, -9.5e17, 0.1};
  std::string dec[] = {"12345678901234567890.123456", "-98765432109876543210.654321", "0.000001", "1234.5"};
  // records put byte by byte: pxlib's insert leaves BCD values out
  char rec[4 + 10 + 8 + 17];
  for (int r = 0; r < 4; ++r) {
    std::memset(rec, 0, sizeof rec);
    PX_put_data_long(px, rec, 4, r + 1);
    PX_put_data_alpha(px, rec + 4, 10, name[r].data());
    PX_put_data_double(px, rec + 14, 8, paid[r]);
    PX_put_data_bcd(px, rec + 22, 6, dec[r].data());
    if (PX_put_record(px, rec) < 0) return 3;
  }
  if (!WriteIndex(px, 1, Sibling(db, ".PX"), pxfFileTypPrimIndex)) return 4;
  return 0;
}

int Index(const char* file, const char* index) {
  pxdoc_t* px = PX_new2(Error, nullptr, nullptr, nullptr);
  if (PX_open_file(px, file) < 0) return 2;
  pxdoc_t* pi = PX_new2(Error, nullptr, nullptr, nullptr);
  if (PX_open_file(pi, index) < 0) return 3;
  if (PX_read_primary_index(pi) < 0) return 4;
  if (PX_add_primary_index(px, pi) < 0) return 5;
  std::puts("ok");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PX_boot();
  if (argc >= 3 && std::strcmp(argv[1], "dump") == 0) return Dump(argv[2], argc > 3 ? argv[3] : nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], argc > 3 ? argv[3] : nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "makeindexed") == 0) return MakeIndexed(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "makemoney") == 0) return MakeMoney(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "index") == 0) return Index(argv[2], argv[3]);
  std::fprintf(stderr, "usage: pxdump dump|make|makeindexed|makemoney|index FILE [MB|PASSWORD|INDEX]\n");
  return 1;
}
