// Opening and closing the library's state as the engine does, and looking at its files from outside.
#pragma once

#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/offline/offline_utils.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/tms/update_property.h"

namespace tessaro::derarevi {

using Properties = DeraReviMobilePropertiesImpl;
using Texts = std::vector<std::string>;

// The apostrophe puts quoting to the test: inside an SQL string it has to be doubled, as sql()
// does when it sets the key.
inline constexpr std::string_view kPassword = "it's 1234";
inline constexpr std::string_view kPublic = CEMOfflineTransactionScopePublic;

/// 0 for a success.
template <typename T>
int errorCode(const Result<T>& result) {
  return result ? 0 : result.error().code;
}

// A failed ASSERT_EQ returns from the enclosing function, so this works only where the return type
// is void. Constructors have to use EXPECT_EQ with errorCode instead.
#define ASSERT_OK(result) ASSERT_EQ(errorCode(result), 0)

/// Empty if nothing is thrown.
inline std::string reasonThrownBy(const std::function<void()>& action) {
  // Only Exception is caught; another type passes through and fails the test.
  try {
    action();
  } catch (const Exception& exception) {
    return exception.reason;
  }
  return {};
}

class ClosedStoreTest : public sim::SimulatedTest {
 protected:
  ClosedStoreTest() {
    Properties::setPinPadSource([] { return Texts{"Melvo 123", "Melvo 456", "DBP0123", "PosMate7"}; });
  }
  // Runs even if the test never opened the store or has closed it already, so each dispose() must
  // tolerate having nothing to do.
  ~ClosedStoreTest() override { close(); }

  static Result<> open(std::string_view password = kPassword) {
    // The first failure ends the chain, so the properties are read only once the database is open.
    // close() keeps to the same dependency and disposes of the database last.
    return SQLiteHelper::initialiseWithPassword(password)
        .and_then(Properties::initialise)
        .and_then(TmsUpdateProperty::initialise);
  }

  static void close() {
    Properties::dispose();
    TmsUpdateProperty::dispose();
    SQLiteHelper::dispose();
  }

  static Result<> reopen() {
    close();
    return open();
  }

  static std::string path(std::string_view name = DatabaseNameEncrypted) { return SQLiteHelper::getDatabasePath(name); }

  /// What the `sqlcipher` shell prints for the statements on the encrypted file.
  static std::string sql(std::string_view statements) {
    // The key must be set before a statement touches the file, and it has to match kPassword. With
    // -bail the shell stops at the first error and returns a status other than 0; the error text
    // joins the output.
    const auto run = sim::runCommand("sqlcipher -bail " + path() + " 2>&1",
                                     fmt::format("PRAGMA key='it''s 1234';\n{}\n", statements));
    EXPECT_EQ(run.status, 0) << run.output;
    return std::string(trimmed(run.output));
  }

  static OfflineTransactionRecord sale(std::string amount, std::string_view type = CEMOfflineRequestTypeSale) {
    OfflineTransactionRecord record{{.requestXML = "<Request/>",
                                     .dateAndTime = OfflineUtils::sdkStringFromDate(platform::wallTime()),
                                     .serverURL = "https://gateway.example",
                                     .serverTimeout = 45}};
    record.amount = std::move(amount);
    record.type = type;
    record.scope = kPublic;
    return record;
  }

  static void setLiveMode(bool live) {
    Properties properties;
    properties.setLiveMode(live);
    ASSERT_OK(properties.save());
  }
};

class OpenStoreTest : public ClosedStoreTest {
 protected:
  OpenStoreTest() { EXPECT_EQ(errorCode(open()), 0); }
};

}  // namespace tessaro::derarevi
