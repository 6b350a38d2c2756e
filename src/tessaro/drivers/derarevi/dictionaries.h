// The library's results as the application and the maker's server read them.
#pragma once

#include "tessaro/core/value.h"
#include "tessaro/derarevi/pinpad/callbacks.h"

namespace tessaro::derarevi::dictionaries {

Value cardResult(const StandaloneTransactionResult& result, TransactionDetails::Type type, platform::WallTime now);
Value voidResult(const TransactionResult& result, const std::string& cardInfo, platform::WallTime now);
Value cashOrChequeResult(const TransactionResult& result);
/// The same with "status" and "cardinfo" in lower case.
Value asReport(Value result);

// No errors count as one `noAnswer`.

/// The first code under "error".
Value cardFailure(const Errors& errors);
/// The codes under "ERROR0", "ERROR1" and so on.
Value numberedFailure(const Errors& errors);

/// A code without a name gives its digits.
std::string updateString(ProcessUpdate update);

}  // namespace tessaro::derarevi::dictionaries
