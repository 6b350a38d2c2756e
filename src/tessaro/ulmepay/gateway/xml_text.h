// The gateway's XML, handled as plain text: its records are flat, and the fragments of a request declare no prefixes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/ulmepay/gateway/currency_amount.h"

namespace tessaro::ulmepay {

/// `<name xsi:type="type">content</name>`, around markup or around text that is escaped here.
std::string element(std::string_view name, std::string_view type, std::string_view markup);
std::string textElement(std::string_view name, std::string_view type, std::string_view text);

/// What the XML models have in common.
struct TenderStationUesoapObject {
  /// The entity-decoded text of the first element of exactly that name, or the empty text.
  static std::string parseTag(std::string_view name, std::string_view xmlData);
  /// Knows the five entities of XML and numeric references; anything else stays as written.
  static std::string htmlEntityDecode(std::string_view text);
  /// The text itself, or the empty text for none.
  static std::string xmlEntities(const std::optional<std::string>& text) { return text.value_or(""); }
};

/// Fills a model's fields from the elements of a document, each by the rule of its type.
class XmlFields {
 public:
  explicit XmlFields(std::string_view xml) : xml_(xml) {}

  void read(std::string_view name, std::optional<std::string>& field) const;
  void read(std::string_view name, std::int32_t& field) const;
  void read(std::string_view name, bool& field) const;
  void read(std::string_view name, std::optional<TenderStationCurrencyAmount>& field) const;

 private:
  std::string text(std::string_view name) const { return TenderStationUesoapObject::parseTag(name, xml_); }

  std::string_view xml_;
};

}  // namespace tessaro::ulmepay
