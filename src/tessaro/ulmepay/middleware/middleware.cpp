/*
 * Keeps at most one device driver, replaced by name, and passes transactions on to it; the
 * certificate and log requests are static calls that merely require one to be set.
 */
#include "tessaro/ulmepay/middleware/middleware.h"

#include "tessaro/core/text.h"

namespace tessaro::ulmepay {

TenderStationMiddleware& TenderStationMiddleware::getInstance() {
  static auto& instance = *new TenderStationMiddleware;
  return instance;
}

void TenderStationMiddleware::setDevice(std::string_view name, std::weak_ptr<Delegate> deviceDelegate) {
  // The field is emptied and the old driver loses its delegate before the connection closes, so
  // the old delegate is already out of reach by then.
  if (const auto previous = std::exchange(device_, nullptr)) {
    previous->setDelegate({});
    previous->closeConnection();
  }
  if (!contains(toLower(name), "castle")) return;
  device_ = std::make_shared<Castle>();
  device_->setDelegate(std::move(deviceDelegate));
  forward(&Castle::initializeDevice);
}

void TenderStationMiddleware::startTransaction(FormRequest request, Completion<Outcome> completion) {
  request["termtype"] = "castles";
  forward(&Castle::startTransaction, std::move(request), std::move(completion));
}

void TenderStationMiddleware::getListOfCerts() const {
  if (device_) Castle::getListOfCerts();
}

void TenderStationMiddleware::sendLogToGateway(Value log) const {
  if (device_) Castle::sendLogToGateway(std::move(log));
}

}  // namespace tessaro::ulmepay
