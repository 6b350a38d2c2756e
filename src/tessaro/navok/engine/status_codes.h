// Tables from a reader's status codes to the global numbering.
#pragma once

#include <optional>
#include <span>

#include "tessaro/navok/engine/global_emv_enum.h"

namespace tessaro::navok {

struct StatusCode {
  int readerCode;
  int globalValue;
};

constexpr std::optional<GlobalEmvEnum> lookUp(std::span<const StatusCode> table, int readerCode) {
  for (const StatusCode& row : table) {
    if (row.readerCode == readerCode) return static_cast<GlobalEmvEnum>(row.globalValue);
  }
  return std::nullopt;
}

}  // namespace tessaro::navok
