/*
 * Reads and changes two settings held by the terminal, using TLV requests, and caches what it
 * learns. A public call first tries the cache. If that does not settle it, the request is queued
 * on the scanner link and the caller blocks on a mailbox until a reply or an empty message
 * arrives. readSetReply and readGetReply then judge the reply, and the cache follows.
 * isScannerReady and disableTriggerAtOnce skip the queue. The caches are separate atomics, and no
 * lock is held across a request.
 */
#include "tessaro/ikor/barcode/cradle_settings.h"

#include "tessaro/ikor/barcode/parameters.h"

namespace tessaro::ikor {
namespace {

constexpr Tag kSetSettings = 0x6001000D;
constexpr Tag kWantedTrigger = 0x400021B0;
constexpr Tag kWantedTurboMode = 0x400021B1;
constexpr Tag kSetStatus = 0x400021C0;
constexpr Tag kGetSettings = 0x6001000E;
constexpr Tag kGetStatus = 0x400021D0;
constexpr Tag kTrigger = 0x400021D1;
constexpr Tag kTurboMode = 0x400021D2;
constexpr std::uint8_t kRefused = 1;
constexpr auto kReplyTimeout = 1s;

constexpr std::string_view kSetHandler = "_setSettingsCallback:";
constexpr std::string_view kGetHandler = "_getSettingsCallback:";
constexpr std::string_view kNotAvailable = "%s Command not sent since the device is not available";

Log enter(ScannerLink& link, std::string_view operation) {
  Log log = link.channel().log(operation);
  log.debug("%s ");
  return log;
}

// A status without a first byte counts as refused; any value other than 1 is an acceptance.
bool isAccepted(const ICTLVTreeElement& status) { return status.firstByte().value_or(kRefused) != kRefused; }

}  // namespace

// The two reply tags are registered with a name alone. The replies are worked on by the handlers
// that go with each request.
CradleSettings::CradleSettings(ScannerLink& link) : link_(link) {
  link_.messenger().addAction(replyTo(kSetSettings), {std::string(kSetHandler)});
  link_.messenger().addAction(replyTo(kGetSettings), {std::string(kGetHandler)});
}

// The two differ on purpose in effect: after this, isTriggerEnabled says false and
// enableTrigger(false) returns true without asking the terminal, while the first question about
// turbo mode does send a request.
void CradleSettings::forget() {
  trigger_ = State::off;
  turboMode_ = State::unknown;
}

bool CradleSettings::enableTrigger(bool enable) {
  const Log log = enter(link_, "enableTrigger:");
  if (trigger_ == (enable ? State::on : State::off)) {
    log.trace("%s The trigger is already in the required state");
    return true;
  }
  if (!link_.channel().isAvailable()) {
    log.warn(kNotAvailable);
    return false;
  }
  log.debug("%s LOCK");
  // bind_front leaves the reply handler open, and waitInQueue fills it in when the request gets
  // its turn.
  const Message reply = waitInQueue(std::bind_front(&CradleSettings::sendTrigger, this, enable));
  log.debug("%s UNLOCK");
  return store(trigger_, enable, reply);
}

bool CradleSettings::enableTurboMode(bool enable) {
  const Log log = enter(link_, "enableTurboMode:");
  if (turboMode_ == (enable ? State::on : State::off)) {
    log.trace("%s The turbo mode is already in the required state");
    return true;
  }
  if (!link_.channel().isAvailable()) {
    log.warn(kNotAvailable);
    return false;
  }
  const Message reply = waitInQueue(std::bind_front(&CradleSettings::sendSetting, this, kWantedTurboMode, enable));
  return store(turboMode_, enable, reply);
}

bool CradleSettings::isTriggerEnabled() { return read(trigger_, enter(link_, "isTriggerEnabled"), Severity::warn); }
bool CradleSettings::isTurboModeEnabled() {
  return read(turboMode_, enter(link_, "isTurboModeEnabled"), Severity::trace);
}

// Blocks for up to 1 s on the messenger itself. The reply passes through readGetReply, so both
// caches are refreshed as a side effect, and a timeout sets both to off.
std::optional<bool> CradleSettings::isScannerReady() {
  enter(link_, "_isScannerReady");
  return readGetReply(link_.messenger().writeCommandWithData(ICTLVTreeBuilder(kGetSettings).serializedBuffer(),
                                                             kReplyTimeout, replyTo(kGetSettings)));
}

void CradleSettings::disableTriggerAtOnce() {
  // The reply is read for its log lines alone; its result is dropped.
  sendTrigger(false, [this](const Message& reply) { readSetReply(reply); });
}

// Turning the keys off also queues a scan command with argument 0. That frame takes its place in
// the link's queue, while the setting goes straight to the messenger.
void CradleSettings::sendTrigger(bool enable, Messenger::Handler onReply) {
  if (!enable) link_.send(iscp::command(iscp::kScan, {0}));
  sendSetting(kWantedTrigger, enable, std::move(onReply));
}

void CradleSettings::sendSetting(Tag setting, bool enable, Messenger::Handler onReply) {
  link_.messenger().sendTlvBuffer(ICTLVTreeBuilder(kSetSettings).addChildWithTag(setting, enable, 1).serializedBuffer(),
                                  kReplyTimeout, replyTo(kSetSettings), std::move(onReply));
}

// The handler shares ownership of the mailbox, so it stays valid however long the handler is kept.
// The second callback delivers an empty message, which the readers treat as a timeout, so that a
// request that is not sent still releases its caller. As this blocks, it must not run on the
// thread that delivers replies.
Message CradleSettings::waitInQueue(Sender send) {
  const auto reply = std::make_shared<Mailbox<Message>>();
  const Messenger::Handler deliver = [reply](const Message& message) { reply->deliver(message); };
  link_.queueRequest([send = std::move(send), deliver] { send(deliver); }, [deliver] { deliver(std::nullopt); });
  return reply->wait();
}

// After a refusal or a timeout the terminal's state is in doubt, so the cache becomes unknown. If
// enableTrigger(true) is refused, for example, the next isTriggerEnabled asks the terminal instead
// of answering from memory.
bool CradleSettings::store(std::atomic<State>& cache, bool enable, const Message& reply) {
  const bool isSet = readSetReply(reply);
  const State wanted = enable ? State::on : State::off;
  cache = isSet ? wanted : State::unknown;
  return isSet;
}

bool CradleSettings::read(const std::atomic<State>& cache, const Log& log, Severity severityWhenClosed) {
  if (cache != State::unknown) return cache == State::on;
  if (link_.channel().isAvailable()) {
    readGetReply(waitInQueue([this](Messenger::Handler onReply) {
      link_.messenger().sendTlvBuffer(ICTLVTreeBuilder(kGetSettings).serializedBuffer(), kReplyTimeout,
                                      replyTo(kGetSettings), std::move(onReply));
    }));
  } else {
    log.write(severityWhenClosed, kNotAvailable);
  }
  // With the channel closed the cache is still unknown, and that counts as enabled. A request that
  // times out gives false instead, because readGetReply has set the cache to off by then.
  return cache != State::off;
}

bool CradleSettings::readSetReply(const Message& reply) {
  const Log log = enter(link_, kSetHandler);
  if (!reply) {
    log.error("%s Set Settings TIMEOUT");
    return false;
  }
  const ICTLVTreeElement status = reply->firstField().value_or(ICTLVTreeElement());
  // The tag is checked before the value, so that another field's first byte is not taken for a
  // status.
  if (status.identifier() != kSetStatus) {
    log.error("%s Wrong Status ID Found: {:x}", status.identifier());
    return false;
  }
  const bool isSet = isAccepted(status);
  log.write(isSet ? Severity::trace : Severity::warn, "%s Set Settings {}", isSet ? "OK" : "KO");
  return isSet;
}

// One reply refreshes both caches, whichever setting was asked for. A field that is absent counts
// as off, and so does a missing reply, for which the loop has nothing to visit. The result stays
// empty unless a status field is present.
std::optional<bool> CradleSettings::readGetReply(const Message& reply) {
  const Log log = enter(link_, kGetHandler);
  if (!reply) log.error("%s Get Settings TIMEOUT");
  bool hasTrigger = false;
  bool hasTurboMode = false;
  std::optional<bool> isReady;
  for (const ICTLVTreeElement& field : reply.value_or(ICTLVTreeElement()).fields()) {
    if (field.identifier() == kTurboMode) {
      // Turbo mode is on for exactly 1, but the trigger for anything except 0: a value of 2 reads
      // as turbo off and trigger enabled.
      hasTurboMode = field.number(1) == 1;
      log.trace("%s Barcode Reader's Turbo Mode is {}", hasTurboMode ? "On" : "Off");
    } else if (field.identifier() == kTrigger) {
      hasTrigger = field.number(1) != 0;
      log.trace("%s Trigger Keys State : {}", hasTrigger ? "Enabled" : "Disabled");
    } else if (field.identifier() == kGetStatus) {
      isReady = isAccepted(field);
      log.write(*isReady ? Severity::trace : Severity::warn, "%s Get Settings {}", *isReady ? "OK" : "KO");
    }
  }
  trigger_ = hasTrigger ? State::on : State::off;
  turboMode_ = hasTurboMode ? State::on : State::off;
  return isReady;
}

}  // namespace tessaro::ikor
