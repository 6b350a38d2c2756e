/*
 * Lends the accessory session's streams to a PPP link that runs on threads of its own. The channel
 * owns the link control, which in turn owns a `Glue`; the link reads, writes and reports through
 * it, and each such call looks the channel up anew through a weak pointer. Opening waits for the
 * previous link to end, connects the session and then starts the link; closing stops the link
 * before it ends the session. The addresses are set when the link comes up and cleared when the
 * channel is closed or the terminal is lost.
 */
#include "tessaro/ikor/network/ppp_channel.h"

#include "tessaro/ikor/peer_names.h"
#include "tessaro/ikor/ppp/link_control.h"

namespace tessaro::ikor {
namespace {

using platform::StreamEvent;

// Short, so that a write held up by a full stream soon notices that the session was closed.
constexpr auto kSpaceWait = 25ms;

}  // namespace

/// What the link's threads see of the channel. They do not keep it alive, and find it closed once it has gone.
class ICPPP::Glue final : public ppp::Terminal {
 public:
  void attach(std::weak_ptr<ICPPP> channel) { channel_.set(std::move(channel)); }

  // True only once all the bytes are out. The stream is looked up again in each round, so a
  // session that closes during a wait ends the loop with false. If a write takes 1,000 of 1,500
  // bytes, the next round offers the last 500.
  bool ICPPP_write(ByteView bytes) override {
    while (!bytes.empty()) {
      const auto output = stream(&ICPPP::outStream);
      if (!output || !output->isOpen()) return false;
      if (!output->waitForSpace(kSpaceWait)) continue;
      const auto written = output->write(bytes);
      if (!written) return false;
      bytes = bytes.subspan(*written);
    }
    return true;
  }

  // Nothing stands for a missing channel, a closed stream and a failed read alike; the link cannot
  // tell them apart.
  std::optional<Bytes> ICPPP_read(std::size_t capacity) override {
    const auto input = stream(&ICPPP::inStream);
    if (!input || !input->isOpen()) return std::nullopt;
    auto bytes = input->read(capacity);
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
  }

  void ICPPP_close() override {
    if (const auto channel = channel_.get().lock()) channel->closePPPChannel();
  }

  void ICPPP_didOpen(const LinkAddresses& link) override {
    const auto channel = channel_.get().lock();
    // `closeChannel` stops the link before it clears the addresses, so a late call cannot bring them back.
    const bool isUp = channel && channel->addresses_.with([&](Addresses& addresses) {
      // Tested in the same `with` as the assignment. If it were tested earlier, a close could stop
      // the link and clear the addresses in between, and the stale ones would then be stored.
      if (channel->control_->isStopping()) return false;
      addresses = {link.IP, link.submask, link.dns, link.terminalIP};
      return true;
    });
    if (isUp) channel->postToDelegate<ICPPPDelegate>(&ICPPPDelegate::pppChannelDidOpen);
  }

  void ICPPP_didClose() override {
    const auto channel = channel_.get().lock();
    if (!channel) return;
    // Closing comes first, so the addresses are already cleared when the delegate hears of the
    // end.
    channel->closeChannel();
    channel->reportClose();
  }

  void ICPPP_Log(const std::string& text) override {
    if (const auto channel = channel_.get().lock()) channel->logEntry(text, Severity::debug);
  }

  void logSerialData(ByteView bytes, bool incomming) override {
    if (const auto channel = channel_.get().lock()) channel->logSerialData(bytes, incomming);
  }

 private:
  // The caller shares ownership of the stream but not of the channel, so waiting on the stream
  // does not keep the channel alive.
  template <typename Stream>
  std::shared_ptr<Stream> stream(std::shared_ptr<Stream> (ICIKORDevice::*which)() const) const {
    const auto channel = channel_.get().lock();
    return channel ? (*channel.*which)() : nullptr;
  }

  // Weak because the channel owns the link control, which owns this object. A strong pointer would
  // close the circle, and none of them would be freed.
  Guarded<std::weak_ptr<ICPPP>> channel_;
};

ICPPP::ICPPP(std::shared_ptr<ppp::LinkControl> control)
    : ICIKORDevice("ICPPP", kPppProtocol, Connects::whenOpened), control_(std::move(control)) {}

std::shared_ptr<ICPPP> ICPPP::init() {
  auto glue = std::make_unique<Glue>();
  Glue& attached = *glue;
  // The channel needs the link control at construction, so the `Glue` is attached afterwards,
  // through a reference taken before it was moved away. Until then its calls find no channel.
  auto channel = start(new ICPPP(std::make_shared<ppp::LinkControl>(std::move(glue))));
  attached.attach(channel);
  return channel;
}

// The base closes the session. Nothing here logs, as that could reach the application under the stack's lock.
ICPPP::~ICPPP() {
  control_->stop_plksock();
  control_->waitUntilEnded();
}

// A refusal leaves the previous settings in place. A length equal to the limit is accepted.
Result<> ICPPP::setSettings(ppp::LinkSettings settings) {
  if (settings.user.size() > ppp::LinkSettings::kLongestUser) return fail(kErrorDomain, 1, "The user name is too long");
  if (settings.password.size() > ppp::LinkSettings::kLongestPassword)
    return fail(kErrorDomain, 2, "The password is too long");
  control_->settings.set(std::move(settings));
  return {};
}

int ICPPP::openChannel() {
  const Log log = enter("_openPPPChannel");
  const std::lock_guard turn(openTurn_);
  // A session whose link is already stopping does not count as open; it is cleaned up and replaced
  // below.
  if (isAvailable() && !control_->isStopping()) {
    log.trace("%s PPP Channel is already open [skipping]");
    return kOpened;
  }
  // The previous link's thread closes the session as it ends, so it must be gone before there is a new one.
  control_->waitUntilEnded();
  cleanUpCachedData();
  cleanUpStreams();
  if (!tryConnectOnComThread(getWantedDevice())) return kCannotOpen;
  // Cleared before the link starts, so that a link that ends at once is still reported.
  hasReportedClose_ = false;
  control_->start_plksock();
  return kOpened;
}

void ICPPP::closeChannel() {
  enter("closeChannel");
  control_->stop_plksock();
  closePPPChannel();
  addresses_.set({});
}

// Ends the session but leaves the addresses alone. Without a session it does nothing, so a
// repeated call is harmless.
void ICPPP::closePPPChannel() {
  enter("_closePPPChannel");
  if (!isAvailable()) return;
  cleanUpCachedData();
  cleanUpStreams();
}

void ICPPP::addiOSToTerminalBridgeOnPort(std::int64_t port) {
  enter("addiOSToTerminalBridgeOnPort:");
  control_->AddDynamicBridgeAny(static_cast<ppp::Port>(port), ppp::BridgeDirection::phoneToTerminal);
}

void ICPPP::addiOSToTerminalBridgeLocalOnPort(std::int64_t port) {
  enter("addiOSToTerminalBridgeLocalOnPort:");
  control_->AddDynamicBridgeLocal(static_cast<ppp::Port>(port), ppp::BridgeDirection::phoneToTerminal);
}

void ICPPP::addTerminalToiOSBridgeOnPort(std::int64_t port) {
  enter("addTerminalToiOSBridgeOnPort:");
  control_->AddDynamicBridgeAny(static_cast<ppp::Port>(port), ppp::BridgeDirection::terminalToPhone);
}

void ICPPP::onAccessoryDisconnect() {
  if (!hasLostTerminal()) return;
  log("onAccessoryDisconnect:").debug("%s Will stop TCP/IP stack");
  control_->stop_plksock();
  addresses_.set({});
  reportClose();
  ICIKORDevice::onAccessoryDisconnect();
}

// The link reads the input stream itself.
void ICPPP::stream(platform::Stream& stream, StreamEvent event) {
  if (event == StreamEvent::errorOccurred || event == StreamEvent::endEncountered) ICIKORDevice::stream(stream, event);
}

// The end can be noticed on more than one thread, and the atomic exchange lets only the first
// caller post it. `openChannel` arms it again.
void ICPPP::reportClose() {
  if (!hasReportedClose_.exchange(true)) postToDelegate<ICPPPDelegate>(&ICPPPDelegate::pppChannelDidClose);
}

}  // namespace tessaro::ikor
