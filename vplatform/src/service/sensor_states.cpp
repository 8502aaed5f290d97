#include "service/sensor_states.hpp"

#include <cstddef>

#include "ipmi/sdr_layout.hpp"

namespace vplatform::service {

namespace {

// One state of a discrete sensor. Its bit offset isn't stored: it is the element's position in its
// array, so adding or removing an entry anywhere but at the end changes the meaning of every later
// bit.
struct OffsetMeaning {
    const char *text;
    uint16_t status;
};

// A view of one array of meanings, which it doesn't own. The arrays are namespace constants, so
// the pointer stays valid for the whole run.
struct OffsetTable {
    uint8_t code;  // event/reading type, or sensor type for sensor-specific sensors
    const OffsetMeaning *offsets;
    size_t count;
};

// N is deduced from the array itself, so count follows when an entry is added and can't drift from
// the real length that discreteState uses as its bound.
template <size_t N>
constexpr OffsetTable table(uint8_t code, const OffsetMeaning (&offsets)[N]) {
    return {code, offsets, N};
}

// Short names to keep the tables readable. Their numeric order matters: discreteState compares
// them with >, so a more severe status must have the larger value.
constexpr uint16_t OK = kStatusOk, INFO = kStatusInformational, NC = kStatusNonCritical,
                   CR = kStatusCritical, NR = kStatusNonRecoverable;

// Generic event/reading types 0x02-0x0C.
constexpr OffsetMeaning kDmiUsage[] = {{"idle", OK}, {"active", OK}, {"busy", INFO}};
// An asserted state is only INFO, which for a non-threshold sensor is not yet an alarm.
constexpr OffsetMeaning kDigitalState[] = {{"deasserted", OK}, {"asserted", INFO}};
constexpr OffsetMeaning kPredictiveFailure[] = {{"predictive failure deasserted", OK},
                                                {"predictive failure", NC}};
constexpr OffsetMeaning kLimit[] = {{"limit not exceeded", OK}, {"limit exceeded", NC}};
constexpr OffsetMeaning kPerformance[] = {{"performance met", OK}, {"performance lags", NC}};
// The repeated texts are needed as placeholders for their bits: offsets 1 and 4 both read
// "non-critical", and dropping the second would turn bit 7 from "monitor" into "informational".
constexpr OffsetMeaning kSeverity[] = {{"ok", OK},
                                       {"non-critical", NC},
                                       {"critical", CR},
                                       {"non-recoverable", NR},
                                       {"non-critical", NC},
                                       {"critical", CR},
                                       {"non-recoverable", NR},
                                       {"monitor", INFO},
                                       {"informational", INFO}};
// Offset 0 is the absent state here, while in kEntityPresence offset 0 is "present"; the two can't
// share a table.
constexpr OffsetMeaning kPresence[] = {{"removed", INFO}, {"inserted", OK}};
constexpr OffsetMeaning kEnable[] = {{"disabled", INFO}, {"enabled", OK}};
constexpr OffsetMeaning kAvailability[] = {
    {"running", OK},  {"in test", INFO},    {"power off", INFO},
    {"on line", OK},  {"off line", NC},     {"off duty", INFO},
    {"degraded", NC}, {"power save", INFO}, {"install error", CR}};
constexpr OffsetMeaning kRedundancy[] = {
    {"fully redundant", OK},     {"redundancy lost", CR},    {"redundancy degraded", NC},
    {"non-redundant", NC},       {"non-redundant", NC},      {"insufficient resources", CR},
    {"redundancy degraded", NC}, {"redundancy degraded", NC}};
// Sleeping and off states count as OK, so a powered-down system raises no alarm through this
// table. It fills offsets 0 to 13; bit 14 gets the numbered fallback text.
constexpr OffsetMeaning kAcpiState[] = {
    {"S0/G0 working", OK},  {"S1 sleeping", OK},       {"S2 sleeping", OK},
    {"S3 sleeping", OK},    {"S4 hibernating", OK},    {"S5/G2 soft off", OK},
    {"S4/S5 soft off", OK}, {"G3 mechanical off", OK}, {"sleeping", OK},
    {"G1 sleeping", OK},    {"S5 override", OK},       {"legacy on", OK},
    {"legacy off", OK},     {"unknown", INFO}};

constexpr OffsetTable kGenericTables[] = {
    table(0x02, kDmiUsage),   table(0x03, kDigitalState), table(0x04, kPredictiveFailure),
    table(0x05, kLimit),      table(0x06, kPerformance),  table(0x07, kSeverity),
    table(0x08, kPresence),   table(0x09, kEnable),       table(0x0A, kAvailability),
    table(0x0B, kRedundancy), table(0x0C, kAcpiState)};

// Sensor-specific offsets (event/reading type 0x6F), by sensor type.
constexpr OffsetMeaning kProcessor[] = {{"ierr", CR},
                                        {"thermal trip", NR},
                                        {"frb1/bist failure", CR},
                                        {"frb2/hang in post", CR},
                                        {"frb3/startup failure", CR},
                                        {"configuration error", CR},
                                        {"uncorrectable cpu-complex error", CR},
                                        {"present", OK},
                                        {"disabled", INFO},
                                        {"terminator present", OK},
                                        {"throttled", NC},
                                        {"machine check exception", CR},
                                        {"correctable machine check error", NC}};
// "present" can be set together with a failure. With 0x0003 both offsets 0 and 1 are asserted, and
// discreteState reports "failed" because CR outranks OK.
constexpr OffsetMeaning kPowerSupply[] = {{"present", OK},
                                          {"failed", CR},
                                          {"predictive failure", NC},
                                          {"ac lost", CR},
                                          {"ac lost or out of range", CR},
                                          {"out of range", NC},
                                          {"configuration error", CR},
                                          {"standby", INFO}};
constexpr OffsetMeaning kPowerUnit[] = {
    {"power off", INFO},      {"power cycle", INFO},
    {"240va power down", CR}, {"interlock power down", CR},
    {"ac lost", CR},          {"soft power control failure", CR},
    {"failed", CR},           {"predictive failure", NC}};
constexpr OffsetMeaning kMemory[] = {{"correctable ecc", NC},
                                     {"uncorrectable ecc", CR},
                                     {"parity error", CR},
                                     {"scrub failed", CR},
                                     {"disabled", NC},
                                     {"correctable ecc limit reached", NC},
                                     {"present", OK},
                                     {"configuration error", CR},
                                     {"spare", OK},
                                     {"throttled", NC},
                                     {"critical overtemperature", NR}};
constexpr OffsetMeaning kDriveSlot[] = {{"present", OK},
                                        {"failed", CR},
                                        {"predictive failure", NC},
                                        {"hot spare", OK},
                                        {"parity check in progress", INFO},
                                        {"in critical array", NC},
                                        {"in failed array", CR},
                                        {"rebuild in progress", INFO},
                                        {"rebuild aborted", CR}};
constexpr OffsetMeaning kEventLogging[] = {{"correctable memory error logging disabled", INFO},
                                           {"event logging disabled", INFO},
                                           {"log cleared", INFO},
                                           {"all event logging disabled", NC},
                                           {"sel full", NC},
                                           {"sel almost full", INFO},
                                           {"correctable machine check logging disabled", INFO}};
constexpr OffsetMeaning kSlot[] = {{"fault", CR},
                                   {"identify", INFO},
                                   {"installed", OK},
                                   {"ready for installation", INFO},
                                   {"ready for removal", INFO},
                                   {"power off", INFO},
                                   {"removal requested", INFO},
                                   {"interlock", INFO},
                                   {"disabled", INFO},
                                   {"spare", OK}};
constexpr OffsetMeaning kEntityPresence[] = {{"present", OK}, {"absent", INFO}, {"disabled", INFO}};
constexpr OffsetMeaning kBattery[] = {{"low", NC}, {"failed", CR}, {"present", OK}};

// Kept apart from kGenericTables because the codes overlap: 0x07 is the severity table there and
// the processor table here.
constexpr OffsetTable kSensorSpecificTables[] = {
    table(0x07, kProcessor), table(0x08, kPowerSupply),    table(0x09, kPowerUnit),
    table(0x0C, kMemory),    table(0x0D, kDriveSlot),      table(0x10, kEventLogging),
    table(0x21, kSlot),      table(0x25, kEntityPresence), table(0x29, kBattery)};

// Linear search that returns the first match, so codes must be unique within one set. Null means
// the code has no table, and the caller has to handle that.
template <size_t N>
const OffsetTable *findTable(const OffsetTable (&tables)[N], uint8_t code) {
    for (const OffsetTable &t : tables) {
        if (t.code == code)
            return &t;
    }
    return nullptr;
}

}  // namespace

// Walks the bits in order of rank and stops at the first one set. For example, 0x0018 has bits 3
// and 4 set and gives "Upper Critical", since bit 4 is tested earlier. Bits above 5 are ignored,
// and a word with none of the six set is "Normal".
SensorState thresholdState(uint16_t stateWord) {
    // Worst first; upper before lower at equal severity.
    static constexpr struct {
        unsigned bit;
        const char *text;
        uint16_t status;
    } kOrder[] = {{5, "Upper Non-recoverable", NR}, {2, "Lower Non-recoverable", NR},
                  {4, "Upper Critical", CR},        {1, "Lower Critical", CR},
                  {3, "Upper Non-critical", NC},    {0, "Lower Non-critical", NC}};
    for (const auto &o : kOrder) {
        if (stateWord & (1u << o.bit))
            return {o.text, o.status};
    }
    return {"Normal", OK};
}

SensorState discreteState(uint8_t eventReadingType, uint8_t sensorType, uint16_t stateWord) {
    // sensorType matters only for the sensor-specific reading type; otherwise the reading type
    // itself is the key. A null result isn't an error, as the loop below then names states by
    // number.
    const OffsetTable *t = eventReadingType == gsensor::sdr::reading_type::kSensorSpecific
                               ? findTable(kSensorSpecificTables, sensorType)
                               : findTable(kGenericTables, eventReadingType);
    SensorState worst{"", OK};
    bool found = false;
    // Offsets run from 0 to 14. Bit 15 isn't a state, so 0x8000 alone counts as nothing asserted.
    for (unsigned offset = 0; offset < 15; ++offset) {
        if (!(stateWord & (1u << offset)))
            continue;
        SensorState s;
        // The count check guards against bits past the end of a short table. With the two-entry
        // kLimit, bit 4 becomes "state 4" with INFO rather than a read beyond the array.
        if (t && offset < t->count) {
            s = {t->offsets[offset].text, t->offsets[offset].status};
        } else {
            s = {"state " + std::to_string(offset), INFO};
        }
        // The first asserted state must be taken whatever its status: worst starts at OK, so an OK
        // state such as "idle" would never pass the > test and the text would stay empty. After
        // that the strict > keeps the lower offset on a tie.
        if (!found || s.status > worst.status)
            worst = s;
        found = true;
    }
    return worst;
}

// Decodes three independent bit groups: how the LED is lit, its colour, and its on line/degraded
// state. For example, 0x0222 has bits 1, 5 and 9 set and gives "amber on, degraded" with the
// non-critical status.
SensorState ledState(uint16_t stateWord) {
    // Returns the name of the single bit set among the four starting at firstBit. Null covers both
    // no bit and several bits, so callers can't tell these apart.
    auto oneOf = [&](unsigned firstBit, const char *const names[4]) -> const char * {
        const char *name = nullptr;
        for (unsigned i = 0; i < 4; ++i) {
            if (!(stateWord & (1u << (firstBit + i))))
                continue;
            if (name)
                return nullptr;  // more than one bit: not a valid group
            name = names[i];
        }
        return name;
    };
    static const char *const kLit[4] = {"off", "on", "fast blink", "slow blink"};
    static const char *const kColour[4] = {"green", "amber", "blue", "red"};
    const char *lit = oneOf(0, kLit);
    const char *colour = oneOf(4, kColour);
    // Both bits are compared together, so on line and degraded exclude each other. If both or
    // neither are set, both flags are false and the status ends up unknown.
    bool onLine = (stateWord & 0x0300) == 0x0100;
    bool degraded = (stateWord & 0x0300) == 0x0200;

    SensorState s;
    // A missing or ambiguous colour is simply left out, whereas a missing lit state is spelled
    // "unknown", so the text is never empty.
    s.text = colour ? std::string(colour) + " " : std::string();
    s.text += lit ? lit : "unknown";
    if (degraded)
        s.text += ", degraded";
    // The status comes from bits 8 and 9 alone; colour and blinking affect only the text.
    if (degraded) {
        s.status = kStatusNonCritical;
    } else if (onLine) {
        s.status = kStatusOk;
    } else {
        s.status = kStatusUnknown;
    }
    return s;
}

}  // namespace vplatform::service
