// The Datecs BluePad-50: check, connection, configuration files and the display. It reads no cards here.
#pragma once

#include "tessaro/derarevi/pinpad/bluepad50/packet.h"
#include "tessaro/derarevi/pinpad/concrete_pin_pad.h"

namespace tessaro::derarevi {

class Bluepad50 final : public ConcretePinPad {
 public:
  using ConcretePinPad::ConcretePinPad;

 private:
  Result<> identify(const std::string& modelNumber) override;
  Result<> configure(const platform::Task& announceUpdate) override;
  Result<> show(std::string_view text) override;

  Result<> checkKeys();
  Result<> setClock();
  Result<> loadFiles(std::string_view category);
  Result<> loadFile(std::uint8_t templateTag, ByteView image);
  /// Gives the reply's message, unless it reports an error. No command is `requestInvalid`.
  Result<Bytes> exchange(const std::optional<Bluepad50Command>& command);
  Result<> perform(const std::optional<Bluepad50Command>& command);
};

}  // namespace tessaro::derarevi
