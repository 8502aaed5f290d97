// App, chassis, fan policy and OEM power commands of the virtual BMC.
#include "bmc/commands.hpp"

namespace vplatform::bmc {

Answer answerAppCommands(VirtualServer &, const Request &) { return std::nullopt; }
Answer answerChassisCommands(VirtualServer &, const Request &) { return std::nullopt; }
Answer answerFanPolicyCommands(VirtualServer &, const Request &) { return std::nullopt; }
Answer answerOemPowerCommands(VirtualServer &, const Request &) { return std::nullopt; }

}  // namespace vplatform::bmc
