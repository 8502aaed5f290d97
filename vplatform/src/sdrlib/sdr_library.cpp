// The platform's SDR library: start-up, sensor lookup by name and sensor
// readings. Readings go to the BMC with Get Sensor Reading through the
// transport underneath IPMI_DoIPMICmd, so the library's scripted IPMI answers
// stay untouched; those exchanges are logged as Fn::sdrlib_IPMI.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/ipmi.hpp"
#include "common/sdr_layout.hpp"
#include "ipmi_transport.h"
#include "platform_state.hpp"
#include "record/sdr_record.hpp"
#include "sdr_library.h"
#include "sdrlib/reading_outcome.hpp"

namespace vplatform::detail {

namespace {

namespace ipmi = gsensor::ipmi;
namespace sdr = gsensor::sdr;
using gsensor::detail::le16;
using ipmi::CompletionCode;
using ipmi::reading::kScanningEnabled;
using ipmi::reading::kUnavailable;

constexpr int kTransportFailure = 1;
constexpr uint8_t kChunkBytes = 16;
constexpr int kReservationRetries = 8;
constexpr size_t kMaxRecords = 1024;

// What the lookup needs of one repository record.
struct Entry {
    std::string name;
    bool sensor = false;
    uint8_t number = 0;
};

Entry entryOf(const Bytes &bytes) {
    Entry e;
    const record::View r{bytes.data(), bytes.size()};
    if (record::describesSensors(r)) {
        e.sensor = true;
        e.number = record::sensorNumber(r);
        e.name = record::idString(r);
    }
    return e;
}

int exchange(Transport &t, uint8_t netFn, uint8_t cmd, const Bytes &request, Bytes &answer) {
    uint8_t buffer[IPMI_TRANSPORT_MAX_RESPONSE] = {};
    uint32_t length = 0;
    const int result = t.exchange(netFn, cmd, request.data(), static_cast<uint32_t>(request.size()),
                                  buffer, &length);
    answer.clear();
    if (result == 0)
        answer.assign(buffer, buffer + std::min<uint32_t>(length, IPMI_TRANSPORT_MAX_RESPONSE));
    if (logging()) {
        Call call;
        call.fn = Fn::sdrlib_IPMI;
        call.netFn = netFn;
        call.cmd = cmd;
        call.request = request;
        call.result = result;
        call.answer = answer;
        log(std::move(call));
    }
    return result;
}

bool answeredOk(const Bytes &a) {
    return !a.empty() && ipmi::isOk(a[0]);
}

bool reserve(Transport &t, uint16_t &reservation) {
    Bytes a;
    if (exchange(t, ipmi::netfn::kStorage, ipmi::cmd::kReserveSdrRepository, {}, a) != 0)
        return false;
    if (a.size() < 3 || !answeredOk(a))
        return false;
    reservation = le16(&a[1]);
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
        Bytes request(6);
        gsensor::detail::putLe16(&request[0], reservation);
        gsensor::detail::putLe16(&request[2], recordId);
        request[4] = offset;
        request[5] = count;
        Bytes a;
        if (exchange(t, ipmi::netfn::kStorage, ipmi::cmd::kGetSdr, request, a) != 0 || a.empty())
            return false;
        if (ipmi::completionCodeOf(a[0]) == CompletionCode::ReservationCancelled &&
            retries++ < kReservationRetries) {
            if (!reserve(t, reservation))
                return false;
            continue;
        }
        if (!answeredOk(a) || a.size() < 3u + count)
            return false;
        next = le16(&a[1]);
        record.insert(record.end(), a.begin() + 3, a.begin() + 3 + count);
        if (record.size() == sdr::kHeaderBytes)
            total += record[sdr::kLengthOffset];
    }
    return true;
}

// Records of the repository behind a real transport, read once per transport.
std::vector<Entry> readRepository(Transport &t) {
    std::vector<Entry> entries;
    uint16_t id = sdr::kFirstRecordId;
    while (entries.size() < kMaxRecords) {
        Bytes bytes;
        uint16_t next = sdr::kLastRecordId;
        if (!readRecord(t, id, bytes, next))
            break;
        entries.push_back(entryOf(bytes));
        if (next == sdr::kLastRecordId || next == id)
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

constexpr uint8_t kNotPresent = ipmi::toByte(CompletionCode::NotPresent);

thread_local ReadingOutcome lastOutcome;

int readSensor(int sensor, uint8_t *out) {
    lastOutcome = ReadingOutcome{};
    std::shared_ptr<Transport> transport = configuredTransport();
    uint8_t number = 0;
    if (sensor < 0)
        return kNotPresent;
    if (sensor < SDR_LIBRARY_FIRST_ID) {
        number = static_cast<uint8_t>(sensor);
    } else {
        const std::vector<Entry> entries = repository(transport);
        const size_t position = static_cast<size_t>(sensor - SDR_LIBRARY_FIRST_ID);
        if (position >= entries.size() || !entries[position].sensor)
            return kNotPresent;
        number = entries[position].number;
    }
    Transport &t = transport ? *transport : virtualBmc();
    Bytes a;
    if (exchange(t, ipmi::netfn::kSensorEvent, ipmi::cmd::kGetSensorReading, Bytes{number}, a) !=
            0 ||
        a.empty()) {
        return kTransportFailure;
    }
    if (!answeredOk(a))
        return a[0];

    // The reading record: answer bytes 1-4 at 1-4, byte 0 the count of valid bytes.
    std::memset(out, 0, SDR_READING_RECORD_BYTES);
    for (size_t i = 1; i < a.size() && i <= 4; ++i)
        out[i] = a[i];
    lastOutcome.answered = a.size() > ipmi::reading::kFlagsByte;
    lastOutcome.number = number;
    lastOutcome.flags = lastOutcome.answered ? a[ipmi::reading::kFlagsByte] : 0;
    // A sensor whose scanning is disabled, or whose reading is marked unavailable,
    // has no reading: its reading byte holds nothing to show.
    if (!lastOutcome.answered || (lastOutcome.flags & kUnavailable) != 0 ||
        (lastOutcome.flags & kScanningEnabled) == 0) {
        out[0] = 0;
    } else {
        out[0] = a.size() > ipmi::reading::kState2Byte ? 2 : 1;
    }
    return 0;
}

int initialise(Fn fn, int mode) {
    return serve(
        fn, kTransportFailure, [&](Call &c) { c.arg = mode; }, [](EntryCall &) { return 0; });
}

}  // namespace

ReadingOutcome lastReadingOutcome() {
    return lastOutcome;
}

}  // namespace vplatform::detail

using vplatform::Call;
using vplatform::Fn;
using vplatform::detail::EntryCall;
using vplatform::detail::serve;

VPLATFORM_C_API int sdr_init(int mode) {
    return vplatform::detail::initialise(Fn::sdr_init, mode);
}

VPLATFORM_C_API int sdr_init_readonly(int mode) {
    return vplatform::detail::initialise(Fn::sdr_init_readonly, mode);
}

VPLATFORM_C_API int get_sensor_number(const char *name, uint32_t *id) {
    using namespace vplatform::detail;
    return serve(
        Fn::get_sensor_number, 1,
        [&](Call &c) {
            if (name != nullptr)
                c.text = name;
        },
        [&](EntryCall &call) {
            if (name == nullptr || id == nullptr)
                return 1;
            const std::vector<Entry> entries = repository(configuredTransport());
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].sensor && entries[i].name == name) {
                    *id = static_cast<uint32_t>(SDR_LIBRARY_FIRST_ID + i);
                    if (Call *c = call.entry())
                        c->arg = static_cast<long>(*id);
                    return 0;
                }
            }
            return 1;
        });
}

VPLATFORM_C_API int ipmi_get_sensor_reading(int sensor, uint8_t *out) {
    using namespace vplatform::detail;
    if (const auto *s = standIns(); s && s->sensorReading)
        return guarded(kTransportFailure, [&] { return s->sensorReading(sensor, out); });
    return serve(
        Fn::ipmi_get_sensor_reading, kTransportFailure, [&](Call &c) { c.arg = sensor; },
        [&](EntryCall &call) {
            if (out == nullptr)
                return 1;
            const int result = readSensor(sensor, out);
            if (result == 0) {
                if (Call *c = call.entry())
                    c->answer.assign(out, out + SDR_READING_RECORD_BYTES);
            }
            return result;
        });
}
