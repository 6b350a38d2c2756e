// The scanner's parameters, commands and queries that this library uses.
#pragma once

#include "tessaro/ikor/barcode/iscp.h"

namespace tessaro::ikor::iscp {

// Parameters.
inline constexpr Address kUpcAAsEan13{0x4B, 0x5A};
inline constexpr Address kUpcEAsUpcA{0x4B, 0x5B};
inline constexpr Address kEan8AsEan13{0x4B, 0x5C};
// A count from 2 to 8; `setMultiCodeCount` ignores other numbers. With function 0x41 it is read
// back as one byte, while `kScanTimeout`, with 0x80, is read as two.
inline constexpr Address kMultiCodeCount{0x59, 0x41};
inline constexpr Address kPreamble{0x60, 0xC0};
inline constexpr Address kPostamble{0x60, 0xC1};
// Written as 1 for the single-read mode and as 0 for the other modes that
// `configureBarCodeReaderMode` knows.
inline constexpr Address kStopAfterOneRead{0x70, 0x46};
inline constexpr Address kScanTimeout{0x70, 0x80};
inline constexpr Address kGoodScanBeep{0x72, 0x41};
inline constexpr Address kBeepEnabled{0x72, 0x44};
inline constexpr Address kBeepVolume{0x72, 0x45};
inline constexpr Address kBeepFrequency{0x72, 0x80};
inline constexpr Address kBeepLength{0x72, 0x81};
// Set to 1 by the first entry of the write that prepares a snapshot.
inline constexpr Address kPacketedData{0x73, 0x40};
inline constexpr Address kScanFrequency{0x75, 0x80};
// `readImagerMode` derives one mode number from this, `kIlluminationMode` and `kLightingMode`. A
// value other than 1 here already settles it as 0.
inline constexpr Address kImagerDecodeMode{0x7B, 0x40};
inline constexpr Address kLightingMode{0x7B, 0x41};
inline constexpr Address kLightingGoal{0x7B, 0x42};
inline constexpr Address kIlluminationMode{0x7B, 0x43};
inline constexpr Address kAimerFlashing{0x7B, 0x44};
inline constexpr Address kIlluminationLevel{0x7B, 0x46};
inline constexpr Address kOneCodeAtATime{0x7B, 0x54};

// Commands.
inline constexpr Address kScan{0x20, 0x40};
// Argument 1 starts the test and 0 stops it, as for `kScan`.
inline constexpr Address kEfficiencyTest{0x20, 0x41};
inline constexpr Address kReset{0x30, 0x02};
inline constexpr Address kSuspend{0x30, 0x03};
inline constexpr Address kPowerDown{0x30, 0x06};
inline constexpr Address kHibernate{0x30, 0x09};
inline constexpr Address kSuccessFeedback{0x30, 0x45};
// Takes a two-byte length, then three two-byte numbers.
inline constexpr Address kPlayBeep{0x30, 0xC0};
inline constexpr Address kFactoryReset{0x40, 0x02};
inline constexpr Address kDisableAllSymbologies{0x40, 0x03};
inline constexpr Address kOtherFactoryReset{0x40, 0x04};
inline constexpr Address kParameterLock{0x40, 0x40};
inline constexpr Address kImagerMode{0x40, 0x50};
inline constexpr Address kConfigurationSession{0x50, 0x40};

// Queries.
inline constexpr Address kMaxReceiveFrameSize{0x30, 0x80};
// The status frame that answers repeats this address after its class; byte 4 holds the length of
// the text that starts at byte 5.
inline constexpr Address kFirmwareVersion{0x30, 0xC0};

}  // namespace tessaro::ikor::iscp
