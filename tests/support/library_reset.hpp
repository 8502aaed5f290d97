// Puts libgsensor's process-wide tables back to their state at load, so that tests
// and benchmarks can start each case from an empty SDR cache and active table.
#pragma once

namespace gsensor_testing {

// Clears every exported table, count, flag and counter of libgsensor.
void resetLibraryState();

}  // namespace gsensor_testing
