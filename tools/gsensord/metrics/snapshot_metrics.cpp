// The metrics of one snapshot (snapshot_metrics.hpp).
#include "metrics/snapshot_metrics.hpp"

#include <cctype>
#include <cstdlib>
#include <string>

#include "gsensor.h"

namespace gsensord::metrics {
namespace {

// Turns one snapshot into gauge samples in the caller's Exposition, leaving the snapshot
// unchanged. Sensors come first, then components, then board and power values, and last a success
// flag for each listed part of the collection. A reading that is absent or cannot be parsed gives
// no sample, so that a gap is not mistaken for zero. Threshold sensors get their metric name from
// their base unit through readingMetric(), so readings in different named units land in different
// families.
constexpr const char *kGauge = "gauge";

// IPMI 2.0 table 43-15, base units: the quantity and the unit of the metric.
struct UnitName {
    uint8_t code;
    const char *quantity;
    const char *unit;
};
// Values are not converted: a sensor in fahrenheit gets its own family,
// gsensor_sensor_temperature_fahrenheit, beside the celsius one. Codes not listed fall back to the
// generic name in readingMetric().
constexpr UnitName kUnits[] = {
    {1, "temperature", "celsius"},   {2, "temperature", "fahrenheit"},
    {3, "temperature", "kelvin"},    {4, "voltage", "volts"},
    {5, "current", "amperes"},       {6, "power", "watts"},
    {7, "energy", "joules"},         {9, "apparent_power", "volt_amperes"},
    {14, "pressure", "kilopascals"}, {17, "airflow", "cubic_feet_per_minute"},
    {18, "fan_speed", "rpm"},        {19, "frequency", "hertz"},
    {22, "duration", "seconds"},
};

// Number and entity are included because Exposition drops a sample whose whole label set repeats
// within a family; two sensors that share a name stay apart as long as one of the other labels
// differs.
Labels sensorLabels(const SensorSnapshot &s) {
    return {{"name", s.name},
            {"number", std::to_string(s.number)},
            {"entity", s.entityName + " " + std::to_string(s.entityInstance)},
            {"type", s.typeName}};
}

Labels named(const std::string &name) {
    return {{"name", name}};
}

// Threshold slots as metric name parts, in ThresholdSlot order.
constexpr const char *kSlotNames[kThresholdSlots] = {
    "lower_non_critical", "lower_critical", "lower_non_recoverable",
    "upper_non_critical", "upper_critical", "upper_non_recoverable"};

// A number given as text by the library ("45.00"); false for "" or "N/A".
bool parseNumber(const std::string &text, double *value) {
    if (text.empty())
        return false;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod() stops at the first character it cannot use, so "45.00 W" would give 45, while "N/A"
    // consumes nothing and is refused. *value is written only on success.
    if (end == text.c_str())
        return false;
    *value = v;
    return true;
}

// "SLOW BLINK" -> "slow_blink".
std::string stateLabel(const std::string &text) {
    // Each character that is not a letter or digit becomes its own underscore, so "A - B" gives
    // "a___b". The casts are needed because the cctype functions are undefined for negative char
    // values.
    std::string out;
    for (char c : text)
        out += std::isalnum(static_cast<unsigned char>(c)) != 0
                   ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                   : '_';
    return out.empty() ? "unknown" : out;
}

void addSensors(Exposition &out, const Snapshot &snap) {
    for (const SensorSnapshot &s : snap.sensors) {
        const Labels labels = sensorLabels(s);
        // Exported for unavailable sensors too, as state 3, so a sensor that stops reading keeps
        // its series here while its reading disappears.
        out.add("gsensor_sensor_state",
                "Sensor state: 0 ok, 1 warning, 2 critical, 3 unavailable (no reading)", kGauge,
                labels, sensorState(s));
        out.add("gsensor_sensor_status_index",
                "The library's status index: 0 unknown, 1 OK, 2 informational, 3 non-critical, "
                "4 critical, 5 non-recoverable",
                kGauge, labels, s.statusIndex);
        // Discrete and LED sensors have no reading or thresholds to export; their state word goes
        // out only while they are available, and the rest of the loop is skipped.
        if (s.sensorClass != SENSOR_CLASS_THRESHOLD) {
            if (s.available)
                out.add("gsensor_sensor_state_word",
                        "State bits of a discrete or LED sensor as the BMC gives them", kGauge,
                        labels, s.stateWord);
            continue;
        }
        std::string unit;
        // unit comes back empty for a code outside the table. Such readings share the family
        // gsensor_sensor_reading, which is why its help text says "its own unit".
        const std::string metric = readingMetric(s.baseUnit, &unit);
        const std::string unitText = unit.empty() ? "its own unit" : unit;
        if (s.value)
            out.add(metric, "Reading of a threshold sensor, in " + unitText, kGauge, labels,
                    *s.value);
        // Does not depend on s.value: thresholds are exported even when the sensor has no reading
        // at the moment.
        for (int slot = 0; slot < kThresholdSlots; ++slot) {
            const Threshold &t = s.thresholds[slot];
            double v = 0;
            if (!t.readable || !parseNumber(t.text, &v))
                continue;
            // Slot 4 with unit "celsius" gives gsensor_sensor_upper_critical_threshold_celsius;
            // without a unit the name ends at "_threshold". The unit has to be in the name because
            // one family would otherwise mix units.
            const std::string name = "gsensor_sensor_" + std::string(kSlotNames[slot]) +
                                     "_threshold" + (unit.empty() ? "" : "_" + unit);
            out.add(name, "Threshold of a threshold sensor, in " + unitText, kGauge, labels, v);
        }
    }
}

// Goes by what the snapshot's lists hold and does not look at the parts' results; an empty list
// just gives no samples. Whether a part was answered shows in gsensor_collector_success.
void addComponents(Exposition &out, const Snapshot &snap) {
    for (const PsuStatusSnapshot &p : snap.psus) {
        const Labels l = named(p.name);
        out.add("gsensor_psu_presence_state", "Power supply presence state code", kGauge, l,
                p.presenceState);
        out.add("gsensor_psu_power_state", "Power supply power state code", kGauge, l,
                p.powerState);
        out.add("gsensor_psu_operational_state", "Power supply operational state code", kGauge, l,
                p.operState);
        out.add("gsensor_psu_voltage_state", "Power supply voltage state code", kGauge, l,
                p.voltageState);
        out.add("gsensor_psu_thermal_state", "Power supply thermal state code", kGauge, l,
                p.thermalState);
        out.add("gsensor_psu_supply_threshold_state", "Power supply threshold state code", kGauge,
                l, p.supplyThresholdState);
    }
    // Fan modules and power supply fans have the same fields, so one lambda serves both. The
    // prefix keeps their families apart, and the label joins text and slot: slot 2 becomes "FAN2"
    // or "PSU2".
    auto fans = [&](const std::vector<FanSnapshot> &list, const std::string &prefix,
                    const char *what) {
        for (const FanSnapshot &f : list) {
            const Labels l = named(std::string(what) + std::to_string(f.slot));
            out.add(prefix + "_fans", "Fans in the module", kGauge, l, f.numberOfFans);
            out.add(prefix + "_presence_state", "Fan module presence state code", kGauge, l,
                    f.presenceState);
            out.add(prefix + "_operational_state", "Fan module operational state code", kGauge, l,
                    f.operState);
            out.add(prefix + "_power_state", "Fan module power state code", kGauge, l,
                    f.powerState);
            out.add(prefix + "_voltage_state", "Fan module voltage state code", kGauge, l,
                    f.voltageState);
            out.add(prefix + "_thermal_state", "Fan module thermal state code", kGauge, l,
                    f.thermalState);
        }
    };
    fans(snap.fans, "gsensor_fan_module", "FAN");
    fans(snap.psuFans, "gsensor_psu_fan", "PSU");
    for (const DriveSnapshot &d : snap.drives) {
        const Labels l = named("HDD" + std::to_string(d.slot));
        out.add("gsensor_drive_present", "Drive slot holds a drive (1) or not (0)", kGauge, l,
                d.present() ? 1 : 0);
        out.add("gsensor_drive_fault", "Drive slot reports a fault (1) or not (0)", kGauge, l,
                d.fault() ? 1 : 0);
    }
    for (const LedSnapshot &led : snap.leds) {
        const Labels l = named(led.name);
        // Only these two texts say clearly whether there is a fault. With any other text the LED
        // gets no gsensor_led_fault sample, rather than a 0 that would claim it is fine.
        if (led.faultState == "Degraded" || led.faultState == "On Line")
            out.add("gsensor_led_fault", "LED shows a fault (1) or not (0)", kGauge, l,
                    led.faultState == "Degraded" ? 1 : 0);
        // The state is carried in a label and the value is always 1, so a change of state ends one
        // series and starts another. The copy keeps the state label out of l.
        Labels withState = l;
        withState.emplace_back("state", stateLabel(led.state));
        out.add("gsensor_led_state", "LED state, one series per LED with value 1", kGauge,
                withState, 1);
    }
    for (const DimmSnapshot &d : snap.dimms) {
        const Labels l = named(d.slot);
        out.add("gsensor_dimm_present", "DIMM slot populated (1) or not (0)", kGauge, l,
                d.present ? 1 : 0);
        // A slot without a temperature still has its presence sample above; only this one is
        // missing.
        if (d.temperature)
            out.add("gsensor_dimm_temperature_celsius", "DIMM temperature", kGauge, l,
                    *d.temperature);
    }
    for (const ProcessorSnapshot &p : snap.processors)
        if (p.temperature)
            out.add("gsensor_processor_temperature_celsius", "Processor temperature", kGauge,
                    named(p.sensorName), *p.temperature);
}

void addBoardAndPower(Exposition &out, const Snapshot &snap) {
    // Ties a text field of the snapshot to its metric and name label. The five temperatures share
    // one family and differ by label, so their help texts are the same: Exposition keeps just the
    // first it is given. The pointers refer into snap and are used only within this function.
    struct BoardValue {
        const std::string *text;
        const char *metric, *name, *help;
    } board[] = {
        {&snap.board.consumedPower, "gsensor_board_power_watts", "consumed", "Board power"},
        {&snap.board.outputCurrent, "gsensor_board_current_amperes", "output",
         "Power supply output current"},
        {&snap.board.outputVoltage, "gsensor_board_voltage_volts", "output",
         "Power supply output voltage"},
        {&snap.board.ambientTemp, "gsensor_board_temperature_celsius", "ambient",
         "Board temperatures"},
        {&snap.board.frontTemp, "gsensor_board_temperature_celsius", "front", "Board temperatures"},
        {&snap.board.rearTemp, "gsensor_board_temperature_celsius", "rear", "Board temperatures"},
        {&snap.board.iohub1Temp, "gsensor_board_temperature_celsius", "iohub1",
         "Board temperatures"},
        {&snap.board.iohub2Temp, "gsensor_board_temperature_celsius", "iohub2",
         "Board temperatures"},
    };
    for (const BoardValue &b : board) {
        double v = 0;
        // A field that is empty or not a number is skipped without affecting the others.
        if (parseNumber(*b.text, &v))
            out.add(b.metric, b.help, kGauge, named(b.name), v);
    }
    // Both conditions are needed: the part can be answered without the fullness sensor having been
    // read, and then value and severity are not exported.
    if (snap.result(part::kSel).ok() && snap.sel.read) {
        out.add("gsensor_sel_fullness", "How full the System Event Log is, as its sensor reads",
                kGauge, {}, snap.sel.value);
        out.add("gsensor_sel_severity", "The SEL fullness sensor's severity", kGauge, {},
                snap.sel.severity);
    }
    // Without this check the plain number fields of an unanswered part would be exported as if
    // they were measurements.
    if (snap.result(part::kPowerReading).ok()) {
        const PowerReadingSnapshot &p = snap.powerReading;
        out.add("gsensor_power_reading_active", "Power reading active (1) or not (0)", kGauge, {},
                p.active() ? 1 : 0);
        out.add("gsensor_power_current_watts", "Current power consumption", kGauge, {}, p.currentW);
        out.add("gsensor_power_minimum_watts", "Least power over the reading period", kGauge, {},
                p.minimumW);
        out.add("gsensor_power_maximum_watts", "Most power over the reading period", kGauge, {},
                p.maximumW);
        out.add("gsensor_power_average_watts", "Average power over the reading period", kGauge, {},
                p.averageW);
    }
    if (snap.result(part::kPowerLimit).ok()) {
        out.add("gsensor_power_limit_watts", "Power limit", kGauge, {}, snap.powerLimit.limitW);
        // Active is optional: when it is not known the limit is still exported, but no 0 is given
        // that would read as "not active".
        if (snap.powerLimit.active)
            out.add("gsensor_power_limit_active", "Power limit active (1) or not (0)", kGauge, {},
                    *snap.powerLimit.active ? 1 : 0);
    }
}

}  // namespace

// Code 1 returns "gsensor_sensor_temperature_celsius" and sets *unit to "celsius"; code 8 is not
// in the table, so it returns the generic name and clears *unit. The caller builds threshold names
// and help texts from *unit, which must not be null.
std::string readingMetric(uint8_t baseUnit, std::string *unit) {
    for (const UnitName &u : kUnits) {
        if (u.code == baseUnit) {
            *unit = u.unit;
            return std::string("gsensor_sensor_") + u.quantity + "_" + u.unit;
        }
    }
    unit->clear();
    return "gsensor_sensor_reading";
}

int sensorState(const SensorSnapshot &s) {
    // Tested first, so an unavailable sensor reports 3 even if its status index says critical.
    if (!s.available || s.statusIndex == 0)
        return 3;
    // Index 4 and 5 both become 2; below, 3 becomes 1, while 1 and 2 (OK and informational) become
    // 0.
    if (s.statusIndex >= 4)
        return 2;
    return s.statusIndex == 3 ? 1 : 0;
}

void addSnapshotMetrics(Exposition &out, const Snapshot &snap) {
    addSensors(out, snap);
    addComponents(out, snap);
    addBoardAndPower(out, snap);
    // Which of the library's answers this snapshot holds.
    static constexpr struct {
        // A part gets a success series only if it is listed here, so a new part has to be added to
        // this table as well.
        Parts part;
        const char *name;
    } kParts[] = {{part::kSensors, "sensors"},    {part::kLeds, "leds"},
                  {part::kDrives, "drives"},      {part::kPsuStatus, "psu"},
                  {part::kFans, "fans"},          {part::kPsuFans, "psu_fans"},
                  {part::kMemory, "memory"},      {part::kProcessors, "processors"},
                  {part::kBoard, "board"},        {part::kSel, "sel"},
                  {part::kPowerReading, "power"}, {part::kPowerLimit, "power_limit"}};
    // Failed parts are written with 0 instead of being left out, which lets a reader tell an
    // unanswered part from one that was answered but had nothing to report.
    for (const auto &p : kParts)
        out.add("gsensor_collector_success",
                "Whether the library answered this part of the collection (1) or not (0)", kGauge,
                named(p.name), snap.result(p.part).ok() ? 1 : 0);
}

}  // namespace gsensord::metrics
