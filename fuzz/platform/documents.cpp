// The same bytes as XML, as an archive's contents, as a gzip stream and as text in every character set.

#include <cstdlib>

#include "tessaro/core/utf8.h"
#include "tessaro/platform/documents/archive.h"
#include "tessaro/platform/documents/charset.h"
#include "tessaro/platform/documents/compression.h"
#include "tessaro/platform/documents/regex.h"
#include "tessaro/platform/documents/xml_reader.h"

using namespace tessaro;
using namespace tessaro::platform;

namespace {

struct TextChecker : XmlHandler {
  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    characters(name);
    characters(attributes.find("a").value_or(""));
  }
  void characters(std::string_view text) override {
    if (!utf8::isValid(text)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  TextChecker checker;
  (void)parseXml(bytes, checker);

  // With a good checksum, so that the reader behind it is reached.
  ByteWriter sealed;
  sealed.text("TKA1").bytes(bytes);
  if (const auto value = unarchive(sealed.u32be(crc32(sealed.view())).view())) {
    if (unarchive(archive(*value)) != value) std::abort();
  }

  gunzip(bytes, 1 << 20);

  const auto charset = static_cast<Charset>(size % (static_cast<int>(Charset::windows1252) + 1));
  checker.characters(decodeText(bytes, charset).value_or(""));
  if (!decodeText(encodeTextLossy(asText(bytes), charset), charset)) std::abort();

  static const Regex words(R"(\b(\w*))");
  if (words.replaceAll(asText(bytes), "$1") != asText(bytes)) std::abort();
  return 0;
}
