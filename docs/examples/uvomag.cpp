#include <functional>
#include <vector>

#include "tessaro/platform/device/notification_center.h"
#include "tessaro/uvomag/uvo_mag.h"

using namespace tessaro;
using namespace tessaro::uvomag;

// Connects each reader that is plugged in and reads one card from it, for as long as the subscriptions live.
std::vector<platform::Subscription> readCards(uvoMag& reader, std::function<void(const Bytes&)> onCard) {
  auto& center = platform::NotificationCenter::defaultCenter();
  reader.setAutoAdjustVolume(true);

  std::vector<platform::Subscription> subscriptions;
  subscriptions.push_back(center.observe(uvoMagAttachmentNotification, [&](const auto&) { reader.startUvoMag(true); }));
  subscriptions.push_back(center.observe(uvoMagDidConnectNotification, [&](const auto&) { reader.requestSwipe(); }));
  subscriptions.push_back(center.observe(uvoMagDidReceiveDataNotification, [onCard](const auto& note) {
    onCard(std::any_cast<const Bytes&>(note.object));
  }));
  return subscriptions;
}
