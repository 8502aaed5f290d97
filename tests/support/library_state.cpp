/*
 * Forwards the test fixtures' reset to the shared one in gsensor_testing.
 */
#include "library_state.hpp"

#include "library_reset.hpp"

namespace gsensor_test {

void resetLibraryState() {
    gsensor_testing::resetLibraryState();
}

}  // namespace gsensor_test
