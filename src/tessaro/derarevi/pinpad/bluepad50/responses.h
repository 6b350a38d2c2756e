// Reads the BluePad-50's messages, which begin with their status bytes. A damaged one gives an empty result.
#pragma once

#include "tessaro/derarevi/model/tlv.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi::Bluepad50Responses {

/// The contents of the message's first object, by lower-case hexadecimal tag.
TlvUtils::TagValues getE1Template(ByteView message);
inline TlvUtils::TagValues processGetInformationResponse(ByteView message) { return getE1Template(message); }
inline TlvUtils::TagValues processUnsolicitedResponse(ByteView message) { return getE1Template(message); }

/// The pad keeps local time. It is given a date without the century, but answers with it.
std::optional<platform::WallTime> processGetDateTimeResponse(ByteView message);
std::vector<CEXIccTag> processIccTagsTemplate(ByteView message);
TlvUtils::IccTagsAndValues processIccTagsTemplateData(ByteView message);
std::optional<std::int64_t> processKeyStatusResponse(ByteView message);
std::optional<std::int64_t> processGratuityResponse(ByteView message);

}  // namespace tessaro::derarevi::Bluepad50Responses
