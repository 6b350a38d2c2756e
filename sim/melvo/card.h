// A payment card as a simulated Melvo reader sees it.
#pragma once

#include <cstdint>
#include <string>

#include "sim/melvo/codec.h"

namespace tessaro::sim {

struct MelvoCard {
  enum class Decision { goOnline, approve, decline };

  std::string pan = "4761739001010119";
  /// YYMM.
  std::string expiry = "2812";
  /// A first digit of 2 or 6 tells a swipe that the card has a chip.
  std::string serviceCode = "201";
  std::string holderName = "TEST/CARD";
  Bytes aid{0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10};
  std::string applicationLabel = "CREDIT";
  /// Tag 9F34. By default a PIN that the card checked; 1E 03 00 asks for a signature.
  Bytes cvmResults{0x41, 0x03, 0x02};
  /// Further encoded objects for the answer to a start.
  Bytes extraObjects;
  /// What a swipe gives as encrypted data and key serial number. They are opaque: no key opens them.
  Bytes sredData{0x9A, 0x3C, 0x71, 0xE2, 0x05, 0xD8, 0x4B, 0xF6, 0x10, 0x8D, 0x27, 0xC4, 0x6E, 0xB9, 0x53, 0xA0};
  Bytes sredKsn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01};

  /// If not, a dip is reported as present but not EMV-compatible.
  bool chipWorks = true;
  /// Any other status fails the start: `mpi::kCardBlocked`, `mpi::kTapFailed` and so on.
  std::uint16_t startStatus = mpi::kSuccess;
  Decision firstDecision = Decision::goOnline;
  /// After going online the card approves if tag 8A is "00", "10" or "11", unless it overrules the issuer.
  bool overrulesApproval = false;
  /// What it does with a continuation that has no tag 8A.
  bool approvesWithoutAnswer = false;

  /// The first six and the last four digits, with stars between.
  std::string maskedPan() const;
  /// With both sentinels.
  std::string maskedTrack2() const;
};

/// The card's E3, E4 or E5 template for a start command.
mpi::Reply answerStart(const MelvoCard& card, const mpi::Command& start);
/// Its E3 or E5 template for the continuation.
mpi::Reply answerContinuation(const MelvoCard& card, const mpi::Command& start, const mpi::Command& continuation);

}  // namespace tessaro::sim
