/*
 * Reads replies by cutting off the header and unpacking the TLV objects behind it. Single values
 * are looked up in the first object's contents, and chip tags are listed from a template whose own
 * tag is skipped unread.
 */
#include "tessaro/derarevi/pinpad/bluepad50/responses.h"

#include "tessaro/core/encoding.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi::Bluepad50Responses {

namespace {

/// What follows the status and the length.
ByteView dataOf(ByteView message) {
  constexpr std::size_t kHeaderSize = 4;
  // A message shorter than its header gives an empty view, where a plain subspan would run past
  // the end.
  return message.subspan(std::min(kHeaderSize, message.size()));
}

ByteView templateContents(ByteView message) {
  ByteReader reader(dataOf(message));
  if (!reader.skip(1)) return {};
  const ByteView afterTag = reader.rest();
  const auto length = TlvUtils::getLength(afterTag);
  return length ? slice(afterTag, length->numBytes, length->length).value_or(ByteView{}) : ByteView{};
}

std::optional<std::int64_t> number(ByteView message, std::size_t width) {
  auto values = getE1Template(message);
  // A missing tag reads as an empty value, too short for the width, so the result is nothing.
  return ByteReader(values["c1"]).bigEndian(width);
}

}  // namespace

TlvUtils::TagValues getE1Template(ByteView message) {
  const auto objects = TlvUtils::extractTlvDataObjects(dataOf(message));
  return objects.empty() ? TlvUtils::TagValues{} : TlvUtils::extractTagValues(objects.front().value);
}

std::optional<platform::WallTime> processGetDateTimeResponse(ByteView message) {
  auto values = getE1Template(message);
  // The bytes are packed decimal, so their hexadecimal is the date: 20 24 03 15 and 14 30 05 give
  // 20240315143005. A date without its century gives only twelve digits and is refused.
  const std::string digits = toHexLower(values["9a"]) + toHexLower(values["9f21"]);
  constexpr std::string_view kPattern = "yyyyMMddHHmmss";
  return digits.size() == kPattern.size() ? platform::parseDate(digits, kPattern) : std::nullopt;
}

std::vector<CEXIccTag> processIccTagsTemplate(ByteView message) {
  return TlvUtils::extractIccTags(templateContents(message));
}

TlvUtils::IccTagsAndValues processIccTagsTemplateData(ByteView message) {
  return TlvUtils::extractIccTagsAndTagValues(templateContents(message));
}

std::optional<std::int64_t> processKeyStatusResponse(ByteView message) { return number(message, 1); }

std::optional<std::int64_t> processGratuityResponse(ByteView message) { return number(message, 4); }

}  // namespace tessaro::derarevi::Bluepad50Responses
