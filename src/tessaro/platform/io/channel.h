// What a pair of streams runs over: a two-way path for bytes that never blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "tessaro/core/bytes.h"
#include "tessaro/core/error.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::platform {

/// The code of a stream or socket error is the system's `errno`.
inline constexpr std::string_view kIoErrorDomain = "IOError";
Error ioError(int errorNumber);

/// One end of a link. Any thread may call any operation, also after `close`.
class Channel {
 public:
  struct State {
    bool connecting = false;
    bool readable = false;
    bool writable = false;
    /// The peer has closed, and everything it sent has been read.
    bool ended = false;
    std::optional<Error> error;
  };

  virtual ~Channel() = default;

  /// Called once, when the first stream opens. From then on `changed` is called, on any thread and with no lock
  /// held, whenever `state()` may have become different from its last answer. `state()` itself never calls it.
  virtual void start(Task changed) = 0;
  virtual State state() = 0;
  /// Empty when nothing waits. A failure shows in `state()`.
  virtual Bytes read(std::size_t limit) = 0;
  /// How many bytes were taken. A failure shows in `state()`.
  virtual std::size_t write(ByteView bytes) = 0;
  virtual void close() = 0;
};

/// A link within the process. A read never joins the bytes of two writes, so the writer decides where they are cut.
class MemoryChannel final : public Channel {
 public:
  static std::pair<std::shared_ptr<MemoryChannel>, std::shared_ptr<MemoryChannel>> makePair();

  /// How many unread bytes this end holds before the other end has to wait. Unlimited at first.
  void setCapacity(std::size_t capacity);
  /// Breaks the link for both ends.
  void fail(Error error);

  void start(Task changed) override;
  State state() override;
  Bytes read(std::size_t limit) override;
  std::size_t write(ByteView bytes) override;
  void close() override;

 private:
  struct Link;
  MemoryChannel(std::shared_ptr<Link> link, std::size_t side) : link_(std::move(link)), side_(side) {}

  std::shared_ptr<Link> link_;
  std::size_t side_;
};

/// Owns a file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int number) : number_(number) {}
  FileDescriptor(FileDescriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor() { close(); }

  int number() const { return number_; }
  explicit operator bool() const { return number_ >= 0; }
  void close();

 private:
  int number_ = -1;
};

/// A link over a terminal device, a connected stream socket or the like, which it makes non-blocking. The simulated
/// clock cannot see bytes under way on it.
std::shared_ptr<Channel> makeDescriptorChannel(FileDescriptor descriptor);

}  // namespace tessaro::platform
