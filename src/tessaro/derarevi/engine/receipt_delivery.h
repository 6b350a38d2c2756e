// Sends or prints a receipt, through terminal management or the host's dialogues.
#pragma once

#include "tessaro/derarevi/receipt/receipt_data.h"
#include "tessaro/platform/device/sharing.h"

namespace tessaro::derarevi {

class DeraReviMobileImpl;

/// Called on a background thread, or by the host's print dialogue. With receipt source 3 a message is reported twice.
class DataOutputDelegate {
 public:
  virtual ~DataOutputDelegate() = default;
  virtual void smsDataCompleted(bool /*sent*/) {}
  virtual void emailDataCompleted(bool /*sent*/) {}
  virtual void airPrintDataCompleted(bool printed) = 0;
};

struct SmsRoute {
  OptionalText phoneNumber;
  OptionalText fromName;
  std::weak_ptr<DataOutputDelegate> delegate;
  platform::HostView viewController = nullptr;
};

struct EmailRoute {
  OptionalText toEmailAddress;
  OptionalText fromEmailAddress;
  OptionalText fromName;
  std::weak_ptr<DataOutputDelegate> delegate;
  platform::HostView viewController = nullptr;
};

struct PrintRoute {
  std::weak_ptr<DataOutputDelegate> delegate;
  platform::HostView printButton = nullptr;
};

namespace receipt_delivery {

/// Which of the engine's last transactions.
enum class Last { transaction, linkedRefund };

using Engine = DeraReviMobileImpl;

[[nodiscard]] Result<> smsReceipt(const Engine& engine, Last last, const SmsRoute& route, const TextManager& wording,
                                  bool merchantReceipt);
[[nodiscard]] Result<> emailReceipt(const Engine& engine, Last last, const EmailRoute& route,
                                    const TextManager& wording, bool merchantReceipt);
[[nodiscard]] Result<> printReceipt(const Engine& engine, Last last, const PrintRoute& route,
                                    const TextManager& wording, bool merchantReceipt);
[[nodiscard]] Result<> printSignatureReceipt(const Engine& engine, const PrintRoute& route, const TextManager* wording);

[[nodiscard]] Result<> sendSmsData(const Engine& engine, const std::string& text, const SmsRoute& route,
                                   const OptionalText& transactionReference = {});
[[nodiscard]] Result<> sendEmailData(const Engine& engine, const std::string& subject, const std::string& text,
                                     const EmailRoute& route, const OptionalText& transactionReference = {},
                                     const std::optional<platform::Location>& location = {});
bool canSendSms(const Engine& engine);
bool canSendEmail(const Engine& engine);

/// A line for each tag of the last card, with its line end.
[[nodiscard]] Result<std::vector<std::string>> chipDataLines(const Engine& engine);
[[nodiscard]] Result<std::string> chipDataText(const Engine& engine);

}  // namespace receipt_delivery

}  // namespace tessaro::derarevi
