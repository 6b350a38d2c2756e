// A simulated BluePad-50: information, keys, clock, display and file loading. It reads no cards.
#pragma once

#include <map>

#include "sim/kit/accessory.h"

namespace tessaro::sim {

/// It starts unplugged, with its clock in 2019. Any thread may use it.
class Bluepad50Pad : public Accessory {
 public:
  Bluepad50Pad();
  ~Bluepad50Pad() override { shutDown(); }

  /// A whole reply, with its CRC.
  static Bytes frame(ByteView data, std::uint16_t status = 0x9000);
  /// The next command gets these bytes, whatever it is.
  void answerNextWith(Bytes bytes);

  struct Seen {
    std::vector<Bytes> packets;
    int badCrcs = 0;
    std::map<std::uint8_t, Bytes> files;  ///< By template byte, once their load has ended.
    int fileWrites = 0;
    std::vector<Bytes> displayedRows;
  };
  Seen seen() const {
    return perform([&] { return seen_; });
  }

 private:
  void didReceive(const std::string& protocol, ByteView bytes) override;
  Bytes answer(ByteView packet);
  void display(ByteView entries);

  Bytes pending_;
  std::optional<Bytes> scripted_;
  std::uint8_t loadingTemplate_ = 0;
  Bytes loading_;
  Seen seen_;
};

}  // namespace tessaro::sim
