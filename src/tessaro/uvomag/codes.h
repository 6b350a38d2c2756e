// The codes that the UvoMag library returns and the notifications that it posts.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaro::uvomag {

/// Whether a task was queued. How it ends is told by a notification.
enum class UmRet : std::int32_t {
  UMRET_SUCCESS = 0,
  UMRET_NO_READER = 1,
  UMRET_SDK_BUSY = 2,
  UMRET_MONO_AUDIO = 3,
  UMRET_ALREADY_CONNECTED = 4,
  UMRET_LOW_VOLUME = 5,
  UMRET_NOT_CONNECTED = 6,
  UMRET_NOT_APPLICABLE = 7,
  UMRET_INVALID_ARG = 8,
  UMRET_UF_INVALID_STR = 9,
  UMRET_UF_NO_FILE = 10,
  UMRET_UF_INVALID_FILE = 11,
};
using enum UmRet;
std::string_view UmRet_lookup(UmRet code);

/// All types are spoken to in the same way.
enum class UmReader : std::int32_t { unknown = 0, original = 1, pro = 2, uvoMag2 = 3, shuttle = 4 };
std::string_view UmReader_lookup(UmReader type);

/// Clearing the buffer counts as a command.
enum class UmTask : std::int32_t { none = 0, connect = 1, swipe = 2, command = 3, firmwareUpdate = 4 };

// Posted on the default notification centre, on the main thread. They carry no object unless one is named.
inline constexpr std::string_view uvoMagAttachmentNotification = "uvoMagAttachmentNotification";
inline constexpr std::string_view uvoMagDetachmentNotification = "uvoMagDetachmentNotification";
inline constexpr std::string_view uvoMagMonoAudioErrorNotification = "uvoMagMonoAudioErrorNotification";
inline constexpr std::string_view uvoMagPoweringNotification = "uvoMagPoweringNotification";
inline constexpr std::string_view uvoMagDidConnectNotification = "uvoMagDidConnectNotification";
/// The reader did not answer the connect task.
inline constexpr std::string_view uvoMagTimeoutNotification = "uvoMagTimeoutNotification";
inline constexpr std::string_view uvoMagDidDisconnectNotification = "uvoMagDidDisconnectNotification";
inline constexpr std::string_view uvoMagCmdSendingNotification = "uvoMagCmdSendingNotification";
/// The object is `Bytes`: the reader's reply, unchecked.
inline constexpr std::string_view uvoMagDidReceiveCmdNotification = "uvoMagDidReceiveCmdNotification";
inline constexpr std::string_view uvoMagCommandTimeout = "uvoMagCommandTimeout";
inline constexpr std::string_view uvoMagSwipeNotification = "uvoMagSwipeNotification";
/// A card is being heard. At most once for each `requestSwipe`.
inline constexpr std::string_view uvoMagDataProcessingNotification = "uvoMagDataProcessingNotification";
/// The object is `Bytes`: the card data, without the status byte.
inline constexpr std::string_view uvoMagDidReceiveDataNotification = "uvoMagDidReceiveDataNotification";
inline constexpr std::string_view uvoMagTimeoutSwipe = "uvoMagTimeoutSwipe";
/// The object is an `Error` in `kErrorDomain` whose code is a `FirmwareMessage`.
inline constexpr std::string_view uvoMagSystemMessageNotification = "uvoMagSystemMessageNotification";

// Clients may observe these, but they are never posted.
inline constexpr std::string_view uvoMagInsufficientPowerNotification = "uvoMagInsufficientPowerNotification";
inline constexpr std::string_view uvoMagInvalidSwipeNotification = "uvoMagInvalidSwipeNotification";

inline constexpr std::string_view kErrorDomain = "uvomag.mobile.reader";
/// In the `info` of a message that concerns one block: its index.
inline constexpr std::string_view kBlockNumberKey = "block_num";

/// Those below 300 report progress; the others end the update.
enum class FirmwareMessage : int {
  sendingBlock = 21,
  verifyingChecksum = 30,
  resendingBlock = 40,
  bootloaderFailed = 303,
  blockFailed = 305,
  checksumFailed = 306,
  cancelled = 307,
};

}  // namespace tessaro::uvomag
