/*
 * Connects the application with the card reader and hands the work to an updater and a transaction
 * flow, which share one link. The link's status tells which command is outstanding, and `dispatch`
 * uses it to route each incoming frame. `initializeDevice` must come first, as it installs the
 * link's callbacks and looks for a reader; once the link is ready, the device information is read
 * and then the clock is set. Results reach the application through the link's delegate, some of
 * them queued in the helper until the current operation has finished.
 */
#include "tessaro/ulmepay/middleware/castle.h"

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/documents/xml_reader.h"
#include "tessaro/platform/io/accessory.h"
#include "tessaro/ulmepay/middleware/card_data.h"
#include "tessaro/ulmepay/middleware/flow.h"
#include "tessaro/ulmepay/middleware/updater.h"
#include "tessaro/ulmepay/peer_names.h"

namespace tessaro::ulmepay {
namespace {

using Castle = TenderStationMiddleware_Castle;
using Delegate = TenderStationMiddlewareDelegate;
using Helper = TenderStationCastleHelperMethod;
using Token = TenderStationSecurityToken;

constexpr std::string_view kKeySlot = "1A";

// Gathers the text of one element as the parser passes over it. Pieces are appended, since the
// text may come in several, and any other start tag or end tag stops the gathering.
struct ReceiptText : platform::XmlHandler {
  void startElement(std::string_view name, const platform::XmlAttributes&) override {
    isInside = name == "renderReceiptByNameReturn";
  }
  void endElement(std::string_view) override { isInside = false; }
  void characters(std::string_view piece) override {
    if (isInside) text += piece;
  }

  bool isInside = false;
  std::string text;
};

}  // namespace

// A failed request, unreadable XML, invalid base64, an empty receipt and bytes that are not UTF-8
// all lead to the same fixed message, so the delegate always gets a text to show.
std::string receiptIn(const Result<std::string>& reply) {
  ReceiptText element;
  const bool isRead = reply && platform::parseXmlText(*reply, element);
  const auto bytes = isRead ? fromBase64(trimmed(element.text)) : std::nullopt;
  const auto receipt = bytes && !bytes->empty() ? utf8::fromBytes(*bytes) : std::nullopt;
  return receipt.value_or("No receipt found!");
}

std::shared_ptr<Castle> Castle::getInstance() {
  // Allocated once and never freed, so callbacks that arrive while the process ends still find the
  // instance.
  static const auto& instance = *new std::shared_ptr<Castle>(std::make_shared<Castle>());
  return instance;
}

// The link has to exist before the two objects that use it, and the updater before the flow. The
// flow's callback holds the updater itself, so it can ask about a running update without knowing
// this class.
Castle::TenderStationMiddleware_Castle()
    : link_(std::make_shared<CastleLink>()),
      updater_(std::make_shared<TerminalUpdater>(link_)),
      flow_(std::make_shared<TransactionFlow>(link_, [updater = updater_] { return updater->updatingInProgress; })) {}

void Castle::setDelegate(std::weak_ptr<Delegate> delegate) { link_->delegate = std::move(delegate); }

void Castle::initializeDevice() {
  Helper::getInstance().initializeMiddlewareValue();
  closeConnection();
  isFirstTimeConnect_ = true;
  holdDeviceInfo_ = {};
  // Both callbacks must be in place before the scan below opens a session. They hold this object
  // weakly, which works only once a shared pointer owns it, so the constructor could not set them.
  link_->onReady = weakCallback(weak_from_this(), &Castle::autoReadDeviceInfo);
  link_->onReply = weakCallback(weak_from_this(), &Castle::dispatch);

  auto& manager = platform::AccessoryManager::sharedInstance();
  connectNotices_ = manager.observeConnect(
      weakCallback(weak_from_this(), [](Castle& castle, const auto&) { castle.scanForDevices(); }));
  disconnectNotices_ =
      manager.observeDisconnect(weakCallback(weak_from_this(), [](Castle& castle, const platform::Accessory& gone) {
        castle.accessoryDidDisconnect(gone.connectionID);
      }));
  // Finds a reader that is already attached; the notices above cover those that come later.
  scanForDevices();
}

void Castle::scanForDevices() {
  if (link_->isConnected()) return;
  // Cleared on each scan without a connection, so a broken-off update does not still count as
  // running when a reader returns.
  updater_->updatingInProgress = false;
  auto& manager = platform::AccessoryManager::sharedInstance();
  const auto accessories = manager.connectedAccessories();
  const auto reader =
      std::find_if(accessories.begin(), accessories.end(), [](const auto& a) { return a.offers(kCastlesProtocol); });
  auto session = reader == accessories.end() ? std::nullopt : manager.openSession(*reader, kCastlesProtocol);
  // No suitable reader and a session that cannot be opened end alike: nothing is reported, and the
  // next connect notice tries again.
  if (!session) return;

  // Kept to tell this reader's departure from that of another accessory.
  readerID_ = reader->connectionID;
  link_->setupSession(std::move(*session));
  if (isFirstTimeConnect_) updater_->getMerchantCapabilities(true);
  link_->tell(&Delegate::deviceConnected);
}

void Castle::closeConnection() {
  if (!link_->isConnected()) return;
  // The link is emptied before the flow hears of it, so whatever the flow does in response already
  // sees a closed link.
  link_->setupSession({});
  flow_->linkDidClose();
  Helper::getInstance().deliverDeferred();
}

void Castle::disconnectDevice() {
  if (!link_->isConnected()) return;
  // Makes the next connection ask for the merchant capabilities again, with the update.
  isFirstTimeConnect_ = true;
  reportDisconnection();
}

void Castle::goOnline() {
  debugLog("Device go online");
  connectDevice();
}

void Castle::goOffline() {
  debugLog("Device go offline");
  reportDisconnection();
}

bool Castle::isDeviceOnline() const { return link_->isConnected(); }

void Castle::disconnectAccessory() {
  // The delegate is not told `deviceDisconnected` on this path, unlike in `disconnectDevice`.
  closeConnection();
  holdDeviceInfo_ = {};
}

void Castle::accessoryDidDisconnect(std::uint32_t connectionID) {
  // While a reader is in use, the departure of any other accessory is ignored.
  if (link_->isConnected() && connectionID != readerID_) return;
  // Must be read before the link is closed below. Losing the reader in use makes its return skip
  // the capabilities request; a notice that comes with the link already closed makes the next
  // connection a first one.
  isFirstTimeConnect_ = !link_->isConnected();
  reportDisconnection();
}

// The delegate hears of it before the sale that it ends, and finds the link closed already.
void Castle::reportDisconnection() {
  Helper& helper = Helper::getInstance();
  // Queued before the close because `closeConnection` itself delivers the queue, which puts this
  // notice ahead of what the flow adds.
  helper.defer([link = link_] { link->tell(&Delegate::deviceDisconnected); });
  closeConnection();
  // Needed when the link was closed already: `closeConnection` then returns early and delivers
  // nothing.
  helper.deliverDeferred();
}

void Castle::startTransaction(FormRequest request, Completion<Outcome> completion) {
  flow_->startTransaction(std::move(request), std::move(completion));
  // Delivered only after the flow has returned, so queued callbacks do not run in the middle of
  // its work.
  Helper::getInstance().deliverDeferred();
}

void Castle::cancelTransaction() { flow_->cancelTransaction(); }

void Castle::voidTransaction(std::string refNum) {
  flow_->voidTransaction(std::move(refNum), {}, {});
  Helper::getInstance().deliverDeferred();
}

void Castle::delegateVoidCompleted(const TenderStationTransactionResponse& response) const {
  link_->tell(&Delegate::voidTransactionCompleted, response);
}

void Castle::captureSignature(FormRequest request) const {
  // Captures the link rather than this object, which is all the reply needs to reach the delegate.
  Helper::pingedService().captureSignatureAsync(std::move(request), [link = link_](const auto& response) {
    link->tell(&Delegate::captureSignatureComplete, response);
  });
}

void Castle::getReceipt(ReceiptRequest request) const {
  Helper::pingedService().getReceiptsAsync(std::move(request), [link = link_](const auto& reply) {
    link->tell(&Delegate::returnReceiptCompleted, receiptIn(reply));
  });
}

void Castle::readDeviceInfo() {
  debugLog("Start read device command: " + toHexLower(getDeviceInfoCmd()));
  link_->send(CastleStatus::readDeviceInfo, getDeviceInfoCmd());
}

void Castle::autoReadDeviceInfo() {
  // A command sent now would replace the status by which the replies of the open transaction are
  // routed.
  if (flow_->isOpen()) return;
  readDeviceInfo();
  // Must follow the send, which sets the status for a read the application asked for. With this
  // status the reply leads on to setting the clock instead of to the delegate.
  link_->status = CastleStatus::autoReadDeviceInfo;
}

void Castle::resetDevice() { link_->send(CastleStatus::resetDevice, buildResetDeviceCmd()); }

void Castle::getKSN() { link_->send(CastleStatus::getKSN, buildGetDukptKsnCmd(kKeySlot)); }

void Castle::getTerminalFileHash(std::string_view fileName) {
  link_->send(CastleStatus::namedFileHash, getFileHashCmd(fileName));
}

void Castle::findFileFromDevice(std::string_view fileName) { updater_->findFileFromDevice(fileName); }

void Castle::readFileFromDevice(std::string_view fileName) { updater_->readFileFromDevice(fileName); }

void Castle::updateFile(std::string_view fileName, Bytes contents) {
  updater_->updateFile(fileName, std::move(contents));
}

void Castle::getMerchantCapabilities(bool runsUpdate) { updater_->getMerchantCapabilities(runsUpdate); }

// The empty completion means that the reply is not passed to the delegate.
void Castle::getListOfCerts() { TenderStationUesoapService().getCertAsync(Token::fromSettings(), {}); }

void Castle::createCertKeys(Value request) const {
  TenderStationUesoapService().createCertKeyAsync(Token::fromSettings(), std::move(request),
                                                  weakCallback(weak_from_this(), &Castle::createCertKeyComplete));
}

void Castle::createCertKeyComplete(const std::optional<Value>& reply) const {
  link_->tell(&Delegate::createCertKeyComplete, reply);
}

void Castle::sendLogToGateway(Value log) {
  TenderStationUesoapService().sendLogAsync(Token::fromSettings(), std::move(log), {});
}

void Castle::dispatch(const Bytes& frame) {
  switch (link_->status) {
    // A frame that arrives while no command is outstanding is also treated as transaction data.
    case CastleStatus::idle:
    case CastleStatus::startTransaction:
      flow_->parseStartTransInfo(frame);
      break;
    case CastleStatus::finishTransaction:
      flow_->takeFinishReply(frame);
      break;
    case CastleStatus::cancelTransaction:
      flow_->takeCancelReply();
      break;
    case CastleStatus::closingTransaction:
      // The reply's content is not needed; its arrival alone completes the closing.
      link_->status = CastleStatus::transactionClosed;
      break;
    case CastleStatus::selectFile:
    case CastleStatus::fileHash:
    case CastleStatus::updateFile:
    case CastleStatus::writeFileData:
    case CastleStatus::closeWriteBinary:
      updater_->takeReply(toHexLower(frame));
      break;
    case CastleStatus::readDeviceInfo:
      debugLog("\nReading Raw response data from get device info command: " + toHexLower(frame));
      holdDeviceInfo_ = parseDeviceInfo(toHexLower(frame));
      // A malformed frame reaches the delegate as null, and also replaces the information held
      // before.
      link_->tell(&Delegate::readDeviceInfoComplete, holdDeviceInfo_);
      break;
    case CastleStatus::autoReadDeviceInfo:
      debugLog("\nAuto Reading Raw response data from get device info command: " + toHexLower(frame));
      holdDeviceInfo_ = parseDeviceInfo(toHexLower(frame));
      // The second step after connecting: the information is kept without a word to the delegate,
      // and the clock is set whether or not the frame could be parsed.
      link_->send(CastleStatus::setRTC, setDeviceRTC(platform::wallTime()));
      break;
    default:
      break;
  }
  // Runs after every frame, once its handler is done, so callbacks queued by the handler see the
  // final status.
  Helper::getInstance().deliverDeferred();
}

}  // namespace tessaro::ulmepay
