// What the platform's entry points offer a test library: the names of the entry
// points, the record of one call, scripted IPMI answers and stand-ins, and the
// interface through which the platform asks for them. The platform itself keeps no
// script and no log: a program that links the test library (vplatform/testing.hpp)
// has its hooks, the shared platform library has none and pays nothing for them.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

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

// Runs inside CSDDAttach with the callback table, before the service keeps it.
using AttachHook = std::function<void(const CSSDSensorAPITable *callbacks)>;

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

namespace detail {

// The hooks of a test library. Every function is thread-safe and may be called
// from any platform entry point; none may call back into the platform.
class TestHooks {
public:
    virtual ~TestHooks() = default;
    // The result queued for `fn`, if any.
    virtual std::optional<int> scriptedResult(Fn fn) = 0;
    // A scripted answer of IPMI_DoIPMICmd for (netFn, cmd), if any.
    virtual std::optional<IpmiReply> scriptedIpmi(uint8_t netFn, uint8_t cmd,
                                                  const uint8_t *request, uint32_t length) = 0;
    // Whether calls are logged; log() appends one while they are.
    virtual bool logging() = 0;
    virtual void log(Call &&call) = 0;
    // The hook of onAttach, or an empty function; the stand-ins, or nullptr.
    virtual AttachHook attachHook() = 0;
    virtual const StandIns *standIns() = 0;
    // install() drops the scripts; reset() also the stand-ins and the log.
    virtual void clearScripts(bool everything) = 0;
};

// The program's hooks: nullptr in the shared platform library, the test library's
// in a program that links it. Defined once in each.
TestHooks *testHooks();

}  // namespace detail

}  // namespace vplatform
