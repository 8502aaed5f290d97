// Random SDR repositories, served by the virtual BMC, into the SDR cache, the
// active sensor table, the detail query, the alarm list and the lookups by name.
// Checked: the cache holds the BMC's records in repository order; every valid
// index gives the sensor's own record and the first index past the table is out
// of range; the alarm list holds only active sensors; a lookup finds the first
// record of its name.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_support.hpp"

namespace {

using namespace gsensor_fuzz;

constexpr unsigned kMaxRecords = 48;
constexpr size_t kSdrNameOffset = 48;  // full sensor record ID string
constexpr size_t kSdrIdLengthOffset = 47;

vplatform::VirtualServer serverFrom(FuzzedDataProvider &in) {
    vplatform::VirtualServer s;
    const unsigned records = in.ConsumeIntegralInRange<unsigned>(0, kMaxRecords);
    for (unsigned i = 0; i < records && in.remaining_bytes() != 0; ++i) {
        // Few distinct names, so that lookups meet duplicates and prefixes.
        std::string name = in.ConsumeRandomLengthString(18);
        vplatform::Sensor *sensor = nullptr;
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
            case 0:
            case 1:
            case 2:
                sensor = &s.fullSensor(name);
                break;
            case 3:
                sensor =
                    &s.compactSensor(name).shareCount(in.ConsumeIntegralInRange<uint8_t>(1, 20));
                break;
            case 4:
                sensor = &s.eventOnlySensor(name);
                break;
            case 5:
                sensor = in.ConsumeBool() ? &s.fruLocator(name) : &s.mcLocator(name);
                break;
            default: {
                // A record of any type and body, with a consistent header.
                Bytes body = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 80));
                Bytes raw{static_cast<uint8_t>(i + 1), 0, 0x51, in.ConsumeIntegral<uint8_t>(),
                          static_cast<uint8_t>(body.size())};
                raw.insert(raw.end(), body.begin(), body.end());
                s.rawRecord(raw).recordId(static_cast<uint16_t>(i + 1));
                continue;
            }
        }
        sensor->number(in.ConsumeIntegral<uint8_t>())
            .type(in.ConsumeIntegral<uint8_t>())
            .readingType(in.ConsumeIntegral<uint8_t>())
            .entity(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>())
            .reading(in.ConsumeIntegral<uint8_t>())
            .state(in.ConsumeIntegral<uint16_t>());
        if (in.ConsumeBool())
            sensor->ignore();
        if (in.ConsumeBool()) {
            vplatform::Thresholds t;
            t.readableMask = in.ConsumeIntegral<uint8_t>() & 0x3F;
            t.lnc = in.ConsumeIntegral<uint8_t>();
            t.uc = in.ConsumeIntegral<uint8_t>();
            t.unc = in.ConsumeIntegral<uint8_t>();
            sensor->thresholds(t);
        }
        if (in.ConsumeBool())
            sensor->unavailable();
        if (in.ConsumeBool())
            sensor->packedName();
    }
    return s;
}

Bytes cachedBytes(const vplatform::Sensor &record) {
    Bytes b = record.sdrBytes();
    b.resize(GSENSOR_SDR_BYTES, 0);
    return b;
}

// The sensor number that a lookup by `name` must report, or -1: the first full
// sensor record whose whole ID string (within the cached bytes) is `name`.
int expectedByName(const std::vector<Bytes> &cache, const std::string &name) {
    for (const Bytes &sdr : cache) {
        if (sdr[3] != 0x01)
            continue;
        const size_t len = sdr[kSdrIdLengthOffset] & 0x1F;
        if (len != name.size() || kSdrNameOffset + len > GSENSOR_SDR_BYTES)
            continue;
        if (std::memcmp(sdr.data() + kSdrNameOffset, name.data(), len) == 0)
            return sdr[7];
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setUpOnce();
    FuzzedDataProvider in(data, size);
    vplatform::install(serverFrom(in));
    vplatform::setCallLog(false);
    resetLibrary();

    // The cache: the BMC's records in repository order, as many as fit.
    const auto &records = vplatform::server().records();
    std::vector<Bytes> expected;
    for (const vplatform::Sensor &r : records) {
        if (expected.size() == GSENSOR_SDR_CACHE_SLOTS - 1)
            break;
        expected.push_back(cachedBytes(r));
    }
    const int built = CreateSdrCacheTable();
    if (records.empty()) {
        // An empty repository answers Get SDR with an error: no cache.
        FUZZ_CHECK(gw_numberOfSdrs == 0);
    } else {
        FUZZ_CHECK(built == 0);
        FUZZ_CHECK(gw_numberOfSdrs == expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            FUZZ_CHECK(std::memcmp(sdrCacheTable[i].data, expected[i].data(), GSENSOR_SDR_BYTES) ==
                       0);
    }
    checkWalk();

    // The active table and one detail query per sensor.
    static GuardedBuffer table(sizeof activeTable);
    uint32_t len = 0;
    const int32_t listed = GetActiveSensors(&len, 0, nullptr, table.place(sizeof activeTable, 0));
    FUZZ_CHECK(knownStatus(listed));
    const unsigned active = activeSensors;
    FUZZ_CHECK(active <= GSENSOR_MAX_ACTIVE_SENSORS);
    if (listed == STATUS_OK)
        FUZZ_CHECK(len == active * sizeof(ActiveSensorEntry));

    static GuardedBuffer record(sizeof(SensorInfo));
    for (unsigned i = 0; i <= active && i <= 255; ++i) {
        uint8_t req[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        uint32_t reqLen = 2;
        uint8_t *resp = record.place(sizeof(SensorInfo), 0xEE);
        const int32_t status = SensorGetInfo(&reqLen, sizeof(SensorInfo), req, resp);
        if (i == active) {
            FUZZ_CHECK(status == STATUS_OUT_OF_RANGE || (active == 0 && status == STATUS_FAILED));
            continue;
        }
        FUZZ_CHECK(status == STATUS_OK || status == STATUS_FAILED);
        if (status != STATUS_OK)
            continue;
        // The sensor's own record: its name, class and type as the table holds them.
        const auto &info = *reinterpret_cast<const SensorInfo *>(resp);
        FUZZ_CHECK(std::strncmp(info.name, activeTable[i].name, sizeof info.name) == 0);
        FUZZ_CHECK(info.sensorClass == activeTable[i].sensorClass);
        FUZZ_CHECK(info.sensorType == activeTable[i].sensorType);
    }

    // The alarm list: at most 64 records, each an active sensor's.
    static GuardedBuffer alarms(GSENSOR_ALARM_RESPONSE_BYTES);
    uint8_t *alarmResp = alarms.place(GSENSOR_ALARM_RESPONSE_BYTES, 0xEE);
    len = 0;
    if (GetSensorsWithAlarm(&len, 0, nullptr, alarmResp) == STATUS_OK) {
        FUZZ_CHECK(len % sizeof(SensorInfo) == 0 && len <= GSENSOR_ALARM_RESPONSE_BYTES);
        for (uint32_t off = 0; off < len; off += sizeof(SensorInfo)) {
            const auto &info = *reinterpret_cast<const SensorInfo *>(alarmResp + off);
            bool known = false;
            for (unsigned i = 0; i < activeSensors && !known; ++i)
                known =
                    std::memcmp(info.name, activeSensorTable[i].info.name, sizeof info.name) == 0;
            FUZZ_CHECK(known);
        }
        for (uint32_t off = len; off < GSENSOR_ALARM_RESPONSE_BYTES; ++off)
            FUZZ_CHECK(alarmResp[off] == 0);
    }

    // Lookups by name: through the cache and through the table.
    std::vector<Bytes> cache;
    for (unsigned i = 0; i < gw_numberOfSdrs; ++i)
        cache.emplace_back(sdrCacheTable[i].data, sdrCacheTable[i].data + GSENSOR_SDR_BYTES);
    for (const vplatform::Sensor &r : records) {
        const std::string &name = r.name();
        if (name.find('\0') != std::string::npos)
            continue;
        uint8_t number = 0;
        uint32_t value = 0;
        uint16_t state = 0;
        const int rc = GetSensorValueByName(name.c_str(), &number, &value, &state);
        const int want = expectedByName(cache, name);
        if (want < 0)
            FUZZ_CHECK(rc == 1);
        else
            FUZZ_CHECK(rc == -1 || (rc == 0 && number == want));
    }
    for (unsigned i = 0; i < activeSensors; ++i) {
        char name[GSENSOR_TEXT_BYTES + 1] = {};
        std::memcpy(name, activeSensorTable[i].info.name, GSENSOR_TEXT_BYTES);
        const int index = getSensorIndex(name);
        FUZZ_CHECK(index >= 0 && static_cast<unsigned>(index) <= i);
        FUZZ_CHECK(std::strncmp(activeSensorTable[index].info.name, name, GSENSOR_TEXT_BYTES) == 0);
    }
    return 0;
}
