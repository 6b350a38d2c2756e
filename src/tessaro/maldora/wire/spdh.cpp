/*
 * Parses SPDH messages into a fixed header and lettered fields, and writes them out again. The
 * constructor checks the shape, cuts off an ML header and hands the rest to populateDictionary.
 * Values live in messageDictionary, while fidOrder and subFidOrder hold the sequence of the
 * letters. Writing follows those two, so a change to the fields must keep them in step with the
 * dictionary.
 */
#include "tessaro/maldora/wire/spdh.h"

#include "tessaro/core/text.h"
#include "tessaro/maldora/wire/frames.h"

namespace tessaro::maldora {
namespace {

struct HeaderField {
  std::string SpdhHeader::*member;
  std::size_t size;
};

// The order is that of the wire, since SpdhHeader adds up the sizes to get each offset: deviceType
// at 0, transmissionNumber at 2, terminalId at 4. The sizes must add up to kSpdhHeaderSize, 48.
constexpr HeaderField kHeaderFields[]{
    {&SpdhHeader::deviceType, 2},
    {&SpdhHeader::transmissionNumber, 2},
    {&SpdhHeader::terminalId, 8},
    {&SpdhHeader::filler, 8},
    {&SpdhHeader::clerkId, 6},
    {&SpdhHeader::localDateTime, 12},
    {&SpdhHeader::messageType, 1},
    {&SpdhHeader::messageSubType, 1},
    {&SpdhHeader::transactionCode, 2},
    {&SpdhHeader::processingFlagDisconnect, 1},
    {&SpdhHeader::processingFlagCapablitity, 1},
    {&SpdhHeader::processingFlagClerkSubtotal, 1},
    {&SpdhHeader::base24ResponseCode, 3},
};

constexpr std::size_t kCardTypeOffset = 56;
constexpr std::size_t kCardTypeSize = 2;
constexpr std::string_view kFollowUpSubtypes = "ICRT";

bool looksLikeSpdh(std::string_view text) {
  constexpr std::size_t kBothHeaders = kMlHeaderSize + kSpdhHeaderSize;
  // The constructor cuts 75 and then 48 bytes off an ML message, and substr throws beyond the end,
  // so anything under 123 bytes is refused here.
  if (text.starts_with(kMlMark) && text.size() < kBothHeaders) return false;
  const std::size_t firstField = text.find(kFs);
  if (firstField != std::string_view::npos) return firstField >= kSpdhHeaderSize;
  return text.size() == kSpdhHeaderSize || text.size() == kBothHeaders;
}

bool eraseFirst(std::string& letters, char letter) {
  const std::size_t position = letters.find(letter);
  if (position == std::string::npos) return false;
  letters.erase(position, 1);
  return true;
}

}  // namespace

SpdhHeader::SpdhHeader(std::string_view text) : fullHeader(text) {
  std::size_t offset = 0;
  for (const auto& [member, size] : kHeaderFields) {
    this->*member = slice(text, offset, size).value_or("");
    offset += size;
  }
}

SPDHMessage::SPDHMessage(ByteView message) : rawString(toText(message)) {
  // A trailing EOT would become part of the last field, or make a message of a header alone 49
  // bytes long and so fail the size test.
  if (rawString.ends_with(kEot)) rawString.pop_back();
  isSPDH = looksLikeSpdh(rawString);
  if (!isSPDH) return;

  isMLSPDH = rawString.starts_with(kMlMark);
  if (isMLSPDH) MLHeader = rawString.substr(0, kMlHeaderSize);
  const std::string_view body = std::string_view(rawString).substr(MLHeader.size());
  SPDHHeader.emplace(body.substr(0, kSpdhHeaderSize));
  populateDictionary(body.substr(kSpdhHeaderSize));
}

void SPDHMessage::populateDictionary(std::string_view fields) {
  // For FS "A12" FS "6" RS "B9" RS "C", fidOrder becomes "A6" and subFidOrder['6'] becomes "BC".
  // The dictionary gets "A" with "12", "6B" with "9" and "6C" with an empty text. The separator at
  // the front yields an empty piece, which is skipped.
  for (const std::string& field : split(fields, kFs)) {
    if (field.empty()) continue;
    const char fid = field.front();
    fidOrder += fid;
    if (!contains(field, kRs)) {
      messageDictionary[{fid}] = field.substr(1);
      continue;
    }
    std::string order;
    for (const std::string& part : split(field.substr(1), kRs)) {
      if (part.empty()) continue;
      order += part.front();
      messageDictionary[{fid, part.front()}] = part.substr(1);
    }
    subFidOrder[fid] = order;
  }
}

OptionalText SPDHMessage::getFIDElement(std::string_view key) const { return valueOf(messageDictionary, key); }

OptionalText SPDHMessage::getSubFIDElement(char fid, char subFid) const {
  return getFIDElement(std::string{fid, subFid});
}

void SPDHMessage::deleteFIDElement(char fid) {
  if (eraseFirst(fidOrder, fid)) messageDictionary.erase(std::string{fid});
}

void SPDHMessage::deleteSubFIDElement(char fid, char subFid) {
  const auto order = subFidOrder.find(fid);
  // Once its last sub-field is gone, the field keeps an empty entry in subFidOrder, so contentOf
  // gives an empty text and the field is written as its letter alone.
  if (order != subFidOrder.end() && eraseFirst(order->second, subFid)) {
    messageDictionary.erase(std::string{fid, subFid});
  }
}

std::string SPDHMessage::contentOf(char fid) const {
  const auto order = subFidOrder.find(fid);
  if (order == subFidOrder.end()) return getFIDElement(std::string{fid}).value_or("");
  std::string content;
  for (const char subFid : order->second) {
    // Each sub-field gets its RS in front, which restores the form that populateDictionary split.
    if (const auto value = getSubFIDElement(fid, subFid)) content += std::string(kRs) + subFid + *value;
  }
  return content;
}

Bytes SPDHMessage::getRezariSpdh() const {
  ByteWriter writer;
  // The header goes out as it was read, so changes to its separate members do not reach the
  // output. The STX and check byte are left to frameMessage.
  if (SPDHHeader) writer.text(SPDHHeader->fullHeader);
  for (const char fid : fidOrder) writer.text(kFs).text(fid + contentOf(fid));
  return writer.u8(kEtx).take();
}

OptionalText SPDHMessage::getSpdhResponseCode() const {
  if (!SPDHHeader) return std::nullopt;
  return SPDHHeader->base24ResponseCode;
}

OptionalText SPDHMessage::getMessageSubType() const {
  if (!SPDHHeader) return std::nullopt;
  return SPDHHeader->messageSubType;
}

OptionalText SPDHMessage::getMLHeaderCardType() const {
  return std::string(slice(MLHeader, kCardTypeOffset, kCardTypeSize).value_or(""));
}

bool SPDHMessage::isFollowUp() const { return SPDHHeader && contains(kFollowUpSubtypes, SPDHHeader->messageSubType); }

}  // namespace tessaro::maldora
