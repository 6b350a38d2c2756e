/*
 * Reads and writes WAV data and plays it. `open` parses the chunks, turns the samples into 16-bit
 * stereo frames and gives the device a callback that copies them out. Player and callback share
 * one `Sound`: the callback moves the position and clears `playing` at the end, while the player
 * touches the position only once the stream is stopped. Volume and the playing flag are atomic
 * because both sides use them at any time.
 */
#include "tessaro/platform/audio/wav.h"

#include <atomic>
#include <optional>
#include <vector>

#include "tessaro/platform/audio/device_stream.h"

namespace tessaro::platform {
namespace {

constexpr std::uint16_t kLinearPcm = 1;
constexpr std::uint32_t kFormatChunkSize = 16;
// 4 bytes for "WAVE", 8 + 16 for the format chunk and 8 for the head of the data chunk.
constexpr std::uint32_t kHeaderBytesAfterRiffSize = 36;
constexpr std::uint32_t kHighestRate = 384000;

struct ParsedWav {
  WavFormat format;
  ByteView samples;
};

std::optional<WavFormat> parseFormat(ByteView chunk) {
  // Sixteen bytes cover the reads below (2 + 2 + 4 + 6 + 2), which is why they are dereferenced
  // unchecked. Anything after them in a longer chunk is ignored.
  if (chunk.size() < kFormatChunkSize) return std::nullopt;
  ByteReader reader(chunk);
  const auto encoding = *reader.u16le();
  const auto channels = *reader.u16le();
  const auto rate = *reader.u32le();
  reader.skip(sizeof(std::uint32_t) + sizeof(std::uint16_t));  // Bytes a second and a frame follow from the rest.
  const auto bits = *reader.u16le();
  if (encoding != kLinearPcm || rate == 0 || rate > kHighestRate) return std::nullopt;
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return std::nullopt;
  return WavFormat{static_cast<int>(rate), channels, bits / 8};
}

std::optional<ParsedWav> parseWav(ByteView wav) {
  ByteReader reader(wav);
  // Gives an empty text at the end of the data, which matches no chunk name.
  const auto nextName = [&reader] { return asText(reader.bytes(4).value_or(ByteView{})); };
  // The RIFF size must be present but is not compared with the real length.
  if (nextName() != "RIFF" || !reader.u32le() || nextName() != "WAVE") return std::nullopt;

  std::optional<WavFormat> format;
  while (true) {
    const std::string_view name = nextName();
    const auto size = reader.u32le();
    const auto chunk = size ? reader.bytes(*size) : std::nullopt;
    // Ends the loop when the data runs out or a chunk claims more bytes than are left. Otherwise
    // each round consumes at least the 8 bytes of a chunk's head.
    if (!chunk) return std::nullopt;
    if (name == "fmt ") format = parseFormat(*chunk);
    // The first data chunk settles the result, so the format chunk has to come before it. Chunks
    // with other names are passed over.
    if (name == "data") return format ? std::optional(ParsedWav{*format, *chunk}) : std::nullopt;
    reader.skip(*size % 2);  // Chunks are padded to an even length.
  }
}

std::vector<StereoFrame> framesOf(const ParsedWav& wav) {
  ByteReader reader(wav.samples);
  const auto nextSample = [&] {
    // Unsigned bytes are centred and widened: 0 becomes -32768, 128 becomes 0 and 255 becomes
    // 32512.
    return static_cast<std::int16_t>(wav.format.bytesPerSample == 1 ? (*reader.u8() - 128) * 256 : *reader.u16le());
  };
  // The division drops an incomplete frame at the end, so the unchecked reads cannot run out: 10
  // bytes of 16-bit stereo give 2 frames and leave 2 bytes unread.
  std::vector<StereoFrame> frames(wav.samples.size() / (wav.format.channels * wav.format.bytesPerSample));
  for (StereoFrame& frame : frames) {
    frame.left = nextSample();
    frame.right = wav.format.channels == 2 ? nextSample() : frame.left;
  }
  return frames;
}

}  // namespace

Bytes makeWav(const WavFormat& format, ByteView samples) {
  const auto size = static_cast<std::uint32_t>(samples.size());
  // For 16-bit stereo at 44100 this is 4, which makes 176400 bytes a second in the header.
  const auto bytesPerFrame = static_cast<std::uint16_t>(format.channels * format.bytesPerSample);
  ByteWriter wav;
  wav.text("RIFF").u32le(size + kHeaderBytesAfterRiffSize).text("WAVE");
  wav.text("fmt ").u32le(kFormatChunkSize).u16le(kLinearPcm).u16le(format.channels).u32le(format.sampleRate);
  wav.u32le(format.sampleRate * bytesPerFrame).u16le(bytesPerFrame).u16le(format.bytesPerSample * 8);
  wav.text("data").u32le(size).bytes(samples);
  return wav.take();
}

/// Shared with the stream, which may outlive the player.
struct WavPlayer::Sound {
  bool fill(std::span<StereoFrame> output) {
    // Read once, so a change of volume takes effect from the next buffer and not in the middle of
    // one.
    const float gain = volume;
    for (StereoFrame& frame : output) {
      // The end is noticed when a further frame is wanted. A sound of 100 frames in buffers of 50
      // fills two turns, and the third ends the stream. The position is already back at 0 then, so
      // the next `play` starts from the beginning.
      if (position == frames.size()) {
        position = 0;
        // An empty sound ends even when it is to repeat, since there is no frame to go back to.
        if (repeat == Repeat::once || frames.empty()) {
          playing = false;
          return false;
        }
      }
      frame = atVolume(frames[position++], gain);
    }
    return true;
  }

  std::vector<StereoFrame> frames;
  Repeat repeat = Repeat::once;
  std::size_t position = 0;  ///< The callback's while the stream runs.
  std::atomic<bool> playing{false};
  std::atomic<float> volume{1};
};

WavPlayer::WavPlayer() = default;

WavPlayer::~WavPlayer() {
  // Forgetting the id keeps the stream's destructor from stopping the sound. The callback holds
  // its own share of `Sound`, so the frames last until the device lets go of it. A repeating sound
  // would have no end, so its stream is left to be stopped.
  if (sound_->repeat == Repeat::once) stream_->abandon();
}

Result<std::unique_ptr<WavPlayer>> WavPlayer::open(ByteView wav, Repeat repeat) {
  const auto parsed = parseWav(wav);
  if (!parsed) return audioFailure(AudioStatus::unsupportedFormat);
  auto sound = std::make_shared<Sound>();
  sound->frames = framesOf(*parsed);
  sound->repeat = repeat;
  auto stream = DeviceStream::open({StreamDirection::output, parsed->format.sampleRate},
                                   [sound](const StreamBuffers& turn) { return sound->fill(turn.output); });
  if (!stream) return fail(stream.error());

  std::unique_ptr<WavPlayer> player(new WavPlayer);
  player->sound_ = std::move(sound);
  player->stream_ = std::move(*stream);
  return player;
}

Result<> WavPlayer::play() {
  if (isPlaying()) return {};
  // After a sound has ended by itself the stream still counts as started, and starting it would do
  // nothing without this stop.
  stream_->stop();
  // Set before the start, because a very short sound may end and clear the flag before `start`
  // returns.
  sound_->playing = true;
  auto started = stream_->start();
  if (!started) sound_->playing = false;
  return started;
}

void WavPlayer::pause() {
  stream_->stop();
  sound_->playing = false;
}

void WavPlayer::stop() {
  pause();
  // Written only after `pause` has stopped the stream, because until then the position belongs to
  // the callback.
  sound_->position = 0;
}

bool WavPlayer::isPlaying() const { return sound_->playing; }

void WavPlayer::setVolume(float volume) { sound_->volume = volume; }

}  // namespace tessaro::platform
