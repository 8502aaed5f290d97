// Health of the power supplies: one record an entity instance, reduced from the
// supplies' sensors by four pure mappers, named from their FRU Device Locators.
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/handler_runner.hpp"
#include "gsensor.h"
#include "ipmi/ipmi.hpp"
#include "ipmi/sdr_layout.hpp"
#include "power_fan/power_supply_names.hpp"

namespace gsensor::detail {
namespace {

namespace sdr = gsensor::sdr;
namespace psu_offset = gsensor::sdr::psu_offset;
namespace thresholds = gsensor::ipmi::thresholds;

// The platform's two power-supply status sensors.
constexpr uint8_t kStatusSensorA = 44;
constexpr uint8_t kStatusSensorB = 38;

// Stands for "no reading" in every mapper.
constexpr uint16_t kNoReading = 0xFFFF;

// `bit` is a bit number from 0 to 15, not a mask.
constexpr bool isSet(uint16_t word, unsigned bit) {
    return (word >> bit) & 1u;
}

constexpr bool isStatusSensor(uint8_t sensorType, uint8_t sensorNumber) {
    return sensorType == sdr::sensor_type::kPowerSupply &&
           (sensorNumber == kStatusSensorA || sensorNumber == kStatusSensorB);
}

// A failure that no input or predictive condition explains.
constexpr bool isPlainFailure(uint16_t word) {
    // Each of the three other conditions vetoes the failure: kFailureDetected together with
    // kPredictiveFailure is not plain, so the caller goes on to its later tests. kInputLost is not
    // consulted here.
    return isSet(word, psu_offset::kFailureDetected) &&
           !isSet(word, psu_offset::kPredictiveFailure) &&
           !isSet(word, psu_offset::kInputLostOrOutOfRange) &&
           !isSet(word, psu_offset::kInputOutOfRangePresent);
}

// There is no bounds check: slot must be below GSENSOR_PSU_SLOTS. addSensor tests the instance
// first, and the other callers loop within the limit.
PsuStatusRecord *recordAt(uint8_t *table, unsigned slot) {
    return reinterpret_cast<PsuStatusRecord *>(table + slot * sizeof(PsuStatusRecord));
}

// A sensor outside the status pair maps to "not applicable" and must not wipe what a status sensor
// stored earlier. If both status sensors belong to one supply, the later one in the table wins.
void storeIfApplicable(uint8_t &field, int code) {
    if (code != GSENSOR_STATE_NOT_APPLICABLE)
        field = static_cast<uint8_t>(code);
}

// Folds active sensor i into its supply's record.
void addSensor(unsigned i, uint8_t *table) {
    const ActiveSensorEntry &summary = activeTable[i];
    // Filtered before the read, so sensors of other entities cost no reading.
    if (summary.entityId != sdr::entity::kPowerSupply)
        return;
    uint16_t stateWord = 0;
    // A failed read does not drop the sensor: it goes on as 0xFFFF, so the supply still gets a
    // record and the mappers report "no reading".
    if (gsensor::detail::readDynamicInfo(i, nullptr, &stateWord, nullptr) != 0)
        stateWord = kNoReading;

    const uint8_t number = summary.sensorNumber;
    // The two tables are parallel: index i must mean the same sensor in activeTable and
    // activeSensorTable.
    const uint8_t type = activeSensorTable[i].info.sensorType;
    const uint8_t sensorClass = activeSensorTable[i].info.sensorClass;
    const uint8_t instance = summary.entityInstance;
    if (instance >= GSENSOR_PSU_SLOTS)
        return;  // no slot for it in the response

    // The entity instance is itself the slot number, so instance 2 fills the third record and
    // slots without sensors stay zero.
    PsuStatusRecord &record = *recordAt(table, instance);
    record.instance = instance;
    record.supported = static_cast<uint8_t>(IsPSUSupported(instance));
    if (record.supported != 1)
        return;

    if (sensorClass == SENSOR_CLASS_THRESHOLD) {
        // Threshold states are assigned, not merged: with two temperature sensors on one supply,
        // the later one in the table decides.
        const auto state = static_cast<uint8_t>(GetThresholdStateForPS(type, stateWord, number));
        switch (type) {
            case sdr::sensor_type::kTemperature:
                record.thermalState = state;
                break;
            case sdr::sensor_type::kVoltage:
                record.voltageState = state;
                break;
            case sdr::sensor_type::kPowerSupply:
                record.supplyThresholdState = state;
                break;
            default:
                break;
        }
    } else if (sensorClass == SENSOR_CLASS_DISCRETE) {
        storeIfApplicable(record.powerState, GetPowerStateForPS(type, stateWord, number));
        storeIfApplicable(record.operState, GetOperStateForPS(type, stateWord, number));
        storeIfApplicable(record.presenceState, GetPresenceStateForPS(type, stateWord, number));
    }
}

void nameSupplies(uint8_t *table) {
    for (unsigned k = 0; k < GSENSOR_PSU_SLOTS; ++k) {
        PsuStatusRecord &record = *recordAt(table, k);
        // A slot that no sensor touched still has supported at zero and gets no name.
        if (record.supported != 1)
            continue;
        uint8_t fruDeviceId = 0;
        if (gsensor::detail::findPowerSupplyLocator(static_cast<uint8_t>(k), record.name,
                                                    sizeof record.name, &fruDeviceId))
            record.fruDeviceId = fruDeviceId;
    }
}

// A supply that is not reported present has lost its input and has no other state.
void defaultAbsentSupplies(uint8_t *table) {
    // Runs after all sensors are folded in, because presence may come from a later sensor than the
    // states overwritten here.
    for (unsigned k = 0; k < GSENSOR_PSU_SLOTS; ++k) {
        PsuStatusRecord &record = *recordAt(table, k);
        // Only an explicit "detected" spares the record; a failed presence read takes the defaults
        // as well.
        if (record.supported != 1 || record.presenceState == GSENSOR_PRESENCE_DETECTED)
            continue;
        record.powerState = GSENSOR_PSU_POWER_INPUT_LOST;
        record.operState = GSENSOR_STATE_NO_READING;
        record.voltageState = GSENSOR_STATE_NO_READING;
        record.thermalState = GSENSOR_STATE_NO_READING;
        record.supplyThresholdState = GSENSOR_STATE_NO_READING;
    }
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int GetPowerStateForPS(uint8_t sensorType, uint16_t stateWord, uint8_t sensorNumber) {
    if (!isStatusSensor(sensorType, sensorNumber))
        return GSENSOR_STATE_NOT_APPLICABLE;
    // Must precede the bit tests: 0xFFFF has every bit set, so it would fail isPlainFailure and
    // then pass as input lost.
    if (stateWord == kNoReading)
        return GSENSOR_STATE_NO_READING;
    // Tested before input lost, so a word with both kFailureDetected and kInputLost reads as a
    // failure.
    if (isPlainFailure(stateWord))
        return GSENSOR_PSU_POWER_FAILURE;
    if (isSet(stateWord, psu_offset::kInputLost))
        return GSENSOR_PSU_POWER_INPUT_LOST;
    if (isSet(stateWord, psu_offset::kPredictiveFailure))
        return GSENSOR_PSU_POWER_PREDICTIVE_FAILURE;
    // Presence is not examined here; defaultAbsentSupplies later replaces this result for a supply
    // not reported present.
    return GSENSOR_PSU_POWER_OK;
}

GSENSOR_API int GetOperStateForPS(uint8_t sensorType, uint16_t stateWord, uint8_t sensorNumber) {
    if (!isStatusSensor(sensorType, sensorNumber))
        return GSENSOR_STATE_NOT_APPLICABLE;
    // Unlike the power state, the operating state needs the presence bit, since an absent supply
    // has none.
    if (stateWord == kNoReading || !isSet(stateWord, psu_offset::kPresenceDetected))
        return GSENSOR_STATE_NO_READING;
    if (isPlainFailure(stateWord))
        return GSENSOR_PSU_OPER_FAILURE;
    if (isSet(stateWord, psu_offset::kInputLost))
        return GSENSOR_PSU_OPER_INPUT_LOST;
    // A predictive failure alone still counts as operating; only the power state shows it.
    return GSENSOR_PSU_OPER_OK;
}

GSENSOR_API int GetPresenceStateForPS(uint8_t sensorType, uint16_t stateWord,
                                      uint8_t sensorNumber) {
    if (!isStatusSensor(sensorType, sensorNumber))
        return GSENSOR_STATE_NOT_APPLICABLE;
    if (stateWord == kNoReading)
        return GSENSOR_STATE_NO_READING;
    return isSet(stateWord, psu_offset::kPresenceDetected) ? GSENSOR_PRESENCE_DETECTED
                                                           : GSENSOR_PRESENCE_NOT_DETECTED;
}

GSENSOR_API int GetThresholdStateForPS(uint8_t sensorType, uint16_t stateWord,
                                       uint8_t sensorNumber) {
    (void)sensorType;
    (void)sensorNumber;
    if (stateWord == kNoReading)
        return GSENSOR_STATE_NO_READING;
    // Most severe first; every upper threshold outranks every lower one.
    static constexpr struct {
        // A mask, not a bit number as in psu_offset, hence the plain & in the loop.
        uint8_t bit;
        int state;
    } kOrder[] = {
        {thresholds::kUpperNonRecoverable, GSENSOR_THRESHOLD_UPPER_NON_RECOVERABLE},
        {thresholds::kUpperCritical, GSENSOR_THRESHOLD_UPPER_CRITICAL},
        {thresholds::kUpperNonCritical, GSENSOR_THRESHOLD_UPPER_NON_CRITICAL},
        {thresholds::kLowerNonRecoverable, GSENSOR_THRESHOLD_LOWER_NON_RECOVERABLE},
        {thresholds::kLowerCritical, GSENSOR_THRESHOLD_LOWER_CRITICAL},
        {thresholds::kLowerNonCritical, GSENSOR_THRESHOLD_LOWER_NON_CRITICAL},
    };
    // The first match wins: with the upper critical and upper non-critical bits both set, the
    // result is upper critical.
    for (const auto &o : kOrder)
        if (stateWord & o.bit)
            return o.state;
    return GSENSOR_THRESHOLD_OK;
}

GSENSOR_API int IsPSUSupported(uint8_t instance) {
    (void)instance;
    // Every instance counts as supported, so supported differs from 1 only in slots without a
    // sensor.
    return 1;
}

GSENSOR_API int GetVoltagePwrGdState(void) {
    return 0;
}

constexpr gsensor::detail::QueryRules kPsuStatusRules{{gsensor::detail::kNeedsAll},
                                                      gsensor::detail::Attach::Yes,
                                                      gsensor::detail::Build::IfEmpty,
                                                      gsensor::detail::BuildFailure::Failed};

GSENSOR_API int32_t GetInfoForPSUSensors(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                         uint8_t *resp) {
    return gsensor::detail::runQuery(kPsuStatusRules, len, capacity, req, resp, [&] {
        uint8_t table[GSENSOR_PSU_STATUS_RESPONSE_BYTES] = {};
        for (unsigned i = 0; gsensor::detail::isActiveIndex(i); ++i)
            addSensor(i, table);
        nameSupplies(table);
        defaultAbsentSupplies(table);
        std::memcpy(resp, table, sizeof table);
        return gsensor::detail::Answer::ok(sizeof table);
    });
}

}  // extern "C"
