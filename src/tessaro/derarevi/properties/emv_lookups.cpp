// The EMV parameters of one card application.
#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;

/// The first five bytes of an application identifier name its provider.
std::optional<std::string_view> providerOf(std::string_view aid) { return slice(aid, 0, 10); }

// Returns a pointer into the list, valid while the list is unchanged, or null if the list or the
// AID is absent or nothing matches. Among several entries of one provider the first in the list
// wins.
template <typename Element>
const Element* findByAid(const OptionalList<Element>& list, OptionalTextView aid) {
  if (!list || !aid) return nullptr;
  // The whole list is searched for the exact AID first, so an exact entry wins even if one from
  // the same provider stands before it.
  auto found = std::ranges::find(*list, *aid, &Element::aid);
  // An AID without a provider skips the second pass, since two absent providers would compare
  // equal and match unrelated entries. With one, A0000000032010 can use the entry for
  // A0000000031010, as both begin with A000000003.
  if (const auto provider = providerOf(*aid); provider && found == list->end()) {
    found = std::ranges::find_if(*list, [&](const Element& element) { return providerOf(element.aid) == provider; });
  }
  return found == list->end() ? nullptr : &*found;
}

// There is no default here: without a matching entry the result is absent, while an entry's empty
// field comes back as an empty text.
OptionalText fieldFor(OptionalTextView aid, const OptionalList<ApplicationData>& list,
                      std::string ApplicationData::*field) {
  const auto* data = findByAid(list, aid);
  return data ? data->*field : OptionalText{};
}

// Given "1000|A0000000031010,500", that AID yields 500, and so does A0000000032010 through its
// provider, while A0000000041010 yields 1000. An absent AID also gets the default, which may
// itself be absent.
OptionalText valueFor(OptionalTextView aid, const OptionalList<ValuePair>& exceptions, const OptionalText& fallback) {
  const auto* exception = findByAid(exceptions, aid);
  return exception ? exception->value : fallback;
}

}  // namespace

OptionalText Properties::getApplicationVersionNumber(OptionalTextView aid) const {
  return fieldFor(aid, internal_.applicationData, &ApplicationData::versionNumber);
}

// The three action codes are looked up separately but by the same rule, so for one AID they come
// from the same entry.
OptionalText Properties::getTACDefault(OptionalTextView aid) const {
  return fieldFor(aid, internal_.applicationData, &ApplicationData::tacDefault);
}

OptionalText Properties::getTACDenial(OptionalTextView aid) const {
  return fieldFor(aid, internal_.applicationData, &ApplicationData::tacDenial);
}

OptionalText Properties::getTACOnline(OptionalTextView aid) const {
  return fieldFor(aid, internal_.applicationData, &ApplicationData::tacOnline);
}

OptionalText Properties::getTerminalRiskManagementData(OptionalTextView aid) const {
  return valueFor(aid, internal_.terminalRiskManagementDataSet, internal_.defaultTerminalRiskManagementData);
}

OptionalText Properties::getForceOnline(OptionalTextView aid) const {
  return valueFor(aid, internal_.forceOnlineSet, internal_.defaultForceOnline);
}

OptionalText Properties::getRandomTargetPercentage(OptionalTextView aid) const {
  return valueFor(aid, internal_.randomTargetPercentageSet, internal_.defaultRandomTargetPercentage);
}

// Looked up independently of the target percentage, so one of the two may come from an exception
// and the other from its default.
OptionalText Properties::getMaxRandomTargetPercentage(OptionalTextView aid) const {
  return valueFor(aid, internal_.maxRandomTargetPercentageSet, internal_.defaultMaxRandomTargetPercentage);
}

OptionalText Properties::getRandomThresholdValue(OptionalTextView aid) const {
  return valueFor(aid, internal_.randomThresholdValueSet, internal_.defaultRandomThresholdValue);
}

// A text for each application, separate from the numeric `emvFloorLimit` setting.
OptionalText Properties::getFloorLimit(OptionalTextView aid) const {
  return valueFor(aid, internal_.floorLimitSet, internal_.defaultFloorLimit);
}

OptionalText Properties::getTdol(OptionalTextView aid) const {
  return valueFor(aid, internal_.tdolSet, internal_.defaultTdol);
}

OptionalText Properties::getDdol(OptionalTextView aid) const {
  return valueFor(aid, internal_.ddolSet, internal_.defaultDdol);
}

}  // namespace tessaro::derarevi
