/*
 * Queues outgoing frames for a writer thread and matches incoming frames to the requests that wait
 * for them. A request is enlisted under a fresh id before its frame is queued; the writer then
 * marks it as begun, writes the frame and arms the time-out. Received bytes pass through the
 * splitter, and a whole frame goes to the oldest eligible request with its tag, or else to the
 * action for that tag. Reply, time-out, withdrawal and close all remove the request from one
 * locked map, so the first to come gets the handler and the others find nothing.
 */
#include "tessaro/ikor/link/messenger.h"

#include <algorithm>

#include "tessaro/ikor/link/device.h"
#include "tessaro/ikor/link/mailbox.h"
#include "tessaro/ikor/link/threads.h"

namespace tessaro::ikor {
namespace {

constexpr std::string_view kOwner = "ICIKORDevice";

enum class WriteEnd { complete, failed, streamNotOpen };

struct WriteResult {
  std::size_t count = 0;
  WriteEnd end = WriteEnd::complete;
};

/// Waits for space for as long as the stream stays open.
WriteResult writeAll(platform::OutputStream* stream, ByteView bytes) {
  std::size_t count = 0;
  // A write may take only part of the bytes. If 4 of 10 are taken, the next round offers the
  // remaining 6. An empty frame is complete at once, even without a stream.
  while (count < bytes.size()) {
    if (!stream || !stream->waitForSpace(platform::kForever)) return {count, WriteEnd::streamNotOpen};
    const auto written = stream->write(bytes.subspan(count));
    if (!written) return {count, WriteEnd::failed};
    count += *written;
  }
  return {count};
}

}  // namespace

struct Messenger::Outgoing {
  Bytes frame;
  /// Chosen when the frame is queued, so that it can never go out on a later connection.
  std::shared_ptr<platform::OutputStream> stream;
  bool isAnswer = false;
  /// 0 when no reply is awaited.
  RequestId request = 0;
  std::chrono::milliseconds replyTimeout{};

  void report(ICIKORDevice& channel, WriteResult result) const {
    const Log log(channel, kOwner,
                  isAnswer ? "_replyWithDataSync:" : "_sendTlvBuffer:withReplyTimeout:andExpectedTag:");
    if (result.end == WriteEnd::streamNotOpen) {
      if (!isAnswer) log.error("%s Failed to write all the data to device on the output stream [Stream Not Open]");
      return;
    }
    if (result.end == WriteEnd::failed) log.error("%s Failed to write data to device on output stream");
    // A failed write can follow successful ones, so the bytes that did go out are logged here too:
    // the first 4 if 4 of 10 were written.
    if (result.count > 0) channel.logSerialData(ByteView(frame).first(result.count), false);
  }
};

void Messenger::addAction(Tag tag, Action action) {
  // The first action for a tag stays; adding another for the same tag changes nothing.
  actions_.with([&](auto& actions) { actions.try_emplace(tag, std::move(action)); });
}

void Messenger::sendTlvBuffer(Bytes frame) { enqueue({.frame = std::move(frame), .stream = channel_.outStream()}); }

Messenger::RequestId Messenger::sendTlvBuffer(Bytes frame, std::chrono::milliseconds replyTimeout, Tag expectedTag,
                                              Handler onReply) {
  // Enlisting comes before queueing because the writer drops a frame whose request it cannot find.
  // Without a positive time-out nothing is enlisted and the handler is never called.
  const RequestId request = replyTimeout > 0ms ? enlist({expectedTag, std::move(onReply)}) : 0;
  enqueue(
      {.frame = std::move(frame), .stream = channel_.outStream(), .request = request, .replyTimeout = replyTimeout});
  return request;
}

Messenger::RequestId Messenger::awaitMessage(std::chrono::milliseconds timeout, Tag expectedTag, Handler onMessage) {
  if (timeout <= 0ms) return 0;
  // No frame will be written for this wait, so it counts as begun from the start. Otherwise
  // takeOldest would pass over it.
  const RequestId request = enlist({expectedTag, std::move(onMessage), true});
  armTimeout(request, timeout);
  return request;
}

void Messenger::withdraw(RequestId request) { take(request); }

void Messenger::replyWithData(Bytes frame) {
  const auto secondary = channel_.secondaryOutputStream();
  enqueue({.frame = std::move(frame), .stream = secondary ? secondary : channel_.outStream(), .isAnswer = true});
}

Message Messenger::writeCommandWithData(Bytes frame, std::chrono::milliseconds replyTimeout, Tag expectedTag) {
  if (communicationRunLoop().isCurrent()) {
    Log(channel_, kOwner, "_writeCommandWithData:replyTimeout:andExpectedTag:")
        .error("%s A command cannot wait for its reply on the communication thread");
    return std::nullopt;
  }
  // Held until the wait below ends, so a second caller's frame is not even queued before the first
  // command is over.
  const std::lock_guard turn(commandTurn_);
  // Shared with the handler, so that the mailbox outlives a delivery still in progress when the
  // waiting caller returns.
  const auto reply = std::make_shared<Mailbox<Message>>();
  const RequestId request = sendTlvBuffer(std::move(frame), replyTimeout, expectedTag,
                                          [reply](const Message& message) { reply->deliver(message); });
  // With id 0 no handler was enlisted and nothing would ever fill the mailbox, so waiting would
  // block for good.
  return request != 0 ? reply->wait() : std::nullopt;
}

void Messenger::enqueue(Outgoing outgoing) {
  // The channel is not held during the write: releasing it must be able to end a wait for space.
  auto write = [this, channel = channel_.weak_from_this(), outgoing = std::move(outgoing)] {
    // A request that was withdrawn or cancelled while its frame was queued is not written. The
    // channel is locked first because beginWriting uses this messenger, which is part of it.
    if (const auto alive = channel.lock(); outgoing.request != 0 && !(alive && beginWriting(outgoing.request))) return;
    const WriteResult result = writeAll(outgoing.stream.get(), outgoing.frame);
    const auto alive = channel.lock();
    if (!alive) return;
    outgoing.report(*alive, result);
    if (outgoing.request == 0) return;
    // A stream that is not open ends the wait with a zero time-out. After a failed write the
    // request still waits for its full time-out.
    armTimeout(outgoing.request, result.end == WriteEnd::streamNotOpen ? 0ms : outgoing.replyTimeout);
  };
  ICSerialWriteDataThread::sharedSerialWriteDataThread().runloop().post(std::move(write));
}

Messenger::RequestId Messenger::enlist(Request request) {
  return requests_.with([&](Requests& requests) {
    // Ids start at 1, which keeps 0 free for "no request", and they only grow, so the map's order
    // is the order of enlisting.
    requests.waiting.emplace(++requests.lastId, std::move(request));
    return requests.lastId;
  });
}

bool Messenger::beginWriting(RequestId request) {
  return requests_.with([&](Requests& requests) {
    const auto found = requests.waiting.find(request);
    if (found == requests.waiting.end()) return false;
    found->second.writingHasBegun = true;
    return true;
  });
}

void Messenger::armTimeout(RequestId request, std::chrono::milliseconds timeout) {
  // Fractions are cut off: 2500 ms becomes 2 s, and 999 ms becomes 0 s.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(timeout);
  const platform::RunLoop loop = communicationRunLoop();
  auto expire = channel_.whileAlive([this, request] { run(take(request), std::nullopt); });
  requests_.with([&](Requests& requests) {
    // The reply may have come before the writer got here, and then no timer is started. The timer
    // is stored under the lock, so whoever takes the request later also finds the timer to cancel.
    const auto found = requests.waiting.find(request);
    if (found == requests.waiting.end()) return;
    found->second.timer =
        loop.postAfter(platform::fromSeconds(static_cast<double>(seconds.count())), std::move(expire));
  });
}

Messenger::Handler Messenger::take(RequestId request) {
  // Extracting under the lock lets one caller alone get the handler. An unknown id, 0 included,
  // gives an empty handler, which run ignores.
  auto entry = requests_.with([&](Requests& requests) { return requests.waiting.extract(request); });
  if (!entry) return {};
  entry.mapped().timer.cancel();
  return std::move(entry.mapped().onReply);
}

Messenger::Handler Messenger::takeOldest(Tag expectedTag) {
  return take(requests_.with([&](const Requests& requests) -> RequestId {
    for (const auto& [id, request] : requests.waiting) {
      // If requests 3 and 5 expect the same tag and only 5 has begun, 5 gets the message; once
      // both have begun, 3 does.
      if (request.expectedTag == expectedTag && request.writingHasBegun) return id;
    }
    return 0;
  }));
}

void Messenger::receive(ByteView bytes) {
  splitter_.append(bytes);
  while (const auto frame = splitter_.next()) decodeAndRun(*frame);
  if (!splitter_.isCorrupt()) return;

  const ByteView refused = splitter_.buffered();
  // The dump is made before the splitter is cleared, because the refused bytes are a view of its
  // buffer.
  const std::string dump = hexDump(options_.carriesCardData ? refused.first(kFrameHeadSize) : refused);
  splitter_.clear();
  const Log log(channel_, kOwner, "_processReceivedData");
  log.error("%s dataLengthExcepected too high");
  log.error("%s hexdump of received data:");
  log.error("{}", dump);
}

void Messenger::decodeAndRun(ByteView frame) {
  const Log log(channel_, kOwner, "_decodeAndRun:");
  const auto parser = ICTLVTreeParser::initWithRawData(frame);
  if (!parser) {
    splitter_.clear();
    return log.fatal("%s Received an invalid message");
  }
  const Message message = parser->processTLVTree();
  const Tag tag = message->identifier();
  if (const Handler onReply = takeOldest(tag)) return run(onReply, message);

  // The action is copied out so that its handler runs without the lock and may itself add actions.
  const auto action = actions_.with(
      [tag](const auto& actions) { return actions.contains(tag) ? std::optional(actions.at(tag)) : std::nullopt; });
  if (!action) return log.error("%s Cannot respond to selector  [TAG: {:x}]", tag);
  if (!action->handler) return log.warn(" {} has been discarded", action->name);
  run(action->handler, message);
}

void Messenger::run(const Handler& handler, const Message& message) {
  if (!handler) return;
  if (options_.mustProcessReceivedDataOnCurrentThread) return handler(message);
  channel_.postToMain([handler, message] { handler(message); });
}

void Messenger::connectionDidClose() {
  splitter_.clear();
  // All requests leave the map in one step, so a late time-out finds nothing and handlers run
  // without the lock. The id counter is kept, so an old id cannot match a request of the next
  // connection.
  const auto cancelled = requests_.with([](Requests& requests) { return std::exchange(requests.waiting, {}); });
  if (cancelled.empty()) return;
  Log(channel_, kOwner, "_cancelAllPendingRequests").debug("%s Pending Request Count: {}", cancelled.size());
  for (const auto& [id, request] : cancelled) {
    request.timer.cancel();
    run(request.onReply, std::nullopt);
  }
}

}  // namespace tessaro::ikor
