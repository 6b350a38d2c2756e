// The session with a Melvo reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/melvo/callbacks.h"
#include "tessaro/melvo/commands.h"
#include "tessaro/melvo/replies.h"
#include "tessaro/platform/io/accessory.h"

namespace tessaro::melvo {

/// The user default that keeps the preferred reader's serial number.
inline constexpr std::string_view kPriorityDeviceKey = "MelvoSDK_priority_device_identify";

/// Finds the reader, writes commands to it, and hands each reply to the oldest waiting completion and each event to the
/// delegate. Nothing times out.
///
/// It has no locks: it belongs to the run loop that opened the session, and calls back there. A callback may send
/// commands, and close or reopen the session, but not destroy the manager.
class MelvoManager {
 public:
  using Names = std::vector<std::string>;
  using Accessories = std::vector<platform::Accessory>;
  /// Chooses by calling `setPriorityDeviceIdentify` before it returns.
  using Chooser = std::function<void(const Accessories& candidates)>;

  MelvoManager();
  MelvoManager(const MelvoManager&) = delete;
  MelvoManager& operator=(const MelvoManager&) = delete;
  ~MelvoManager();
  static MelvoManager& sharedInstance();

  NodeAddress targetDevice() const { return targetDevice_; }
  void setTargetDevice(NodeAddress address) { targetDevice_ = address; }
  std::shared_ptr<MelvoManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MelvoManagerDelegate> delegate) { delegate_ = std::move(delegate); }
  /// Only kept, for the application.
  const std::shared_ptr<MelvoManagerDelegate>& originalDelegate() const { return originalDelegate_; }
  void setOriginalDelegate(std::shared_ptr<MelvoManagerDelegate> delegate) { originalDelegate_ = std::move(delegate); }

  // Choosing a reader.

  /// The accessory protocols to look for; with none, any accessory will do.
  const Names& protocolNames() const { return protocolNames_; }
  void setProtocolNames(Names names) { protocolNames_ = std::move(names); }
  /// Those that the accessories offered when they were last listed without any names.
  const Names& allProtocolNames() const { return allProtocolNames_; }
  /// The preferred reader's serial number.
  const std::optional<std::string>& priorityDeviceIdentify() const { return priorityDeviceIdentify_; }
  void setPriorityDeviceIdentify(std::optional<std::string> serial) { priorityDeviceIdentify_ = std::move(serial); }

  Accessories connectedAccessoriesWithProtocolNames(const Names& names);
  Accessories connectedAccessoriesWithProtocolName(const std::string& name);
  Accessories connectedAccessories();
  /// Prefers the remembered reader if it is attached, else asks the chooser, else keeps the remembered one anyway.
  /// Says whether there is a preferred reader afterwards.
  bool selectPriorityDevice(const Chooser& chooser);

  // The session. Each way of opening it says whether there is one afterwards, and keeps one that is open already.

  /// To the preferred reader.
  bool openSession();
  bool openSessionWithAccessorySerialNumber(std::string_view serialNumber);
  bool openSessionWithProtocolName(const platform::Accessory& accessory, const std::string& protocolName);
  /// On the first of the protocols that the accessory offers. Completions left from before are dropped uncalled.
  bool openSession(const platform::Accessory& accessory, const Names& protocolNames);
  void closeSession();
  bool isConnected() const { return session_ != nullptr; }
  /// That of the session, or of the last attempt that was refused.
  const std::optional<platform::Accessory>& accessory() const { return accessory_; }
  std::optional<std::string> deviceName() const;
  /// Tells the delegate, then closes the session.
  void accessoryDidDisconnect(const platform::Accessory& accessory);

  // The data path, on which the commands are built.

  /// An empty completion also takes a reply.
  void queueSolicitedBlock(RawCompletion completion);
  RawCompletion dequeueSolicitedBlock();
  /// Without a session the bytes are lost.
  void writeData(ByteView bytes);
  void writeStreamData();
  void readStreamData();
  std::size_t readableBytesLength() const { return readStack_ ? readStack_->size() : 0; }
  /// Takes bytes from the read buffer. Nothing before the session's first read.
  std::optional<Bytes> readData() { return readData(readableBytesLength()); }
  std::optional<Bytes> readData(std::size_t count);
  /// The bytes may end anywhere; an incomplete frame waits for the rest, or for the session to close.
  void receiveResponse(ByteView bytes);
  /// Makes at most one call to the delegate.
  void parseUnsolicitedResponse(const MPIResponseData& reply);
  static std::optional<Track2Data> parseMaskedTrack2(std::string_view text) { return melvo::parseMaskedTrack2(text); }
  static std::optional<ServiceCode> parseServiceCode(std::string_view text) { return melvo::parseServiceCode(text); }

  // The commands that applications need most. command_executor.h describes them, and has the others.

  void resetDeviceWithResetType(std::uint64_t resetType, RawCompletion completion);
  void getSoftwareInfoWithCompletion(ModelCompletion<SoftwareInfo> completion);
  void applyUpdateWithCompletion(SuccessCompletion completion);
  void getConfigurationWithCompletion(ModelCompletion<VersionMap> completion);
  void getDeviceCapabilitiesWithCompletion(ModelCompletion<VersionMap> completion);
  void getSystemClockWithCompletion(ModelCompletion<platform::WallTime> completion);
  void setSystemClock(std::optional<platform::WallTime> time, SuccessCompletion completion);
  void keyboardStatus(std::uint64_t status, std::uint64_t backlightSetting, RawCompletion completion);
  void batteryStatus(bool flag, BatteryCompletion completion);
  void queryCashDraw(bool open, SuccessCompletion completion);
  void barcodeScanStatus(bool enable, SuccessCompletion completion);
  void uploadBinary(Bytes binary, std::string_view name, RawCompletion completion);
  void downloadSystemLogWithCompletion(ModelCompletion<Bytes> completion);
  void displayText(std::string_view text, SuccessCompletion completion);
  void displayImageNamed(std::string_view name, SuccessCompletion completion);
  void spoolTextWithString(std::string_view text, SpoolCompletion completion);
  void spoolImageWithFileName(std::string_view fileName, SpoolCompletion completion);
  void spoolPrintWithCompletion(SpoolCompletion completion);
  void cardStatus(bool enableEvents, bool enableAtr, bool enableTrack1, bool enableTrack2, bool enableTrack3,
                  const RawCompletion& completion);
  void startTransactionWithType(std::uint64_t type, std::uint64_t amount, std::uint64_t currencyCode,
                                RawCompletion completion);
  void continueTransaction(const OptionalTLV& data, RawCompletion completion);
  void startContactlessTransactionWithType(std::uint64_t type, std::uint64_t amount, std::uint64_t currencyCode,
                                           RawCompletion completion);
  void onlinePinWithAmount(std::uint64_t amount, std::uint64_t currencyCode, std::string_view track2Data,
                           std::string_view labelText, ModelCompletion<OnlinePinResponse> completion);
  void p2peStatusWithCompletion(ModelCompletion<P2PEStatus> completion);
  void p2peInitialiseWithCompletion(SuccessCompletion completion);
  void p2peImportWithCompletion(SuccessCompletion completion);

 private:
  friend class LogDownload;
  struct Session;

  std::optional<platform::Accessory> findAccessory(std::string_view serialNumber);
  bool open(const std::optional<platform::Accessory>& accessory, const Names& protocolNames);
  std::shared_ptr<Session> startSession(const platform::Accessory& accessory, const std::string& protocol);
  void rememberPriorityDevice() const;

  NodeAddress targetDevice_ = kMpiNode;
  std::weak_ptr<MelvoManagerDelegate> delegate_;
  std::shared_ptr<MelvoManagerDelegate> originalDelegate_;
  Names protocolNames_;
  Names allProtocolNames_;
  std::optional<std::string> priorityDeviceIdentify_;
  std::optional<platform::Accessory> accessory_;

  std::shared_ptr<Session> session_;
  std::optional<Bytes> readStack_;
  ReplyAssembler replies_;
  std::deque<RawCompletion> completions_;
  /// Counts the log downloads that have begun to read; only the latest goes on.
  std::uint64_t logDownloadTurn_ = 0;
};

}  // namespace tessaro::melvo
