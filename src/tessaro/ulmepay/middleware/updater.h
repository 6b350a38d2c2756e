// The merchant's capabilities, and keeping the reader's files in step with the gateway's list.
#pragma once

#include <deque>
#include <vector>

#include "tessaro/ulmepay/gateway/service.h"
#include "tessaro/ulmepay/middleware/link.h"

namespace tessaro::ulmepay {

struct TenderStationTerminalConfigClass {
  std::string fileName;
  /// The file's MD5 digest in hexadecimal.
  std::string hashString;
  Bytes hashData;
};

/// Made with `std::make_shared`; belongs to the main loop. An update reads the reader's hashes from the last listed
/// file to the first, downloads those that differ in that order too, and writes them in the order of the list.
class TerminalUpdater : public std::enable_shared_from_this<TerminalUpdater> {
 public:
  explicit TerminalUpdater(std::shared_ptr<CastleLink> link) : link_(std::move(link)) {}

  /// Applies the capabilities to the settings, and then either runs the update or tells the delegate.
  void getMerchantCapabilities(bool runsUpdate);
  void updateFile(std::string_view fileName, Bytes contents);
  void findFileFromDevice(std::string_view fileName);
  void readFileFromDevice(std::string_view fileName);

  /// For the states of the file commands; the reply is a whole frame in hexadecimal.
  void takeReply(std::string_view reply);

  /// No transaction starts while this is set. Clearing it ends an update that has not begun to write.
  bool updatingInProgress = false;

 private:
  using ConfigFile = TenderStationTerminalConfigClass;

  void getMerchantCapabilitiesComplete(bool runsUpdate, const std::optional<Value>& capabilities);
  void validateMerchantCapability(const Value& configs);
  void getTerminalFileHash();
  void takeFileHash(std::string_view reply);
  void verifyTerminalFiles();
  void downloadRemoteTerminalFiles();
  void downloadTerminalComplete(std::string_view listedHash, std::optional<TerminalFile> file);
  void updateTerminalConfigs();
  void writeNextChunk();
  void takeCloseReply();
  void endUpdate();

  const std::shared_ptr<CastleLink> link_;
  /// The listed files whose hashes are still to be read, and those that differ and are still to be downloaded.
  std::vector<ConfigFile> unread_;
  std::deque<ConfigFile> outdated_;
  /// The last is written first.
  std::vector<ConfigFile> filesToUpdate_;
  platform::ScopedTimer nextHashRead_;

  Bytes totalFileData_;
  std::size_t startWriteIndex_ = 0;
  bool isRequireRestart_ = false;
  /// Never cleared.
  bool isReadFile_ = false;
};

}  // namespace tessaro::ulmepay
