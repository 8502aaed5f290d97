// The virtual BMC's message handler.
#pragma once

#include "bmc/commands.hpp"

namespace vplatform::bmc {

// Asks each command family in turn; InvalidCommand when none serves the request.
Bytes dispatch(VirtualServer &server, const Request &req);

}  // namespace vplatform::bmc
