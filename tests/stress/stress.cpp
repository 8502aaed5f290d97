// Concurrency stress: threads calling the exported queries at random, beside
// rebuilds of the active sensor table and the SDR cache, on the built-in virtual
// server. Every answer is compared with the one the same call gave when it ran
// alone: a detail record must be the sensor's own, a valid index never out of
// range, the alarm list complete, every walk address a slot of the table. A
// watchdog ends the run when no call has finished for a long while (a deadlock).
//
//   gsensor_stress --threads N --seconds S [--seed X]
//
// The seconds are a run budget: how long the threads keep calling. Exit status
// 0: every answer was right; 1: wrong answers (the first few are printed);
// 3: the watchdog fired.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gsensor.h"
#include "vplatform/testing.hpp"
#include "vplatform/vplatform.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Response buffers are filled with this byte before a call, alone and under load alike, so
// comparing whole buffers also covers the bytes that the library left unwritten.
constexpr uint8_t kMarker = 0xEE;
// Counted in one-second polls in a row without a finished operation.
constexpr int kWatchdogSeconds = 60;
constexpr size_t kHandlerCapacity = 64;

// One request handler call with a fixed request and what it answered alone.
struct HandlerCall {
    // Name for the reports; it plays no part in the comparison.
    const char *name;
    GSensorHandler *fn;
    Bytes req;
    // Both the size given to `resp` and the capacity the handler is told.
    uint32_t capacity = 0;
    int32_t status = 0;
    // The request size on entry to the handler, then whatever the handler left there.
    uint32_t len = 0;
    Bytes resp;
};

// Results are kept as returned, failures included. `index` is not assumed to be the position of
// the sensor the name came from, so a name shared by several sensors needs no special case.
struct NameLookup {
    std::string name;
    int index = -1;  // getSensorIndex
    int byNameResult = 0;
    uint8_t number = 0;
    uint32_t value = 0;
    uint16_t stateWord = 0;
};

// The answers of a single-threaded run.
struct Baseline {
    // Not zero once takeBaseline has succeeded; checkSdrReaders relies on that for its modulus.
    uint16_t sdrCount = 0;
    std::vector<Bytes> sdrs;  // 64 bytes each
    unsigned sensors = 0;
    Bytes table;  // activeSensors * 72 bytes
    std::vector<Bytes> infos;
    std::vector<int32_t> infoStatus;  // a sensor that cannot be read fails alone too
    uint32_t alarmLen = 0;
    Bytes alarms;
    std::vector<NameLookup> lookups;
    std::vector<HandlerCall> handlers;
};

// Written by the main thread before the workers start and only read after that, which is why it
// has no lock. A check that needs to modify an entry must copy it first, as checkHandlers does.
Baseline baseline;

// Counts finished operations, one per pass of a worker's loop, not single library calls. The
// watchdog looks only at whether it changes.
std::atomic<uint64_t> finishedCalls{0};
std::atomic<uint64_t> wrongAnswers{0};
std::mutex reportMutex;
constexpr uint64_t kReportedWrongAnswers = 20;

// Safe to call from several workers. fetch_add returns the count before the addition, so n starts
// at 1: the 20th wrong answer is printed, the 21st is only counted towards the exit status.
void wrong(const std::string &what) {
    const uint64_t n = wrongAnswers.fetch_add(1) + 1;
    if (n <= kReportedWrongAnswers) {
        std::lock_guard<std::mutex> lock(reportMutex);
        std::fprintf(stderr, "wrong answer: %s\n", what.c_str());
    }
}

// Sends the index as two bytes, low byte first: 300 (0x012C) goes out as 0x2C, 0x01. Returns the
// whole buffer whatever the status, so failed answers can be compared too.
Bytes sensorInfo(unsigned index, int32_t &status) {
    Bytes resp(sizeof(SensorInfo), kMarker);
    uint8_t req[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
    uint32_t len = 2;
    status = SensorGetInfo(&len, static_cast<uint32_t>(resp.size()), req, resp.data());
    return resp;
}

// Returns the full-size buffer; the caller must use `len` to tell the entries from the marker
// bytes behind them.
Bytes activeList(int32_t &status, uint32_t &len) {
    Bytes resp(sizeof activeTable, kMarker);
    len = 0;
    status = GetActiveSensors(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    return resp;
}

Bytes alarmList(int32_t &status, uint32_t &len) {
    Bytes resp(GSENSOR_ALARM_RESPONSE_BYTES, kMarker);
    len = 0;
    status = GetSensorsWithAlarm(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    return resp;
}

// Overwrites the outcome fields of `c`, so a caller that still needs the earlier answer must pass
// a copy. Refilling `resp` also wipes a copied answer; otherwise a handler that wrote nothing
// would seem to have answered correctly. An empty request is passed as null with length 0.
void callHandler(HandlerCall &c) {
    c.resp.assign(c.capacity, kMarker);
    c.len = static_cast<uint32_t>(c.req.size());
    c.status = c.fn(&c.len, c.capacity, c.req.empty() ? nullptr : c.req.data(), c.resp.data());
}

// The initializers are positional: name, function, request, capacity, then status, length and
// response to be filled by callHandler. Whole answers are compared later, so a call belongs here
// only if repeating it, from several threads at once, gives the same bytes each time.
std::vector<HandlerCall> handlerCalls() {
    return {
        {"GetBMCInfo", GetBMCInfo, {}, kHandlerCapacity, 0, 0, {}},
        {"GetFanPolicy", GetFanPolicy, {}, kHandlerCapacity, 0, 0, {}},
        // 0x03: leave the policy as it is, and report it.
        {"GetPowerPolicy", GetPowerPolicy, {0x03, 0x00}, kHandlerCapacity, 0, 0, {}},
        {"IPMIGetPowerReading",
         IPMIGetPowerReading,
         {0x01, 0x00, 0x00, 0x00},
         kHandlerCapacity,
         0,
         0,
         {}},
        {"IPMIGetPowerLimit",
         IPMIGetPowerLimit,
         {0x00, 0x00, 0x00, 0x00},
         kHandlerCapacity,
         0,
         0,
         {}},
        // 0xAA asks for the activation state without changing it.
        {"IPMIActivatePowerLimitFeature",
         IPMIActivatePowerLimitFeature,
         {0xAA},
         kHandlerCapacity,
         0,
         0,
         {}},
        {"PwrCapGetPowerStateData", PwrCapGetPowerStateData, {}, kHandlerCapacity, 0, 0, {}},
        {"PwrCapGetPwrCntrlStatus", PwrCapGetPwrCntrlStatus, {}, kHandlerCapacity, 0, 0, {}},
        {"PwrcapGetPowerControlData", PwrcapGetPowerControlData, {}, kHandlerCapacity, 0, 0, {}},
        // Queries over the active table and the SDR cache.
        {"GetSELFullSensorInfo", GetSELFullSensorInfo, {0}, kHandlerCapacity, 0, 0, {}},
        {"DisksInfoGet", DisksInfoGet, {}, sizeof(DriveStatusRecord), 0, 0, {}},
        {"OEMGetLEDSensorInfo", OEMGetLEDSensorInfo, {}, GSENSOR_LED_LIST_BYTES, 0, 0, {}},
        {"GetInfoForPSUSensors",
         GetInfoForPSUSensors,
         {0},
         GSENSOR_PSU_STATUS_RESPONSE_BYTES,
         0,
         0,
         {}},
        {"PowerSupplyGetInfo",
         PowerSupplyGetInfo,
         {},
         GSENSOR_PSU_INVENTORY_RESPONSE_BYTES,
         0,
         0,
         {}},
        {"GetInfoForFANSensors", GetInfoForFANSensors, {0}, GSENSOR_FAN_RESPONSE_BYTES, 0, 0, {}},
        {"GetInfoForPsuFanSensors",
         GetInfoForPsuFanSensors,
         {0},
         GSENSOR_FAN_RESPONSE_BYTES,
         0,
         0,
         {}},
        {"GetMemoryStats", GetMemoryStats, {0, 0}, GSENSOR_MEMORY_RESPONSE_BYTES, 0, 0, {}},
        {"GetProcessorStats", GetProcessorStats, {0}, GSENSOR_PROCESSOR_RESPONSE_BYTES, 0, 0, {}},
        {"GetMotherboardStats",
         GetMotherboardStats,
         {0},
         GSENSOR_MOTHERBOARD_RESPONSE_BYTES,
         0,
         0,
         {}},
    };
}

// Returns false so that takeBaseline can report and leave in one statement.
bool failedStep(const char *step) {
    std::fprintf(stderr, "stress: alone, %s failed\n", step);
    return false;
}

// Must finish before any other thread calls the library. Empty results count as failures: the
// checks take random numbers modulo the record and lookup counts, and an empty alarm list would
// leave nothing to compare.
bool takeBaseline() {
    if (SdrGetNumberOfEntries(&baseline.sdrCount) != 0 || baseline.sdrCount == 0)
        return failedStep("SdrGetNumberOfEntries");
    for (unsigned i = 0; i < baseline.sdrCount; ++i) {
        Bytes sdr(GSENSOR_SDR_BYTES, 0);
        SdrGetEntryByIndex(i, sdr.data(), GSENSOR_SDR_BYTES);
        baseline.sdrs.push_back(sdr);
    }
    int32_t status = 0;
    uint32_t len = 0;
    Bytes table = activeList(status, len);
    if (status != STATUS_OK || len == 0)
        return failedStep("GetActiveSensors");
    // `len` is in bytes: with 72-byte entries, 1440 bytes mean 20 sensors.
    baseline.sensors = len / sizeof(ActiveSensorEntry);
    // Drops the marker bytes behind the last entry, so the size of `baseline.table` is also the
    // expected length.
    baseline.table.assign(table.begin(), table.begin() + len);
    for (unsigned i = 0; i < baseline.sensors; ++i) {
        // The call sets `status`, so it has to come before the status is stored. A failure is
        // recorded as the expected answer and does not end the run.
        baseline.infos.push_back(sensorInfo(i, status));
        baseline.infoStatus.push_back(status);
    }
    baseline.alarms = alarmList(status, baseline.alarmLen);
    if (status != STATUS_OK || baseline.alarmLen == 0)
        return failedStep("GetSensorsWithAlarm");
    for (unsigned i = 0; i < baseline.sensors; ++i) {
        const auto *entry = reinterpret_cast<const ActiveSensorEntry *>(
            baseline.table.data() + i * sizeof(ActiveSensorEntry));
        NameLookup l;
        // strnlen stops at the end of the field, so a name that fills it without a terminator is
        // still read within bounds.
        l.name.assign(entry->name, strnlen(entry->name, sizeof entry->name));
        l.index = getSensorIndex(l.name.c_str());
        l.byNameResult = GetSensorValueByName(l.name.c_str(), &l.number, &l.value, &l.stateWord);
        baseline.lookups.push_back(l);
    }
    baseline.handlers = handlerCalls();
    // No status is tested here: a handler that fails alone is expected to fail the same way under
    // load, and main prints these statuses at the end.
    for (HandlerCall &c : baseline.handlers)
        callHandler(c);
    return true;
}

// Every address of the walk must be the data of a slot, in order, and the slots
// hold the records of the single-threaded run.
void checkWalk() {
    // Addresses are compared as integers because a wrong pointer may lie outside the table, where
    // pointer subtraction is undefined.
    const auto first = reinterpret_cast<uintptr_t>(sdrCacheTable[0].data);
    unsigned steps = 0;
    for (uint8_t *p = GetFirstSDR(); p != nullptr; p = GetNextSDR(p)) {
        const auto at = reinterpret_cast<uintptr_t>(p);
        // The lower bound must be tested first: for an address below `first` the unsigned
        // subtraction would wrap to a huge value. The stride is the whole entry, since `data` sits
        // at the same offset in every slot.
        if (at < first || (at - first) % sizeof(SdrCacheEntry) != 0 ||
            (at - first) / sizeof(SdrCacheEntry) >= GSENSOR_SDR_CACHE_SLOTS) {
            wrong("walk: an address outside the table's slots");
            return;
        }
        const size_t slot = (at - first) / sizeof(SdrCacheEntry);
        // This also bounds the loop: a walk that came back to an earlier slot would no longer
        // match its step number.
        if (slot != steps) {
            wrong("walk: slot " + std::to_string(slot) + " at step " + std::to_string(steps));
            return;
        }
        // The walk also hands out the slot just behind the last record, which must be all zeros.
        const Bytes expected =
            slot < baseline.sdrCount ? baseline.sdrs[slot] : Bytes(GSENSOR_SDR_BYTES, 0);
        if (std::memcmp(p, expected.data(), GSENSOR_SDR_BYTES) != 0) {
            wrong("walk: record of slot " + std::to_string(slot));
            return;
        }
        if (++steps > GSENSOR_SDR_CACHE_SLOTS) {
            wrong("walk: longer than the table");
            return;
        }
    }
    // With 40 records the walk visits slots 0 to 40, which makes 41 steps.
    if (steps != baseline.sdrCount + 1u)
        wrong("walk: " + std::to_string(steps) + " steps");
}

void checkSensorInfo(std::mt19937 &rng) {
    // A few indices past the end: they must be out of range, never a record.
    const unsigned index = rng() % (baseline.sensors + 3);
    int32_t status = 0;
    Bytes resp = sensorInfo(index, status);
    if (index >= baseline.sensors) {
        if (status != STATUS_OUT_OF_RANGE)
            wrong("SensorGetInfo(" + std::to_string(index) + ") beyond the table: status " +
                  std::to_string(status));
        return;
    }
    // The bytes are compared even when the expected status is a failure, so a failed call must
    // leave the same buffer as it did alone.
    if (status != baseline.infoStatus[index])
        wrong("SensorGetInfo(" + std::to_string(index) + "): status " + std::to_string(status));
    else if (resp != baseline.infos[index])
        wrong("SensorGetInfo(" + std::to_string(index) + "): not the sensor's record");
}

void checkActiveList() {
    int32_t status = 0;
    uint32_t len = 0;
    Bytes resp = activeList(status, len);
    // The length is tested before the contents. `resp` has the size of the whole table, so
    // std::equal stays inside it for any baseline length.
    if (status != STATUS_OK || len != baseline.table.size() ||
        !std::equal(baseline.table.begin(), baseline.table.end(), resp.begin()))
        wrong("GetActiveSensors: status " + std::to_string(status) + ", length " +
              std::to_string(len));
}

void checkAlarms() {
    int32_t status = 0;
    uint32_t len = 0;
    Bytes resp = alarmList(status, len);
    if (status != STATUS_OK || len != baseline.alarmLen)
        wrong("GetSensorsWithAlarm: status " + std::to_string(status) + ", length " +
              std::to_string(len) + " (alone: " + std::to_string(baseline.alarmLen) + ")");
    else if (resp != baseline.alarms)
        wrong("GetSensorsWithAlarm: records differ");
}

void checkSdrReaders(std::mt19937 &rng) {
    uint16_t count = 0;
    if (SdrGetNumberOfEntries(&count) != 0 || count != baseline.sdrCount)
        wrong("SdrGetNumberOfEntries: " + std::to_string(count));
    const unsigned i = rng() % baseline.sdrCount;
    // The baseline buffer was filled with zeros, this one with the marker, so a reader that leaves
    // part of the record unwritten shows up as a mismatch.
    Bytes sdr(GSENSOR_SDR_BYTES, kMarker);
    if (SdrGetEntryByIndex(i, sdr.data(), GSENSOR_SDR_BYTES) != 0 || sdr != baseline.sdrs[i])
        wrong("SdrGetEntryByIndex(" + std::to_string(i) + ")");
    // The record ID is in the first two bytes, low byte first: 0x34, 0x12 give 0x1234. The shift
    // binds tighter than the OR.
    const uint16_t id = static_cast<uint16_t>(baseline.sdrs[i][0] | baseline.sdrs[i][1] << 8);
    uint16_t fetchId = 0;
    sdr.assign(GSENSOR_SDR_BYTES, kMarker);
    // Record IDs are unique in the profile, so the record found is record i.
    if (SdrGetEntry(id, sdr.data(), GSENSOR_SDR_BYTES, &fetchId) != 0 || sdr != baseline.sdrs[i])
        wrong("SdrGetEntry(" + std::to_string(id) + ")");
}

void checkLookups(std::mt19937 &rng) {
    const NameLookup &l = baseline.lookups[rng() % baseline.lookups.size()];
    const int index = getSensorIndex(l.name.c_str());
    if (index != l.index)
        wrong("getSensorIndex(" + l.name + "): " + std::to_string(index));
    uint8_t number = 0;
    uint32_t value = 0;
    uint16_t stateWord = 0;
    const int rc = GetSensorValueByName(l.name.c_str(), &number, &value, &stateWord);
    // The output values are compared only on success; after a failure the return code alone has to
    // match.
    if (rc != l.byNameResult ||
        (rc == 0 && (number != l.number || value != l.value || stateWord != l.stateWord)))
        wrong("GetSensorValueByName(" + l.name + "): " + std::to_string(rc));
}

void checkHandlers(std::mt19937 &rng) {
    const HandlerCall &expected = baseline.handlers[rng() % baseline.handlers.size()];
    // A copy, because callHandler overwrites the outcome and the baseline is shared by all
    // workers.
    HandlerCall c = expected;
    callHandler(c);
    if (c.status != expected.status || c.len != expected.len || c.resp != expected.resp) {
        size_t at = 0;
        // Both responses have the size of the same capacity, so one bound is enough. If the
        // reported position equals that size, the bytes agree and the status or length differed.
        while (at < c.resp.size() && c.resp[at] == expected.resp[at])
            ++at;
        wrong(std::string(expected.name) + ": status " + std::to_string(c.status) + ", length " +
              std::to_string(c.len) + " (alone " + std::to_string(expected.len) +
              "), first difference at byte " + std::to_string(at));
    }
}

// Rebuilds a table while other workers read it. The server's data is the same each time, so the
// other checks still expect the baseline answers during and after a rebuild.
void checkBuilds(std::mt19937 &rng) {
    if (rng() % 2 == 0) {
        if (CreateSensorCacheTable() != 0)
            wrong("CreateSensorCacheTable failed");
    } else if (CreateSdrCacheTable() != 0) {
        wrong("CreateSdrCacheTable failed");
    }
}

void checkAttachment() {
    CSSDAPIAttach();
    // Only the sign is checked; the count itself is not compared with the baseline.
    if (GetPresentSensorCount() < 0)
        wrong("GetPresentSensorCount failed");
    CSSDAPIDetach();
}

struct Operation {
    // Share of the picks, relative to the sum of the weights: 30 of 78 go to checkSensorInfo.
    unsigned weight;
    std::function<void(std::mt19937 &)> run;
};

const std::vector<Operation> &operations() {
    // Workers may get here at the same time; C++ initializes a local static once and makes the
    // others wait. The list is then shared, so the callables must keep no state of their own.
    static const std::vector<Operation> ops = {
        {30, checkSensorInfo},
        {6, [](std::mt19937 &) { checkActiveList(); }},
        {3, [](std::mt19937 &) { checkAlarms(); }},
        {6, [](std::mt19937 &) { checkWalk(); }},
        {10, checkSdrReaders},
        {10, checkLookups},
        {8, checkHandlers},
        {3, checkBuilds},
        {2, [](std::mt19937 &) { checkAttachment(); }},
    };
    return ops;
}

void worker(unsigned seed, Clock::time_point end) {
    std::mt19937 rng(seed);
    const auto &ops = operations();
    unsigned total = 0;
    for (const Operation &op : ops)
        total += op.weight;
    // The deadline is tested between operations, so the last one may run past it.
    while (Clock::now() < end) {
        // Weighted choice by subtraction. For a pick of 37: 37 - 30 = 7, 7 - 6 = 1, and 1 is below
        // the third weight of 3, so checkAlarms runs.
        unsigned pick = rng() % total;
        for (const Operation &op : ops) {
            if (pick < op.weight) {
                op.run(rng);
                break;
            }
            pick -= op.weight;
        }
        // Relaxed order is enough for a progress count, as no other data is published through it.
        finishedCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

// Real-time waits here use nanosleep (std::this_thread::sleep_for); the test
// hooks intercept only usleep and sleep.
void watchdog(const std::atomic<bool> &done) {
    uint64_t last = finishedCalls.load();
    int idleSeconds = 0;
    while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const uint64_t now = finishedCalls.load();
        // Progress by any worker resets the count, so one stuck thread is noticed only once the
        // others have stopped finishing calls too.
        idleSeconds = now == last ? idleSeconds + 1 : 0;
        last = now;
        if (idleSeconds >= kWatchdogSeconds) {
            std::fprintf(stderr, "stress: no call finished for %d s: deadlock\n", idleSeconds);
            // _exit does not flush stdio streams. It ends the process without running destructors
            // or exit handlers, which could block on the stuck threads.
            std::fflush(stderr);
            _exit(3);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    unsigned threads = 4;
    double seconds = 2;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        // Stays null for an unknown option; otherwise strtoul or strtod points it at the first
        // character not parsed, so "4x" leaves it at the 'x'.
        char *end = nullptr;
        if (opt == "--threads")
            threads = static_cast<unsigned>(std::strtoul(argv[i + 1], &end, 10));
        else if (opt == "--seconds")
            seconds = std::strtod(argv[i + 1], &end);
        else if (opt == "--seed")
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], &end, 10));
        if (end == nullptr || *end != '\0')
            threads = 0;  // an unknown option or a value that is no number
    }
    // Exit status 2 means that the stress run never started; the set-up failures below use it as
    // well.
    if (threads == 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: gsensor_stress --threads N --seconds S [--seed X]\n");
        return 2;
    }

    // The server must be in place before takeBaseline makes the first library call.
    vplatform::install(vplatform::VirtualServer::defaultServer());
    vplatform::setCallLog(false);
    // The library's diagnostic lines would drown the report.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 2;

    if (!takeBaseline()) {
        std::fprintf(stderr, "stress: the single-threaded run failed\n");
        return 2;
    }

    std::atomic<bool> done{false};
    // std::thread copies its arguments, so std::cref is needed for the watchdog to see the later
    // change of `done`.
    std::thread dog(watchdog, std::cref(done));
    // Accepts fractions such as 1.5 seconds. It is computed once, so all workers share one
    // deadline however long starting them takes.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    std::vector<std::thread> pool;
    // Gives each thread its own sequence: seed 1 with four threads uses 7919 to 7922. The same
    // seed repeats the random draws of each thread, but not how the threads interleave.
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker, seed * 7919u + t, end);
    for (std::thread &t : pool)
        t.join();
    // Set after the workers are joined, so the watchdog still covers a worker that hangs at the
    // end, and before joining the watchdog, which would otherwise keep polling. Its one-second
    // sleep can delay the exit by about that long.
    done = true;
    dog.join();

    std::string alone;
    // Shows which handlers already failed alone, since for those a matching answer under load
    // means only a matching failure.
    for (const HandlerCall &c : baseline.handlers)
        alone += std::string(" ") + c.name + "=" + std::to_string(c.status);
    std::fprintf(stderr, "stress: statuses alone:%s\n", alone.c_str());
    std::fprintf(stderr, "stress: %u threads, %llu calls, %llu wrong answers\n", threads,
                 static_cast<unsigned long long>(finishedCalls.load()),
                 static_cast<unsigned long long>(wrongAnswers.load()));
    return wrongAnswers.load() == 0 ? 0 : 1;
}
