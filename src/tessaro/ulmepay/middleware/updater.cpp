/*
 * Fetches the merchant's capabilities, stores them as settings and, when asked, brings the
 * reader's files up to date. An update has three stages: the hashes of the listed files are read
 * from the reader, the files that differ are downloaded and checked, and then they are written one
 * by one. Timers start the hash reads, the service's callbacks drive the downloads, and takeReply
 * picks the next command from the link's status. The queues hand the files from stage to stage,
 * and the first two stages go on only while updatingInProgress is set.
 */
#include "tessaro/ulmepay/middleware/updater.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/ulmepay/middleware/card_data.h"
#include "tessaro/ulmepay/middleware/helper.h"

namespace tessaro::ulmepay {
namespace {

using Delegate = TenderStationMiddlewareDelegate;
using Settings = TenderStationMiddlewareSettings;
using platform::RunLoop;

constexpr auto kFirstHashDelay = 2s;
constexpr auto kNextHashDelay = 3s;
constexpr auto kTimeForAFile = 30s;
constexpr std::size_t kChunkSize = 12800;
constexpr std::int32_t kReadFileSize = 7573;

bool hasEntries(const Value& value) { return value.map() != nullptr && !value.map()->empty(); }

void applyCapabilities(const Value& emv) {
  const auto allows = [&emv](std::string_view key) {
    return emv[key].description() == "1" || emv[key].boolean() == true;
  };
  Settings::getInstance().with([&](Settings& settings) {
    settings.isEMVSupported = hasEntries(emv);
    if (hasEntries(emv)) settings.isContactlessSupported = allows("contactless");
    // Without EMV entries, debit by stripe is allowed outright, while the contactless setting
    // above keeps its former value.
    settings.isDebitMSRSupproted = !hasEntries(emv) || allows("debit");
    settings.isQuickChipSupported = allows("quickchip");
    settings.isTipAdjustSupported = allows("tip_adjust");
  });
}

}  // namespace

void TerminalUpdater::getMerchantCapabilities(bool runsUpdate) {
  const auto token = TenderStationSecurityToken::fromSettings();
  // Set before the request goes out, which keeps transactions from starting until the reply.
  // Without a key nothing is requested and the delegate is not told.
  updatingInProgress = !token.key.empty();
  if (!updatingInProgress) return;
  TenderStationUesoapService().getMerchantCapAsync(
      token, {"mp200", TenderStationCastleHelperMethod::getInstance().libraryVersion},
      weakCallback(weak_from_this(), [runsUpdate](TerminalUpdater& updater, const std::optional<Value>& capabilities) {
        updater.getMerchantCapabilitiesComplete(runsUpdate, capabilities);
      }));
}

void TerminalUpdater::getMerchantCapabilitiesComplete(bool runsUpdate, const std::optional<Value>& capabilities) {
  // A failed request is handled like an empty reply: the settings stay as they are, and an update
  // finds no file list and ends.
  const Value reply = capabilities.value_or(Value{});
  if (hasEntries(reply)) {
    if (runsUpdate) debugLog("Merchant Capability: " + reply.description());
    applyCapabilities(reply["emv"]);
  }
  if (runsUpdate) return validateMerchantCapability(reply["emv"]["configs"]);
  updatingInProgress = false;
  link_->tell(&Delegate::getMerchantCapabilitiesComplete, capabilities);
}

void TerminalUpdater::validateMerchantCapability(const Value& configs) {
  const Value::List* files = configs[Settings::getInstance().get().isTipAdjustEnable ? "tipadjust" : "allcvm"].list();
  if (files == nullptr) {
    updatingInProgress = false;
    return;
  }
  // An update that stopped early may have left entries in either queue.
  unread_.clear();
  outdated_.clear();
  for (const Value& file : *files) {
    const std::string name = file["file"].isNull() ? "" : file["file"].description();
    if (!name.empty()) unread_.push_back({name, file["md5"].description()});
  }
  nextHashRead_ =
      RunLoop::main().postAfter(kFirstHashDelay, weakCallback(weak_from_this(), &TerminalUpdater::getTerminalFileHash));
}

// Once sales are allowed again, a further step of the update would take one of their replies for its own.
void TerminalUpdater::getTerminalFileHash() {
  if (!updatingInProgress) return unread_.clear();
  if (unread_.empty()) return verifyTerminalFiles();
  const Bytes command = getFileHashCmd(unread_.back().fileName);
  debugLog("", command);
  link_->send(CastleStatus::fileHash, command);
}

void TerminalUpdater::takeFileHash(std::string_view reply) {
  debugLog(fmt::format("Read file return status: {}", reply));
  // readFileFromDevice sends its read command under the same status, so that reply also arrives
  // here, and is merely logged when no hash is awaited.
  if (unread_.empty()) return;
  // Adding at the front undoes the reversed reading. For a list A, B, C that differs throughout,
  // the hashes are read as C, B, A, and this queue ends as A, B, C; downloads take C first, so
  // filesToUpdate_ becomes C, B, A and A is written first.
  if (parseConfigHashString(reply) != unread_.back().hashString) outdated_.push_front(unread_.back());
  unread_.pop_back();
  nextHashRead_ =
      RunLoop::main().postAfter(kNextHashDelay, weakCallback(weak_from_this(), &TerminalUpdater::getTerminalFileHash));
}

void TerminalUpdater::verifyTerminalFiles() {
  debugLog(fmt::format("download file count: {}", outdated_.size()));
  updatingInProgress = !outdated_.empty();
  if (!updatingInProgress) return;
  filesToUpdate_.clear();
  downloadRemoteTerminalFiles();
  link_->tell(&Delegate::startUpdatingTerminal);
}

void TerminalUpdater::downloadRemoteTerminalFiles() {
  // A copy, because the entry is removed at once and the callback still needs its hash. Both
  // callers make sure that the queue is not empty.
  const ConfigFile listed = outdated_.back();
  outdated_.pop_back();
  TenderStationUesoapService::downloadTerminalFileAsync(
      TenderStationSecurityToken::fromSettings(), listed.hashString, listed.fileName,
      weakCallback(weak_from_this(), [listed](TerminalUpdater& updater, std::optional<TerminalFile> file) {
        updater.downloadTerminalComplete(listed.hashString, std::move(file));
      }));
}

void TerminalUpdater::downloadTerminalComplete(std::string_view listedHash, std::optional<TerminalFile> file) {
  // A failed download or a digest that differs from the listed one stops the update before any
  // file is written, since writing waits for the last download.
  if (!file || !equalsIgnoringCase(toHexLower(platform::crypto::md5(file->hashdata)), listedHash))
    updatingInProgress = false;
  if (!updatingInProgress) return;
  debugLog("File needs to update: " + file->filename);
  filesToUpdate_.push_back({.fileName = file->filename, .hashData = std::move(file->hashdata)});
  if (!outdated_.empty()) return downloadRemoteTerminalFiles();
  debugLog("Finished downloading files");
  updateTerminalConfigs();
}

void TerminalUpdater::updateTerminalConfigs() {
  // It ends an update whose transfer has stopped, and is never cancelled.
  RunLoop::main().postAfter(kTimeForAFile, weakCallback(weak_from_this(), &TerminalUpdater::endUpdate));
  ConfigFile& file = filesToUpdate_.back();
  debugLog("Updating the file: " + file.fileName);
  updateFile(file.fileName, file.hashData);
}

void TerminalUpdater::updateFile(std::string_view fileName, Bytes contents) {
  if (fileName.empty()) return;
  // Looked for anywhere in the name and in any letter case; takeCloseReply acts on it once the
  // whole file is written.
  isRequireRestart_ = contains(toLower(fileName), ".zip") || contains(toLower(fileName), ".cap");
  totalFileData_ = std::move(contents);
  startWriteIndex_ = 0;
  link_->send(CastleStatus::updateFile, buildSelectFileCmd(fileName, false));
}

void TerminalUpdater::writeNextChunk() {
  // A file of 30000 bytes goes out as 12800 bytes at offset 0, 12800 at 12800 and 4400 at 25600.
  // The command needs the offset of its own chunk, so the index moves on after the send.
  const ByteView rest = ByteView(totalFileData_).subspan(startWriteIndex_);
  const ByteView chunk = rest.first(std::min(rest.size(), kChunkSize));
  link_->send(CastleStatus::writeFileData, buildWriteFileCmd(chunk, static_cast<std::int32_t>(startWriteIndex_)));
  startWriteIndex_ += chunk.size();
}

// After firmware the reader restarts, so any files that are left wait for the next update.
void TerminalUpdater::takeCloseReply() {
  if (isRequireRestart_) {
    filesToUpdate_.clear();
    return link_->send(CastleStatus::verifyWriteBinary, buildVerifyBinaryCmd());
  }
  // The queue is empty here when updateFile was called directly and not by an update.
  if (!filesToUpdate_.empty()) filesToUpdate_.pop_back();
  if (!filesToUpdate_.empty()) return updateTerminalConfigs();
  debugLog("Update file completed");
  endUpdate();
}

void TerminalUpdater::endUpdate() {
  updatingInProgress = false;
  link_->tell(&Delegate::updateTerminalConfigComplete);
}

void TerminalUpdater::findFileFromDevice(std::string_view fileName) {
  link_->send(CastleStatus::selectFile, buildSelectFileCmd(fileName, true));
}

void TerminalUpdater::readFileFromDevice(std::string_view fileName) {
  // Set before the select command, whose reply takeReply then follows with the read command.
  isReadFile_ = true;
  findFileFromDevice(fileName);
}

void TerminalUpdater::takeReply(std::string_view reply) {
  const CastleStatus status = link_->status;
  // Hash and close replies are handled whatever their return code, so they must be picked out
  // before the check for "0000". For the other states a different code sends nothing more; a
  // transfer stalls there, and in an update the timer from updateTerminalConfigs ends it.
  if (status == CastleStatus::fileHash) return takeFileHash(reply);
  if (status == CastleStatus::closeWriteBinary) return takeCloseReply();
  if (parseRespondData(reply) != "0000") return;

  if (status == CastleStatus::selectFile) {
    if (isReadFile_) link_->send(CastleStatus::fileHash, buildReadFileCmd(kReadFileSize));
  } else if (status == CastleStatus::updateFile || startWriteIndex_ < totalFileData_.size()) {
    writeNextChunk();
  } else {
    link_->send(CastleStatus::closeWriteBinary, buildCloseCommunicationCmd());
  }
}

}  // namespace tessaro::ulmepay
