// Small functions that the network access offers to applications. The stack itself needs none of them.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <string_view>

namespace tessaro::ikor::ppp {

/// The wall clock.
std::timespec clock_gettime();
void delay_seconds(unsigned seconds);

std::string& PurgeTrailingSpaces(std::string& text);
/// Appends the decoded text. The last digit is "-", not "/"; other characters are skipped; a zero byte ends its group.
void DecodeAuth(std::string_view base64, std::string& output);
inline void error(std::string& destination, std::string_view text) { destination = text; }

/// A member of a ring; a queue is a ring entered at an element that serves as its head.
struct QueueElement {
  QueueElement* next = this;
  QueueElement* previous = this;
};
void QInit(QueueElement& element);
/// At the tail.
void QInsert(QueueElement& element, QueueElement& queue);
QueueElement& QRemove(QueueElement& element);

/// Functions to be called in turn. The stack does not call them on a serial link, so their owner does.
class TcpHooks {
 public:
  using Hook = void (*)();

  /// False if all fifty slots are taken.
  bool addtcphookd(Hook hook);
  void deltcphookd(Hook hook);
  void dotcphookd() const;

 private:
  std::array<Hook, 50> slots_{};
};

}  // namespace tessaro::ikor::ppp
