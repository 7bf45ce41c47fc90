/*
 * Helpers the framework shares: debug and log hooks that do nothing until set, the process's
 * resident memory for out-of-memory messages, building and tagging variant arrays, whole-buffer
 * zlib compression, and turning variants, data packets and refresh payloads into stream fields of
 * a TMWBuffer and back. Each field kind is written and read by a matching pair
 * (AppendVariantField/ReadVariantField, AppendPacketField/ReadPacketField,
 * AppendPayloadField/ReadPayloadField). The compress flag used when writing is not stored, so the
 * reader must pass the same choice as decompress.
 */
#include "corvane/framework/NewMidasUtils.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <utility>

#include "corvane/framework/VarRefreshStream.h"
#include "corvane/framework/VarStream.h"
#include "platform/dataset/DataSet.h"

namespace xar {

namespace {

// Set at start-up, read afterwards (see the header).
std::function<void(const std::string&)>& DebugSink() {
  // An empty function means debug output is off.
  static std::function<void(const std::string&)> sink;
  return sink;
}
TLogHook1& Hook1() {
  static TLogHook1 hook;
  return hook;
}
TLogHook2& Hook2() {
  static TLogHook2 hook;
  return hook;
}

// Smallest packet the client-dataset engine produces; shorter byte arrays are not packets.
constexpr std::size_t kMinPacketSize = 22;

std::string ZlibText(int code, const z_stream& zs) {
  return zs.msg ? std::string(zs.msg) : std::string(zError(code));
}

}  // namespace

void SetDebugOutSink(std::function<void(const std::string&)> sink) { DebugSink() = std::move(sink); }

void DebugOut(const std::string& text) {
  // Tested first, because calling an empty std::function throws bad_function_call.
  if (DebugSink()) DebugSink()(text);
}

bool DebugOutActive() { return static_cast<bool>(DebugSink()); }

void SetLogHook1(TLogHook1 hook) { Hook1() = std::move(hook); }
void SetLogHook2(TLogHook2 hook) { Hook2() = std::move(hook); }

void LogHook1(const std::string& name, const std::string& text) {
  if (Hook1()) Hook1()(name, text);
}

void LogHook2(const std::string& text) {
  if (Hook2()) Hook2()(text);
}

std::int64_t GetWorkingSetSize() {
  // statm gives sizes in pages; its second number, the resident set, times the page size gives
  // bytes. A failure to open or parse gives 0.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long long size = 0, resident = 0;
  int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0;
  return static_cast<std::int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

void RaiseOutOfMemory() {
  throw EOutOfMemory("Out of memory (Memory: " + std::to_string(GetWorkingSetSize()) + ")");
}

// ---- Variants ----------------------------------------------------------------

rtl::Variant VarArrayFromConst(std::initializer_list<TVarRec> values) {
  // Bounds 0 to n-1, one variant element per value in list order.
  rtl::Variant result = rtl::VarArrayCreate({{0, static_cast<int>(values.size()) - 1}}, rtl::varVariant);
  int i = 0;
  for (const TVarRec& rec : values) {
    switch (rec.VType) {
      case TVarRec::vtInteger:
      case TVarRec::vtBoolean:
      case TVarRec::vtChar:
      case TVarRec::vtExtended:
      case TVarRec::vtString:
      case TVarRec::vtPChar:
      case TVarRec::vtAnsiString:
      case TVarRec::vtCurrency:
      case TVarRec::vtVariant:
      case TVarRec::vtWideString:
        result[i] = rec.Value;
        break;
      default:
        // Any other TVarRec kind throws with its kind number in the text.
        throw rtl::Exception(rtl::Format("Type %s not supported", std::to_string(rec.VType)));
    }
    ++i;
  }
  return result;
}

std::string VariantToText(const rtl::Variant& v) {
  // One-dimensional arrays print as bracketed, semicolon-separated elements, each converted
  // recursively, e.g. {1, Null} gives "[1;Null]".
  if (v.IsArray() && v.DimCount() == 1) {
    std::string out = "[";
    for (int i = v.LowBound(1); i <= v.HighBound(1); ++i) {
      if (i > v.LowBound(1)) out += ";";
      out += VariantToText(v.GetElement({i}));
    }
    return out + "]";
  }
  // Null and Empty are tested before VarToStr so they show as words rather than empty text.
  if (v.IsNull()) return "Null";
  if (v.IsEmpty()) return "Empty";
  return rtl::VarToStr(v);
}

rtl::Variant SafeArrayFromBytes(const void* bytes, std::size_t count) { return rtl::Variant::FromBytes(bytes, count); }

// Writes from position 0 and then sets the size, so a stream longer than the bytes is cut to them.
void SafeArrayToStream(const rtl::Variant& array, rtl::TStream& stream) {
  const auto& bytes = array.Bytes();
  stream.SetPosition(0);
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetSize(static_cast<std::int64_t>(bytes.size()));
}

// ---- Copies --------------------------------------------------------------------

void CopyDataSetEvents(const ds::TDataSet& Source, ds::TDataSet& Target) {
  Target.OnFilterRecord = Source.OnFilterRecord;
  Target.BeforeOpen = Source.BeforeOpen;
  Target.AfterOpen = Source.AfterOpen;
  Target.BeforeClose = Source.BeforeClose;
  Target.AfterClose = Source.AfterClose;
  Target.BeforeInsert = Source.BeforeInsert;
  Target.AfterInsert = Source.AfterInsert;
  Target.BeforeEdit = Source.BeforeEdit;
  Target.AfterEdit = Source.AfterEdit;
  Target.BeforePost = Source.BeforePost;
  Target.AfterPost = Source.AfterPost;
  Target.BeforeCancel = Source.BeforeCancel;
  Target.AfterCancel = Source.AfterCancel;
  Target.BeforeDelete = Source.BeforeDelete;
  Target.AfterDelete = Source.AfterDelete;
  Target.BeforeScroll = Source.BeforeScroll;
  Target.AfterScroll = Source.AfterScroll;
  Target.BeforeRefresh = Source.BeforeRefresh;
  Target.AfterRefresh = Source.AfterRefresh;
  Target.OnNewRecord = Source.OnNewRecord;
}

// ---- Tagged data -------------------------------------------------------------

namespace {

// Element 0 of a one-dimensional array that has one, else nullptr.
const rtl::Variant* First(const rtl::Variant& v) {
  // Byte arrays, arrays of more dimensions and arrays whose range does not contain 0 are refused,
  // so v[0] below is in range.
  if (!v.IsArray() || v.IsByteArray() || v.DimCount() != 1 || v.LowBound(1) > 0 || v.HighBound(1) < 0) {
    return nullptr;
  }
  return &v[0];
}

}  // namespace

rtl::Variant PackTaggedData(const rtl::Variant& tag, const rtl::Variant& text, const rtl::Variant& value) {
  return rtl::VarArrayOf({tag, text, value});
}

void UnpackTaggedData(const rtl::Variant& tag, const rtl::Variant& v, std::string& text, rtl::Variant& value) {
  const rtl::Variant* first = First(v);
  // text and value are left untouched when v is not tagged with tag.
  if (!first || !(*first == tag)) return;
  text = rtl::VarToStr(v[1]);
  value = v[2];
}

// The former value is moved into element 1, after x.
void WrapOwnerData(rtl::Variant& v, const rtl::Variant& x) { v = rtl::VarArrayOf({x, std::move(v)}); }

// Undoes WrapOwnerData only when element 0 is itself an array whose element 0 equals tag; tagged
// then gets that element 0 and v the wrapped value.
void UnwrapOwnerData(const rtl::Variant& tag, rtl::Variant& v, rtl::Variant& tagged) {
  const rtl::Variant* first = First(v);
  if (!first) return;
  const rtl::Variant* inner = First(*first);
  if (!inner || !(*inner == tag)) return;
  // Element 1 is copied out before v is overwritten, since first points into v.
  rtl::Variant rest = v[1];
  tagged = *first;
  v = std::move(rest);
}

// ---- zlib --------------------------------------------------------------------

std::string ZCompress(std::string_view bytes) {
  z_stream zs{};
  int rc = deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw EZlibError(ZlibText(rc, zs));
  // deflateBound gives the largest possible output, so one Z_FINISH call can finish the stream;
  // any result other than Z_STREAM_END throws.
  std::string out(deflateBound(&zs, bytes.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&zs, Z_FINISH);
  // total_out and the message are read before deflateEnd releases the stream state.
  std::size_t produced = zs.total_out;
  std::string text = ZlibText(rc, zs);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw EZlibError(text);
  out.resize(produced);
  return out;
}

std::string ZDecompress(std::string_view bytes, std::size_t maxSize) {
  z_stream zs{};
  int rc = inflateInit(&zs);
  if (rc != Z_OK) throw EZlibError(ZlibText(rc, zs));
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  // Inflates 64 KiB at a time and checks maxSize before each append; with maxSize 100000 the first
  // chunk brings 65536 bytes, and a second full chunk would make 131072, so it throws.
  char chunk[65536];
  do {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // Z_BUF_ERROR here means the input ran out before the end of the compressed stream.
      std::string text = rc == Z_BUF_ERROR ? std::string("unexpected end of compressed data") : ZlibText(rc, zs);
      inflateEnd(&zs);
      throw EZlibError(text);
    }
    std::size_t got = sizeof chunk - zs.avail_out;
    if (out.size() + got > maxSize) {
      inflateEnd(&zs);
      throw EZlibError("Inflated data larger than " + std::to_string(maxSize) + " bytes");
    }
    out.append(chunk, got);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// ---- Stream fields -------------------------------------------------------------

namespace {
// A variant's stream in memory the thread keeps from one field to the next
// (a large one is let go); one for writing, one for reading.
template <int Which>
class TKeptStream {
 public:
  // Binds to this thread's kept string for Which and clears it; two live instances with the same
  // Which would share it, which is why writing uses 0 and reading 1.
  TKeptStream() : bytes(Bytes()) { bytes.clear(); }
  ~TKeptStream() { LetGoIfLarge(bytes); }
  TKeptStream(const TKeptStream&) = delete;
  TKeptStream& operator=(const TKeptStream&) = delete;
  std::string& bytes;

 private:
  static std::string& Bytes() {
    thread_local std::string kept;
    return kept;
  }
};
}  // namespace

// The variant is serialised into the kept write stream, then escaped into the record.
void AppendVariantField(TMWBuffer& record, bool newRecord, const rtl::Variant& v) {
  TKeptStream<0> stream;
  WriteVariantStream(stream.bytes, v);
  record.AppendStreamField(stream.bytes, newRecord);
}

void ReadVariantField(const TMWBuffer& record, int index, rtl::Variant& v) {
  TKeptStream<1> stream;
  record.GetStreamFieldInto(index, stream.bytes);
  ReadVariantStream(stream.bytes, v);
}

void AppendPacketField(TMWBuffer& record, bool newRecord, const rtl::Variant& packet, bool compress) {
  std::string_view bytes;
  // Empty and Null packets write an empty field; any other value must be a byte array of at least
  // kMinPacketSize bytes.
  if (!packet.IsEmpty() && !packet.IsNull()) {
    if (!packet.IsByteArray() || packet.Bytes().size() < kMinPacketSize) throw rtl::Exception("Invalid data packet");
    bytes = std::string_view(reinterpret_cast<const char*>(packet.Bytes().data()), packet.Bytes().size());
  }
  if (compress) {
    record.AppendStreamField(ZCompress(bytes), newRecord);
  } else {
    record.AppendStreamField(bytes, newRecord);
  }
}

void ReadPacketField(const TMWBuffer& record, int index, bool decompress, rtl::Variant& packet) {
  std::string bytes = record.GetStreamField(index);
  // An empty field is not decompressed and reads as Null, as does a compressed empty packet, which
  // inflates to no bytes.
  if (decompress && !bytes.empty()) bytes = ZDecompress(bytes);
  packet = bytes.empty() ? rtl::Variant::Null() : rtl::Variant::FromBytes(bytes);
}

void AppendPayloadField(TMWBuffer& record, bool newRecord, const rtl::Variant& v, bool compress) {
  std::string stream;
  WriteRefreshStream(stream, v);
  record.AppendStreamField(compress ? ZCompress(stream) : stream, newRecord);
}

void ReadPayloadField(const TMWBuffer& record, int index, bool decompress, rtl::Variant& v) {
  std::string bytes = record.GetStreamField(index);
  if (decompress && !bytes.empty()) bytes = ZDecompress(bytes);
  // An empty field reads as an unassigned variant.
  if (bytes.empty()) {
    v = rtl::Variant();
    return;
  }
  ReadRefreshStream(bytes, v);
}

}  // namespace xar
