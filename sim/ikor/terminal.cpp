/*
 * Turns what an application writes into canned or computed replies. didReceive passes the three
 * raw protocols to a bytes handler and cuts the others into messages, which are logged, perhaps
 * ignored, and then matched by tag to one of the channel's responders. answer, reply and
 * keepSetting are layers over onMessage, which stores a responder, and the constructor uses them
 * to install the default behaviour. Channel state is used on the accessory's thread, through
 * perform or the hooks, while the message log has its own guard so that other threads can read it
 * directly.
 */
#include "sim/ikor/terminal.h"

#include "tessaro/core/encoding.h"

namespace tessaro::sim {
namespace {

using Fields = std::vector<IkorNode>;

// Added to a request's tag to make the tag of its reply: 0x60010009 is answered by 0x61010009.
constexpr std::uint32_t kReplyBit = 0x01000000;
constexpr std::uint32_t kScannerRequest = 0x6001000C;
constexpr std::uint32_t kFrameToScanner = 0x40002160;
constexpr std::uint32_t kFrameFromScanner = 0x400021A0;
constexpr std::uint8_t kStartUpEvent[]{0x61, 0x30, 0x20};
constexpr std::uint8_t kScannerReset[]{0x42, 0x30, 0x02};

/// The requests that always succeed, each with the status field of its reply.
constexpr std::pair<std::uint32_t, std::uint32_t> kAcceptedRequests[]{
    {0x60010004, 0x40002090},  // remote download
    {0x60010005, 0x40002500},  // message
    {0x6001000f, 0x400021f0},  // keypad
    {0x60010011, 0x40002220},  // charging
    {0x60010013, 0x40002241},  // key press
    {0x60010017, 0x40002281},  // server connection
    {0x60010016, 0x40002290},  // update key
    {0x6002000b, 0x400022a0},  // validate key
    {0x6002000c, 0x400022b0},  // erase key
    {0x60010020, 0x40002410},  // open printer
    {0x60010021, 0x40002510},  // close printer
    {0x60020001, 0x40002120},  // print text
    {0x6001000A, 0x40002310},  // print bitmap
    {0x60010022, 0x40002610},  // store logo
    {0x60010023, 0x40002710},  // print logo
    {0x60010024, 0x40002810},  // printer status
};

// The order of the protocols matters: the first, kTransaction, is what an empty protocol name
// means until a session has been opened.
platform::Accessory describe(std::string serialNumber) {
  using Terminal = IkorTerminal;
  platform::Accessory terminal{"iKOR", "Invelcor", "iKOR-350", std::move(serialNumber), "65.66", "49.50.51"};
  for (const std::string_view protocol :
       {Terminal::kTransaction, Terminal::kSpp, Terminal::kPpp, Terminal::kAdministration, Terminal::kPrinter,
        Terminal::kBarcode, Terminal::kNetwork}) {
    terminal.protocolStrings.emplace_back(protocol);
  }
  return terminal;
}

// Events that nobody asked for carry the same reply tag, 0x6101000C, as answers to a frame.
IkorNode fromScanner(ByteView frame) {
  return IkorNode::message(kScannerRequest | kReplyBit, {IkorNode::bytes(kFrameFromScanner, frame)});
}

}  // namespace

IkorTerminal::IkorTerminal(std::string serialNumber) : Accessory(describe(std::move(serialNumber))) {
  installAdministration();
  installScanner();
}

// Stops the thread while channels_ and scanner_ still exist, since the hooks that run there use
// them.
IkorTerminal::~IkorTerminal() { shutDown(); }

void IkorTerminal::installAdministration() {
  const auto number = IkorNode::number;
  for (const auto& [request, status] : kAcceptedRequests) answer(kAdministration, request, {number(status, 0, 1)});
  answer(kAdministration, 0x60010002, {number(0x40002070, 1, 1)});  // idle
  answer(kAdministration, 0x60010029, {IkorNode::text(0x40002e10, description().serialNumber)});
  // The last argument is the width in bytes, so 600 goes out as 58 02.
  answer(kAdministration, 0x60010009,  // suspend time-out, backlight time-out, battery
         {number(0x400020b0, 600, 2), number(0x400020b1, 20, 2), number(0x400020b2, kBatteryLevel, 1)});
  // Read before it was ever set, the date gives just the status 0, and the management server,
  // which has no leading fields, gives a reply without fields.
  keepSetting(0x60010001, number(0x40002060, 0, 1), 0x6001000d, {number(0x40002060, 0, 1)});  // date
  keepSetting(0x60010030, number(0x61010032, 0, 1), 0x60010031, {});                          // management server
}

// The two responders share one list through kept, which lives on in their captures. It starts as
// the leading fields alone and is rebuilt from them at each store, so a second store replaces the
// first one's fields instead of adding to them.
void IkorTerminal::keepSetting(std::uint32_t set, IkorNode status, std::uint32_t get, Fields leadingFields) {
  const auto kept = std::make_shared<Fields>(leadingFields);
  reply(kAdministration, get, [kept](const IkorNode&) { return *kept; });
  reply(kAdministration, set, [=](const IkorNode& request) {
    *kept = leadingFields;
    kept->insert(kept->end(), request.fields.begin(), request.fields.end());
    return Fields{status};
  });
}

void IkorTerminal::installScanner() {
  // Uses onMessage and not reply because one request may bring two messages.
  onMessage(kBarcode, kScannerRequest, [this](const IkorNode& request) {
    // Without that field the frame is empty, and the scanner is still asked.
    const Bytes frame = request.valueOf(kFrameToScanner);
    std::vector<IkorNode> messages{fromScanner(scanner_.answer(frame))};
    // The event follows the answer to the reset, and both leave in one write.
    if (scannerAnnouncesStartUp_ && equal(frame, kScannerReset)) messages.push_back(fromScanner(kStartUpEvent));
    return messages;
  });

  // Status, trigger keys and turbo mode.
  const auto settings = std::make_shared<Fields>(
      Fields{IkorNode::number(0x400021D0, 0), IkorNode::number(0x400021D1, 0), IkorNode::number(0x400021D2, 0)});
  reply(kBarcode, 0x6001000E, [settings](const IkorNode&) { return *settings; });
  reply(kBarcode, 0x6001000D, [settings](const IkorNode& request) {
    // Positions 1 and 2 are the trigger keys and turbo mode in the list above. A field missing
    // from the request leaves its setting as it was.
    if (const IkorNode* trigger = request.find(0x400021B0)) (*settings)[1].value = trigger->value;
    if (const IkorNode* turbo = request.find(0x400021B1)) (*settings)[2].value = turbo->value;
    return Fields{IkorNode::number(0x400021C0, 0)};
  });
}

void IkorTerminal::onMessage(std::string_view protocol, std::uint32_t tag, Responder responder) {
  // perform waits, so the references stay valid and the responder is in place on return.
  perform([&] { channel(protocol).responders[tag] = std::move(responder); });
}

void IkorTerminal::reply(std::string_view protocol, std::uint32_t request, Responder fieldsFor) {
  // fieldsFor yields the fields of a single reply, although it has the same type as responders
  // that yield whole messages.
  onMessage(protocol, request, [fieldsFor = std::move(fieldsFor)](const IkorNode& message) {
    return std::vector{IkorNode::message(message.tag | kReplyBit, fieldsFor(message))};
  });
}

void IkorTerminal::answer(std::string_view protocol, std::uint32_t tag, Fields fields) {
  reply(protocol, tag, [fields = std::move(fields)](const IkorNode&) { return fields; });
}

void IkorTerminal::ignoreNext(std::string_view protocol, int count) {
  // Sets the count and does not add to it, so 0 cancels an earlier call.
  perform([&] { channel(protocol).messagesToIgnore = count; });
}

void IkorTerminal::onBytes(std::string_view protocol, BytesHandler handler) {
  perform([&] { channel(protocol).bytesHandler = std::move(handler); });
}

void IkorTerminal::sendMessages(std::string_view protocol, const std::vector<IkorNode>& messages) {
  Bytes frames;
  for (const IkorNode& message : messages) append(frames, encodeIkorFrame(message));
  // A responder that returns no messages thus causes no write.
  if (!frames.empty()) send(frames, protocol);
}

std::vector<IkorNode> IkorTerminal::messages(std::string_view protocol) const {
  return messages_.with([&](const auto& all) {
    const auto found = all.find(std::string(protocol));
    return found == all.end() ? std::vector<IkorNode>{} : found->second;
  });
}

std::vector<IkorNode> IkorTerminal::takeMessages(std::string_view protocol) {
  return messages_.with([&](auto& all) { return std::exchange(all[std::string(protocol)], {}); });
}

void IkorTerminal::setScannerAnnouncesStartUp(bool announces) {
  perform([&] { scannerAnnouncesStartUp_ = announces; });
}

void IkorTerminal::sendScannerFrame(ByteView frame) { sendMessage(kBarcode, fromScanner(frame)); }

std::vector<std::string> IkorTerminal::takeScannerFrames() {
  std::vector<std::string> frames;
  for (const IkorNode& message : takeMessages(kBarcode)) {
    // Other messages of the channel, such as a settings request, are taken from the log too and
    // dropped.
    if (message.tag == kScannerRequest) frames.push_back(toHexUpper(message.valueOf(kFrameToScanner)));
  }
  return frames;
}

void IkorTerminal::sessionDidOpen(const std::string& protocol) {
  // Half a frame left by the last session would otherwise be joined to the first bytes of this
  // one. Responders and the ignore count carry over.
  channel(protocol).pending.clear();
  if (protocol == kBarcode && scannerAnnouncesStartUp_) sendScannerFrame(kStartUpEvent);
}

// This does not call the base version, so a handler given to onReceive is not called for a
// terminal.
void IkorTerminal::didReceive(const std::string& protocol, ByteView bytes) {
  if (protocol == kTransaction || protocol == kSpp || protocol == kPpp) return didReceiveBytes(protocol, bytes);
  Channel& state = channel(protocol);
  append(state.pending, bytes);
  for (const IkorNode& message : takeIkorFrames(state.pending)) {
    // Logged before the ignore check, so messages() also lists the ignored ones.
    messages_.with([&](auto& all) { all[protocol].push_back(message); });
    if (state.messagesToIgnore > 0) {
      --state.messagesToIgnore;
    } else {
      didReceiveMessage(protocol, message);
    }
  }
}

void IkorTerminal::didReceiveBytes(const std::string& protocol, ByteView bytes) {
  // Calls a copy, so the handler may replace itself through onBytes while it runs.
  if (const BytesHandler handler = channel(protocol).bytesHandler) handler(bytes);
}

void IkorTerminal::didReceiveMessage(const std::string& protocol, const IkorNode& message) {
  // Looking up an unknown tag adds an empty responder, which counts as false, so the message goes
  // unanswered. The copy lets a responder replace itself.
  if (const Responder responder = channel(protocol).responders[message.tag]) sendMessages(protocol, responder(message));
}

}  // namespace tessaro::sim
