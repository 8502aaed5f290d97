// Test library of the virtual platform: scripted answers of the platform's entry
// points, stand-ins for single sensor-service calls, and the call log.
//
// Tests script any answer of the platform symbols ahead of time and read back, in
// order, every call that the library made into the platform, together with each
// pause (usleep, sleep) and syslog message when the test hooks are linked.
//
//   vplatform::install(std::move(server));
//   vplatform::scriptIpmi(0x0A, 0x23, vplatform::IpmiReply::completion(0xC5));
//   vplatform::scriptResult(vplatform::Fn::sdr_init, 5);
//   ...
//   EXPECT_EQ(vplatform::callsOf(vplatform::Fn::CSDDAttach).size(), 1u);
//
// Programs that link this library get the platform linked into them, with the
// call log on from the start and after every reset(); the shared platform
// library keeps its log off and has no way to script it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "sensor_service.h"
#include "vplatform/hooks.hpp"
#include "vplatform/vplatform.hpp"

namespace vplatform {

// Queues `reply` for the next `times` requests of (netFn, cmd); queued replies are
// used in order before the virtual BMC answers again.
void scriptIpmi(uint8_t netFn, uint8_t cmd, const IpmiReply &reply, int times = 1);
// A handler consulted for every request before the queues; nullopt lets it pass.
using IpmiHandler =
    std::function<std::optional<IpmiReply>(uint8_t netFn, uint8_t cmd, const Bytes &request)>;
void setIpmiHandler(IpmiHandler handler);

// Queues a result for the next `times` calls of a platform entry point. A scripted
// non-zero result fails the call without touching its outputs; a scripted 0 lets
// the call do its work.
void scriptResult(Fn fn, int result, int times = 1);

// Runs `hook` inside CSDDAttach with the callback table, before the service keeps it.
void onAttach(AttachHook hook);

// Consults `*standIns` (kept by the caller) on every such call until reset() or
// another call; nullptr ends it. install() keeps them.
void useStandIns(const StandIns *standIns);

// The live log: read it once the calls of interest have returned.
const std::vector<Call> &calls();
std::vector<Call> callsOf(Fn fn);
std::vector<Call> ipmiCalls(uint8_t netFn, uint8_t cmd);
// Pauses in order, in microseconds (sleep(s) counts as s * 1000000).
std::vector<long> pauses();
std::vector<std::string> syslogMessages();
void clearCalls();
// Adds a call (the test hooks' pauses and messages) while the log is on.
void recordCall(Call call);
// Off: nothing is recorded, and a platform call builds no log entry at all
// (long-running tests, benchmarks). On from the start and after reset().
void setCallLog(bool enabled);
bool callLogEnabled();

}  // namespace vplatform
