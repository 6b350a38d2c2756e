/*
 * Turns a response body into records in two stages. The XML stage picks out the result text and
 * the error code; the text stage cuts the result into fields and converts them by position. Lists
 * have bars between rows and plain commas, while a single transaction is one comma-separated
 * record that may have quoted fields. A short row or an unreadable date makes the whole result
 * absent, whereas an unreadable number costs only its own field.
 */
#include "tessaro/derarevi/soap/parser.h"

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/soap/soap_utils.h"
#include "tessaro/platform/documents/xml_reader.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi::SOAPParser {
namespace {

using SOAPUtils::numberFromString;

constexpr std::size_t kTransactionFields = 7;
constexpr std::size_t kStatisticsFields = 7;
constexpr std::size_t kExtendedFields = 18;

// Collects the text of two elements by name, wherever they stand in the document. The buffer is
// cleared at the start of such an element, so text from earlier elements does not leak in, and
// text that arrives in pieces is joined. If a name occurs twice, the later non-empty text wins.
class AnswerReader : public platform::XmlHandler {
 public:
  SOAPAnswer answer;

 private:
  void startElement(std::string_view name, const platform::XmlAttributes& /*attributes*/) override {
    if (fieldFor(name)) text_.clear();
  }

  void characters(std::string_view text) override { text_ += text; }

  void endElement(std::string_view name) override {
    // An empty element leaves its field absent. This matters for the error code, whose mere
    // presence counts as a refusal.
    if (auto* field = fieldFor(name); field && !text_.empty()) *field = text_;
  }

  OptionalText* fieldFor(std::string_view name) {
    if (name == "CallNameValueResult") return &answer.result;
    return name == "Code" ? &answer.errorCode : nullptr;
  }

  std::string text_;
};

std::string unquoted(std::string_view field) {
  // The size test keeps a lone quote, which is both the first and the last character, from
  // counting as a pair.
  const bool isQuoted = field.size() >= 2 && field.starts_with('"') && field.ends_with('"');
  return std::string(isQuoted ? field.substr(1, field.size() - 2) : field);
}

/// Where the field at the start of the text ends. Quotes count only in a field that begins with one.
std::size_t endOfField(std::string_view text) {
  bool inQuotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A doubled quote flips the flag twice and so leaves it as it was. For "a,b",c the flag goes
    // up at 0 and down at 4, the comma at 2 is passed over, and the result is 5. An unclosed quote
    // runs to the end of the text.
    if (text[i] == '"' && text.front() == '"') inQuotes = !inQuotes;
    if (!inQuotes && (text[i] == ',' || text[i] == '\r' || text[i] == '\n')) return i;
  }
  return text.size();
}

OptionalText readDate(std::string_view text) {
  const auto date = platform::parseDate(text, SOAPUtils::kSoapDatePattern, platform::Zone::utc);
  if (!date) return std::nullopt;
  return SOAPUtils::sdkStringFromDate(*date);
}

// Text that is no number is replaced by a default Decimal, so a bad ID does not reject its row.
std::int32_t readId(std::string_view text) { return leadingInt32(numberFromString(text).value_or(Decimal{}).text()); }

/// Both forms of transaction begin with the same six fields, and end with the local time.
std::optional<SOAPTransaction> readCommonFields(const Fields& fields, std::size_t fieldCount) {
  if (fields.size() < fieldCount) return std::nullopt;
  const auto utc = readDate(fields[1]);
  // The last place depends on the form: index 6 of 7, or index 17 of 18. Reading the local time as
  // UTC carries its digits into the other pattern without shifting them.
  const auto local = readDate(fields[fieldCount - 1]);
  if (!utc || !local) return std::nullopt;
  return SOAPTransaction{.guid = fields[0],
                         .dateAndTimeUtc = *utc,
                         .currencyAlpha = fields[2],
                         .currencyCode = numberFromString(fields[3]),
                         .amount = numberFromString(fields[4]),
                         .cardDigits = fields[5],
                         .dateAndTimeLocal = *local};
}

std::optional<SOAPTransaction> readTransaction(const Fields& fields) {
  return readCommonFields(fields, kTransactionFields);
}

std::optional<SOAPTransactionStatistics> readStatistics(const Fields& fields) {
  if (fields.size() < kStatisticsFields) return std::nullopt;
  return SOAPTransactionStatistics{.resultID = readId(fields[0]),
                                   .stateID = readId(fields[1]),
                                   .transactionTypeID = readId(fields[2]),
                                   .currencyAlpha = fields[3],
                                   .currencyCode = numberFromString(fields[4]),
                                   .volumeForGroup = numberFromString(fields[5]),
                                   .amountForGroup = numberFromString(fields[6])};
}

template <typename Record>
std::optional<std::vector<Record>> readRows(std::string_view text, std::optional<Record> (*readRow)(const Fields&)) {
  std::vector<Record> records;
  for (const auto& row : parseOutTransactionsAndTransactionStatistics(text)) {
    auto record = readRow(row);
    // One bad row discards the rows already read, so a partial list is not taken for a complete
    // one.
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

SOAPAnswer parseXML(ByteView body) {
  AnswerReader reader;
  // Elements that ended before a fault in the document still count.
  if (utf8::isValid(asText(body))) std::ignore = platform::parseXmlText(asText(body), reader);
  return reader.answer;
}

std::vector<Fields> parseOutTransactionsAndTransactionStatistics(std::string_view text) {
  std::vector<Fields> rows;
  for (const auto& row : split(text, "|")) rows.push_back(split(row, ","));
  return rows;
}

Fields parseOutTransaction(std::string_view text) {
  Fields fields;
  while (true) {
    const auto end = endOfField(text);
    fields.push_back(unquoted(text.substr(0, end)));
    // A line break or the end of the text closes the record. After a trailing comma the remaining
    // text is empty, which adds one last empty field.
    if (!text.substr(end).starts_with(',')) return fields;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::vector<SOAPTransaction>> transactionsFromSoapResponse(std::string_view text) {
  return readRows(text, readTransaction);
}

std::optional<std::vector<SOAPTransactionStatistics>> transactionStatisticsFromSoapResponse(std::string_view text) {
  return readRows(text, readStatistics);
}

std::optional<SOAPExtendedTransaction> transactionFromSoapResponse(std::string_view text) {
  const auto fields = parseOutTransaction(text);
  const auto common = readCommonFields(fields, kExtendedFields);
  if (!common) return std::nullopt;
  // The base already holds the first six fields and the local time from index 17, so indices 6 to
  // 16 remain. The size check in the common reader covers them too.
  SOAPExtendedTransaction transaction{*common};
  transaction.resultID = readId(fields[6]);
  transaction.stateID = readId(fields[7]);
  transaction.settlementStateID = readId(fields[8]);
  transaction.userReference = fields[9];
  transaction.cardSchemeID = readId(fields[10]);
  transaction.cardTypeID = readId(fields[11]);
  transaction.transactionTypeID = readId(fields[12]);
  transaction.amountRefunded = numberFromString(fields[13]);
  transaction.expiryDate = fields[14];
  transaction.refundable = SOAPUtils::boolFromString(fields[15]);
  transaction.voidable = SOAPUtils::boolFromString(fields[16]);
  return transaction;
}

}  // namespace tessaro::derarevi::SOAPParser
