// What reading the gateway's answer costs, next to Expat doing nothing with the same bytes.

#include "tessaro/derarevi/xml_client/response.h"

#include <expat.h>

#include <cstdlib>

#include "bench/kit/figures.h"

namespace tessaro::derarevi {
namespace {

constexpr int kRepeats = 5'000;
// The adjacent literals join into one string with no white space between the elements. Both sides
// of the ratio read these same bytes, so a change here shifts both.
constexpr std::string_view kAnswer =
    R"(<?xml version="1.0" encoding="utf-8"?><Response type="DeraReviXML" version="1.5.0"><TransactionDetails>)"
    R"(<DeraReviReference>00000000-0000-4000-8000-000000000001</DeraReviReference><Reference>order 17</Reference>)"
    R"(<LocalDateTime format="yyyyMMddHHmmss">20260315150359</LocalDateTime>)"
    R"(<UTC format="yyyyMMddHHmmss">20260315150359</UTC>)"
    R"(<CurrencyData currencyCode="840" currencySymbol="$" currencyAlpha="USD" currencyExponent="2"/>)"
    R"(</TransactionDetails><Result><LocalResult>0</LocalResult><AuthCode>A7K2Q9</AuthCode>)"
    R"(<AmountOnlineApproved>1234</AmountOnlineApproved><AuthorisationEntity>CardIssuer</AuthorisationEntity></Result>)"
    R"(<CardDetails><CardReference>cafe0000-0000-4000-8000-000000000001</CardReference>)"
    R"(<CardHash>U2ltdWxhdGVkIGNhcmQgaGFzaC4=</CardHash><PAN>476173******0010</PAN>)"
    R"(<ExpiryDate format="yyMM">3012</ExpiryDate><CardScheme id="1"><Description>VISA</Description></CardScheme>)"
    R"(<ICC type="EMV"><ICCTag tagid="0x8A">3030</ICCTag><ICCTag tagid="0x91">0123456789ABCDEF3030</ICCTag></ICC>)"
    R"(</CardDetails></Response>)";

// Uses a new response object for each pass, so nothing parsed earlier is reused. A rejected answer
// aborts, as a parse that gave up early would look cheap.
void parseAnswers() {
  for (int i = 0; i < kRepeats; ++i) {
    CEXResponse response;
    if (!response.parseResponseXml(kAnswer)) std::abort();
  }
}

// Sets no handlers, so Expat only tokenises the text and checks that it is well formed. The parser
// is created and freed inside the loop to match the new response object of each pass in
// `parseAnswers`.
void runBareExpat() {
  for (int i = 0; i < kRepeats; ++i) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    // XML_TRUE marks this as the last piece of input, so Expat also checks that the document is
    // complete.
    XML_Parse(parser, kAnswer.data(), kAnswer.size(), XML_TRUE);
    XML_ParserFree(parser);
  }
}

void answer(benchmark::State& state) {
  for (auto _ : state) {
    // Both loops make `kRepeats` passes, so the ratio of their totals is also the ratio for a
    // single answer.
    bench::atMost(state, "DeraRevi answer / bare Expat pass", bench::cpuRatio(parseAnswers, runBareExpat), 3);
  }
}
BENCHMARK(answer)->Iterations(1);

}  // namespace
}  // namespace tessaro::derarevi
