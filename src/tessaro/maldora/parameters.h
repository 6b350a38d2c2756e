// Which entries of the application's request go to the gateway with each kind of transaction.
#pragma once

#include "tessaro/core/value.h"
#include "tessaro/maldora/fields.h"

namespace tessaro::maldora {

enum class TransactionKind { purchase, preauth, correction, refund, forcePost, completion };

/// `ecrNo` goes with a purchase only.
Fields parametersFor(TransactionKind kind, const Value& request, const OptionalText& ecrNo);

}  // namespace tessaro::maldora
