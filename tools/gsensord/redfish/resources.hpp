// The Redfish resources of the server, each written as JSON text from one
// snapshot: the builders behind the routes of redfish.cpp, kept apart from
// them so that tests read a resource without a server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"
#include "redfish/json_text.hpp"

namespace gsensord::redfish {

inline constexpr const char *kChassisCollectionUri = "/redfish/v1/Chassis";
inline constexpr const char *kChassisUri = "/redfish/v1/Chassis/chassis";
inline constexpr const char *kSensorsUri = "/redfish/v1/Chassis/chassis/Sensors";
inline constexpr const char *kThermalSubsystemUri = "/redfish/v1/Chassis/chassis/ThermalSubsystem";
inline constexpr const char *kFansUri = "/redfish/v1/Chassis/chassis/ThermalSubsystem/Fans";
inline constexpr const char *kPowerSubsystemUri = "/redfish/v1/Chassis/chassis/PowerSubsystem";
inline constexpr const char *kPowerSuppliesUri =
    "/redfish/v1/Chassis/chassis/PowerSubsystem/PowerSupplies";
inline constexpr const char *kEnvironmentMetricsUri =
    "/redfish/v1/Chassis/chassis/EnvironmentMetrics";
inline constexpr const char *kThermalUri = "/redfish/v1/Chassis/chassis/Thermal";
inline constexpr const char *kPowerUri = "/redfish/v1/Chassis/chassis/Power";
inline constexpr const char *kDrivesUri = "/redfish/v1/Chassis/chassis/Drives";
inline constexpr const char *kSystemsUri = "/redfish/v1/Systems";
inline constexpr const char *kSystemUri = "/redfish/v1/Systems/system";
inline constexpr const char *kMemoryUri = "/redfish/v1/Systems/system/Memory";
inline constexpr const char *kProcessorsUri = "/redfish/v1/Systems/system/Processors";
inline constexpr const char *kManagersUri = "/redfish/v1/Managers";
inline constexpr const char *kManagerUri = "/redfish/v1/Managers/bmc";
inline constexpr const char *kLogServicesUri = "/redfish/v1/Managers/bmc/LogServices";
inline constexpr const char *kSelUri = "/redfish/v1/Managers/bmc/LogServices/SEL";
inline constexpr const char *kResetTarget = "/redfish/v1/Managers/bmc/Actions/Manager.Reset";

// The resource kinds of the tree. Collections list members; a member kind takes
// the member's Id.
enum class Kind {
    ChassisCollection,
    Chassis,
    SensorCollection,
    Sensor,
    ThermalSubsystem,
    FanCollection,
    Fan,
    PowerSubsystem,
    PowerSupplyCollection,
    PowerSupply,
    EnvironmentMetrics,
    Thermal,
    Power,
    DriveCollection,
    Drive,
    SystemCollection,
    System,
    MemoryCollection,
    Memory,
    ProcessorCollection,
    Processor,
    ManagerCollection,
    Manager,
    LogServiceCollection,
    LogService,
};

// The snapshot parts a kind is made from.
Parts partsOf(Kind kind);
// The kind of the members of a collection kind; the kind itself otherwise.
Kind memberKind(Kind collection);
bool isCollection(Kind kind);

// One snapshot with what the resources derive from it once: the sensors' Ids.
class View {
public:
    explicit View(SnapshotPtr snapshot);
    const Snapshot &snapshot() const { return *snapshot_; }
    const SnapshotPtr &pointer() const { return snapshot_; }
    // Id of sensor i: its name with every character outside [A-Za-z0-9_.-]
    // made '_', made unique with "_<number>" where two names meet.
    const std::string &sensorId(size_t i) const { return sensorIds_[i]; }
    // Index into snapshot().sensors, or -1.
    int sensorById(std::string_view id) const;
    int sensorByName(std::string_view name) const;

private:
    SnapshotPtr snapshot_;
    std::vector<std::string> sensorIds_;
};

// Writes the resource `kind` (a member: the one with Id `id`). A collection
// with `expand` holds its members inline. False when there is no such member.
bool writeResource(const View &view, Kind kind, std::string_view id, bool expand, JsonText &out);

// The Ids of a collection's members, in order.
std::vector<std::string> memberIds(const View &view, Kind collection);

// Redfish mappings, for the writes and the tests.
const char *restorePolicyName(uint8_t policy);    // "AlwaysOff", "LastState", "AlwaysOn"; nullptr
const char *limitExceptionName(uint8_t actions);  // "NoAction", "HardPowerOff", ...
// UCUM unit and ReadingType of an IPMI base unit code; nullptr when Redfish has none.
const char *ucumUnit(uint8_t baseUnit);
const char *readingTypeOf(uint8_t baseUnit);
// PhysicalContext of an IPMI entity ID; nullptr when none fits.
const char *physicalContextOf(uint8_t entityId);

}  // namespace gsensord::redfish
