// The platform's SDR library: start-up, sensor lookup by name and sensor
// readings. Readings go to the BMC with Get Sensor Reading through the
// transport underneath IPMI_DoIPMICmd, so the library's scripted IPMI answers
// stay untouched; those exchanges are logged as Fn::sdrlib_IPMI.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipmi/messages.hpp"
#include "ipmi_transport.h"
#include "model/record_index.hpp"
#include "platform_state.hpp"
#include "record/sdr_record.hpp"
#include "sdr_library.h"
#include "transport/record_chain.hpp"

namespace vplatform::detail {

namespace {

namespace ipmi = gsensor::ipmi;
namespace sdr = gsensor::sdr;
using ipmi::AnswerBytes;
using ipmi::CompletionCode;
using ipmi::sensor_event::GetSensorReading;
using ipmi::storage::GetSdr;
using ipmi::storage::ReserveSdrRepository;

// readSensor returns this next to raw completion codes, so a non-zero result does not say by
// itself that the BMC answered.
constexpr int kTransportFailure = 1;
constexpr uint8_t kChunkBytes = 16;
constexpr int kReservationRetries = 8;
// Also bounds the walk in readRepository when the record IDs that the BMC hands out run in a
// circle.
constexpr size_t kLibraryMaxRecords = 1024;

using Entry = LibraryEntry;

// An answer in a buffer of its own, so that a reading allocates nothing.
struct Answer {
    uint8_t bytes[IPMI_TRANSPORT_MAX_RESPONSE] = {};
    size_t length = 0;

    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    uint8_t operator[](size_t i) const { return bytes[i]; }
    // Read only as far as the answer came.
    AnswerBytes view() const { return AnswerBytes::exact(bytes, length); }
};

// Does one request and answer, and logs it when logging is on. A failed exchange leaves the answer
// empty, whatever the transport wrote to the buffer.
int exchange(Transport &t, uint8_t netFn, uint8_t cmd, const uint8_t *request, size_t length,
             Answer &answer) {
    uint32_t written = 0;
    const int result =
        t.exchange(netFn, cmd, request, static_cast<uint32_t>(length), answer.bytes, &written);
    // The count comes from the transport, so it is cut to the buffer's size before view() and the
    // log read that far.
    answer.length = result == 0 ? std::min<uint32_t>(written, IPMI_TRANSPORT_MAX_RESPONSE) : 0;
    if (logging()) {
        Call call;
        call.fn = Fn::sdrlib_IPMI;
        call.netFn = netFn;
        call.cmd = cmd;
        if (length != 0)
            call.request.assign(request, request + length);
        call.result = result;
        call.answer.assign(answer.bytes, answer.bytes + answer.length);
        log(std::move(call));
    }
    return result;
}

// Sets `reservation` only on success; on failure the caller's value stays as it was.
bool reserve(Transport &t, uint16_t &reservation) {
    Answer a;
    if (exchange(t, ipmi::storage::kNetFn, ReserveSdrRepository::kCmd, nullptr, 0, a) != 0)
        return false;
    if (!ReserveSdrRepository::complete(a.view()))
        return false;
    reservation = ReserveSdrRepository::reservation(a.view());
    return true;
}

// Reads one record through the transport; false when the BMC would not give it.
bool readRecord(Transport &t, uint16_t recordId, Bytes &record, uint16_t &next) {
    uint16_t reservation = 0;
    if (!reserve(t, reservation))
        return false;
    record.clear();
    // Only the header's size is known at first, so the first request asks for just that. Its
    // length byte then extends the total: a length of 48 after the 5-byte header makes 53, read as
    // 5, 16, 16 and 16 bytes.
    size_t total = sdr::kHeaderBytes;
    int retries = 0;
    // Get SDR offsets are one byte: a longer record is kept up to there.
    while (record.size() < total && record.size() <= 0xFF) {
        const uint8_t offset = static_cast<uint8_t>(record.size());
        // The limit of 0x100 keeps the last chunk from running past what a one-byte offset can
        // reach: with 245 bytes held of a 260-byte record, 11 more are asked for, and the loop
        // ends at 256.
        const size_t left = std::min<size_t>(total, 0x100) - record.size();
        const uint8_t count = static_cast<uint8_t>(std::min<size_t>(left, kChunkBytes));
        uint8_t request[GetSdr::kRequestBytes];
        GetSdr::encodeRequest({reservation, recordId, offset, count}, request);
        Answer a;
        if (exchange(t, ipmi::storage::kNetFn, GetSdr::kCmd, request, sizeof request, a) != 0 ||
            a.empty())
            return false;
        // A cancelled reservation costs no data: a new one is taken and the same offset is asked
        // for again, since `record` has not grown. The retry count spans the whole record, not one
        // chunk.
        if (a.view().completionCode() == CompletionCode::ReservationCancelled &&
            retries++ < kReservationRetries) {
            if (!reserve(t, reservation))
                return false;
            continue;
        }
        if (!GetSdr::complete(a.view(), count))
            return false;
        next = GetSdr::nextRecordId(a.view());
        // Grow first, then copy into the new tail; copyData needs the room to exist already.
        record.resize(record.size() + count);
        GetSdr::copyData(a.view(), count, record.data() + record.size() - count);
        // True just once, after the first chunk, because each later chunk adds at least one byte.
        if (record.size() == sdr::kHeaderBytes)
            total += record[sdr::kLengthOffset];
    }
    return true;
}

// Records of the repository behind a real transport, read once per transport.
std::vector<Entry> readRepository(Transport &t) {
    // Walks the chain from the first record ID. A record that cannot be read ends the walk, and
    // the entries gathered so far are kept.
    std::vector<Entry> entries;
    RecordChain chain;
    uint16_t id = sdr::kFirstRecordId;
    while (entries.size() < kLibraryMaxRecords) {
        Bytes bytes;
        uint16_t next = sdr::kLastRecordId;
        if (!readRecord(t, id, bytes, next))
            break;
        // The chain gets `next` by address, so the end test below must come after this call and
        // use the value it leaves.
        chain.follow(id, 0, bytes.data(), bytes.size(), &next);
        entries.push_back(libraryEntryOf(bytes));
        // A record that names itself as its successor would otherwise be read again until the
        // record limit.
        if (next == sdr::kLastRecordId || next == id)
            break;
        id = next;
    }
    return entries;
}

// One cache for the process. The mutex guards the other fields, and `generation` tells which
// transport configuration the entries were read under.
struct RemoteRepository {
    std::mutex mutex;
    bool valid = false;
    unsigned generation = 0;
    std::vector<Entry> entries;
    std::unordered_map<std::string, uint32_t> sensorByName;  // first sensor of the name
};

// Allocated once and not destroyed, so a call made while the process exits still finds a live
// mutex and cache.
RemoteRepository &remoteRepository() {
    static RemoteRepository *r = new RemoteRepository;
    return *r;
}

// Runs `f(entries, byName)` over the repository that the SDR library sees: the
// installed server's index, or the records read once from a real transport.
template <typename F>
auto withRepository(const std::shared_ptr<Transport> &transport, F &&f) {
    // Without a configured transport there is nothing to cache here: the server's own index is
    // used inside withServer.
    if (!transport) {
        return withServer([&](VirtualServer &server) {
            const RecordIndex &ix = indexOf(server);
            return f(ix.entries, ix.sensorByName);
        });
    }
    RemoteRepository &r = remoteRepository();
    // Taken before the read. If the transport changes while records are coming in, the cache gets
    // the older stamp and the next call reads again.
    const unsigned generation = transportGeneration();
    {
        // `f` runs with this mutex held, here and at the end, so it must not call withRepository
        // again, nor keep references to the entries or the name index after it returns.
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.valid && r.generation == generation)
            return f(r.entries, r.sensorByName);
    }
    // Read without the mutex, so that slow exchanges do not block other threads. Two threads that
    // both find the cache stale both read, and the later one replaces the entries.
    std::vector<Entry> entries = readRepository(*transport);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries = std::move(entries);
    r.sensorByName.clear();
    // The index stored is the position among all entries, not among sensors only, because
    // readSensor looks it up in the same vector.
    for (size_t i = 0; i < r.entries.size(); ++i) {
        if (r.entries[i].sensor)
            r.sensorByName.emplace(r.entries[i].name, static_cast<uint32_t>(i));
    }
    r.generation = generation;
    r.valid = true;
    return f(r.entries, r.sensorByName);
}

using NameIndex = std::unordered_map<std::string, uint32_t>;

constexpr uint8_t kNotPresent = ipmi::toByte(CompletionCode::NotPresent);

// Takes two kinds of sensor argument: values below SDR_LIBRARY_FIRST_ID are BMC sensor numbers,
// and the rest are IDs from get_sensor_number, that is SDR_LIBRARY_FIRST_ID plus an entry
// position. `out` is written only when the result is 0.
int readSensor(int sensor, uint8_t *out) {
    // Held for the whole call, so that the lookup and the reading use the same transport and it
    // stays alive between them.
    std::shared_ptr<Transport> transport = configuredTransport();
    uint8_t number = 0;
    if (sensor < 0)
        return kNotPresent;
    if (sensor < SDR_LIBRARY_FIRST_ID) {
        number = static_cast<uint8_t>(sensor);
    } else {
        const size_t position = static_cast<size_t>(sensor - SDR_LIBRARY_FIRST_ID);
        const bool found =
            withRepository(transport, [&](const std::vector<Entry> &entries, const NameIndex &) {
                // The position may come from a repository that has since been replaced, so it is
                // checked against the entries of now; entries that are not sensors are refused
                // too.
                if (position >= entries.size() || !entries[position].sensor)
                    return false;
                number = entries[position].number;
                return true;
            });
        if (!found)
            return kNotPresent;
    }
    Transport &t = transport ? *transport : virtualBmc();
    Answer a;
    if (exchange(t, ipmi::sensor_event::kNetFn, GetSensorReading::kCmd, &number,
                 GetSensorReading::kRequestBytes, a) != 0 ||
        a.empty()) {
        return kTransportFailure;
    }
    const AnswerBytes answer = a.view();
    // The BMC's own completion code becomes the result, so callers see why it refused.
    if (answer.completionCode() != CompletionCode::Ok)
        return a[0];

    // The reading record: answer bytes 1-4 at 1-4 (those that came), byte 0 the count
    // of state bytes.
    const GetSensorReading::Answer r = GetSensorReading::decode(answer);
    std::memset(out, 0, SDR_READING_RECORD_BYTES);
    out[1] = r.value;
    out[2] = r.flags;
    out[3] = r.state;
    out[4] = r.state2;
    // A sensor whose scanning is disabled, or whose reading is marked unavailable,
    // has no reading: its reading byte holds nothing to show.
    if (!GetSensorReading::complete(answer) || !GetSensorReading::hasValue(r.flags)) {
        out[0] = 0;
    } else {
        // Any count other than 2 is given as 1, which leaves 0 to mean "no reading".
        out[0] = r.stateBytes == 2 ? 2 : 1;
    }
    return 0;
}

// Nothing is loaded here; withRepository fetches the records when a lookup first needs them.
int initialise(Fn fn, int mode) {
    return serve(
        fn, kTransportFailure, [&](Call &c) { c.arg = mode; }, [](EntryCall &) { return 0; });
}

}  // namespace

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
            // A missing pointer and an unknown name give the same result, 1.
            if (name == nullptr || id == nullptr)
                return 1;
            uint32_t position = 0;
            const bool found = withRepository(
                configuredTransport(), [&](const std::vector<Entry> &, const NameIndex &byName) {
                    auto it = byName.find(name);
                    if (it == byName.end())
                        return false;
                    // Copied out inside the callback, since the iterator must not be used once the
                    // repository is released.
                    position = it->second;
                    return true;
                });
            if (!found)
                return 1;
            *id = static_cast<uint32_t>(SDR_LIBRARY_FIRST_ID + position);
            if (Call *c = call.entry())
                c->arg = static_cast<long>(*id);
            return 0;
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
            // Logged on success only: after a failure readSensor has not filled `out`.
            if (result == 0) {
                if (Call *c = call.entry())
                    c->answer.assign(out, out + SDR_READING_RECORD_BYTES);
            }
            return result;
        });
}
