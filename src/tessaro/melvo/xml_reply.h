// Reads an XML reply into a flat record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::melvo::MPIXMLParserUtil {

/// From element name to text.
using Record = std::map<std::string, std::string>;

/// One record, of the elements that end after the start of the last "response", less "err_code" and "err_str".
/// Nothing for a malformed document or one without a "response".
std::optional<std::vector<Record>> parseXML(ByteView document);

}  // namespace tessaro::melvo::MPIXMLParserUtil
