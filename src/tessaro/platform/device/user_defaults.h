// Small settings that outlive the process.
#pragma once

#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/core/value.h"

/// Kept, unencrypted, in one file of the documents folder. Any thread may use them.
namespace tessaro::platform::UserDefaults {

/// Null if there is no such key.
Value get(std::string_view key);
/// Null removes the key. If the file cannot be written, the value still holds for the rest of the process.
Result<> set(std::string_view key, Value value);

}  // namespace tessaro::platform::UserDefaults
