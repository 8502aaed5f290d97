// What the agent knows of the server: one collection of every library answer
// (sensors, alarms, LEDs, drives, power supplies, fans, memory, processors,
// board, SEL, BMC, power reading and limit, policies), shared by concurrent
// requests. Redfish and /metrics are built from the same snapshot.
//
// The library keeps process-global tables, so every call into it goes through
// the Model, one at a time (libraryLock()). A request asks for the parts it
// needs; a part collected less than `reuseWindow` ago (default 1 s, 0 turns
// reuse off) is served as it is, a request that finds a collection of its parts
// under way waits for that collection and shares it, and otherwise the request
// collects. After a write through the Model every part is collected afresh.
//
// Every sensor of the active sensor table appears in the snapshot, also when it
// could not be read: `available` is then false and `readStatus` tells why.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gsensord {

// The parts of a snapshot, as bits: a request names those it needs.
using Parts = uint32_t;
namespace part {
constexpr Parts kSensors = 1U << 0;         // GetActiveSensors + SensorGetInfo of each sensor
constexpr Parts kAlarms = 1U << 1;          // GetSensorsWithAlarm
constexpr Parts kLeds = 1U << 2;            // OEMGetLEDSensorInfo
constexpr Parts kDrives = 1U << 3;          // DisksInfoGet
constexpr Parts kPsuStatus = 1U << 4;       // GetInfoForPSUSensors
constexpr Parts kPsuInventory = 1U << 5;    // PowerSupplyGetInfo
constexpr Parts kFans = 1U << 6;            // GetInfoForFANSensors
constexpr Parts kPsuFans = 1U << 7;         // GetInfoForPsuFanSensors
constexpr Parts kMemory = 1U << 8;          // dimmMap + GetMemoryStats
constexpr Parts kProcessors = 1U << 9;      // GetProcessorStats
constexpr Parts kBoard = 1U << 10;          // GetMotherboardStats
constexpr Parts kSel = 1U << 11;            // GetSELFullSensorInfo
constexpr Parts kBmc = 1U << 12;            // GetBMCInfo
constexpr Parts kPowerReading = 1U << 13;   // IPMIGetPowerReading
constexpr Parts kPowerLimit = 1U << 14;     // IPMIGetPowerLimit (+ activation query)
constexpr Parts kRestorePolicy = 1U << 15;  // GetPowerPolicy (no change)
constexpr Parts kFanPolicy = 1U << 16;      // GetFanPolicy
constexpr size_t kCount = 17;
constexpr Parts kAll = (1U << kCount) - 1;
}  // namespace part

// How a part's library call went: `status` is the handler's result (0 = OK).
// A part that failed keeps its default (empty) data.
struct PartResult {
    bool collected = false;  // asked in this snapshot's lifetime
    int status = -1;         // STATUS_* of the handler; -1 when never asked
    bool ok() const { return collected && status == 0; }
};

// Threshold slots in ascending order of severity on each side.
enum ThresholdSlot : uint8_t { kLnc, kLc, kLnr, kUnc, kUc, kUnr, kThresholdSlots };

struct Threshold {
    bool readable = false;
    double value = 0;
    std::string text;  // as the library gives it, e.g. "85.00"
};

struct SensorSnapshot {
    // From the active sensor table.
    uint16_t index = 0;  // active table index
    uint8_t number = 0;
    std::string name;
    uint8_t type = 0;         // IPMI sensor type code
    std::string typeName;     // "Temperature"; "OEM 0xC0" / "0x2F" for codes without a name
    uint8_t sensorClass = 0;  // SENSOR_CLASS_*
    uint8_t entityId = 0, entityInstance = 0;
    std::string entityName;  // the entity's name, "Processor"; "Entity 42" when unknown
    uint16_t recordId = 0;
    uint8_t recordType = 0;   // SDR record type
    uint8_t readingType = 0;  // event/reading type code
    uint8_t baseUnit = 0;     // IPMI base unit code (threshold sensors of full records)
    std::string unit;         // the library's unit text, "degrees C"
    int decimals = 0;         // threshold sensors: digits after the point, from the record

    // From SensorGetInfo and the sensor service.
    int readStatus = -1;          // SensorGetInfo's result (0 = OK)
    bool available = false;       // a reading (threshold) or a state (others) was got
    uint8_t statusIndex = 0;      // 0 unknown, 1 OK, 2 informational, 3 non-critical,
                                  // 4 critical, 5 non-recoverable
    std::string statusText;       // "OK", "Critical", ...
    std::optional<double> value;  // threshold sensors with a reading, full precision
    std::string valueText;        // "1.80", "12500"
    std::string stateText;        // the state text of the service
    uint16_t stateWord = 0;       // other classes
    Threshold thresholds[kThresholdSlots];
    // LED sensors (SENSOR_CLASS_OEM).
    std::string ledState, ledFault, ledColor;
};

struct AlarmSnapshot {
    std::string name;
    uint8_t type = 0, sensorClass = 0, statusIndex = 0;
    std::string statusText;
};

struct LedSnapshot {
    uint8_t number = 0;
    std::string name, faultState, color, state;  // "On Line"/"Degraded"/"UNKNOWN", ...
};

struct DriveSnapshot {
    unsigned slot = 0;  // drive number (HDD<n>)
    uint32_t word = 0;  // GSENSOR_DRIVE_* bits
    bool read() const { return (word & 0x1U) != 0; }
    bool present() const { return (word & 0x2U) != 0; }
    bool fault() const { return (word & 0x4U) != 0; }
};

struct PsuStatusSnapshot {
    unsigned slot = 0;  // entity instance
    std::string name;
    uint8_t fruDeviceId = 0;
    uint8_t presenceState = 0, powerState = 0, operState = 0;
    uint8_t voltageState = 0, thermalState = 0, supplyThresholdState = 0;  // GSENSOR_* codes
};

struct PsuInventorySnapshot {
    std::string name;
    uint8_t answer6 = 0;
    uint16_t answer7_8 = 0, answer9_10 = 0;
    std::vector<uint8_t> bytes11_18, bytes19_50;
    std::string text11_18, text19_50;  // printable texts ("" when not text)
};

struct FanSnapshot {
    unsigned slot = 0;  // entity instance
    uint8_t numberOfFans = 0;
    uint8_t presenceState = 0, operState = 0, powerState = 0, voltageState = 0, thermalState = 0;
    std::string vendor, mfgTime;
};

struct DimmSnapshot {
    uint32_t id = 0;         // dimmMap id
    std::string slot;        // BIOS slot name, "DIMM_A1"
    std::string sensorName;  // its temperature sensor
    bool present = false;    // GetMemoryStats listed it
    std::string reading;     // temperature text as the library gives it
    std::optional<double> temperature;
};

struct ProcessorSnapshot {
    int32_t id = 0;
    std::string sensorName;
    std::string reading;
    std::optional<double> temperature;
};

struct BoardSnapshot {
    // Empty: no sensor fed it.
    std::string consumedPower, outputCurrent, outputVoltage, ambientTemp, frontTemp, iohub1Temp,
        iohub2Temp, rearTemp;
};

struct SelSnapshot {
    bool read = false;  // severity != 0
    uint32_t sensorNumber = 0, severity = 0, value = 0;
};

struct BmcSnapshot {
    uint8_t deviceId = 0, deviceRevision = 0;
    bool deviceSdrs = false;
    unsigned firmwareMajor = 0, firmwareMinor = 0;  // minor as the BCD byte
    std::string firmware;                           // "2.10"
    std::string ipmiVersion;                        // "2.0"
};

struct PowerReadingSnapshot {
    uint16_t currentW = 0, minimumW = 0, maximumW = 0, averageW = 0;
    uint32_t timestamp = 0, periodMs = 0;
    uint8_t readingState = 0;
    bool active() const { return (readingState & 0x40U) != 0; }
};

struct PowerLimitSnapshot {
    uint8_t exceptionActions = 0;
    uint16_t limitW = 0;
    uint32_t correctionMs = 0;
    uint16_t samplingS = 0;
    std::optional<bool> active;  // activation query, when it answered
};

struct Snapshot {
    uint64_t generation = 0;  // raised by every collection
    std::chrono::system_clock::time_point takenAt;

    PartResult results[part::kCount];
    const PartResult &result(Parts one) const;

    std::vector<SensorSnapshot> sensors;  // active table order
    std::vector<AlarmSnapshot> alarms;
    std::vector<LedSnapshot> leds;
    int32_t highestDrive = -1;
    std::vector<DriveSnapshot> drives;    // slots some sensor spoke of (word != 0)
    std::vector<PsuStatusSnapshot> psus;  // supported slots
    std::vector<PsuInventorySnapshot> psuInventory;
    std::vector<FanSnapshot> fans;     // records in use
    std::vector<FanSnapshot> psuFans;  // records with a fan sensor
    std::vector<DimmSnapshot> dimms;   // every dimmMap row, present or not
    std::vector<ProcessorSnapshot> processors;
    BoardSnapshot board;
    SelSnapshot sel;
    BmcSnapshot bmc;
    PowerReadingSnapshot powerReading;
    PowerLimitSnapshot powerLimit;
    uint8_t restorePolicy = 0;  // 0 always off, 1 previous, 2 always on
    uint8_t fanPolicy = 0;

    const SensorSnapshot *sensorByName(const std::string &name) const;
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

struct ModelOptions {
    // How long a collected part is served to later requests. 0: every request
    // that does not join a collection under way collects.
    std::chrono::milliseconds reuseWindow{1000};
    // The power supplies' inventory (model, serial number, rating) changes only
    // when a supply is swapped, and a supply that does not answer costs three
    // attempts with pauses: it is reused for this long, until a write.
    std::chrono::milliseconds inventoryWindow{60000};
    // Whether the server's own BIOS memory inventory answers (false for a BMC
    // reached over LAN, whose DIMMs the agent cannot see): without it the
    // memory part is not asked and holds no DIMM.
    bool memoryInventory = true;
    // The clock, for tests; empty: steady_clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Called (with the model's lock held) when a request starts to wait for a
    // collection under way; for tests.
    std::function<void()> onWait;
};

// The result of a write: the handler's status and, for an IPMI completion
// code, that code.
struct WriteResult {
    int status = 0;
    uint8_t completionCode = 0;
    bool ok() const { return status == 0; }
};

class Model {
public:
    explicit Model(ModelOptions options = {});
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    // A snapshot holding at least `parts`, fresh as described above.
    SnapshotPtr get(Parts parts);
    // Marks every part stale: the next request collects.
    void invalidate();

    // Writes (each followed by invalidate()). The power limit is read, changed
    // by `change` and written back with the library held throughout, so that
    // only the fields `change` touches change.
    WriteResult changePowerLimit(const std::function<void(PowerLimitSnapshot &)> &change);
    WriteResult activatePowerLimit(bool on);
    WriteResult setRestorePolicy(uint8_t policy);  // 0 always off, 1 previous, 2 always on
    WriteResult setFanPolicy(uint8_t policy);
    WriteResult coldReset();

    // Runs `call` with the library to itself (for callers outside the Model).
    int withLibrary(const std::function<int()> &call);

    // Collections made so far (tests, /metrics self-observation).
    uint64_t collections() const;
    // Duration of the last collection.
    std::chrono::microseconds lastCollectionTime() const;

private:
    struct PartState {
        std::chrono::steady_clock::time_point startedAt{};
        uint64_t epoch = 0;
        bool valid = false;
    };
    std::chrono::steady_clock::time_point now() const;
    bool fresh(Parts one, std::chrono::steady_clock::time_point since) const;
    void collect(Parts parts, Snapshot *into);

    ModelOptions options_;
    std::mutex libraryMutex_;  // the library is process-global
    mutable std::mutex mutex_;
    std::condition_variable done_;
    SnapshotPtr current_;
    PartState parts_[part::kCount];
    bool collecting_ = false;
    Parts collectingParts_ = 0;
    std::chrono::steady_clock::time_point collectionStart_{};
    uint64_t epoch_ = 0;  // raised by invalidate()
    uint64_t collections_ = 0;
    std::chrono::microseconds lastCollectionTime_{0};
};

}  // namespace gsensord
