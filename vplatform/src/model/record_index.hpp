// The platform's index of a virtual server's records: each record encoded once,
// and the lookups that every request makes (record ID, LUN and sensor number, the SDR
// library's names and positions) answered without walking the repository. The
// index follows the records: any change of their SDR fields (RecordRevision) or
// of their number rebuilds it on the next use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vplatform/vplatform.hpp"

namespace vplatform::detail {

// What the SDR library sees of one repository record.
struct LibraryEntry {
    bool sensor = false;  // a sensor record: it has a number to read
    uint8_t number = 0;
    std::string name;  // the record's ID string
};

struct RecordIndex {
    static constexpr uint32_t kNone = UINT32_MAX;

    uint64_t revision = 0;  // RecordRevision counter when built
    size_t count = 0;       // records when built
    std::vector<Bytes> encoded;
    std::vector<LibraryEntry> entries;
    std::unordered_map<uint16_t, uint32_t> byRecordId;  // first record with the ID
    // The BMC's own sensors (owner 0x20) by LUN and number: the first record
    // describing each.
    std::array<std::array<uint32_t, 256>, 4> bmcSensor{};
    std::unordered_map<std::string, uint32_t> sensorByName;  // first sensor record of the name
    std::unordered_map<std::string, uint32_t> byName;        // first non-raw record of the name

    // Position of the record with `id`, kNone when absent.
    uint32_t positionOfId(uint16_t id) const {
        auto it = byRecordId.find(id);
        return it == byRecordId.end() ? kNone : it->second;
    }
};

// Builds the entry that the SDR library keeps of a record's bytes.
LibraryEntry libraryEntryOf(const Bytes &bytes);

}  // namespace vplatform::detail

namespace vplatform {

// The server's index, rebuilt first when its records changed. Not thread-safe on
// its own: the platform calls it for the installed server under its lock.
const detail::RecordIndex &indexOf(const VirtualServer &server);

}  // namespace vplatform
