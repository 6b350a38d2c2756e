// DeraRevi's terminal management on 127.0.0.1: status, configuration, keys, logs and messages.
//
//     sim::DeraReviTms tms;
//     tms.configure({"ServerUrl", gateway.url()});
//     derarevi::setEndpoints({.liveTms = tms.url(), .testTms = tms.url()});
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/derarevi/xml_elements.h"
#include "sim/kit/https_server.h"
#include "tessaro/core/bytes.h"
#include "tessaro/core/guarded.h"

namespace tessaro::sim {

struct TmsProperty {
  /// Its content travels as Base64 in lines of 76 characters.
  static TmsProperty file(std::string name, ByteView content, std::string version = "1");

  std::string name;
  std::string text;
  std::optional<std::string> fileVersion;  ///< Makes it a file.
};

struct TmsKeyFile {
  std::string name;
  Bytes content;
  std::optional<std::string> reference;
};

/// A request document as the server read it.
struct TmsReceived {
  /// Of the first element with that name; empty if there is none.
  std::string text(std::string_view element) const { return firstText(elements, element); }
  std::vector<FlatElement> all(std::string_view element) const;

  std::string xml;
  std::string type;
  std::vector<FlatElement> elements;
  std::map<std::string, Bytes> files;  ///< Decoded, by name.
};

/// Answers are gzip-compressed for a client that accepts it. Any thread may use it.
///
/// To begin with, it enables any terminal and gives it all that a Melvo pad needs: one account for Visa, MasterCard
/// and cash in USD, a terminal configuration, and 30 days until the next update. It has no "ServerUrl".
class DeraReviTms {
 public:
  static constexpr std::string_view kLastUpdateUtc = "20260301120000";

  DeraReviTms();

  /// A document of merchant accounts, with one account for each of "USD", "GBP" and "EUR" that is named.
  static std::string merchantAccounts(const std::vector<std::string>& currencies);
  /// A whole answer, for `server().answerNext`.
  static std::string answerWith(const std::vector<TmsProperty>& properties);

  std::string url() const { return server_.url(); }
  HttpsServer& server() { return server_; }
  static RequestFilter ofType(std::string_view type);

  /// Adds a property to the configuration, or replaces the one of that name.
  void configure(TmsProperty property);
  void unconfigure(std::string_view name);
  /// The same for the status answer.
  void setStatus(TmsProperty property);
  void setKeyFiles(std::vector<TmsKeyFile> files);

  /// In order of arrival; all of them if no type is given.
  std::vector<TmsReceived> received(std::string_view type = {}) const;

 private:
  struct State {
    std::vector<TmsProperty> status;
    std::vector<TmsProperty> configuration;
    std::vector<TmsKeyFile> keyFiles;
  };

  HttpsReply answer(const HttpsRequest& request) const;

  Guarded<State> state_;
  HttpsServer server_{[this](const HttpsRequest& request) { return answer(request); }};
};

}  // namespace tessaro::sim
