/*
 * Sorts what the PIN pad sends into acknowledgements, gateway messages, framed SPDH and plain
 * fields, and parses the last three. appendWithData adds to the bytes kept so far and judges them
 * all again, so a message may come in pieces. setDataFlags must run first, because evaluateData
 * relies on its flags and on the positions from findControlBytes.
 */
#include "tessaro/maldora/wire/response.h"

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/maldora/wire/frames.h"

namespace tessaro::maldora {
namespace {

constexpr std::int64_t kFirstRefusal = 100;

bool isApproval(std::string_view code) {
  const std::string_view digits = code.starts_with('-') || code.starts_with('+') ? code.substr(1) : code;
  // The first character after an optional sign must be a digit, so an empty code is no approval.
  // "099" is one, "100" is not.
  return !digits.empty() && isDigit(digits.front()) && leadingInteger(code) < kFirstRefusal;
}

}  // namespace

void REZARIResponse::appendWithData(ByteView bytes) {
  append(data, bytes);
  evaluateData();
}

void REZARIResponse::setDataFlags() {
  isACK = vOrirer_isAck(data);
  isNAK = vOrirer_isNak(data);
  if (isACK || isNAK) return;
  if (asText(data).starts_with(kMlMark)) {
    isSPDH = true;
    isMessageComplete = true;
    isGatewayResponse = true;
    return;
  }
  findControlBytes();
  isAdminResponse = STXPosition == kNotFound;
  isMessageComplete = EOTPosition != kNotFound;
  REZARIResponseCode = utf8::fromLatin1(asBytes(asText(data).substr(0, kResponseCodeSize)));
  isApprovedResponse = isApproval(REZARIResponseCode);
}

void REZARIResponse::findControlBytes() {
  STXPosition = kNotFound;
  ETXPosition = kNotFound;
  EOTPosition = kNotFound;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto position = static_cast<std::int64_t>(i);
    if (data[i] == kEot) EOTPosition = position;
    // An ETX counts only if one check byte and then an EOT follow it, and if a response code
    // stands before the STX.
    if (data[i] == kEtx && STXPosition > 0 && i + 2 < data.size() && data[i + 2] == kEot) ETXPosition = position;
    if (data[i] == kStx && STXPosition == kNotFound) STXPosition = position;
  }
}

void REZARIResponse::evaluateData() {
  setDataFlags();
  if (isACK || isNAK || data.size() < kResponseCodeSize || !isMessageComplete) return;
  const auto before = [this](std::int64_t position) {
    return ByteView(data).first(static_cast<std::size_t>(position));
  };
  if (isGatewayResponse) {
    spdh.emplace(data);
  } else if (STXPosition > 0 && STXPosition < ETXPosition) {
    isSPDH = true;
    // Takes what lies between STX and ETX: with these at 3 and 52, the 48 bytes from 4 to 51.
    spdh.emplace(before(ETXPosition).subspan(static_cast<std::size_t>(STXPosition) + 1));
  } else if (isAdminResponse) {
    rawString = utf8::fromLatin1(before(EOTPosition));
    std::erase(rawString, kEot);
    ResponseArray = split(rawString, kFs);
  }
}

}  // namespace tessaro::maldora
