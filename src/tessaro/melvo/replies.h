// Finding things in a reply, and reading a reply into a result model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessaro/melvo/frame.h"
#include "tessaro/melvo/models.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::melvo {

namespace MPIUtil {

/// The match with that index, or a null pointer. The matches of a level count first, then those inside each of its
/// objects in turn. A tag that the library does not know is found only as `tag::kUnknownMarker`.
const MPITLVObject* tlvObjectFromArray(std::span<const MPITLVObject> objects, TagNumber tag, std::size_t index = 0);
/// `currentIndex` counts the matches that have been passed over.
const MPITLVObject* tlvObjectFromArray(std::span<const MPITLVObject> objects, TagNumber tag, std::size_t index,
                                       std::size_t& currentIndex);
/// Searches the children; the object itself is never a match.
const MPITLVObject* tlvObjectFromTLVObject(const MPITLVObject& object, TagNumber tag, std::size_t index = 0);

bool isDeviceConnected(const MPIResponseData& reply);
bool isDeviceRebooted(const MPIResponseData& reply);

/// Files without a version are left out. A null pointer gives an empty map.
VersionMap configVersionsFromTLVObjectOfGetConfiguration(const MPITLVObject* responseData);

}  // namespace MPIUtil

/// The `data()` of a match.
std::optional<std::string> textOfTag(std::span<const MPITLVObject> objects, TagNumber tag, std::size_t index = 0);
/// The value of the first match, within `objects`. Empty without one.
ByteView valueOfTag(std::span<const MPITLVObject> objects, TagNumber tag);
/// 0 without a match, or for an empty value.
std::uint8_t firstByteOfTag(std::span<const MPITLVObject> objects, TagNumber tag);

/// Nothing unless it starts with ";". Of a track that is cut short, only the complete fields are given.
std::optional<Track2Data> parseMaskedTrack2(std::string_view text);
std::optional<ServiceCode> parseServiceCode(std::string_view text);

// Each gives nothing for a reply that is not a success.

/// Also nothing for a reply without a card status.
std::optional<CardData> readCardData(const MPIResponseData& reply);
std::optional<SoftwareInfo> readSoftwareInfo(const MPIResponseData& reply);
std::optional<VersionMap> readConfiguration(const MPIResponseData& reply);
std::optional<VersionMap> readDeviceCapabilities(const MPIResponseData& reply);
/// The reader keeps local time.
std::optional<platform::WallTime> readSystemClock(const MPIResponseData& reply);
/// Also nothing for a reply with neither field.
std::optional<OnlinePinResponse> readOnlinePin(const MPIResponseData& reply);
std::optional<P2PEStatus> readP2PEStatus(const MPIResponseData& reply);

/// 0 for success, and only then: a failure that gives no code is `kSpoolFailed`.
std::uint8_t readSpoolResult(const MPIResponseData& reply);
inline constexpr std::uint8_t kSpoolFailed = 0xFF;

/// From the reply to selecting a file; 0 if it does not say.
std::uint64_t readFileSize(const MPIResponseData& reply);

}  // namespace tessaro::melvo
