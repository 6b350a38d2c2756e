/*
 * Matches, searches and replaces by means of PCRE2. A Regex shares one constant Program, which
 * holds the compiled pattern and the match limits, and each match() call makes its own match data,
 * so concurrent calls share nothing that changes. findAll() repeats match() from the end of the
 * previous match, and replaceAll() builds on findAll().
 */
#include "tessaro/platform/documents/regex.h"

// Must precede the PCRE2 header, where it makes the plain function names stand for the 8-bit
// versions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <new>

#include "tessaro/core/error.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"

namespace tessaro::platform {
namespace {

/// The most memory that one match may use for backtracking.
constexpr std::uint32_t kHeapLimitKibibytes = 32 * 1024;

template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

/// An empty view may hold a null pointer, which PCRE2 refuses.
PCRE2_SPTR units(std::string_view text) { return reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data()); }

void appendReplacement(std::string& to, std::string_view replacement, const RegexMatch& match) {
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    // A dollar sign counts only with a digit right behind it, and otherwise is copied. One digit
    // is taken, so "$12" means group 1 followed by a 2.
    if (replacement[i] != '$' || i + 1 == replacement.size() || !isDigit(replacement[i + 1])) {
      to += replacement[i];
      continue;
    }
    const auto group = static_cast<std::size_t>(replacement[++i] - '0');
    // A group number that the pattern lacks adds nothing.
    if (group < match.groups.size()) to += match.groups[group];
  }
}

}  // namespace

class Regex::Program {
 public:
  Program(std::string_view pattern, Case letterCase) {
    // PCRE2_MATCH_INVALID_UTF lets a search go on around malformed bytes, where PCRE2_UTF alone
    // would fail the whole call.
    const std::uint32_t options =
        PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (letterCase == Case::ignored ? PCRE2_CASELESS : 0);
    int error = 0;
    PCRE2_SIZE position = 0;
    code_.reset(pcre2_compile(units(pattern), pattern.size(), options, &error, &position, nullptr));
    if (!code_) throw Exception("InvalidPattern", fmt::format("\"{}\" is malformed at byte {}", pattern, position));
    if (!limits_) throw std::bad_alloc();
    pcre2_set_heap_limit(limits_.get(), kHeapLimitKibibytes);
  }

  std::optional<RegexMatch> match(std::string_view text, std::size_t from, std::uint32_t options) const {
    const Owned<pcre2_match_data> data(pcre2_match_data_create_from_pattern(code_.get(), nullptr),
                                       pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    const int groupsSet = pcre2_match(code_.get(), units(text), text.size(), from, options, data.get(), limits_.get());
    // Negative results cover both "no match" and errors such as reaching the heap limit, and
    // callers cannot tell them apart. Zero would mean too little room for the groups, but the
    // match data is sized from the pattern.
    if (groupsSet <= 0) return std::nullopt;

    const PCRE2_SIZE* bounds = pcre2_get_ovector_pointer(data.get());
    RegexMatch match{bounds[0], std::vector<std::string>(pcre2_get_ovector_count(data.get()))};
    // `groupsSet` is one more than the highest group that took part. For (a)|(b)|(c) on "b" it is
    // 3 while there are 4 slots: group 1 is unset and group 3 is never visited, so both stay
    // empty.
    for (int group = 0; group < groupsSet; ++group, bounds += 2) {
      if (bounds[0] != PCRE2_UNSET) match.groups[group] = text.substr(bounds[0], bounds[1] - bounds[0]);
    }
    return match;
  }

 private:
  Owned<pcre2_code> code_{nullptr, pcre2_code_free};
  Owned<pcre2_match_context> limits_{pcre2_match_context_create(nullptr), pcre2_match_context_free};
};

Regex::Regex(std::string_view pattern, Case letterCase) : program_(std::make_shared<Program>(pattern, letterCase)) {}

bool Regex::matches(std::string_view text) const {
  // The anchors alone would accept a match that stops at a malformed byte.
  return utf8::isValid(text) && program_->match(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<RegexMatch> Regex::find(std::string_view text) const { return program_->match(text, 0, 0); }

std::vector<RegexMatch> Regex::findAll(std::string_view text) const {
  std::vector<RegexMatch> found;
  std::size_t from = 0;
  std::uint32_t options = 0;
  while (auto match = program_->match(text, from, options)) {
    from = match->offset + match->groups[0].size();
    // After an empty match the search resumes at the same place, where another empty match is now
    // forbidden; otherwise the loop would never end. For x* on "ax" this finds "" at 0, "x" at 1
    // and "" at 2.
    options = match->groups[0].empty() ? PCRE2_NOTEMPTY_ATSTART : 0;
    found.push_back(std::move(*match));
  }
  return found;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  std::string result;
  std::size_t copied = 0;
  for (const RegexMatch& match : findAll(text)) {
    // Offsets refer to the original text, so inserted text is not searched again. With [0-9]+ and
    // "<$0>", "a1b22" becomes "a<1>b<22>".
    result += text.substr(copied, match.offset - copied);
    appendReplacement(result, replacement, match);
    copied = match.offset + match.groups[0].size();
  }
  result += text.substr(copied);
  return result;
}

bool isLetterOrDigit(char32_t character) {
  // Compiled on the first call and never destroyed, so it stays usable while the process shuts
  // down.
  static const auto& pattern = *new Regex(R"([\p{L}\p{M}\p{N}])");
  return pattern.matches(utf8::encode(character));
}

}  // namespace tessaro::platform
