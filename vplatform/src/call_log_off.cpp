// What the shared platform library is at start. It has no reader of its call
// log, so the log stays off and no platform call builds an entry for it; and a
// program that installs no server of its own gets the start server (the profile
// of GSENSOR_PROFILE, else the built-in one) at its first request.
#include "platform_state.hpp"

namespace vplatform::detail {

bool callLogOnAtStart() {
    return false;
}

bool startsWithServer() {
    return true;
}

}  // namespace vplatform::detail
