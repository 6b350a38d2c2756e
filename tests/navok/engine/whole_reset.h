// The ways in which the application, the plug or the background reset the reader engines as a whole.
#pragma once

#include <array>
#include <string_view>

#include "tessaro/navok/api/dar_ezude_controller.h"
#include "tests/navok/engine/recorders.h"

namespace tessaro::navok {

enum class WholeReset { unplugging, stoppingTheAudio, resettingTheApi, forgettingTheReader };

inline constexpr std::array kWholeResets{WholeReset::unplugging, WholeReset::stoppingTheAudio,
                                         WholeReset::resettingTheApi, WholeReset::forgettingTheReader};

inline std::string_view nameOf(WholeReset how) {
  constexpr std::array<std::string_view, kWholeResets.size()> kNames{"Unplugging", "StoppingTheAudio",
                                                                     "ResettingTheApi", "ForgettingTheReader"};
  return kNames.at(static_cast<std::size_t>(how));
}

/// Gives what the application hears of the reset itself.
template <typename Reader>
Lines resetWhole(WholeReset how, Reader& reader, DarEzudeController& api) {
  switch (how) {
    case WholeReset::unplugging:
      reader.unplug();
      return {"DeviceUnplugged"};
    case WholeReset::stoppingTheAudio:
      api.stopAudio();
      return {};
    case WholeReset::resettingTheApi:
      api.resetDarEzudeController();
      return {};
    case WholeReset::forgettingTheReader:
      api.resetProductInfo();
      return {};
  }
  return {};
}

}  // namespace tessaro::navok
