// One pass over the stored requests.
#pragma once

#include <functional>

#include "tessaro/derarevi/request/derarevi_xml.h"
#include "tessaro/derarevi/store/sqlite_helper.h"

namespace tessaro::derarevi {

/// For one thread, which it blocks. Its operations throw or fail once the library has been disposed of.
class Replay {
 public:
  /// The right to send stored requests, which one thread in the process has at a time.
  class Turn {
   public:
    Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();
    explicit operator bool() const { return isMine_; }

   private:
    bool isMine_;
  };

  Replay();

  /// Sends what is due, oldest first, and gives up what is too old. After a send without an answer it sends no more,
  /// so that the other records stay due.
  [[nodiscard]] Result<> run(const std::function<bool()>& isCancelled);
  /// Whether the gateway now has the request. If so the record is deleted, and otherwise the attempt is written to it.
  [[nodiscard]] Result<bool> send(OfflineTransactionRecord record);
  bool gatewayWasSilent() const { return gatewayWasSilent_; }

 private:
  Result<> process(OfflineTransactionRecord record);
  Result<> processEvent(OfflineRecord event);
  Result<> forget(const OfflineTransactionRecord& record);
  void noteAttempt(OfflineRecord& record, const RequestResponse& response);

  SQLiteHelper store_;
  DeraReviXml gateway_;
  bool gatewayWasSilent_ = false;
};

}  // namespace tessaro::derarevi
