// Loading and saving a plain struct as named values, from one table of names and members.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "tessaro/derarevi/store/named_values.h"

namespace tessaro::derarevi {

// One pair for each kind of member. What a member holds before it is loaded is its default.

inline void loadValue(const NamedValues& values, std::string_view name, bool& value) {
  value = values.selectBoolean(name, value);
}
inline void saveValue(NamedValues& values, std::string_view name, bool value) { values.insertBoolean(name, value); }

inline void loadValue(const NamedValues& values, std::string_view name, std::int64_t& value) {
  value = values.selectInteger(name, value);
}
inline void saveValue(NamedValues& values, std::string_view name, std::int64_t value) {
  values.insertInteger(name, value);
}

inline void loadValue(const NamedValues& values, std::string_view name, OptionalText& value) {
  value = values.selectString(name, value);
}
inline void saveValue(NamedValues& values, std::string_view name, const OptionalText& value) {
  values.insertString(name, value);
}

/// `Kinds` are the types that `Settings` has members of, beyond the three above. Each needs its own `loadValue` and
/// `saveValue` in this namespace.
template <typename Settings, typename... Kinds>
struct StoredSetting {
  void load(const NamedValues& values, Settings& settings) const {
    std::visit([&](auto field) { loadValue(values, name, settings.*field); }, member);
  }

  void save(NamedValues& values, const Settings& settings) const {
    std::visit([&](auto field) { saveValue(values, name, settings.*field); }, member);
  }

  std::string_view name;
  std::variant<bool Settings::*, std::int64_t Settings::*, OptionalText Settings::*, Kinds Settings::*...> member;
};

}  // namespace tessaro::derarevi
