/*
 * Plays a terminal management server: a request is parsed into a flat list of elements, its type
 * decides what the answer holds, and the answer is put together as text from the current state.
 * Setters and the request handler share that state through a guard. The handler works on a copy,
 * so a change made while an answer is being built shows up in the next one. Past requests are not
 * kept in parsed form but are read again from the server's record when asked for.
 */
#include "sim/derarevi/terminal_management.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::sim {
namespace {

constexpr std::string_view kTerminalConfiguration =
    R"(<Terminal><Config type="EMV" interface="contact"><Application name="Visa" aid="A0000000031010">)"
    R"(<Tag id="0x9F33">E0F8C8</Tag></Application></Config></Terminal>)";

std::string_view currencyAttributes(std::string_view code) {
  if (code == "GBP") return R"(numeric-code="826" char-code="GBP" exponent="2" symbol="£")";
  if (code == "EUR") return R"(numeric-code="978" char-code="EUR" exponent="2" symbol="€")";
  // Any code other than the two above gets the dollar attributes, not an error.
  return R"(numeric-code="840" char-code="USD" exponent="2" symbol="$")";
}

std::string document(std::string_view body) {
  return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeraReviTms><Response>\n{}</Response></DeraReviTms>",
                     body);
}

std::string propertyElements(const std::vector<TmsProperty>& properties) {
  std::string elements;
  for (const auto& property : properties) {
    // The version is what turns a property into a file: "1" adds ` type="file" version="1"` to the
    // tag, and without one nothing is added.
    const auto file =
        property.fileVersion ? fmt::format(R"( type="file" version="{}")", escapedXml(*property.fileVersion)) : "";
    elements +=
        fmt::format("  <Property name=\"{}\"{}>{}</Property>\n", property.name, file, escapedXml(property.text));
  }
  return elements;
}

// An empty list still gives a "Files" element, with nothing in it.
std::string fileElements(const std::vector<TmsKeyFile>& files) {
  std::string elements;
  for (const auto& file : files) {
    const auto reference = file.reference ? fmt::format(R"( reference="{}")", *file.reference) : "";
    elements += fmt::format(R"(<File name="{}"{}>{}</File>)", file.name, reference, toBase64(file.content));
  }
  return "<Files>" + elements + "</Files>";
}

// Replaces in place, so a property keeps its position in the answer and its name does not appear
// twice.
void put(std::vector<TmsProperty>& properties, TmsProperty property) {
  const auto existing = std::ranges::find(properties, property.name, &TmsProperty::name);
  if (existing == properties.end()) {
    properties.push_back(std::move(property));
  } else {
    *existing = std::move(property);
  }
}

TmsReceived read(const HttpsRequest& request) {
  TmsReceived received{.xml = request.body, .elements = flatElements(request.body)};
  // `all` returns copies, so `[]` may add a missing attribute here without changing
  // `received.elements`. If there are several requests, the last type counts; if there is none,
  // the type stays empty and `answer` refuses the document.
  for (auto& element : received.all("Request")) received.type = element.attributes["type"];
  for (auto& file : received.all("File")) {
    // Content that cannot be decoded is kept as an empty file, so its name still shows that it was
    // sent. A repeated name keeps the last content.
    received.files[file.attributes["name"]] = fromBase64(file.text).value_or(Bytes{});
  }
  return received;
}

}  // namespace

TmsProperty TmsProperty::file(std::string name, ByteView content, std::string version) {
  constexpr std::size_t kLineLength = 76;
  const std::string base64 = toBase64(content);
  std::string lines;
  // `append` stops at the end of the string, so 100 characters give a line of 76 and one of 24,
  // each with its line break. Empty content gives no line at all.
  for (std::size_t i = 0; i < base64.size(); i += kLineLength) lines.append(base64, i, kLineLength).push_back('\n');
  return {std::move(name), std::move(lines), std::move(version)};
}

std::vector<FlatElement> TmsReceived::all(std::string_view element) const {
  std::vector<FlatElement> found;
  std::ranges::copy_if(elements, std::back_inserter(found), [&](const auto& each) { return each.name == element; });
  return found;
}

DeraReviTms::DeraReviTms() {
  state_.set({.status = {{"TerminalState", "1|1|1"}, {"ApplicationState", "1"}, {"ConfigRequiredUtc", ""}},
              .configuration = {{"PinPadName", "Melvo"},
                                {"PinPadVersion", "1-40"},
                                {"MaximumDaysBetweenTmsUpdates", "30"},
                                {"MerchantNameAndLocation", "Corner Shop, 1 High Street"},
                                {"MerchantAccounts", merchantAccounts({"USD"})},
                                TmsProperty::file("TerminalConfiguration", asBytes(kTerminalConfiguration))}});
}

// The result is itself the text of a property. `propertyElements` escapes it on the way out, so a
// client has to parse it a second time after reading the property. The currency code is part of
// the identifiers, which keeps the accounts apart: "GBP" gives "m-GBP", "MID-GBP" and "a-GBP".
std::string DeraReviTms::merchantAccounts(const std::vector<std::string>& currencies) {
  std::string accounts;
  for (const auto& currency : currencies) {
    accounts += fmt::format(
        R"(<MerchantAccount><Merchant id="m-{0}" number="MID-{0}" category-code="5411">Corner Shop</Merchant>)"
        R"(<Acquirer id="a-{0}" code="7">First Acquirer</Acquirer><CardScheme id="1">Visa</CardScheme>)"
        R"(<CardScheme id="2">MasterCard</CardScheme><CardScheme id="9401">Cash</CardScheme>)"
        R"(<Currency {1}/></MerchantAccount>)",
        currency, currencyAttributes(currency));
  }
  return "<MerchantAccounts>" + accounts + "</MerchantAccounts>";
}

std::string DeraReviTms::answerWith(const std::vector<TmsProperty>& properties) {
  return document(propertyElements(properties));
}

RequestFilter DeraReviTms::ofType(std::string_view type) {
  // The filter holds its own copy of the type, because it may run long after the caller's view has
  // gone. It parses the body of each request that it is asked about.
  return [type = std::string(type)](const HttpsRequest& request) { return read(request).type == type; };
}

void DeraReviTms::configure(TmsProperty property) {
  state_.with([&](State& state) { put(state.configuration, std::move(property)); });
}

void DeraReviTms::unconfigure(std::string_view name) {
  state_.with([&](State& state) {
    // A name that is not there changes nothing.
    std::erase_if(state.configuration, [&](const TmsProperty& property) { return property.name == name; });
  });
}

void DeraReviTms::setStatus(TmsProperty property) {
  state_.with([&](State& state) { put(state.status, std::move(property)); });
}

void DeraReviTms::setKeyFiles(std::vector<TmsKeyFile> files) {
  state_.with([&](State& state) { state.keyFiles = std::move(files); });
}

std::vector<TmsReceived> DeraReviTms::received(std::string_view type) const {
  std::vector<TmsReceived> received;
  for (const auto& request : server_.requests(type.empty() ? RequestFilter{} : ofType(type))) {
    received.push_back(read(request));
  }
  return received;
}

HttpsReply DeraReviTms::answer(const HttpsRequest& request) const {
  const auto received = read(request);
  // A body that is not well-formed yields no elements and therefore no type, so it gets the same
  // 400 as a wrong method or path.
  if (request.method != "POST" || request.path != "/" || received.type.empty()) return errorPage(400);

  // One copy serves the whole answer, so its parts belong together and the guard is not held while
  // the text is built.
  const State state = state_.get();
  // The time leads the answer whatever the type is. A type that none of the branches below knows
  // gets the time alone.
  std::string body =
      propertyElements({{"Utc", platform::formatDate(platform::wallTime(), "yyyyMMddHHmmss", platform::Zone::utc)}});
  if (received.type == "status") body += propertyElements(state.status);
  if (received.type == "config") {
    body += fmt::format("<LastUpdateUtc>{}</LastUpdateUtc>{}", kLastUpdateUtc, propertyElements(state.configuration));
  }
  // Both types of key request get the same files.
  if (received.type == "ipsek" || received.type == "isek") body += fileElements(state.keyFiles);
  return {.body = document(body),
          .headers = {{"Content-Type", "text/xml"}},
          .gzip = contains(request.headers.find("Accept-Encoding").value_or(""), "gzip")};
}

}  // namespace tessaro::sim
