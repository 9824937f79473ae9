// The loop that steps the engine (the progress window's message loop, or the
// loop of CheckVersion) sleeps between steps until something may have
// changed: the transport's workers wake it when a download has moved on.
#pragma once
#include <functional>

namespace shell {

// Makes the loop that steps the engine run a step soon; nothing when no loop
// has set its waking. The engine's settings carry this to the transport.
// REQUIRES: any thread.
void wakeEngineLoop();

// The running loop's own way of being woken (quick, never blocking, callable
// from any thread); none while no loop runs.
// REQUIRES: the thread that steps the engine.
void setEngineLoopWake(std::function<void()> wake);

}  // namespace shell
