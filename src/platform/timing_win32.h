// What the Windows DLL's entry point needs of the Windows clock.
#pragma once

namespace slu {

// Closes every thread's settle timer and frees the slot that holds them.
// Called when the DLL is unloaded while threads that waited live on; the
// threads' next wait, if the DLL is loaded again, makes a new timer.
void ReleaseSettleTimers() noexcept;

}  // namespace slu
