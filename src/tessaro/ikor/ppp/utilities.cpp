/*
 * Independent helpers for time, text, base64, ring-shaped queues and a fixed table of callbacks;
 * only the callback table keeps state between calls.
 */
#include "tessaro/ikor/ppp/utilities.h"

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::ikor::ppp {
namespace {

/// Up to four digits of the standard alphabet.
void appendGroup(std::string_view digits, std::string& output) {
  // A group cut short is padded to four digits: "QQ" becomes "QQ==" and gives "A". One that cannot
  // be decoded adds nothing.
  const std::string text = toText(fromBase64(padRight(digits, 4, '=')).value_or(Bytes{}));
  output += text.substr(0, text.find('\0'));
}

}  // namespace

std::timespec clock_gettime() {
  const platform::Duration sinceEpoch = platform::wallTime().time_since_epoch();
  return {.tv_sec = sinceEpoch / 1s, .tv_nsec = (sinceEpoch % 1s).count()};
}

void delay_seconds(unsigned seconds) { platform::sleepFor(std::chrono::seconds(seconds)); }

// For text of spaces alone the search gives npos, and npos + 1 wraps to 0, so everything is
// erased.
std::string& PurgeTrailingSpaces(std::string& text) { return text.erase(text.find_last_not_of(' ') + 1); }

void DecodeAuth(std::string_view base64, std::string& output) {
  std::string group;
  for (const char c : base64) {
    if (isLetter(c) || isDigit(c) || c == '+' || c == '-') group += c == '-' ? '/' : c;
    // "=" ends a group early; a second "=" then finds the group empty and adds nothing.
    if (group.size() < 4 && c != '=') continue;
    appendGroup(group, output);
    group.clear();
  }
}

void QInit(QueueElement& element) { element = {&element, &element}; }

void QInsert(QueueElement& element, QueueElement& queue) {
  // The old tail must be read here, before the last line replaces it.
  element = {.next = &queue, .previous = queue.previous};
  queue.previous->next = &element;
  queue.previous = &element;
}

QueueElement& QRemove(QueueElement& element) {
  element.previous->next = element.next;
  element.next->previous = element.previous;
  // Linked to itself, the element can be removed again without touching its former neighbours.
  QInit(element);
  return element;
}

bool TcpHooks::addtcphookd(Hook hook) {
  const auto free = std::find(slots_.begin(), slots_.end(), nullptr);
  // Takes the first gap, so after a removal a new hook may run before older ones.
  if (free != slots_.end()) *free = hook;
  return free != slots_.end();
}

void TcpHooks::deltcphookd(Hook hook) {
  const auto slot = std::find(slots_.begin(), slots_.end(), hook);
  if (slot != slots_.end()) *slot = nullptr;
}

void TcpHooks::dotcphookd() const {
  for (const Hook hook : slots_) {
    if (hook != nullptr) hook();
  }
}

}  // namespace tessaro::ikor::ppp
