// The platform's SDR library: start-up, sensor lookup by name and sensor
// readings. Readings go to the BMC with Get Sensor Reading through the
// transport underneath IPMI_DoIPMICmd, so the library's scripted IPMI answers
// stay untouched; those exchanges are logged as "sdrlib:IPMI".
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipmi.hpp"
#include "ipmi_transport.h"
#include "model/sdr_format.hpp"
#include "platform_state.hpp"
#include "sdr_library.h"
#include "sdrlib/reading_outcome.hpp"

namespace vplatform::detail {

namespace {

constexpr uint8_t kNetFnSensor = 0x04;
constexpr uint8_t kCmdGetSensorReading = 0x2D;
constexpr uint8_t kNetFnStorage = 0x0A;
constexpr uint8_t kCmdReserveSdrRepository = 0x22;
constexpr uint8_t kCmdGetSdr = 0x23;
constexpr uint8_t kCcOk = 0x00;
constexpr uint8_t kCcReservationCancelled = 0xC5;
constexpr uint8_t kCcNotPresent = 0xCB;
using gsensor::ipmi::reading::kScanningEnabled;
using gsensor::ipmi::reading::kUnavailable;
constexpr int kTransportFailure = 1;
constexpr uint16_t kLastRecordId = 0xFFFF;
constexpr uint8_t kChunkBytes = 16;
constexpr int kReservationRetries = 8;
constexpr size_t kMaxRecords = 1024;

// What the lookup needs of one repository record.
struct Entry {
    std::string name;
    bool sensor = false;
    uint8_t number = 0;
};

Entry entryOf(const Bytes &record) {
    Entry e;
    uint8_t first = 0, count = 1;
    if (sdr::sensorNumbers(record, first, count)) {
        e.sensor = true;
        e.number = first;
        e.name = sdr::decodeIdString(record.data(), record.size(),
                                     sdr::idStringOffset(record[sdr::kTypeOffset]));
    }
    return e;
}

int exchange(Transport &t, uint8_t netFn, uint8_t cmd, const Bytes &request, Bytes &answer) {
    uint8_t buffer[IPMI_TRANSPORT_MAX_RESPONSE] = {};
    uint32_t length = 0;
    Call call;
    call.fn = "sdrlib:IPMI";
    call.netFn = netFn;
    call.cmd = cmd;
    call.request = request;
    call.result = t.exchange(netFn, cmd, request.data(), static_cast<uint32_t>(request.size()),
                             buffer, &length);
    answer.clear();
    if (call.result == 0) {
        answer.assign(buffer, buffer + std::min<uint32_t>(length, IPMI_TRANSPORT_MAX_RESPONSE));
        call.answer = answer;
    }
    const int result = call.result;
    log(std::move(call));
    return result;
}

bool reserve(Transport &t, uint16_t &reservation) {
    Bytes a;
    if (exchange(t, kNetFnStorage, kCmdReserveSdrRepository, {}, a) != 0)
        return false;
    if (a.size() < 3 || a[0] != kCcOk)
        return false;
    reservation = static_cast<uint16_t>(a[1] | (a[2] << 8));
    return true;
}

// Reads one record through the transport; false when the BMC would not give it.
bool readRecord(Transport &t, uint16_t recordId, Bytes &record, uint16_t &next) {
    uint16_t reservation = 0;
    if (!reserve(t, reservation))
        return false;
    record.clear();
    size_t total = sdr::kHeaderBytes;
    int retries = 0;
    // Get SDR offsets are one byte: a longer record is kept up to there.
    while (record.size() < total && record.size() <= 0xFF) {
        const uint8_t offset = static_cast<uint8_t>(record.size());
        const size_t left = std::min<size_t>(total, 0x100) - record.size();
        const uint8_t count = static_cast<uint8_t>(std::min<size_t>(left, kChunkBytes));
        const Bytes request{static_cast<uint8_t>(reservation),
                            static_cast<uint8_t>(reservation >> 8),
                            static_cast<uint8_t>(recordId),
                            static_cast<uint8_t>(recordId >> 8),
                            offset,
                            count};
        Bytes a;
        if (exchange(t, kNetFnStorage, kCmdGetSdr, request, a) != 0 || a.empty())
            return false;
        if (a[0] == kCcReservationCancelled && retries++ < kReservationRetries) {
            if (!reserve(t, reservation))
                return false;
            continue;
        }
        if (a[0] != kCcOk || a.size() < 3u + count)
            return false;
        next = static_cast<uint16_t>(a[1] | (a[2] << 8));
        record.insert(record.end(), a.begin() + 3, a.begin() + 3 + count);
        if (record.size() == sdr::kHeaderBytes)
            total += record[sdr::kLengthOffset];
    }
    return true;
}

// Records of the repository behind a real transport, read once per transport.
std::vector<Entry> readRepository(Transport &t) {
    std::vector<Entry> entries;
    uint16_t id = 0x0000;
    while (entries.size() < kMaxRecords) {
        Bytes record;
        uint16_t next = kLastRecordId;
        if (!readRecord(t, id, record, next))
            break;
        entries.push_back(entryOf(record));
        if (next == kLastRecordId || next == id)
            break;
        id = next;
    }
    return entries;
}

struct RemoteRepository {
    std::mutex mutex;
    bool valid = false;
    unsigned generation = 0;
    std::vector<Entry> entries;
};

RemoteRepository &remoteRepository() {
    static RemoteRepository *r = new RemoteRepository;
    return *r;
}

std::vector<Entry> repository(const std::shared_ptr<Transport> &transport) {
    if (!transport) {
        return withServer([](VirtualServer &server) {
            std::vector<Entry> entries;
            for (const Sensor &s : server.records())
                entries.push_back(entryOf(s.sdrBytes()));
            return entries;
        });
    }
    RemoteRepository &r = remoteRepository();
    const unsigned generation = transportGeneration();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.valid && r.generation == generation)
            return r.entries;
    }
    std::vector<Entry> entries = readRepository(*transport);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries = entries;
    r.generation = generation;
    r.valid = true;
    return entries;
}

int initResult(const char *fn, int mode) {
    const int result = takeScriptedResult(fn).value_or(0);
    Call call;
    call.fn = fn;
    call.arg = mode;
    call.result = result;
    log(std::move(call));
    return result;
}

thread_local ReadingOutcome lastOutcome;

int readSensor(int sensor, uint8_t *record) {
    lastOutcome = ReadingOutcome{};
    std::shared_ptr<Transport> transport = configuredTransport();
    uint8_t number = 0;
    if (sensor < 0)
        return kCcNotPresent;
    if (sensor < SDR_LIBRARY_FIRST_ID) {
        number = static_cast<uint8_t>(sensor);
    } else {
        const std::vector<Entry> entries = repository(transport);
        const size_t position = static_cast<size_t>(sensor - SDR_LIBRARY_FIRST_ID);
        if (position >= entries.size() || !entries[position].sensor)
            return kCcNotPresent;
        number = entries[position].number;
    }
    Transport &t = transport ? *transport : virtualBmc();
    Bytes a;
    if (exchange(t, kNetFnSensor, kCmdGetSensorReading, Bytes{number}, a) != 0 || a.empty()) {
        return kTransportFailure;
    }
    if (a[0] != kCcOk)
        return a[0];

    std::memset(record, 0, SDR_READING_RECORD_BYTES);
    for (size_t i = 1; i < a.size() && i <= 4; ++i)
        record[i] = a[i];
    lastOutcome.answered = a.size() >= 3;
    lastOutcome.number = number;
    lastOutcome.flags = a.size() >= 3 ? a[2] : 0;
    // A sensor whose scanning is disabled, or whose reading is marked unavailable,
    // has no reading: its reading byte holds nothing to show.
    if (a.size() < 3 || (a[2] & kUnavailable) != 0 || (a[2] & kScanningEnabled) == 0) {
        record[0] = 0;
    } else {
        record[0] = a.size() >= 5 ? 2 : 1;
    }
    return 0;
}

}  // namespace

ReadingOutcome lastReadingOutcome() {
    return lastOutcome;
}

}  // namespace vplatform::detail

extern "C" int sdr_init(int mode) {
    return vplatform::detail::initResult("sdr_init", mode);
}

extern "C" int sdr_init_readonly(int mode) {
    return vplatform::detail::initResult("sdr_init_readonly", mode);
}

extern "C" int get_sensor_number(const char *name, uint32_t *id) {
    using namespace vplatform;
    Call call;
    call.fn = "get_sensor_number";
    if (name != nullptr)
        call.text = name;
    int result = detail::takeScriptedResult(call.fn).value_or(0);
    if (result == 0) {
        result = 1;
        if (name != nullptr && id != nullptr) {
            const std::vector<detail::Entry> entries =
                detail::repository(detail::configuredTransport());
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].sensor && entries[i].name == name) {
                    *id = static_cast<uint32_t>(SDR_LIBRARY_FIRST_ID + i);
                    call.arg = static_cast<long>(*id);
                    result = 0;
                    break;
                }
            }
        }
    }
    call.result = result;
    detail::log(std::move(call));
    return result;
}

extern "C" int ipmi_get_sensor_reading(int sensor, uint8_t *record) {
    using namespace vplatform;
    Call call;
    call.fn = "ipmi_get_sensor_reading";
    call.arg = sensor;
    int result = detail::takeScriptedResult(call.fn).value_or(0);
    if (result == 0) {
        result = record == nullptr ? 1 : detail::readSensor(sensor, record);
        if (result == 0)
            call.answer.assign(record, record + SDR_READING_RECORD_BYTES);
    }
    call.result = result;
    detail::log(std::move(call));
    return result;
}
