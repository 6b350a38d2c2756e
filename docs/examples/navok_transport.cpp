#include "tessaro/navok/transport/transport.h"

using namespace tessaro;
using namespace tessaro::navok;

/// The least that an engine is: it hears the transport, with the stack's lock held.
struct AnswerCollector : GA_GenericAudioControllerDelegate {
  void onEvent(TransportEvent event) override { lastEvent = event; }
  void onAudioStateChange(AudioState) override {}
  void onDataReceived(const ReceivedData& data) override {
    if (const auto* frame = std::get_if<ChannelFrame>(&data)) append(answer, frame->channelData);
  }

  Bytes answer;
  std::optional<TransportEvent> lastEvent;
};

/// All that an application that uses the reader API has to do here.
void setNavokCardDataKey(std::string key) { sharedTransport()->setSettings({.cardDataKey = std::move(key)}); }

void askForDeviceInfo(const std::shared_ptr<AnswerCollector>& collector) {
  const auto transport = sharedTransport();
  transport->setDelegate(collector);
  transport->setClientCode(ClientCode::currentFirmware);
  transport->GenerateAudioCommand({.apiCommandID = "8000", .isAudioCommand = true});
}
