/*
 * Stores one of eight kinds of data in a variant and gives typed access to it. Scalars and text
 * are handed out as copies, while bytes, lists, maps and entries come as pointers or references
 * into the value, which end with the data they point to. Lists and maps hold further values, so
 * copying, comparing and `description` work down through the whole tree.
 */
#include "tessaro/core/value.h"

#include <ostream>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"

namespace tessaro {
namespace {

// Turns the null pointer that `std::get_if` gives for another kind into an empty optional.
template <typename T>
std::optional<T> copyOf(const T* value) {
  if (value == nullptr) return std::nullopt;
  return *value;
}

struct Describer {
  std::string operator()(std::monostate) const { return "null"; }
  std::string operator()(bool boolean) const { return boolean ? "true" : "false"; }
  std::string operator()(std::int64_t integer) const { return std::to_string(integer); }
  std::string operator()(const Decimal& decimal) const { return decimal.text(); }
  std::string operator()(const std::string& text) const { return text; }
  std::string operator()(const Bytes& bytes) const { return "<" + toHexLower(bytes) + ">"; }

  std::string operator()(const Value::List& list) const {
    std::vector<std::string> items;
    for (const Value& item : list) items.push_back(item.description());
    return "[" + join(items, ", ") + "]";
  }

  // Entries come in key order, whatever the order of insertion, and text is not quoted: {"Tender",
  // "Credit"} and {"Amount", "12.34"} read "{Amount: 12.34, Tender: Credit}".
  std::string operator()(const Value::Map& map) const {
    std::vector<std::string> entries;
    for (const auto& [key, value] : map) entries.push_back(key + ": " + value.description());
    return "{" + join(entries, ", ") + "}";
  }
};

}  // namespace

Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(Decimal decimal) : data_(decimal) {}
Value::Value(std::string text) : data_(std::move(text)) {}
Value::Value(std::string_view text) : data_(std::string(text)) {}
// Without this overload a literal would fit `std::string` and `std::string_view` equally well and
// not compile. The pointer must not be null.
Value::Value(const char* text) : data_(std::string(text)) {}
Value::Value(Bytes bytes) : data_(std::move(bytes)) {}
Value::Value(List list) : data_(std::move(list)) {}
Value::Value(Map map) : data_(std::move(map)) {}

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value::~Value() = default;

// Both assignments go through a temporary, because `other` may be a part of this value.
Value& Value::operator=(const Value& other) { return *this = Value(other); }

Value& Value::operator=(Value&& other) noexcept {
  // Assigning a list's own first item to the list's value shows why: replacing `data_` destroys
  // the list and `other` with it, so the contents must already be out. Assigning a value to itself
  // also leaves it intact.
  auto data = std::move(other.data_);
  data_ = std::move(data);
  return *this;
}

bool Value::isNull() const { return std::holds_alternative<std::monostate>(data_); }

std::optional<bool> Value::boolean() const { return copyOf(std::get_if<bool>(&data_)); }

std::optional<std::int64_t> Value::integer() const { return copyOf(std::get_if<std::int64_t>(&data_)); }

std::optional<Decimal> Value::number() const {
  // The one reader that accepts two kinds. `integer` does not do the reverse, even for a `Decimal`
  // without a fraction.
  if (const auto whole = integer()) return Decimal(*whole);
  return copyOf(std::get_if<Decimal>(&data_));
}

std::optional<std::string> Value::text() const { return copyOf(std::get_if<std::string>(&data_)); }

const Bytes* Value::bytes() const { return std::get_if<Bytes>(&data_); }

const Value::List* Value::list() const { return std::get_if<List>(&data_); }

Value::List* Value::list() { return std::get_if<List>(&data_); }

const Value::Map* Value::map() const { return std::get_if<Map>(&data_); }

Value::Map* Value::map() { return std::get_if<Map>(&data_); }

const Value* Value::find(std::string_view key) const {
  const Map* entries = map();
  if (entries == nullptr) return nullptr;
  // The map's `std::less<>` lets the view be compared directly, without building a string for the
  // key.
  const auto entry = entries->find(key);
  return entry == entries->end() ? nullptr : &entry->second;
}

const Value& Value::operator[](std::string_view key) const {
  // One shared null, never destroyed, so the reference stays good even while the program shuts
  // down. Looking up a key in it gives the same null again, which lets lookups be chained past a
  // missing entry.
  static const auto& null = *new Value;
  const Value* entry = find(key);
  return entry != nullptr ? *entry : null;
}

void Value::set(std::string_view key, Value value) {
  // Whatever the value held before is lost here, a list or text included.
  if (map() == nullptr) data_ = Map{};
  map()->insert_or_assign(std::string(key), std::move(value));
}

void Value::erase(std::string_view key) {
  // Does nothing for a missing key or a value that is not a map. `std::map::erase` compares with
  // other key types only from C++23 on, hence the string.
  if (Map* entries = map()) entries->erase(std::string(key));
}

std::string Value::description() const { return std::visit(Describer{}, data_); }

// The kinds must match as well as the contents, so the integer 1 equals neither `true` nor a
// `Decimal` of 1.
bool Value::operator==(const Value& other) const { return data_ == other.data_; }

void PrintTo(const Value& value, std::ostream* stream) { *stream << value.description(); }

}  // namespace tessaro
