// Throw-away surroundings for a test, a benchmark or the example.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/guarded.h"

namespace tessaro::sim {

/// Points the platform at fresh documents, temporary and resource folders, and removes them afterwards.
class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  /// The folder that holds the three; also a place for scratch files.
  const std::filesystem::path& root() const { return root_; }
  void addResource(std::string_view name, ByteView contents) const;

 private:
  std::filesystem::path root_;
};

/// Collects the console's lines while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  ~ConsoleCapture();

  std::vector<std::string> lines() const { return lines_->get(); }
  /// All lines, each with a line end.
  std::string text() const;

 private:
  std::shared_ptr<Guarded<std::vector<std::string>>> lines_;
};

}  // namespace tessaro::sim
