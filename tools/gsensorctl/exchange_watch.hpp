// The IPMI exchanges of a run, watched on their way to the BMC: the last one
// that failed (which command, which completion code, or why the transport got
// no answer), so that a failed handler's message says why; and the SDR records
// read, for the progress line of a slow repository read over LAN.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vplatform/vplatform.hpp"

namespace gsensorctl {

// Puts a watch between the platform and `inner`, the transport that reaches
// the BMC. With `progress`, each new SDR record that the library starts to
// read rewrites one line on stderr: "gsensorctl: reading SDR record 12 of 47".
void watchExchanges(std::unique_ptr<vplatform::Transport> inner, bool progress);

// Marks the start of one library call: failures before it are forgotten.
void beginCall();
// Clears the progress line, if one was shown, at the end of a library call.
void endCall();

// Why the exchanges since beginCall() failed, as a sentence part ("Get Sensor
// Reading of sensor 0x05 answered completion code 0xCB (not present)", "no
// answer from the BMC to Get SDR: session timeout"), or "" when every
// exchange was answered with completion code 0x00.
std::string failureSinceCall();

// Whether an exchange since beginCall() got no answer at all.
bool noAnswerSinceCall();
// The sensor numbers whose Get Sensor Reading got no answer since beginCall().
std::vector<uint8_t> unansweredReadingsSinceCall();

// The error completion code of the last exchange since beginCall() that the
// BMC answered with one (none when the last failure got no answer).
std::optional<uint8_t> failureCompletionCode();

// The name of a completion code ("invalid command"); nullptr for one that IPMI
// does not name.
const char *completionCodeName(uint8_t cc);

// An IPMI command for people: "Get SDR", "OEM power request 0x47", ...
std::string commandName(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen);

}  // namespace gsensorctl
