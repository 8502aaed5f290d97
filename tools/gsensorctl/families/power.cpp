// The power and BMC family: BMC identity, the OEM power commands, the power
// restore and fan policies, and the BMC cold reset.
#include <cstring>
#include <string>
#include <vector>

#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "tool_common.hpp"

namespace gsensorctl {
namespace {

namespace ipmi = gsensor::ipmi;
using gsensor::detail::le16;
using gsensor::detail::le32;
using gsensor::tools::kExitUsage;
using gsensor::tools::parseNumber;
using gsensor::tools::usageError;

// The name of each Set Power Restore Policy value that sets a policy.
struct PolicyName {
    const char *name;
    uint8_t value;
};
constexpr PolicyName kRestorePolicies[] = {
    {"always-off", ipmi::restore_policy::kAlwaysOff},
    {"previous", ipmi::restore_policy::kPrevious},
    {"always-on", ipmi::restore_policy::kAlwaysOn},
};

// A failed handler; an error completion code is named in the message.
int failedCall(const Context &ctx, const char *handler, int status, uint8_t cc) {
    if (status == STATUS_COMPLETION_CODE)
        return failed(ctx, handler, status, completionDetail(cc));
    return failed(ctx, handler, status);
}

// --- bmc --------------------------------------------------------------------

int cmdBmc(const Context &ctx, const Args &args) {
    namespace dev = ipmi::device_id;
    if (!wordsAtMost(args, 0, "bmc"))
        return kExitUsage;
    uint8_t resp[16] = {};
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] { return GetBMCInfo(&len, sizeof resp, nullptr, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "GetBMCInfo", status);
    unsigned revisionByte = resp[dev::kRevisionByte];
    unsigned fwMajor = resp[dev::kFirmwareMajorByte] & dev::kFirmwareMajorMask;
    unsigned fwMinor = resp[dev::kFirmwareMinorByte];
    unsigned version = resp[dev::kIpmiVersionByte];
    char firmware[16];
    std::snprintf(firmware, sizeof firmware, "%u.%02x", fwMajor, fwMinor);  // minor is BCD
    // Two BCD digits: 0x45 is minor revision 45; a byte that is no BCD has no number.
    bool bcd = (fwMinor >> 4) <= 9 && (fwMinor & 0x0F) <= 9;
    Json fwMinorValue = bcd ? Json((fwMinor >> 4) * 10 + (fwMinor & 0x0F)) : Json();
    std::string ipmiVersion = std::to_string(version & 0x0F) + "." + std::to_string(version >> 4);
    Row r;
    r.field("deviceId", resp[dev::kDeviceIdByte])
        .field("deviceRevision", revisionByte & dev::kRevisionMask)
        .json("deviceSdrs", (revisionByte & dev::kProvidesDeviceSdrs) != 0)
        .field("firmware", firmware)
        .json("firmwareMajor", fwMajor)
        .json("firmwareMinor", fwMinorValue)
        .field("ipmiVersion", ipmiVersion);
    emit(ctx, r.toJson(),
         renderDetail(r,
                      {{"deviceId", "Device ID"},
                       {"deviceRevision", "Device revision"},
                       {"firmware", "Firmware revision"},
                       {"ipmiVersion", "IPMI version"}},
                      0, 19));
    return STATUS_OK;
}

// --- power ------------------------------------------------------------------

// The 4 request bytes of a power query: given in hex from word `first` on, or the
// default already in `req`. False (after the usage line) when they are not 4 bytes.
bool fourRequestBytes(const Args &args, size_t first, const char *command,
                      std::vector<uint8_t> *req) {
    if (args.words.size() <= first)
        return true;
    std::vector<std::string> hex(args.words.begin() + static_cast<std::ptrdiff_t>(first),
                                 args.words.end());
    if (parseHexBytes(hex, req) && req->size() == 4)
        return true;
    usageError(std::string(command) + " takes 4 request bytes in hex");
    return false;
}

std::string withUnit(unsigned long value, const char *unit) {
    return std::to_string(value) + " " + unit;
}

// Sends a power query of 4 request bytes (words from `first` on, or `req` as
// given) and copies the answer into `*record`; false with the exit status.
template <typename Record>
bool powerQuery(const Context &ctx, const Args &args, size_t first, const char *command,
                const char *handler, GSensorHandler *fn, std::vector<uint8_t> req, Record *record,
                int *exitCode) {
    if (!fourRequestBytes(args, first, command, &req)) {
        *exitCode = kExitUsage;
        return false;
    }
    uint8_t resp[sizeof(Record)] = {};
    uint32_t len = 4;
    int status = callLibrary(ctx, [&] { return fn(&len, sizeof resp, req.data(), resp); });
    if (status != STATUS_OK) {
        *exitCode = failedCall(ctx, handler, status, resp[0]);
        return false;
    }
    std::memcpy(record, resp, sizeof resp);
    return true;
}

int powerReading(const Context &ctx, const Args &args) {
    PowerReadingRecord p;
    int exitCode = 0;
    if (!powerQuery(ctx, args, 1, "power reading", "IPMIGetPowerReading", IPMIGetPowerReading,
                    {ipmi::power::kReadingModeSystem, 0, 0, 0}, &p, &exitCode))
        return exitCode;
    bool active = (p.readingState & ipmi::power::kReadingStateActive) != 0;
    Row r;
    r.field("currentW", le16(p.currentPower), withUnit(le16(p.currentPower), "W"))
        .field("minimumW", le16(p.minimumPower), withUnit(le16(p.minimumPower), "W"))
        .field("maximumW", le16(p.maximumPower), withUnit(le16(p.maximumPower), "W"))
        .field("averageW", le16(p.averagePower), withUnit(le16(p.averagePower), "W"))
        .field("timestamp", le32(p.timestamp))
        .field("periodMs", le32(p.reportingPeriod), withUnit(le32(p.reportingPeriod), "ms"))
        .field(
            "state", p.readingState,
            hex8(p.readingState) + (active ? " (measurement active)" : " (measurement inactive)"));
    emit(ctx, r.toJson(),
         renderDetail(r,
                      {{"currentW", "Current power"},
                       {"minimumW", "Minimum power"},
                       {"maximumW", "Maximum power"},
                       {"averageW", "Average power"},
                       {"timestamp", "Timestamp"},
                       {"periodMs", "Reporting period"},
                       {"state", "Reading state"}},
                      0, 19));
    return STATUS_OK;
}

int powerLimitGet(const Context &ctx, const Args &args) {
    PowerLimitRecord p;
    int exitCode = 0;
    if (!powerQuery(ctx, args, 2, "power limit get", "IPMIGetPowerLimit", IPMIGetPowerLimit,
                    {0, 0, 0, 0}, &p, &exitCode))
        return exitCode;
    Row r;
    r.field("exceptionActions", p.exceptionActions, hex8(p.exceptionActions))
        .field("limitW", le16(p.powerLimit), withUnit(le16(p.powerLimit), "W"))
        .field("correctionMs", le32(p.correctionTime), withUnit(le32(p.correctionTime), "ms"))
        .field("samplingS", le16(p.samplingPeriod), withUnit(le16(p.samplingPeriod), "s"));
    emit(ctx, r.toJson(),
         renderDetail(r,
                      {{"exceptionActions", "Exception actions"},
                       {"limitW", "Power limit"},
                       {"correctionMs", "Correction time"},
                       {"samplingS", "Sampling period"}},
                      0, 19));
    return STATUS_OK;
}

// A numeric option of `power limit set`; false after the usage line when it is
// given but not in [0, hi].
bool limitOption(const Args &args, const char *name, unsigned long hi, const char *what,
                 unsigned long *out) {
    const std::string *v = args.value(name);
    if (v == nullptr || parseNumber(*v, 0, hi, out))
        return true;
    usageError(std::string("--") + name + " takes " + what);
    return false;
}

int powerLimitSet(const Context &ctx, const Args &args) {
    unsigned long limit = 0, actions = 0, correction = 1000, sampling = 1;
    const std::string *v = args.value("limit");
    if (v == nullptr || !parseNumber(*v, 0, 0xFFFF, &limit)) {
        usageError("power limit set needs --limit WATTS (0..65535)");
        return kExitUsage;
    }
    if (!limitOption(args, "actions", 0xFF, "0..255", &actions) ||
        !limitOption(args, "correction", 0xFFFFFFFFul, "milliseconds", &correction) ||
        !limitOption(args, "sampling", 0xFFFF, "seconds (0..65535)", &sampling))
        return kExitUsage;
    PowerLimitRecord p = {};
    p.exceptionActions = static_cast<uint8_t>(actions);
    gsensor::detail::putLe16(p.powerLimit, static_cast<uint16_t>(limit));
    gsensor::detail::putLe32(p.correctionTime, static_cast<uint32_t>(correction));
    gsensor::detail::putLe16(p.samplingPeriod, static_cast<uint16_t>(sampling));
    uint8_t rec[sizeof p];
    std::memcpy(rec, &p, sizeof p);
    uint8_t resp[sizeof(PowerLimitRecord)] = {};
    uint32_t len = sizeof rec;
    int status = callLibrary(ctx, [&] { return IPMISetPowerLimit(&len, sizeof resp, rec, resp); });
    if (status != STATUS_OK)
        return failedCall(ctx, "IPMISetPowerLimit", status, resp[0]);
    emit(ctx, Row().json("completionCode", resp[0]).json("limitW", limit).toJson(),
         "Power limit set to " + withUnit(limit, "W") + "\n");
    return STATUS_OK;
}

int powerActivate(const Context &ctx, const Args &args) {
    static const PolicyName kRequests[] = {{"on", ipmi::power::kActivateOn},
                                           {"off", ipmi::power::kActivateOff},
                                           {"query", ipmi::power::kActivateQuery}};
    const std::string w = args.words.size() == 2 ? args.words[1] : "";
    const PolicyName *request = nullptr;
    for (const PolicyName &p : kRequests)
        if (w == p.name)
            request = &p;
    if (request == nullptr) {
        usageError("power activate takes on, off or query");
        return kExitUsage;
    }
    uint8_t value = request->value;
    uint8_t resp[4] = {};
    uint32_t len = 1;
    int status = callLibrary(
        ctx, [&] { return IPMIActivatePowerLimitFeature(&len, sizeof resp, &value, resp); });
    if (status != STATUS_OK)
        return failedCall(ctx, "IPMIActivatePowerLimitFeature", status, resp[0]);
    emit(ctx, Row().json("request", w).json("result", resp[0]).toJson(),
         "Power limit " + w + ": result " + hex8(resp[0]) + "\n");
    return STATUS_OK;
}

int cmdPower(const Context &ctx, const Args &args) {
    const std::string sub = args.words.empty() ? "" : args.words[0];
    if (sub == "reading")
        return powerReading(ctx, args);
    if (sub == "limit" && args.words.size() >= 2 && args.words[1] == "get")
        return powerLimitGet(ctx, args);
    if (sub == "limit" && args.words.size() == 2 && args.words[1] == "set")
        return powerLimitSet(ctx, args);
    if (sub == "activate")
        return powerActivate(ctx, args);
    usageError("power takes reading, limit get, limit set or activate");
    return kExitUsage;
}

// --- restore-policy, fan-policy, cold-reset ---------------------------------

int cmdRestorePolicy(const Context &ctx, const Args &args) {
    if (!wordsAtMost(args, 1, "restore-policy [query|always-off|previous|always-on]"))
        return kExitUsage;
    const std::string w = args.words.empty() ? "query" : args.words[0];
    uint8_t policy = ipmi::restore_policy::kNoChange;
    bool known = w == "query";
    for (const PolicyName &p : kRestorePolicies) {
        if (w == p.name) {
            policy = p.value;
            known = true;
        }
    }
    if (!known) {
        usageError("restore-policy takes query, always-off, previous or always-on");
        return kExitUsage;
    }
    uint8_t req[2] = {policy, 0x00};
    uint8_t resp[4] = {};
    uint32_t len = sizeof req;
    int status = callLibrary(ctx, [&] { return GetPowerPolicy(&len, sizeof resp, req, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "GetPowerPolicy", status);
    const char *name = "unknown";
    for (const PolicyName &p : kRestorePolicies)
        if (resp[1] == p.value)
            name = p.name;
    emit(ctx,
         Row()
             .json("request", w)
             .json("policy", resp[1])
             .json("policyName", name)
             .json("extra", jsonBytes(resp + 2, 2))
             .toJson(),
         "Power restore policy " + std::to_string(resp[1]) + " (" + name + ")\n");
    return STATUS_OK;
}

int cmdFanPolicy(const Context &ctx, const Args &args) {
    const std::string sub = args.words.empty() ? "" : args.words[0];
    uint8_t resp[4] = {};
    if (sub == "get" && args.words.size() == 1) {
        uint32_t len = 0;
        int status =
            callLibrary(ctx, [&] { return GetFanPolicy(&len, sizeof resp, nullptr, resp); });
        if (status != STATUS_OK)
            return failed(ctx, "GetFanPolicy", status);
        emit(ctx, Row().json("fanPolicy", resp[1]).toJson(),
             "Fan policy " + std::to_string(resp[1]) + "\n");
        return STATUS_OK;
    }
    unsigned long n;
    if (sub == "set" && args.words.size() == 2 && parseNumber(args.words[1], 0, 0xFF, &n)) {
        uint8_t req = static_cast<uint8_t>(n);
        uint32_t len = 1;
        int status = callLibrary(ctx, [&] { return SetFanPolicy(&len, sizeof resp, &req, resp); });
        if (status != STATUS_OK)
            return failed(ctx, "SetFanPolicy", status);
        emit(ctx, Row().json("fanPolicy", n).toJson(),
             "Fan policy set to " + std::to_string(n) + "\n");
        return STATUS_OK;
    }
    usageError("fan-policy takes get, or set N (0..255)");
    return kExitUsage;
}

int cmdColdReset(const Context &ctx, const Args &args) {
    if (!args.words.empty()) {
        usageError("cold-reset takes no arguments");
        return kExitUsage;
    }
    uint8_t resp[4] = {};
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] { return IPMIColdReset(&len, sizeof resp, nullptr, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "IPMIColdReset", status);
    emit(ctx, Row().json("reset", true).toJson(), "Cold reset sent to the BMC\n");
    return STATUS_OK;
}

// --- session privileges over LAN ---------------------------------------------

std::string word(const Args &args, size_t i) {
    return i < args.words.size() ? args.words[i] : "";
}

Privilege powerPrivilege(const Args &args) {
    bool sets = (word(args, 0) == "limit" && word(args, 1) == "set") ||
                (word(args, 0) == "activate" && word(args, 1) != "query");
    return sets ? Privilege::Operator : Privilege::User;
}

Privilege restorePolicyPrivilege(const Args &args) {
    return args.words.empty() || word(args, 0) == "query" ? Privilege::User : Privilege::Operator;
}

Privilege fanPolicyPrivilege(const Args &args) {
    return word(args, 0) == "set" ? Privilege::Operator : Privilege::User;
}

Privilege adminPrivilege(const Args &) {
    return Privilege::Admin;
}

}  // namespace

GSENSORCTL_FAMILY(
    power,
    {"power and BMC",
     20,
     {
         {"bmc", "bmc", "BMC identity (GetBMCInfo)", "", {}, cmdBmc},
         {"power",
          "power reading [HEX*4] | limit get [HEX*4] | limit set --limit W [--actions N]\n"
          "                            [--correction MS] [--sampling S] | activate on|off|query",
          "OEM power commands (IPMIGetPowerReading, IPMIGetPowerLimit, IPMISetPowerLimit,\n"
          "                  IPMIActivatePowerLimitFeature)",
          "reading sends 01 00 00 00 unless other request bytes are given.",
          {{"limit", true}, {"actions", true}, {"correction", true}, {"sampling", true}},
          cmdPower,
          powerPrivilege},
         {"restore-policy",
          "restore-policy [query|always-off|previous|always-on]",
          "power restore policy (GetPowerPolicy)",
          "query sends policy 03 (no change) and shows what the BMC reports.",
          {},
          cmdRestorePolicy,
          restorePolicyPrivilege},
         {"fan-policy",
          "fan-policy get | set N",
          "fan policy (GetFanPolicy, SetFanPolicy)",
          "",
          {},
          cmdFanPolicy,
          fanPolicyPrivilege},
         {"cold-reset",
          "cold-reset",
          "reset the BMC (IPMIColdReset)",
          "",
          {},
          cmdColdReset,
          adminPrivilege},
     }});

}  // namespace gsensorctl
