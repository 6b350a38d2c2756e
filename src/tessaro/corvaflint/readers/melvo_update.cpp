/*
 * Runs one update as a chain of asynchronous steps: fetch the gateway's list, read the reader's
 * own versions, compare the two, download what differs, then upload the files and apply them. The
 * steps share the members of one object, which lives as long as a pending completion holds it.
 * Uploading starts once the last download has ended.
 */
#include "tessaro/corvaflint/readers/melvo_update.h"

#include <memory>

#include "tessaro/corvaflint/readers/melvo_server_config.h"
#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/corvaflint/rest/log.h"
#include "tessaro/melvo/manager.h"

namespace tessaro::corvaflint {
namespace {

using melvo::sharedManager;

/// Each step's completion keeps it alive.
class Update : public std::enable_shared_from_this<Update> {
 public:
  Update(std::function<void()> nothingToDo, std::function<void()> updating)
      : nothingToDo_(std::move(nothingToDo)), updating_(std::move(updating)) {}

  // The object must already be held by a `shared_ptr`, since `shared_from_this` throws otherwise.
  void fetchList() {
    CFTAPIResource::processRequestWithMethod(
        platform::HttpMethod::get, "device/5/configuration?platform=ios", {},
        [self = shared_from_this()](const GatewayReply& reply) {
          self->serverConfig_.parseServerResponse(reply.json);
          self->retrieveMPIVersions();
        },
        [self = shared_from_this()](const GatewayReply&, const Error&) { callIfGiven(self->nothingToDo_); });
  }

 private:
  struct File {
    Bytes contents;
    std::string name;
  };

  void retrieveMPIVersions() {
    printLog({"-[CFTBluetoothReader retrieveMPIVersionsWithCompletion:]"});
    sharedManager().getSoftwareInfoWithCompletion(
        [self = shared_from_this()](const std::optional<melvo::SoftwareInfo>& info) {
          // A version that the reader does not report gets no entry, rather than an empty one.
          if (info && info->OSVersion) self->melvoConfig_.emplace(kMelvoConfigOS, *info->OSVersion);
          if (info && info->MPIVersion) self->melvoConfig_.emplace(kMelvoConfigMPI, *info->MPIVersion);
          self->retrieveConfigVersions();
        });
  }

  void retrieveConfigVersions() {
    sharedManager().getConfigurationWithCompletion(
        [self = shared_from_this()](std::optional<melvo::VersionMap> versions) {
          // `merge` leaves keys that are there already, so a configuration file named "os" or
          // "mpi" cannot replace a software version.
          if (versions) self->melvoConfig_.merge(*versions);
          self->decide();
        });
  }

  void decide() {
    // Nothing and an empty list are treated alike, as neither has a file to fetch.
    const Urls urls = serverConfig_.updatesRequiredWithMelvoConfig(melvoConfig_).value_or(Urls());
    if (urls.empty()) return callIfGiven(nothingToDo_);
    callIfGiven(updating_);
    downloadFilesWithURL(urls);
  }

  void downloadFilesWithURL(const Urls& urls) {
    // Set in full before the first request, so that an early completion cannot bring the count to
    // 0 while requests are still to be made.
    downloadsLeft_ = urls.size();
    for (const std::string& url : urls) {
      CFTAPIResource::downloadFileFromURL(
          url,
          [self = shared_from_this()](const Bytes& contents, const std::string& name) {
            self->files_.push_back({contents, name});
            self->countDownload();
          },
          [self = shared_from_this()](const Error&) { self->countDownload(); });
    }
  }

  void countDownload() {
    // A failed download counts too: of three files with one failure the count goes 2, 1, 0 and two
    // are uploaded. If all fail, nothing is sent or applied.
    if (--downloadsLeft_ == 0 && !files_.empty()) uploadFilesToMelvo();
  }

  // Calls itself after each upload, so one file is sent at a time, from the back of the list, and
  // the empty list leads to the apply. A file is removed before it is sent, so a refused one is
  // not tried again.
  void uploadFilesToMelvo() {
    if (files_.empty()) return sharedManager().applyUpdateWithCompletion({});
    File file = std::move(files_.back());
    files_.pop_back();
    sharedManager().uploadBinary(std::move(file.contents), file.name,
                                 [self = shared_from_this()](auto&, const auto&) { self->uploadFilesToMelvo(); });
  }

  std::function<void()> nothingToDo_;
  std::function<void()> updating_;
  CFTMelvoServerConfig serverConfig_;
  MelvoVersions melvoConfig_;
  std::size_t downloadsLeft_ = 0;
  std::vector<File> files_;
};

}  // namespace

void updateMelvoIfNeeded(std::function<void()> nothingToDo, std::function<void()> updating) {
  std::make_shared<Update>(std::move(nothingToDo), std::move(updating))->fetchList();
}

}  // namespace tessaro::corvaflint
