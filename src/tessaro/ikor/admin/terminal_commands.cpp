/*
 * Turns questions and settings for the terminal into request frames, and the replies into plain
 * values. The constants pair each request tag with its handler name and log lines; a typical
 * method builds the frame, has the port perform the command and reads the fields of the reply.
 * When the reply is missing or lacks the wanted field, the caller gets a fallback such as false,
 * -1 or an empty optional. reset and suspend send without awaiting a reply. The power settings are
 * also kept in a cache, which reading fills and setting updates.
 */
#include "tessaro/ikor/admin/terminal_commands.h"

#include <fmt/format.h>

namespace tessaro::ikor {
namespace {

using platform::DateTime;

constexpr Command kGetState{0x60010002, "_processGetSpmStateResult:", "%s isIdle TIMEOUT"};
// The same request and handler as kGetState with a limit of one second, so the declaration of
// kGetState in the constructor serves it too.
constexpr Command kProbe{kGetState.request, kGetState.handler, kGetState.timeoutLine, 1s};
constexpr ExpectedField kState{0x40002070};
constexpr std::uint8_t kIdle = 1;
constexpr std::uint8_t kBusy = 2;

constexpr Command kGetPeripheralStatus{0x60010028,
                                       "_processGetPeripheralStatusResult:", "%s GetPeripheralStatus TIMEOUT"};
constexpr Tag kPeripheral = 0x40002d00;
constexpr ExpectedField kPeripheralStatus{0x40002d10};
constexpr std::int32_t kPeripheralConnected = 2;

constexpr Tag kFirstDatePart = 0x40002050;
constexpr Tag kDateStatus = 0x40002060;
constexpr std::uint8_t kDateUnknown = 1;
// The position of a part gives its tag, counted from kFirstDatePart: hour is 0x40002050, day
// 0x40002053 and year 0x40002055. Reordering the lines would make setDate send the parts under the
// wrong tags.
constexpr DateParts kDateParts{{
    {&DateTime::hour, "%sHour: {}"},
    {&DateTime::minute, "%s minutes: {}"},
    {&DateTime::second, "%s seconds: {}"},
    {&DateTime::day, "%s day: {}"},
    {&DateTime::month, "%s Month: {}"},
    {&DateTime::year, "%s Year: {}"},
}};
constexpr Command kGetDate{0x6001000d, "_getDateCallback:", "%s getDate TIMEOUT"};
constexpr StatusCommand kSetDate{{0x60010001, "_processSetTimeStatus:", "%s setTime TIMEOUT"},
                                 {kDateStatus},
                                 "%sSet Time Status OK",
                                 "%sSet Time Status FAILED"};

constexpr Command kGetInformation{0x60010003, "_processSpmInfoResult:", "%s getInformation TIMEOUT"};
constexpr Tag kSerialNumber = 0x40002080;
constexpr Tag kReference = 0x40002081;
constexpr Tag kProtocol = 0x40002082;
constexpr std::size_t kProtocolWidth = 20;

constexpr Command kGetFullSerialNumber{0x60010029,
                                       "_processSpmFullSerialNumberResult:", "%s GetFullSerialNumber TIMEOUT"};
constexpr ExpectedField kFullSerialNumber{0x40002e10};

constexpr Tag kWantedKeypadState = 0x400021e0;
constexpr StatusCommand kEnableKeypad{{0x6001000f, "_enableKeypadCallback:", "%s enableKeypad TIMEOUT"},
                                      {0x400021f0},
                                      "%s Keypad State Updated",
                                      "%s Keypad State Update Failed"};
constexpr Command kGetKeypadState{0x60010010, "_isKeypadEnabledCallback:", "%s isKeypadEnabled TIMEOUT"};
constexpr Tag kKeypadStatus = 0x40002200;
constexpr Tag kKeypadState = 0x40002201;

constexpr Tag kWantedCharging = 0x40002210;
constexpr StatusCommand kEnableCharging{
    {0x60010011, "_enableiPhoneChargingCallback:", "%s enableiPhoneCharging TIMEOUT"},
    {0x40002220},
    "%s Charging Request Approved",
    "%s Charging Request Refused",
    Severity::trace};

constexpr Tag kKey = 0x40002240;
constexpr StatusCommand kSimulateKey{{0x60010013, "_simulateKeyCallback:", "%s Simulate Key TIMEOUT", 5s, false},
                                     {0x40002241, "%s Tag Not Found"},
                                     "%s Key Input OK",
                                     "%s Key Input KO",
                                     Severity::trace};

constexpr Tag kServerConnectionState = 0x40002280;
constexpr StatusCommand kSetServerConnectionState{
    {0x60010017, "_serverConnectionStateCallback:", "%s Server Connection State Update TIMEOUT"},
    {0x40002281, "%s Tag Not Found"},
    "%s Server Connection State Update OK",
    "%s Server Connection State Update KO",
    Severity::trace};

constexpr StatusCommand kSendMessage{{0x60010005, "_processUnderCoverTlvMessageReply:", "%s sendMessage TIMEOUT", 3s},
                                     {0x40002500, "%s bad parameters"},
                                     "%s Received status OK",
                                     "%sReceived status FAILED"};

constexpr Tag kReset = 0x60010014;
constexpr Tag kResetParameter = 0x40002250;
constexpr Tag kSuspend = 0x60010007;

constexpr Command kSetPowerSettings{0x60010008, "_processSetSettingsStatus:", "%s setSettings TIMEOUT"};
// In setBacklightTimeout these two tags carry the wanted values out and the current ones back. The
// reply to kGetPowerSettings uses other tags for the same values, so the two replies are read by
// separate code.
constexpr Tag kNewSuspendTimeout = 0x40002010;
constexpr Tag kNewBacklightTimeout = 0x40002011;
constexpr Tag kPowerSettingsStatus = 0x40002040;

constexpr Command kGetPowerSettings{0x60010009, "_processGetSettingsResult:", "%s getSettings TIMEOUT"};
constexpr Tag kSuspendTimeout = 0x400020b0;
constexpr Tag kBacklightTimeout = 0x400020b1;
constexpr Tag kBatteryLevel = 0x400020b2;

/// Whether the terminal is idle; nothing if it is not known to be either idle or busy.
std::optional<bool> readIdleState(const Reply& reply) {
  const auto state = reply.status(kState);
  if (!state) return std::nullopt;
  // A value such as 3 counts as unknown, not as busy, so answersProbe fails on it.
  if (*state != kIdle && *state != kBusy) {
    reply.log.error("%s Wrong Field");
    return std::nullopt;
  }
  reply.log.info(*state == kIdle ? "%s Companion idle" : "%s Companion is busy");
  return *state == kIdle;
}

}  // namespace

TerminalCommands::TerminalCommands(CommandPort port) : port_(port) {
  for (const Command& command :
       {kGetState, kGetPeripheralStatus, kGetDate, kSetDate.command, kGetInformation, kGetFullSerialNumber,
        kEnableKeypad.command, kGetKeypadState, kEnableCharging.command, kSetServerConnectionState.command,
        kSendMessage.command, kSetPowerSettings, kGetPowerSettings}) {
    port_.declare(command);
  }
  // Unlike the others, this command is declared with a callback that judges a reply. The verdict
  // is dropped there; simulateKey gets its own through setByte.
  port_.declare(kSimulateKey.command, [](const Reply& reply) { reply.reportsSuccess(kSimulateKey); });
}

bool TerminalCommands::answersProbe() { return readIdleState(port_.perform(kProbe)).has_value(); }

bool TerminalCommands::isIdle() {
  port_.enter("isIdle");
  // False covers busy and unknown alike, so it does not prove that the terminal is at work.
  return readIdleState(port_.perform(kGetState)).value_or(false);
}

std::int32_t TerminalCommands::getPeripheralStatus(std::int32_t peripheral) {
  port_.enter("getPeripheralStatus:");
  ICTLVTreeBuilder request(kGetPeripheralStatus.request);
  request.addChildWithTag(kPeripheral, static_cast<std::uint32_t>(peripheral), 1);
  const Reply reply = port_.perform(kGetPeripheralStatus, request);
  // Has to stay before the dereference below, which relies on the field being there. The caller
  // sees -1 when the reply holds no status.
  if (!reply.status(kPeripheralStatus)) return -1;
  const auto status = static_cast<std::int32_t>(reply.field(kPeripheralStatus)->number(4));
  reply.log.info(status == kPeripheralConnected ? "%s Bluetooth SPP device CONNECTED"
                                                : "%s  Bluetooth SPP device NOT CONNECTED");
  return status;
}

bool TerminalCommands::setDate() {
  port_.enter("setDate");
  const DateTime now = platform::toDateTime(platform::wallTime());
  ICTLVTreeBuilder request(kSetDate.command.request);
  Tag tag = kFirstDatePart;
  for (const DatePart& part : kDateParts) {
    // Each part goes out as two digits of text under the next tag: hour 7 becomes "07", and year
    // 2031 is cut to "31" by the remainder.
    request.addChildWithTag(tag++, asBytes(fmt::format("{:02}", now.*part.member % 100)));
  }
  return port_.perform(kSetDate.command, request).reportsSuccess(kSetDate);
}

std::optional<platform::WallTime> TerminalCommands::getDate() {
  port_.enter("getDate");
  const Reply reply = port_.perform(kGetDate);
  DateTime date{.year = 0};
  // Starts as unknown, so that a missing reply, a missing status and an empty status field all end
  // in no date.
  std::uint8_t status = kDateUnknown;
  for (const ICTLVTreeElement& field : reply.fields()) {
    readDatePart(field, kFirstDatePart, kDateParts, date, reply.log);
    if (field.identifier() == kDateStatus) status = field.firstByte().value_or(kDateUnknown);
  }
  return status == kDateUnknown ? std::nullopt : platform::toWallTime(date);
}

// Fields that the reply lacks keep the defaults of ICSpmInformation, so a time-out returns a
// record with nothing filled in rather than an error.
ICSpmInformation TerminalCommands::getInformation() {
  port_.enter("getInformation");
  const Reply reply = port_.perform(kGetInformation);
  ICSpmInformation information;
  for (const ICTLVTreeElement& field : reply.fields()) {
    switch (field.identifier()) {
      case kSerialNumber:
        // Numbers from 0x80000000 up turn negative in the signed field: 0xffffffff is stored as
        // -1.
        information.serialNumber = static_cast<std::int32_t>(field.number(4));
        reply.log.info("%s serial number : {:x}", field.number(4));
        break;
      case kReference:
        information.reference = static_cast<std::int32_t>(field.number(4));
        reply.log.info("%s Reference: {:x}", field.number(4));
        break;
      case kProtocol:
        // Keeps at most 20 characters; a shorter text passes whole, and the log shows the full
        // one.
        information.protocol = field.text().substr(0, kProtocolWidth);
        reply.log.info("%s Protocol number : {}", field.text());
        break;
      default:
        reply.log.error("%sUnknown Tag Received: {:x}", field.identifier());
    }
  }
  return information;
}

std::string TerminalCommands::getFullSerialNumber() {
  port_.enter("getFullSerialNumber");
  const Reply reply = port_.perform(kGetFullSerialNumber);
  const auto field = reply.field(kFullSerialNumber);
  // Callers get the word "NULL" as text, so a test for an empty string would not notice a missing
  // number.
  if (!field) return "NULL";
  reply.log.info("%s Full Serial Number : {}", field->text());
  return field->text();
}

// Serves the commands that set one value and get a status back. The value travels in one byte, so
// a key has to lie within 0 to 255; a bool becomes 1 or 0.
bool TerminalCommands::setByte(const StatusCommand& command, Tag field, std::uint64_t value) {
  ICTLVTreeBuilder request(command.command.request);
  request.addChildWithTag(field, static_cast<std::uint32_t>(value), 1);
  return port_.perform(command.command, request).reportsSuccess(command);
}

bool TerminalCommands::enableKeypad(bool enable) {
  port_.enter("enableKeypad:");
  return setByte(kEnableKeypad, kWantedKeypadState, enable);
}

bool TerminalCommands::isKeypadEnabled() {
  port_.enter("isKeypadEnabled");
  const Reply reply = port_.perform(kGetKeypadState);
  bool isEnabled = false;
  for (const ICTLVTreeElement& field : reply.fields()) {
    if (field.identifier() == kKeypadState) {
      // One field of value 1 is enough, and a later one cannot take it back. An empty field has no
      // first byte and counts as disabled, as does a missing reply.
      isEnabled |= field.firstByte() == 1;
      reply.log.trace(field.firstByte() == 1 ? "%s Keypad is enabled" : "%s Keypad is disabled");
    } else if (field.identifier() != kKeypadStatus) {
      // kKeypadStatus is a known tag whose value is not used; what arrives here is neither that
      // nor the state.
      reply.log.error("%s tag not found");
    }
  }
  return isEnabled;
}

bool TerminalCommands::enableiPhoneCharging(bool enable) {
  port_.enter("enableiPhoneCharging:");
  return setByte(kEnableCharging, kWantedCharging, enable);
}

bool TerminalCommands::simulateKey(std::uint64_t key) {
  port_.enter("simulateKey:");
  return setByte(kSimulateKey, kKey, key);
}

bool TerminalCommands::setServerConnectionState(bool connected) {
  port_.enter("setServerConnectionState:");
  return setByte(kSetServerConnectionState, kServerConnectionState, connected);
}

bool TerminalCommands::sendMessage(ByteView message) {
  port_.enter("sendMessage:");
  // The message becomes the content of the request itself, without a child tag, unlike the values
  // in the other commands.
  const ICTLVTreeBuilder request(kSendMessage.command.request, message);
  return port_.perform(kSendMessage.command, request).reportsSuccess(kSendMessage);
}

// No reply is awaited, so nothing tells the caller whether the terminal complied. The same holds
// for suspend.
void TerminalCommands::reset(std::uint64_t parameter) {
  port_.enter("reset:");
  ICTLVTreeBuilder request(kReset);
  request.addChildWithTag(kResetParameter, static_cast<std::uint32_t>(parameter), 4);
  port_.messenger().sendTlvBuffer(request.serializedBuffer());
}

void TerminalCommands::suspend() {
  port_.enter("suspend");
  port_.messenger().sendTlvBuffer(ICTLVTreeBuilder(kSuspend).serializedBuffer());
}

bool TerminalCommands::setBacklightTimeout(std::uint64_t backlightTimeout, std::uint64_t suspendTimeout) {
  port_.enter("setBacklightTimeout:andSuspendTimeout:");
  ICTLVTreeBuilder request(kSetPowerSettings.request);
  // Both timeouts travel in two bytes, so a value above 65535 does not fit.
  request.addChildWithTag(kNewSuspendTimeout, static_cast<std::uint32_t>(suspendTimeout), 2);
  request.addChildWithTag(kNewBacklightTimeout, static_cast<std::uint32_t>(backlightTimeout), 2);
  const Reply reply = port_.perform(kSetPowerSettings, request);

  PowerSettings settings;
  bool isAccepted = false;
  for (const ICTLVTreeElement& field : reply.fields()) {
    switch (field.identifier()) {
      case kNewSuspendTimeout:
        settings.suspendTimeout = field.number(2);
        reply.log.info("%s Current Suspend Timeout: {}", settings.suspendTimeout);
        break;
      case kNewBacklightTimeout:
        settings.backlightTimeout = field.number(2);
        reply.log.info("%s current backlightTimeout: {}", settings.backlightTimeout);
        break;
      case kPowerSettingsStatus:
        // Zero means accepted. Without a status field the result stays false, even if the reply
        // lists the current timeouts.
        isAccepted |= field.firstByte() == 0;
        reply.log.trace("%s Status: {}", field.number(1));
        break;
      default:
        reply.log.error("%s wrong tag found: {}", field.identifier());
    }
  }
  powerSettings_.with([&](auto& cached) {
    // An empty cache stays empty, so that the next cachedPowerSettings asks the terminal and can
    // get the battery level too. A filled one is replaced whole: after a reply with suspend 300
    // and backlight 60 it holds those two and -1 for the battery.
    if (cached) cached = settings;
  });
  return isAccepted;
}

// Asks the terminal on every call and refreshes the cache. Tags other than the three below are
// skipped without a log line.
TerminalCommands::PowerSettings TerminalCommands::readPowerManagementSettings() {
  port_.enter("_readPowerManagementSettings");
  const Reply reply = port_.perform(kGetPowerSettings);
  PowerSettings settings;
  for (const ICTLVTreeElement& field : reply.fields()) {
    switch (field.identifier()) {
      case kBatteryLevel:
        settings.batteryLevel = field.number(1);
        reply.log.info("%s Battery Level: {}", settings.batteryLevel);
        break;
      case kBacklightTimeout:
        settings.backlightTimeout = field.number(2);
        reply.log.info("%s Backlight Timeout: {}", settings.backlightTimeout);
        break;
      case kSuspendTimeout:
        settings.suspendTimeout = field.number(2);
        reply.log.info("%s Suspend Timeout: {}", settings.suspendTimeout);
        break;
    }
  }
  // Stored even if the reply was empty. cachedPowerSettings then returns -1 for all three values
  // until a new read or forgetPowerSettings, instead of waiting for the terminal again.
  powerSettings_.set(settings);
  return settings;
}

// The first call after construction or forgetPowerSettings may cost a full request; once the cache
// is filled, the stored values are returned at once.
TerminalCommands::PowerSettings TerminalCommands::cachedPowerSettings() {
  const auto cached = powerSettings_.get();
  return cached ? *cached : readPowerManagementSettings();
}

}  // namespace tessaro::ikor
