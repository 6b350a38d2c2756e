// The store's files and tables, and how a file of any older version is brought up to date.
#pragma once

#include <cstdint>
#include <string_view>

#include "tessaro/core/error.h"

namespace tessaro::derarevi {

class Connection;

/// The only file that the library works on.
inline constexpr std::string_view DatabaseNameEncrypted = "DeraReviMobilePropertiesE.db";
/// Left by versions that did not encrypt. It replaces the encrypted file at the next open.
inline constexpr std::string_view DatabaseName = "DeraReviMobileProperties.db";
/// Left by versions that kept the update state apart. Every upgrade deletes it.
inline constexpr std::string_view TMSDatabaseName = "TmsUpdateProperty.db";

inline constexpr std::int64_t kSchemaVersion = 12;

inline constexpr std::string_view PropertiesTable = "properties";
inline constexpr std::string_view TransactionDataTable = "transaction_data";
inline constexpr std::string_view TMSPropertiesTable = "tms_properties";
inline constexpr std::string_view FilesTable = "files";
inline constexpr std::string_view OfflineTransactionRecordsTable = "offline_records";
inline constexpr std::string_view DeviceEventRecordsTable = "device_event_records";

/// The caller holds a transaction around each of the two, and rolls it back on failure.
namespace schema {

[[nodiscard]] Result<> onCreate(Connection& database);
/// Of several failing steps, the last one's error is reported. May also throw a `StorageException`.
[[nodiscard]] Result<> onUpgrade(Connection& database, std::int64_t fromVersion);

}  // namespace schema

}  // namespace tessaro::derarevi
