#include "tessaro/ulmepay/middleware/link.h"

#include <utility>

#include "tessaro/core/weak_callback.h"

namespace tessaro::ulmepay {
namespace {

constexpr std::size_t kReadSize = 2048;

}  // namespace

void CastleLink::setupSession(platform::StreamPair session) {
  std::exchange(session_, std::move(session)).close();
  hasOpened_ = false;
  isReadyToWrite_ = false;
  outgoing_.clear();
  written_ = 0;
  replies_.clear();
  session_.schedule(platform::RunLoop::main(), weakCallback(weak_from_this(), &CastleLink::stream));
  session_.open();
}

void CastleLink::send(CastleStatus state, ByteView frame) {
  if (!isConnected()) return;
  status = state;
  // Garbage that claims a great length must not swallow the replies of the next sale.
  if (state == CastleStatus::startTransaction || state == CastleStatus::cancelTransaction) replies_.clear();
  append(outgoing_, frame);
  writeDataToOutputStream();
}

void CastleLink::writeDataToOutputStream() {
  if (outgoing_.empty()) return;
  const auto count = session_.output->write(ByteView(outgoing_).subspan(written_));
  written_ = count ? written_ + *count : outgoing_.size();
  if (written_ < outgoing_.size()) return;
  outgoing_.clear();
  written_ = 0;
}

// A stream that fails or ends is left as it is, until the accessory's disconnect notice comes.
void CastleLink::stream(platform::Stream& /*stream*/, platform::StreamEvent event) {
  if (event == platform::StreamEvent::hasBytesAvailable) return read();
  const bool wasReady = hasOpened_ && isReadyToWrite_;
  if (event == platform::StreamEvent::openCompleted) hasOpened_ = true;
  if (event == platform::StreamEvent::hasSpaceAvailable) {
    isReadyToWrite_ = true;
    writeDataToOutputStream();
  }
  if (!wasReady && hasOpened_ && isReadyToWrite_) onReady();
}

void CastleLink::read() {
  replies_.append(session_.input->read(kReadSize).value_or(Bytes{}));
  while (const auto frame = replies_.next()) onReply(*frame);
}

}  // namespace tessaro::ulmepay
