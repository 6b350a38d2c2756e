// The ways in which the application, the plug or the background reset the reader engines as a whole.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "tessaro/navok/api/dar_ezude_controller.h"
#include "tessaro/platform/threads/run_loop.h"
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

/// Resets the engine while `result` may be on its way: the application hears it at most once, and surely when the
/// reader had its acknowledgement before the reset.
template <typename Reader>
void expectResetToKeepResult(WholeReset how, Reader& reader, DarEzudeController& api, ApiRecorder& app,
                             std::string_view result, bool wasAcknowledged) {
  std::ignore = resetWhole(how, reader, api);
  platform::RunLoop::runFor(std::chrono::seconds(5));
  const Lines lines = app.take();
  const auto heard = std::ranges::count(lines, std::string(result));
  EXPECT_LE(heard, 1);
  if (wasAcknowledged) {
    EXPECT_EQ(heard, 1);
  }
}

}  // namespace tessaro::navok
