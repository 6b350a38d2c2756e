// Turns the recorded signal into packets: samples to line levels, levels to symbols, symbols to bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::uvomag {

inline constexpr int kRecordingRate = 48000;

class ParserClient {
 public:
  enum class Verdict { accept, keepLooking };

  virtual ~ParserClient() = default;
  virtual Verdict processParsedData(ByteView packet) = 0;
  /// A packet of some length is coming in. At most once for each parser.
  virtual void soundDetected() = 0;
};

/// +1 or -1; a line level may also be 0, between the thresholds.
using Level = std::int8_t;
using SymbolList = std::vector<Level>;

/// Reads each sample as high, low or neither, against envelopes that follow the signal.
class LevelSlicer {
 public:
  std::vector<Level> slice(ByteView samples);

 private:
  int lowEnvelope_ = 0;
  int highEnvelope_ = 0;
};

/// Measures runs of a level in symbols, and ends a list wherever the line stays as it is.
class SymbolCollector {
 public:
  /// The lists that end within these levels.
  std::vector<SymbolList> collect(std::span<const Level> levels);
  /// Whether a list has ever been long enough to be more than noise.
  bool hasHeardSound() const { return hasHeardSound_; }

 private:
  std::size_t restart(std::span<const Level> levels, std::size_t index);
  void measure(Level level);
  void closeRun();

  bool collecting_ = false;
  bool hasHeardSound_ = false;
  SymbolList symbols_;
  Level lastLevel_ = 0;
  int unchangedSamples_ = 0;
  Level runSign_ = 0;
  // In half samples, since a sample between the thresholds is shared by this run and the next.
  std::int64_t runLength_ = 0;
  std::int64_t nextRunLength_ = 0;
};

/// Serves one listening period. A packet may straddle any number of chunks.
class Parser {
 public:
  explicit Parser(ParserClient& client) : client_(client) {}

  /// Takes unsigned 8-bit samples, and gives the first packet ending in them that the client accepts.
  std::optional<Bytes> parseWaveData(ByteView chunk);

 private:
  ParserClient& client_;
  LevelSlicer slicer_;
  SymbolCollector collector_;
};

}  // namespace tessaro::uvomag
