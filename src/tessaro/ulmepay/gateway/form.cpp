/*
 * Builds the body of a form request from a map and reads a reply back into a response; nothing
 * here sends anything. Reading is driven by a table that ties each reply name to a member of the
 * response, whose type then selects the conversion. `takeEntryMode` is the exception among
 * otherwise stateless functions: it reads and updates the caller's fallback state, so it should
 * run once for each sale.
 */
#include "tessaro/ulmepay/gateway/form.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <variant>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/ulmepay/gateway/url_coding.h"

namespace tessaro::ulmepay {
namespace {

using Response = TenderStationTransactionResponse;

// Holds a pointer to a member of one of four types. A member of a further type needs an
// alternative here and an `assign` overload to match.
struct ReplyRow {
  std::string_view name;
  std::variant<std::optional<std::string> Response::*, std::int32_t Response::*, bool Response::*,
               std::optional<TenderStationCurrencyAmount> Response::*>
      field;
};

// Names are compared exactly, case included, and a reply field without a row is skipped.
constexpr std::array kReplyRows{
    ReplyRow{"UMstatus", &Response::Status},
    ReplyRow{"UMauthCode", &Response::AuthCode},
    ReplyRow{"UMrefNum", &Response::RefNum},
    ReplyRow{"UMbatch", &Response::BatchNum},
    ReplyRow{"UMavsResult", &Response::AvsResult},
    ReplyRow{"UMavsResultCode", &Response::AvsResultCode},
    ReplyRow{"UMcvv2Result", &Response::CardCodeResult},
    ReplyRow{"UMcvv2ResultCode", &Response::CardCodeResultCode},
    ReplyRow{"UMvpasResultCode", &Response::VpasResultCode},
    ReplyRow{"UMresult", &Response::Result},
    ReplyRow{"UMerror", &Response::Error},
    ReplyRow{"UMerrorcode", &Response::ErrorCode},
    ReplyRow{"UMauthAmount", &Response::authAmount},
    ReplyRow{"UMisDuplicate", &Response::isDuplicate},
    ReplyRow{"UMprocRefNum", &Response::procRefNum},
    ReplyRow{"UMconvertedAmount", &Response::ConvertedAmount},
    ReplyRow{"UMconvertedAmountCurrency", &Response::ConvertedAmountCurrency},
    ReplyRow{"UMconversionRate", &Response::ConversionRate},
    ReplyRow{"UMcustnum", &Response::CustNum},
    ReplyRow{"UMiccdata", &Response::iccData},
};

// Names as they stand in the request, without "UM". A new field with credentials or card data has
// to be added here, or `masked` leaves it readable.
constexpr std::array<std::string_view, 7> kSecretKeys{"key", "hash", "card", "expir", "cvv2", "magstripe", "iccdata"};

void assign(std::optional<std::string>& field, const std::string& value) { field = value; }
void assign(std::int32_t& field, const std::string& value) { field = leadingInt32(value); }
// Only a capital "Y" alone is true; "y" and "Yes" are false.
void assign(bool& field, const std::string& value) { field = value == "Y"; }
// The amount keeps the decimals of the text: "12.50" is stored as 1250 with precision 2.
void assign(std::optional<TenderStationCurrencyAmount>& field, const std::string& value) { field.emplace(value); }

/// Even a value that goes as written must not end its field or leave ASCII. The chip data holds text from the card
/// itself, so there nothing may be left that a form decoder would change.
std::string escapedMinimally(std::string_view key, std::string_view value) {
  // Chip data "A+B%" goes out as "A%2BB%25"; under another key the same text stays as it is.
  const std::string_view special = key == "iccdata" ? "&%+" : "&";
  std::string escaped;
  for (const char& c : value) {
    // Without the cast, a byte from 0x80 up would be negative where `char` is signed, and would
    // pass for ASCII.
    const bool isAscii = static_cast<std::uint8_t>(c) < 0x80;
    escaped += isAscii ? percentEncodeOnly({&c, 1}, special) : percentEncode({&c, 1});
  }
  return escaped;
}

// Joins up to three parts: a swipe after a fallback sale gives "fallback,priorfail,noapps". If the
// previous sale is recorded as neither kind, the middle part is left out.
std::string fallbackEntryMode(const TenderStationFallBackSingleton& state) {
  std::string mode = "fallback";
  if (state.lastTransFellback == PreviousSale::PREV_WAS_FALLBACK) mode += ",priorfail";
  if (state.lastTransFellback == PreviousSale::PREV_NOT_FALLBACK) mode += ",priorsuccess";
  return mode + (state.startTransType == StartTransType::swipe ? ",noapps" : ",noread");
}

}  // namespace

// The view points into the map, so it lasts only as long as the entry stays unchanged. An absent
// key and an empty value look alike.
std::string_view fieldOf(const FormRequest& request, std::string_view key) {
  const auto entry = request.find(key);
  return entry == request.end() ? std::string_view() : entry->second;
}

std::string formBody(const FormRequest& request, IsSentAsWritten isSentAsWritten) {
  std::vector<std::string> fields;
  for (const auto& [key, value] : request) {
    fields.push_back(
        fmt::format("UM{}={}", key, isSentAsWritten(key) ? escapedMinimally(key, value) : rawurlencode(value)));
  }
  return join(fields, "&");
}

// Works on its own copy, so the request to be sent keeps its values. A secret that is absent is
// not added.
FormRequest masked(FormRequest request) {
  for (const std::string_view key : kSecretKeys) {
    if (const auto entry = request.find(key); entry != request.end()) entry->second = kMask;
  }
  return request;
}

std::optional<std::string> takeEntryMode(const FormRequest& request, bool isTipAdjustEnable,
                                         TenderStationFallBackSingleton& state) {
  std::string mode;
  if (state.fallbackMode) {
    // The mode must be built before the next line, since it tells how the previous sale went and
    // that line overwrites this with the current one.
    mode = fallbackEntryMode(state);
    state.lastTransFellback = PreviousSale::PREV_WAS_FALLBACK;
  } else if (fieldOf(request, "entryMode").empty()) {
    // Chip data in the request marks a chip sale; without it the sale counts as a swipe.
    mode = fieldOf(request, "iccdata").empty() ? "swipe" : "icc";
    state.lastTransFellback = PreviousSale::PREV_NOT_FALLBACK;
  } else {
    // The request already names its entry mode, so nothing is added, not even "tipadjust", and the
    // state stays as it was.
    return std::nullopt;
  }
  return isTipAdjustEnable ? mode + ",tipadjust" : mode;
}

Response unansweredResponse(std::string_view error) {
  Response response;
  response.Result = "E";
  response.Status = "Error";
  response.ErrorCode = "0";
  response.Error = error;
  return response;
}

Response readFormReply(std::string_view reply) {
  // Starts out as an error that the reply's fields overwrite, so a reply without a result still
  // reads as "E". The error text is cleared to show later whether the reply brought one.
  Response response = unansweredResponse("");
  response.Error.reset();
  bool hasOutcome = false;
  // Decides whether an error text without any outcome is believed: "UMerror=Busy" keeps "Busy",
  // while "UMerror=Busy&oops" becomes `kUnableToConnect`.
  bool hasStrayPiece = false;
  for (const ReplyField& field : splitReply(reply)) {
    hasStrayPiece = hasStrayPiece || !field.value;
    const auto row = std::find_if(kReplyRows.begin(), kReplyRows.end(), [&](auto& r) { return r.name == field.name; });
    if (!field.value || row == kReplyRows.end()) continue;
    std::visit([&](auto member) { assign(response.*member, rawurldecode(*field.value)); }, row->field);
    hasOutcome = hasOutcome || field.name == "UMstatus" || field.name == "UMresult";
  }
  // Not the gateway's answer but, say, a proxy's error page.
  if (!hasOutcome && (hasStrayPiece || !response.Error)) response.Error = kUnableToConnect;
  return response;
}

}  // namespace tessaro::ulmepay
