// The virtual server: its SDR repository in order and the BMC state.
#include <stdexcept>

#include "vplatform/vplatform.hpp"

namespace vplatform {

namespace {

// Record IDs run on from the highest one given so far, so a record added after
// one with an explicit ID never takes an ID already in use.
uint16_t nextRecordId(const std::deque<Sensor> &records) {
    uint16_t highest = 0;
    for (const Sensor &s : records)
        highest = std::max(highest, s.recordIdValue());
    return static_cast<uint16_t>(highest + 1);
}

}  // namespace

VirtualServer::VirtualServer() = default;
// Out of line, so that the index slot stays inside the library.
VirtualServer::VirtualServer(const VirtualServer &) = default;
// NOLINTNEXTLINE(performance-noexcept-move-constructor): the deque's move allocates.
VirtualServer::VirtualServer(VirtualServer &&) = default;
VirtualServer &VirtualServer::operator=(const VirtualServer &) = default;
VirtualServer &VirtualServer::operator=(VirtualServer &&) noexcept = default;
VirtualServer::~VirtualServer() = default;

Sensor &VirtualServer::fullSensor(std::string name) {
    const uint16_t id = nextRecordId(records_);
    return records_.emplace_back(RecordKind::FullSensor, std::move(name)).recordId(id);
}
Sensor &VirtualServer::compactSensor(std::string name) {
    const uint16_t id = nextRecordId(records_);
    return records_.emplace_back(RecordKind::CompactSensor, std::move(name)).recordId(id);
}
Sensor &VirtualServer::eventOnlySensor(std::string name) {
    const uint16_t id = nextRecordId(records_);
    return records_.emplace_back(RecordKind::EventOnly, std::move(name)).recordId(id);
}
Sensor &VirtualServer::fruLocator(std::string name) {
    const uint16_t id = nextRecordId(records_);
    return records_.emplace_back(RecordKind::FruLocator, std::move(name)).recordId(id);
}
Sensor &VirtualServer::mcLocator(std::string name) {
    const uint16_t id = nextRecordId(records_);
    return records_.emplace_back(RecordKind::McLocator, std::move(name)).recordId(id);
}
Sensor &VirtualServer::rawRecord(Bytes recordBytes) {
    // The bytes carry their own header, record ID included.
    return records_.emplace_back(RecordKind::Raw, std::string()).raw(std::move(recordBytes));
}

Sensor *VirtualServer::find(const std::string &name) {
    for (Sensor &s : records_) {
        if (s.kind() != RecordKind::Raw && s.name() == name)
            return &s;
    }
    return nullptr;
}

Sensor &VirtualServer::sensor(const std::string &name) {
    Sensor *s = find(name);
    if (s == nullptr)
        throw std::out_of_range("no record named " + name);
    return *s;
}

Sensor *VirtualServer::findByNumber(uint8_t sensorNumber) {
    for (Sensor &s : records_) {
        if (s.describesSensor(sensorNumber))
            return &s;
    }
    return nullptr;
}

}  // namespace vplatform
