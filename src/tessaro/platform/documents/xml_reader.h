// An event-driven XML reader. Names are reported as written, and nothing outside the document is ever fetched.
#pragma once

#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/core/error.h"

namespace tessaro::platform {

/// The code of an XML error is never zero. The description names the fault and its line.
inline constexpr std::string_view kXmlErrorDomain = "XmlError";
inline constexpr int kXmlAborted = 512;
inline constexpr int kXmlTooDeep = 513;
inline constexpr int kXmlMaxDepth = 256;

/// The attributes of one start tag, valid during the callback only.
class XmlAttributes {
 public:
  /// Names and values in turn, ended by a null pointer.
  explicit XmlAttributes(const char* const* pairs) : pairs_(pairs) {}

  bool empty() const { return *pairs_ == nullptr; }
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  const char* const* pairs_;
};

/// Receives a document's events in order, on the thread that parses. All text is UTF-8 with references resolved, and
/// is valid during the callback only. An exception from a callback ends the parse and reaches its caller.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;

  virtual void startElement(std::string_view /*name*/, const XmlAttributes& /*attributes*/) {}
  virtual void endElement(std::string_view /*name*/) {}
  /// Character data, that of CDATA sections included. One value may arrive in any number of pieces.
  virtual void characters(std::string_view /*text*/) {}

  bool aborted() const { return aborted_; }

 protected:
  /// No further callback follows, and the parse fails with `kXmlAborted`.
  void abortParsing() { aborted_ = true; }

 private:
  bool aborted_ = false;
};

/// Reads a document in UTF-8, UTF-16, ISO-8859-1 or ASCII, as its byte-order mark or its declaration says.
/// The events before a fault are still delivered.
[[nodiscard]] Result<> parseXml(ByteView document, XmlHandler& handler);
/// Reads a document that is already UTF-8 text, whatever encoding its declaration names.
[[nodiscard]] Result<> parseXmlText(std::string_view document, XmlHandler& handler);

}  // namespace tessaro::platform
