// The conversation on a framed channel: who handles which message, and which requests wait for a reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessaro/core/guarded.h"
#include "tessaro/ikor/link/message.h"
#include "tessaro/platform/io/stream.h"
#include "tessaro/platform/threads/sync.h"

namespace tessaro::ikor {

class ICIKORDevice;

/// Part of one channel, and usable from any thread except where an operation says otherwise. A handler is only called
/// while the channel lives, so it may capture the channel or its members directly.
class Messenger {
 public:
  using Handler = std::function<void(const Message& message)>;
  using RequestId = std::uint64_t;

  struct Action {
    /// For the log.
    std::string name;
    /// Gets the messages that no waiting request takes. Without one, the message is a mere reply and is discarded.
    Handler handler;
  };

  struct Options {
    /// Handlers run on the communication thread. Otherwise they are posted to the main thread.
    bool mustProcessReceivedDataOnCurrentThread = false;
    /// Keeps all but the head of a refused frame out of the log.
    bool carriesCardData = false;
  };

  explicit Messenger(ICIKORDevice& channel) : channel_(channel) {}

  /// Before the channel connects.
  void configure(Options options) { options_ = options; }
  void addAction(Tag tag, Action action);

  /// Queues a message that has no reply.
  void sendTlvBuffer(Bytes frame);
  /// Queues a request. `onReply` is called exactly once, unless the request is withdrawn: with the reply, or with
  /// nothing when the channel closes or the time-out passes. That counts from the end of writing, in whole seconds.
  /// With a time-out of zero no reply is awaited.
  RequestId sendTlvBuffer(Bytes frame, std::chrono::milliseconds replyTimeout, Tag expectedTag, Handler onReply);
  /// The same wait, begun at once and without a request.
  RequestId awaitMessage(std::chrono::milliseconds timeout, Tag expectedTag, Handler onMessage);
  /// Ends a wait without calling its handler.
  void withdraw(RequestId request);
  /// Queues the answer to a request of the terminal, on the secondary stream if there is one.
  void replyWithData(Bytes frame);

  /// Sends a request and blocks until it is over. Callers take turns. On the communication thread, which would have
  /// to read the reply itself, it sends nothing and gives nothing.
  Message writeCommandWithData(Bytes frame, std::chrono::milliseconds replyTimeout, Tag expectedTag);

  // For the channel, on the communication thread.
  void receive(ByteView bytes);
  /// Forgets a partly received frame and calls the handler of every waiting request with nothing.
  void connectionDidClose();

 private:
  struct Request {
    Tag expectedTag = 0;
    Handler onReply;
    /// Until then a message with the expected tag can only be a late answer to an earlier request.
    bool writingHasBegun = false;
    platform::Timer timer;
  };
  struct Requests {
    RequestId lastId = 0;
    /// Oldest first.
    std::map<RequestId, Request> waiting;
  };
  struct Outgoing;

  RequestId enlist(Request request);
  bool beginWriting(RequestId request);
  void armTimeout(RequestId request, std::chrono::milliseconds timeout);
  Handler take(RequestId request);
  Handler takeOldest(Tag expectedTag);

  void enqueue(Outgoing outgoing);
  void decodeAndRun(ByteView frame);
  void run(const Handler& handler, const Message& message);

  ICIKORDevice& channel_;
  Options options_;
  Guarded<std::map<Tag, Action>> actions_;
  Guarded<Requests> requests_;
  platform::Mutex commandTurn_;
  /// Belongs to the communication thread.
  FrameSplitter splitter_;
};

}  // namespace tessaro::ikor
