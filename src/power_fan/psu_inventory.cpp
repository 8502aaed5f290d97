// Inventory of the power supplies, as the BMC reports each of them through the
// OEM power-supply information request. The supplies and their names are kept
// until the active sensor table is rebuilt; the BMC is asked on every call.
#include <cstdio>
#include <cstring>

#include "active_sensors/handler_runner.hpp"
#include "common/ipmi_exchange.hpp"
#include "gsdr/gsdr.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/sdr_layout.hpp"
#include "power_fan/power_supply_names.hpp"

namespace gsensor::detail {
namespace {

namespace ipmi = gsensor::ipmi;
namespace oem = gsensor::ipmi::oem;
namespace sdr = gsensor::sdr;
using gsensor::detail::IpmiExchange;

constexpr unsigned kMaxGroups = 16;
constexpr size_t kRequestBytes = oem::kHeaderBytes + 1;  // header, then the sensor number
constexpr size_t kSensorNumberByte = oem::kHeaderBytes;

// Answer bytes (completion code at 0) that go into a record.
constexpr size_t kFirstByte = oem::kAnswerDataByte;  // 6
constexpr size_t kFirstWord = 7;
constexpr size_t kSecondWord = 9;
constexpr size_t kShortField = 11;  // 8 bytes
constexpr size_t kLongField = 19;   // 32 bytes

// One power supply: an entity instance with a threshold sensor of type 8, whose
// sensor number addresses the supply in the request.
struct PsuGroup {
    uint8_t instance;
    uint8_t sensorNumber;
    char name[GSENSOR_PSU_INVENTORY_NAME_BYTES];
};

// Process-wide and unguarded, like the other component caches: concurrent calls
// share it and may rebuild it at the same time.
PsuGroup psuGroupTable[kMaxGroups];
unsigned psuGroupCount;
uint32_t psuGroupGeneration;

bool qualifies(const ActiveSensorEntry &e) {
    return e.sensorClass == SENSOR_CLASS_THRESHOLD &&
           e.sensorType == sdr::sensor_type::kPowerSupply &&
           e.entityId == sdr::entity::kPowerSupply;
}

bool hasGroup(uint8_t instance) {
    for (unsigned g = 0; g < psuGroupCount; ++g)
        if (psuGroupTable[g].instance == instance)
            return true;
    return false;
}

// Forms the groups from the current active sensor table and names them.
void rebuildGroups() {
    std::memset(psuGroupTable, 0, sizeof psuGroupTable);
    psuGroupCount = 0;
    const unsigned sensors = activeSensors < GSENSOR_MAX_ACTIVE_SENSORS
                                 ? activeSensors
                                 : static_cast<unsigned>(GSENSOR_MAX_ACTIVE_SENSORS);
    for (unsigned i = 0; i < sensors; ++i) {
        const ActiveSensorEntry &e = activeTable[i];
        if (!qualifies(e) || hasGroup(e.entityInstance))
            continue;
        if (psuGroupCount == kMaxGroups)
            continue;  // no room: further supplies are not known
        psuGroupTable[psuGroupCount].instance = e.entityInstance;
        psuGroupTable[psuGroupCount].sensorNumber = e.sensorNumber;
        ++psuGroupCount;
    }
    for (unsigned g = 0; g < psuGroupCount; ++g)
        gsensor::detail::findPowerSupplyLocator(psuGroupTable[g].instance, psuGroupTable[g].name,
                                                sizeof psuGroupTable[g].name, nullptr);
    psuGroupGeneration = G_ulActiveTblChanged;
}

void fillRecord(PsuInventoryRecord &record, const uint8_t *answer, const PsuGroup &group,
                unsigned supplyNumber) {
    std::memset(&record, 0, sizeof record);
    record.answer6 = answer[kFirstByte];
    std::memcpy(record.answer7_8, answer + kFirstWord, sizeof record.answer7_8);
    std::memcpy(record.answer9_10, answer + kSecondWord, sizeof record.answer9_10);
    std::memcpy(record.answer11_18, answer + kShortField, sizeof record.answer11_18);
    if (group.name[0] != '\0')
        gsensor::detail::copyText(record.name, sizeof record.name, group.name);
    else
        std::snprintf(record.name, sizeof record.name, "PSU%u", supplyNumber);
    std::memcpy(record.answer19_50, answer + kLongField, sizeof record.answer19_50);
}

// Asks the BMC about `group`; true with the answer in `ex` when it answered.
bool askSupply(const PsuGroup &group, IpmiExchange &ex) {
    uint8_t request[kRequestBytes] = {};
    oem::putHeader(request, oem::kGroupSensors, oem::kSubPsuInformation);
    request[kSensorNumberByte] = group.sensorNumber;
    // Every attempt reads its answer over zeros, so that a short answer never
    // carries bytes of an earlier attempt or supply into a record.
    return gsensor::detail::exchangeWithRetry(ipmi::netfn::kOem, ipmi::cmd::kOemEnvelope, request,
                                              sizeof request, ex, gsensor::detail::answeredOk,
                                              gsensor::detail::AnswerClearing::BeforeEachAttempt);
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

// The capacity is checked against the records answered; the SDR cache and the
// table build pass their results on.
constexpr gsensor::detail::QueryRules kPsuInventoryRules{
    {gsensor::detail::kNeedsLenResp, 0, UINT32_MAX, 0, UINT32_MAX, STATUS_INVALID_REQUEST,
     "NULL PTR"},
    gsensor::detail::Attach::Yes,
    gsensor::detail::Build::SdrCacheThenTable,
    gsensor::detail::BuildFailure::PassResult};

GSENSOR_API int32_t PowerSupplyGetInfo(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                       uint8_t *resp) {
    using gsensor::detail::Answer;
    return gsensor::detail::runQuery(kPsuInventoryRules, len, capacity, req, resp, [&] {
        if (psuGroupGeneration != G_ulActiveTblChanged)
            rebuildGroups();
        if (psuGroupCount == 0)
            return Answer::ok(0);

        PsuInventoryRecord records[GSENSOR_PSU_INVENTORY_MAX_RECORDS] = {};
        unsigned answered = 0;
        for (unsigned g = 0; g < psuGroupCount && answered < GSENSOR_PSU_INVENTORY_MAX_RECORDS;
             ++g) {
            IpmiExchange ex;
            if (askSupply(psuGroupTable[g], ex))
                fillRecord(records[answered++], ex.answer, psuGroupTable[g], g + 1);
        }
        // The length says how much room the records need, also when it is too little.
        const uint32_t needed = answered * static_cast<uint32_t>(sizeof(PsuInventoryRecord));
        if (needed > capacity)
            return Answer::withLength(STATUS_SIZE_MISMATCH, needed);
        std::memcpy(resp, records, needed);
        return Answer::ok(needed);
    });
}

}  // extern "C"
