// The signed report that follows each successful transaction.
#pragma once

#include <memory>
#include <string_view>

#include "tessaro/core/value.h"
#include "tessaro/services/https_control.h"
#include "tessaro/services/protocol.h"

namespace tessaro {

/// Signs `report` and posts it to the server of `setup`, once; any thread may call it. The server's reply goes to
/// `replyDelegate`, if there is one. Without a token or a readable public key nothing is sent and no reply follows:
/// that is logged, and the result is false.
bool sendReport(const Value& report, std::string_view gateway, const DriverSetup& setup,
                std::shared_ptr<HTTPSDelgate> replyDelegate = nullptr);

}  // namespace tessaro
