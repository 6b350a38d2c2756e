/*
 * Feeds a recording to a Manchester decoder sample by sample and checks each packet it yields,
 * until one gives a package or a final answer from the reader. The controller does this on a
 * detached thread and shares only a `Job` with it.
 */
#include "tessaro/swiper/fsk_controller.h"

#include "tessaro/platform/threads/thread.h"
#include "tessaro/swiper/manchester_decoder.h"
#include "tessaro/swiper/wav_buffer.h"

namespace tessaro::swiper {
namespace {

constexpr int k2000BitsPerSecond = 1;

bool NeedRetry(const DecodeResult& result) {
  return !result && result.error() != Package::Status::readerTimeout && result.error() != Package::Status::swipeFailed;
}

}  // namespace

DecodeResult decodeRecording(std::span<const std::int16_t> samples) {
  Reader_ManchesterRealTimeDecoder decoder;
  decoder.SetDataRate(k2000BitsPerSecond);
  decoder.SetEndDetectingMethod(EndDetectingMethod::endOfSignal);

  std::array<std::uint8_t, Reader_ManchesterState::kCapacity> packet;
  DecodeResult result = tl::unexpected(Package::Status::nothingFound);
  for (const std::int16_t sample : samples) {
    if (!decoder.InputSample(sample)) continue;
    result = Package::CheckPackage(ByteView(packet).first(decoder.GetPacket(packet)));
    if (!NeedRetry(result)) break;
  }
  return result;
}

void Reader_FskController::StartDecode(std::vector<std::int16_t> samples) {
  job_ = std::make_shared<Job>();
  job_->done = false;
  // The worker holds its own reference to the job, so a later `StartDecode` can replace `job_`
  // while this one runs on.
  platform::Thread::startDetached("swiper decode", [job = job_, samples = std::move(samples)]() mutable {
    job->result = decodeRecording(samples);
    wipe(samples);
    // Set last: whoever sees `done` may read `result` at once.
    job->done = true;
  });
}

}  // namespace tessaro::swiper
