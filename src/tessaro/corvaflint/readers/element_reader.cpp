/*
 * Drives the shared swiper controller and turns its callbacks into delegate calls. checkForAttach
 * registers this object and asks for the serial number, which ksn_ keeps for building cards later.
 * startSwipe raises isSwiping_; a decoded card, a decode error or a missing reader then ends in
 * finishSwipe, while a time-out is reported by itself.
 */
#include "tessaro/corvaflint/readers/element_reader.h"

#include "tessaro/corvaflint/readers/swipe.h"
#include "tessaro/corvaflint/rest/log.h"

namespace tessaro::corvaflint {
namespace {

swiper::ReaderController& controller() { return swiper::ReaderController::SharedController(); }

std::optional<Error> errorFor(swiper::DecodeError error) {
  switch (error) {
    case swiper::DecodeError::swipeFailed:
      return kSwipeError.error();
    case swiper::DecodeError::crc:
      return kCrcError.error();
    case swiper::DecodeError::format:
      return kCommunicationsError.error();
    case swiper::DecodeError::nothingFound:
      return kUnknownDecodeError.error();
  }
  return std::nullopt;
}

}  // namespace

CFTElementReader::~CFTElementReader() {
  // A successor may have taken the controller over.
  if (usesController_ && !controller().delegate()) controller().stopReader();
}

void CFTElementReader::checkForAttach() {
  usesController_ = true;
  // A probe drops a swipe in progress, so a controller error during the probe is not reported as a
  // failed swipe.
  isSwiping_ = false;
  swipeTimeout_ = true;
  controller().setDelegate(weak_from_this());
  controller().setDetectDeviceChange(true);
  controller().getReaderKsn();
  delegate_.tell(&ElementDelegate::elementAttached);
}

void CFTElementReader::startSwipe() {
  isSwiping_ = true;
  controller().startReader();
}

void CFTElementReader::cancelSwipe() {
  // The flag falls before stopReader, which runs the main loop: an error delivered meanwhile then
  // finds no swipe to fail.
  isSwiping_ = false;
  if (usesController_) controller().stopReader();
}

void CFTElementReader::processSwipe(const Value& decoded) { finishSwipe(cardFromElement(decoded, ksn_), std::nullopt); }

void CFTElementReader::onGetKsnCompleted(const std::string& ksn) {
  ksn_ = ksn;
  delegate_.tell(&ElementDelegate::elementSerialNumber, ksn);
}

void CFTElementReader::onDecodeError(swiper::DecodeError error) { finishSwipe(nullptr, errorFor(error)); }

void CFTElementReader::onTimeout() {
  // With the time-out off, the reader is started again and isSwiping_ stays up, so the delegate
  // hears nothing and the same swipe goes on.
  if (!swipeTimeout_) return controller().startReader();
  isSwiping_ = false;
  delegate_.tell(&ElementDelegate::elementSwipeTimeout);
}

void CFTElementReader::onError(const std::string& message) {
  printLog({"-[CFTElementReader onError:]", " Error message: ", message});
  failSwipeForMissingReader();
}

void CFTElementReader::failSwipeForMissingReader() {
  // Several errors may follow one another for one missing reader. The first lowers the flag
  // through finishSwipe, and later ones report nothing until another swipe starts.
  if (isSwiping_) finishSwipe(nullptr, kReaderNotFound.error());
}

void CFTElementReader::finishSwipe(const CardPointer& card, const std::optional<Error>& error) {
  // This comes before the delegate is told, since a startSwipe made from its callback would
  // otherwise have its flag cleared again.
  isSwiping_ = false;
  delegate_.tell(&ElementDelegate::elementCard, card, error);
}

}  // namespace tessaro::corvaflint
