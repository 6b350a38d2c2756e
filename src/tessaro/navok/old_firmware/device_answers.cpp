// The reader's answers about itself, its keys and its settings.

#include <fmt/format.h>

#include "tessaro/core/encoding.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/old_firmware/answers.h"
#include "tessaro/navok/old_firmware/session.h"

namespace tessaro::navok::old_firmware {
namespace {

// An encrypted PIN answer is exactly the KSN and this many bytes; onEncryptedPin refuses other
// sizes.
constexpr std::size_t kPinBlockLength = 8;
// Handed to the sender's wait anew after each piece that is not the last, so it applies to the gap
// between pieces, not to the whole message.
constexpr auto kKeyPieceWait = 5s;

/// A payload too short for its two numbers reads as the last piece of none.
struct Piece {
  int total = 0;
  int number = 0;
  ByteView data{};
};

// The bytes 03 01 AA BB read as piece 1 of 3 with the data AA BB. The data stays a view into the
// payload, so whoever keeps it must copy it.
Piece pieceOf(ByteView payload) {
  return payload.size() < 2 ? Piece{} : Piece{payload[0], payload[1], payload.subspan(2)};
}

/// Nothing if a piece is missing.
std::optional<std::string> joined(const std::map<int, Bytes>& pieces, int total) {
  // Looks up each number from 1 to the total, so the order of arrival does not matter: with pieces
  // 1 and 3 of 3 stored, the search for 2 fails. A total of zero gives an empty string, not
  // nothing.
  std::string text;
  for (int number = 1; number <= total; ++number) {
    const auto piece = pieces.find(number);
    if (piece == pieces.end()) return std::nullopt;
    text += toHexUpper(piece->second);
  }
  return text;
}

}  // namespace

// The same answer serves two questions. If only the reader's presence was asked for, the flag is
// cleared and the delegate hears just that the reader is here; Sender::handleTimeout reports the
// opposite when no answer comes.
void Decoder::onDeviceInfo(ByteView payload) {
  if (session_.state.commandFormat == CommandFormat::mappingBytes) return;
  const auto info = parseDeviceInfo(payload);
  if (!info) return failOnLength("2");
  if (std::exchange(session_.state.isGettingProductInfo, false)) {
    return deliver(Call::deviceHere, kAnswerDelay, [this] {
      session_.stopSoonIfInBackground();
      session_.report(&Delegate::onDarEzude0DeviceHere, true);
    });
  }
  deliver(Call::deviceInfo, kAnswerDelay, [this, info = *info] {
    session_.stopSoonIfInBackground();
    session_.report(&Delegate::onDarEzude0ReturnDeviceInfo, info);
  });
}

void Decoder::onKsns(ByteView payload) {
  session_.idle();
  deliver(Call::ksn, kAnswerDelay, [this, ksns = parseKsns(payload)] {
    session_.stopSoonIfInBackground();
    session_.report(&Delegate::onDarEzude0ReturnKsn, ksns);
  });
}

// The KSN comes first in the payload, but the delegate takes the PIN block first, hence the
// swapped halves.
void Decoder::onEncryptedPin(ByteView payload) {
  session_.idle();
  if (payload.size() != kKsnLength + kPinBlockLength) return reportLengthError("41");
  session_.report(&Delegate::onDarEzude0ReturnEncryptPinResult, toHexUpper(payload.subspan(kKsnLength)),
                  toHexUpper(payload.first(kKsnLength)));
}

/// The reader answers each piece with its cipher text, and puts the KSN before the first.
void Decoder::onEncryptedData(ByteView payload) {
  Upload& upload = session_.state.upload;
  const Piece piece = pieceOf(payload);
  // Requests::sendNextPiece has already counted the piece it sent, so after the first one
  // pieceNumber is 1 and matches the answer numbered 1. A repeated answer carries a lower number
  // and is not appended twice.
  const bool isExpected = piece.number > 0 && std::cmp_equal(piece.number, upload.pieceNumber);
  const bool isLast = piece.number == piece.total;
  // The timer is still running if the reader's acknowledgement was lost.
  if (isExpected || isLast) session_.sender.stopTimerInAllThread();
  if (isExpected) {
    if (piece.number > 1) {
      append(upload.encryptedData, piece.data);
    } else if (piece.data.size() >= kKsnLength) {
      upload.ksn = toBytes(piece.data.first(kKsnLength));
      upload.encryptedData = toBytes(piece.data.subspan(kKsnLength));
    }
    // Also called after the last answer, where it sends nothing but still moves the count on.
    session_.requests.sendNextPiece(CommandId::encryptData);
  }
  if (!isLast) return;
  // The hex strings are made now and owned by the callback, so a later upload that replaces the
  // state cannot change them.
  deliver(Call::encryptedData, kRequestDelay,
          [this, data = toHexUpper(upload.encryptedData), ksn = toHexUpper(upload.ksn)] {
            session_.report(&Delegate::onDarEzude0ReturnEncryptDataResult, data, ksn);
          });
}

void Decoder::onStatusAnswer(const Frame& frame) {
  ByteReader reader(frame.payload);
  const auto status = reader.u8();
  if (!status) return failOnLength(frame.id);
  session_.idle();
  switch (frame.id) {
    case CommandId::readSettingResult:
      return session_.report(&Delegate::onDarEzude0ReturnReadTerminalSettingResult, readSettingResultOf(*status),
                             toHexUpper(reader.rest()));
    case CommandId::updateSettingResult:
      return session_.report(&Delegate::onDarEzude0ReturnUpdateTerminalSettingResult, updateSettingResultOf(*status));
    // Any id without a case of its own is reported as a power-off result, where status 0 means
    // success. A new id routed here needs its own case.
    default:
      return session_.report(&Delegate::onDarEzude0ReturnPowerOffIccResult, *status == 0);
  }
}

/// Unlike those of other long messages, these pieces are taken in any order, until the last one comes.
void Decoder::onKeyPiece(const Frame& frame) {
  auto& pieces = session_.state.tempCAPKResult;
  const Piece piece = pieceOf(frame.payload);
  // Piece 1 starts a new message and discards what an unfinished one left behind.
  if (piece.number == 1) pieces.clear();
  // A piece without data is not stored, so joined later counts it as missing.
  if (!piece.data.empty()) pieces[piece.number] = toBytes(piece.data);
  if (piece.number != piece.total) return session_.sender.wait(kKeyPieceWait);

  session_.idle();
  // The exchange empties the collection even when a piece is missing, so a failed message leaves
  // nothing for the next.
  const auto tlv = joined(std::exchange(pieces, {}), piece.total);
  if (!tlv) return reportLengthError(fmt::format("{:02X}", byteOf(frame.id)));
  switch (frame.id) {
    case CommandId::capkList:
      return session_.report(&Delegate::onDarEzude0ReturnCAPKList, parseCAPKList(*tlv));
    case CommandId::capkDetail:
      return session_.report(&Delegate::onDarEzude0ReturnCAPKDetail, parseCAPKDetail(*tlv));
    case CommandId::reportList:
      return session_.report(&Delegate::onDarEzude0ReturnEmvReportList, parseEmvReportList(*tlv));
    default:
      return session_.report(&Delegate::onDarEzude0ReturnEmvReport, *tlv);
  }
}

}  // namespace tessaro::navok::old_firmware
