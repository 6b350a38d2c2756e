/*
 * Turns the notifications of the uvoMag library into calls on the Shuttle's delegate, and passes
 * commands the other way. The `uvoMag` object is made by `checkForAttach` and goes at a
 * disconnection, a connection timeout or a cancelled attach; without it, commands fail or do
 * nothing. Cards and serial numbers come back later as notifications, not as return values.
 */
#include "tessaro/corvaflint/readers/shuttle_reader.h"

#include "tessaro/core/utf8.h"
#include "tessaro/corvaflint/readers/swipe.h"
#include "tessaro/uvomag/uvo_mag.h"

namespace tessaro::corvaflint {
namespace {

using namespace uvomag;
using platform::Notification;

constexpr std::int64_t kSwipeSeconds = 20;

// The pointer form of `any_cast` gives null for another type, which becomes an empty view. The
// view points into the notification, so it must not be kept beyond it.
ByteView bytesOf(const Notification& note) {
  const auto* bytes = std::any_cast<Bytes>(&note.object);
  return bytes != nullptr ? ByteView(*bytes) : ByteView();
}

}  // namespace

// The observers are in place before this class creates its `uvoMag`, so the first notices are not
// missed.
CFTShuttleReader::CFTShuttleReader() {
  const auto observe = [this](std::string_view name, platform::NotificationCenter::Observer observer) {
    observers_.push_back(platform::NotificationCenter::defaultCenter().observe(name, std::move(observer)));
  };
  const auto passOn = [&](std::string_view name, auto method, auto... arguments) {
    // The method and its arguments are copied into the observer, since it runs after the
    // constructor's locals are gone.
    observe(name, [this, method, arguments...](const Notification&) { delegate_.tell(method, arguments...); });
  };
  observe(uvoMagAttachmentNotification, [this](const Notification&) { uvoMagAttached(); });
  observe(uvoMagDidDisconnectNotification, [this](const Notification&) { uvoMagDisconnected(); });
  observe(uvoMagTimeoutNotification, [this](const Notification&) { uvoMagConnectionTimeout(); });
  observe(uvoMagDidReceiveDataNotification, [this](const Notification& note) { processSwipe(bytesOf(note)); });
  // Command data is taken as the serial number, the one thing asked for by command here. Latin-1
  // has a character for each byte value, so the conversion can take any content.
  observe(uvoMagDidReceiveCmdNotification, [this](const Notification& note) {
    delegate_.tell(&ShuttleDelegate::shuttleSerialNumber, utf8::fromLatin1(bytesOf(note)));
  });
  passOn(uvoMagDidConnectNotification, &ShuttleDelegate::shuttleConnected, true);
  // Too little power is reported as a failed connection.
  passOn(uvoMagInsufficientPowerNotification, &ShuttleDelegate::shuttleConnected, false);
  passOn(uvoMagTimeoutSwipe, &ShuttleDelegate::shuttleSwipeTimeout);
  passOn(uvoMagDataProcessingNotification, &ShuttleDelegate::shuttleSwipeDetected);
  passOn(uvoMagInvalidSwipeNotification, &ShuttleDelegate::shuttleCard, nullptr, kSwipeInvalid.error());
}

CFTShuttleReader::~CFTShuttleReader() = default;

void CFTShuttleReader::checkForAttach() {
  if (!reader_) createReader();
}

void CFTShuttleReader::createReader() {
  reader_ = std::make_unique<uvoMag>();
  // Has to follow the creation, since it does nothing without a reader. A new reader thus starts
  // with the 20-second limit, whatever was set on the one before.
  swipeTimeout(true);
  reader_->setAutoAdjustVolume(true);
  reader_->setWavePath(std::nullopt);
}

void CFTShuttleReader::destroyReader() { reader_.reset(); }

// The task and the connection are ended while the object still exists, and then it is destroyed.
void CFTShuttleReader::cancelAttach() {
  if (!reader_) return;
  reader_->cancelTask();
  reader_->startUvoMag(false);
  destroyReader();
}

Result<> CFTShuttleReader::startSwipe() {
  if (!reader_) return fail(kReaderNotFound.error());
  // A running command, such as the request for the serial number, gives way to the swipe; another
  // kind of task makes the call fail as busy.
  const UmTask task = reader_->getRunningTask();
  if (task != UmTask::none && task != UmTask::command) return fail(kReaderBusy.error());
  if (task == UmTask::command) reader_->cancelTask();
  if (reader_->requestSwipe() != UMRET_SUCCESS) return fail(kReaderNotFound.error());
  return {};
}

void CFTShuttleReader::cancelSwipe() {
  if (reader_) reader_->cancelTask();
}

void CFTShuttleReader::swipeTimeout(bool hasTimeout) {
  if (reader_) reader_->setSwipeTimeoutDuration(hasTimeout ? kSwipeSeconds : 0);
}

// True means that the command was accepted; the number itself arrives through
// `shuttleSerialNumber`.
bool CFTShuttleReader::getSerialNumber() { return reader_ && reader_->sendCommandGetSerialNumber() == UMRET_SUCCESS; }

void CFTShuttleReader::processSwipe(ByteView cardData) {
  // The delegate gets either a card or an error, not both.
  const auto card = cardFromShuttle(cardData);
  if (!card) return delegate_.tell(&ShuttleDelegate::shuttleCard, nullptr, card.error());
  delegate_.tell(&ShuttleDelegate::shuttleCard, *card, std::nullopt);
}

void CFTShuttleReader::uvoMagAttached() {
  // A notice that arrives after `cancelAttach` finds no reader and is ignored.
  if (reader_) reader_->startUvoMag(true);
}

void CFTShuttleReader::uvoMagDisconnected() {
  // Done before the delegate is told, so that a `checkForAttach` made from its callback creates a
  // new reader instead of finding the old one.
  destroyReader();
  delegate_.tell(&ShuttleDelegate::shuttleDisconnected);
}

void CFTShuttleReader::uvoMagConnectionTimeout() {
  // The attach may have been given up while this notice was on its way.
  if (!reader_) return;
  cancelAttach();
  delegate_.tell(&ShuttleDelegate::shuttleConnected, false);
}

}  // namespace tessaro::corvaflint
