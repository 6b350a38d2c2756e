/*
 * Runs a channel over one non-blocking descriptor, with a mutex around each operation. Asking for
 * the state reads ahead into a buffer, from which later reads are served, and arms a one-shot
 * watch for whatever is not ready yet. The owner therefore hears of a change only if it has asked
 * for the state since the last one. After an end or an error the descriptor is no longer read or
 * written.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "tessaro/platform/io/channel.h"
#include "tessaro/platform/io/descriptor_watch.h"

namespace tessaro::platform {
namespace {

constexpr std::size_t kReadAhead = 16 * 1024;

class DescriptorChannel final : public Channel {
 public:
  explicit DescriptorChannel(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {
    const int flags = fcntl(descriptor_.number(), F_GETFL);
    if (flags < 0 || fcntl(descriptor_.number(), F_SETFL, flags | O_NONBLOCK) < 0) error_ = ioError(errno);
  }

  void start(Task changed) override {
    const std::lock_guard lock(mutex_);
    if (descriptor_) watch_.emplace(descriptor_.number(), std::move(changed));
  }

  State state() override {
    const std::lock_guard lock(mutex_);
    readAhead();
    const bool readable = !ahead_.empty();
    const bool writable = isUp() && isReady(descriptor_.number(), {.output = true});
    // Watches only for what is missing. If input already waits and was watched too, the watch
    // would fire at once, over and over.
    if (watch_ && isUp() && !(readable && writable)) watch_->arm({.input = !readable, .output = !writable});
    // Unread bytes hide an end or an error. If the peer sends 10 bytes and closes, the link shows
    // as readable first and as ended once the 10 are read.
    return {.readable = readable,
            .writable = writable,
            .ended = !readable && ended_,
            .error = readable ? std::nullopt : error_};
  }

  Bytes read(std::size_t limit) override {
    const std::lock_guard lock(mutex_);
    // Refills only an empty buffer, so one call gives at most 16384 bytes, even if the limit is
    // higher and more are waiting.
    readAhead();
    const auto end = ahead_.begin() + static_cast<std::ptrdiff_t>(std::min(limit, ahead_.size()));
    Bytes bytes(ahead_.begin(), end);
    ahead_.erase(ahead_.begin(), end);
    return bytes;
  }

  std::size_t write(ByteView bytes) override {
    const std::lock_guard lock(mutex_);
    if (!isUp()) return 0;
    // `MSG_NOSIGNAL` turns a broken connection into an error instead of a `SIGPIPE`. A terminal is
    // not a socket, so it falls through to `write`.
    ssize_t count = ::send(descriptor_.number(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == ENOTSOCK) count = ::write(descriptor_.number(), bytes.data(), bytes.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    noteFailure(errno);
    return 0;
  }

  void close() override {
    const std::lock_guard lock(mutex_);
    // The watch unregisters by descriptor number, so it has to go while that number is still open.
    watch_.reset();
    descriptor_.close();
    ahead_.clear();
    ended_ = true;
  }

 private:
  bool isUp() const { return !ended_ && !error_; }

  /// Only a read can tell waiting bytes from the end of the link.
  void readAhead() {
    if (!ahead_.empty() || !isUp() || !isReady(descriptor_.number(), {.input = true})) return;
    ahead_.resize(kReadAhead);
    const ssize_t count = ::read(descriptor_.number(), ahead_.data(), ahead_.size());
    if (count < 0) noteFailure(errno);
    if (count == 0) ended_ = true;
    ahead_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  }

  void noteFailure(int errorNumber) {
    // Both are passing conditions, so nothing is recorded and a later call tries again.
    if (errorNumber == EAGAIN || errorNumber == EINTR) return;
    // This is how a terminal device says that it has hung up.
    if (errorNumber == EIO) {
      ended_ = true;
    } else {
      error_ = ioError(errorNumber);
    }
  }

  std::mutex mutex_;
  FileDescriptor descriptor_;
  std::optional<DescriptorWatch> watch_;
  Bytes ahead_;
  bool ended_ = false;
  std::optional<Error> error_;
};

}  // namespace

Error ioError(int errorNumber) {
  return {std::string(kIoErrorDomain), errorNumber, std::generic_category().message(errorNumber)};
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Taking the number before closing makes self-assignment work: `close` then finds -1 and does
  // nothing.
  const int number = std::exchange(other.number_, -1);
  close();
  number_ = number;
  return *this;
}

void FileDescriptor::close() {
  if (number_ >= 0) ::close(std::exchange(number_, -1));
}

std::shared_ptr<Channel> makeDescriptorChannel(FileDescriptor descriptor) {
  return std::make_shared<DescriptorChannel>(std::move(descriptor));
}

}  // namespace tessaro::platform
