/*
 * Takes URLs and form texts apart and puts them together again. `Url::parse` cuts from the back,
 * fragment, then query, then path, until only the authority is left for `readAuthority`. A URL's
 * components stay encoded, so `text` can join them without encoding anything. Forms are the
 * opposite: they are encoded before joining and decoded only after splitting, so that separators
 * inside a value survive.
 */
#include "tessaro/platform/http/url.h"

#include <algorithm>
#include <limits>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"

namespace tessaro::platform {
namespace {

/// Cuts `text` at the first `separator` and gives what followed it.
std::optional<std::string> cutAt(std::string_view& text, char separator) {
  // "k=v=w" cut at "=" leaves "k" and gives "v=w". Without a separator `text` is unchanged; with
  // one at the very end the result is an empty string, not nothing.
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string tail(text.substr(at + 1));
  text = text.substr(0, at);
  return tail;
}

bool isScheme(std::string_view text) {
  const auto isAllowed = [](char c) { return isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; };
  return !text.empty() && isLetter(text.front()) && std::ranges::all_of(text, isAllowed);
}

// The last "@" ends the user info, so earlier ones belong to it.
bool readAuthority(std::string_view authority, Url& url) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  // In an IPv6 address the search starts at the bracket: "[::1]:8080" gives the host "[::1]" and
  // the port 8080. Without a closing bracket no colon is found, and the next test refuses the
  // host.
  const auto colon = authority.find(':', authority.starts_with('[') ? authority.find(']') : 0);
  url.host = authority.substr(0, colon);
  if (url.host.empty() || url.host.starts_with('[') != url.host.ends_with(']')) return false;
  if (colon == std::string_view::npos || colon + 1 == authority.size()) return true;

  const auto digits = authority.substr(colon + 1);
  // 65535 passes. 65536 is refused before the cast could wrap it to 0.
  if (!isAllDigits(digits) || leadingInteger(digits) > std::numeric_limits<std::uint16_t>::max()) return false;
  url.port = static_cast<std::uint16_t>(leadingInteger(digits));
  return true;
}

// "+" is replaced before decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a b+c".
std::string decodeFormText(std::string_view text) {
  const std::string withBlanks = replaceAll(text, "+", " ");
  return percentDecode(withBlanks).value_or(withBlanks);
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  constexpr std::string_view kAfterScheme = "://";
  if (!std::ranges::all_of(text, [](char c) { return c > ' ' && c <= '~' && c != '\\'; })) return std::nullopt;
  const auto schemeEnd = text.find(kAfterScheme);
  if (schemeEnd == std::string_view::npos || !isScheme(text.substr(0, schemeEnd))) return std::nullopt;

  Url url;
  url.scheme = text.substr(0, schemeEnd);
  text.remove_prefix(schemeEnd + kAfterScheme.size());
  // The fragment goes first because it may contain "?" and "/", and the query before the path
  // because it may contain "/".
  url.fragment = cutAt(text, '#');
  url.query = cutAt(text, '?');
  if (const auto path = cutAt(text, '/')) url.path = '/' + *path;
  if (!readAuthority(text, url)) return std::nullopt;
  return url;
}

// A query or fragment that is present but empty keeps its "?" or "#".
std::string Url::text() const {
  std::string result = scheme + "://";
  if (userInfo) result += *userInfo + '@';
  result += host;
  if (port) result += ':' + std::to_string(*port);
  if (!path.empty() && !path.starts_with('/')) result += '/';
  result += path;
  if (query) result += '?' + *query;
  if (fragment) result += '#' + *fragment;
  return result;
}

std::optional<std::string> encodePathSegment(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  return percentEncode(text);
}

std::string encodeForm(const FormFields& fields) {
  std::vector<std::string> pairs;
  // Encoding comes before joining: "&" within a value becomes "%26" and cannot split the field.
  for (const auto& [name, value] : fields) pairs.push_back(percentEncode(name) + '=' + percentEncode(value));
  return join(pairs, "&");
}

FormFields decodeForm(std::string_view text) {
  FormFields fields;
  for (const std::string& pair : split(text, "&")) {
    // "a=1&&b=2" gives two fields, and an empty text none.
    if (pair.empty()) continue;
    std::string_view name = pair;
    const std::string value = cutAt(name, '=').value_or("");
    fields.emplace_back(decodeFormText(name), decodeFormText(value));
  }
  return fields;
}

// A missing field gives nothing, an empty one gives "".
std::optional<std::string> formValue(const FormFields& fields, std::string_view name) {
  const auto found = std::ranges::find(fields, name, &FormFields::value_type::first);
  if (found == fields.end()) return std::nullopt;
  return found->second;
}

}  // namespace tessaro::platform
