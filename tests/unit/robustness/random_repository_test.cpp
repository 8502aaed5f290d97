// Random SDR repositories served by the virtual BMC and decoded by the platform's
// own sensor service: records of any length and type, ID strings announcing up to
// 31 characters, share counts up to 15, broken record chains, and live sensor
// states at random.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exercise.hpp"
#include "gsensor.h"

namespace {

using namespace robust;

constexpr unsigned kRepositorySeed = 0x6B5E1000;
constexpr unsigned kRepositoryIterations = 24;

// IPMI SDR offsets, counted from 0.
constexpr size_t kRecordType = 3;
constexpr size_t kRecordLength = 4;
constexpr size_t kCapabilities = 11;  // bit 7: ignore sensor
constexpr size_t kSensorType = 12;
constexpr size_t kReadingType = 13;
constexpr size_t kFullIdTypeLength = 47;
constexpr size_t kCompactSharing = 23;
constexpr size_t kCompactIdTypeLength = 31;
constexpr size_t kEventOnlySensorType = 10;
constexpr size_t kEventOnlyReadingType = 11;
constexpr size_t kEventOnlySharing = 12;
constexpr size_t kEventOnlyIdTypeLength = 16;
constexpr size_t kLocatorIdTypeLength = 15;

constexpr uint8_t kRecordTypes[] = {0x01, 0x01, 0x01, 0x02, 0x02, 0x03, 0x11, 0x12, 0x08, 0xC0};
// Types the selection takes, the LED and presence cases, and some it drops.
constexpr uint8_t kRepositorySensorTypes[] = {0x01, 0x02, 0x04, 0x07, 0x08, 0x0C, 0x0D,
                                              0x15, 0x25, 0x29, 0x14, 0x05, 0x10, 0xC0};
constexpr uint8_t kRepositoryReadingTypes[] = {0x01, 0x01, 0x6F, 0x6F, 0x7F,
                                               0x0B, 0x08, 0x04, 0x03, 0x00};

uint8_t randomByteOf(Rng &rng, const uint8_t *values, size_t n) {
    return chance(rng, 0.9) ? values[pick(rng, 0, static_cast<unsigned>(n - 1))]
                            : static_cast<uint8_t>(rng());
}

// What may be wrong with a repository besides its record contents. Each oddity
// fails or bends the whole SDR cache, so only some repositories have them.
struct Oddities {
    double badLengthByte = 0;  // share of records whose length byte is not their length
    double shortRecord = 0;    // share of records shorter than an SDR header
    int chainBreak = -1;       // position of a record ID that breaks the chain
};

Oddities randomOddities(Rng &rng, unsigned count) {
    Oddities o;
    if (chance(rng, 0.2))
        o.badLengthByte = 0.1;
    if (chance(rng, 0.15))
        o.shortRecord = 0.1;
    if (count > 1 && chance(rng, 0.08))
        o.chainBreak = static_cast<int>(pick(rng, 1, count - 1));
    return o;
}

Bytes randomRecord(Rng &rng, uint16_t id, const Oddities &odd) {
    size_t size = chance(rng, odd.shortRecord) ? pick(rng, 0, 6) : pick(rng, 16, 90);
    Bytes r = randomBytes(rng, size);
    auto put = [&r](size_t at, uint8_t v) {
        if (at < r.size())
            r[at] = v;
    };
    put(0, static_cast<uint8_t>(id));
    put(1, static_cast<uint8_t>(id >> 8));
    put(2, 0x51);
    const uint8_t type = randomByteOf(rng, kRecordTypes, sizeof kRecordTypes);
    put(kRecordType, type);
    put(kRecordLength, size >= 5 && !chance(rng, odd.badLengthByte) ? static_cast<uint8_t>(size - 5)
                                                                    : static_cast<uint8_t>(rng()));
    if (chance(rng, 0.85) && size > kCapabilities)
        r[kCapabilities] &= 0x7F;

    const bool eventOnly = type == 0x03;
    put(eventOnly ? kEventOnlySensorType : kSensorType,
        randomByteOf(rng, kRepositorySensorTypes, sizeof kRepositorySensorTypes));
    put(eventOnly ? kEventOnlyReadingType : kReadingType,
        randomByteOf(rng, kRepositoryReadingTypes, sizeof kRepositoryReadingTypes));

    // ID string: any of the four encodings, up to 31 characters announced.
    const uint8_t typeLength = static_cast<uint8_t>((pick(rng, 0, 3) << 6) | pick(rng, 0, 31));
    switch (type) {
        case 0x01:
            put(kFullIdTypeLength, typeLength);
            break;
        case 0x02:
            put(kCompactSharing, static_cast<uint8_t>((rng() & 0x30) | pick(rng, 0, 15)));
            put(kCompactIdTypeLength, typeLength);
            break;
        case 0x03:
            put(kEventOnlySharing, static_cast<uint8_t>((rng() & 0x30) | pick(rng, 0, 15)));
            put(kEventOnlyIdTypeLength, typeLength);
            break;
        case 0x11:
        case 0x12:
            put(kLocatorIdTypeLength, typeLength);
            break;
        default:
            break;
    }
    return r;
}

// Record IDs in order; a chain break is a repeat (the chain runs in a circle),
// 0x0000 (back to the first record) or 0xFFFF (the end, early).
uint16_t recordIdFor(Rng &rng, unsigned position, const Oddities &odd) {
    if (static_cast<int>(position) == odd.chainBreak) {
        constexpr uint16_t kBreaks[] = {0x0000, 0xFFFF, 0x0001};
        return oneOf(rng, kBreaks);
    }
    return static_cast<uint16_t>(position + 1);
}

// A full temperature sensor record past all its thresholds: long repositories get
// many of them, so that the alarm list fills its 64 slots.
void makeAlarmedTemperature(Bytes &record) {
    if (record.size() <= kReadingType)
        return;
    record[kRecordType] = 0x01;
    record[kCapabilities] &= 0x7F;
    record[kSensorType] = 0x01;
    record[kReadingType] = 0x01;
}

// Names that the queries look for, and near misses: drive numbers in and past the
// range, negative and overflowing ones, the SEL sensor.
const char *const kTellingNames[] = {"HDD0",           "HDD7_LED", "HDD_12",  "HDD32",
                                     "HDD33",          "HDD-1",    "HDD_",    "hdd1",
                                     "HDD99999999999", "XHDD1",    "SYS_LED", "SEL_FULLNESS"};

// A full sensor record with one of the telling names as its 8-bit ID string.
void giveTellingName(Rng &rng, Bytes &record) {
    const char *name = oneOf(rng, kTellingNames);
    const size_t n = std::strlen(name);
    if (record.size() < kFullIdTypeLength + 1 + n || record[kRecordType] != 0x01)
        return;
    record[kFullIdTypeLength] = static_cast<uint8_t>(0xC0 | n);
    std::memcpy(record.data() + kFullIdTypeLength + 1, name, n);
    if (chance(rng, 0.6))
        record[kSensorType] = 0x0D;  // drive slot
}

// `large`: more records than the SDR cache holds.
vplatform::VirtualServer randomServer(Rng &rng, bool large) {
    vplatform::VirtualServer server;
    const unsigned count = large ? pick(rng, 505, 530) : pick(rng, 0, 40);
    const Oddities odd = randomOddities(rng, count);
    for (unsigned i = 0; i < count; ++i) {
        Bytes record = randomRecord(rng, recordIdFor(rng, i, odd), odd);
        const bool alarmed = large && chance(rng, 0.5);
        if (alarmed)
            makeAlarmedTemperature(record);
        else if (chance(rng, 0.25))
            giveTellingName(rng, record);
        vplatform::Sensor &s = server.rawRecord(std::move(record));
        // Mostly scanning with a reading, so that the service reads the state.
        const uint8_t flags = alarmed || chance(rng, 0.8) ? 0x40 : static_cast<uint8_t>(rng());
        s.reading(static_cast<uint8_t>(rng()))
            .state(alarmed ? 0x3F : static_cast<uint16_t>(rng()))
            .statusFlags(flags)
            .unavailable(!alarmed && chance(rng, 0.1));
        vplatform::Thresholds t;
        t.readableMask = static_cast<uint8_t>(rng());
        t.lnc = static_cast<uint8_t>(rng());
        t.uc = static_cast<uint8_t>(rng());
        t.unr = static_cast<uint8_t>(rng());
        s.thresholds(t);
        for (unsigned k = pick(rng, 0, 3); k > 0; --k)
            s.shareState(pick(rng, 0, 15), static_cast<uint16_t>(rng()));
    }
    return server;
}

// Mostly a BMC that answers right, so that the records reach the service.
constexpr double kRepositoryPassRates[] = {1.0, 1.0, 0.995, 0.98};

using RandomRepository = robust::QuietLibraryTest;

TEST_F(RandomRepository, QueriesKeepToTheirTablesAndBuffers) {
    for (unsigned iteration = 0; iteration < kRepositoryIterations && !HasFailure(); ++iteration) {
        const unsigned seed = kRepositorySeed + iteration;
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng(seed);
        freshPlatform(randomServer(rng, iteration == 0));
        randomizeBiosInventory(rng, vplatform::server().bmc());
        answerAtRandom(rng, oneOf(rng, kRepositoryPassRates));
        if (chance(rng, 0.3))
            scriptPlatformFailures(rng);

        exerciseHandlers(rng);
        exerciseReaders(rng);
        exerciseReaders(rng);
    }
}

}  // namespace
