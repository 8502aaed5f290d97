#include "model/record_index.hpp"

#include <atomic>

#include "record/sdr_record.hpp"

namespace vplatform {

namespace {

// Starts at 1 while a new RecordIndex has revision 0, so even an empty repository is built on
// first use.
std::atomic<uint64_t> &revisionCounter() {
    static std::atomic<uint64_t> counter{1};
    return counter;
}

}  // namespace

namespace detail {

RecordRevision::RecordRevision() noexcept {
    raise();
}
RecordRevision::RecordRevision(const RecordRevision &) noexcept {
    raise();
}
RecordRevision &RecordRevision::operator=(const RecordRevision &) noexcept {
    raise();
    return *this;
}
void RecordRevision::raise() {
    revisionCounter().fetch_add(1, std::memory_order_relaxed);
}

IndexSlot::IndexSlot() = default;
IndexSlot::~IndexSlot() = default;
IndexSlot::IndexSlot(const IndexSlot &) {}
IndexSlot::IndexSlot(IndexSlot &&other) noexcept : index(std::move(other.index)) {}
IndexSlot &IndexSlot::operator=(const IndexSlot &other) {
    if (this != &other)
        index.reset();
    return *this;
}
IndexSlot &IndexSlot::operator=(IndexSlot &&other) noexcept {
    index = std::move(other.index);
    return *this;
}

LibraryEntry libraryEntryOf(const Bytes &bytes) {
    LibraryEntry e;
    const record::View r{bytes.data(), bytes.size()};
    if (record::describesSensors(r)) {
        e.sensor = true;
        e.number = record::sensorNumber(r);
        e.name = record::idString(r);
    }
    return e;
}

namespace {

void build(RecordIndex &ix, const std::deque<Sensor> &records) {
    ix.encoded.clear();
    ix.entries.clear();
    ix.byRecordId.clear();
    ix.sensorByName.clear();
    ix.byName.clear();
    for (auto &lun : ix.bmcSensor)
        lun.fill(RecordIndex::kNone);
    ix.encoded.reserve(records.size());
    ix.entries.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const Sensor &s = records[i];
        const uint32_t at = static_cast<uint32_t>(i);
        ix.encoded.push_back(s.sdrBytes());
        ix.entries.push_back(libraryEntryOf(ix.encoded.back()));
        // emplace() leaves an existing key alone, so the first record wins on a duplicate ID; the
        // name maps below rely on the same.
        ix.byRecordId.emplace(s.recordIdValue(), at);
        if (ix.entries.back().sensor)
            ix.sensorByName.emplace(ix.entries.back().name, at);
        if (s.kind() != RecordKind::Raw)
            ix.byName.emplace(s.name(), at);
        if (s.ownerValue() != Route::kBmcAddress || s.lunValue() > 3)
            continue;
        auto &byNumber = ix.bmcSensor[s.lunValue()];
        // One record may describe several numbers: number 0x10 with share count 3 fills 0x10 to
        // 0x12, except those an earlier record took.
        for (unsigned n = 0; n < byNumber.size(); ++n) {
            if (byNumber[n] == RecordIndex::kNone && s.describesSensor(static_cast<uint8_t>(n)))
                byNumber[n] = at;
        }
    }
}

}  // namespace

}  // namespace detail

const detail::RecordIndex &indexOf(const VirtualServer &server) {
    auto &slot = server.index_.index;
    const uint64_t revision = revisionCounter().load(std::memory_order_relaxed);
    const size_t count = server.records().size();
    if (!slot)
        slot = std::make_unique<detail::RecordIndex>();
    if (slot->revision != revision || slot->count != count) {
        detail::build(*slot, server.records());
        // Stamped after the build, so a build that throws is repeated on the next call.
        slot->revision = revision;
        slot->count = count;
    }
    return *slot;
}

}  // namespace vplatform
