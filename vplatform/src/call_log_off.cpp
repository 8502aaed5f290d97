// The shared platform library has no test library: no scripts, no stand-ins, and
// no call log, so no platform call builds an entry for one. A program that
// installs no server of its own gets the start server (the profile of
// GSENSOR_PROFILE, else the built-in one) at its first request.
#include "platform_state.hpp"

namespace vplatform::detail {

TestHooks *testHooks() {
    return nullptr;
}

bool startsWithServer() {
    return true;
}

}  // namespace vplatform::detail
