// Commands and replies between the driver and a Melvo PIN pad.
#pragma once

#include "tessaro/derarevi/pinpad/chip_data.h"
#include "tessaro/derarevi/pinpad/port_comms.h"
#include "tessaro/melvo/frame.h"

namespace tessaro::derarevi {

/// Bytes in, checked replies out.
class MelvoReplyReader {
 public:
  void append(ByteView bytes) { splitter_.append(bytes); }
  /// Nothing until more bytes arrive. Fails at a frame whose check byte is wrong.
  [[nodiscard]] Result<std::optional<melvo::MPIResponseData>> next();

 private:
  melvo::FrameSplitter splitter_;
  melvo::ChainJoiner joiner_;
};

/// The E3, E4 or E5 template of a reply. Nothing for a failure or a reply without one.
std::optional<ChipData> readChipData(const melvo::MPIResponseData& reply);

/// One conversation, on one thread. It drops whatever the pad said before.
class MelvoLink {
 public:
  explicit MelvoLink(CEMBluetoothPortComms& port) : port_(port) { resynchronise(); }

  void resynchronise();
  /// A command that could not be framed is `requestInvalid`.
  [[nodiscard]] Result<> send(const melvo::CommandFrame& command);
  /// The next reply or event; nothing if the deadline came first.
  [[nodiscard]] Result<std::optional<melvo::MPIResponseData>> receive(platform::Instant deadline);

  enum class Expect { anything, data };
  /// Sends a command that the pad answers by itself, and gives its successful reply.
  [[nodiscard]] Result<melvo::MPIResponseData> exchange(const melvo::CommandFrame& command, Expect expect);

 private:
  CEMBluetoothPortComms& port_;
  MelvoReplyReader reader_;
};

/// Some pads acknowledge the card status command and some do not, so such a reply proves nothing.
bool isBareSuccess(const melvo::MPIResponseData& reply);

}  // namespace tessaro::derarevi
