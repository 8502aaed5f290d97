// The shared platform library has no test library: no scripts, no stand-ins, and
// no call log, so no platform call builds an entry for one.
#include "platform_state.hpp"

namespace vplatform::detail {

TestHooks *testHooks() {
    return nullptr;
}

}  // namespace vplatform::detail
