// Where a running transaction meets the operator: its question, the answer, the signature, and the wish to stop.
#pragma once

#include <mutex>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/model/signature.h"
#include "tessaro/platform/threads/sync.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::derarevi {

class DeraReviMobilePropertiesImpl;

enum class Question { signature, voiceReferral, identity, forcedAcceptance, deferredAuthorization, partialApproval };

struct OperatorAnswer {
  bool isYes = false;
  OptionalText authCode;
  /// The operator's PIN was wrong too often, which makes the answer a no.
  bool ranOutOfRetries = false;
};

/// The transaction's thread begins, asks and ends; any thread may do the rest.
class OperatorDesk {
 public:
  void beginTransaction();
  void endTransaction();
  /// Calls `announce` once the question can be answered, and waits. Nothing after a time-out or a cancellation.
  std::optional<OperatorAnswer> ask(Question question, const DeraReviMobilePropertiesImpl& properties,
                                    const platform::Task& announce);

  /// False if that question is not pending.
  [[nodiscard]] Result<bool> answer(Question question, OperatorAnswer answer, OptionalTextView operatorPin);
  /// False if no transaction is running. Otherwise `interrupt` is called before the transaction can end.
  bool cancel(const platform::Task& interrupt);
  bool isCancelled() const;
  bool setSignature(std::shared_ptr<const Signature> signature);
  std::shared_ptr<const Signature> signature() const;

 private:
  struct Pending {
    Question question;
    bool needsPin = false;
    OptionalText pin;
    std::int64_t retriesLeft = 0;
  };

  mutable std::mutex mutex_;
  platform::Condition changed_;
  bool running_ = false;
  bool cancelled_ = false;
  std::optional<Pending> pending_;
  std::optional<OperatorAnswer> answer_;
  std::shared_ptr<const Signature> signature_;
};

}  // namespace tessaro::derarevi
