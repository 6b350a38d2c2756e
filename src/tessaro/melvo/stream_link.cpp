/*
 * Moves bytes between one accessory session's streams and memory. Writes join a queue that is
 * flushed at once and again whenever the output reports space, so order is kept when the stream
 * takes only part. Arriving bytes are only announced; the owner then collects them with readInto.
 * The stream handler holds a pointer to this object, which is why the link must stay in place.
 */
#include "tessaro/melvo/stream_link.h"

#include <fmt/format.h>

#include "tessaro/platform/device/console.h"

namespace tessaro::melvo {
namespace {

constexpr std::size_t kReadSize = 288;

}  // namespace

StreamLink::StreamLink(platform::StreamPair streams, platform::Task bytesAvailable) : streams_(std::move(streams)) {
  // Errors and the end of a stream are left to the accessory's disconnect notice.
  streams_.schedule(platform::RunLoop::current(),
                    [this, bytesAvailable = std::move(bytesAvailable)](platform::Stream&, platform::StreamEvent event) {
                      if (event == platform::StreamEvent::hasSpaceAvailable) flush();
                      // This comes last because the callback may destroy the link; nothing after
                      // it may touch a member.
                      if (event == platform::StreamEvent::hasBytesAvailable) bytesAvailable();
                    });
  streams_.open();
}

void StreamLink::write(ByteView bytes) {
  append(outgoing_, bytes);
  flush();
}

void StreamLink::flush() {
  while (written_ < outgoing_.size() && streams_.output->hasSpaceAvailable()) {
    const ByteView waiting = ByteView(outgoing_).subspan(written_);
    // A failed write counts as nothing taken, so the bytes stay queued for the next flush.
    const std::size_t taken = streams_.output->write(waiting).value_or(0);
    if (taken == 0) return;
    if (taken < waiting.size()) {
      platform::console::write(fmt::format("writeStreamData - writeStack Length: {}", waiting.size()));
      written_ += taken;
    } else {
      platform::console::write("writeStreamData - Clearing out writeStack");
      outgoing_ = Bytes();
      written_ = 0;
    }
  }
}

void StreamLink::readInto(Bytes& buffer) {
  while (streams_.input->hasBytesAvailable()) {
    const auto bytes = streams_.input->read(kReadSize);
    if (!bytes) return;
    append(buffer, *bytes);
  }
}

}  // namespace tessaro::melvo
