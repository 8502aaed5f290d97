// The resources of the tree, each from one snapshot. What Redfish has no
// standard place for goes under "Oem": {"Gsensor": {...}} (OEM.md).
#include "redfish/resources.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "gsensor.h"
#include "ipmi/sdr_layout.hpp"
#include "redfish/oem_schema.hpp"

namespace gsensord::redfish {
namespace {

namespace sdr = gsensor::sdr;

// ---------------------------------------------------------------------------
// Shared pieces
// ---------------------------------------------------------------------------

std::string childUri(const char *collection, std::string_view id) {
    // Plain concatenation with one slash and no escaping, so the id must already be fit for a URI.
    // The ids passed in meet that: they come from safeId() or are a fixed prefix followed by a
    // number.
    std::string uri = collection;
    uri += '/';
    uri += id;
    return uri;
}

// Health ranks, worst last.
enum Health : int { kNoHealth = -1, kOk = 0, kWarning = 1, kCritical = 2 };

// Returns null for kNoHealth and for a number outside the three ranks. Callers take null as "leave
// the property out", so unknown health never shows up as an empty or invented value.
const char *healthName(int health) {
    switch (health) {
        case kOk:
            return "OK";
        case kWarning:
            return "Warning";
        case kCritical:
            return "Critical";
        default:
            return nullptr;
    }
}

// The sensor service's status index: 1 OK, 2 informational, 3 non-critical,
// 4 critical, 5 non-recoverable.
int sensorHealth(const SensorSnapshot &s) {
    // An unavailable sensor has no health, whatever status index it still holds. Because kNoHealth
    // is -1, std::max() over several sensors passes over it, and one unreadable sensor neither
    // hides nor causes a fault.
    if (!s.available)
        return kNoHealth;
    switch (s.statusIndex) {
        // Informational counts as healthy: index 2 gives OK just as index 1 does, and only index 3
        // and up raise the health of whatever holds the sensor.
        case 1:
        case 2:
            return kOk;
        case 3:
            return kWarning;
        case 4:
        case 5:
            return kCritical;
        default:
            return kNoHealth;
    }
}

// Writes the whole Status object, so it must be called once per resource, while that resource's
// object is open. Health and HealthRollup are each dropped when their rank has no name:
// writeStatus(out, "Absent", kNoHealth) gives a Status with State alone.
void writeStatus(JsonText &out, const char *state, int health, int rollup = kNoHealth) {
    out.key("Status").beginObject().field("State", state);
    if (const char *h = healthName(health))
        out.field("Health", h);
    if (const char *h = healthName(rollup))
        out.field("HealthRollup", h);
    out.endObject();
}

// Keeps state and health consistent for the Sensor resource and for the members of the older
// arrays: an unavailable sensor is shown offline with no health. An available one with an unknown
// status index is Enabled, also without health.
void writeSensorStatus(JsonText &out, const SensorSnapshot &s) {
    if (!s.available)
        writeStatus(out, "UnavailableOffline", kNoHealth);
    else
        writeStatus(out, "Enabled", sensorHealth(s));
}

int worstSensorHealth(const Snapshot &snap) {
    // Starts at OK and not at kNoHealth, so a snapshot with no sensors, or with none that can be
    // read, reports OK. With ranks 0, -1 and 2 in the list the result is 2, Critical.
    int worst = kOk;
    for (const SensorSnapshot &s : snap.sensors)
        worst = std::max(worst, sensorHealth(s));
    return worst;
}

// Opens the resource object and leaves it open. The caller adds its own properties and must close
// it with endObject(), or the JSON stays unbalanced.
void beginResource(JsonText &out, std::string_view uri, const char *type, std::string_view id,
                   std::string_view name) {
    out.beginObject()
        .field("@odata.id", uri)
        .field("@odata.type", type)
        .field("Id", id)
        .field("Name", name);
}

// "Oem": {"Gsensor": {"@odata.type": "#Gsensor.v1_0_0.<type>", ...}}, the
// type from Gsensor_v1.xml.
void beginOem(JsonText &out, const char *type) {
    // Opens two nested objects, Oem and Gsensor, and leaves both open. Everything written up to
    // endOem() lands inside Gsensor, so standard properties have to be written before this call or
    // after endOem().
    out.key("Oem").beginObject().key("Gsensor").beginObject();
    std::string odataType = "#";
    odataType += kOemNamespace;
    odataType += '.';
    odataType += type;
    out.field("@odata.type", odataType);
}
// Closes the two objects that beginOem() opened, Gsensor first and then Oem. The resource itself
// stays open for its caller to close.
void endOem(JsonText &out) {
    out.endObject().endObject();
}

// Makes a sensor or slot name usable as one URI path segment by turning each byte outside letters,
// digits, '_', '-' and '.' into '_'. "CPU1 Temp (C)" becomes "CPU1_Temp__C_". Different names can
// therefore give the same id; the View constructor settles that for sensors.
std::string safeId(std::string_view name) {
    std::string id;
    for (const char c : name) {
        // The ranges are compared by hand and not with isalnum(), which depends on the locale and
        // is undefined for negative char values. Each byte of a multi-byte UTF-8 character becomes
        // its own '_'.
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        id += keep ? c : '_';
    }
    // An empty segment would leave the URI ending in a slash, and "." and ".." are dot segments
    // that clients and servers resolve away. The prefix turns them into "_", "_." and "_..".
    if (id.empty() || id == "." || id == "..")
        id = "_" + id;
    return id;
}

// The type alone is not enough: a discrete sensor, such as one for presence, can carry the same
// sensor type as an analog one. Only the threshold class has a numeric reading to report.
bool isThreshold(const SensorSnapshot &s, uint8_t type) {
    return s.sensorClass == SENSOR_CLASS_THRESHOLD && s.type == type;
}

// The threshold sensor of a type on an entity instance (fan speed of a module,
// input power of a supply), or -1.
int sensorOf(const Snapshot &snap, uint8_t entityId, unsigned instance, uint8_t type) {
    // A linear search that returns the first match, so when two threshold sensors share entity,
    // instance and type, the one earlier in the snapshot is used. The result indexes snap.sensors
    // and also serves for View::sensorId().
    for (size_t i = 0; i < snap.sensors.size(); ++i) {
        const SensorSnapshot &s = snap.sensors[i];
        if (s.entityId == entityId && s.entityInstance == instance && isThreshold(s, type))
            return static_cast<int>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Sensors
// ---------------------------------------------------------------------------

constexpr const char *kThresholdNames[kThresholdSlots] = {
    "LowerCaution", "LowerCritical", "LowerFatal", "UpperCaution", "UpperCritical", "UpperFatal"};
// Same slot order as kThresholdNames, since one index k selects both the threshold and its name. A
// change of order in one table must be made in the other and must match
// SensorSnapshot::thresholds.
constexpr const char *kLegacyThresholdNames[kThresholdSlots] = {
    "LowerThresholdNonCritical", "LowerThresholdCritical", "LowerThresholdFatal",
    "UpperThresholdNonCritical", "UpperThresholdCritical", "UpperThresholdFatal"};

void writeReading(JsonText &out, const char *name, const SensorSnapshot &s) {
    // Writes nothing when there is no value, so a client sees a missing property and not a false
    // zero. Callers check s.available first, because this function looks only at the value.
    if (s.value)
        out.key(name).number(*s.value, s.valueText);
}

void writeSensor(JsonText &out, const View &view, size_t i) {
    // The index i is valid for both the snapshot's sensor list and the view's ids, which run in
    // parallel. The id forms the URI, while Name keeps the sensor's unaltered name.
    const SensorSnapshot &s = view.snapshot().sensors[i];
    const std::string &id = view.sensorId(i);
    beginResource(out, childUri(kSensorsUri, id), "#Sensor.v1_8_0.Sensor", id, s.name);
    const bool threshold = s.sensorClass == SENSOR_CLASS_THRESHOLD;
    // Reading, units and thresholds make sense only for the threshold class. Other classes report
    // their state in the OEM part, as StateWord and States.
    if (threshold) {
        if (s.available)
            writeReading(out, "Reading", s);
        // Type and unit do not depend on availability, so they stay in place while the sensor is
        // offline. A base unit the mappings don't know leaves both out.
        if (const char *type = readingTypeOf(s.baseUnit))
            out.field("ReadingType", type);
        if (const char *unit = ucumUnit(s.baseUnit))
            out.field("ReadingUnits", unit);
        // First pass: look for at least one readable threshold. Without it, a sensor that has none
        // would get an empty Thresholds object.
        bool any = false;
        for (int k = 0; k < kThresholdSlots; ++k)
            any = any || s.thresholds[k].readable;
        if (any) {
            out.key("Thresholds").beginObject();
            for (int k = 0; k < kThresholdSlots; ++k) {
                const Threshold &t = s.thresholds[k];
                // Unreadable slots are skipped one by one. A sensor with only the upper critical
                // limit readable (k = 4) gets a Thresholds object holding UpperCritical alone.
                if (t.readable) {
                    out.key(kThresholdNames[k])
                        .beginObject()
                        .key("Reading")
                        .number(t.value, t.text)
                        .endObject();
                }
            }
            out.endObject();
        }
    }
    if (const char *context = physicalContextOf(s.entityId))
        out.field("PhysicalContext", context);
    writeSensorStatus(out, s);
    beginOem(out, "Sensor");
    out.field("SensorNumber", s.number)
        .field("SensorType", s.typeName)
        .field("SensorTypeCode", s.type)
        .field("Entity", s.entityName)
        .field("EntityId", s.entityId)
        .field("EntityInstance", s.entityInstance)
        .field("StatusText", s.statusText)
        .field("StatusIndex", s.statusIndex);
    // Written only when it is not zero, so its presence alone tells a client that the read
    // returned a status other than zero.
    if (s.readStatus != 0)
        out.field("ReadStatus", s.readStatus);
    // The two shapes exclude each other: a threshold sensor has a unit and a number of decimals,
    // any other class the raw state word. A client can tell which it has by the property present.
    if (threshold) {
        out.field("Unit", s.unit).field("ReadingDecimals", s.decimals);
    } else {
        out.field("StateWord", s.stateWord);
    }
    // The array is written for each sensor, so clients need not test for it. It stays empty for
    // threshold sensors and for discrete ones without state text.
    out.key("States").beginArray();
    if (!threshold && !s.stateText.empty())
        out.string(s.stateText);
    out.endArray();
    // LED properties are tied to the OEM sensor class and not to a sensor type; no other class
    // gets a Led object.
    if (s.sensorClass == SENSOR_CLASS_OEM) {
        out.key("Led")
            .beginObject()
            .field("State", s.ledState)
            .field("FaultState", s.ledFault)
            .field("Color", s.ledColor)
            .endObject();
    }
    endOem(out);
    out.endObject();
}

// ---------------------------------------------------------------------------
// Chassis
// ---------------------------------------------------------------------------

// The identify LED: an LED sensor named ..._ID_... or ID_...
const LedSnapshot *identifyLed(const Snapshot &snap) {
    // The first LED that matches wins, and null means there is no identify LED. The pointer refers
    // into the snapshot and must not outlive it.
    for (const LedSnapshot &l : snap.leds) {
        // Putting an underscore on both ends lets one search for "_ID_" match ID as a whole word
        // anywhere. "id_led" becomes "_ID_LED_" and matches, "SYS_ID" becomes "_SYS_ID_" and
        // matches, but "VALID_LED" becomes "_VALID_LED_" and does not.
        std::string upper = "_";
        for (const char c : l.name)
            upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        // Closes the last word, so that a name ending in ID is found as well.
        upper += '_';
        if (upper.find("_ID_") != std::string::npos)
            return &l;
    }
    return nullptr;
}

// Both blink rates become Blinking, as IndicatorLED has no rate. Other state text gives null, and
// the chassis then leaves out its indicator properties.
const char *indicatorOf(const std::string &state) {
    if (state == "ON")
        return "Lit";
    if (state == "OFF")
        return "Off";
    if (state == "SLOW BLINK" || state == "FAST BLINK")
        return "Blinking";
    return nullptr;
}

void writeChassis(JsonText &out, const Snapshot &snap) {
    beginResource(out, kChassisUri, "#Chassis.v1_23_0.Chassis", "chassis", "Chassis");
    out.field("ChassisType", "RackMount");
    if (const LedSnapshot *id = identifyLed(snap)) {
        // IndicatorLED and LocationIndicatorActive come from the same string and appear together
        // or not at all, so the two cannot contradict each other.
        if (const char *indicator = indicatorOf(id->state)) {
            out.field("IndicatorLED", indicator);
            // Blinking counts as active just as Lit does. strcmp() is needed because these are C
            // strings; == would compare addresses.
            out.flag("LocationIndicatorActive", std::strcmp(indicator, "Off") != 0);
        }
    }
    // The chassis has no health of its own, so Health and HealthRollup both carry the worst
    // sensor. One sensor at status index 3 among good ones makes both Warning.
    writeStatus(out, "Enabled", worstSensorHealth(snap), worstSensorHealth(snap));
    out.link("Sensors", kSensorsUri)
        .link("ThermalSubsystem", kThermalSubsystemUri)
        .link("PowerSubsystem", kPowerSubsystemUri)
        .link("EnvironmentMetrics", kEnvironmentMetricsUri)
        .link("Thermal", kThermalUri)
        .link("Power", kPowerUri)
        .link("Drives", kDrivesUri);
    out.key("Links").beginObject();
    out.key("ComputerSystems")
        .beginArray()
        .beginObject()
        .field("@odata.id", kSystemUri)
        .endObject()
        .endArray();
    out.key("ManagedBy")
        .beginArray()
        .beginObject()
        .field("@odata.id", kManagerUri)
        .endObject()
        .endArray();
    out.endObject();
    beginOem(out, "Chassis");
    out.key("Leds").beginArray();
    for (const LedSnapshot &l : snap.leds) {
        out.beginObject()
            .field("Name", l.name)
            .field("SensorNumber", l.number)
            .field("FaultState", l.faultState)
            .field("Color", l.color)
            .field("State", l.state)
            .endObject();
    }
    out.endArray();
    // Tests the result of the fan policy read by itself, so a failed read drops only this property
    // and the rest of the chassis is still served.
    if (snap.result(part::kFanPolicy).ok())
        out.field("FanPolicy", snap.fanPolicy);
    endOem(out);
    out.endObject();
}

// ---------------------------------------------------------------------------
// Fans and power supplies
// ---------------------------------------------------------------------------

std::string fanId(const FanSnapshot &f) {
    return "Fan" + std::to_string(f.slot);
}
std::string psuId(const PsuStatusSnapshot &p) {
    return "PSU" + std::to_string(p.slot);
}

// Compares generated ids instead of parsing a number from the request, so "Fan01" or "fan1" does
// not match slot 1 and the id format is kept in one place, fanId(). Returns null when no slot
// matches.
const FanSnapshot *fanById(const Snapshot &snap, std::string_view id) {
    for (const FanSnapshot &f : snap.fans)
        if (fanId(f) == id)
            return &f;
    return nullptr;
}

void writeFan(JsonText &out, const View &view, const FanSnapshot &f) {
    const Snapshot &snap = view.snapshot();
    const std::string id = fanId(f);
    beginResource(out, childUri(kFansUri, id), "#Fan.v1_5_0.Fan", id,
                  "Fan module " + std::to_string(f.slot));
    out.field("PhysicalContext", "Fan");
    // Looked up before the status is written, because the tachometer feeds both the health and
    // SpeedPercent. The fan's slot is used as the entity instance, and -1 means that the module
    // has no such sensor.
    const int tach = sensorOf(snap, sdr::entity::kFanDevice, f.slot, sdr::sensor_type::kFan);
    // Presence is settled first: a module that is absent, or whose presence was not read, gets no
    // health, even if its other state bytes hold values.
    if (f.presenceState == GSENSOR_PRESENCE_NOT_DETECTED) {
        writeStatus(out, "Absent", kNoHealth);
    } else if (f.presenceState == GSENSOR_STATE_NO_READING) {
        writeStatus(out, "UnavailableOffline", kNoHealth);
    } else {
        // A state that is neither OK nor a fault counts as Warning, so an unknown state is not
        // shown as healthy.
        int health = f.operState == GSENSOR_FAN_OPER_OK      ? kOk
                     : f.operState == GSENSOR_FAN_OPER_FAULT ? kCritical
                                                             : kWarning;
        // The sensor can only make the health worse. Module OK (0) with a speed sensor at status
        // index 4 (2) gives Critical; an unavailable sensor gives -1 and changes nothing.
        if (tach >= 0)
            health = std::max(health, sensorHealth(snap.sensors[static_cast<size_t>(tach)]));
        writeStatus(out, "Enabled", health);
    }
    // SpeedPercent appears whenever the sensor exists. While it is unavailable the object keeps
    // DataSourceUri and loses only SpeedRPM, so clients can still follow the link.
    if (tach >= 0) {
        const SensorSnapshot &s = snap.sensors[static_cast<size_t>(tach)];
        out.key("SpeedPercent").beginObject();
        out.field("DataSourceUri", childUri(kSensorsUri, view.sensorId(static_cast<size_t>(tach))));
        if (s.available)
            writeReading(out, "SpeedRPM", s);
        out.endObject();
    }
    beginOem(out, "Fan");
    out.field("PresenceState", f.presenceState)
        .field("OperState", f.operState)
        .field("PowerState", f.powerState)
        .field("VoltageState", f.voltageState)
        .field("ThermalState", f.thermalState)
        .field("NumberOfFans", f.numberOfFans)
        .field("MfgTime", f.mfgTime);
    endOem(out);
    out.endObject();
}

const PsuInventorySnapshot *inventoryOf(const Snapshot &snap, const PsuStatusSnapshot &p) {
    // Inventory and status are separate lists and are joined by name, or by the generated
    // "PSU<slot>" name. An unnamed supply in slot 2 still finds the record called "PSU2".
    const std::string fallback = psuId(p);
    // The test for an empty name matters: without it, a supply with no name would match the first
    // inventory record that has no name either. Null means no inventory, and callers then leave
    // its fields out.
    for (const PsuInventorySnapshot &i : snap.psuInventory)
        if ((!p.name.empty() && i.name == p.name) || i.name == fallback)
            return &i;
    return nullptr;
}

// Searches psuFans, the fans inside the supplies, and not snap.fans, which holds the fan modules.
// Both use FanSnapshot and slot numbers, so mixing them up would compile and show the wrong fan.
const FanSnapshot *psuFanOf(const Snapshot &snap, const PsuStatusSnapshot &p) {
    for (const FanSnapshot &f : snap.psuFans)
        if (f.slot == p.slot)
            return &f;
    return nullptr;
}

// Upper and lower crossings weigh the same, and non-recoverable ranks as Critical, the worst that
// Redfish has. A state not listed gives kNoHealth, which has no effect in the std::max() of
// writePsuStatus().
int thresholdStateHealth(uint8_t state) {
    switch (state) {
        case GSENSOR_THRESHOLD_OK:
            return kOk;
        case GSENSOR_THRESHOLD_UPPER_NON_CRITICAL:
        case GSENSOR_THRESHOLD_LOWER_NON_CRITICAL:
            return kWarning;
        case GSENSOR_THRESHOLD_UPPER_CRITICAL:
        case GSENSOR_THRESHOLD_LOWER_CRITICAL:
        case GSENSOR_THRESHOLD_UPPER_NON_RECOVERABLE:
        case GSENSOR_THRESHOLD_LOWER_NON_RECOVERABLE:
            return kCritical;
        default:
            return kNoHealth;
    }
}

// State and health of a supply from its status record.
void writePsuStatus(JsonText &out, const PsuStatusSnapshot &p) {
    if (p.presenceState == GSENSOR_PRESENCE_NOT_DETECTED) {
        writeStatus(out, "Absent", kNoHealth);
        return;
    }
    // Presence not read (the BMC did not answer): the library then gives the
    // power state of a supply not detected (input lost), which says nothing of
    // this one; no health rather than a Critical that nobody measured.
    if (p.presenceState == GSENSOR_STATE_NO_READING) {
        writeStatus(out, "UnavailableOffline", kNoHealth);
        return;
    }
    // Starts with no health, so a power state that the switch does not know adds none. The later
    // steps can then still supply it.
    int health = kNoHealth;
    switch (p.powerState) {
        case GSENSOR_PSU_POWER_OK:
            health = kOk;
            break;
        case GSENSOR_PSU_POWER_PREDICTIVE_FAILURE:
            health = kWarning;
            break;
        case GSENSOR_PSU_POWER_INPUT_LOST:
        case GSENSOR_PSU_POWER_FAILURE:
            health = kCritical;
            break;
        default:
            break;
    }
    // Checked after the power state so that it overrides it: power OK with a failed operating
    // state ends as Critical.
    if (p.operState == GSENSOR_PSU_OPER_FAILURE || p.operState == GSENSOR_PSU_OPER_INPUT_LOST)
        health = kCritical;
    // Each threshold state can only raise the health. Power OK (0), voltage lower non-critical (1)
    // and a thermal state with no reading (-1) give 1, Warning.
    for (const uint8_t t : {p.voltageState, p.thermalState, p.supplyThresholdState})
        health = std::max(health, thresholdStateHealth(t));
    writeStatus(out, "Enabled", health);
}

std::string firmwareOf(uint16_t word) {
    // High byte, dot, low byte, both in decimal and without padding: 0x0102 gives "1.2" and 0x010A
    // gives "1.10".
    return std::to_string(word >> 8) + "." + std::to_string(word & 0xFFU);
}

void writeInventoryFields(JsonText &out, const PsuInventorySnapshot *inv) {
    // Null is a normal input here: the supply has no inventory record. The resource is then served
    // without these properties.
    if (inv == nullptr)
        return;
    // Empty text is left out of the standard properties, so clients do not take an empty string
    // for a model or serial number. The OEM Inventory object writes the same fields even when
    // empty.
    if (!inv->text11_18.empty())
        out.field("Model", inv->text11_18);
    if (!inv->text19_50.empty())
        out.field("SerialNumber", inv->text19_50);
    out.field("FirmwareVersion", firmwareOf(inv->answer9_10));
}

void writeInventoryOem(JsonText &out, const PsuInventorySnapshot *inv) {
    if (inv == nullptr)
        return;
    // The values go out as they were read, including the firmware word that firmwareOf() formats
    // as text elsewhere, so a client can check the standard properties against their source.
    out.key("Inventory")
        .beginObject()
        .field("Revision", inv->answer6)
        .field("RatedOutputWatts", inv->answer7_8)
        .field("FirmwareWord", inv->answer9_10)
        .field("Model", inv->text11_18)
        .field("SerialNumber", inv->text19_50)
        .endObject();
}

void writePsuOem(JsonText &out, const Snapshot &snap, const PsuStatusSnapshot &p) {
    const PsuInventorySnapshot *inv = inventoryOf(snap, p);
    beginOem(out, "PowerSupply");
    out.field("Slot", p.slot)
        .field("FruDeviceId", p.fruDeviceId)
        .field("PresenceState", p.presenceState)
        .field("PowerState", p.powerState)
        .field("OperState", p.operState)
        .field("VoltageState", p.voltageState)
        .field("ThermalState", p.thermalState)
        .field("SupplyThresholdState", p.supplyThresholdState);
    // The supply's own fan is optional; without a record for this slot the object is missing
    // instead of showing a made-up state.
    if (const FanSnapshot *fan = psuFanOf(snap, p))
        out.key("Fan").beginObject().field("OperState", fan->operState).endObject();
    writeInventoryOem(out, inv);
    endOem(out);
}

const PsuStatusSnapshot *psuById(const Snapshot &snap, std::string_view id) {
    for (const PsuStatusSnapshot &p : snap.psus)
        if (psuId(p) == id)
            return &p;
    return nullptr;
}

void writePowerSupply(JsonText &out, const View &view, const PsuStatusSnapshot &p) {
    const Snapshot &snap = view.snapshot();
    const std::string id = psuId(p);
    // The URI and Id come from the slot and so do not change with the supply's name. The name is
    // for display only and falls back to the id when empty.
    beginResource(out, childUri(kPowerSuppliesUri, id), "#PowerSupply.v1_5_0.PowerSupply", id,
                  p.name.empty() ? id : p.name);
    writePsuStatus(out, p);
    const PsuInventorySnapshot *inv = inventoryOf(snap, p);
    writeInventoryFields(out, inv);
    // The same inventory word appears as RatedOutputWatts in the OEM part. It is guarded by its
    // own null test because writeInventoryFields() does not tell whether it found a record.
    if (inv != nullptr)
        out.field("PowerCapacityWatts", inv->answer7_8);
    writePsuOem(out, snap, p);
    out.endObject();
}

// ---------------------------------------------------------------------------
// Power reading and limit
// ---------------------------------------------------------------------------

void writePowerLimitOem(JsonText &out, const PowerLimitSnapshot &l) {
    out.key("PowerLimit")
        .beginObject()
        .field("LimitWatts", l.limitW)
        .field("ExceptionActions", l.exceptionActions)
        .field("CorrectionTimeMs", static_cast<long long>(l.correctionMs))
        .field("SamplingPeriodSeconds", l.samplingS);
    // Active is an optional value. When it is not known the flag is left out, since false would
    // claim that the limit is switched off.
    if (l.active)
        out.flag("Active", *l.active);
    out.endObject();
}

void writePowerReadingOem(JsonText &out, const PowerReadingSnapshot &r) {
    // Expects a good power reading: the struct is written without a check, so the caller must have
    // tested the result of part::kPowerReading.
    out.key("PowerReading")
        .beginObject()
        .field("CurrentWatts", r.currentW)
        .field("MinimumWatts", r.minimumW)
        .field("MaximumWatts", r.maximumW)
        .field("AverageWatts", r.averageW)
        .field("Timestamp", static_cast<long long>(r.timestamp))
        .field("ReportingPeriodMs", static_cast<long long>(r.periodMs))
        .flag("MeasurementActive", r.active())
        .endObject();
}

void writeEnvironmentMetrics(JsonText &out, const Snapshot &snap) {
    beginResource(out, kEnvironmentMetricsUri, "#EnvironmentMetrics.v1_3_0.EnvironmentMetrics",
                  "EnvironmentMetrics", "Chassis environment metrics");
    // The reading and the limit are fetched as separate parts and either can fail alone. Both
    // results are kept because each one guards a standard property and, further down, its OEM
    // object.
    const bool reading = snap.result(part::kPowerReading).ok();
    const bool limit = snap.result(part::kPowerLimit).ok();
    if (reading) {
        out.key("PowerWatts")
            .beginObject()
            .key("Reading")
            .integer(snap.powerReading.currentW)
            .endObject();
    }
    if (limit) {
        out.key("PowerLimitWatts").beginObject().key("SetPoint").integer(snap.powerLimit.limitW);
        // ControlMode follows the active flag and is left out when the flag is unknown. The set
        // point is still shown for a disabled limit, so a client can see which value is stored.
        if (snap.powerLimit.active)
            out.field("ControlMode", *snap.powerLimit.active ? "Automatic" : "Disabled");
        out.endObject();
    }
    beginOem(out, "EnvironmentMetrics");
    if (reading)
        writePowerReadingOem(out, snap.powerReading);
    if (limit) {
        writePowerLimitOem(out, snap.powerLimit);
        if (const char *e = limitExceptionName(snap.powerLimit.exceptionActions))
            out.field("LimitException", e);
    }
    endOem(out);
    out.endObject();
}

// ---------------------------------------------------------------------------
// The older Thermal and Power resources
// ---------------------------------------------------------------------------

void writeLegacyThresholds(JsonText &out, const SensorSnapshot &s) {
    // Unlike in the Sensor resource, these limits lie directly in the member with no object around
    // them, so no first pass is needed to avoid an empty one.
    for (int k = 0; k < kThresholdSlots; ++k)
        if (s.thresholds[k].readable)
            out.key(kLegacyThresholdNames[k]).number(s.thresholds[k].value, s.thresholds[k].text);
}

// One member of a Thermal or Power array: a sensor of `type`.
void writeLegacySensor(JsonText &out, const View &view, size_t i, const char *uri,
                       const char *array, size_t member, const char *readingName, bool units) {
    // Two indexes are in play: i is the place in the snapshot's full sensor list, member the place
    // in this array. A fan sensor at i = 7 that is the first fan gets "#/Fans/0" and MemberId "0".
    const SensorSnapshot &s = view.snapshot().sensors[i];
    const std::string memberId = std::to_string(member);
    out.beginObject()
        .field("@odata.id", std::string(uri) + "#/" + array + "/" + memberId)
        .field("MemberId", memberId)
        .field("Name", s.name)
        .field("SensorNumber", s.number);
    if (s.available)
        writeReading(out, readingName, s);
    // Base unit 18 is the same code that ucumUnit() maps to revolutions per minute. Only the Fans
    // array passes units as true; in the other arrays the property name already states the unit.
    if (units && s.baseUnit == 18)
        out.field("ReadingUnits", "RPM");
    writeLegacyThresholds(out, s);
    if (const char *context = physicalContextOf(s.entityId))
        out.field("PhysicalContext", context);
    writeSensorStatus(out, s);
    // Ties the older member to the modern Sensor resource. The id must come from the view, because
    // a name that occurs twice is changed there.
    out.key("RelatedItem")
        .beginArray()
        .beginObject()
        .field("@odata.id", childUri(kSensorsUri, view.sensorId(i)))
        .endObject()
        .endArray();
    out.endObject();
}

void writeLegacyArray(JsonText &out, const View &view, uint8_t type, const char *uri,
                      const char *array, const char *readingName, bool units) {
    const Snapshot &snap = view.snapshot();
    size_t member = 0;
    out.key(array).beginArray();
    // member advances only on a match, so it numbers the entries without gaps and ends up as the
    // count written after the array. The fragment in each "@odata.id" relies on this: it must
    // equal the real array position.
    for (size_t i = 0; i < snap.sensors.size(); ++i)
        if (isThreshold(snap.sensors[i], type))
            writeLegacySensor(out, view, i, uri, array, member++, readingName, units);
    out.endArray();
    out.key(std::string(array) + "@odata.count").integer(static_cast<long long>(member));
}

void writeThermal(JsonText &out, const View &view) {
    beginResource(out, kThermalUri, "#Thermal.v1_7_0.Thermal", "Thermal", "Thermal");
    // One pass over the sensors for each array: temperatures first, then fans. Discrete sensors of
    // these types are left out by isThreshold().
    writeLegacyArray(out, view, sdr::sensor_type::kTemperature, kThermalUri, "Temperatures",
                     "ReadingCelsius", false);
    writeLegacyArray(out, view, sdr::sensor_type::kFan, kThermalUri, "Fans", "Reading", true);
    out.endObject();
}

void writePower(JsonText &out, const View &view) {
    const Snapshot &snap = view.snapshot();
    beginResource(out, kPowerUri, "#Power.v1_7_0.Power", "Power", "Power");
    // PowerControl has one member whether or not a reading was obtained, so "#/PowerControl/0" and
    // the fixed count of 1 hold even when the reading and the limit both failed.
    out.key("PowerControl").beginArray().beginObject();
    out.field("@odata.id", std::string(kPowerUri) + "#/PowerControl/0")
        .field("MemberId", "0")
        .field("Name", "System power");
    if (snap.result(part::kPowerReading).ok()) {
        const PowerReadingSnapshot &r = snap.powerReading;
        out.key("PowerConsumedWatts").integer(r.currentW);
        out.key("PowerMetrics")
            .beginObject()
            .field("MinConsumedWatts", r.minimumW)
            .field("MaxConsumedWatts", r.maximumW)
            .field("AverageConsumedWatts", r.averageW)
            .endObject();
    }
    if (snap.result(part::kPowerLimit).ok()) {
        const PowerLimitSnapshot &l = snap.powerLimit;
        out.key("PowerLimit").beginObject().field("LimitInWatts", l.limitW);
        // An action byte with no name leaves LimitException out, while LimitInWatts and
        // CorrectionInMs are still written.
        if (const char *e = limitExceptionName(l.exceptionActions))
            out.field("LimitException", e);
        out.field("CorrectionInMs", static_cast<long long>(l.correctionMs));
        out.endObject();
    }
    out.endObject().endArray();
    out.key("PowerControl@odata.count").integer(1);
    writeLegacyArray(out, view, sdr::sensor_type::kVoltage, kPowerUri, "Voltages", "ReadingVolts",
                     false);
    out.key("PowerSupplies").beginArray();
    size_t member = 0;
    for (const PsuStatusSnapshot &p : snap.psus) {
        // The post-increment gives this supply its zero-based array position and leaves member as
        // the final count. The position is not the slot: a lone supply in slot 2 is member "0",
        // and its RelatedItem leads to PSU2.
        const std::string memberId = std::to_string(member++);
        out.beginObject()
            .field("@odata.id", std::string(kPowerUri) + "#/PowerSupplies/" + memberId)
            .field("MemberId", memberId)
            .field("Name", p.name.empty() ? psuId(p) : p.name);
        writePsuStatus(out, p);
        const PsuInventorySnapshot *inv = inventoryOf(snap, p);
        writeInventoryFields(out, inv);
        if (inv != nullptr)
            out.field("PowerCapacityWatts", inv->answer7_8);
        // Input power is not in the status record but in a threshold sensor on the supply's
        // entity, with the slot as instance. A missing or unavailable sensor drops PowerInputWatts
        // only.
        const int input =
            sensorOf(snap, sdr::entity::kPowerSupply, p.slot, sdr::sensor_type::kPowerSupply);
        if (input >= 0 && snap.sensors[static_cast<size_t>(input)].available)
            writeReading(out, "PowerInputWatts", snap.sensors[static_cast<size_t>(input)]);
        out.key("RelatedItem")
            .beginArray()
            .beginObject()
            .field("@odata.id", childUri(kPowerSuppliesUri, psuId(p)))
            .endObject()
            .endArray();
        out.endObject();
    }
    out.endArray();
    out.key("PowerSupplies@odata.count").integer(static_cast<long long>(member));
    out.endObject();
}

// ---------------------------------------------------------------------------
// Drives
// ---------------------------------------------------------------------------

std::string driveId(const DriveSnapshot &d) {
    return "HDD" + std::to_string(d.slot);
}

// Goes through driveId(), so the lookup accepts exactly the ids that the collection hands out.
// Null when no bay has that id.
const DriveSnapshot *driveById(const Snapshot &snap, std::string_view id) {
    for (const DriveSnapshot &d : snap.drives)
        if (driveId(d) == id)
            return &d;
    return nullptr;
}

// The LED of a drive: HDD<n>_LED or HDD_<n>_LED.
const LedSnapshot *driveLed(const Snapshot &snap, const DriveSnapshot &d) {
    // The whole name is compared, not a prefix, so bay 1 does not pick up HDD10_LED. Null means
    // the bay has no LED sensor, and writeDrive() then omits Led.
    const std::string n = std::to_string(d.slot);
    for (const LedSnapshot &l : snap.leds)
        if (l.name == "HDD" + n + "_LED" || l.name == "HDD_" + n + "_LED")
            return &l;
    return nullptr;
}

void writeDrive(JsonText &out, const Snapshot &snap, const DriveSnapshot &d) {
    const std::string id = driveId(d);
    beginResource(out, childUri(kDrivesUri, id), "#Drive.v1_17_0.Drive", id,
                  "Drive bay " + std::to_string(d.slot));
    // The order of the tests decides the state: a bay neither read nor present is offline, one
    // read but empty is absent, and a present drive is Enabled. A fault makes it Critical in all
    // three, while OK is given only to a present drive without a fault.
    if (!d.read() && !d.present())
        writeStatus(out, "UnavailableOffline", d.fault() ? kCritical : kNoHealth);
    else if (!d.present())
        writeStatus(out, "Absent", d.fault() ? kCritical : kNoHealth);
    else
        writeStatus(out, "Enabled", d.fault() ? kCritical : kOk);
    beginOem(out, "Drive");
    out.field("Slot", d.slot)
        .field("StateWord", static_cast<long long>(d.word))
        .flag("Read", d.read())
        .flag("Present", d.present())
        .flag("Fault", d.fault());
    if (const LedSnapshot *l = driveLed(snap, d)) {
        out.key("Led")
            .beginObject()
            .field("Name", l->name)
            .field("FaultState", l->faultState)
            .field("Color", l->color)
            .field("State", l->state)
            .endObject();
    }
    endOem(out);
    out.endObject();
}

// ---------------------------------------------------------------------------
// System, memory, processors
// ---------------------------------------------------------------------------

std::string dimmId(const DimmSnapshot &d) {
    // The slot label goes through safeId() because it can hold spaces or slashes: "DIMM A/1"
    // becomes "DIMM_A_1". Without a label the numeric id is used, so id 3 gives "DIMM3".
    return safeId(d.slot.empty() ? "DIMM" + std::to_string(d.id) : d.slot);
}

// Compares the cleaned ids, so a request must use the id from the collection and not the raw slot
// label. The first match wins if two labels clean to the same id.
const DimmSnapshot *dimmById(const Snapshot &snap, std::string_view id) {
    for (const DimmSnapshot &d : snap.dimms)
        if (dimmId(d) == id)
            return &d;
    return nullptr;
}

void writeTemperatureOem(JsonText &out, const View &view, const std::string &sensorName,
                         const std::optional<double> &temperature, const std::string &reading) {
    // Temperature and sensor name are independent: either can be present without the other, and
    // each is written only if known.
    if (temperature)
        out.key("TemperatureCelsius").number(*temperature, reading);
    if (!sensorName.empty()) {
        out.field("TemperatureSensorName", sensorName);
        const int i = view.sensorByName(sensorName);
        // The name is written even when no sensor of that name is in the snapshot; only the link
        // depends on finding it, so no link to a missing resource is produced.
        if (i >= 0)
            out.link("TemperatureSensor",
                     childUri(kSensorsUri, view.sensorId(static_cast<size_t>(i))));
    }
}

int temperatureHealth(const View &view, const std::string &sensorName) {
    // Having no matching sensor means OK here, not unknown, because the callers ask only about a
    // part that is present. The result is never below kOk.
    const int i = view.sensorByName(sensorName);
    return i < 0
               ? kOk
               : std::max<int>(kOk, sensorHealth(view.snapshot().sensors[static_cast<size_t>(i)]));
}

void writeMemory(JsonText &out, const View &view, const DimmSnapshot &d) {
    const std::string id = dimmId(d);
    beginResource(out, childUri(kMemoryUri, id), "#Memory.v1_17_0.Memory", id,
                  d.slot.empty() ? id : d.slot);
    out.key("Location")
        .beginObject()
        .key("PartLocation")
        .beginObject()
        .field("ServiceLabel", d.slot.empty() ? id : d.slot)
        .field("LocationType", "Slot")
        .endObject()
        .endObject();
    // The temperature sensor is consulted only for a fitted module. An empty slot is Absent
    // without health, whatever a sensor of that name reports.
    if (d.present)
        writeStatus(out, "Enabled", temperatureHealth(view, d.sensorName));
    else
        writeStatus(out, "Absent", kNoHealth);
    beginOem(out, "Memory");
    out.field("MapId", static_cast<long long>(d.id));
    writeTemperatureOem(out, view, d.sensorName, d.temperature, d.reading);
    endOem(out);
    out.endObject();
}

// Processors: the sockets with a presence sensor of entity 3, and those that
// the processor statistics list.
struct Socket {
    // Socket number, taken from the presence sensor's entity instance or from the statistics id.
    // It forms the "CPU<n>" id.
    unsigned number = 0;
    // True exactly when stats is set; sockets() derives it from there and not from the presence
    // sensor's state.
    bool present = false;
    // Points into the snapshot's processor list and is not owned, so a Socket must not outlive its
    // snapshot. Null when the statistics do not list this socket.
    const ProcessorSnapshot *stats = nullptr;
};

std::vector<Socket> sockets(const Snapshot &snap) {
    // A std::set merges the two sources and sorts them: presence sensors for 2 and 1 plus
    // statistics for 1 give sockets 1 and 2, in that order, so the members do not depend on the
    // order of the sensors.
    std::set<unsigned> numbers;
    for (const SensorSnapshot &s : snap.sensors)
        if (s.entityId == sdr::entity::kProcessor && s.type == sdr::sensor_type::kEntityPresence)
            numbers.insert(s.entityInstance);
    // Ids of zero and below are dropped before the cast, since a negative id would otherwise turn
    // into a huge unsigned socket number.
    for (const ProcessorSnapshot &p : snap.processors)
        if (p.id > 0)
            numbers.insert(static_cast<unsigned>(p.id));
    std::vector<Socket> out;
    for (const unsigned n : numbers) {
        Socket sk;
        sk.number = n;
        // The loop does not stop at a match, so the last record wins if an id is listed twice.
        for (const ProcessorSnapshot &p : snap.processors)
            if (p.id == static_cast<int32_t>(n))
                sk.stats = &p;
        sk.present = sk.stats != nullptr;
        out.push_back(sk);
    }
    return out;
}

std::string processorId(const Socket &s) {
    return "CPU" + std::to_string(s.number);
}

void writeProcessor(JsonText &out, const View &view, const Socket &sk) {
    const std::string id = processorId(sk);
    beginResource(out, childUri(kProcessorsUri, id), "#Processor.v1_18_0.Processor", id,
                  "Processor " + std::to_string(sk.number));
    out.field("Socket", id).field("ProcessorType", "CPU");
    // A socket known only from its presence sensor is listed as Absent. With sensors for sockets 1
    // and 2 and statistics for 1 alone, CPU1 is Enabled and CPU2 Absent.
    if (sk.present)
        writeStatus(out, "Enabled", sk.stats ? temperatureHealth(view, sk.stats->sensorName) : kOk);
    else
        writeStatus(out, "Absent", kNoHealth);
    beginOem(out, "Processor");
    if (sk.stats)
        writeTemperatureOem(out, view, sk.stats->sensorName, sk.stats->temperature,
                            sk.stats->reading);
    endOem(out);
    out.endObject();
}

void writeSystem(JsonText &out, const View &view) {
    const Snapshot &snap = view.snapshot();
    beginResource(out, kSystemUri, "#ComputerSystem.v1_20_0.ComputerSystem", "system", "System");
    out.field("SystemType", "Physical");
    // The library has no boot or host power control; the objects are there,
    // empty, for clients (sushy) that expect them on every system.
    out.key("Boot").beginObject().endObject();
    out.key("Actions").beginObject().endObject();
    // Two conditions must hold: the policy was read, and its code has a Redfish name. Otherwise
    // the property is left out.
    if (snap.result(part::kRestorePolicy).ok())
        if (const char *p = restorePolicyName(snap.restorePolicy))
            out.field("PowerRestorePolicy", p);
    // The rollup starts at OK and takes in the temperature sensors of processors and memory
    // modules that are present. Empty sockets and slots are skipped, so they cannot affect it.
    int rollup = kOk;
    size_t present = 0;
    for (const Socket &sk : sockets(snap)) {
        if (sk.present) {
            ++present;
            if (sk.stats)
                rollup = std::max(rollup, temperatureHealth(view, sk.stats->sensorName));
        }
    }
    out.key("ProcessorSummary")
        .beginObject()
        .key("Count")
        .integer(static_cast<long long>(present))
        .endObject();
    for (const DimmSnapshot &d : snap.dimms)
        if (d.present)
            rollup = std::max(rollup, temperatureHealth(view, d.sensorName));
    // The system's own health is fixed at OK; trouble in its parts shows only in HealthRollup. A
    // memory module with a critical temperature gives Health OK and HealthRollup Critical.
    writeStatus(out, "Enabled", kOk, rollup);
    out.link("Processors", kProcessorsUri).link("Memory", kMemoryUri);
    out.key("Links").beginObject();
    out.key("Chassis")
        .beginArray()
        .beginObject()
        .field("@odata.id", kChassisUri)
        .endObject()
        .endArray();
    out.key("ManagedBy")
        .beginArray()
        .beginObject()
        .field("@odata.id", kManagerUri)
        .endObject()
        .endArray();
    out.endObject();
    out.endObject();
}

// ---------------------------------------------------------------------------
// Manager and SEL
// ---------------------------------------------------------------------------

void writeManager(JsonText &out, const Snapshot &snap) {
    beginResource(out, kManagerUri, "#Manager.v1_17_0.Manager", "bmc", "BMC");
    out.field("ManagerType", "BMC");
    // The manager is served even if the BMC data could not be fetched. Its health is then Warning,
    // and the firmware version and OEM values, which would be meaningless, are left out.
    const bool ok = snap.result(part::kBmc).ok();
    const BmcSnapshot &b = snap.bmc;
    if (ok)
        out.field("FirmwareVersion", b.firmware);
    writeStatus(out, "Enabled", ok ? kOk : kWarning);
    out.link("LogServices", kLogServicesUri);
    out.key("Links").beginObject();
    out.key("ManagerForChassis")
        .beginArray()
        .beginObject()
        .field("@odata.id", kChassisUri)
        .endObject()
        .endArray();
    out.key("ManagerForServers")
        .beginArray()
        .beginObject()
        .field("@odata.id", kSystemUri)
        .endObject()
        .endArray();
    out.endObject();
    out.key("Actions")
        .beginObject()
        .key("#Manager.Reset")
        .beginObject()
        .field("target", kResetTarget);
    // ForceRestart is the one value advertised for ResetType, and the target is kResetTarget. This
    // list and what the reset route accepts have to stay in agreement.
    out.key("ResetType@Redfish.AllowableValues").beginArray().string("ForceRestart").endArray();
    out.endObject().endObject();
    beginOem(out, "Manager");
    if (ok) {
        out.field("DeviceId", b.deviceId)
            .field("DeviceRevision", b.deviceRevision)
            .flag("ProvidesDeviceSdrs", b.deviceSdrs)
            .field("FirmwareMajor", b.firmwareMajor)
            .field("FirmwareMinorByte", b.firmwareMinor)
            .field("IpmiVersion", b.ipmiVersion);
    }
    endOem(out);
    out.endObject();
}

void writeSel(JsonText &out, const Snapshot &snap) {
    beginResource(out, kSelUri, "#LogService.v1_4_0.LogService", "SEL", "System Event Log");
    out.flag("ServiceEnabled", true);
    const SelSnapshot &s = snap.sel;
    // The fill level sensor's severity: 1 below the upper thresholds, 2 above
    // upper non-critical, 3 above upper critical, 4 above non-recoverable.
    if (!snap.result(part::kSel).ok() || !s.read)
        writeStatus(out, "UnavailableOffline", kNoHealth);
    else
        writeStatus(out, "Enabled", s.severity <= 1 ? kOk : s.severity == 2 ? kWarning : kCritical);
    beginOem(out, "LogService");
    // The numbers mean something only after a successful sensor read. Otherwise the OEM object
    // holds just its type, so a client does not read a zero as an empty log.
    if (s.read) {
        out.field("FullnessPercent", static_cast<long long>(s.value))
            .field("Severity", static_cast<long long>(s.severity))
            .field("SensorNumber", static_cast<long long>(s.sensorNumber));
    }
    endOem(out);
    out.endObject();
}

// ---------------------------------------------------------------------------
// Collections
// ---------------------------------------------------------------------------

struct CollectionInfo {
    // Key of the table; collectionInfo() expects each kind at most once and returns the first
    // match.
    Kind kind;
    // Written as the collection's "@odata.id" and used as the base for the member links, so both
    // always agree.
    const char *uri;
    // Collection types carry no version, unlike the types of single resources.
    const char *type;
    // Display name of the collection as a whole; members bring their own.
    const char *name;
};

// This table decides what counts as a collection: a kind missing here is handled as a single
// resource. A new collection also needs its cases in partsOf(), memberKind() and memberIds(), and
// its member kind one in writeMember().
constexpr CollectionInfo kCollections[] = {
    {Kind::ChassisCollection, kChassisCollectionUri, "#ChassisCollection.ChassisCollection",
     "Chassis Collection"},
    {Kind::SensorCollection, kSensorsUri, "#SensorCollection.SensorCollection", "Sensors"},
    {Kind::FanCollection, kFansUri, "#FanCollection.FanCollection", "Fans"},
    {Kind::PowerSupplyCollection, kPowerSuppliesUri, "#PowerSupplyCollection.PowerSupplyCollection",
     "Power Supplies"},
    {Kind::DriveCollection, kDrivesUri, "#DriveCollection.DriveCollection", "Drives"},
    {Kind::SystemCollection, kSystemsUri, "#ComputerSystemCollection.ComputerSystemCollection",
     "Computer System Collection"},
    {Kind::MemoryCollection, kMemoryUri, "#MemoryCollection.MemoryCollection",
     "Memory Module Collection"},
    {Kind::ProcessorCollection, kProcessorsUri, "#ProcessorCollection.ProcessorCollection",
     "Processors Collection"},
    {Kind::ManagerCollection, kManagersUri, "#ManagerCollection.ManagerCollection",
     "Manager Collection"},
    {Kind::LogServiceCollection, kLogServicesUri, "#LogServiceCollection.LogServiceCollection",
     "Log Services"},
};

// Null is a regular answer and means that the kind is not a collection; isCollection() and
// writeResource() both depend on it.
const CollectionInfo *collectionInfo(Kind kind) {
    for (const CollectionInfo &c : kCollections)
        if (c.kind == kind)
            return &c;
    return nullptr;
}

void writeSubsystem(JsonText &out, const Snapshot &snap, bool thermal) {
    if (thermal) {
        beginResource(out, kThermalSubsystemUri, "#ThermalSubsystem.v1_3_0.ThermalSubsystem",
                      "ThermalSubsystem", "Thermal Subsystem");
        int health = kOk;
        // Only detected modules count, so an empty bay does not degrade the subsystem. A fan in
        // any state but OK gives Warning at most, even where the Fan resource itself says
        // Critical.
        for (const FanSnapshot &f : snap.fans)
            if (f.presenceState == GSENSOR_PRESENCE_DETECTED && f.operState != GSENSOR_FAN_OPER_OK)
                health = kWarning;
        writeStatus(out, "Enabled", health);
        out.link("Fans", kFansUri);
    } else {
        beginResource(out, kPowerSubsystemUri, "#PowerSubsystem.v1_1_0.PowerSubsystem",
                      "PowerSubsystem", "Power Subsystem");
        int health = kOk;
        // Same rule as for the fans: an empty supply bay, or one whose presence was not read, is
        // skipped, and a detected supply without good power gives Warning.
        for (const PsuStatusSnapshot &p : snap.psus)
            if (p.presenceState == GSENSOR_PRESENCE_DETECTED &&
                p.powerState != GSENSOR_PSU_POWER_OK)
                health = kWarning;
        writeStatus(out, "Enabled", health);
        out.link("PowerSupplies", kPowerSuppliesUri);
    }
    out.endObject();
}

}  // namespace

// ---------------------------------------------------------------------------
// Mappings
// ---------------------------------------------------------------------------

const char *restorePolicyName(uint8_t policy) {
    // A code outside 0 to 2 gives null, and the system then leaves PowerRestorePolicy out instead
    // of guessing.
    switch (policy) {
        case 0:
            return "AlwaysOff";
        case 1:
            return "LastState";
        case 2:
            return "AlwaysOn";
        default:
            return nullptr;
    }
}

// DCMI exception actions: 0x00 no action, 0x01 hard power off and log, 0x11
// log the event only; 0x02-0x10 are OEM.
const char *limitExceptionName(uint8_t actions) {
    switch (actions) {
        case 0x00:
            return "NoAction";
        case 0x01:
            return "HardPowerOff";
        case 0x11:
            return "LogEventOnly";
        default:
            // 0x00 and 0x01 have been handled above, so this test leaves 0x02 to 0x10 as Oem. From
            // 0x12 up the answer is null and the property is omitted.
            return actions <= 0x10 ? "Oem" : nullptr;
    }
}

// IPMI 2.0 table 43-15, base units.
const char *ucumUnit(uint8_t baseUnit) {
    // Covers the same nine codes as readingTypeOf(). Add a code to both, or a sensor shows a unit
    // without a type or the reverse. Null leaves ReadingUnits out.
    switch (baseUnit) {
        case 1:
            return "Cel";
        case 4:
            return "V";
        case 5:
            return "A";
        case 6:
            return "W";
        case 7:
            return "J";
        case 14:
            return "kPa";
        case 17:
            // UCUM spelling of cubic feet per minute: [ft_i] is the international foot and the 3
            // its exponent.
            return "[ft_i]3/min";
        case 18:
            return "{rev}/min";
        case 19:
            return "Hz";
        default:
            return nullptr;
    }
}

// Derived from the base unit and not from the sensor type, so the type always fits the unit from
// ucumUnit(): code 1 gives Temperature with Cel, code 18 Rotational with {rev}/min.
const char *readingTypeOf(uint8_t baseUnit) {
    switch (baseUnit) {
        case 1:
            return "Temperature";
        case 4:
            return "Voltage";
        case 5:
            return "Current";
        case 6:
            return "Power";
        case 7:
            return "EnergyJoules";
        case 14:
            return "PressurekPa";
        case 17:
            return "AirFlow";
        case 18:
            return "Rotational";
        case 19:
            return "Frequency";
        default:
            return nullptr;
    }
}

// IPMI 2.0 table 43-13, entity IDs.
const char *physicalContextOf(uint8_t entityId) {
    // Several entity IDs share one Redfish context because its list is coarser: 0x03 and 0x41 both
    // give CPU. An ID not listed gives null, and PhysicalContext is then left out, which is better
    // than a wrong place.
    switch (entityId) {
        case 0x03:
        case 0x41:
            return "CPU";
        case 0x04:
            return "StorageDevice";
        case 0x06:
        case 0x21:
        case 0x2E:
            return "Manager";
        case 0x07:
        case 0x22:
        case 0x24:
        case 0x35:
        case 0x42:
            return "SystemBoard";
        case 0x08:
        case 0x20:
            return "Memory";
        case 0x09:
        case 0x12:
        case 0x2B:
        case 0x2D:
        case 0x34:
            return "CPUSubsystem";
        case 0x0A:
            return "PowerSupply";
        case 0x0B:
        case 0x10:
        case 0x2C:
        case 0x30:
        case 0x31:
            return "ExpansionSubsystem";
        case 0x0C:
            return "Front";
        case 0x0D:
        case 0x16:
            return "Back";
        case 0x0E:
        case 0x13:
        case 0x15:
            return "PowerSubsystem";
        case 0x0F:
            return "Backplane";
        case 0x11:
        case 0x19:
            return "Board";
        case 0x14:
            return "VoltageRegulator";
        case 0x17:
        case 0x18:
            return "Chassis";
        case 0x1A:
            return "StorageBay";
        case 0x1B:
        case 0x1C:
            return "ExpansionBay";
        case 0x1D:
            return "Fan";
        case 0x1E:
            return "CoolingSubsystem";
        case 0x26:
            return "NetworkingDevice";
        case 0x27:
            return "Room";
        case 0x28:
            return "Battery";
        case 0x29:
            return "ComputeBay";
        case 0x2A:
            return "Switch";
        case 0x32:
        case 0x33:
            return "StorageSubsystem";
        case 0x37:
        case 0x40:
            return "Intake";
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Kinds
// ---------------------------------------------------------------------------

Parts partsOf(Kind kind) {
    using namespace part;
    // The mask must cover each part of the snapshot that the writer of the kind reads, the
    // indirect ones included. A part left out would not fail; its list would look empty and
    // properties would silently disappear.
    switch (kind) {
        case Kind::ChassisCollection:
        case Kind::SystemCollection:
        case Kind::ManagerCollection:
        case Kind::LogServiceCollection:
            // These collections have fixed members, so memberIds() needs no data for them. When
            // members are expanded, the member kind's parts are needed as well.
            return 0;
        case Kind::Chassis:
            // The LEDs serve both the OEM list and the search for the identify LED; the sensors
            // are there for the health alone.
            return kSensors | kLeds | kFanPolicy;
        case Kind::SensorCollection:
        case Kind::Sensor:
            return kSensors;
        case Kind::ThermalSubsystem:
            return kFans;
        case Kind::FanCollection:
        case Kind::Fan:
            // Sensors are needed next to the fans because speed and part of the health come from
            // the module's tachometer sensor.
            return kFans | kSensors;
        case Kind::PowerSubsystem:
            return kPsuStatus;
        case Kind::PowerSupplyCollection:
        case Kind::PowerSupply:
            return kPsuStatus | kPsuInventory | kPsuFans;
        case Kind::EnvironmentMetrics:
            return kPowerReading | kPowerLimit;
        case Kind::Thermal:
            return kSensors;
        case Kind::Power:
            // No supply fans here, unlike for PowerSupply: the older resource does not write the
            // OEM part in which they appear.
            return kSensors | kPsuStatus | kPsuInventory | kPowerReading | kPowerLimit;
        case Kind::DriveCollection:
        case Kind::Drive:
            return kDrives | kLeds;
        case Kind::System:
            // Sensors are included for the rollup, which looks up the temperature sensors of
            // processors and memory by name, and for the sockets' presence sensors.
            return kRestorePolicy | kProcessors | kMemory | kSensors;
        case Kind::MemoryCollection:
        case Kind::Memory:
            return kMemory | kSensors;
        case Kind::ProcessorCollection:
        case Kind::Processor:
            return kProcessors | kSensors;
        case Kind::Manager:
            return kBmc;
        case Kind::LogService:
            return kSel;
    }
    // There is no default case above, so a compiler can warn when a new kind is forgotten. This
    // return is reached only by a value without a case.
    return 0;
}

Kind memberKind(Kind collection) {
    switch (collection) {
        case Kind::ChassisCollection:
            return Kind::Chassis;
        case Kind::SensorCollection:
            return Kind::Sensor;
        case Kind::FanCollection:
            return Kind::Fan;
        case Kind::PowerSupplyCollection:
            return Kind::PowerSupply;
        case Kind::DriveCollection:
            return Kind::Drive;
        case Kind::SystemCollection:
            return Kind::System;
        case Kind::MemoryCollection:
            return Kind::Memory;
        case Kind::ProcessorCollection:
            return Kind::Processor;
        case Kind::ManagerCollection:
            return Kind::Manager;
        case Kind::LogServiceCollection:
            return Kind::LogService;
        default:
            // A kind that is not a collection is returned unchanged, so calling this on a single
            // resource does no harm.
            return collection;
    }
}

bool isCollection(Kind kind) {
    return collectionInfo(kind) != nullptr;
}

// Works out one unique id per sensor, in snapshot order, so that sensorIds_[i] belongs to
// sensors[i]. The snapshot is moved into the member first, and the body must therefore use
// snapshot_; the parameter may be empty by then.
View::View(SnapshotPtr snapshot) : snapshot_(std::move(snapshot)) {
    std::set<std::string> taken;
    sensorIds_.reserve(snapshot_->sensors.size());
    for (const SensorSnapshot &s : snapshot_->sensors) {
        std::string id = safeId(s.name);
        // insert() reports whether the id was new. The first sensor of a name keeps the bare id
        // and later ones get their number: two sensors "FAN" numbered 5 and 9 become "FAN" and
        // "FAN_9".
        if (!taken.insert(id).second) {
            id += "_" + std::to_string(s.number);
            // The numbered id can itself be taken, by a sensor really named that way or by one
            // with the same number. Underscores are added until it is free, which must happen
            // because the set is finite.
            while (!taken.insert(id).second)
                id += "_";
        }
        // Moving is fine at this point, since the set holds its own copy of the string.
        sensorIds_.push_back(std::move(id));
    }
}

// Searches the final ids, made unique by the constructor, so at most one sensor matches. This is
// the way back from a request URI to a sensor.
int View::sensorById(std::string_view id) const {
    for (size_t i = 0; i < sensorIds_.size(); ++i)
        if (sensorIds_[i] == id)
            return static_cast<int>(i);
    return -1;
}

// Searches the raw names, not the ids, because the memory and processor data refer to sensors by
// name. Names can repeat, and the first sensor wins.
int View::sensorByName(std::string_view name) const {
    const auto &sensors = snapshot_->sensors;
    for (size_t i = 0; i < sensors.size(); ++i)
        if (sensors[i].name == name)
            return static_cast<int>(i);
    return -1;
}

std::vector<std::string> memberIds(const View &view, Kind collection) {
    const Snapshot &snap = view.snapshot();
    std::vector<std::string> ids;
    // The ids come from the same helper functions that the lookups in writeMember() compare with,
    // so each one listed here can be found again in the same view. The order is that of the
    // snapshot, or ascending by number for processors.
    switch (collection) {
        case Kind::ChassisCollection:
            ids.emplace_back("chassis");
            break;
        case Kind::SensorCollection:
            for (size_t i = 0; i < snap.sensors.size(); ++i)
                ids.push_back(view.sensorId(i));
            break;
        case Kind::FanCollection:
            for (const FanSnapshot &f : snap.fans)
                ids.push_back(fanId(f));
            break;
        case Kind::PowerSupplyCollection:
            for (const PsuStatusSnapshot &p : snap.psus)
                ids.push_back(psuId(p));
            break;
        case Kind::DriveCollection:
            for (const DriveSnapshot &d : snap.drives)
                ids.push_back(driveId(d));
            break;
        case Kind::SystemCollection:
            ids.emplace_back("system");
            break;
        case Kind::MemoryCollection:
            for (const DimmSnapshot &d : snap.dimms)
                ids.push_back(dimmId(d));
            break;
        case Kind::ProcessorCollection:
            for (const Socket &sk : sockets(snap))
                ids.push_back(processorId(sk));
            break;
        case Kind::ManagerCollection:
            ids.emplace_back("bmc");
            break;
        case Kind::LogServiceCollection:
            ids.emplace_back("SEL");
            break;
        default:
            // A kind that is not a collection has no members and gives an empty list.
            break;
    }
    return ids;
}

namespace {

bool writeMember(const View &view, Kind kind, std::string_view id, JsonText &out) {
    // Returns false only before anything is written, so on failure the output is untouched and the
    // caller is free to send another answer. On success exactly one complete object has been
    // written.
    const Snapshot &snap = view.snapshot();
    switch (kind) {
        case Kind::Chassis:
            // For a resource with a single instance the empty id is accepted next to its real one,
            // so a caller with a fixed URI need not pass it. Any other id is refused.
            if (!id.empty() && id != "chassis")
                return false;
            writeChassis(out, snap);
            return true;
        case Kind::Sensor: {
            const int i = view.sensorById(id);
            if (i < 0)
                return false;
            writeSensor(out, view, static_cast<size_t>(i));
            return true;
        }
        case Kind::Fan:
            if (const FanSnapshot *f = fanById(snap, id)) {
                writeFan(out, view, *f);
                return true;
            }
            return false;
        case Kind::PowerSupply:
            if (const PsuStatusSnapshot *p = psuById(snap, id)) {
                writePowerSupply(out, view, *p);
                return true;
            }
            return false;
        case Kind::Drive:
            if (const DriveSnapshot *d = driveById(snap, id)) {
                writeDrive(out, snap, *d);
                return true;
            }
            return false;
        case Kind::System:
            if (!id.empty() && id != "system")
                return false;
            writeSystem(out, view);
            return true;
        case Kind::Memory:
            if (const DimmSnapshot *d = dimmById(snap, id)) {
                writeMemory(out, view, *d);
                return true;
            }
            return false;
        case Kind::Processor:
            // Sockets are built anew from the snapshot for each lookup, as they are not stored in
            // it. The temporary vector lives until the loop ends, so sk stays valid while it is
            // written.
            for (const Socket &sk : sockets(snap)) {
                if (processorId(sk) == id) {
                    writeProcessor(out, view, sk);
                    return true;
                }
            }
            return false;
        case Kind::Manager:
            if (!id.empty() && id != "bmc")
                return false;
            writeManager(out, snap);
            return true;
        case Kind::LogService:
            if (!id.empty() && id != "SEL")
                return false;
            writeSel(out, snap);
            return true;
        // From here on the kinds exist once per chassis and the id is ignored.
        case Kind::ThermalSubsystem:
            writeSubsystem(out, snap, true);
            return true;
        case Kind::PowerSubsystem:
            writeSubsystem(out, snap, false);
            return true;
        case Kind::EnvironmentMetrics:
            writeEnvironmentMetrics(out, snap);
            return true;
        case Kind::Thermal:
            writeThermal(out, view);
            return true;
        case Kind::Power:
            writePower(out, view);
            return true;
        default:
            // Collection kinds end up here; they are written by writeResource() and not as
            // members.
            return false;
    }
}

}  // namespace

bool writeResource(const View &view, Kind kind, std::string_view id, bool expand, JsonText &out) {
    const CollectionInfo *c = collectionInfo(kind);
    // Not in the collection table, so it is a single resource. The expand flag has no effect then,
    // and false means that no resource has this id.
    if (c == nullptr)
        return writeMember(view, kind, id, out);
    // The ids are gathered first because the count is written ahead of the members. An empty
    // collection is valid: count 0, an empty array and a true result.
    const std::vector<std::string> ids = memberIds(view, kind);
    out.beginObject()
        .field("@odata.id", c->uri)
        .field("@odata.type", c->type)
        .field("Name", c->name)
        .key("Members@odata.count")
        .integer(static_cast<long long>(ids.size()));
    out.key("Members").beginArray();
    const Kind member = memberKind(kind);
    for (const std::string &memberId : ids) {
        // Expanding puts the whole member objects in place of the links. The result can be ignored
        // since the ids come from this same view; the snapshot must hold the parts of the member
        // kind too, or the expanded members lack data.
        if (expand)
            writeMember(view, member, memberId, out);
        else
            out.beginObject().field("@odata.id", childUri(c->uri, memberId)).endObject();
    }
    out.endArray();
    out.endObject();
    return true;
}

}  // namespace gsensord::redfish
