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
#include "vplatform/vplatform.hpp"

namespace vplatform {

// The platform's entry points by their C names, and the events that the test
// hooks and the SDR library add to the call log.
enum class Fn : uint8_t {
    IPMI_DoIPMICmd,
    sdr_init,
    sdr_init_readonly,
    get_sensor_number,
    ipmi_get_sensor_reading,
    sdrlib_IPMI,  // the SDR library's own exchanges with the BMC, below IPMI_DoIPMICmd
    sensor_IPMI,  // the sensor service's commands to a sensor's owner and LUN
    CSDDAttach,
    CSDDDetach,
    CSDDGetSensorsTobeMonitored,
    CSSSDRGetAttribute,
    CSDDGetSensorStaticInformation,
    CSDDGetSensorDynamicInformation,
    CSDDGetSensorThresholds,
    GetMemoryItems,
    GetMemoryInfo,
    GetTalmirESRCapabilities,
    pwrcap_get_activation_status,
    pwrcap_get_cap_bounds,
    pwrcap_get_pwr_ctrl_status,
    pwrcap_get_pwr_ctrl_data,
    pwrcap_set_blade_config,
    pwrcap_activate_limit,
    usleep,  // test hooks
    sleep,
    syslog,
};
constexpr size_t kFnCount = static_cast<size_t>(Fn::syslog) + 1;

// "IPMI_DoIPMICmd", "sdr_init", ..., "sdrlib:IPMI" and "sensor:IPMI" for the exchanges.
const char *nameOf(Fn fn);
std::ostream &operator<<(std::ostream &out, Fn fn);
// The power-capping library's entry points.
bool isPwrcap(Fn fn);

// A scripted answer of IPMI_DoIPMICmd.
struct IpmiReply {
    int result = 0;  // transport result; non-zero: no answer
    Bytes bytes;     // answer, completion code first
    bool passToBmc = false;

    static IpmiReply answer(Bytes b) { return IpmiReply{0, std::move(b), false}; }
    static IpmiReply completion(uint8_t cc) { return IpmiReply{0, Bytes{cc}, false}; }
    static IpmiReply transportFailure(int result = 1) { return IpmiReply{result, {}, false}; }
    static IpmiReply bmc() { return IpmiReply{0, {}, true}; }  // let the virtual BMC answer
};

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

// Runs inside CSDDAttach with the callback table, before the service keeps it.
using AttachHook = std::function<void(const CSSDSensorAPITable *callbacks)>;
void onAttach(AttachHook hook);

// Stand-ins for single calls of the sensor service and the SDR library, so that the
// library can be fed outputs the platform would never give (texts that fill their
// whole buffer, status indices out of range, over-long lists, odd reading records).
// A set function runs in place of the platform's own call, which is then neither
// scripted nor logged; an empty one leaves the call to the platform.
struct StandIns {
    std::function<int(int sensor, uint8_t *record)> sensorReading;  // ipmi_get_sensor_reading
    std::function<int(uint8_t *list, const uint8_t *sdr)> monitored;
    std::function<int(const uint8_t *sdr, int attribute)> attribute;
    std::function<int(const uint8_t *sdr, uint8_t *readingType, uint8_t *sensorType,
                      uint16_t *nameLen, char *name, uint16_t *secondLen, char *secondText,
                      uint16_t *thirdLen, char *thirdText, int sensorNumber)>
        staticInfo;
    std::function<int(const uint8_t *sdr, uint32_t *value, uint16_t *stateWord,
                      uint16_t *readingLen, char *readingText, uint16_t *stateLen, char *stateText,
                      uint16_t *statusIndex, int sensorNumber)>
        dynamicInfo;
    std::function<int(const uint8_t *sdr, uint8_t *mask, uint8_t *values, char *texts)> thresholds;
};
// Consults `*standIns` (kept by the caller) on every such call until reset() or
// another call; nullptr ends it. install() keeps them.
void useStandIns(const StandIns *standIns);

// One call into the platform, or a pause or syslog message seen by the test hooks.
struct Call {
    Fn fn = Fn::IPMI_DoIPMICmd;
    uint8_t netFn = 0;  // IPMI_DoIPMICmd, sdrlib_IPMI, sensor_IPMI
    uint8_t cmd = 0;
    Bytes request;     // IPMI request data, bytes handed to the power-capping library
    Bytes answer;      // IPMI answer bytes as delivered, bytes handed back
    int result = 0;    // the call's result
    long arg = 0;      // sensor number, microseconds, seconds, syslog priority
    std::string text;  // name argument, formatted syslog message
};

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
