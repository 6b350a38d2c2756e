// Whatever reads as a tree must come through copying, writing and reading again unchanged.
#include "tessaro/ikor/link/tlv_tree.h"

#include <cstdlib>

#include "tessaro/core/bytes.h"

using namespace tessaro;
using namespace tessaro::ikor;

namespace {

/// The serialised copy of the tree in `bytes`; empty if there is none.
Bytes rewrite(ByteView bytes) {
  TlvNode* tree = nullptr;
  if (TlvTree_Unserialize(&tree, kTlvDefaultSerializer, bytes.data(), bytes.size()) != kTlvOk && tree) std::abort();
  if (!tree) return {};
  TlvNode* copy = TlvTree_Copy(tree);
  Bytes written(static_cast<std::size_t>(TlvTree_GetSerializationSize(tree, kTlvDefaultSerializer)));
  if (TlvTree_Serialize(copy, kTlvDefaultSerializer, written.data(), written.size()) != std::ssize(written))
    std::abort();
  TlvTree_Release(tree);
  TlvTree_Release(copy);
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes written = rewrite({data, size});
  if (rewrite(written) != written) std::abort();
  return 0;
}
