/*
 * Creates and ends the engine behind the library, along with the stores it reads. openStores comes
 * first, because start builds its properties on what was initialised there; start then sets up the
 * XML client, the P2PE events if supported, and the callback thread. shutDown closes the pad and
 * ends the thread and the offline manager, and closeStores releases the stores.
 */
#include "tessaro/derarevi/engine/engine.h"

#include "tessaro/derarevi/engine/pad_connection.h"
#include "tessaro/derarevi/model/pin_pad_names.h"
#include "tessaro/derarevi/pinpad/bluepad50/bluepad50.h"
#include "tessaro/derarevi/pinpad/melvo_pin_pad.h"
#include "tessaro/derarevi/pinpad/posmate.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/request/p2pe_event_manager.h"
#include "tessaro/derarevi/soap/transaction_history.h"
#include "tessaro/derarevi/tms/update_property.h"
#include "tessaro/derarevi/xml_client/client.h"
#include "tessaro/derarevi/xml_client/options.h"

namespace tessaro::derarevi {

namespace {

using Properties = DeraReviMobilePropertiesImpl;

void configureXmlClient(const Properties& properties) {
  const std::pair<std::string_view, Value> options[]{
      {DeraReviXmlConfigOptionsTransferMode, true},
      {DeraReviXmlConfigOptionsReliablityMode, true},
      {DeraReviXmlConfigOptionsOperationHeadTimeout, properties.getOperationHeadTimeout()},
      {DeraReviXmlConfigOptionsOperationPostTimeout, properties.getOperationPostTimeout()},
      {DeraReviXmlConfigOptionsTransferModePullIntervalTimeout, properties.getTransferModePullIntervalTimeout()},
  };
  // Only an unknown key or a value of the wrong kind is refused.
  for (const auto& [key, value] : options) std::ignore = CEXClient::setConfigOption(key, value);
}

}  // namespace

std::shared_ptr<PinPad> makePinPad(PinPadSetup setup) {
  // Copied out before setup is moved into a pad. The first match wins, and a name that matches
  // none gives null, which the caller must expect.
  const OptionalText name = setup.configuration->pinpadName();
  if (PinPadUtils::isMelvoPinPad(name)) return std::make_shared<MelvoPinPad>(std::move(setup));
  if (PinPadUtils::isThyronPinPad(name)) return std::make_shared<PosMate21x>(std::move(setup));
  if (PinPadUtils::isBluepad50PinPad(name)) return std::make_shared<Bluepad50>(std::move(setup));
  return nullptr;
}

Result<> DeraReviMobileImpl::openStores(std::string_view password) {
  Properties::setPinPadSource(pad_connection::pairedAndConnectedPinPads);
  auto opened = SQLiteHelper::initialiseWithPassword(password)
                    .and_then(Properties::initialise)
                    .and_then(TmsUpdateProperty::initialise);
  // A failure at any step closes everything, including stores not reached: with a wrong password
  // the chain stops at the database, yet all are disposed.
  if (!opened) closeStores();
  return opened;
}

void DeraReviMobileImpl::closeStores() {
  Properties::dispose();
  TmsUpdateProperty::dispose();
  SOAPTransactionHistory::dispose();
  // Last, as it was the first to be opened.
  SQLiteHelper::dispose();
}

DeraReviMobileImpl::DeraReviMobileImpl(std::string applicationIdentifier, PinPadFactory factory,
                                       const PropertiesSnapshot& properties)
    : pinPadFactory(std::move(factory)),
      applicationIdentifier_(std::move(applicationIdentifier)),
      properties_(properties),
      offlineManager_(std::chrono::seconds(properties->getRequestQueueMinimumTimeInterval()),
                      std::chrono::seconds(properties->getRequestQueueMaximumTimeInterval()),
                      std::chrono::seconds(properties->getRequestQueueRandomTimeInterval())) {}

std::shared_ptr<DeraReviMobileImpl> DeraReviMobileImpl::start(std::string applicationIdentifier,
                                                              PinPadFactory factory) {
  const auto properties = std::make_shared<Properties>();
  configureXmlClient(*properties);
  if (properties->pciP2PESupported()) P2peEventManager::initialise(properties);
  std::shared_ptr<DeraReviMobileImpl> engine(
      new DeraReviMobileImpl(std::move(applicationIdentifier), std::move(factory), properties));
  // The thread holds its own pointer, so the engine lives until runCallbackThread returns.
  // Dropping every other pointer is not enough; shutDown has to stop the thread.
  platform::Thread::startDetached("DeraRevi callbacks", [engine] { engine->callbacks.runCallbackThread(); });
  return engine;
}

void DeraReviMobileImpl::shutDown() {
  // The pad closes while the callback thread has not yet been told to stop, so what it reports on
  // closing can still be delivered.
  if (const auto pad = pinpad.get()) pad->close();
  callbacks.stopCallbacksThread();
  offlineManager_.dispose();
}

// Swaps in a new snapshot and leaves earlier ones to those who hold them. The queue intervals and
// XML timeouts were read at start and don't change here.
PropertiesSnapshot DeraReviMobileImpl::refreshProperties() {
  auto fresh = std::make_shared<Properties>();
  properties_.set(fresh);
  return fresh;
}

const std::string& DeraReviMobileImpl::requireApplicationIdentifier() const {
  // An engine can start without an identifier; only the operations that need one throw.
  if (applicationIdentifier_.empty())
    throw Exception{kInvalidArgumentException, "applicationIdentifier may not be empty."};
  return applicationIdentifier_;
}

}  // namespace tessaro::derarevi
