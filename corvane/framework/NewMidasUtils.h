// Small services shared by the framework's server objects, provider and
// client dataset: debug output, the two log hooks, the working-set size, the
// variant helpers, tagged data and the stream fields of a record (variants,
// data packets and refresh payloads, with zlib on compressed connections).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "corvane/framework/MWBuffer.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace ds {
class TDataSet;
}

namespace xar {

// ---- Debug output and log hooks -------------------------------------------

// Where DebugOut writes; none by default (the program connects its trace
// channel). Set at start-up, before other threads run.
void SetDebugOutSink(std::function<void(const std::string&)> sink);
// Writes Text to the debug output.
void DebugOut(const std::string& text);
// A sink is connected (without one nothing is formatted).
bool DebugOutActive();
template <class... A>
void DebugOutFmt(std::string_view format, const A&... args) {
  if (DebugOutActive()) DebugOut(rtl::Format(format, args...));
}

// Hook 1 takes (Name, Text), hook 2 (Text); both empty at start. Set them at
// start-up, before other threads run.
using TLogHook1 = std::function<void(const std::string& name, const std::string& text)>;
using TLogHook2 = std::function<void(const std::string& text)>;
void SetLogHook1(TLogHook1 hook);
void SetLogHook2(TLogHook2 hook);
// Calls the hook when it is set; otherwise nothing.
void LogHook1(const std::string& name, const std::string& text);
void LogHook2(const std::string& text);

// Resident memory of this process in bytes; 0 when it cannot be read.
std::int64_t GetWorkingSetSize();

// Raised for a read that ran out of memory: "Out of memory (Memory: <bytes>)".
class EOutOfMemory : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};
[[noreturn]] void RaiseOutOfMemory();

// ---- Variants ----------------------------------------------------------------

// One value of VarArrayFromConst's list; VType numbers the kinds.
struct TVarRec {
  enum : int {
    vtInteger = 0,
    vtBoolean = 1,
    vtChar = 2,
    vtExtended = 3,
    vtString = 4,
    vtPointer = 5,
    vtPChar = 6,
    vtObject = 7,
    vtClass = 8,
    vtWideChar = 9,
    vtPWideChar = 10,
    vtAnsiString = 11,
    vtCurrency = 12,
    vtVariant = 13,
    vtInterface = 14,
    vtWideString = 15,
    vtInt64 = 16,
  };
  TVarRec(int v) : VType(vtInteger), Value(v) {}
  TVarRec(bool v) : VType(vtBoolean), Value(v) {}
  TVarRec(char v) : VType(vtChar), Value(v) {}
  TVarRec(double v) : VType(vtExtended), Value(v) {}
  TVarRec(const char* v) : VType(vtPChar), Value(v) {}
  TVarRec(std::string v) : VType(vtAnsiString), Value(std::move(v)) {}
  TVarRec(rtl::Currency v) : VType(vtCurrency), Value(v) {}
  TVarRec(rtl::Variant v) : VType(vtVariant), Value(std::move(v)) {}
  TVarRec(std::u16string v) : VType(vtWideString), Value(std::move(v)) {}
  TVarRec(char16_t v) : VType(vtWideChar), Value(std::u16string(1, v)) {}
  TVarRec(const char16_t* v) : VType(vtPWideChar), Value(v) {}
  TVarRec(long long v) : VType(vtInt64), Value(v) {}
  TVarRec(long v) : VType(sizeof(long) == 8 ? vtInt64 : vtInteger), Value(v) {}
  TVarRec(const void* v) : VType(vtPointer) { (void)v; }

  int VType;
  rtl::Variant Value;
};

// A variant array 0..n-1 of the values converted by their kind; an
// unsupported kind raises rtl::Exception "Type <kind> not supported".
rtl::Variant VarArrayFromConst(std::initializer_list<TVarRec> values);

// Display text for log lines: one-dimensional arrays as "[a;b]" (elements
// converted alike), Null "Null", Unassigned "Empty", otherwise VarToStr.
std::string VariantToText(const rtl::Variant& v);

// A byte array 0..count-1 holding a copy of the bytes.
rtl::Variant SafeArrayFromBytes(const void* bytes, std::size_t count);
// Writes the bytes of a byte array into the stream from position 0 and sizes
// the stream to them; raises EVariantTypeCastError for anything else.
void SafeArrayToStream(const rtl::Variant& array, rtl::TStream& stream);

// ---- Copies --------------------------------------------------------------------

// OnFilterRecord and every dataset event (open, close, insert, edit, post,
// cancel, delete, scroll, refresh, new record) from Source to Target.
void CopyDataSetEvents(const ds::TDataSet& Source, ds::TDataSet& Target);

// ---- Tagged data -------------------------------------------------------------

inline constexpr std::string_view kTagRefreshRecords = "RefreshRecords";
inline constexpr std::string_view kTagIncFetchData = "IncFetchData";

// [tag, text, value].
rtl::Variant PackTaggedData(const rtl::Variant& tag, const rtl::Variant& text, const rtl::Variant& value);
// When v is an array whose element 0 equals tag: text := element 1 as text,
// value := element 2; otherwise both keep their values.
void UnpackTaggedData(const rtl::Variant& tag, const rtl::Variant& v, std::string& text, rtl::Variant& value);
// v := [x, v].
void WrapOwnerData(rtl::Variant& v, const rtl::Variant& x);
// When v is an array whose element 0 is an array whose element 0 equals tag:
// tagged := v[0] and v := v[1]; otherwise nothing changes.
void UnwrapOwnerData(const rtl::Variant& tag, rtl::Variant& v, rtl::Variant& tagged);

// ---- zlib --------------------------------------------------------------------

// A zlib failure, with zlib's text.
class EZlibError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Largest size data may inflate to; past it EZlibError is raised before more memory is taken.
inline constexpr std::size_t kDefaultMaxInflatedSize = std::size_t{512} << 20;

// One zlib stream (RFC 1950) at zlib's default level.
std::string ZCompress(std::string_view bytes);
// Inflates one zlib stream; raises EZlibError for corrupt or truncated data or
// when the result would pass maxSize.
std::string ZDecompress(std::string_view bytes, std::size_t maxSize = kDefaultMaxInflatedSize);

// ---- Stream fields of a record --------------------------------------------------

// A variant stream field (never compressed).
void AppendVariantField(TMWBuffer& record, bool newRecord, const rtl::Variant& v);
void ReadVariantField(const TMWBuffer& record, int index, rtl::Variant& v);

// A data packet field: the packet's bytes (a byte array of more than 21
// bytes), or no bytes for Unassigned and Null; anything else raises
// rtl::Exception "Invalid data packet". Deflated when compress is set.
void AppendPacketField(TMWBuffer& record, bool newRecord, const rtl::Variant& packet, bool compress);
// Inflated when decompress is set; Null for no bytes, else a byte array.
void ReadPacketField(const TMWBuffer& record, int index, bool decompress, rtl::Variant& packet);

// A refresh payload field, deflated when compress is set.
void AppendPayloadField(TMWBuffer& record, bool newRecord, const rtl::Variant& v, bool compress);
// Inflated when decompress is set; Unassigned for no bytes.
void ReadPayloadField(const TMWBuffer& record, int index, bool decompress, rtl::Variant& v);

}  // namespace xar
