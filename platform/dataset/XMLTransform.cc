/*
 * Turns one XML document into another by the steps of a transformation document, and serves an XML
 * file as a provider's data packets through two such transformations. TransformXML parses the
 * transformation, the source and the skeleton. Engine then walks the Transform element's
 * SelectEach and Select steps, resolving backslash paths with Resolve against the source and
 * building the result inside the skeleton's copy, and DumpDocument writes it out. The provider
 * reads the file through TransformRead into a packet, applies deltas to a TClientDataSet cache,
 * and writes the cache back through TransformWrite, keeping the encoding the file was read with.
 */
#include "platform/dataset/XMLTransform.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/dataset/DateCodec.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/DateTime.h"
#include "platform/xml/XmlErrors.h"

namespace ds {

namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// No network access while parsing, and blank text nodes are dropped so sibling walks and the
// Skeleton's first child meet elements. libxml2 prints no errors or warnings itself.
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

DocPtr Parse(const std::string& text, const char* what) {
  xml::TXmlErrorTrap trap;
  xmlDoc* d = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
  // The message is prefixed by what, e.g. "source: " followed by the first caught error, else "not
  // well-formed".
  if (!d) throw rtl::Exception(std::string(what) + ": " + trap.FirstOr("not well-formed"));
  return DocPtr(d);
}

std::string ReadFileText(const std::string& name) {
  // The name is converted from Windows-1252 to UTF-8 before opening, and binary mode hands the
  // bytes to the parser unchanged.
  std::ifstream in(rtl::Cp1252ToUtf8(name), std::ios::binary);
  if (!in) throw rtl::Exception("Cannot open file \"" + name + "\"");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Attr(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  // A missing attribute reads as empty; HasAttr tells the two apart where that matters.
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

bool HasAttr(xmlNode* n, const char* name) { return xmlHasProp(n, reinterpret_cast<const xmlChar*>(name)) != nullptr; }

bool Named(xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

xmlNode* ChildNamed(xmlNode* parent, const std::string& name) {
  for (xmlNode* c = parent->children; c; c = c->next)
    if (Named(c, name.c_str())) return c;
  return nullptr;
}

std::vector<std::string> Steps(const std::string& path) {
  std::vector<std::string> steps;
  std::size_t start = 0;
  // Splits on backslashes and drops empty steps, so "\A\\B\" gives A and B, and an empty path
  // gives no steps.
  while (start <= path.size()) {
    std::size_t cut = path.find('\\', start);
    std::string step = path.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (!step.empty()) steps.push_back(step);
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return steps;
}

// A position reached by a path: an element, and an attribute name when the
// last step names one.
struct Target {
  xmlNode* Element = nullptr;
  std::string Attribute;
};

// Resolves `path` from `context`: a document node (the first step is the
// root element's name) or an element. With `create`, missing elements are
// added. An empty path is the context itself.
Target Resolve(xmlNode* context, const std::string& path, bool create) {
  Target t;
  std::vector<std::string> steps = Steps(path);
  xmlNode* at = context;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    // An attribute step ends the path; one anywhere else makes the whole path unresolved.
    if (step[0] == '@') {
      if (i + 1 != steps.size()) return {};
      t.Attribute = step.substr(1);
      break;
    }
    xmlNode* next = nullptr;
    // At the document node the step must be the root element's name, and a document is never given
    // a new root.
    if (at->type == XML_DOCUMENT_NODE) {
      xmlNode* root = xmlDocGetRootElement(reinterpret_cast<xmlDoc*>(at));
      if (root && Named(root, step.c_str())) next = root;
    } else {
      next = ChildNamed(at, step);
    }
    if (!next) {
      if (!create || at->type == XML_DOCUMENT_NODE) return {};
      // A created element takes the step as its name and starts with no content.
      next = xmlNewChild(at, nullptr, reinterpret_cast<const xmlChar*>(step.c_str()), nullptr);
    }
    at = next;
  }
  // A path that stays at the document node lands on the root element, e.g. an empty path from the
  // document. "@x" at the document has no element, so it reads as empty and is never written.
  t.Element = at->type == XML_DOCUMENT_NODE ? nullptr : at;
  if (!t.Element && t.Attribute.empty()) t.Element = xmlDocGetRootElement(reinterpret_cast<xmlDoc*>(at));
  return t;
}

std::string ValueAt(const Target& t) {
  if (!t.Element) return {};
  if (!t.Attribute.empty()) return HasAttr(t.Element, t.Attribute.c_str()) ? Attr(t.Element, t.Attribute.c_str()) : "";
  // An element's value is its whole text content, including the text of its descendants.
  xmlChar* c = xmlNodeGetContent(t.Element);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

bool Exists(const Target& t) {
  return t.Element && (t.Attribute.empty() || HasAttr(t.Element, t.Attribute.c_str()));
}

// Value through a Map_Values list "from=to;from=to"; unmatched values stay.
std::string MapValue(const std::string& value, const std::string& map) {
  std::size_t start = 0;
  while (start <= map.size()) {
    std::size_t cut = map.find(';', start);
    std::string pair = map.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    std::size_t eq = pair.find('=');
    // Only an exact match counts, since the text before '=' must equal value in full. With map
    // "A=1;AB=2" the value AB gives 2. Pairs without '=' are skipped.
    if (eq != std::string::npos && pair.compare(0, eq, value) == 0 && eq == value.size()) return pair.substr(eq + 1);
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return value;
}

enum class DateKind { Date, Time, DateTime };

// Converts a date/time text between the XML side's pattern and the data
// packet's form, towards the packet when toCds.
std::string ConvertDate(const std::string& value, const std::string& pattern, DateKind kind, bool toCds) {
  // Declared to return a string only so it fits the return statements; it always throws.
  auto refuse = [&]() -> std::string {
    throw ETranslateException("'" + value + "' is not a valid date or time for the format '" + pattern + "'");
  };
  if (toCds) {
    rtl::TDateTime dt;
    if (!rtl::TryScanDateTime(value, pattern, dt)) return refuse();
    if (kind == DateKind::Date) return PacketDate(dt);
    return kind == DateKind::Time ? IsoTime(dt) : IsoDateTime(dt);
  }
  double day = 0;
  // Only a Date tries the packet's date form first. Times, date-times and dates that fail are read
  // as text with a yyyy-mm-dd short date format.
  bool ok = kind == DateKind::Date && PacketDateToDayNumber(value, day);
  if (!ok) {
    rtl::TFormatSettings iso;
    iso.ShortDateFormat = "yyyy-mm-dd";
    ok = TextToDate(value, iso, day);
  }
  if (!ok) return refuse();
  return rtl::FormatDateTime(pattern, rtl::TDateTime(day));
}

class Engine {
 public:
  explicit Engine(TXMLPHTransform& owner) : owner_(owner) {}

  // Only SelectEach and Select children act, and other children, text and comments are passed
  // over. A SelectEach recurses back here with its own children as the steps.
  void ApplySteps(xmlNode* steps, xmlNode* source, xmlNode* dest) {
    for (xmlNode* s = steps->children; s; s = s->next) {
      if (Named(s, "SelectEach")) SelectEach(s, source, dest);
      else if (Named(s, "Select")) Select(s, source, dest);
    }
  }

 private:
  void SelectEach(xmlNode* step, xmlNode* source, xmlNode* dest) {
    std::string id = Attr(step, "id");
    Target from = Resolve(source, Attr(step, "from"), false);
    std::string destPath = Attr(step, "dest");
    // A path ending in an attribute is treated like a missing source, since there is no node to
    // repeat.
    if (!from.Element || !from.Attribute.empty()) {
      // No source row: no template row stays behind.
      Target existing = Resolve(dest, destPath, false);
      // The destination element is removed only when it hangs under another element, so the
      // document's root is never unlinked.
      if (existing.Element && existing.Attribute.empty() && existing.Element->parent &&
          existing.Element->parent->type == XML_ELEMENT_NODE) {
        xmlUnlinkNode(existing.Element);
        xmlFreeNode(existing.Element);
      }
      return;
    }
    Target to = Resolve(dest, destPath, true);
    if (!to.Element || !to.Attribute.empty()) return;
    // Freed on the way out, an error in a row included.
    std::unique_ptr<xmlNode, decltype(&xmlFreeNode)> templ(xmlCopyNode(to.Element, 1), &xmlFreeNode);
    xmlNode* current = to.Element;
    // Repetition runs over from's element and its following element siblings of the same name,
    // skipping text and comments. The first element with a different name ends it.
    const xmlChar* name = from.Element->name;
    Fire(owner_.BeforeEachRowSet, id, from.Element, to.Element);
    for (xmlNode* row = from.Element; row;) {
      Fire(owner_.BeforeEachRow, id, row, current);
      ApplySteps(step, row, current);
      Fire(owner_.AfterEachRow, id, row, current);
      xmlNode* next = row->next;
      while (next && next->type != XML_ELEMENT_NODE) next = next->next;
      if (!next || xmlStrcmp(next->name, name) != 0) break;
      row = next;
      xmlNode* copy = xmlCopyNode(templ.get(), 1);
      // Each new copy goes right after the previous destination row, keeping the source order.
      current = xmlAddNextSibling(current, copy);
    }
    Fire(owner_.AfterEachRowSet, id, from.Element, to.Element);
  }

  void Fire(const TXMLPHTransform::TRowEvent& event, const std::string& id, xmlNode* source, xmlNode* dest) {
    if (event) event(&owner_, id, source, dest);
  }

  void Select(xmlNode* step, xmlNode* source, xmlNode* dest) {
    std::string value;
    Target from;
    bool hasFrom = HasAttr(step, "from");
    // A literal value attribute wins over from. In that case from is not resolved, so OnTranslate
    // is not called.
    if (HasAttr(step, "value")) {
      value = Attr(step, "value");
    } else if (hasFrom) {
      from = Resolve(source, Attr(step, "from"), false);
      value = ValueAt(from);
    }
    std::string id = Attr(step, "id");
    std::string destPath = Attr(step, "dest");
    if (hasFrom && Exists(from) && !id.empty() && owner_.OnTranslate) {
      // The handler sees and edits the value in Windows-1252, and it is converted back to UTF-8
      // for the document.
      std::string v = rtl::Utf8ToCp1252(value);
      // The destination node passed is whatever already exists at dest (null if none); nothing is
      // created for the handler.
      owner_.OnTranslate(&owner_, id, from.Element, v, Resolve(dest, destPath, false).Element);
      value = rtl::Cp1252ToUtf8(v);
    }
    const bool hasDefault = HasAttr(step, "Default");
    // Default fills an empty value both before mapping and when mapping yields an empty text, e.g.
    // Map_Values "X=" turns X into the Default.
    if (value.empty() && hasDefault) value = Attr(step, "Default");
    if (!value.empty() && HasAttr(step, "Map_Values")) {
      value = MapValue(value, Attr(step, "Map_Values"));
      if (value.empty() && hasDefault) value = Attr(step, "Default");
    }
    if (!value.empty()) {
      static const std::pair<const char*, DateKind> kFormats[] = {
          {"Format_DateTime", DateKind::DateTime}, {"Format_Date", DateKind::Date}, {"Format_Time", DateKind::Time}};
      // Only the first of Format_DateTime, Format_Date and Format_Time present applies, and an
      // empty value is never converted.
      for (const auto& [attr, kind] : kFormats) {
        if (!HasAttr(step, attr)) continue;
        value = ConvertDate(value, Attr(step, attr), kind, owner_.DirectionToCds);
        break;
      }
    }
    // Optional counts as set for any value except "0" and "false", an empty one included.
    bool optional = HasAttr(step, "Optional") && Attr(step, "Optional") != "0" && Attr(step, "Optional") != "false";
    if (value.empty() && optional) {
      Target existing = Resolve(dest, destPath, false);
      // An empty optional value removes the element already at dest, unless dest resolves to the
      // current destination node itself. An attribute target is left as it is.
      if (existing.Element && existing.Attribute.empty() && existing.Element != dest) {
        xmlUnlinkNode(existing.Element);
        xmlFreeNode(existing.Element);
      }
      return;
    }
    Target to = Resolve(dest, destPath, true);
    // A path like "@x" taken from the document resolves to no element, so nothing is written.
    if (!to.Element) return;
    if (!to.Attribute.empty()) {
      xmlSetProp(to.Element, reinterpret_cast<const xmlChar*>(to.Attribute.c_str()),
                 reinterpret_cast<const xmlChar*>(value.c_str()));
    } else {
      // Special characters are escaped first because xmlNodeSetContent reads entity references in
      // its text; this keeps a value with & or < literal.
      xmlChar* escaped = xmlEncodeSpecialChars(to.Element->doc, reinterpret_cast<const xmlChar*>(value.c_str()));
      xmlNodeSetContent(to.Element, escaped);
      xmlFree(escaped);
    }
  }

  TXMLPHTransform& owner_;
};

std::string DumpDocument(xmlDoc* doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  // Written documents are indented with tabs.
  const char* indent = xmlTreeIndentString;
  // xmlTreeIndentString is a libxml2 global, so it is restored right after the dump.
  xmlTreeIndentString = "\t";
  // A declared encoding is kept in the output; without one the dump uses libxml2's default.
  if (doc->encoding)
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, reinterpret_cast<const char*>(doc->encoding), 1);
  else
    xmlDocDumpFormatMemory(doc, &mem, &size, 1);
  xmlTreeIndentString = indent;
  std::string s(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size));
  xmlFree(mem);
  return s;
}

}  // namespace

std::string TXMLPHTransform::LoadTransformation(const std::string& file) const {
  // The argument comes first, then TransformationFile, then the in-memory TransformationDocument.
  if (!file.empty()) return ReadFileText(file);
  if (!TransformationFile.empty()) return ReadFileText(TransformationFile);
  if (!TransformationDocument.empty()) return TransformationDocument;
  throw ETranslateException("TransformationFile must be specified");
}

std::string TXMLPHTransform::TransformXML(const std::string& sourceXml, const std::string& transformationFile) {
  // The result is reset first, so a failure or an empty source leaves no previous result behind.
  FResult.clear();
  FResultIsDocument = false;
  if (sourceXml.empty()) return {};
  DocPtr trans = Parse(LoadTransformation(transformationFile), "transformation");
  DocPtr source = Parse(sourceXml, "source");
  // The source's declared encoding is kept so the provider can give it to the write-back document.
  EncodingTrans = source->encoding ? reinterpret_cast<const char*>(source->encoding) : "";

  xmlNode* root = xmlDocGetRootElement(trans.get());
  if (!Named(root, "XmlTransformation")) throw ETranslateException("Not a transformation document");
  Version = Attr(root, "Version");
  // Version is read by atoi, so "1.0" passes, while a text whose leading number is below 1 or
  // missing is refused. An absent Version passes.
  if (!Version.empty() && std::atoi(Version.c_str()) < 1)
    throw ETranslateException("Version of Transformation File not supported");
  xmlNode* transform = ChildNamed(root, "Transform");
  xmlNode* skeleton = ChildNamed(root, "Skeleton");
  if (!transform || !skeleton) throw ETranslateException("Transformation without Transform or Skeleton");
  Encoding = Attr(transform, "DataEncoding");
  DirectionToCds = Attr(transform, "Direction") == "ToCds";

  DocPtr dest;
  xmlNode* first = skeleton->children;
  while (first && first->type != XML_ELEMENT_NODE && first->type != XML_CDATA_SECTION_NODE) first = first->next;
  if (!first) throw ETranslateException("Transformation without a skeleton");
  if (first->type == XML_CDATA_SECTION_NODE) {
    xmlChar* text = xmlNodeGetContent(first);
    std::string skeletonText = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    // A CDATA skeleton is parsed as a whole document, so its declaration and encoding carry into
    // the result.
    dest = Parse(skeletonText, "skeleton");
    FResultIsDocument = true;
  } else {
    dest.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    // An element skeleton is copied deep into a fresh document as its root.
    xmlDocSetRootElement(dest.get(), xmlDocCopyNode(first, dest.get(), 1));
  }

  Engine engine(*this);
  // Both documents go in as document nodes, so top-level paths begin with their root elements'
  // names.
  engine.ApplySteps(transform, reinterpret_cast<xmlNode*>(source.get()), reinterpret_cast<xmlNode*>(dest.get()));

  if (!OutputEncoding.empty() && FResultIsDocument) {
    // The declaration is swapped only for a document skeleton; an element skeleton's fresh
    // document is left as created.
    xmlFree(const_cast<xmlChar*>(dest->encoding));
    dest->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>(OutputEncoding.c_str()));
  }
  FResult = DumpDocument(dest.get());
  return FResult;
}

std::string TXMLPHTransform::Data() {
  if (!SourceXmlFile.empty()) return TransformXML(ReadFileText(SourceXmlFile));
  return TransformXML(SourceXml);
}

TXMLPHTransformProvider::TXMLPHTransformProvider() = default;
TXMLPHTransformProvider::~TXMLPHTransformProvider() = default;

std::string TXMLPHTransformProvider::ReadPacket(std::string* Bytes) {
  // Both the data file and a transformation are checked before anything is read.
  if (XMLDataFile().empty()) throw ETranslateException("XMLDataFile must be specified");
  if (TransformRead.TransformationFile.empty() && TransformRead.TransformationDocument.empty())
    throw ETranslateException("TransformationFile must be specified");
  std::string bytes = ReadFileText(XMLDataFile());
  std::string packet = TransformRead.TransformXML(bytes);
  // The raw bytes are handed back only after the transformation succeeds, for OnWriteText's before
  // text.
  if (Bytes) *Bytes = std::move(bytes);
  return packet;
}

Variant TXMLPHTransformProvider::InternalGetRecords(int, int& RecsOut, int, const std::string&, Variant&) {
  std::string packet = ReadPacket();
  if (CacheData) {
    // Only with CacheData is the packet kept in FCache for a later apply.
    if (!FCache) FCache = std::make_unique<TClientDataSet>();
    FCache->SetData(packet);
  }
  TDataPacket p = ReadDataPacket(packet);
  // RecsOut is the record count of the parsed packet.
  RecsOut = static_cast<int>(p.rows.size());
  return PacketToVariant(packet);
}

Variant TXMLPHTransformProvider::InternalApplyUpdates(const Variant& Delta, int MaxErrors, int& ErrorCount) {
  ErrorCount = 0;
  if (NoUpdate) return Variant();
  if (!FCache) FCache = std::make_unique<TClientDataSet>();
  // The apply provider is made once and resolves deltas straight into FCache, matching rows on all
  // fields.
  if (!FApplyProvider) {
    FApplyProvider = std::make_unique<TDataSetProvider>();
    FApplyProvider->DataSet = FCache.get();
    FApplyProvider->ResolveToDataSet = true;
    FApplyProvider->UpdateMode = upWhereAll;
  }
  std::string before;  // the file's bytes, for OnWriteText
  // Without a live cache the file is read again, so the delta applies to its current content. With
  // one, the file is read only for OnWriteText, and a missing file leaves before as "".
  if (!CacheData || !FCache->Active())
    FCache->SetData(ReadPacket(&before));
  else if (OnWriteText && std::filesystem::exists(rtl::Cp1252ToUtf8(XMLDataFile())))
    before = ReadFileText(XMLDataFile());
  Variant owner;
  Variant result = FApplyProvider->ApplyUpdates(Delta, MaxErrors, ErrorCount, owner);
  // Merging the change log makes XMLData hold the updated records themselves.
  FCache->MergeChangeLog();

  // The file keeps the encoding declaration it was read with.
  TransformWrite.OutputEncoding = TransformRead.EncodingTrans;
  std::string text = TransformWrite.TransformXML(FCache->XMLData());
  if (OnWriteText && !text.empty()) text = OnWriteText(before, text);
  // A document result is written whenever a file is named, even when empty; an element result is
  // written only when its text is not empty.
  if (TransformWrite.HasResultDocument()) {
    if (!XMLDataFile().empty()) os::ReplaceFileBytes(XMLDataFile(), text);
  } else if (!text.empty()) {
    os::ReplaceFileBytes(XMLDataFile(), text);
  }
  // Without CacheData the cache is closed, so the next apply reads the file again.
  if (!CacheData) FCache->Close();
  return result;
}

Variant TXMLPHTransformProvider::InternalRowRequest(const Variant&, int) { return Variant(); }

void TXMLPHTransformProvider::InternalExecute(const std::string&, Variant&) {}

}  // namespace ds
