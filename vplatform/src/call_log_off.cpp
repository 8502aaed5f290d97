// The shared platform library has no reader of its call log, so the log stays off
// and no platform call builds an entry for it.
#include "platform_state.hpp"

namespace vplatform::detail {

bool callLogOnAtStart() {
    return false;
}

}  // namespace vplatform::detail
