/*
 * Parses the server's reply and decides from it which gateway is meant and whether its credentials
 * are usable. parseConfiguration has to come first, because isSandbox compares texts and so relies
 * on the booleans having been spelt out.
 */
#include "tessaro/facade/configuration.h"

#include <array>

#include "tessaro/platform/documents/json.h"
#include "tessaro/services/peer_names.h"

namespace tessaro {
namespace {

struct Credential {
  std::string_view key;
  int codeIfNull;
};

struct Gateway {
  std::string_view name;
  GatewayMode mode;
  std::array<Credential, 2> credentials;
};

// The codes are particular to each gateway: -3 is a null "passkey" for the first entry but a null
// "login" for the last. A code is therefore clear only together with the gateway's name.
constexpr std::array kGateways{
    Gateway{kDeraReviConfigurationName, GatewayMode::deraRevi, {{{"passkey", -3}, {"passkey2", -4}}}},
    Gateway{kCorvaFlintConfigurationName, GatewayMode::corvaFlint, {{{"login", -5}, {"passkey", -6}}}},
    Gateway{kUlmePayConfigurationName, GatewayMode::ulmePay, {{{"login", -3}, {"passkey", -4}}}},
};

// Works in place and goes down through lists and maps to any depth, so a nested true becomes
// "true" as well.
void spellOutBooleans(Value& value) {
  if (const auto boolean = value.boolean()) {
    value = *boolean ? "true" : "false";
  } else if (auto* list = value.list()) {
    for (Value& element : *list) spellOutBooleans(element);
  } else if (auto* map = value.map()) {
    for (auto& [key, entry] : *map) spellOutBooleans(entry);
  }
}

}  // namespace

Value parseConfiguration(std::optional<std::string_view> reply) {
  // A missing reply is parsed as an empty text, which is not JSON, and so ends as null too.
  Value configuration = platform::parseJson(reply.value_or("")).value_or(Value{});
  spellOutBooleans(configuration);
  return configuration;
}

bool isSandbox(const Value& configuration) { return configuration["data"]["sandbox"].text() == "true"; }

Result<GatewayMode> checkConfiguration(const Value& configuration) {
  const Value& data = configuration["data"];
  for (const Gateway& gateway : kGateways) {
    if (data["name"].text() != gateway.name) continue;
    for (const auto& [key, codeIfNull] : gateway.credentials) {
      if (data.contains(key) && data[key].isNull()) {
        return fail(kConfigurationErrorDomain, codeIfNull, "The configuration has no " + std::string(key) + '.');
      }
    }
    return gateway.mode;
  }
  return fail(kConfigurationErrorDomain, kUnknownGateway, "The configuration names no known gateway.");
}

}  // namespace tessaro
