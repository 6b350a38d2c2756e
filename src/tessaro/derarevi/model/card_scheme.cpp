/*
 * Finds a card scheme by number, by application identifier or by issuer number. The lookups go
 * through fixed tables and return a pointer into kSchemes, or null when nothing matches, so
 * comparing addresses works. The first match wins, which makes the order of kSchemes part of the
 * issuer lookup.
 */
#include "tessaro/derarevi/model/card_scheme.h"

#include <algorithm>

#include "tessaro/core/text.h"

namespace tessaro::derarevi {
namespace {

constexpr CCRange kVisa[]{{400000, 499999}};
constexpr CCRange kMasterCard[]{{222100, 272099}, {510000, 559999}};
// The second range takes in Discover's, and scheme 3 is tried before scheme 7. So 601105 has to be
// excluded here to reach Discover, while 601110 is in no exclusion and stays Maestro.
constexpr CCRange kMaestro[]{{500000, 509999}, {560000, 699999}};
// Discover's ranges, which Maestro would otherwise claim first, and five that belong to nobody.
constexpr CCRange kNotMaestro[]{{601100, 601109}, {601120, 601149}, {601174, 601174}, {601177, 601179},
                                {601186, 601199}, {644000, 659999}, {675924, 675924}, {675938, 675938},
                                {675940, 675940}, {675963, 675970}, {675976, 675976}};
constexpr CCRange kAmex[]{{340000, 349999}, {370000, 379999}};
constexpr CCRange kJcb[]{{352800, 352899}};
constexpr CCRange kDiners[]{{300000, 305999}, {309500, 309599}, {360000, 369999}, {380000, 399999}};
constexpr CCRange kDiscover[]{{601100, 601109}, {601120, 601149}, {601174, 601174},
                              {601177, 601179}, {601186, 601199}, {644000, 659999}};

// The header gives the numbers their names.
constexpr CCCardSchemeID kSchemes[]{
    {1, kVisa},
    {2, kMasterCard},
    {3, kMaestro, kNotMaestro},
    {4, kAmex},
    {5, kJcb},
    {6, kDiners},
    {7, kDiscover},
    {8},
    {9},
    {10},
    {11},
    {12},
    {100},
    {101},
    {1241},
    {3721},
    {9401},
    {9402},
};

struct AidPrefix {
  std::string_view prefix;
  // A function and not a pointer, because the lookup behind it is not constexpr and its result
  // could not stand in a constexpr table.
  const CCCardSchemeID* (*scheme)();
};

// No prefix begins another, so their order does not matter. MasterCard and Maestro share
// A000000004 and need the longer prefixes to be told apart.
constexpr AidPrefix kAidPrefixes[]{
    {"A000000003", CCCardSchemeID::Visa},        {"A000000098", CCCardSchemeID::Visa},
    {"A000000241", CCCardSchemeID::Visa},        {"A0000000041010", CCCardSchemeID::MasterCard},
    {"A0000000043060", CCCardSchemeID::Maestro}, {"A000000025", CCCardSchemeID::Amex},
    {"A000000065", CCCardSchemeID::Jcb},         {"A000000324", CCCardSchemeID::Discover},
    {"A000000152", CCCardSchemeID::Diners},      {"A000000188", CCCardSchemeID::Diners},
};

}  // namespace

std::span<const CCCardSchemeID> CCCardSchemeID::cardSchemeIds() { return kSchemes; }

const CCCardSchemeID* CCCardSchemeID::cardSchemeIdForInt(std::int64_t id) {
  for (const auto& scheme : kSchemes) {
    if (scheme.cardSchemeID == id) return &scheme;
  }
  return nullptr;
}

const CCCardSchemeID* CCCardSchemeID::cardSchemeIdForAid(OptionalTextView aid) {
  for (const auto& [prefix, scheme] : kAidPrefixes) {
    if (orEmpty(aid).starts_with(prefix)) return scheme();
  }
  return nullptr;
}

const CCCardSchemeID* CCCardSchemeID::cardSchemeIdForIin(OptionalTextView iin) {
  const auto digits = slice(orEmpty(iin), 0, kIinLength);
  // A number masked within its first six characters ends here, while "412345******1234" goes on as
  // 412345 and gives Visa.
  if (!digits || !isAllDigits(*digits)) return nullptr;
  const auto number = leadingInteger(*digits);
  for (const auto& scheme : kSchemes) {
    if (scheme.hasIin(number)) return &scheme;
  }
  return nullptr;
}

bool CCCardSchemeID::hasIin(std::int64_t iin) const {
  const auto includesIin = [iin](const CCRange& range) { return range.includes(iin); };
  // An exclusion beats a range. A scheme without ranges matches no issuer number, as any_of is
  // false for an empty list.
  return std::ranges::none_of(binRangeExclusions, includesIin) && std::ranges::any_of(binRanges, includesIin);
}

std::uint64_t CCCardSchemeIdEnum::fromInt(std::int64_t id) {
  const auto* scheme = CCCardSchemeID::cardSchemeIdForInt(id);
  // The null test comes first because an unknown number would pass both comparisons.
  const bool isCard = scheme && scheme != CCCardSchemeID::Cash() && scheme != CCCardSchemeID::Cheque();
  return isCard ? static_cast<std::uint64_t>(id) : 0;
}

}  // namespace tessaro::derarevi
