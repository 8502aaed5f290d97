// The virtual BMC's message handler: every request is offered to the command
// families in turn.
#include "bmc/dispatcher.hpp"

namespace vplatform::bmc {

Bytes dispatch(VirtualServer &server, const Request &req) {
    using Family = Answer (*)(VirtualServer &, const Request &);
    static constexpr Family kFamilies[] = {
        answerSdrRepository,   answerSensorCommands,    answerPresentSensorOem, answerAppCommands,
        answerChassisCommands, answerFanPolicyCommands, answerOemPowerCommands,
    };
    for (Family family : kFamilies) {
        if (Answer answer = family(server, req)) {
            if (answer->empty())
                return completion(CompletionCode::Unspecified);  // an answer has a completion code
            return std::move(*answer);
        }
    }
    return completion(CompletionCode::InvalidCommand);
}

}  // namespace vplatform::bmc
