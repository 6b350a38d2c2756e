// The loosely typed value that dictionaries are made of at a public boundary.
#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/decimal.h"

namespace tessaro {

/// Null, a boolean, an integer, a `Decimal`, text, bytes, a list or a map. Reading never throws and never converts:
/// asking for the wrong kind gives nothing, so `reply["data"]["name"].text()` is safe on any reply.
///
///     Value sale = Value::Map{{"Amount", "12.34"}, {"Tender", "Credit"}};
class Value {
 public:
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;

  Value();
  Value(std::nullptr_t);
  template <std::same_as<bool> Boolean>
  Value(Boolean boolean) : data_(boolean) {}
  template <std::integral Integer>
    requires(!std::same_as<Integer, bool> && !std::same_as<Integer, char>)
  Value(Integer integer) : data_(static_cast<std::int64_t>(integer)) {}
  Value(Decimal decimal);
  Value(std::string text);
  Value(std::string_view text);
  Value(const char* text);
  Value(Bytes bytes);
  Value(List list);
  Value(Map map);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  bool isNull() const;
  std::optional<bool> boolean() const;
  std::optional<std::int64_t> integer() const;
  /// An integer or a `Decimal`.
  std::optional<Decimal> number() const;
  std::optional<std::string> text() const;
  const Bytes* bytes() const;
  const List* list() const;
  List* list();
  const Map* map() const;
  Map* map();

  /// The entry under `key`, or a null pointer if there is none or this is not a map. Tells absent from null.
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  /// The entry under `key`, or null.
  const Value& operator[](std::string_view key) const;
  /// Adds or replaces an entry. A value that is not a map becomes an empty one first.
  void set(std::string_view key, Value value);
  void erase(std::string_view key);

  /// For people to read: text as it is, numbers in digits, bytes in hexadecimal, lists and maps in brackets.
  std::string description() const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, Decimal, std::string, Bytes, List, Map> data_;
};

/// Lets GoogleTest show a value. It is no stream operator, which every type that converts to `Value` would pick up.
void PrintTo(const Value& value, std::ostream* stream);

}  // namespace tessaro
