/*
 * Runs delayed and posted calls on their loops, with rising serials that let a task see on its
 * turn that it was cancelled or replaced.
 */
#include "tessaro/navok/old_firmware/agenda.h"

namespace tessaro::navok::old_firmware {

void Agenda::schedule(Call call, const platform::RunLoop& loop, platform::Duration delay, platform::Task work) {
  cancel(call);
  const std::uint64_t serial = ++lastSerial_;
  auto task = guard_([this, call, serial, work = std::move(work)] {
    const auto entry = pending_.find(call);
    // A fired timer can no longer be stopped; a missing entry or newer serial stops its work here.
    if (entry == pending_.end() || entry->second.serial != serial) return;
    // Erased first so that the work can schedule the same call again.
    pending_.erase(entry);
    work();
  });
  pending_.emplace(call, Pending{loop, loop.postAfter(delay, std::move(task)), serial});
}

void Agenda::post(const platform::RunLoop& loop, platform::Task work) {
  loop.post(guard_([this, serial = ++lastSerial_, work = std::move(work)] {
    if (serial > lastCancelledSerial_) work();
  }));
}

void Agenda::cancel(Call call) {
  if (const auto entry = pending_.extract(call)) entry.mapped().timer.cancel();
}

void Agenda::cancelOnThisThread(Call call) {
  const auto entry = pending_.find(call);
  if (entry != pending_.end() && entry->second.loop.isCurrent()) cancel(call);
}

void Agenda::cancelAllOnThisThread() {
  // Steps on first, as the call may erase this entry.
  for (auto entry = pending_.begin(); entry != pending_.end();) cancelOnThisThread((entry++)->first);
}

void Agenda::cancelAll() {
  while (!pending_.empty()) cancel(pending_.begin()->first);
  // Posted tasks have no entry, so this mark stops them: after 5, only serials from 6 on run.
  lastCancelledSerial_ = lastSerial_;
}

}  // namespace tessaro::navok::old_firmware
