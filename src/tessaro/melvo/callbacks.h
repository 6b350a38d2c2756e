// How the library calls back: a completion for each command, and a delegate for what the reader says unasked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tessaro/melvo/frame.h"
#include "tessaro/melvo/models.h"
#include "tessaro/platform/io/accessory.h"

namespace tessaro::melvo {

class MelvoManager;

/// `MelvoManager::sharedInstance()`, for headers that cannot see the class.
MelvoManager& sharedManager();

// Any completion may be empty.

/// Gets every reply, success or not.
using RawCompletion = std::function<void(MelvoManager& manager, const MPIResponseData& reply)>;
/// Gets nothing if the command failed.
template <typename Model>
using ModelCompletion = std::function<void(std::optional<Model> result)>;
using SuccessCompletion = std::function<void(bool success)>;
/// Gets 0 for a value that the reply does not hold.
using BatteryCompletion = std::function<void(std::uint8_t status, std::uint8_t percentage)>;
/// Gets 0 for success.
using SpoolCompletion = std::function<void(std::uint8_t result)>;

/// Called on the session's loop.
class MelvoManagerDelegate {
 public:
  virtual ~MelvoManagerDelegate() = default;

  /// The session is closed when this returns.
  virtual void accessoryDidDisconnect(MelvoManager& manager, const platform::Accessory& accessory) = 0;
  virtual void keyPressed(MelvoManager& manager, std::uint64_t key) = 0;
  virtual void cardStatusChange(MelvoManager& manager, const CardData& card) = 0;
  virtual void deviceStatusChange(MelvoManager& manager, std::uint64_t status,
                                  const std::optional<std::string>& text) = 0;
  virtual void batteryStatusChange(MelvoManager& manager, std::uint64_t status) = 0;
  virtual void barCodeScan(MelvoManager& manager, const std::string& code) = 0;
};

}  // namespace tessaro::melvo
