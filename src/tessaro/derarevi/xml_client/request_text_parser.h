// Reads from a finished request text what the client needs in order to send it.
#pragma once

#include <string>
#include <string_view>

#include "tessaro/derarevi/xml_client/values.h"

namespace tessaro::derarevi {

class CEXClientRequestXmlParserDelegate {
 public:
  virtual ~CEXClientRequestXmlParserDelegate() = default;

  /// After a failure, `info` holds what was read before it.
  virtual void parserFinishedParsing(bool success, CEXRequestInfo info) = 0;
};

/// Elements are found wherever they stand, and the last of a name holds. An unknown message type is a failure.
class CEXClientRequestXmlParser {
 public:
  /// The text is read as the gateway will see it in that encoding.
  CEXClientRequestXmlParser(std::string_view requestXml, XmlEncoding encoding);

  /// Calls the delegate once, before it returns.
  void parse(CEXClientRequestXmlParserDelegate& delegate) const;

 private:
  Bytes requestXml_;
};

}  // namespace tessaro::derarevi
