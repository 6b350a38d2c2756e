// What a message from the PIN pad is, and what it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/maldora/wire/spdh.h"

namespace tessaro::maldora {

/// Its texts are UTF-8, read from Latin-1.
class REZARIResponse {
 public:
  static constexpr std::int64_t kNotFound = -1;

  REZARIResponse() = default;
  explicit REZARIResponse(ByteView bytes) { appendWithData(bytes); }

  /// Evaluates all the bytes anew.
  void appendWithData(ByteView bytes);

  Bytes data;
  bool isACK = false;
  bool isNAK = false;
  /// In ML form.
  bool isGatewayResponse = false;
  bool isSPDH = false;
  /// Plain fields, without a frame.
  bool isAdminResponse = false;
  bool isMessageComplete = false;
  /// The code begins with a number below 100.
  bool isApprovedResponse = false;
  std::string REZARIResponseCode;
  std::int64_t STXPosition = kNotFound;
  std::int64_t ETXPosition = kNotFound;
  std::int64_t EOTPosition = kNotFound;
  std::string rawString;
  /// Field 0 is the response code. Empty for a message that is not plain fields.
  std::vector<std::string> ResponseArray;
  std::optional<SPDHMessage> spdh;

 private:
  void setDataFlags();
  void findControlBytes();
  void evaluateData();
};

}  // namespace tessaro::maldora
