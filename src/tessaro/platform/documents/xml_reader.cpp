/*
 * Runs Expat over a document and passes its events to an XmlHandler. Parse gives Expat a pointer
 * to itself, which the static callbacks turn back into the object before going through deliver().
 * An exception from the handler, its aborted() or too great a depth stops the run, and run() then
 * rethrows the exception or reports the reason with a line number.
 */
#include "tessaro/platform/documents/xml_reader.h"

#include <expat.h>
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <new>

namespace tessaro::platform {
namespace {

/// Expat takes a length as an `int`.
constexpr std::size_t kMaxChunk = std::size_t{1} << 28;

/// One run of Expat. With no handler for external entities set, it skips them.
class Parse {
 public:
  Parse(const char* encoding, XmlHandler& handler) : parser_(XML_ParserCreate(encoding)), handler_(handler) {
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, onStart, onEnd);
    XML_SetCharacterDataHandler(parser_, onCharacters);
  }
  Parse(const Parse&) = delete;
  Parse& operator=(const Parse&) = delete;
  ~Parse() { XML_ParserFree(parser_); }

  Result<> run(std::string_view document) {
    XML_Status status = XML_STATUS_OK;
    // The body runs at least once, so an empty document also reaches Expat and is refused there.
    // Only the last chunk is flagged as final.
    do {
      const std::string_view chunk = document.substr(0, kMaxChunk);
      document.remove_prefix(chunk.size());
      status = XML_Parse(parser_, chunk.data(), static_cast<int>(chunk.size()), document.empty());
    } while (status == XML_STATUS_OK && !document.empty());

    // These three checks come before Expat's own code, which after a stop says only that parsing
    // was aborted.
    if (thrown_) std::rethrow_exception(thrown_);
    if (handler_.aborted()) return failure(kXmlAborted, "parsing aborted");
    if (depth_ > kXmlMaxDepth) return failure(kXmlTooDeep, "elements nested too deeply");
    if (status == XML_STATUS_OK) return {};
    const XML_Error code = XML_GetErrorCode(parser_);
    return failure(code, XML_ErrorString(code));
  }

 private:
  static void onStart(void* self, const char* name, const char** attributes) {
    auto& parse = *static_cast<Parse*>(self);
    parse.deliver([&] {
      // An element beyond the limit is counted but not passed on, and deliver() then sees the
      // depth and stops the parser.
      if (++parse.depth_ <= kXmlMaxDepth) parse.handler_.startElement(name, XmlAttributes(attributes));
    });
  }

  static void onEnd(void* self, const char* name) {
    auto& parse = *static_cast<Parse*>(self);
    parse.deliver([&] {
      // Not reached once the run has stopped, so a depth beyond the limit stays in place for run()
      // to report.
      --parse.depth_;
      parse.handler_.endElement(name);
    });
  }

  static void onCharacters(void* self, const char* text, int length) {
    auto& parse = *static_cast<Parse*>(self);
    // Expat may split one stretch of text over several calls, and the handler gets the pieces as
    // they come.
    parse.deliver([&] { parse.handler_.characters({text, static_cast<std::size_t>(length)}); });
  }

  /// Expat may call back once or twice after it was told to stop, and no exception may cross its frames.
  template <typename Event>
  void deliver(const Event& event) {
    if (stopped()) return;
    try {
      event();
    } catch (...) {
      thrown_ = std::current_exception();
    }
    // XML_FALSE makes the stop final instead of a pause that could be resumed.
    if (stopped()) XML_StopParser(parser_, XML_FALSE);
  }

  bool stopped() const { return thrown_ || handler_.aborted() || depth_ > kXmlMaxDepth; }

  tl::unexpected<Error> failure(int code, std::string_view reason) const {
    return fail(kXmlErrorDomain, code, fmt::format("{} at line {}", reason, XML_GetCurrentLineNumber(parser_)));
  }

  XML_Parser parser_;
  XmlHandler& handler_;
  int depth_ = 0;
  std::exception_ptr thrown_;
};

}  // namespace

std::optional<std::string_view> XmlAttributes::find(std::string_view name) const {
  // Expat's array alternates names and values and ends with a null pointer, hence the step of two.
  for (const char* const* pair = pairs_; *pair != nullptr; pair += 2) {
    if (name == pair[0]) return pair[1];
  }
  return std::nullopt;
}

// Without a given encoding, Expat goes by the byte-order mark or the XML declaration.
Result<> parseXml(ByteView document, XmlHandler& handler) { return Parse(nullptr, handler).run(asText(document)); }

// The given encoding overrides the one that the document declares, which no longer holds for text
// already in UTF-8.
Result<> parseXmlText(std::string_view document, XmlHandler& handler) { return Parse("UTF-8", handler).run(document); }

}  // namespace tessaro::platform
