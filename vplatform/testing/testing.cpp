// The test library's side of the platform: scripts, stand-ins and the call log,
// kept in the platform's own state (platform_state.hpp).
#include "vplatform/testing.hpp"

#include <ostream>

#include "bios.h"
#include "ipmi_transport.h"
#include "platform_state.hpp"
#include "pwrcap.h"
#include "sdr_library.h"
#include "sensor_service.h"

namespace vplatform {

namespace detail {

namespace {

// libgsensor.so calls the platform's entry points, but a program takes from a
// static archive only what its own objects refer to: this table makes every
// entry point part of any program that links the test library.
__attribute__((used)) const void *const kEntryPoints[] = {
    reinterpret_cast<const void *>(&IPMI_DoIPMICmd),
    reinterpret_cast<const void *>(&sdr_init),
    reinterpret_cast<const void *>(&CSDDAttach),
    reinterpret_cast<const void *>(&GetMemoryItems),
    reinterpret_cast<const void *>(&pwrcap_get_activation_status),
};

}  // namespace

// Tests read the log of every call from their start.
bool callLogOnAtStart() {
    return true;
}

// Tests start from an empty server and install the one they need.
bool startsWithServer() {
    return false;
}

}  // namespace detail

namespace {

constexpr const char *kNames[kFnCount] = {
    "IPMI_DoIPMICmd",
    "sdr_init",
    "sdr_init_readonly",
    "get_sensor_number",
    "ipmi_get_sensor_reading",
    "sdrlib:IPMI",
    "sensor:IPMI",
    "CSDDAttach",
    "CSDDDetach",
    "CSDDGetSensorsTobeMonitored",
    "CSSSDRGetAttribute",
    "CSDDGetSensorStaticInformation",
    "CSDDGetSensorDynamicInformation",
    "CSDDGetSensorThresholds",
    "GetMemoryItems",
    "GetMemoryInfo",
    "GetTalmirESRCapabilities",
    "pwrcap_get_activation_status",
    "pwrcap_get_cap_bounds",
    "pwrcap_get_pwr_ctrl_status",
    "pwrcap_get_pwr_ctrl_data",
    "pwrcap_set_blade_config",
    "pwrcap_activate_limit",
    "usleep",
    "sleep",
    "syslog",
};

template <typename Keep>
std::vector<Call> select(Keep &&keep) {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    std::vector<Call> out;
    for (const Call &c : l.calls) {
        if (keep(c))
            out.push_back(c);
    }
    return out;
}

}  // namespace

const char *nameOf(Fn fn) {
    const size_t i = static_cast<size_t>(fn);
    return i < kFnCount ? kNames[i] : "?";
}

std::ostream &operator<<(std::ostream &out, Fn fn) {
    return out << nameOf(fn);
}

bool isPwrcap(Fn fn) {
    return fn >= Fn::pwrcap_get_activation_status && fn <= Fn::pwrcap_activate_limit;
}

void scriptIpmi(uint8_t netFn, uint8_t cmd, const IpmiReply &reply, int times) {
    detail::Scripts &s = detail::scripts();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto &queue = s.ipmi[static_cast<uint16_t>(netFn << 8 | cmd)];
    for (int i = 0; i < times; ++i)
        queue.push_back(reply);
    s.recount();
}

void setIpmiHandler(IpmiHandler handler) {
    detail::Scripts &s = detail::scripts();
    auto kept = handler ? std::make_shared<IpmiHandler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.handler = std::move(kept);
    s.recount();
}

void scriptResult(Fn fn, int result, int times) {
    detail::Scripts &s = detail::scripts();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto &queue = s.results[static_cast<size_t>(fn)];
    for (int i = 0; i < times; ++i)
        queue.push_back(result);
    s.recount();
}

void onAttach(AttachHook hook) {
    detail::Scripts &s = detail::scripts();
    auto kept = hook ? std::make_shared<AttachHook>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.attach = std::move(kept);
    s.recount();
}

void useStandIns(const StandIns *standIns) {
    detail::scripts().standIns.store(standIns, std::memory_order_release);
}

const std::vector<Call> &calls() {
    return detail::callLog().calls;
}

std::vector<Call> callsOf(Fn fn) {
    return select([fn](const Call &c) { return c.fn == fn; });
}

std::vector<Call> ipmiCalls(uint8_t netFn, uint8_t cmd) {
    return select([&](const Call &c) {
        return c.fn == Fn::IPMI_DoIPMICmd && c.netFn == netFn && c.cmd == cmd;
    });
}

std::vector<long> pauses() {
    std::vector<long> out;
    for (const Call &c :
         select([](const Call &c) { return c.fn == Fn::usleep || c.fn == Fn::sleep; }))
        out.push_back(c.fn == Fn::sleep ? c.arg * 1000000L : c.arg);
    return out;
}

std::vector<std::string> syslogMessages() {
    std::vector<std::string> out;
    for (const Call &c : select([](const Call &c) { return c.fn == Fn::syslog; }))
        out.push_back(c.text);
    return out;
}

void clearCalls() {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.calls.clear();
}

void recordCall(Call call) {
    detail::log(std::move(call));
}

void setCallLog(bool enabled) {
    detail::CallLog &l = detail::callLog();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.enabled.store(enabled, std::memory_order_relaxed);
}

bool callLogEnabled() {
    return detail::logging();
}

}  // namespace vplatform
