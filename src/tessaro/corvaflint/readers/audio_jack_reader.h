// Finds out which reader is in the jack, and stands in for it.
#pragma once

#include "tessaro/corvaflint/readers/eclipse_reader.h"
#include "tessaro/corvaflint/readers/element_reader.h"
#include "tessaro/corvaflint/readers/probe_order.h"
#include "tessaro/corvaflint/readers/shuttle_reader.h"

namespace tessaro::corvaflint {

/// It probes when it is made and after every disconnection.
class CFTAudioJackReader final : public CardReader,
                                 public EclipseDelegate,
                                 public ElementDelegate,
                                 public ShuttleDelegate,
                                 public std::enable_shared_from_this<CFTAudioJackReader> {
 public:
  // The code affects only the probe order, and only `ReaderCode::shuttle` changes it: `none` and
  // `eclipse` give the same order. The first probe starts inside this call, before the caller can
  // have set a delegate.
  static std::shared_ptr<CFTAudioJackReader> initWithReader(ReaderCode defaultReader);
  static std::shared_ptr<CFTAudioJackReader> init() { return initWithReader(ReaderCode::none); }

  void setDelegate(std::weak_ptr<CFTAudioJackDelegate> delegate) { delegate_.set(std::move(delegate)); }
  /// The one that connected last, even if it has gone since.
  JackReader readerType() const { return currentReader_; }
  /// Stops all three drivers for good. It may run the main loop.
  void destroy();

  ReaderState readerState() const override { return currentState_; }
  void swipeHasTimeout(bool hasTimeout) override;
  void beginSwipe() override;
  [[nodiscard]] Result<> beginEMVTransactionWithAmount(const Decimal& amount, const Value& chargeDictionary) override;
  void cancelTransaction() override;
  void emvTransactionAmount(const Decimal& amount) override;
  // This and the next two answers go to the eclipse driver without a check that its reader is
  // connected; `emvTransactionAmount` does check.
  void emvSelectApplication(std::int64_t index) override { eclipse_->applicationSelection(index); }
  void emvProcessTransaction(bool isAccepted) override { eclipse_->processTransaction(isAccepted); }
  void emvTransactionSignature(ByteView signature, SuccessHandler success, FailureHandler failure) override;

 private:
  using Events = CFTAudioJackDelegate;

  // Private, so that instances come from `initWithReader`, which gives them the shared owner that
  // `weak_from_this` needs for the timers.
  explicit CFTAudioJackReader(ReaderCode defaultReader) : probeOrder_(defaultReader == ReaderCode::shuttle) {}

  void readerAttached() override;
  void eclipseConnected(bool isConnected, const std::optional<Error>& error) override;
  void eclipseSerialNumber(const std::optional<std::string>& ksn) override;
  void eclipseDisconnected() override;
  void eclipseBatteryLow() override;
  // Cards, read errors and timeouts of all three drivers end in `answerSwipe`, which also clears
  // `awaitsCard_`. An override that told the delegate directly would leave the flag set, and a
  // later disconnection would answer the same request again.
  void eclipseCard(const CardPointer& card, const std::optional<Error>& error) override { answerSwipe(card, error); }
  void eclipseSwipeTimeout() override { answerSwipe(nullptr, kSwipeTimeout.error()); }
  void eclipseEMVCardDipped() override;
  void eclipseEMVCardRemoved() override;
  // Passed on without touching `awaitsCard_`, which the dip has its own handler to clear.
  void eclipseEMVCard(const Value& summary) override { delegate_.tell(&Events::emvCardResponse, summary); }
  void eclipseEMVSelectAID(const std::vector<std::string>& applications) override {
    delegate_.tell(&Events::emvApplicationSelection, applications);
  }
  void eclipseEMVRequestAmount() override { delegate_.tell(&Events::emvAmountRequested); }
  void eclipseEMVDisplayMessage(CFTEMVMessage message) override { delegate_.tell(&Events::emvMessage, message); }
  void eclipseEMVTransactionVaultID(const std::string& vaultID) override {
    delegate_.tell(&Events::emvTransactionVaultID, vaultID);
  }
  // The eclipse driver writes the state directly. The delegate is not told, so the change shows
  // only through `readerState`.
  void eclipseUpdateReaderState(ReaderState state) override { currentState_ = state; }
  void eclipseTransactionResult(const CFTEMVTransaction& transaction) override;

  void elementAttached() override { delegate_.tell(&Events::readerIsAttached); }
  void elementSerialNumber(const std::string& ksn) override;
  void elementDisconnected() override;
  void elementSwipeDetected() override { swipeDetected(); }
  void elementCard(const CardPointer& card, const std::optional<Error>& error) override { answerSwipe(card, error); }
  void elementSwipeTimeout() override { answerSwipe(nullptr, kSwipeTimeout.error()); }

  void shuttleConnected(bool isConnected) override;
  void shuttleDisconnected() override { disconnected(); }
  void shuttleSwipeDetected() override { swipeDetected(); }
  void shuttleCard(const CardPointer& card, const std::optional<Error>& error) override { answerSwipe(card, error); }
  void shuttleSwipeTimeout() override { answerSwipe(nullptr, kSwipeTimeout.error()); }

  void take(ProbeOrder::Step step);
  // Does nothing after `destroy`. Given `none`, it reports that no reader was found.
  void probe(JackReader reader);
  void shuttleProbeExpired();
  void notDetected();
  void connected(JackReader reader);
  void disconnected();
  /// `none` unless it is connected.
  JackReader activeReader() const { return isConnected_ ? currentReader_ : JackReader::none; }
  // Fails when no reader is connected or when the shuttle driver refuses. It leaves `awaitsCard_`
  // to `beginSwipe`.
  [[nodiscard]] Result<> startSwipe();
  void swipeDetected();
  void answerSwipe(const CardPointer& card, const std::optional<Error>& error);

  WeakDelegate<Events> delegate_;
  // The drivers are made with the object and never replaced, so calls to them need no null check.
  const std::shared_ptr<CFTEclipseReader> eclipse_ = std::make_shared<CFTEclipseReader>();
  const std::shared_ptr<CFTElementReader> element_ = std::make_shared<CFTElementReader>();
  CFTShuttleReader shuttle_;

  // Turns the failure of one reader into the next step: which reader to try, and after what delay.
  ProbeOrder probeOrder_;
  platform::ScopedTimer nextProbe_;
  // Runs only while the shuttle is being probed. An answer cancels it; running out counts as a
  // failed probe.
  platform::ScopedTimer shuttleTimer_;
  // From the latest failed eclipse probe, and empty if that gave none; `kReaderNotFound` then
  // takes its place in the report.
  std::optional<Error> connectionError_;
  // Survives a disconnection, so on its own it does not mean that a reader is there. Use
  // `activeReader` where that matters.
  JackReader currentReader_ = JackReader::none;
  bool isConnected_ = false;
  // Never reset: a destroyed object cannot probe again.
  bool isDestroyed_ = false;
  // Starts as `probing`, since making the object starts the first probe.
  ReaderState currentState_ = ReaderState::probing;
  /// A card has been asked for, and the delegate has heard nothing of one yet.
  bool awaitsCard_ = false;
  // Holds the error of a refused `beginSwipe` until the main loop delivers it.
  platform::ScopedTimer swipeRefusal_;
};

}  // namespace tessaro::corvaflint
