/*
 * Writes a tree of values recursively as tagged bytes between a signature and a checksum, and
 * reads it back. The writer and the reader mirror each other: lists and maps go through helpers
 * that call readValue() again one level deeper. unarchive() checks length, signature and checksum
 * before it parses, and a failure at any depth travels up as an empty optional.
 */
#include "tessaro/platform/documents/archive.h"

#include "tessaro/core/ber.h"
#include "tessaro/core/error.h"
#include "tessaro/platform/documents/compression.h"

namespace tessaro::platform {
namespace {

// An archive is the signature, one value, and the big-endian CRC-32 of both. A value is its kind's byte and then
// what the kind says. Sizes and counts are BER lengths. Archives are stored, so none of this may change.
constexpr std::string_view kSignature = "TKA1";
constexpr std::size_t kChecksumSize = 4;

enum class Kind : std::uint8_t {
  null = 'n',
  no = 'f',
  yes = 't',
  integer = 'i',  ///< Eight bytes, big-endian.
  decimal = 'd',  ///< A size, and the number as plain text.
  text = 's',     ///< A size, and UTF-8.
  bytes = 'b',    ///< A size, and the bytes.
  list = 'l',     ///< A count, and the values.
  map = 'm',      ///< A count, and for each entry a size, the key and the value.
};

ByteWriter& writeKind(ByteWriter& out, Kind kind) { return out.u8(static_cast<std::uint8_t>(kind)); }

void writeSized(ByteWriter& out, ByteView bytes) { out.bytes(ber::encodeLength(bytes.size())).bytes(bytes); }

// The outermost value has depth 0, so depths 0 to 256 pass and 257 throws. An exception leaves
// `out` half written, and archive() discards it.
void writeValue(ByteWriter& out, const Value& value, int depth) {
  if (depth > kArchiveMaxDepth) throw Exception("InvalidArchive", "The value is nested too deeply to be archived");
  if (const auto* map = value.map()) {
    writeKind(out, Kind::map).bytes(ber::encodeLength(map->size()));
    for (const auto& [key, entry] : *map) {
      writeSized(out, asBytes(key));
      writeValue(out, entry, depth + 1);
    }
  } else if (const auto* list = value.list()) {
    writeKind(out, Kind::list).bytes(ber::encodeLength(list->size()));
    for (const Value& item : *list) writeValue(out, item, depth + 1);
  } else if (const auto text = value.text()) {
    writeSized(writeKind(out, Kind::text), asBytes(*text));
  } else if (const auto* bytes = value.bytes()) {
    writeSized(writeKind(out, Kind::bytes), *bytes);
  } else if (const auto integer = value.integer()) {
    // Asked before number(), through which toJson() gets its integers; the other order would store
    // them as decimals. The cast keeps the bits, so -1 becomes eight bytes of 0xFF.
    writeKind(out, Kind::integer).bigEndian(static_cast<std::uint64_t>(*integer), sizeof(std::int64_t));
  } else if (const auto number = value.number()) {
    writeSized(writeKind(out, Kind::decimal), asBytes(number->text()));
  } else if (const auto boolean = value.boolean()) {
    writeKind(out, *boolean ? Kind::yes : Kind::no);
  } else {
    writeKind(out, Kind::null);
  }
}

std::optional<Value> readValue(ByteReader& in, int depth);

// The view points into the input, so the callers copy what they keep.
std::optional<ByteView> readSized(ByteReader& in) {
  const auto size = ber::readLength(in);
  return size ? in.bytes(*size) : std::nullopt;
}

std::optional<Value> readList(ByteReader& in, int depth) {
  const auto count = ber::readLength(in);
  if (!count) return std::nullopt;
  Value::List list;
  // Nothing is reserved for the count, which is only a claim of the data: if it is too large, the
  // loop ends at the first item that the remaining bytes cannot supply.
  while (list.size() < *count) {
    auto item = readValue(in, depth + 1);
    if (!item) return std::nullopt;
    list.push_back(std::move(*item));
  }
  return Value(std::move(list));
}

std::optional<Value> readMap(ByteReader& in, int depth) {
  const auto count = ber::readLength(in);
  if (!count) return std::nullopt;
  Value::Map map;
  while (map.size() < *count) {
    const auto key = readSized(in);
    auto entry = key ? readValue(in, depth + 1) : std::nullopt;
    // A repeated key makes emplace() report false, and the archive is refused. If it were let
    // through, the map would not grow and the loop would read more entries than were counted.
    if (!entry || !map.emplace(toText(*key), std::move(*entry)).second) return std::nullopt;
  }
  return Value(std::move(map));
}

std::optional<Value> readValue(ByteReader& in, int depth) {
  const auto kind = in.u8();
  // The same limit as in writeValue(), so nesting that archive() accepts is accepted here, and
  // damaged nesting cannot recurse without end.
  if (!kind || depth > kArchiveMaxDepth) return std::nullopt;
  switch (static_cast<Kind>(*kind)) {
    case Kind::null:
      return Value();
    case Kind::no:
      return Value(false);
    case Kind::yes:
      return Value(true);
    case Kind::integer:
      if (const auto integer = in.bigEndian(sizeof(std::int64_t))) return Value(*integer);
      break;
    case Kind::decimal:
      if (const auto number = Decimal::parse(asText(readSized(in).value_or(ByteView{})))) return Value(*number);
      break;
    case Kind::text:
      if (const auto text = readSized(in)) return Value(toText(*text));
      break;
    case Kind::bytes:
      if (const auto bytes = readSized(in)) return Value(toBytes(*bytes));
      break;
    case Kind::list:
      return readList(in, depth);
    case Kind::map:
      return readMap(in, depth);
  }
  // Reached by an unknown kind, and by a known one whose contents could not be read.
  return std::nullopt;
}

}  // namespace

Bytes archive(const Value& value) {
  ByteWriter out;
  writeValue(out.text(kSignature), value, 0);
  // The sum is taken before its own bytes are appended, and covers the signature too. A null value
  // thus takes 9 bytes: four of signature, one of kind, four of sum.
  return out.u32be(crc32(out.view())).take();
}

std::optional<Value> unarchive(ByteView bytes) {
  // Keeps first() and last() below within bounds. Eight bytes are enough to pass, but then
  // readValue() finds no kind and fails.
  if (bytes.size() < kSignature.size() + kChecksumSize || !startsWith(bytes, asBytes(kSignature))) return std::nullopt;
  const ByteView covered = bytes.first(bytes.size() - kChecksumSize);
  if (ByteReader(bytes.last(kChecksumSize)).u32be() != crc32(covered)) return std::nullopt;
  ByteReader in(covered.subspan(kSignature.size()));
  auto value = readValue(in, 0);
  // Bytes left over after a complete value make the archive invalid, even if the checksum is
  // right.
  if (!in.atEnd()) return std::nullopt;
  return value;
}

}  // namespace tessaro::platform
