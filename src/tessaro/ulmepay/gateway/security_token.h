// The merchant's source key and PIN, in each form that the gateway asks for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::ulmepay {

struct TenderStationUeJsonToken {
  /// An absent key or PIN counts as an empty one.
  TenderStationUeJsonToken(const std::optional<std::string>& sourceKey, const std::optional<std::string>& pin);

  /// In upper case, over the text up to its first NUL.
  static std::string md5(std::string_view text);
  std::string generateJSONHash(std::string_view text) const;

  std::string key;
  std::string pin;
};

struct TenderStationSecurityToken : TenderStationUeJsonToken {
  using TenderStationUeJsonToken::TenderStationUeJsonToken;
  /// From the shared settings' source key and PIN.
  static TenderStationSecurityToken fromSettings();

  /// In lower case, over the text up to its first NUL.
  static std::string sha1(std::string_view text);
  static std::string base64EncodeString(std::string_view text);

  /// The "hash" field of a form request that names an amount, and of one that does not.
  std::string generateTranAPIHash(std::string_view command, std::string_view amount, std::string_view invoice) const;
  std::string generateVoidHash(std::string_view command) const;
  /// The `Token` element of a SOAP request.
  std::string getXML() const;
  /// The "Authorization" header of a REST request, with a fresh seed.
  std::string generateAuthHeader() const;
};

}  // namespace tessaro::ulmepay
