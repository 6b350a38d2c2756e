// What the common and the recurring checks of a request share. Internal to the XML client.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/derarevi/xml_client/request.h"

namespace tessaro::derarevi::validation {

/// The message of a failed check.
using Fault = std::optional<std::string>;
using Check = Fault (*)(const CEXRequest&);

inline constexpr std::size_t kMaxDateFormatLength = 10;

Fault firstFault(const CEXRequest& request, std::initializer_list<Check> checks);

// The recurring sentences of the messages. `kind` is a request type, a sub type or a frequency.
std::string invalidFormat(std::string_view name);
std::string mustBeSpecified(std::string_view name, std::string_view kind);
std::string cannotBeSpecified(std::string_view name, std::string_view kind);
std::string dateAndFormatRequired(std::string_view name);
std::string invalidSubType(const CEXRequest& request);

/// An absent amount passes.
Fault checkAmount(std::string_view name, const OptionalText& amount);
/// Checks the format, and then only the length of the date. Absent counts as empty.
Fault checkDate(std::string_view name, const OptionalText& date, const OptionalText& format,
                std::size_t maxLength = kMaxDateFormatLength);

/// The rules of a "Recurring" request.
Fault checkRecurring(const CEXRequest& request);

}  // namespace tessaro::derarevi::validation
