/*
 * Tests the path from audio samples to a decoded card packet, and the helpers around it. Packets
 * are turned into signals, either by the simulated swiper or by the hand-built ManchesterSignal,
 * and then fed to the whole-recording decoder or sample by sample to the real-time one. Further
 * tests cover the packet checks alone, the band filter and swipe detector that work on buffers of
 * samples, the ring buffer, and the device and status texts.
 */
#include <cmath>
#include <cstring>
#include <numbers>

#include "sim/kit/fixture.h"
#include "sim/swiper/reader.h"
#include "tessaro/core/encoding.h"
#include "tessaro/platform/device/device.h"
#include "tessaro/swiper/device_hardware.h"
#include "tessaro/swiper/error_record.h"
#include "tessaro/swiper/fsk_controller.h"
#include "tessaro/swiper/manchester_decoder.h"
#include "tessaro/swiper/swipe_detector.h"
#include "tessaro/swiper/wav_buffer.h"

namespace tessaro::swiper {
namespace {

using sim::hex;
using sim::Samples;
using sim::SwiperCard;
using Status = Package::Status;

// Silence of 500 samples, about 11 ms at 44100 Hz, stands before, between and after the packets,
// so that each signal has a clear start and end.
Samples recordingOf(std::initializer_list<Bytes> packets) {
  Samples recording(500);
  for (const Bytes& packet : packets) {
    const Samples signal = sim::swiperSignal(packet);
    recording.insert(recording.end(), signal.begin(), signal.end());
    recording.resize(recording.size() + 500);
  }
  return recording;
}

// Cuts the bytes or fills them up with zeros.
Bytes resized(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Empty means success, so one comparison covers both good and failing cases.
std::optional<Status> failureOf(const DecodeResult& result) {
  return result ? std::nullopt : std::optional(result.error());
}

/// Bits at 2000 bit/s as a swiper sends them: a 1 is high and then low, a 0 low and then high. A half-bit lasts 11 or
/// 12 samples, unless `shortened` holds the index of one half-bit that lasts `shortLength` samples.
struct ManchesterSignal {
  Samples samples() const {
    Samples samples(500);
    for (std::size_t half = 0; half < 2 * bits.size(); ++half) {
      // The first half of a bit has an even index and carries the bit's own level; the second half
      // carries the opposite. For a 0, half 0 is therefore low and half 1 high.
      const bool high = bits[half / 2] == (half % 2 == 0);
      // A half-bit lasts 44100 / 4000 = 11.025 samples. Taking the difference of two rounded-down
      // positions keeps the error from adding up: half 0 gets 11 samples, half 39 gets 441 - 429 =
      // 12, and 40 halves make exactly 441.
      const std::size_t length = half == shortened ? shortLength : (half + 1) * 441 / 40 - half * 441 / 40;
      samples.insert(samples.end(), length, static_cast<std::int16_t>(high ? 16000 : -16000));
    }
    samples.resize(samples.size() + 500);
    return samples;
  }

  /// A preamble of zeros, the start bit, and the bytes with the highest bit first.
  static std::vector<bool> frameOf(ByteView bytes, std::size_t preambleBits = 64) {
    std::vector<bool> bits(preambleBits, false);
    bits.push_back(true);
    for (const std::uint8_t byte : bytes) {
      for (int bit = 7; bit >= 0; --bit) bits.push_back((byte >> bit & 1) != 0);
    }
    return bits;
  }

  std::vector<bool> bits;
  // No half-bit has this index, so by default none is shortened.
  std::size_t shortened = SIZE_MAX;
  std::size_t shortLength = 0;
};

TEST(SwiperPackage, EveryFormatComesThroughTheSignalWithItsOwnFields) {
  struct Case {
    std::uint8_t format;
    std::string id;
    std::size_t length;
    std::string name;
  };
  // The name field with its padding, which formats 0x32 and 0x37 return in full. Format 0x45 gives
  // no name, and the others stop at "^".
  const std::string whole = "DOE/JO N^SMITH            ";
  const Case cases[] = {
      {0x06, "36", 168, "DOE/JO N"}, {0x08, "38", 168, "DOE/JO N"}, {0x31, "31", 176, "DOE/JO N"},
      {0x32, "32", 168, whole},      {0x36, "36", 168, "DOE/JO N"}, {0x37, "37", 168, whole},
      {0x38, "38", 168, "DOE/JO N"}, {0x45, "45", 142, ""},         {0x52, "52", 170, "DOE/JO N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The byte 0xC9 and the tab are not printable ASCII, and each comes out as a blank. The number
    // has 15 digits, so the mask has five X's between the first six and the last four.
    const SwiperCard card{.format = c.format, .number = "378282246310005", .name = "DOE/JO\xC9N^SMITH\t"};
    ASSERT_EQ(card.package().size(), c.length);
    const bool anonymous = c.format == 0x45;
    EXPECT_EQ(decodeRecording(recordingOf({card.package()})).value().dictionary(),
              Value(Value::Map{
                  {"formatID", c.id},
                  {"ksn", sim::kSwiperKsn},
                  {"encTracks", toHexUpper(card.encryptedBlock())},
                  {"maskedPAN", anonymous ? "" : "378282XXXXX0005"},
                  {"cardHolderName", c.name},
                  {"expiryDate", anonymous ? "" : "2912"},
                  {"track1Length", "63"},
                  {"track2Length", "37"},
                  {"serviceCode", c.format == 0x52 ? "201" : ""},
              }));
  }
  // Nine digits are fewer than the first six and last four together, so the 6 appears on both
  // sides, and two X's still stand between them.
  EXPECT_EQ(Package::CheckPackage(SwiperCard{.number = "123456789"}.package())->GetLast4DigitPan(), "123456XX6789");
}

TEST(SwiperPackage, LengthsAndStatusBytesDecideWhatAPacketIs) {
  const Bytes good = SwiperCard{}.package();
  // A whole packet of 168 bytes may carry up to five extra ones. At 174 bytes a good packet is
  // malformed, yet one with a bad checksum is still reported as crcMismatch. The status packet
  // starting with F0 is accepted at 10 bytes and refused at 11.
  const std::pair<Bytes, std::optional<Status>> cases[] = {
      {resized(good, 173), std::nullopt},
      {resized(good, 174), Status::malformed},
      {resized(good, 167), Status::malformed},
      {resized(hex("38"), 174), Status::crcMismatch},
      {SwiperCard{.format = 0x34}.package(), Status::malformed},
      {resized(hex("F0"), 10), Status::readerTimeout},
      {resized(hex("F0"), 11), Status::malformed},
      {hex("FE"), Status::malformed},
      {{}, Status::malformed},
  };
  for (const auto& [packet, status] : cases) {
    EXPECT_EQ(failureOf(Package::CheckPackage(packet)), status) << toHexUpper(packet);
  }
}

TEST(SwiperDecoding, TheSearchGoesOnPastBadPacketsButNotPastTheReadersVerdict) {
  const Bytes good = SwiperCard{}.package();
  // Has the format byte and length of a real packet, but its zeros do not match the checksum.
  const Bytes bad = resized(hex("38"), 168);
  EXPECT_TRUE(decodeRecording(recordingOf({bad, hex("FA00"), good, bad})));
  // FF00 ends the search at once, although a good packet follows. FA00 does not, as the cases
  // before and after this one show.
  EXPECT_EQ(failureOf(decodeRecording(recordingOf({hex("FF00"), good}))), Status::swipeFailed);
  EXPECT_EQ(failureOf(decodeRecording(recordingOf({hex("FA00"), bad}))), Status::crcMismatch);
  EXPECT_EQ(failureOf(decodeRecording(Samples(5000))), Status::nothingFound);
}

TEST(SwiperDecoding, CopesWithWhatALineDoesToTheSignal) {
  const Samples clean = recordingOf({SwiperCard{}.package()});
  // The effects invert the signal, weaken it, change its speed by 4 percent either way, cut its
  // high or low frequencies, and reduce it to 4 bits.
  for (const char* effect :
       {"vol -1", "vol 0.1", "speed 1.04", "speed 0.96", "lowpass 4000", "highpass 100", "dither -p 4"}) {
    // Used twice in the command, for the input and for the output, because raw samples carry no
    // header to describe them. The -R option makes the dither noise the same on each run.
    const std::string raw = " -t s16 -r 44100 -c 1 - ";
    const std::string_view input(reinterpret_cast<const char*>(clean.data()), clean.size() * 2);
    const std::string output = sim::runCommand("sox -V1 -R" + raw + raw + effect, input).output;
    Samples changed(output.size() / 2);
    std::memcpy(changed.data(), output.data(), output.size());
    EXPECT_TRUE(decodeRecording(changed)) << effect;
  }
}

TEST(SwiperDecoding, AnIntervalTooShortForThePreambleHoldsBackTheDataUntilFortyEightGoodOnesFollow) {
  const Bytes package = SwiperCard{}.package();
  const std::vector<bool> bits = ManchesterSignal::frameOf(package);
  // The preamble's last half-bit, which runs into the start bit.
  const std::size_t lastOfPreamble = 127;
  // An interval of 6 samples still makes a bit with the next one, but only one of 7 or more counts as a half-bit.
  const std::tuple<std::size_t, std::size_t, bool> cases[] = {
      {6, 40, false}, {6, 47, false}, {6, 60, true}, {7, 40, true}, {11, 40, true}};
  for (const auto& [length, goodIntervalsAfter, decoded] : cases) {
    SCOPED_TRACE(testing::Message() << length << " samples, " << goodIntervalsAfter << " intervals before the data");
    // With 47 good intervals after it, the short one is half-bit 127 - 47 = 80, and the data is
    // still held back.
    const ManchesterSignal signal{bits, lastOfPreamble - goodIntervalsAfter, length};
    const DecodeResult result = decodeRecording(signal.samples());
    if (decoded) {
      EXPECT_TRUE(result);
    } else {
      EXPECT_EQ(failureOf(result), Status::nothingFound);
    }
  }
}

TEST(SwiperDecoding, APacketEndsWithItsLastWholeByteWhenTheSignalStops) {
  // Fewer than eight bits cannot fill a byte, so they must be dropped and not returned as a padded
  // fourth byte.
  for (const std::size_t extraBits : {0, 1, 7}) {
    SCOPED_TRACE(extraBits);
    std::vector<bool> bits = ManchesterSignal::frameOf(hex("12 34 F0"));
    bits.insert(bits.end(), extraBits, true);
    Reader_ManchesterRealTimeDecoder decoder;
    decoder.SetDataRate(1);
    Bytes packet;
    for (const std::int16_t sample : ManchesterSignal{bits}.samples()) {
      if (!decoder.InputSample(sample)) continue;
      // GetPacket() writes into the space it is given and returns the length, so the buffer is
      // first made large and then cut.
      packet.resize(Reader_ManchesterState::kCapacity);
      packet.resize(decoder.GetPacket(packet));
    }
    EXPECT_EQ(packet, hex("12 34 F0"));
    EXPECT_EQ(decoder.GetState(), ManchesterPhase::idle);
  }
}

TEST(SwiperDecoding, EndsAPacketByTheLengthInItsHeader) {
  const std::pair<const char*, std::size_t> cases[] = {{"55009001", 407}, {"15FFFF", 405}, {"190200", 7}, {"F103", 7}};
  for (const auto& [header, length] : cases) {
    Reader_ManchesterRealTimeDecoder decoder;
    decoder.SetDataRate(1);
    decoder.SetEndDetectingMethod(EndDetectingMethod::length);
    // All packets are 410 bytes long, more than any expected length, so the decoder has to stop by
    // the header and not at the silence.
    const Samples recording = recordingOf({resized(hex(header), 410)});
    // The search stops at the first sample that completes a packet, so the packet is fetched
    // before any later sample goes in.
    ASSERT_TRUE(std::ranges::any_of(recording, [&](std::int16_t sample) { return decoder.InputSample(sample); }));
    Bytes packet(2048);
    packet.resize(decoder.GetPacket(packet));
    EXPECT_EQ(packet, resized(hex(header), length));
  }
}

TEST(SwipeDetector, HearsOnlyTheBandAroundTwoKilohertz) {
  // Power passed, against a sine's own: all of it at the centre, half 50 Hz to either side.
  const std::pair<double, double> cases[] = {{2000, 1}, {1950, 0.5}, {2050, 0.5}, {500, 0}, {1000, 0}, {5000, 0}};
  constexpr double kAmplitude = 10000;
  for (const auto& [frequency, gain] : cases) {
    SCOPED_TRACE(frequency);
    BandPassFilter filter;
    double energy = 0;
    for (std::size_t at = 0; at < 100 * kSamplesPerBuffer; at += kSamplesPerBuffer) {
      Samples buffer(kSamplesPerBuffer);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        // The phase runs on from buffer to buffer through at + i; starting each buffer at zero
        // would add jumps, and with them other frequencies.
        buffer[i] = static_cast<std::int16_t>(
            std::lround(kAmplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(at + i) / 44100)));
      }
      // Only the value of the last of 100 buffers counts, by which time the filter has settled.
      energy = filter.meanEnergy(buffer);
    }
    // A sine of amplitude A has a mean energy of A * A / 2, here 50,000,000.
    EXPECT_NEAR(energy / (kAmplitude * kAmplitude / 2), gain, 0.03);
  }
}

TEST(SwipeDetector, ASignalThatNeverEndsIsCutOffAndTheLimitOverridesAnyState) {
  using enum Reader_DecodeMagController::State;
  Reader_DecodeMagController detector;
  detector.Reset();
  EXPECT_EQ(detector.InputDbLevel(6249999), waiting);
  EXPECT_EQ(detector.InputDbLevel(6250000), swiping);
  for (int buffer = 1; buffer <= 167; ++buffer) {
    // After the start, a hundredth of the starting level is enough to continue. At 20 ms a buffer,
    // the swipe is finished after 92 more buffers, or 1.84 s, and overlong after 167, or 3.34 s.
    ASSERT_EQ(detector.InputDbLevel(62500), buffer < 92 ? swiping : buffer < 167 ? finished : overlong) << buffer;
    ASSERT_EQ(detector.isLongSwipe(), buffer >= 15);
  }
  // 2 + 167 buffers have gone in, so the next is number 170 and reaches the limit, whatever the
  // state was.
  detector.SetTimeoutLimit(170 * 20ms);
  EXPECT_EQ(detector.InputDbLevel(0), timedOut);
}

TEST(SwiperWavBuffer, GivesTheNewestSamplesAcrossTheWrap) {
  Reader_WavBuffer ring;
  ring.CreateBuffer();
  ring.InputCircularBuf(Samples{1, 2});
  EXPECT_EQ(ring.CircularBuf2Buffer(4), (Samples{0, 0, 1, 2}));
  // The ring now holds two samples less than its capacity, so of the next three the last one wraps
  // to the start.
  ring.InputCircularBuf(Samples(Reader_WavBuffer::kCapacity - 4, 7));
  ring.InputCircularBuf(Samples{3, 4, 5});
  EXPECT_EQ(ring.CircularBuf2Buffer(4), (Samples{7, 3, 4, 5}));
}

TEST(SwiperHost, NamesModelsComparesVersionsAndShowsStatusCodes) {
  using namespace Reader_UIDeviceHardware;
  platform::setDeviceInfo({.machine = "iPad2,7", .systemVersion = "10.3"});
  EXPECT_EQ(sPlatformString(), "iPad Mini (GSM + CDMA)");
  // The machine name begins with iPad2, yet it must count as a Mini and not as an iPad 2.
  EXPECT_TRUE(isiPadMini() && !isiPad2());
  // Versions compare number by number: 10.3 is below 10.10 because 3 is less than 10, although as
  // text it would sort after it.
  EXPECT_TRUE(isiOSLargerThanOrEqual5() && isiOSLargerThanOrEqual("10.3") && !isiOSLargerThanOrEqual("10.10"));
  platform::setDeviceInfo({.machine = "iPhone8,1"});
  EXPECT_EQ(sPlatformString(), "iPhone8,1");

  // 1718449215 is 0x666D743F, the ASCII codes of "fmt?". Codes that do not spell four printable
  // characters come out in decimal or hexadecimal.
  EXPECT_EQ(formatStatus(1718449215), "'fmt?'");
  EXPECT_EQ(formatStatus(-50), "-50");
  EXPECT_EQ(formatStatus(300000), "0x493e0");
}

}  // namespace
}  // namespace tessaro::swiper
