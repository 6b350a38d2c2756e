/*
 * Holds the shared settings, sends log lines to file or console, and converts JSON, dates and
 * amounts. The logging templates check `logMode` and then call `log`, which picks the destination
 * for each line. `genSignature` chains the hash and the encryption of `CRSA`.
 */
#include "tessaro/services/global.h"

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/time/date.h"
#include "tessaro/services/crsa.h"
#include "tessaro/services/log_files.h"

namespace tessaro {
namespace {

// Searches nested lists and maps to any depth, since JSON has no type for bytes. An empty
// container holds none.
bool holdsBytes(const Value& value) {
  if (const auto* list = value.list()) return std::ranges::any_of(*list, holdsBytes);
  if (const auto* map = value.map()) return std::ranges::any_of(*map, holdsBytes, &Value::Map::value_type::second);
  return value.bytes() != nullptr;
}

}  // namespace

Global& Global::sharedGlobal() {
  // Never destroyed, so code that still logs while the program exits finds it intact.
  static auto& instance = *new Global;
  return instance;
}

void Global::log(std::string_view line) const {
  if (filelog) {
    filelogfunc(line);
  } else {
    consollogfunc(line);
  }
}

void Global::consollogfunc(std::string_view line) { platform::console::write(line); }

void Global::filelogfunc(std::string_view line) { LogfileController::putlog(line); }

// Failure gives the same null as absent text; only the console line tells them apart.
Value Global::dictionaryWithJsonString(std::optional<std::string_view> json) {
  if (!json) return {};
  auto parsed = platform::parseJson(*json);
  if (parsed) return std::move(*parsed);
  platform::console::write("jsonfailure：" + parsed.error().description);
  return {};
}

std::optional<std::string> Global::genJSONFrom(const Value& value) {
  if ((!value.map() && !value.list()) || holdsBytes(value)) return std::nullopt;
  // The writer escapes CR and LF inside texts, so blanks are all there is to remove.
  return replaceAll(platform::toJson(value), " ", "");
}

std::string Global::getDateStr(platform::WallTime date) {
  std::string text = platform::formatDate(date, "yyyy-MM-dd HH:mm:ss");
  platform::console::write(text);
  return text;
}

std::string Global::formatAmount(const Value& amount) {
  constexpr std::size_t kPlaces = 2;
  std::string text = replaceAll(amount.text().value_or(""), "$", "");
  if (contains(text, ".")) return text;

  // Counted in code points, so that the point is not inserted inside a multi-byte character.
  std::u32string digits = utf8::decode(text);
  // Pads to three digits so that one is left before the point: "50" becomes "050" and then "0.50",
  // while "1234" gives "12.34".
  if (digits.size() <= kPlaces) digits.insert(0, kPlaces + 1 - digits.size(), U'0');
  digits.insert(digits.size() - kPlaces, 1, U'.');
  return utf8::encode(digits);
}

std::optional<std::string> Global::genSignature(std::string_view text) {
  // What gets encrypted is the 64 hexadecimal characters, not the 32 raw bytes.
  const std::string digest = CRSA::getHash256Bytes(asBytes(text));
  platform::console::write(digest);
  auto signature = CRSA::shareInstance().encryptByRsaWith(digest, CRSA::KeyType::publicKey);
  if (signature) platform::console::write(*signature);
  return signature;
}

}  // namespace tessaro
