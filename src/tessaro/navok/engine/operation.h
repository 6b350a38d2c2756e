// The pattern that every operation of the application follows on its way to the reader.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/engine/engine_state.h"
#include "tessaro/navok/engine/input.h"

namespace tessaro::navok {

class Engine;

/// Its steps run in the order of the fields. It may be parked and run again later, so it owns its arguments.
struct Operation {
  using Payload = std::function<Checked<Bytes>()>;
  using Forward = std::function<void(OldFirmwareEngine&)>;

  /// What the send gate is asked about, and what a reader of current firmware is sent.
  Command command;
  /// A fault in the input that holds for every firmware. A refusal by the gate goes before it.
  Checked<void> input{};
  /// Records what the answer will need. Runs when the operation passes the gate, and when it is parked.
  platform::Task onAccepted{};
  /// For current firmware: the command's data. Without it nothing is sent.
  Payload payload{};
  /// For old firmware.
  Forward forward{};
  /// The messages with which old firmware is refused as not having the command. Without them it is silently ignored.
  std::string_view notOnOldFirmware{};
  std::string_view notOnVidaVar{};
};

/// Takes the stack's lock.
void perform(Engine& engine, const Operation& operation);

/// A payload that does not depend on the engine's state.
Operation::Payload sends(Checked<Bytes> data = Bytes());
Operation::Forward forwardText(void (OldFirmwareEngine::*call)(std::string_view), std::string_view text);
/// The data of the generic cancel.
Bytes cancelData(Command cancelled);

// The steps that the engine also takes of its own accord.
bool setAmount(Engine& engine, const Value& dictionary);
Bytes takeNextZoderEntry(ZoderBatch& batch);
Operation printPieceOperation(const std::vector<Bytes>& pieces, std::size_t index);

}  // namespace tessaro::navok
