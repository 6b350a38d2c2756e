/*
 * Collects the numbered pieces of one message at a time, strictly in order. A complete message has
 * to be taken, which empties the assembly, before another can open.
 */
#include "tessaro/navok/old_firmware/piece_assembly.h"

#include <utility>

namespace tessaro::navok::old_firmware {

PieceAssembly::Outcome PieceAssembly::add(CommandId id, ByteView payload) {
  const bool isOpen = !pieces_.empty();
  ByteReader reader(payload);
  const auto total = reader.u8();
  const auto number = reader.u8();
  if (!total || !number) return isOpen ? Outcome::dropped : Outcome::complete;

  const bool isLast = *number == *total;
  if (!isOpen && isLast && *number > 1) return Outcome::lastPieceAgain;
  // With two pieces held, only number 3 of the same command fits, so a repeat is never stored
  // twice.
  if (*number != pieces_.size() + 1 || (isOpen && id != id_)) return Outcome::dropped;
  id_ = id;
  pieces_.push_back(toBytes(reader.rest()));
  return isLast ? Outcome::complete : Outcome::incomplete;
}

std::vector<Bytes> PieceAssembly::takePieces() { return std::exchange(pieces_, {}); }

Bytes PieceAssembly::takeJoined() {
  Bytes message;
  for (const Bytes& piece : takePieces()) append(message, piece);
  return message;
}

}  // namespace tessaro::navok::old_firmware
