// Regular expressions in Perl's syntax over UTF-8 text, and character classes beyond ASCII.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::platform {

struct RegexMatch {
  /// Where the match starts, in bytes.
  std::size_t offset = 0;
  /// The whole match, then each group. A group that took no part is empty.
  std::vector<std::string> groups;
};

/// A compiled pattern, usable from any number of threads. `\d`, `\w`, `\s` and `\b` mean ASCII. Malformed bytes in a
/// text match nothing. Matching uses no stack to speak of, and one that would take unreasonable work counts as failed.
///
///     static const auto& digits = *new Regex("[0-9]+");
class Regex {
 public:
  enum class Case { sensitive, ignored };

  /// Throws an `Exception` for a malformed pattern.
  explicit Regex(std::string_view pattern, Case letterCase = Case::sensitive);

  /// Whether the whole text is one match.
  bool matches(std::string_view text) const;
  /// The first match anywhere in the text.
  std::optional<RegexMatch> find(std::string_view text) const;
  /// Every match, left to right, without overlaps.
  std::vector<RegexMatch> findAll(std::string_view text) const;
  /// Replaces every match. In `replacement`, "$0" to "$9" stand for the groups.
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  class Program;
  std::shared_ptr<const Program> program_;
};

/// Whether Unicode classes the character as a letter, a mark or a number.
bool isLetterOrDigit(char32_t character);

}  // namespace tessaro::platform
