/*
 * Defines the terminal commands around a sale: start-up, logon, card data, identification,
 * configuration, reset and batch close. A constructor sets the request's options and, where the
 * reply is to be read by name, its layout; process() then looks at the response code and either
 * sends again, moves to another context or finishes. Refusals mostly pass to the error context,
 * which may itself lead back to a reset. Commands run inside a group leave some of the outcome to
 * it, while identity and version go into the host's settings for later use.
 */
#include "tessaro/maldora/contexts/commands.h"

#include "tessaro/core/utf8.h"
#include "tessaro/maldora/contexts/bad_response.h"
#include "tessaro/maldora/contexts/group.h"
#include "tessaro/maldora/wire/frames.h"
#include "tessaro/maldora/wire/values.h"

namespace tessaro::maldora {
namespace {

constexpr std::string_view kResetDoneCode = "098";
constexpr std::size_t kIdentityField = 2;
constexpr std::size_t kVersionField = 3;
constexpr std::size_t kTerminalIdSize = 8;
constexpr std::size_t kDeviceTypeSize = 2;

/// The application may have set it.
std::string terminalIdField(ContextHost& host) { return withoutControlBytes(host.settings().terminalId.value_or("")); }

}  // namespace

// The layout names the reply's fields by position, so the order of the names must match the order
// on the wire.
InitializationRezariContext::InitializationRezariContext(ContextHost& host)
    : RezariContext(host, "InitializationRezariContext", "90") {
  requestOptions = {terminalIdField(host), host.settings().merchantId};
  responseIndexDictionary = inOrder({"TransType", "TransDateTime", "TerminalId", "Timer", "ResponseCode", "TCRRL"});
  responseKeys = ReceiptKeys{"ResponseCode", "TerminalId"};
}

Step InitializationRezariContext::process(const REZARIResponse& response) { return readyIfDone(stepFor(response)); }

// Retry and synchronization codes keep this context waiting for another reply. Only the approval
// code leads on to the logon, and process() passes whatever step results through readyIfDone().
Step InitializationRezariContext::stepFor(const REZARIResponse& response) {
  const std::string& code = response.REZARIResponseCode;
  if (isRetryCode(code)) return Step::send(kRetryRequest);
  if (code == codes::kSynchronize) return Step::send(kSynchronizationRequest);
  if (code == codes::kApproved) return goToWithLayout(std::make_shared<LogonRezariContext>(host), response);
  // Handed over without a layout, unlike the refusals of a batch close, so the error is recorded
  // but no receipt is delivered and no reset begins.
  if (!response.isApprovedResponse) goToRezariContext(std::make_shared<BadResponseRezariContext>(host), response);
  return Step::done();
}

LogonRezariContext::LogonRezariContext(ContextHost& host) : RezariContext(host, "LogonRezariContext", "50") {
  requestOptions = {terminalIdField(host), "000001"};
  responseIndexDictionary = inOrder({"TransType", "ClerkId", "TransDateTime", "ResponseCode"});
  responseKeys = ReceiptKeys{"TransDateTime", "ResponseCode"};
}

MCEmvDataRezariContext::MCEmvDataRezariContext(ContextHost& host)
    : RezariContext(host, "MCEmvDataRezariContext", "20") {
  responseKeys = ReceiptKeys{"TransType", "MCEmvData1", "MCEmvData2", "MCEmvData3"};
  responseIndexDictionary = inOrder(*responseKeys);
}

RetrieveSerialNoRezariContext::RetrieveSerialNoRezariContext(ContextHost& host,
                                                             std::weak_ptr<RezariContextGroup> parent)
    : RezariContext(host, "RetrieveSerialNoRezariContext", "44", std::move(parent)) {}

Step RetrieveSerialNoRezariContext::process(const REZARIResponse& response) {
  // The answer to this reset comes back to this same method, which can then ask for the identity
  // again.
  if (!response.isApprovedResponse) return Step::send(kResetRequest);
  const auto& fields = response.ResponseArray;
  // A reply too short to hold the identity, at index 2, is not taken as an answer, and the request
  // is repeated.
  if (fields.size() <= kIdentityField) return Step::send(transactionType);

  TerminalSettings& settings = host.settings();
  const std::string& identity = fields[kIdentityField];
  // The length alone tells the two kinds of identity apart. "AB123456" has eight characters, so it
  // becomes the terminal ID, clears the serial number and gives device type "AB". An identity of
  // ten characters becomes the serial number and leaves the earlier terminal ID in place.
  const bool isTerminalId = utf8::length(identity) == kTerminalIdSize;
  if (isTerminalId) settings.terminalId = identity;
  settings.serialNo = isTerminalId ? "" : identity;
  if (settings.terminalId) settings.deviceType = utf8::substring(*settings.terminalId, 0, kDeviceTypeSize);
  // The error context compares this version when it decides whether to pause before a reset. A
  // reply without the field keeps the earlier value.
  if (fields.size() > kVersionField) settings.rezariVersion = fields[kVersionField];
  // A parent that was never given also counts as expired, so a command run on its own announces
  // the terminal, while one inside a living group does not.
  if (parent.expired()) host.callTerminalReady();
  return Step::done();
}

ConfigurationRezariContext::ConfigurationRezariContext(ContextHost& host, std::string_view name, std::string setting,
                                                       std::weak_ptr<RezariContextGroup> parent)
    : RezariContext(host, name, "87", std::move(parent)) {
  appendRequestOption(std::move(setting));
}

// Inside a group a refusal is only noted on the group, and the step still counts as done. Alone,
// the command finishes the same way whether or not the setting was accepted.
Step ConfigurationRezariContext::process(const REZARIResponse& response) {
  const auto group = parent.lock();
  if (!group) return readyIfDone(Step::done());
  if (!response.isApprovedResponse) group->childAborted = true;
  return Step::done();
}

ResetRezariContext::ResetRezariContext(ContextHost& host, std::weak_ptr<RezariContextGroup> parent)
    : RezariContext(host, "ResetRezariContext", kResetRequest, std::move(parent)) {}

// A response that wants a reset is answered with the request, which is also how the error context
// starts one. Code 098 ends the exchange, and any other code is treated as an error.
Step ResetRezariContext::process(const REZARIResponse& response) {
  if (response.REZARIResponseCode == codes::kWantsReset) return Step::send(kResetRequest);
  if (response.REZARIResponseCode == kResetDoneCode) return readyIfDone(Step::done());
  return readyIfDone(goToWithLayout(std::make_shared<BadResponseRezariContext>(host), response));
}

BatchCloseRezariContext::BatchCloseRezariContext(ContextHost& host)
    : RezariContext(host, "BatchCloseRezariContext", "65") {
  requestOptions = {"", "C"};
  responseKeys = batchCloseKeys();
  responseIndexDictionary = inOrder(*responseKeys);
}

Step BatchCloseRezariContext::process(const REZARIResponse& response) {
  const std::string& code = response.REZARIResponseCode;
  // Refusals leave first, so the codes compared below are seen only in approved responses.
  if (!response.isApprovedResponse) {
    return readyIfDone(goToWithLayout(std::make_shared<BadResponseRezariContext>(host), response));
  }
  if (code == codes::kSynchronize) return Step::send(kSynchronizationRequest);
  const bool holdsTotals = code == "006" || code == "007";
  if (holdsTotals) {
    // The status must be in the receipt before the next call fills in the totals and hands it
    // over.
    fillReceiptStatus(receipt(), kNoError);
    fillAndCallReceiptReady(response);
  }
  // An approved code other than 006 or 007 ends the batch close without a receipt.
  return readyIfDone(Step::done());
}

}  // namespace tessaro::maldora
