/*
 * Builds a transaction's gateway parameters by walking two tables whose entries pair a request key
 * with the kinds that pass it on. The order table is walked first, and the optional table follows
 * whether or not there is an order id. A key that has no text, or that is not for this kind, is
 * skipped without an error, so a caller learns nothing of a missing amount here.
 */
#include "tessaro/maldora/parameters.h"

#include <initializer_list>

namespace tessaro::maldora {
namespace {

using enum TransactionKind;

class Kinds {
 public:
  constexpr Kinds(std::initializer_list<TransactionKind> kinds) {
    for (const TransactionKind kind : kinds) bits_ |= bitOf(kind);
  }
  constexpr bool has(TransactionKind kind) const { return (bits_ & bitOf(kind)) != 0; }

 private:
  // Each kind has the bit of its position in the enum: correction is 2 and refund is 3, so the two
  // together give 4 | 8 = 12.
  static constexpr unsigned bitOf(TransactionKind kind) { return 1U << static_cast<unsigned>(kind); }

  unsigned bits_ = 0;
};

struct Entry {
  const char* requestKey;
  Kinds kinds;
  /// Null where it is the request's key.
  const char* parameter = nullptr;
};

constexpr Kinds kAll{purchase, preauth, correction, refund, forcePost, completion};
constexpr Kinds kWithLevel2{purchase, preauth, correction, forcePost, completion};
constexpr Kinds kWithAddress{purchase, preauth, correction};

/// Only a request with an order id passes these on.
constexpr Entry kOrderEntries[]{
    {"orderId", kAll, "order_id"},
    {"amount", {purchase, preauth}, "order_amount"},
    {"txnNumber", {correction, refund, completion}, "txn_number"},
    {"authCode", {forcePost}},
};

/// Of two entries for one parameter, the later wins.
constexpr Entry kOptionalEntries[]{
    {"cust_id", {purchase, preauth, refund, forcePost, completion}},
    {"custId", {purchase, preauth, correction}, "cust_id"},
    {"pan", {purchase, preauth, correction, refund, forcePost}},
    {"ref_url", kAll},
    {"tip_amount", kAll},
    {"tax_amount", kAll},
    {"tax_description", kAll},
    {"clerk_id", kAll},
    {"clerk_name", kAll},
    {"location_latitude", kAll},
    {"location_longitude", kAll},
    {"level2_invoice", kWithLevel2},
    {"level2_tax_amount", kWithLevel2},
    {"avs_address", kWithAddress},
    {"avs_zipcode", kWithAddress},
};

}  // namespace

Fields parametersFor(TransactionKind kind, const Value& request, const OptionalText& ecrNo) {
  Fields params;
  const auto copy = [&](std::span<const Entry> entries) {
    for (const Entry& entry : entries) {
      const auto value = request[entry.requestKey].text();
      // A purchase with both "cust_id" and "custId" ends with the value of "custId", which comes
      // later in the table. A refund keeps "cust_id", because "custId" is not for refunds.
      if (value && entry.kinds.has(kind)) params[entry.parameter ? entry.parameter : entry.requestKey] = *value;
    }
  };
  if (request["orderId"].text()) copy(kOrderEntries);
  copy(kOptionalEntries);
  if (kind == purchase && ecrNo) params["ecr_no"] = *ecrNo;
  return params;
}

}  // namespace tessaro::maldora
