// XML documents and node references over libxml2.
//
// Texts crossing this interface (names, values, attribute values) are 8-bit
// Windows-1252; the document itself holds Unicode and is read and written in
// the encoding its file declares (UTF-8 when it declares none). A file that
// declares ISO-8859-1 is read and written as Windows-1252, its superset.
//
// Errors of the document (a file that is not well-formed, a name that is not
// a valid XML name) raise rtl::EXMLDocError with the parser's text.
//
// Thread safety: a document and its nodes must be used by one thread at a time.
#pragma once

#include <memory>
#include <string>

struct _xmlDoc;
struct _xmlNode;

namespace xml {

class TXMLDocument;

// A reference to one node of a document, or to none. It does not own the
// node: it stays valid while the node is part of its document and the
// document lives. Copying copies the reference.
class IXMLNode {
 public:
  IXMLNode() = default;

  // True when the reference points at a node.
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const IXMLNode& other) const { return node_ == other.node_; }

  // REQUIRES: the reference is not empty (for every member below).
  bool IsElement() const;
  // The element's tag, or the node's name for other kinds.
  std::string NodeName() const;

  // The element's own text: its text and CDATA children joined in order
  // (the text of child elements is not included).
  std::string Text() const;
  // Replaces the element's text children by one holding `text` (none when
  // `text` is empty); child elements stay where they are.
  void SetText(const std::string& text);

  bool HasAttribute(const std::string& name) const;
  // The attribute's value, or an empty text when the element lacks it.
  std::string GetAttribute(const std::string& name) const;
  // Adds or overwrites the attribute. Raises rtl::EXMLDocError when `name`
  // is not a valid XML name.
  void SetAttribute(const std::string& name, const std::string& value);

  // Child and sibling walk over nodes of every kind; an empty reference ends it.
  IXMLNode FirstChild() const;
  IXMLNode NextSibling() const;
  IXMLNode ParentNode() const;

  // Appends a new element at the end of this node's children. Raises
  // rtl::EXMLDocError when `tagName` is not a valid XML name.
  IXMLNode AddChild(const std::string& tagName);
  // Unlinks `child` from this node and frees it; references to it and to
  // its descendants become invalid. Raises rtl::EXMLDocError when `child`
  // is not a child of this node.
  void RemoveChild(IXMLNode child);
  // Appends a deep copy of `source` (its attributes, text and descendants),
  // which may belong to another document, at the end of this node's
  // children; answers the copy. `source` itself is left as it was.
  IXMLNode AppendCopy(IXMLNode source);

 private:
  friend class TXMLDocument;
  explicit IXMLNode(_xmlNode* node) : node_(node) {}
  _xmlNode* node_ = nullptr;
};

// Options of a document. Only doNodeAutoIndent changes behaviour here:
// with it, saved files are indented.
enum TXMLDocOption : unsigned {
  doNodeAutoCreate = 1,
  doNodeAutoIndent = 2,
  doAttrNull = 4,
  doAutoPrefix = 8,
  doNamespaceDecl = 16,
  doAutoSave = 32,
};
using TXMLDocOptions = unsigned;

// An XML document. It owns its nodes; node references into it must not
// outlive it.
class TXMLDocument {
 public:
  TXMLDocument();
  ~TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // Parses the file and makes the document active; FileName becomes
  // `fileName`. On failure the document keeps what it held and raises
  // rtl::EFOpenError (no such file), rtl::EReadError (unreadable, or larger
  // than 64 MiB) or rtl::EXMLDocError (not well-formed). Input is bounded by
  // the parser's default limits; no external entity or DTD is loaded.
  void LoadFromFile(const std::string& fileName);
  // Parses `xml` as the bytes of a file (its declaration names the encoding).
  void LoadFromXML(const std::string& xml);

  // Writes the document to `fileName` (FileName when empty) in its declared
  // encoding. The file is replaced as a whole: a failed save leaves the old
  // file as it was. Raises rtl::EFCreateError on failure.
  void SaveToFile(const std::string& fileName = std::string()) const;
  // The document as the bytes of a file.
  std::string SaveToXML() const;

  bool Active() const { return doc_ != nullptr; }
  // The root element; an empty reference when the document is not active.
  IXMLNode DocumentElement() const;
  // The encoding the document declares ("" when it declares none).
  std::string Encoding() const;

  std::string FileName;
  TXMLDocOptions Options = doNodeAutoCreate | doAttrNull | doAutoPrefix | doNamespaceDecl;

 private:
  void Adopt(_xmlDoc* doc);
  _xmlDoc* doc_ = nullptr;
};

}  // namespace xml
