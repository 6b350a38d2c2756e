#include <string>

#include "tessaro/navok/api/dar_ezude_controller.h"

using namespace tessaro::navok;

/// What a delegate needs for old firmware, besides what it does for any reader.
class OldFirmwareAnswers : public DarEzudeControllerDelegate {
 public:
  void onRequestCheckServerConnectivity() override { reader_.sendServerConnectivity(true); }

  void onRequestOnlineProcess(const std::string& tlv) override {
    // A damaged request arrives as this text. An empty result tells the reader that no gateway answered.
    reader_.sendOnlineProcessResult(tlv == "Invalid FID 61 checksum" ? "" : authorise(tlv));
  }

 private:
  virtual std::string authorise(const std::string& tlv) = 0;

  DarEzudeController& reader_ = DarEzudeController::sharedController();
};
