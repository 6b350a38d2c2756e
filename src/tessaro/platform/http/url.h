// URLs and forms as text. Percent-encoding itself is in "tessaro/core/encoding.h".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::platform {

/// The components of "scheme://userInfo@host:port/path?query#fragment", each as written and still percent-encoded.
struct Url {
  std::string scheme;
  std::optional<std::string> userInfo;
  std::string host;  ///< An IPv6 address keeps its brackets.
  std::optional<std::uint16_t> port;
  std::string path;  ///< Empty, or beginning with "/".
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  /// Nothing without a scheme and a host, for a bad port, or for a blank, a backslash or anything but printable ASCII.
  static std::optional<Url> parse(std::string_view text);

  /// A path that lacks its leading "/" is given one.
  std::string text() const;

  bool operator==(const Url&) const = default;
};

/// Outside text as exactly one segment of a path. Nothing for "", "." and "..", which no encoding makes harmless.
std::optional<std::string> encodePathSegment(std::string_view text);

/// The fields of a form body or a query, in order. A name may occur more than once.
using FormFields = std::vector<std::pair<std::string, std::string>>;

/// "a=1&b=x%20y": everything but letters, digits and "-._~" is percent-encoded.
std::string encodeForm(const FormFields& fields);
/// "+" is a blank, and a field without "=" has an empty value. A name or value with a broken escape keeps its "%"s.
FormFields decodeForm(std::string_view text);
/// The first value under that name.
std::optional<std::string> formValue(const FormFields& fields, std::string_view name);

}  // namespace tessaro::platform
