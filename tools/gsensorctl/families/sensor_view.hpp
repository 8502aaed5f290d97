// One active sensor as a person reads it: reading with its unit at full
// precision, status, thresholds with their unit, type and entity in words;
// and the filters of 'sensors' (type, entity, name or number).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gsensor.h"
#include "output.hpp"
#include "registry.hpp"

namespace gsensorctl {

struct SensorView {
    uint16_t index = 0;
    uint8_t number = 0;
    std::string name;
    uint8_t type = 0;
    std::string typeName;  // "Temperature"; "OEM 0xC0" or "0x2F" for codes without a name
    unsigned sensorClass = 0;
    uint8_t entityId = 0, entityInstance = 0;
    std::string entity;  // "Processor 1"
    uint16_t recordId = 0;
    uint8_t owner = 0, lun = 0;

    bool infoRead = false;  // SensorGetInfo answered
    int infoStatus = 0;
    uint8_t statusIndex = 0;
    std::string status;              // "OK", "Critical", ...
    std::string unit;                // "degrees C"; "" for discrete sensors
    int decimals = 0;                // digits after the point, the same for every value
    std::optional<double> value;     // threshold sensors with a reading
    std::string valueText;           // "12500", "1.80"
    std::string reading;             // "12500 RPM", "Device Present", "no reading"
    std::string state;               // the state text
    uint16_t stateWord = 0;          // classes other than threshold
    std::string libraryReadingText;  // the 4 characters the library's record keeps
    // LNC, LC, LNR, UNC, UC, UNR: value text, empty when not readable.
    std::string thresholds[6];
    std::optional<double> thresholdValues[6];
    // The read failed: the BMC did not answer, or the library refused; why.
    bool readFailed = false;
    std::string failure;
};

// Digits after the point of a record's values: sensorDecimals() of tool_common.hpp.
// The decimals of the active sensor named `name`, if there is one.
std::optional<int> decimalsOfSensorNamed(const std::string &name);

extern const char *const kThresholdKeys[6];     // "lnc", "lc", "lnr", "unc", "uc", "unr"
extern const char *const kThresholdHeaders[6];  // "LNC", ...
extern const char *const kThresholdNames[6];    // "lower non-critical", ...

// What the active sensor tables say of entry `index` (below activeSensors).
SensorView tableView(uint16_t index);
// Reads the sensor: its SensorGetInfo record (status, state, thresholds), and
// the full reading text from the sensor service's dynamic information: our
// platform's sensor service, which the library attached to, answers it; the
// library's record keeps only four characters of that text.
void readSensor(const Context &ctx, SensorView &v);
// The same from a SensorGetInfo record already read.
void completeView(const Context &ctx, SensorView &v, const SensorInfo &info);

// The words of a discrete state without a text: "no state asserted",
// "offsets 0, 3 asserted".
std::string assertedOffsets(uint16_t stateWord);

// JSON of a view: codes and words.
Json viewJson(const SensorView &v);

// Sensor type and entity filters: comma lists of names or codes. False with a
// usage message on an unknown name.
struct SensorFilter {
    std::set<uint8_t> types;
    struct Entity {
        std::optional<uint8_t> id;
        std::optional<uint8_t> instance;
        std::string name;   // normalised, when given by name
        std::string given;  // as given
    };
    std::vector<Entity> entities;
    bool matches(const SensorView &v) const;
};
bool parseTypeList(const std::string &text, std::set<uint8_t> *types);
bool parseEntityList(const std::string &text, std::vector<SensorFilter::Entity> *entities);

}  // namespace gsensorctl
