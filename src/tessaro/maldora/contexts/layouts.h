// Where the PIN pad's responses hold their values, and which of them go on a receipt.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>
#include <vector>

namespace tessaro::maldora {

/// Receipt key to the number of its field. Field 0 is the response code.
using IndexLayout = std::map<std::string_view, std::size_t>;
using ReceiptKeys = std::vector<std::string_view>;

/// Numbers the keys from field 1.
IndexLayout inOrder(const ReceiptKeys& keys);
ReceiptKeys joined(ReceiptKeys first, const ReceiptKeys& second);

// The two kinds of PIN pad order their fields differently.
IndexLayout purchaseLayout(bool isIkom);
IndexLayout preauthLayout(bool isIkom);
IndexLayout completionLayout(bool isIkom);
/// Also that of a correction.
IndexLayout refundLayout(bool isIkom);
IndexLayout forcePostLayout(bool isIkom);

/// The eight values of a chip card, from "AID" to "TSI".
ReceiptKeys emvKeys();
ReceiptKeys purchaseKeys(bool isIkom);
// These three leave out the chip's values.
ReceiptKeys preauthKeys(bool isIkom);
ReceiptKeys refundKeys(bool isIkom);
ReceiptKeys forcePostKeys(bool isIkom);
/// In the order of their fields.
ReceiptKeys batchCloseKeys();

}  // namespace tessaro::maldora
