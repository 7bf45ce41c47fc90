// A provider that serves an XML file as a dataset and writes the dataset's
// changes back into the file, converting in both directions with XML mapping
// documents ("transformations").
//
// Transformation document:
//   <XmlTransformation Version="1.0">
//     <Transform Direction="ToCds|ToXml" DataEncoding="...">  mapping steps  </Transform>
//     <Skeleton> the destination template: an element, or a CDATA section holding a document </Skeleton>
//   </XmlTransformation>
// Mapping steps: <SelectEach from= dest= id=> steps </SelectEach> repeats its
// steps for every source node at `from` and the following siblings of the
// same name, each into a copy of the destination template at `dest`;
// <Select from= dest= value= Optional= Default= id=/> copies one value. Paths
// are element names separated by "\"; at the top they start at the document
// (the first name is the root element's), inside a SelectEach at the current
// node; a last step "@name" names an attribute. Values are copied as text.
//
// A Select may also carry Map_Values="from=to;from=to..." (a value equal to a
// "from" becomes its "to"; other values stay as they are; a value mapped to
// "" takes Default) and one of Format_Date, Format_Time or Format_DateTime,
// the FormatDateTime pattern of the XML side's text (rtl::TryScanDateTime):
// towards the data packet ("ToCds") the text is read by the pattern and
// written in the packet's form ("yyyymmdd", "HH:MM:SS.zzz",
// "YYYY-MM-DDTHH:MM:SS.zzz"); the other way the packet's text is written by
// the pattern. A text that does not read raises ETranslateException.
//
// A SelectEach whose source has no node leaves no template row behind in the
// destination, so an empty source gives no empty record.
//
// Errors raise ETranslateException; the parser's and the file system's errors
// go on as they are. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/rtl/SysUtils.h"

struct _xmlNode;

namespace ds {

// A node of the source or destination document (libxml2's).
using TXmlNode = ::_xmlNode;

class ETranslateException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

class TXMLPHTransform {
 public:
  explicit TXMLPHTransform(std::string Name = std::string()) : Name(std::move(Name)) {}

  std::string Name;
  // A transformation file; when empty, TransformationDocument (its text) is used.
  std::string TransformationFile;
  std::string TransformationDocument;
  // The source: a file, else a text.
  std::string SourceXmlFile;
  std::string SourceXml;

  // Read from the last transformation and source.
  std::string EncodingTrans;  // the source's encoding declaration ("" when none)
  std::string Encoding;       // the Transform element's DataEncoding
  bool DirectionToCds = false;
  std::string Version;
  // The encoding declaration given to a result document ("" keeps the skeleton's).
  std::string OutputEncoding;

  // Lets the owner change one value of a Select that carries an id and whose
  // source exists (Value in Windows-1252).
  std::function<void(TXMLPHTransform* Sender, const std::string& Id, TXmlNode* SourceNode, std::string& Value,
                     TXmlNode* DestNode)>
      OnTranslate;
  // Around each row of a SelectEach (the row's source node and its
  // destination copy) and around the whole repetition (the first source node
  // and the first destination node); Id is the SelectEach's id.
  using TRowEvent =
      std::function<void(TXMLPHTransform* Sender, const std::string& Id, TXmlNode* SourceNode, TXmlNode* DestNode)>;
  TRowEvent BeforeEachRow, AfterEachRow, BeforeEachRowSet, AfterEachRowSet;

  // Transforms `sourceXml` with `transformationFile`, else TransformationFile,
  // else TransformationDocument. An empty source gives an empty result.
  std::string TransformXML(const std::string& sourceXml, const std::string& transformationFile = std::string());
  // Transforms the configured source (SourceXmlFile, else SourceXml).
  std::string Data();
  // The text of the last result.
  const std::string& ResultString() const { return FResult; }
  // Whether the last transformation's skeleton was a document (a CDATA
  // section), whose declaration the result keeps.
  bool HasResultDocument() const { return FResultIsDocument; }

 private:
  std::string LoadTransformation(const std::string& file) const;
  std::string FResult;
  bool FResultIsDocument = false;
};

class TXMLPHTransformProvider : public TCustomProvider {
 public:
  TXMLPHTransformProvider();
  ~TXMLPHTransformProvider() override;

  TXMLPHTransform TransformRead{"DataTransformRead"};
  TXMLPHTransform TransformWrite{"DataTransformWrite"};
  // Applying changes does nothing.
  bool NoUpdate = false;
  // Keeps the data read between calls.
  bool CacheData = false;
  // When set, an apply writes what it answers for the file's bytes before the
  // apply (Read, "" for no file) and the text the transformation wrote.
  std::function<std::string(const std::string& Read, const std::string& Written)> OnWriteText;

  const std::string& XMLDataFile() const { return TransformRead.SourceXmlFile; }
  void SetXMLDataFile(const std::string& FileName) { TransformRead.SourceXmlFile = FileName; }

 protected:
  Variant InternalApplyUpdates(const Variant& Delta, int MaxErrors, int& ErrorCount) override;
  Variant InternalGetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText,
                             Variant& Params) override;
  Variant InternalRowRequest(const Variant& Row, int RequestType) override;
  void InternalExecute(const std::string& CommandText, Variant& Params) override;

 private:
  // The data packet (XML) of the file; the file's bytes in *Bytes when given.
  std::string ReadPacket(std::string* Bytes = nullptr);
  std::unique_ptr<TClientDataSet> FCache;
  std::unique_ptr<TDataSetProvider> FApplyProvider;
};

}  // namespace ds
