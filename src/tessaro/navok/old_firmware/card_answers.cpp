// The reader's answers to commands that go through it to a card.

#include "tessaro/core/encoding.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/old_firmware/answers.h"
#include "tessaro/navok/old_firmware/payloads.h"
#include "tessaro/navok/old_firmware/session.h"

namespace tessaro::navok::old_firmware {
namespace {

constexpr GlobalEmvEnum kNfcData = GlobalEmvEnum::firstNfcResult;
constexpr GlobalEmvEnum kNfcFailure = GlobalEmvEnum::firstNfcResult + 1;
constexpr GlobalEmvEnum kNfcNoCard = GlobalEmvEnum::lastNfcResult;
// The reader's own codes, which stand in place of a card's data.
constexpr std::string_view kNoCardCode = "000101";
constexpr std::string_view kFailureCode = "000102";

/// APDU and ZODER answers have a header of two bytes and end in a check byte.
constexpr std::size_t kHeaderLength = 2;
// Only the top two bits count, and they must be 1 and 0: a header of 0x9010 marks padding, 0xC010
// does not.
constexpr std::uint16_t kPaddingMask = 0xC000;
constexpr std::uint16_t kPaddingMark = 0x8000;

/// What lies between the header and the trailing bytes, if anything.
std::string body(ByteView answer, std::size_t trailing) {
  // Without this check the unsigned subtraction below would wrap round for a short answer. An
  // answer of exactly header and trailing bytes gives an empty text as well.
  if (answer.size() < kHeaderLength + trailing) return {};
  return toHexUpper(answer.subspan(kHeaderLength, answer.size() - kHeaderLength - trailing));
}

}  // namespace

// Serves two requests that use the same command: the flag set by `requestCardData` decides whether
// the application gets just the masked card number or the whole TLV text.
void Decoder::onEmvCardData(ByteView data) {
  session_.idle();
  session_.stopSoonIfInBackground();
  const std::string tlv = toHexUpper(data);
  // Reading the flag also clears it, so it holds for one answer only.
  if (std::exchange(session_.state.isUsingGetEmvCardNumber, false)) {
    return session_.report(&Delegate::onDarEzude0ReturnEmvCardNumber, maskedCardNumberOf(tlv));
  }
  session_.report(&Delegate::onDarEzude0ReturnEmvCardDataResult, tlv);
}

/// An empty answer is the reader's way of saying that the exchange failed.
void Decoder::onApduResult(ByteView data) {
  session_.idle();
  const bool isSuccess = !data.empty();
  // A non-empty answer must hold more than the header. Three bytes, a header and a check byte, are
  // the least that pass, with an empty body.
  if (isSuccess && data.size() <= kHeaderLength) return failOnLength("79");
  if (isSuccess && !session_.transport().validateSpCrc(data)) return failOnLength("7");

  // A failed exchange has no header, so 0 is reported for it.
  const int header = ByteReader(data).u16be().value_or(0);
  // Either side can bring about the padded report: the host by its request, or the reader by the
  // header bits. The flag is not cleared here; `exchangeApdu` sets it anew for each APDU.
  if (session_.state.isSendApduWithPkcs7 || (header & kPaddingMask) == kPaddingMark) {
    return session_.report(&Delegate::onDarEzude0ReturnApduResultWithPkcs7Padding, isSuccess, body(data, 1));
  }
  session_.report(&Delegate::onDarEzude0ReturnApduResult, isSuccess, body(data, 1), header);
}

void Decoder::onPowerOnIcc(ByteView payload) {
  session_.idle();
  if (payload.empty()) {
    session_.stopSoonIfInBackground();
    return session_.report(&Delegate::onDarEzude0ReturnPowerOnIccResult, false, "", "", 0);
  }
  // The layout is a KSN of ten bytes, a two-byte length and then the ATR, so fewer than 12 bytes
  // fail. The length is passed on as the reader sent it and is not compared with the bytes that
  // follow.
  ByteReader reader(payload);
  const auto ksn = reader.bytes(kKsnLength);
  const auto atrLength = reader.u16be();
  if (!ksn || !atrLength) return failOnLength("4");
  session_.report(&Delegate::onDarEzude0ReturnPowerOnIccResult, true, toHexUpper(*ksn), toHexUpper(reader.rest()),
                  *atrLength);
}

void Decoder::onPowerOnNfc(ByteView payload) {
  session_.idle();
  // An answer that arrives after another command has become the current one is dropped without a
  // report.
  if (session_.state.currCmdID != CommandId::powerOnNfc) return;
  if (payload.empty()) return session_.report(&Delegate::onDarEzude0ReturnPowerOnNfcResult, false, "", 0);
  const auto length = ByteReader(payload).u16be();
  if (!length) return failOnLength("5");
  // The length takes the place of the header here and no check byte follows, hence zero trailing
  // bytes.
  session_.report(&Delegate::onDarEzude0ReturnPowerOnNfcResult, true, body(payload, 0), *length);
}

void Decoder::onNfcExchange(ByteView payload) {
  constexpr auto kReport = &Delegate::onDarEzude0ReturnNfcDataResult;
  session_.idle();
  session_.stopSoonIfInBackground();
  const std::string text = toHexUpper(payload);
  // These codes must be compared before a length is read, since 00 01 01 would otherwise pass for
  // one byte of data, 01.
  if (text.empty() || text == "00" || text == kNoCardCode) return session_.report(kReport, kNfcNoCard, "", 0);
  if (text == kFailureCode) return session_.report(kReport, kNfcFailure, "", 0);
  const auto length = ByteReader(payload).u16be();
  if (!length) return failOnLength(CommandId::nfcExchangeResult);
  session_.report(kReport, kNfcData, body(payload, 0), *length);
}

void Decoder::onFelicaData(ByteView payload) {
  if (payload.empty() || !session_.transport().validateSpCrc(payload)) return failOnLength(CommandId::felicaData);
  session_.idle();
  // Only the check byte is cut off, as this answer carries no length field.
  const std::string data = toHexUpper(payload.first(payload.size() - 1));
  if (data == kNoCardCode) return session_.report(&Delegate::onDarEzude0ReturnFelicaCardDataResult, kNfcNoCard, "");
  session_.report(&Delegate::onDarEzude0ReturnFelicaCardDataResult, kNfcData, data);
}

// Takes both single answers and those of a batch, told apart by the first byte. In a batch one
// entry is under way at a time, and each answer triggers the next command until none is left.
void Decoder::onZoderResult(ByteView payload) {
  if (payload.empty() || !session_.transport().validateSpCrc(payload)) return failOnLength(CommandId::zoderApduResult);
  session_.idle();
  if (payload.front() == kZoderSingle) {
    if (payload.size() <= kHeaderLength) return failOnLength(CommandId::zoderApduResult);
    return session_.report(&Delegate::onDarEzude0ReturnZoderExchangeApduResult, body(payload, 1));
  }

  ApduBatch& batch = session_.state.batch;
  // A batch answer with no entry waiting is ignored, which also keeps `front` below from being
  // called on an empty queue.
  if (payload.front() != kZoderBatchItem || batch.entries.empty()) return;
  // These answers have one more byte before the check byte.
  batch.answers[batch.entries.front().key] = body(payload, 2);
  batch.entries.pop_front();
  if (!batch.entries.empty()) return session_.requests.sendOneCommandFromBatch();
  // Taking the answers out leaves the state empty for the next batch.
  session_.report(&Delegate::onDarEzude0ReturnZoderBatchExchangeApduResult, std::exchange(batch.answers, {}));
}

}  // namespace tessaro::navok::old_firmware
