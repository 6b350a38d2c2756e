#include "tessaro/uvomag/parser.h"

#include <algorithm>
#include <array>

namespace tessaro::uvomag {
namespace {

constexpr int kSilence = 128;
/// Envelopes closer than this mean that there is no signal, and then only one sample in `kQuietStride` is looked at.
constexpr int kLeastSwing = 78;
constexpr std::size_t kQuietStride = 16;

constexpr int kSymbolsPerSecond = 9600;
constexpr int kSamplesPerSymbol = kRecordingRate / kSymbolsPerSecond;
/// One and a half symbols, in half samples. A longer run is two symbols; the code has none of three.
constexpr int kLongestSingleRun = 3 * kSamplesPerSymbol;
constexpr int kMostUnchangedSamples = 6 * kSamplesPerSymbol;
constexpr std::size_t kSamplesKeptOfFirstRun = 2 * kSamplesPerSymbol;
constexpr std::size_t kMostSymbolsOfNoise = 200;

/// Found within the filler frames, whichever their polarity.
constexpr std::array<Level, 8> uniPreamb{+1, -1, -1, +1, +1, -1, -1, +1};
constexpr std::size_t kSymbolsPerNibble = 10;
constexpr std::size_t kSymbolsPerByte = 2 * kSymbolsPerNibble;
constexpr std::size_t kLeastSymbolsAfterPreamble = kSymbolsPerNibble + kSymbolsPerByte + 1;
constexpr int kFillerNibble = 0x5;
constexpr int kStartByte = 0x66;

// Each term is truncated by itself, and the thresholds are tuned to that.
int followFast(int envelope, int sample) { return envelope / 2 + sample / 2; }
int followSlowly(int envelope, int sample) { return envelope * 19 / 20 + sample / 20; }

/// Finds the packets in one symbol list.
class PacketFinder {
 public:
  explicit PacketFinder(std::span<const Level> symbols) : rest_(symbols) {}

  std::optional<Bytes> next() {
    while (passPreamble()) {
      if (!readPolarity() || !passLeadIn()) continue;
      if (Bytes packet = readBytes(); !packet.empty()) return packet;
    }
    return std::nullopt;
  }

 private:
  void skip(std::size_t count) { rest_ = rest_.subspan(count); }

  bool passPreamble() {
    rest_ = {std::ranges::search(rest_, uniPreamb).end(), rest_.end()};
    return rest_.size() >= kLeastSymbolsAfterPreamble;
  }

  /// What is left of the filler frame shows which way up the signal is.
  bool readPolarity() {
    if (rest_[0] == -1) {
      mark_ = +1;
      skip(1);
      return true;
    }
    if (rest_[1] != -1 || rest_[2] != +1) return false;
    mark_ = -1;
    skip(3);
    return true;
  }

  bool passLeadIn() {
    while (nibbleAt(0) == kFillerNibble) skip(kSymbolsPerNibble);
    if (peekByte() != kStartByte) return false;
    skip(kSymbolsPerByte);
    return true;
  }

  /// To the end of the list. One bad frame loses them all.
  Bytes readBytes() {
    Bytes bytes;
    while (rest_.size() >= kSymbolsPerByte) {
      const auto byte = peekByte();
      if (!byte) return {};
      bytes.push_back(static_cast<std::uint8_t>(*byte));
      skip(kSymbolsPerByte);
    }
    return bytes;
  }

  std::optional<int> peekByte() const {
    const auto high = nibbleAt(0);
    const auto low = nibbleAt(kSymbolsPerNibble);
    if (!high || !low) return std::nullopt;
    return *high << 4 | *low;
  }

  /// A mark, four pairs of opposite symbols with the lowest bit first, and a space.
  std::optional<int> nibbleAt(std::size_t offset) const {
    if (rest_.size() < offset + kSymbolsPerNibble) return std::nullopt;
    const auto frame = rest_.subspan(offset, kSymbolsPerNibble);
    if (frame.front() != mark_ || frame.back() == mark_) return std::nullopt;
    int nibble = 0;
    for (int bit = 0; bit < 4; ++bit) {
      const auto pair = frame.subspan(1 + 2 * bit, 2);
      if (pair[0] == pair[1]) return std::nullopt;
      if (pair[0] == mark_) nibble |= 1 << bit;
    }
    return nibble;
  }

  std::span<const Level> rest_;
  Level mark_ = +1;
};

}  // namespace

std::vector<Level> LevelSlicer::slice(ByteView samples) {
  std::vector<Level> levels(samples.size());
  std::size_t index = 0;
  while (index < samples.size()) {
    const int sample = samples[index];
    if (sample < kSilence) {
      lowEnvelope_ = lowEnvelope_ < sample ? followSlowly(lowEnvelope_, sample) : followFast(lowEnvelope_, sample);
    } else {
      highEnvelope_ = sample < highEnvelope_ ? followSlowly(highEnvelope_, sample) : followFast(highEnvelope_, sample);
    }

    const int swing = highEnvelope_ - lowEnvelope_;
    if (swing < kLeastSwing) {
      index += kQuietStride;
      continue;
    }
    const int third = swing / 3;
    if (sample > lowEnvelope_ + 2 * third) levels[index] = +1;
    if (sample < lowEnvelope_ + third) levels[index] = -1;
    ++index;
  }
  return levels;
}

std::vector<SymbolList> SymbolCollector::collect(std::span<const Level> levels) {
  std::vector<SymbolList> lists;
  std::size_t index = collecting_ || levels.empty() ? 0 : restart(levels, 0);
  while (index < levels.size()) {
    measure(levels[index]);
    if (unchangedSamples_ <= kMostUnchangedSamples) {
      ++index;
      continue;
    }
    closeRun();
    lists.push_back(std::move(symbols_));
    index = restart(levels, index);
  }
  return lists;
}

/// Skips the idle line, and gives the index at which a new list begins, or the end.
std::size_t SymbolCollector::restart(std::span<const Level> levels, std::size_t index) {
  symbols_ = {};
  unchangedSamples_ = 0;
  runLength_ = 0;
  nextRunLength_ = 0;

  const Level idle = levels[index];
  std::size_t start = index;
  while (start < levels.size() && levels[start] == idle) ++start;
  // An idle line that reads high or low may end in the packet's first symbols.
  if (idle != 0) start -= std::min(start - index, kSamplesKeptOfFirstRun);

  collecting_ = start < levels.size();
  if (collecting_) {
    runSign_ = levels[start];
    lastLevel_ = levels[start];
  }
  return start;
}

void SymbolCollector::measure(Level level) {
  constexpr int kWholeSample = 2;
  if (level == 0) {
    ++runLength_;
    ++nextRunLength_;
  } else if (level == runSign_) {
    runLength_ += nextRunLength_ + kWholeSample;
    nextRunLength_ = 0;
  } else {
    closeRun();
    if (symbols_.size() > kMostSymbolsOfNoise) hasHeardSound_ = true;
    runSign_ = level;
    runLength_ = nextRunLength_ + kWholeSample;
    nextRunLength_ = 0;
  }
  unchangedSamples_ = level == lastLevel_ ? unchangedSamples_ + 1 : 0;
  lastLevel_ = level;
}

void SymbolCollector::closeRun() {
  symbols_.push_back(runSign_);
  if (runLength_ > kLongestSingleRun) symbols_.push_back(runSign_);
}

std::optional<Bytes> Parser::parseWaveData(ByteView chunk) {
  const bool hadHeardSound = collector_.hasHeardSound();
  const std::vector<SymbolList> lists = collector_.collect(slicer_.slice(chunk));
  if (collector_.hasHeardSound() && !hadHeardSound) client_.soundDetected();

  for (const SymbolList& symbols : lists) {
    PacketFinder finder(symbols);
    while (auto packet = finder.next()) {
      if (client_.processParsedData(*packet) == ParserClient::Verdict::accept) return packet;
    }
  }
  return std::nullopt;
}

}  // namespace tessaro::uvomag
