// The request document. The gateway expects elements and attributes in exactly this order.

#include <initializer_list>
#include <span>

#include "tessaro/derarevi/peer_names.h"
#include "tessaro/derarevi/xml_client/request.h"

namespace tessaro::derarevi {
namespace {

/// One without a value is left out.
struct Attribute {
  std::string_view name;
  // Only a view, so the text must live until the element is written. A temporary such as
  // `listId(i)` does, as it lasts until the end of the whole call. Don't keep an attribute made
  // from one in a variable.
  std::optional<std::string_view> value;
};
using Attributes = std::initializer_list<Attribute>;

// The value is worked out even when the condition is false, so it must be valid to ask for in both
// cases.
Attribute attributeIf(bool condition, std::string_view name, std::string_view value) {
  return {name, condition ? std::optional(value) : std::nullopt};
}

// An unset flag is left out instead of being written as "false".
Attribute flag(std::string_view name, bool isSet) { return attributeIf(isSet, name, "true"); }

/// Only recurring amounts spell their unit as the enumeration does.
Attribute majorUnit(AmountUnit unit) { return attributeIf(unit == AmountUnit::major, "unit", "major"); }

/// For values that are written whether they are there or not.
std::string_view orEmpty(const OptionalText& text) { return text ? std::string_view(*text) : std::string_view(); }

// Ids count from 1: index 0 gives "1".
std::string listId(std::size_t index) { return std::to_string(index + 1); }

/// The cardholder, or whoever gets the delivery or the invoice.
struct Party {
  // References into the request, so a party is built for one call and must not outlive the
  // request.
  const std::optional<CEXAddress>& address;
  const std::vector<CEXEmailAddress>& emailAddresses;
  const std::optional<CEXName>& name;
  const std::vector<CEXPhoneNumber>& phoneNumbers;

  // An address that is there but has nothing in it counts as none.
  bool hasAddress() const { return address && !address->isEmpty(); }
  bool hasName() const { return name && !name->isEmpty(); }
  bool hasContact() const { return !emailAddresses.empty() || hasName() || !phoneNumbers.empty(); }
};

// Names the types that have no card details, so a new request type gets them unless it is added
// here.
bool carriesCardDetails(RequestType type) {
  using enum RequestType;
  return type != none && type != iccManagement && type != test && type != update && type != voiceReferralNotification &&
         type != event;
}

// For other types an authorisation code that was set is dropped without an error.
bool carriesAuthCode(RequestType type) {
  using enum RequestType;
  return type == offline || type == voiceReferralNotification || type == deferredAuth;
}

class RequestDocument {
 public:
  RequestDocument(const CEXRequest& request, CEXXmlWriter& writer) : request_(request), writer_(writer) {}

  void write() {
    writer_.writeStartDocument(true);
    open("Request", {{"type", kXmlProtocolName}, {"version", kXmlProtocolVersion}});
    writeTransactionDetails();
    writeTerminalDetails();
    // Both conditions must hold. Without card data the whole block goes, and with it the
    // additional verification, the cardholder's address and contact and the 3-D Secure values,
    // since they are all written inside it.
    if (carriesCardDetails(request_.requestType) && request_.hasCardData()) writeCardDetails();
    close();
    writer_.writeEndDocument();
  }

 private:
  // Attributes must follow the start tag directly, before any text or child element. Each call
  // needs its own `close`, or later elements end up nested inside this one.
  void open(std::string_view name, Attributes attributes = {}) {
    writer_.writeStartElement(name);
    for (const Attribute& attribute : attributes) {
      if (attribute.value) writer_.writeAttribute(attribute.name, *attribute.value);
    }
  }

  void close() { writer_.writeEndElement(); }

  /// Writes nothing for absent text.
  void element(std::string_view name, std::optional<std::string_view> text, Attributes attributes = {}) {
    // Absent text drops the attributes too, so a default format without a date leaves no trace.
    // Empty text is different: it gives an element with no content.
    if (!text) return;
    open(name, attributes);
    writer_.writeString(*text);
    close();
  }

  void writeTransactionDetails() {
    const RequestType type = request_.requestType;
    open("TransactionDetails");
    // A confirmation says "false" for multiple confirms only when they are forbidden. Other types
    // leave the attribute out, whatever the field holds.
    element("MessageType", wireText(type),
            {flag("autoconfirm", request_.autoConfirm),
             attributeIf(type == RequestType::conf && !request_.allowMultipleConfirms, "allowMultipleConfirm", "false"),
             {"subtype", request_.subType}});
    element("OfflineDateTime", request_.offlineDateTime, {{"format", request_.offlineDateTimeFormat}});
    if (request_.hasRecurringValues()) writeRecurring();
    element("OriginatingIP", request_.originatingIpAddress);
    element("Reference", request_.userReference);
    writeParty("Delivery", {request_.deliveryAddress, request_.deliveryEmailAddresses, request_.deliveryName,
                            request_.deliveryPhoneNumbers});
    if (request_.extendedProperties) writeExtendedProperties(*request_.extendedProperties);
    writeParty("Invoice", {request_.invoiceAddress, request_.invoiceEmailAddresses, request_.invoiceName,
                           request_.invoicePhoneNumbers});
    if (request_.products) writeProducts(*request_.products);
    element("BatchReference", request_.batchReference);
    element(kGatewayReferenceElement, request_.deraReviReference);
    // The tip, the fee and the other amount are attributes of this element, so without an amount
    // they are not sent.
    element("Amount", request_.amount,
            {majorUnit(request_.amountUnit),
             attributeIf(request_.amountType != AmountType::unknown, "type", wireText(request_.amountType)),
             {"other", request_.amountOther},
             {"otherTransactionFee", request_.amountOtherTransactionFee},
             {"tip", request_.amountTip}});
    element("CurrencyCode", request_.currencyCode);
    // The converted amount decides: without it the rates and the currency are left out as well.
    if (request_.cexDcc && request_.cexDcc->amount) writeDcc(*request_.cexDcc);
    // The type alone decides here, so the result is written even when it is still `none`.
    if (type == RequestType::voiceReferralNotification) {
      element("VoiceReferralResult", wireText(request_.voiceReferralResult));
    }
    if (carriesAuthCode(type)) element("AuthCode", request_.authCode);
    if (request_.voidReason != VoidReason::none) element("VoidReason", wireText(request_.voidReason));
    close();
  }

  // The caller has made sure that at least one group is set, so this element has no check of its
  // own.
  void writeRecurring() {
    open("Recurring");
    writeRecurringDate("ActionDate", request_.recurringActionDate, request_.recurringActionDateFormat);
    if (request_.hasRecurringInitialValues()) {
      open("Initial");
      // The unit is stated for minor amounts too, where `majorUnit` would leave it out.
      element("Amount", request_.recurringInitialAmount, {{"unit", wireText(request_.recurringInitialAmountUnit)}});
      writeRecurringDate("Date", request_.recurringInitialDate, request_.recurringInitialDateFormat);
      close();
    }
    if (request_.hasRecurringRegularValues()) writeRegularPayments();
    if (request_.hasRecurringFinalValues()) {
      open("Final");
      element("Amount", request_.recurringFinalAmount, {{"unit", wireText(request_.recurringFinalAmountUnit)}});
      writeRecurringDate("Date", request_.recurringFinalDate, request_.recurringFinalDateFormat);
      close();
    }
    close();
  }

  void writeRegularPayments() {
    open("Regular");
    element("Amount", request_.recurringRegularAmount, {{"unit", wireText(request_.recurringRegularAmountUnit)}});
    writeRecurringDate("EndDate", request_.recurringRegularEndDate, request_.recurringRegularEndDateFormat);
    // The rounding belongs to the frequency and is not sent without one.
    if (request_.recurringRegularFrequency != Frequency::none) {
      element("Frequency", wireText(request_.recurringRegularFrequency),
              {{"rounding", wireText(request_.recurringRegularFrequencyRounding)}});
    }
    // Only 0 means unset. A negative maximum would be written as it is, since refusing it is up to
    // validation.
    if (request_.recurringRegularMaximumPayments != 0) {
      element("MaximumPayments", std::to_string(request_.recurringRegularMaximumPayments));
    }
    writeRecurringDate("StartDate", request_.recurringRegularStartDate, request_.recurringRegularStartDateFormat);
    close();
  }

  // Both halves are needed. A date without a format stops here, and a format without a date stops
  // in `element`. Half a pair therefore vanishes from the document silently, and only `validate`
  // can tell the caller about it.
  void writeRecurringDate(std::string_view name, const OptionalText& date, const OptionalText& format) {
    if (format) element(name, date, {{"format", format}});
  }

  void writeParty(std::string_view name, const Party& party) {
    // Keeps an empty element out of the document when the party has nothing to say. Either an
    // address or a contact is enough.
    if (!party.hasAddress() && !party.hasContact()) return;
    open(name);
    if (party.hasAddress()) writeAddress(*party.address);
    writeContact(party);
    close();
  }

  void writeAddress(const CEXAddress& address) {
    open("Address", {{"format", "standard"}});
    // Recipients and lines are numbered separately, so each starts at id 1.
    writeNumbered("Recipient", address.recipients);
    writeNumbered("Line", address.lines);
    element("City", address.city);
    element("State", address.state);
    element("ZipCode", address.zipCode);
    element("Country", address.country);
    close();
  }

  void writeNumbered(std::string_view name, std::span<const std::string> texts) {
    // An empty text still gives an element, so the ids have no gaps: "A", "" and "B" get 1, 2 and
    // 3.
    for (std::size_t i = 0; i < texts.size(); ++i) element(name, texts[i], {{"id", listId(i)}});
  }

  void writeContact(const Party& party) {
    // Needed in spite of the check in `writeParty`, which also lets a party through for its
    // address alone. The cardholder's contact comes here directly, without any check before it.
    if (!party.hasContact()) return;
    open("Contact");
    writeContactList("EmailAddressList", "EmailAddress", party.emailAddresses, &CEXEmailAddress::address);
    if (party.hasName()) {
      open("Name");
      element("Title", party.name->title);
      element("FirstName", party.name->firstName);
      element("Initials", party.name->initials);
      element("LastName", party.name->lastName);
      close();
    }
    writeContactList("PhoneNumberList", "PhoneNumber", party.phoneNumbers, &CEXPhoneNumber::number);
    close();
  }

  // One body serves addresses and phone numbers; `text` points to the member of the entry that
  // holds the text.
  template <typename Entry>
  void writeContactList(std::string_view listName, std::string_view entryName, const std::vector<Entry>& entries,
                        OptionalText Entry::*text) {
    if (entries.empty()) return;
    open(listName);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // An entry without text is written empty and not skipped, so it keeps its id and its type.
      element(entryName, orEmpty(entries[i].*text), {{"id", listId(i)}, {"type", wireText(entries[i].type)}});
    }
    close();
  }

  void writeExtendedProperties(std::span<const CEXExtendedProperty> properties) {
    // Here an empty list is the same as none. `writeProducts` differs: a list that is there but
    // empty gives an empty element.
    if (properties.empty()) return;
    open("ExtendedPropertyList");
    for (const CEXExtendedProperty& property : properties) {
      // The property's name goes into the id, in place of the running number that other lists use.
      element("ExtendedProperty", orEmpty(property.value), {{"id", orEmpty(property.name)}});
    }
    close();
  }

  void writeProducts(std::span<const CEXProduct> products) {
    open("ProductList");
    for (std::size_t i = 0; i < products.size(); ++i) {
      const CEXProduct& product = products[i];
      open("Product", {{"id", listId(i)}});
      // Product fields without a value are left out one by one, except for the risk, which is
      // written for each product.
      element("Amount", product.amount, {majorUnit(product.amountUnit)});
      element("Category", product.category);
      element("Code", product.code);
      element("Description", product.description);
      element("CurrencyCode", product.currencyCode);
      element("Name", product.name);
      element("Quantity", product.quantity);
      element("Risk", wireText(product.risk));
      element("Type", product.type);
      close();
    }
    close();
  }

  // Called only with an amount. The currency and both rates are written even when they are absent,
  // as empty elements, while the commission is left out.
  void writeDcc(const CEXDcc& dcc) {
    open("DCC");
    element("CurrencyCode", orEmpty(dcc.currencyCode));
    element("Amount", dcc.amount,
            {majorUnit(dcc.amountUnit),
             {"other", dcc.amountOther},
             {"otherTransactionFee", dcc.amountOtherTransactionFee},
             {"tip", dcc.amountTip}});
    element("ExchangeRate", orEmpty(dcc.exchangeRate));
    element("MarginRate", orEmpty(dcc.marginRate));
    element("CommissionAmount", dcc.commissionAmount, {majorUnit(dcc.commissionAmountUnit)});
    close();
  }

  void writeTerminalDetails() {
    open("TerminalDetails");
    element("TerminalID", request_.terminalId);
    element("TransactionKey", request_.transactionKey);
    element("MachineReference", request_.machineReference);
    element("Software", request_.softwareName, {{"version", request_.softwareVersion}});
    // Everything about the device is in attributes, so the element has no text and is opened and
    // closed by hand. It is written even if none of them has a value.
    if (const auto& point = request_.pointOfInteraction) {
      open("POI", {{"make", point->make},
                   {"model", point->model},
                   {"serialNumber", point->serialNumber},
                   {"firmwareName", point->firmwareName},
                   {"firmwareVersion", point->firmwareVersion}});
      close();
    }
    element("Component", kXmlSdkName, {{"version", kXmlSdkVersion}});
    close();
  }

  void writeCardDetails() {
    open("CardDetails");
    // One source wins and the others are dropped. With chip tags, a track 2 and a card number,
    // only the chip tags are sent. A card number with only a track 1 is sent as keyed, and the
    // track is lost.
    if (!request_.iccTags.empty()) {
      writeChip();
    } else if (request_.track2) {
      writeTracks();
    } else {
      writeKeyedCard();
    }
    if (request_.address || request_.csc || request_.zipCode) {
      open("AdditionalVerification");
      element("Address", request_.address);
      element("CSC", request_.csc);
      element("ZipCode", request_.zipCode);
      close();
    }
    // Unlike the other parties' addresses, this one is written even when it is empty.
    if (request_.cardHolderAddress) writeAddress(*request_.cardHolderAddress);
    // `writeContact` doesn't look at the address; it is passed only to complete the party.
    writeContact({request_.cardHolderAddress, request_.cardHolderEmailAddresses, request_.cardHolderName,
                  request_.cardHolderPhoneNumbers});
    writeThreeDSecure();
    close();
  }

  void writeChip() {
    // The chip type is written even when it is absent, as empty text. The keyed card leaves its
    // type out in that case.
    open("ICC", {flag("contactless", request_.contactless), {"type", orEmpty(request_.iccType)}});
    for (const CEXIccTag& tag : request_.iccTags) {
      // Only string values state their type; a tag of any other type goes without the attribute.
      element("ICCTag", orEmpty(tag.value),
              {{"tagid", orEmpty(tag.tag)}, attributeIf(tag.type == IccTagValueType::string, "type", "string")});
    }
    close();
  }

  void writeTracks() {
    // The fallback flag exists only for tracks, so setting it has no effect on chip or keyed data.
    open("CAT", {flag("contactless", request_.contactless), flag("fallback", request_.iccFallback)});
    element("Track1", request_.track1);
    element("Track2", request_.track2);
    element("Track3", request_.track3);
    close();
  }

  // All the identifiers that are set are written side by side; nothing here chooses between a
  // stored card's reference and its number.
  void writeKeyedCard() {
    open("Manual", {{"type", request_.manualType}});
    element("CardReference", request_.cardReference);
    element("CardHash", request_.cardHash);
    element("PAN", request_.pan);
    element("ExpiryDate", request_.expiryDate, {{"format", request_.expiryDateFormat}});
    element("StartDate", request_.startDate, {{"format", request_.startDateFormat}});
    element("IssueNumber", request_.issueNumber);
    close();
  }

  void writeThreeDSecure() {
    const bool hasEnrolment = request_.threeDSecureCardHolderEnrolled != ThreeDSecureCardHolderEnrolled::empty;
    const bool hasStatus = request_.threeDSecureTransactionStatus != ThreeDSecureTransactionStatus::empty;
    // The enrolment or the status must be set for anything to be written. The remaining values,
    // such as the XID, don't open the element by themselves and are dropped without either.
    if (!hasEnrolment && !hasStatus) return;
    open("ThreeDSecure");
    if (hasEnrolment) element("CardHolderEnrolled", wireText(request_.threeDSecureCardHolderEnrolled));
    element("ECI", request_.threeDSecureECI);
    // The format is stated with each value, even when it is the default. The algorithm appears
    // only if it was given.
    element("IAV", request_.threeDSecureIAV,
            {{"algorithm", request_.threeDSecureIAVAlgorithm}, {"format", wireText(request_.threeDSecureIAVFormat)}});
    if (hasStatus) element("TransactionStatus", wireText(request_.threeDSecureTransactionStatus));
    element("XID", request_.threeDSecureXID, {{"format", wireText(request_.threeDSecureXIDFormat)}});
    close();
  }

  const CEXRequest& request_;
  CEXXmlWriter& writer_;
};

}  // namespace

std::string CEXRequest::generateRequestXml(CEXXmlWriter& writer) const {
  RequestDocument(*this, writer).write();
  // The text is taken only after the document has been ended, so all elements are closed by then.
  // Call `validate` beforehand if the request may be faulty, since faults pass through here
  // unnoticed.
  return writer.close();
}

}  // namespace tessaro::derarevi
