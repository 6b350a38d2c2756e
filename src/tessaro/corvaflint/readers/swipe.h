// From what each reader makes of a magnetic stripe to a card.
#pragma once

#include <memory>

#include "tessaro/corvaflint/rest/card.h"

namespace tessaro::melvo {
struct CardData;
}

namespace tessaro::corvaflint {

/// `probedKsn` stands in for a key serial number that the swipe lacks.
std::shared_ptr<CFTCard> cardFromElement(const Value& decoded, const std::string& probedKsn);
[[nodiscard]] Result<std::shared_ptr<CFTCard>> cardFromShuttle(ByteView cardData);
[[nodiscard]] Result<std::shared_ptr<CFTCard>> cardFromEclipse(const Value& cardData, bool isFallback);
[[nodiscard]] Result<std::shared_ptr<CFTCard>> cardFromMelvo(const melvo::CardData& cardData, bool isFallback);

}  // namespace tessaro::corvaflint
