#include "platform/xml/XMLDoc.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <mutex>

#include "platform/os/FileIO.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"
#include "platform/xml/XmlErrors.h"

namespace xml {

namespace {

// Larger configuration files than this are refused before parsing.
constexpr size_t kMaxFileSize = 64 << 20;

const xmlChar* X(const std::string& utf8) {
  return reinterpret_cast<const xmlChar*>(utf8.c_str());
}

std::string ToDoc(const std::string& text) {
  return rtl::Cp1252ToUtf8(text);
}

std::string FromDoc(const xmlChar* text) {
  return text == nullptr ? std::string() : rtl::Utf8ToCp1252(reinterpret_cast<const char*>(text));
}

// Files that declare ISO-8859-1 are read and written as Windows-1252: the
// programs that write them put Windows-1252 bytes under that label.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    for (const char* label : {"ISO-8859-1", "ISO_8859-1", "ISO8859-1", "LATIN1", "L1", "ISO-LATIN-1"})
      xmlAddEncodingAlias("WINDOWS-1252", label);
  });
}

void CheckName(const std::string& utf8) {
  if (xmlValidateName(X(utf8), 0) != 0)
    throw rtl::EXMLDocError("\"" + FromDoc(X(utf8)) + "\" is not a valid XML name");
}

// The first error names the cause; later ones follow from it.
std::string ParserMessage(xmlParserCtxtPtr ctxt, const TXmlErrorTrap& trap) {
  if (!trap.First().empty())
    return trap.First() + (trap.FirstLine() > 0 ? " (line " + std::to_string(trap.FirstLine()) + ")" : "");
  const xmlError* err = xmlCtxtGetLastError(ctxt);
  if (err == nullptr || err->message == nullptr) return "the document could not be read";
  std::string msg = rtl::TrimRight(err->message);
  return msg + " (line " + std::to_string(err->line) + ")";
}

struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};

}  // namespace

// ---- IXMLNode --------------------------------------------------------------

bool IXMLNode::IsElement() const {
  return node_->type == XML_ELEMENT_NODE;
}

std::string IXMLNode::NodeName() const {
  return FromDoc(node_->name);
}

std::string IXMLNode::Text() const {
  std::string utf8;
  for (xmlNodePtr c = node_->children; c != nullptr; c = c->next)
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr)
      utf8 += reinterpret_cast<const char*>(c->content);
  if (node_->type != XML_ELEMENT_NODE && node_->content != nullptr)
    utf8 += reinterpret_cast<const char*>(node_->content);
  return FromDoc(X(utf8));
}

void IXMLNode::SetText(const std::string& text) {
  if (node_->type != XML_ELEMENT_NODE) {
    xmlNodeSetContent(node_, X(ToDoc(text)));
    return;
  }
  for (xmlNodePtr c = node_->children; c != nullptr;) {
    xmlNodePtr next = c->next;
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
  if (text.empty()) return;
  xmlNodePtr t = xmlNewDocText(node_->doc, X(ToDoc(text)));
  if (node_->children != nullptr)
    xmlAddPrevSibling(node_->children, t);
  else
    xmlAddChild(node_, t);
}

bool IXMLNode::HasAttribute(const std::string& name) const {
  return node_->type == XML_ELEMENT_NODE && xmlHasProp(node_, X(ToDoc(name))) != nullptr;
}

std::string IXMLNode::GetAttribute(const std::string& name) const {
  if (node_->type != XML_ELEMENT_NODE) return std::string();
  std::unique_ptr<xmlChar, XmlFree> value(xmlGetProp(node_, X(ToDoc(name))));
  return FromDoc(value.get());
}

void IXMLNode::SetAttribute(const std::string& name, const std::string& value) {
  std::string n = ToDoc(name);
  CheckName(n);
  if (node_->type != XML_ELEMENT_NODE) throw rtl::EXMLDocError("Only elements carry attributes");
  if (xmlSetProp(node_, X(n), X(ToDoc(value))) == nullptr)
    throw rtl::EXMLDocError("The attribute \"" + name + "\" could not be set");
}

IXMLNode IXMLNode::FirstChild() const {
  return IXMLNode(node_->children);
}
IXMLNode IXMLNode::NextSibling() const {
  return IXMLNode(node_->next);
}
IXMLNode IXMLNode::ParentNode() const {
  xmlNodePtr p = node_->parent;
  return IXMLNode(p != nullptr && p->type != XML_DOCUMENT_NODE ? p : nullptr);
}

IXMLNode IXMLNode::AddChild(const std::string& tagName) {
  std::string n = ToDoc(tagName);
  CheckName(n);
  xmlNodePtr e = xmlNewDocNode(node_->doc, nullptr, X(n), nullptr);
  if (e == nullptr) throw rtl::EOutOfResources("Out of memory");
  // Stays in the node's default namespace, as a child written without a prefix would.
  e->ns = node_->type == XML_ELEMENT_NODE ? xmlSearchNs(node_->doc, node_, nullptr) : nullptr;
  return IXMLNode(xmlAddChild(node_, e));
}

void IXMLNode::RemoveChild(IXMLNode child) {
  if (!child || child.node_->parent != node_) throw rtl::EXMLDocError("The node is not a child of this node");
  xmlUnlinkNode(child.node_);
  xmlFreeNode(child.node_);
}

IXMLNode IXMLNode::AppendCopy(IXMLNode source) {
  if (!source) throw rtl::EXMLDocError("There is no node to copy");
  // The copy is made first, so copying an ancestor of this node ends.
  xmlNodePtr copy = xmlDocCopyNode(source.node_, node_->doc, 1);
  if (copy == nullptr) throw rtl::EOutOfResources("Out of memory");
  xmlNodePtr added = xmlAddChild(node_, copy);
  if (added == nullptr) {
    xmlFreeNode(copy);
    throw rtl::EXMLDocError("The copy could not be added");
  }
  return IXMLNode(added);
}

// ---- TXMLDocument ------------------------------------------------------------

TXMLDocument::TXMLDocument() {
  InitLibrary();
}

TXMLDocument::~TXMLDocument() {
  if (doc_ != nullptr) xmlFreeDoc(doc_);
}

void TXMLDocument::Adopt(_xmlDoc* doc) {
  if (doc_ != nullptr) xmlFreeDoc(doc_);
  doc_ = doc;
}

namespace {

xmlDocPtr Parse(const std::string& bytes, const std::string& url) {
  if (bytes.size() > kMaxFileSize)
    throw rtl::EXMLDocError("The document is larger than " + std::to_string(kMaxFileSize) + " bytes");
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) throw rtl::EOutOfResources("Out of memory");
  const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  TXmlErrorTrap trap;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                                    url.empty() ? nullptr : url.c_str(), nullptr, options);
  if (doc == nullptr) throw rtl::EXMLDocError(ParserMessage(ctxt.get(), trap));
  if (xmlDocGetRootElement(doc) == nullptr) {
    xmlFreeDoc(doc);
    throw rtl::EXMLDocError("The document has no root element");
  }
  return doc;
}

}  // namespace

void TXMLDocument::LoadFromFile(const std::string& fileName) {
  std::string bytes = os::ReadFileBytes(fileName, kMaxFileSize);
  Adopt(Parse(bytes, ToDoc(fileName)));
  FileName = fileName;
}

void TXMLDocument::LoadFromXML(const std::string& xml) {
  Adopt(Parse(xml, std::string()));
}

std::string TXMLDocument::SaveToXML() const {
  if (doc_ == nullptr) throw rtl::EXMLDocError("The XML document is not active");
  xmlChar* mem = nullptr;
  int size = 0;
  const char* enc = doc_->encoding != nullptr ? reinterpret_cast<const char*>(doc_->encoding) : "UTF-8";
  TXmlErrorTrap trap;
  xmlDocDumpFormatMemoryEnc(doc_, &mem, &size, enc, (Options & doNodeAutoIndent) ? 1 : 0);
  if (mem == nullptr)
    throw rtl::EXMLDocError("The document could not be written in encoding " + std::string(enc));
  std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return out;
}

void TXMLDocument::SaveToFile(const std::string& fileName) const {
  os::ReplaceFileBytes(fileName.empty() ? FileName : fileName, SaveToXML());
}

IXMLNode TXMLDocument::DocumentElement() const {
  return IXMLNode(doc_ != nullptr ? xmlDocGetRootElement(doc_) : nullptr);
}

std::string TXMLDocument::Encoding() const {
  return doc_ != nullptr && doc_->encoding != nullptr ? reinterpret_cast<const char*>(doc_->encoding)
                                                      : std::string();
}

}  // namespace xml
