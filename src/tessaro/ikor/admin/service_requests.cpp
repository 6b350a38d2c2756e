/*
 * Answers what the terminal asks of its host: wake-up reminders, battery and network state, host
 * name lookups, add-on details and messages for the application. serveTerminalRequests registers
 * the rows of kServices with the port, which then calls the matching function for an incoming tag.
 * Battery and network are answered directly, lookups and add-on details from the main thread,
 * while reminders and messages are acknowledged first and then posted to the delegate.
 * sendFileToTerminal works in the other direction and sends a file from a background thread.
 */
#include "tessaro/ikor/admin/service_requests.h"

#include "tessaro/ikor/admin/delegate.h"
#include "tessaro/ikor/link/peripherals.h"
#include "tessaro/ikor/peer_names.h"
#include "tessaro/platform/device/device.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::ikor {
namespace {

using platform::BatteryState;
using platform::DateTime;

constexpr Tag kWakeUpTime = 0x60020000;
constexpr Tag kFirstWakeUpPart = 0x400020a0;
constexpr Tag kWakeUpStatus = 0x40002100;
// A row's position is its tag's offset from kFirstWakeUpPart, so the order must stay: 0x400020a0
// is the hour, 0x400020a3 the day and 0x400020a5 the year.
constexpr DateParts kWakeUpParts{{
    {&DateTime::hour, "%sHour: {}"},
    {&DateTime::minute, "%s minutes: {}"},
    {&DateTime::second, "%s seconds: {}"},
    {&DateTime::day, "%s day:{}"},
    {&DateTime::month, "%s Month: {}"},
    {&DateTime::year, "%s Year: {}"},
}};

constexpr Tag kBatteryState = 0x6001000c;
constexpr Tag kBatteryIsUnknown = 0x40002190;
constexpr Tag kBatteryIsPlugged = 0x40002191;
constexpr Tag kBatteryIsPresent = 0x40002192;
constexpr Tag kBatteryPercent = 0x40002193;
/// Goes out as the byte 0x9C.
constexpr int kUnknownPercent = -100;

constexpr Tag kNetworkState = 0x60020003;
constexpr Tag kMobileData = 0x40002170;
constexpr Tag kWirelessLan = 0x40002171;
constexpr Tag kPathIsDown = 0x40002270;
constexpr Tag kMacAddress = 0x40002271;
constexpr Tag kSimCardNumber = 0x40002272;

constexpr Tag kResolveHostName = 0x6002000f;
constexpr Tag kHostName = 0x40003000;
constexpr Tag kHostAddress = 0x40003010;

constexpr Tag kAddonInformation = 0x6002000e;
constexpr Tag kAddonKind = 0x40002f10;
constexpr Tag kAddonVersionField = 0x40002f11;
constexpr std::uint8_t kThisAddonKind = 3;

constexpr Tag kMessage = 0x60010005;
constexpr Tag kMessageStatus = 0x40002500;

/// The terminal expects a file under no tag at all.
constexpr Tag kFile = 0;

// Replies with a one-byte status of 0. It confirms receipt and says nothing about what the
// application does with the request.
void acknowledge(const CommandPort& port, Tag request, Tag statusField) {
  port.messenger().replyWithData(
      ICTLVTreeBuilder(replyTo(request)).addChildWithTag(statusField, 0, 1).serializedBuffer());
}

void offerWakeUp(const CommandPort& port, const ICTLVTreeElement& request, const Log& log) {
  // Month 0 and day 0 exist in no calendar, so a request that lacks either part cannot pass for a
  // real date.
  DateTime date{.year = 0, .month = 0, .day = 0};
  for (const ICTLVTreeElement& field : request.fields()) readDatePart(field, kFirstWakeUpPart, kWakeUpParts, date, log);
  const WakeUpNotification notification{platform::toWallTime(date), platform::localizedString("Companion Notification"),
                                        platform::localizedString("Launch the application")};
  // Sent before the delegate is called, so the terminal's reply does not depend on the
  // application, nor on whether the date exists.
  acknowledge(port, kWakeUpTime, kWakeUpStatus);
  port.channel().postToDelegate<ICAdministrationDelegate>(
      [notification](auto& delegate) { delegate.shouldScheduleWakeUpNotification(notification); });
}

std::string_view nameOf(BatteryState state) {
  if (state == BatteryState::unplugged) return "Unplugged";
  if (state == BatteryState::charging) return "Charging";
  return state == BatteryState::full ? "Full" : "Unknown";
}

void reportBattery(const CommandPort& port, const ICTLVTreeElement&, const Log&) {
  const Log log = port.enter("_returniPodBatteryState");
  const platform::Battery battery = platform::battery();
  const int percent = battery.percent.value_or(kUnknownPercent);
  log.trace("%s UIDeviceBatteryState{}", nameOf(battery.state));
  log.trace("Battery Level: {:f}", static_cast<double>(percent));

  ICTLVTreeBuilder answer(replyTo(kBatteryState));
  answer.addChildWithTag(kBatteryIsUnknown, battery.state == BatteryState::unknown, 1);
  // Every state but unplugged counts as plugged, so an unknown state sets both this flag and the
  // one before it.
  answer.addChildWithTag(kBatteryIsPlugged, battery.state != BatteryState::unplugged, 1);
  answer.addChildWithTag(kBatteryIsPresent, 1, 1);
  // The width of one byte keeps the low byte of the number: 55 goes out as 0x37, and -100, which
  // is 0xFFFFFF9C after the cast, as 0x9C.
  answer.addChildWithTag(kBatteryPercent, static_cast<std::uint32_t>(percent), 1);
  port.messenger().replyWithData(answer.serializedBuffer());
}

ICTLVTreeBuilder describePath(Tag tag, bool isConnected, const std::optional<Bytes>& macAddress) {
  ICTLVTreeBuilder path(tag);
  // The flag is inverted: a connected path sends 0. Without a MAC address the field is still
  // present, but empty.
  path.addChildWithTag(kPathIsDown, !isConnected, 1).addChildWithTag(kMacAddress, macAddress.value_or(Bytes{}));
  return path;
}

void reportNetwork(const CommandPort& port, const ICTLVTreeElement&, const Log&) {
  port.enter("_returnCommunicationPeripheralsConnectionState");
  const ICCommunicationPeripherals network;
  ICTLVTreeBuilder mobile = describePath(kMobileData, network.gprsIsConnected(), network.gprsMacAddress());
  // Only the mobile path carries this field. It has to be added before the path is moved into the
  // answer below.
  mobile.addChildWithTag(kSimCardNumber, network.gprsSimCardNumber().value_or(Bytes{}));

  ICTLVTreeBuilder answer(replyTo(kNetworkState));
  answer.graft(std::move(mobile))
      .graft(describePath(kWirelessLan, network.wlanIsConnected(), network.wlanMacAddress()));
  port.messenger().replyWithData(answer.serializedBuffer());
}

void resolveHostName(const CommandPort& port, const ICTLVTreeElement& request, const Log&) {
  // The task runs after this handler has returned, so it takes its own copies of the port and the
  // request.
  port.channel().postToMain([port, request] {
    const Log log = port.enter("shouldResolveHostname:");
    std::string name;
    for (const ICTLVTreeElement& field : request.fields()) {
      // If the field occurs more than once, the last one wins. If it is missing, the lookup runs
      // with an empty name.
      if (field.identifier() == kHostName) name = field.text();
    }
    log.info("%s Hostname to resolve : {}", name);
    // A failed lookup becomes an empty address, so the terminal still gets its reply and need not
    // wait for a time-out.
    const std::string address = resolveIPv4(name).value_or("");
    log.info(address.empty() ? "%s IP not resolved !!" : "%s IP resolved : {}", address);
    port.messenger().sendTlvBuffer(
        ICTLVTreeBuilder(replyTo(kResolveHostName)).addChildWithTag(kHostAddress, asBytes(address)).serializedBuffer());
  });
}

void reportAddon(const CommandPort& port, const ICTLVTreeElement&, const Log&) {
  port.channel().postToMain([port] {
    port.enter("shouldSendPlkAddonInfos");
    ICTLVTreeBuilder answer(replyTo(kAddonInformation));
    answer.addChildWithTag(kAddonKind, kThisAddonKind, 1).addChildWithTag(kAddonVersionField, asBytes(kAddonVersion));
    port.messenger().sendTlvBuffer(answer.serializedBuffer());
  });
}

void passOnMessage(const CommandPort& port, const ICTLVTreeElement& message, const Log&) {
  // As with the wake-up request, the reply precedes the delegate's call, and the delegate gets a
  // copy of the message.
  acknowledge(port, kMessage, kMessageStatus);
  port.channel().postToDelegate<ICAdministrationDelegate>(
      [message](auto& delegate) { delegate.messageReceivedWithData(message); });
}

// All handlers share one signature so that plain function pointers fit in a constant table; those
// that don't need the request or log leave them unnamed. The names are literals, which suits
// serve, as it keeps only a view of them.
struct Service {
  Tag request;
  std::string_view name;
  void (*handle)(const CommandPort& port, const ICTLVTreeElement& request, const Log& log);
};

constexpr Service kServices[]{
    {kWakeUpTime, "_processWakeUpTimeRequest:", offerWakeUp},
    {kBatteryState, "_processGetiPodBatteryState:", reportBattery},
    {kNetworkState, "_processGetCommunicationPeripheralsConnectionState:", reportNetwork},
    {kResolveHostName, "_processResolveHostname:", resolveHostName},
    {kAddonInformation, "_processGetPlkAddonInfos", reportAddon},
    {kMessage, "_processUnderCoverTlvMessageRequest:", passOnMessage},
};

}  // namespace

void serveTerminalRequests(const CommandPort& port) {
  // Binding copies the port in as the first argument and leaves the request and log, which is the
  // shape that serve calls.
  for (const Service& service : kServices)
    port.serve(service.request, service.name, std::bind_front(service.handle, port));
}

// True means that the file existed and its sending was queued, not that the terminal received it.
bool sendFileToTerminal(const CommandPort& port, const std::filesystem::path& path) {
  port.enter("sendFile:");
  // With the error code the check doesn't throw, and a path that cannot be examined counts as
  // missing.
  if (std::error_code error; !std::filesystem::exists(path, error)) return false;
  platform::runInBackground(port.channel().whileAlive([port, path] {
    port.enter("_sendFileToSPM:");
    // The file can vanish or become unreadable after the check above. Empty contents are then
    // sent, and the caller has already been told true.
    const Bytes contents = platform::readFile(path).value_or(Bytes{});
    port.messenger().sendTlvBuffer(ICTLVTreeBuilder(kFile).addChildWithTag(kFile, contents).serializedBuffer());
  }));
  return true;
}

}  // namespace tessaro::ikor
