// Control of the test hooks' usleep and sleep (hooks.cpp), for programs that
// run threads of their own which must really wait.
#pragma once

namespace vplatform::testing {

// From now on only the pauses of the calling thread are intercepted (recorded
// and skipped); every other thread sleeps for real. A fuzzing engine's watchdog
// thread, for one, measures time with sleep.
void interceptPausesOnlyOnThisThread();

}  // namespace vplatform::testing
