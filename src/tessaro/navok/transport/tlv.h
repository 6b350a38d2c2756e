// Tag-length-value data as NAVOK readers write it, held as hexadecimal text.
//
// It is not quite BER: the length byte 0x83 is read like 0x82, 0x84 is the length 132, the tag 00 ends the data and
// templates are not opened.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"

namespace tessaro::navok {

struct TlvItem {
  std::string tag;
  std::string value;

  bool operator==(const TlvItem&) const = default;
};

/// Values by tag, in the order in which the tags first came.
class TlvDict {
 public:
  TlvDict() = default;
  TlvDict(std::initializer_list<TlvItem> items);

  std::optional<std::string> find(std::string_view tag) const;
  bool contains(std::string_view tag) const;
  /// Adds the tag, or replaces its value.
  void set(std::string_view tag, std::string value);
  void erase(std::string_view tag);

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  /// The same as a dictionary of texts, for the application.
  Value::Map toMap() const;

  bool operator==(const TlvDict&) const = default;

 private:
  std::vector<TlvItem> items_;
};

/// A repeated tag replaces the earlier value; an item that is cut short is left out.
TlvDict convertTlvDataToDict(ByteView data);
TlvDict convertTlvHexStringToDict(std::string_view text);
/// Every item in order, repeated tags and what there is of a cut one included.
std::vector<TlvItem> convertTlvHexStringToArrayOfDict(std::string_view text);
/// The items with those tags, byte for byte.
std::string filterTlv(std::string_view text, const std::vector<std::string>& includeTags);
/// Empty if a value is longer than 65535 bytes.
std::string convertTlvDictToHexString(const TlvDict& items);

/// The items, and beside them the card data among them under readable names such as "maskedPAN".
TlvDict decodeTlv(std::string_view text);

/// Records of one tag byte, one length byte and a value. The tags of the result are two hexadecimal digits.
TlvDict decodeTlv_FID65_ZEzarer(ByteView data);

struct DolData {
  std::string dolString;
  /// The tags that a data object list may not name, with commas between. They stay in `dolString`.
  std::string invalidTag;
};
DolData convertTagArrayToDolData(const std::vector<std::string>& tags, bool isRequireTagValidation);

struct CustomTag {
  std::string_view name;
  std::string_view tag;
};
/// The readers' own tags. Every name occurs once; C3 has two.
std::span<const CustomTag> getCustomTagDict();
std::optional<std::string_view> customTagByName(std::string_view name);

}  // namespace tessaro::navok
