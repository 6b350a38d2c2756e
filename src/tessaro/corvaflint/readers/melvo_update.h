// Brings the Bluetooth reader's software and configuration up to the gateway's list.
#pragma once

#include <functional>

namespace tessaro::corvaflint {

/// Runs on the main loop, and calls one of the two: `nothingToDo` also if the list cannot be had, or `updating`
/// before the downloads begin. A file that cannot be fetched, or that the reader refuses, is passed over.
void updateMelvoIfNeeded(std::function<void()> nothingToDo, std::function<void()> updating);

}  // namespace tessaro::corvaflint
