// The power and BMC family: BMC identity, the OEM power commands, the power
// restore and fan policies, and the BMC cold reset.
#include <cstring>
#include <string>
#include <vector>

#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/messages.hpp"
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
    // The word as typed on the command line and, for a restore policy, also as shown in the
    // answer. powerActivate reuses the type for its on, off and query requests.
    const char *name;
    uint8_t value;
};
// The "no change" value is left out on purpose: it sets no policy, so cmdRestorePolicy handles
// "query" apart from this table. The table is searched both by name, for the request, and by
// value, for the answer.
constexpr PolicyName kRestorePolicies[] = {
    {"always-off", ipmi::restore_policy::kAlwaysOff},
    {"previous", ipmi::restore_policy::kPrevious},
    {"always-on", ipmi::restore_policy::kAlwaysOn},
};

// Units in the words of the sensors' units.
constexpr const char *kWatts = "Watts";
constexpr const char *kMilliseconds = "milliseconds";
constexpr const char *kSeconds = "seconds";

// --- bmc --------------------------------------------------------------------

int cmdBmc(const Context &ctx, const Args &args) {
    namespace dev = ipmi::device_id;
    // No words are allowed, so a stray word ends the command before anything is sent.
    if (!wordsAtMost(args, 0, "bmc"))
        return kExitUsage;
    // Zeroed because the fields below are read at fixed offsets without a look at the returned
    // length; a byte that was not answered reads as 0.
    uint8_t resp[16] = {};
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] { return GetBMCInfo(&len, sizeof resp, nullptr, resp); });
    if (status != STATUS_OK)
        return failedCommand(ctx, "GetBMCInfo", status);
    unsigned revisionByte = resp[dev::kRevisionByte];
    // Only the bits under the mask belong to the major number, so the byte must not be printed as
    // it stands.
    unsigned fwMajor = resp[dev::kFirmwareMajorByte] & dev::kFirmwareMajorMask;
    unsigned fwMinor = resp[dev::kFirmwareMinorByte];
    unsigned version = resp[dev::kIpmiVersionByte];
    char firmware[16];
    // Printing the BCD byte in hex shows its decimal digits unchanged: major 2 with minor 0x45
    // gives "2.45". The longest result has 6 characters, so the buffer is ample.
    std::snprintf(firmware, sizeof firmware, "%u.%02x", fwMajor, fwMinor);  // minor is BCD
    // Two BCD digits: 0x45 is minor revision 45; a byte that is no BCD has no number.
    bool bcd = (fwMinor >> 4) <= 9 && (fwMinor & 0x0F) <= 9;
    // 0x45 becomes 4 * 10 + 5 = 45. For 0x4A the low digit is 10, so the JSON gets null rather
    // than a wrong number, while the firmware text still shows "4a".
    Json fwMinorValue = bcd ? Json((fwMinor >> 4) * 10 + (fwMinor & 0x0F)) : Json();
    // The major version is in the low four bits and the minor in the high four, the reverse of
    // reading order: 0x02 is "2.0" and 0x51 is "1.5".
    std::string ipmiVersion = std::to_string(version & 0x0F) + "." + std::to_string(version >> 4);
    Row r;
    // The entries added with json, such as the split firmware numbers, have no label in the list
    // below, so they serve programs and leave the text output short.
    r.field("deviceId", resp[dev::kDeviceIdByte])
        .field("deviceRevision", revisionByte & dev::kRevisionMask)
        .json("deviceSdrs", (revisionByte & dev::kProvidesDeviceSdrs) != 0)
        .field("firmware", firmware)
        .json("firmwareMajor", fwMajor)
        .json("firmwareMinor", fwMinorValue)
        .field("ipmiVersion", ipmiVersion);
    emitDetail(ctx, Json{{"bmc", r.toJson()}}, r,
               {{"deviceId", "Device ID"},
                {"deviceRevision", "Device revision"},
                {"firmware", "Firmware revision"},
                {"ipmiVersion", "IPMI version"}},
               19);
    return STATUS_OK;
}

// --- power ------------------------------------------------------------------

// The 4 request bytes of a power query: given in hex from word `first` on, or the
// default already in `req`. False (after the usage line) when they are not 4 bytes.
bool fourRequestBytes(const Args &args, size_t first, const char *command,
                      std::vector<uint8_t> *req) {
    // No words beyond the subcommand means that the caller's default bytes stay. For "power
    // reading", where `first` is 1, the single word "reading" ends here.
    if (args.words.size() <= first)
        return true;
    // All the remaining words are taken as hex, so a misspelt extra word is refused as a bad byte
    // instead of being ignored.
    std::vector<std::string> hex(args.words.begin() + static_cast<std::ptrdiff_t>(first),
                                 args.words.end());
    // Both conditions are needed: valid hex of 3 or 5 bytes is refused too, because powerQuery
    // announces a fixed length of 4 to the library.
    if (parseHexBytes(hex, req) && req->size() == 4)
        return true;
    usageError(std::string(command) + " takes 4 request bytes in hex");
    return false;
}

// DCMI exception actions.
std::string exceptionActionsText(uint8_t actions) {
    namespace pm = ipmi::oem::power_messages;
    // The single values are tested first, then the OEM range with both ends included. What is left
    // is "reserved", so each of the 256 byte values gets a text.
    if (actions == pm::kActionNone)
        return "no action";
    if (actions == pm::kActionPowerOff)
        return "hard power off and log";
    if (actions == pm::kActionLogOnly)
        return "log to the SEL only";
    if (actions >= pm::kActionFirstOem && actions <= pm::kActionLastOem)
        return "OEM action";
    return "reserved";
}

// Sends a power query of 4 request bytes (words from `first` on, or `req` as
// given) and copies the answer into `*record`; false with the exit status.
template <typename Record>
bool powerQuery(const Context &ctx, const Args &args, size_t first, const char *command,
                const char *handler, GSensorHandler *fn, std::vector<uint8_t> req, Record *record,
                int *exitCode) {
    // The words are checked before the library is called, so a typing error sends nothing. `req`
    // is the function's own copy, and replacing the default bytes does not reach the caller.
    if (!fourRequestBytes(args, first, command, &req)) {
        *exitCode = kExitUsage;
        return false;
    }
    // Sized by the record type and zeroed, so that the first byte, which is passed on when the
    // call fails, is defined even if no answer was written.
    uint8_t resp[sizeof(Record)] = {};
    // Must equal the number of request bytes: the defaults of the callers here all have 4, and
    // fourRequestBytes accepts nothing else.
    uint32_t len = 4;
    int status = callLibrary(ctx, [&] { return fn(&len, sizeof resp, req.data(), resp); });
    // On failure `*record` is left untouched and only `*exitCode` is set, so a caller must not
    // read its record after false.
    if (status != STATUS_OK) {
        *exitCode = failedCommand(ctx, handler, status, resp[0]);
        return false;
    }
    std::memcpy(record, resp, sizeof resp);
    return true;
}

int powerReading(const Context &ctx, const Args &args) {
    // Set before the query, so that it is in place when the query ends in failedCommand.
    setCommandWords("power reading");
    PowerReadingRecord p;
    int exitCode = 0;
    // The request bytes start at word 1, after "reading". Without them the default asks for the
    // system reading mode, followed by three zero bytes.
    if (!powerQuery(ctx, args, 1, "power reading", "IPMIGetPowerReading", IPMIGetPowerReading,
                    {ipmi::power::kReadingModeSystem, 0, 0, 0}, &p, &exitCode))
        return exitCode;
    // A single bit of the state byte tells whether the BMC is measuring. The byte itself is kept
    // in the output as well, since its other bits are not interpreted.
    bool active = (p.readingState & ipmi::power::kReadingStateActive) != 0;
    Row r;
    // The multi-byte fields are little-endian and are decoded here. The reading state takes three
    // forms: a number in JSON, hex with a remark in the text and bare hex in CSV, where a remark
    // would hinder a program that reads it.
    r.quantity("current", le16(p.currentPower), kWatts, 0)
        .quantity("minimum", le16(p.minimumPower), kWatts, 0)
        .quantity("maximum", le16(p.maximumPower), kWatts, 0)
        .quantity("average", le16(p.averagePower), kWatts, 0)
        .field("timestamp", le32(p.timestamp))
        .quantity("reportingPeriod", le32(p.reportingPeriod), kMilliseconds, 0)
        .field(
            "readingState", p.readingState,
            hex8(p.readingState) + (active ? " (measurement active)" : " (measurement inactive)"))
        .csv("readingState", hex8(p.readingState), "")
        .json("measurementActive", active);
    emitDetail(ctx, Json{{"powerReading", r.toJson()}}, r,
               {{"current", "Current power"},
                {"minimum", "Minimum power"},
                {"maximum", "Maximum power"},
                {"average", "Average power"},
                {"timestamp", "Timestamp"},
                {"reportingPeriod", "Reporting period"},
                {"readingState", "Reading state"}},
               19);
    return STATUS_OK;
}

// Shared by "limit get" and "limit set", so the settings before and after a change have the same
// keys and formats and can be compared field by field.
Row powerLimitRow(const PowerLimitRecord &p) {
    Row r;
    // As with the reading state, the text has hex and an explanation while CSV gets the bare hex;
    // the explanation is a separate entry in the JSON.
    r.field("exceptionActions", p.exceptionActions,
            hex8(p.exceptionActions) + " (" + exceptionActionsText(p.exceptionActions) + ")")
        .csv("exceptionActions", hex8(p.exceptionActions), "")
        .json("exceptionActionsText", exceptionActionsText(p.exceptionActions))
        .quantity("limit", le16(p.powerLimit), kWatts, 0)
        .quantity("correctionTime", le32(p.correctionTime), kMilliseconds, 0)
        .quantity("samplingPeriod", le16(p.samplingPeriod), kSeconds, 0);
    return r;
}

// The keys must match those of powerLimitRow. The order here is the order of the lines, for the
// plain listing as well as for the table and the CSV that powerLimitSet builds itself.
const std::vector<Label> kPowerLimitLabels = {{"exceptionActions", "Exception actions"},
                                              {"limit", "Power limit"},
                                              {"correctionTime", "Correction time"},
                                              {"samplingPeriod", "Sampling period"}};

int powerLimitGet(const Context &ctx, const Args &args) {
    setCommandWords("power limit get");
    PowerLimitRecord p;
    int exitCode = 0;
    // Words 0 and 1 are "limit" and "get", so request bytes start at word 2.
    if (!powerQuery(ctx, args, 2, "power limit get", "IPMIGetPowerLimit", IPMIGetPowerLimit,
                    {0, 0, 0, 0}, &p, &exitCode))
        return exitCode;
    Row r = powerLimitRow(p);
    emitDetail(ctx, Json{{"powerLimit", r.toJson()}}, r, kPowerLimitLabels, 19);
    return STATUS_OK;
}

// A numeric option of `power limit set`: false after the usage line when it is
// given but not in [0, hi]; `*given` tells whether it was given.
bool limitOption(const Args &args, const char *name, unsigned long hi, const char *what,
                 unsigned long *out, bool *given) {
    // A null pointer means that the option was not on the command line. The value alone could not
    // tell, since 0 is a valid setting.
    const std::string *v = args.value(name);
    *given = v != nullptr;
    // An absent option is a success and leaves `*out` as it was, so callers have to look at
    // `*given` before they use the value.
    if (v == nullptr || parseNumber(*v, 0, hi, out))
        return true;
    usageError(std::string("--") + name + " takes " + what);
    return false;
}

// Read, change what the user named, write back, read again: a set never
// changes a setting that the command line does not name.
int powerLimitSet(const Context &ctx, const Args &args) {
    setCommandWords("power limit set");
    // These zeros are only starting values. Each one is guarded by its flag below, so a 0 is sent
    // only when the user typed it or the BMC already had it.
    unsigned long limit = 0, actions = 0, correction = 0, sampling = 0;
    bool hasLimit = false, hasActions = false, hasCorrection = false, hasSampling = false;
    // The chain stops at the first bad option, so one usage line is printed. Each upper bound is
    // the largest value of its field (8 bits for the actions, 16 for limit and sampling, 32 for
    // the correction time), which is why the casts below lose nothing.
    if (!limitOption(args, "limit", 0xFFFF, "watts (0..65535)", &limit, &hasLimit) ||
        !limitOption(args, "actions", 0xFF, "0..255", &actions, &hasActions) ||
        !limitOption(args, "correction", 0xFFFFFFFFul, "milliseconds", &correction,
                     &hasCorrection) ||
        !limitOption(args, "sampling", 0xFFFF, "seconds (0..65535)", &sampling, &hasSampling))
        return kExitUsage;
    // Checked before the first exchange: with no option named there would be nothing to change,
    // and writing the same settings back would be pointless.
    if (!hasLimit && !hasActions && !hasCorrection && !hasSampling) {
        usageError(
            "power limit set needs at least one of --limit WATTS, --actions N, --correction MS, "
            "--sampling S");
        return kExitUsage;
    }
    // The write sends a whole record, so the settings that the user did not name must first be
    // read from the BMC. Words from index 2 on serve as the request bytes of this read and of the
    // one after the write.
    PowerLimitRecord before;
    int exitCode = 0;
    if (!powerQuery(ctx, args, 2, "power limit set", "IPMIGetPowerLimit", IPMIGetPowerLimit,
                    {0, 0, 0, 0}, &before, &exitCode))
        return exitCode;
    // The edits go into a copy, because `before` is still needed for the comparison at the end.
    PowerLimitRecord p = before;
    // The record came from an answer and now becomes a request, so the completion code of the read
    // must not travel back with it.
    p.completionCode = 0;
    // Lists the settings named on the command line, not those whose value differs: --limit 500 on
    // a limit that is already 500 still lists "limit".
    Json changed = Json::array();
    if (hasActions) {
        p.exceptionActions = static_cast<uint8_t>(actions);
        changed.push_back("exceptionActions");
    }
    if (hasLimit) {
        // Written byte by byte in the order that le16 reads: 500 is 0x01F4 and is stored as F4 01.
        gsensor::detail::putLe16(p.powerLimit, static_cast<uint16_t>(limit));
        changed.push_back("limit");
    }
    if (hasCorrection) {
        gsensor::detail::putLe32(p.correctionTime, static_cast<uint32_t>(correction));
        changed.push_back("correctionTime");
    }
    if (hasSampling) {
        gsensor::detail::putLe16(p.samplingPeriod, static_cast<uint16_t>(sampling));
        changed.push_back("samplingPeriod");
    }
    // The handler takes plain bytes, so the edited record is copied into a request buffer of the
    // same size.
    uint8_t rec[sizeof p];
    std::memcpy(rec, &p, sizeof p);
    uint8_t resp[sizeof(PowerLimitRecord)] = {};
    uint32_t len = sizeof rec;
    int status = callLibrary(ctx, [&] { return IPMISetPowerLimit(&len, sizeof resp, rec, resp); });
    // A refused write ends here without a second read, so the output shows no comparison that
    // could be taken for a change.
    if (status != STATUS_OK)
        return failedCommand(ctx, "IPMISetPowerLimit", status, resp[0]);
    // Read again instead of showing `p`, so that the AFTER column holds what the BMC reports and a
    // value it adjusted becomes visible.
    PowerLimitRecord after;
    if (!powerQuery(ctx, args, 2, "power limit set", "IPMIGetPowerLimit", IPMIGetPowerLimit,
                    {0, 0, 0, 0}, &after, &exitCode)) {
        // At this point the write has been accepted, but the command still ends with the error
        // status of the read. The extra message keeps the user from concluding that the limit is
        // unchanged.
        gsensor::tools::complain("the power limit was set, but reading it back failed");
        return exitCode;
    }
    const Row b = powerLimitRow(before), a = powerLimitRow(after);
    // One column for the values before, as wide as the widest of them, so that
    // every value after starts under its heading.
    size_t width = std::string("BEFORE").size();
    // Measures the text form, since the CSV does not use the column. The heading is the minimum,
    // so short values cannot push "AFTER" out of line.
    for (const Label &l : kPowerLimitLabels)
        width = std::max(width, b.textOf(l.key).size());
    // Two blanks separate the columns: a widest text of 16 characters makes a column of 18.
    width += 2;
    std::string heading = "BEFORE";
    heading.resize(width, ' ');
    // The 19 blanks stand over the label column and must stay equal to the width to which the
    // labels are padded in the loop.
    std::string text = std::string(19, ' ') + heading + "AFTER\n";
    std::string csv = "FIELD,BEFORE,AFTER,UNIT\n";
    for (const Label &l : kPowerLimitLabels) {
        std::string line = l.label;
        // resize pads a short label but would cut a long one. The longest here, "Exception
        // actions", has 17 characters and leaves a gap of two.
        line.resize(19, ' ');
        std::string was = b.textOf(l.key);
        was.resize(width, ' ');
        text += line + was + a.textOf(l.key) + "\n";
        // The exception actions are a plain field without a unit, so the pointer may be null and
        // the CSV cell is then left empty.
        const std::string *unit = a.unitOf(l.key);
        // The cells are joined without quoting, so no label, value or unit may contain a comma.
        // This is why the CSV form of the exception actions is bare hex.
        csv += std::string(l.label) + "," + b.csvValueOf(l.key) + "," + a.csvValueOf(l.key) + "," +
               (unit != nullptr ? *unit : "") + "\n";
    }
    // The JSON value carries both rows and the list of changes; the last argument is the table or
    // the CSV, whichever the options ask for.
    emit(ctx, Json{{"before", b.toJson()}, {"after", a.toJson()}, {"changed", changed}},
         ctx.csv ? csv : text);
    return STATUS_OK;
}

int powerActivate(const Context &ctx, const Args &args) {
    setCommandWords("power activate");
    // The words accepted after "activate", each with the byte that is sent for it. Adding a
    // request also means looking at powerPrivilege, which treats everything but "query" as a
    // change.
    static const PolicyName kRequests[] = {{"on", ipmi::power::kActivateOn},
                                           {"off", ipmi::power::kActivateOff},
                                           {"query", ipmi::power::kActivateQuery}};
    // Exactly two words are required. With any other number the word is empty, matches no name and
    // ends in the usage line below.
    const std::string w = args.words.size() == 2 ? args.words[1] : "";
    const PolicyName *request = nullptr;
    for (const PolicyName &p : kRequests)
        if (w == p.name)
            request = &p;
    if (request == nullptr) {
        usageError("power activate takes on, off or query");
        return kExitUsage;
    }
    // The table is constant, so the byte is copied into a local variable whose address can be
    // handed over as the request.
    uint8_t value = request->value;
    uint8_t resp[4] = {};
    uint32_t len = 1;
    int status = callLibrary(
        ctx, [&] { return IPMIActivatePowerLimitFeature(&len, sizeof resp, &value, resp); });
    if (status != STATUS_OK)
        return failedCommand(ctx, "IPMIActivatePowerLimitFeature", status, resp[0]);
    // The word that the user typed is shown next to the first byte of the answer, which is given
    // as a number in JSON and in hex in the text.
    Row r;
    r.field("request", w).field("result", resp[0], hex8(resp[0]));
    emitDetail(ctx, Json{{"activation", r.toJson()}}, r,
               {{"request", "Power limit activation"}, {"result", "Result"}}, 24);
    return STATUS_OK;
}

int cmdPower(const Context &ctx, const Args &args) {
    // Without words the name is empty, matches no subcommand and falls through to the usage line.
    // The subcommands check the words that follow themselves.
    const std::string sub = args.words.empty() ? "" : args.words[0];
    if (sub == "reading")
        return powerReading(ctx, args);
    // The size test has to come before the access to word 1; "power limit" alone fails it and ends
    // in the usage line.
    if (sub == "limit" && args.words.size() >= 2 && args.words[1] == "get")
        return powerLimitGet(ctx, args);
    if (sub == "limit" && args.words.size() >= 2 && args.words[1] == "set")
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
    // Leaving out the word is the same as "query", so the bare command does not alter the policy.
    const std::string w = args.words.empty() ? "query" : args.words[0];
    // Starts at "no change" and keeps that value for "query", because the policy is read with the
    // same command that sets it.
    uint8_t policy = ipmi::restore_policy::kNoChange;
    bool known = w == "query";
    // A match replaces both the value and the flag. A misspelt word leaves `known` false and must
    // not reach the call, where it would look like a query.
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
    // Even a query sends both bytes; the second is 0 in either case.
    uint8_t req[2] = {policy, 0x00};
    uint8_t resp[4] = {};
    uint32_t len = sizeof req;
    int status = callLibrary(ctx, [&] { return GetPowerPolicy(&len, sizeof resp, req, resp); });
    if (status != STATUS_OK)
        return failedCommand(ctx, "GetPowerPolicy", status);
    // The name is looked up from the value in the answer, not from the word typed, so it shows the
    // policy that the BMC reports. A value outside the table gives "unknown", with the number
    // still in the output.
    const char *name = "unknown";
    for (const PolicyName &p : kRestorePolicies)
        if (resp[1] == p.value)
            name = p.name;
    // The request word and the last two answer bytes go to the JSON only; the text shows just the
    // policy.
    Row r;
    r.json("request", w)
        .field("policy", resp[1], name)
        .json("policyName", name)
        .json("extra", jsonBytes(resp + 2, 2));
    emitDetail(ctx, Json{{"restorePolicy", r.toJson()}}, r, {{"policy", "Power restore policy"}},
               21);
    return STATUS_OK;
}

int cmdFanPolicy(const Context &ctx, const Args &args) {
    const std::string sub = args.words.empty() ? "" : args.words[0];
    uint8_t resp[4] = {};
    // The number of words is part of the test, so "get 5" is not taken as "get" but falls through
    // to the usage line.
    if (sub == "get" && args.words.size() == 1) {
        uint32_t len = 0;
        int status =
            callLibrary(ctx, [&] { return GetFanPolicy(&len, sizeof resp, nullptr, resp); });
        // Comes after the library call but before failedCommand, so the failure path already has
        // the full command words.
        setCommandWords("fan-policy get");
        if (status != STATUS_OK)
            return failedCommand(ctx, "GetFanPolicy", status);
        Row r;
        r.field("fanPolicy", resp[1]);
        emitDetail(ctx, r.toJson(), r, {{"fanPolicy", "Fan policy"}}, 11);
        return STATUS_OK;
    }
    unsigned long n;
    // The order of the conditions matters: word 1 exists only after the size test, and `n` has a
    // value only once parseNumber succeeds. The bound 0xFF makes the cast to one byte lossless.
    if (sub == "set" && args.words.size() == 2 && parseNumber(args.words[1], 0, 0xFF, &n)) {
        uint8_t req = static_cast<uint8_t>(n);
        uint32_t len = 1;
        int status = callLibrary(ctx, [&] { return SetFanPolicy(&len, sizeof resp, &req, resp); });
        setCommandWords("fan-policy set");
        if (status != STATUS_OK)
            return failedCommand(ctx, "SetFanPolicy", status);
        Row r;
        // This is the number that was sent. Unlike the power limit, the policy is not read back,
        // so "fan-policy get" is the way to see what the BMC holds.
        r.field("fanPolicy", n);
        emitDetail(ctx, r.toJson(), r, {{"fanPolicy", "Fan policy set to"}}, 18);
        return STATUS_OK;
    }
    usageError("fan-policy takes get, or set N (0..255)");
    return kExitUsage;
}

int cmdColdReset(const Context &ctx, const Args &args) {
    // Refusing stray words matters more here than for a query, since the command resets the BMC as
    // soon as it runs.
    if (!args.words.empty()) {
        usageError("cold-reset takes no arguments");
        return kExitUsage;
    }
    uint8_t resp[4] = {};
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] { return IPMIColdReset(&len, sizeof resp, nullptr, resp); });
    if (status != STATUS_OK)
        return failedCommand(ctx, "IPMIColdReset", status);
    Row r;
    // The text says "sent" because success covers only the request: nothing here waits for the BMC
    // to come back.
    r.field("coldReset", Json(true), "sent to the BMC");
    emitDetail(ctx, r.toJson(), r, {{"coldReset", "Cold reset"}}, 11);
    return STATUS_OK;
}

// --- session privileges over LAN ---------------------------------------------

std::string word(const Args &args, size_t i) {
    // A missing word reads as empty, so the privilege functions below can compare words without
    // checking how many there are.
    return i < args.words.size() ? args.words[i] : "";
}

Privilege powerPrivilege(const Args &args) {
    // The words are judged without being validated, and doubt counts as a change: "activate" with
    // no word or a misspelt one asks for Operator. "activate query", "limit get" and "reading"
    // need only User.
    bool sets = (word(args, 0) == "limit" && word(args, 1) == "set") ||
                (word(args, 0) == "activate" && word(args, 1) != "query");
    return sets ? Privilege::Operator : Privilege::User;
}

// Even the query is a Set Power Restore Policy (with "no change") at the BMC,
// which IPMI grants to operators.
Privilege restorePolicyPrivilege(const Args &) {
    return Privilege::Operator;
}

Privilege fanPolicyPrivilege(const Args &args) {
    // Only "set" changes the policy. A missing or misspelt word asks for User and is refused by
    // the handler's usage line.
    return word(args, 0) == "set" ? Privilege::Operator : Privilege::User;
}

Privilege adminPrivilege(const Args &) {
    return Privilege::Admin;
}

}  // namespace

// The four options are declared for the whole power command, though only "limit set" reads them. A
// command that changes something has a privilege function as its last entry, while bmc, which only
// reads, has none. A new subcommand that writes must be added to the matching function too.
GSENSORCTL_FAMILY(
    power, {"power and BMC",
            20,
            {
                {"bmc", "bmc", "BMC identity (GetBMCInfo)", "", {}, cmdBmc},
                {"power",
                 "power reading [HEX*4] | limit get [HEX*4] | limit set [HEX*4] [--limit W]\n"
                 "                            [--actions N] [--correction MS] [--sampling S] |\n"
                 "                            activate on|off|query",
                 "OEM power commands (IPMIGetPowerReading, IPMIGetPowerLimit, IPMISetPowerLimit,\n"
                 "                  IPMIActivatePowerLimitFeature)",
                 "reading sends 01 00 00 00 unless other request bytes are given; limit get\n"
                 "and limit set read the limit with 00 00 00 00 unless others are given.\n"
                 "limit set reads the current settings, changes only those given (at least\n"
                 "one of --limit, --actions, --correction, --sampling), writes them back and\n"
                 "shows them before and after (JSON: \"before\", \"after\", \"changed\").",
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
