// The steps that all sending operations share. For the library's own use.
#pragma once

#include <functional>
#include <utility>

#include "tessaro/melvo/manager.h"

namespace tessaro::melvo::MPICommandExecutor {

/// Queues the completion and writes the frame or, without a frame, fails the completion at once.
inline CommandFrame send(MelvoManager& manager, CommandFrame frame, RawCompletion completion) {
  if (frame) {
    manager.queueSolicitedBlock(std::move(completion));
    manager.writeData(*frame);
  } else if (completion) {
    completion(manager, MPIResponseData::refusalResponse());
  }
  return frame;
}

/// The same for a completion that takes what `read` makes of the reply.
template <typename Reader, typename Completion>
void sendTyped(MelvoManager& manager, CommandFrame frame, Reader read, Completion completion) {
  send(manager, std::move(frame),
       [read, completion = std::move(completion)](MelvoManager&, const MPIResponseData& reply) {
         if (completion) completion(std::invoke(read, reply));
       });
}

inline CommandFrame sendForDelegate(MelvoManager& manager, CommandFrame frame,
                                    std::weak_ptr<MelvoManagerDelegate> delegate) {
  manager.setDelegate(std::move(delegate));
  if (frame) manager.writeData(*frame);
  return frame;
}

}  // namespace tessaro::melvo::MPICommandExecutor
