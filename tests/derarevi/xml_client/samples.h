// Valid requests for tests to start from.
#pragma once

#include "tessaro/derarevi/xml_client/request.h"

namespace tessaro::derarevi {

inline constexpr const char* kSomeReference = "12345678-1234-1234-1234-123456789012";

/// Nothing but the terminal.
inline CEXRequest bareRequest(RequestType type) {
  return {.requestType = type,
          .terminalId = "99990001",
          .transactionKey = "secret-key",
          .softwareName = "Till",
          .softwareVersion = "2.1"};
}

inline CEXRequest chipSale() {
  CEXRequest request = bareRequest(RequestType::auth);
  request.amount = "1234";
  request.addIccTag({.tag = "0x9F02", .value = "000000001234"});
  return request;
}

}  // namespace tessaro::derarevi
