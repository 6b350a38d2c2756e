/*
 * Parses JSON into a `Value` and writes a `Value` as JSON. For reading, the library's parser sends
 * events to ValueBuilder, which keeps the open containers on a stack and puts each finished value
 * into the innermost one. An event that returns false stops the parser, and the error waits in the
 * builder for take(). For writing, JsonWriter walks the value recursively and appends to one
 * string.
 */
#include "tessaro/platform/documents/json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"

namespace tessaro::platform {
namespace {

/// Builds a `Value` from the parser's events, whose names are the parser's choice.
class ValueBuilder {
 public:
  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(std::int64_t value) { return add(value); }
  bool number_unsigned(std::uint64_t value) {
    // 9223372036854775807 still becomes an integer, while 9223372036854775808 goes on by its
    // digits as a decimal. The parser reports negative integers through number_integer().
    if (value <= std::numeric_limits<std::int64_t>::max()) return add(value);
    return addDecimal(std::to_string(value));
  }
  // The double is ignored in favour of the digits. Where the locale has a decimal comma, "1,5e-3"
  // arrives and becomes "1.5e-3".
  bool number_float(double /*approximation*/, std::string digits) {
    // The parser has put the locale's decimal point into its copy of the number.
    std::ranges::replace_if(
        digits, [](char c) { return !isDigit(c) && !isLetter(c) && c != '+' && c != '-'; }, '.');
    return addDecimal(digits);
  }
  bool string(std::string& value) { return add(std::move(value)); }
  bool binary(nlohmann::json::binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*size*/) { return open(Value::Map{}); }
  bool start_array(std::size_t /*size*/) { return open(Value::List{}); }
  bool key(std::string& key) {
    // The key waits here until its value is complete. A nested object has its own container and
    // key, so it does not overwrite this one.
    open_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& /*token*/, const std::exception& /*error*/) {
    return refuse(kJsonMalformed, fmt::format("malformed JSON at byte {}", position));
  }

  Result<Value> take() { return std::move(result_); }

 private:
  // A list or map still being filled. `key` belongs to the map entry being read and stays empty
  // for a list.
  struct Container {
    Value value;
    std::string key;
  };

  bool add(Value value) {
    if (open_.empty()) {
      // With no container open, this is the outermost value and thus the result.
      result_ = std::move(value);
    } else if (Value::List* list = open_.back().value.list()) {
      list->push_back(std::move(value));
    } else {
      open_.back().value.set(open_.back().key, std::move(value));
    }
    return true;
  }

  bool addDecimal(std::string_view digits) {
    const auto number = Decimal::parse(digits);
    return number ? add(*number) : refuse(kJsonMalformed, "a JSON number is out of range");
  }

  bool open(Value container) {
    // Checked before the push, so 128 containers may be open at once and the 129th is refused.
    if (open_.size() == kJsonMaxDepth) return refuse(kJsonTooDeep, "JSON nested too deeply");
    open_.push_back({std::move(container), {}});
    return true;
  }

  bool close() {
    // The container must leave the stack before add() runs, which would otherwise take it for its
    // own parent.
    Value finished = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(finished));
  }

  // Stores the error and returns false for the event to pass on, so that the parser stops and no
  // later value replaces the error.
  bool refuse(int code, std::string description) {
    result_ = fail(kJsonErrorDomain, code, std::move(description));
    return false;
  }

  std::vector<Container> open_;
  Result<Value> result_;
};

class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style) : pretty_(style == JsonStyle::pretty) {}

  void write(const Value& value) {
    if (const auto* map = value.map()) {
      writeEach('{', *map, '}');
    } else if (const auto* list = value.list()) {
      writeEach('[', *list, ']');
    } else if (const auto text = value.text()) {
      writeText(*text);
    } else if (const auto* bytes = value.bytes()) {
      writeText(toBase64(*bytes));
    } else if (const auto number = value.number()) {
      out_ += number->text();
    } else if (const auto boolean = value.boolean()) {
      out_ += *boolean ? "true" : "false";
    } else {
      out_ += "null";
    }
  }

  std::string take() { return std::move(out_); }

 private:
  // The overload that writeEach() reaches for the entries of a map, where list items go to the
  // public one.
  void write(const Value::Map::value_type& entry) {
    writeText(entry.first);
    out_ += pretty_ ? " : " : ":";
    write(entry.second);
  }

  template <typename Container>
  void writeEach(char opening, const Container& items, char closing) {
    out_ += opening;
    ++depth_;
    std::string_view separator;
    for (const auto& item : items) {
      // exchange() yields the old separator, which is empty before the first item and a comma from
      // then on.
      out_ += std::exchange(separator, ",");
      breakLine();
      write(item);
    }
    --depth_;
    // Runs after the depth has dropped, so the closing bracket lines up with the line that opened
    // it. Empty containers stay "{}" or "[]" in the pretty style too.
    if (!items.empty()) breakLine();
    out_ += closing;
  }

  void breakLine() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * depth_, ' ');
  }

  void writeText(std::string_view text) {
    // Decoding puts U+FFFD in place of malformed bytes, so the new text is valid and the method
    // calls itself only once.
    if (!utf8::isValid(text)) return writeText(utf8::encode(utf8::decode(text)));
    // The two strings run in parallel: a line feed is found at index 4 of the first, and index 4
    // of the second is the letter n.
    constexpr std::string_view kEscaped = "\"\\\b\f\n\r\t";
    constexpr std::string_view kEscapeLetters = "\"\\bfnrt";
    out_ += '"';
    for (const char c : text) {
      if (const std::size_t index = kEscaped.find(c); index != std::string_view::npos) {
        out_ += '\\';
        out_ += kEscapeLetters[index];
      } else if (static_cast<unsigned char>(c) < ' ') {
        out_ += fmt::format("\\u{:04x}", static_cast<int>(c));
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }

  bool pretty_;
  std::size_t depth_ = 0;
  std::string out_;
};

}  // namespace

Result<Value> parseJson(std::string_view text) {
  // The parser would take a NUL for the end of the text and overlook what follows it.
  if (const std::size_t position = text.find('\0'); position != std::string_view::npos) {
    // Positions count from 1, so a NUL at the very start is at byte 1.
    return fail(kJsonErrorDomain, kJsonMalformed, fmt::format("malformed JSON at byte {}", position + 1));
  }
  ValueBuilder builder;
  // The returned flag can be ignored, because a failure has already been stored by refuse().
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  return builder.take();
}

std::string toJson(const Value& value, JsonStyle style) {
  JsonWriter writer(style);
  writer.write(value);
  return writer.take();
}

}  // namespace tessaro::platform
