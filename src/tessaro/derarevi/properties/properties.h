// The part of the configuration that the application may see and change.
#pragma once

#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi {

/// A working copy: it does not see later changes, and its own count only after `save`. One thread at a time.
/// Making one throws `CEMInitialisationException` while the library is not initialised.
class DeraReviMobileProperties : private DeraReviMobilePropertiesImpl {
 public:
  using DeraReviMobilePropertiesImpl::softwareName;
  using DeraReviMobilePropertiesImpl::softwareVersion;
  using DeraReviMobilePropertiesImpl::softwareVersionName;

  using DeraReviMobilePropertiesImpl::save;

  using DeraReviMobilePropertiesImpl::availableCurrencies;
  using DeraReviMobilePropertiesImpl::currency;
  using DeraReviMobilePropertiesImpl::liveMode;
  using DeraReviMobilePropertiesImpl::pinpadName;
  using DeraReviMobilePropertiesImpl::setCurrency;
  using DeraReviMobilePropertiesImpl::setLiveMode;
  using DeraReviMobilePropertiesImpl::setPinpadName;

  using DeraReviMobilePropertiesImpl::liveDeraReviTerminalId;
  using DeraReviMobilePropertiesImpl::liveTransactionKey;
  using DeraReviMobilePropertiesImpl::liveVovEZAPassword;
  using DeraReviMobilePropertiesImpl::liveVovEZAUsername;
  using DeraReviMobilePropertiesImpl::setLiveDeraReviTerminalId;
  using DeraReviMobilePropertiesImpl::setLiveTransactionKey;
  using DeraReviMobilePropertiesImpl::setLiveVovEZAPassword;
  using DeraReviMobilePropertiesImpl::setLiveVovEZAUsername;
  using DeraReviMobilePropertiesImpl::setTestDeraReviTerminalId;
  using DeraReviMobilePropertiesImpl::setTestTransactionKey;
  using DeraReviMobilePropertiesImpl::setTestVovEZAPassword;
  using DeraReviMobilePropertiesImpl::setTestVovEZAUsername;
  using DeraReviMobilePropertiesImpl::testDeraReviTerminalId;
  using DeraReviMobilePropertiesImpl::testTransactionKey;
  using DeraReviMobilePropertiesImpl::testVovEZAPassword;
  using DeraReviMobilePropertiesImpl::testVovEZAUsername;

  using DeraReviMobilePropertiesImpl::applicationGuiLatestVersion;
  using DeraReviMobilePropertiesImpl::applicationLatestVersion;
  using DeraReviMobilePropertiesImpl::applicationUpdateUrl;
  using DeraReviMobilePropertiesImpl::areCashTransactionsSupported;
  using DeraReviMobilePropertiesImpl::areChequeTransactionsSupported;
  using DeraReviMobilePropertiesImpl::areLinkedRefundsSupported;
  using DeraReviMobilePropertiesImpl::areStandaloneRefundsSupported;
  using DeraReviMobilePropertiesImpl::isApplicationUpdateRequired;
  using DeraReviMobilePropertiesImpl::isGratuitySupportAvailable;
  using DeraReviMobilePropertiesImpl::isOfflineProcessingSupported;
  using DeraReviMobilePropertiesImpl::isOperatorPinRequiredForRefunds;
  using DeraReviMobilePropertiesImpl::isTerminalEnabled;
  using DeraReviMobilePropertiesImpl::isTransactionHistorySetUp;
  using DeraReviMobilePropertiesImpl::isTransactionHistorySupported;
  using DeraReviMobilePropertiesImpl::merchantNameAddress;
  using DeraReviMobilePropertiesImpl::receiptSourceEmail;
  using DeraReviMobilePropertiesImpl::receiptSourceSms;
  using DeraReviMobilePropertiesImpl::vovEzaEmailAddress;
  using DeraReviMobilePropertiesImpl::vovEzaUrl;
};

}  // namespace tessaro::derarevi
