// How the simulated XML gateway reads requests and writes answers.
#pragma once

#include <string>
#include <string_view>

#include "sim/derarevi/gateway.h"

namespace tessaro::sim {

/// A body that is not a well-formed document gives a request without fields.
DeraReviRequest readDeraReviRequest(const HttpsRequest& request);
std::string writeDeraReviAnswer(const DeraReviRequest& request, const DeraReviAnswer& answer,
                                std::string_view reference);

// Bodies are in the character set that the request's "Content-Type" names.
std::string decodedBody(const HttpsRequest& request);
HttpsReply encodedReply(const HttpsRequest& request, std::string_view text);

}  // namespace tessaro::sim
