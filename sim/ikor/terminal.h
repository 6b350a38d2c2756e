// A simulated iKOR terminal, with a byte stream for each of its seven channels.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ikor/scanner.h"
#include "sim/ikor/wire.h"
#include "sim/kit/accessory.h"
#include "tessaro/core/guarded.h"

namespace tessaro::sim {

/// By itself it answers the administration channel's commands as an idle terminal with a working printer would, and
/// relays frames to its scanner. It starts unplugged, and has all the faults of `Accessory`.
///
/// To give it more, such as a payment application, either hand closures to `onMessage` and `onBytes`, or derive from
/// it and override `didReceiveBytes` or `didReceiveMessage`. All of these run on the terminal's thread.
class IkorTerminal : public Accessory {
 public:
  // Raw channels.
  static constexpr std::string_view kTransaction = "com.invelcor.cradlelink.spm-transaction";
  static constexpr std::string_view kSpp = "com.invelcor.cradlelink.spm-sppchannel";
  static constexpr std::string_view kPpp = "com.invelcor.cradlelink.spm-pppchannel";
  // Framed channels.
  static constexpr std::string_view kAdministration = "com.invelcor.cradlelink.spm-configuration";
  static constexpr std::string_view kPrinter = "com.invelcor.cradlelink.printer";
  static constexpr std::string_view kBarcode = "com.invelcor.cradlelink.barcodereader";
  static constexpr std::string_view kNetwork = "com.invelcor.cradlelink.spm-networkaccess";

  static constexpr std::uint8_t kBatteryLevel = 83;

  /// Gives the messages to send back, which leave in one write.
  using Responder = std::function<std::vector<IkorNode>(const IkorNode& request)>;
  using BytesHandler = std::function<void(ByteView bytes)>;

  explicit IkorTerminal(std::string serialNumber = "20451234");
  ~IkorTerminal() override;

  /// Replaces what the terminal does with messages of that tag. Without a responder it ignores them.
  void onMessage(std::string_view protocol, std::uint32_t tag, Responder responder);
  /// Always replies to that request with these fields.
  void answer(std::string_view protocol, std::uint32_t tag, std::vector<IkorNode> fields);
  /// Hears, but does not act on, the next `count` messages of the channel.
  void ignoreNext(std::string_view protocol, int count);
  void onBytes(std::string_view protocol, BytesHandler handler);

  /// In one write.
  void sendMessages(std::string_view protocol, const std::vector<IkorNode>& messages);
  void sendMessage(std::string_view protocol, const IkorNode& message) { sendMessages(protocol, {message}); }
  /// What the application has sent on a framed channel, over all sessions, since the last `takeMessages`.
  std::vector<IkorNode> messages(std::string_view protocol) const;
  std::vector<IkorNode> takeMessages(std::string_view protocol);

  /// Whether the scanner sends its start-up event when its channel opens and after a reset, as it does at first.
  void setScannerAnnouncesStartUp(bool announces);
  void sendScannerFrame(ByteView frame);
  /// The scanner's frames among `takeMessages(kBarcode)`, in hexadecimal.
  std::vector<std::string> takeScannerFrames();

 protected:
  /// The bytes of a raw channel. By default they go to the handler of `onBytes`.
  virtual void didReceiveBytes(const std::string& protocol, ByteView bytes);
  /// A message of a framed channel. By default it goes to its responder.
  virtual void didReceiveMessage(const std::string& protocol, const IkorNode& message);
  /// An override calls this one too.
  void sessionDidOpen(const std::string& protocol) override;

 private:
  struct Channel {
    Bytes pending;
    int messagesToIgnore = 0;
    std::map<std::uint32_t, Responder> responders;
    BytesHandler bytesHandler;
  };

  void didReceive(const std::string& protocol, ByteView bytes) final;
  Channel& channel(std::string_view protocol) { return channels_[std::string(protocol)]; }
  /// Replies to `request` with whatever `fieldsFor` makes of it.
  void reply(std::string_view protocol, std::uint32_t request, Responder fieldsFor);
  /// Lets one request store its fields and another read them back, after `status`.
  void keepSetting(std::uint32_t set, IkorNode status, std::uint32_t get, std::vector<IkorNode> leadingFields);
  void installAdministration();
  void installScanner();

  Guarded<std::map<std::string, std::vector<IkorNode>>> messages_;
  // The rest belongs to the terminal's thread.
  std::map<std::string, Channel> channels_;
  IkorScanner scanner_;
  bool scannerAnnouncesStartUp_ = true;
};

}  // namespace tessaro::sim
