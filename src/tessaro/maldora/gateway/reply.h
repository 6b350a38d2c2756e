// Reads the vOrirer gateway's replies.
#pragma once

#include "tessaro/core/bytes.h"
#include "tessaro/maldora/fields.h"

namespace tessaro::maldora {

struct GatewayReply {
  /// The bytes of the "Message" element, as they stand: an SPDH message in ML form, or words for people.
  Bytes message;
  /// The children of the root's "receipt" element, among which "Message" is empty. None if the XML is unreadable.
  Fields receipt;
};

/// The body is Latin-1, whatever it declares.
GatewayReply parseGatewayReply(ByteView body);

}  // namespace tessaro::maldora
