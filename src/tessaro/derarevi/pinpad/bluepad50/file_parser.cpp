/*
 * Splits configuration text into lines of tokens and turns them into BER bytes. A template file is
 * strung together as hexadecimal text, block by block, and becomes bytes only once that text is
 * whole. The contactless file becomes a tree: a stack of open templates grows and shrinks with the
 * dashes, and closing one hands it to its parent. The tree is encoded as it stands for sales and
 * again, with some values replaced, for refunds.
 */
#include "tessaro/derarevi/pinpad/bluepad50/file_parser.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/ber.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::derarevi {

Bytes CCBer::tlvListToBytes(std::span<const CCTlv> nodes, bool includeLength) {
  Bytes list;
  for (const CCTlv& node : nodes) {
    // A node with a value is a leaf, and its children are ignored. Nested lists ask for no length,
    // because encoding the parent puts one in front.
    append(list, ber::encode(node.tagId, node.value ? *node.value : tlvListToBytes(node.children, false)));
  }
  return includeLength ? ByteWriter{}.bytes(ber::encodeLength(list.size())).bytes(list).take() : list;
}

std::string CCBer::toAsciiHex(ByteView bytes) { return toHexUpper(bytes); }

Bytes dataBySwapingOrder(ByteView bytes) { return {bytes.rbegin(), bytes.rend()}; }

namespace Bluepad50FileParser {
namespace {

using Tokens = std::vector<std::string>;

constexpr std::size_t kLongestTag = 4;
/// Encoding and destroying a tree recurse.
constexpr std::size_t kDeepestTemplate = 32;

/// The lines that say something, each with at least one token.
std::vector<Tokens> linesOf(std::string_view text) {
  std::vector<Tokens> lines;
  // A CRLF ending turns into two line feeds, and the blank line between them is dropped for having
  // no tokens.
  for (const std::string& line : split(replaceAll(text, "\r", "\n"), "\n")) {
    Tokens tokens = split(replaceAll(line, "\t", " "), " ");
    std::erase(tokens, "");
    if (!tokens.empty() && !tokens.front().starts_with('#')) lines.push_back(std::move(tokens));
  }
  return lines;
}

std::optional<std::int32_t> tagOf(std::string_view hex, std::size_t longest) {
  const auto bytes = fromHex(hex);
  // At most four bytes reach the cast, so the number fits 32 bits, though a four-byte tag with its
  // top bit set comes out negative.
  if (!bytes || bytes->empty() || bytes->size() > longest) return std::nullopt;
  return static_cast<std::int32_t>(*ByteReader(*bytes).bigEndian(bytes->size()));
}

std::string element(std::string_view tag, std::string_view value) {
  return fmt::format("{}{}{}", tag, getHexLength(value), value);
}

/// Closes templates into their parents until only `depth` of them, the root included, are open.
void closeDownTo(std::vector<CCTlv>& open, std::size_t depth) {
  while (open.size() > depth) {
    // The child must leave the stack before its parent is at the back. A depth below one would
    // remove the root too.
    CCTlv closed = std::move(open.back());
    open.pop_back();
    open.back().addChild(std::move(closed));
  }
}

bool openTemplate(std::vector<CCTlv>& open, const Tokens& line) {
  // The number of dashes is the depth, and the stack's size is the deepest level that may open
  // next. After "- E1" the stack holds two, so "-- E2" fits, while "--- E3" is reported and
  // skipped without failing the file.
  const std::size_t depth = line.front().size();
  if (depth > open.size()) {
    platform::console::write("Contactless Config: Invalid File format.");
    return true;
  }
  const auto tag = tagOf(line.back(), 1);
  if (!tag || depth > kDeepestTemplate) return false;
  closeDownTo(open, depth);
  open.push_back({.tagId = *tag});
  return true;
}

bool addObject(std::vector<CCTlv>& open, const Tokens& line) {
  // With only the root open the object belongs to no template; it is reported and left out, and
  // reading goes on.
  if (open.size() == 1) {
    platform::console::write("Contactless Config: Failed to find template");
    return true;
  }
  const auto tag = tagOf(line.front(), kLongestTag);
  const auto value = line.size() > 1 ? fromHex(line[1]) : std::nullopt;
  if (tag && value) open.back().addChildWithTagId(*tag, value);
  return tag && value;
}

bool isForMasterCard(const CCTlv& node) {
  constexpr std::int32_t kApplicationIdentifier = 0x9F06;
  return std::ranges::any_of(node.children, [](const CCTlv& child) {
    return child.tagId == kApplicationIdentifier && child.value &&
           CCBer::toAsciiHex(*child.value).starts_with("A000000004");
  });
}

}  // namespace

std::string getHexLength(std::string_view hex) { return toHexLower(ber::encodeLength(hex.size() / 2)); }

OptionalText getVersion(std::string_view dotted) {
  const Tokens numbers = split(dotted, ".");
  if (numbers.size() != 4) return std::nullopt;
  std::string version = "EA06CA04";
  for (const std::string& number : numbers) {
    if (!isAllDigits(number) || leadingInteger(number) > 0xFF) return std::nullopt;
    version += fmt::format("{:02x}", leadingInteger(number));
  }
  return version;
}

OptionalText convertToTemplate(std::string_view text, std::string_view templateTag) {
  std::string image;
  std::string block;
  OptionalText version;
  for (const Tokens& line : linesOf(text)) {
    const std::string& first = line.front();
    if (first.starts_with('-')) {
      // A dash closes the block before it and the return closes the last one, so no final dash is
      // needed; one there adds an empty element.
      image += element(templateTag, block);
      block.clear();
    } else if (equalsIgnoringCase(first, "Version")) {
      version = line.size() > 1 ? getVersion(line[1]) : std::nullopt;
    } else {
      // The digits may be spread over several tokens: E0 F8 C8 is read as E0F8C8.
      const std::string value = join(std::span(line).subspan(1), "");
      if (!tagOf(first, kLongestTag) || value.empty() || !fromHex(value)) return std::nullopt;
      block += element(first, value);
    }
  }
  if (!version) return std::nullopt;
  return image + element(templateTag, block) + *version;
}

std::optional<Bytes> getFileBytes(std::string_view text, std::string_view templateTag) {
  const auto image = convertToTemplate(text, templateTag);
  return image ? fromHex(*image) : std::nullopt;
}

std::optional<std::vector<CCTlv>> getConfigFileTlv(std::string_view text) {
  std::vector<CCTlv> open(1);
  for (const Tokens& line : linesOf(text)) {
    const bool isSound = line.front().starts_with('-') ? openTemplate(open, line) : addObject(open, line);
    if (!isSound) return std::nullopt;
  }
  // Nothing in the file closes the last templates, and those still open would be lost without
  // this.
  closeDownTo(open, 1);
  return std::move(open.front().children);
}

CCTlv createRefundTemplate(const CCTlv& saleTemplate) {
  constexpr std::int32_t kFloorLimit = 0xDF8123;
  constexpr std::int32_t kDenialActionCode = 0xDF8121;
  constexpr std::int32_t kCardDataInputCapability = 0xDF8117;
  CCTlv refund = saleTemplate;
  for (CCTlv& child : refund.children) {
    // Values are replaced only where the sale template has them; none is added, and nested
    // templates are skipped.
    if (!child.value) continue;
    if (child.tagId == kFloorLimit) child.value = Bytes(6, 0x00);
    if (child.tagId == kDenialActionCode) child.value = Bytes(5, 0xFF);
    if (child.tagId == kCardDataInputCapability) child.value = Bytes(1, 0x00);
  }
  return refund;
}

std::optional<ContactlessImages> getContactlessConfig(std::string_view text) {
  auto templates = getConfigFileTlv(text);
  if (!templates) return std::nullopt;
  // The sale image is taken before the loop below, which changes the same tree in place.
  ContactlessImages images{.sale = CCBer::tlvListToBytes(*templates, false)};
  for (CCTlv& each : *templates) {
    if (isForMasterCard(each)) each = createRefundTemplate(each);
  }
  images.refund = CCBer::tlvListToBytes(*templates, false);
  return images;
}

}  // namespace Bluepad50FileParser

}  // namespace tessaro::derarevi
