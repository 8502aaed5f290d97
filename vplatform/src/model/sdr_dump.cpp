// SDR dumps: a repository as 'ipmitool sdr dump' and 'gsensorctl sdr --raw'
// write it, each record's 5-byte header and body back to back, loaded as the
// repository of a virtual server so that a server seen elsewhere can be
// replayed here.
//
// A dump is read in one pass over the file's bytes that keeps only the
// positions of the records it loads, and it loads no more than the SDR cache
// keeps: a file of empty records costs its own size and a few kilobytes, not a
// server model per record.
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/sdr_layout.hpp"
#include "model/bounded_file.hpp"
#include "vplatform/vplatform.hpp"

namespace vplatform {

namespace sdr = gsensor::sdr;

namespace {

constexpr size_t kCacheRecords = GSENSOR_SDR_CACHE_SLOTS - 1;

std::string offsetText(size_t offset) {
    char text[48];
    std::snprintf(text, sizeof text, "%zu (0x%zX)", offset, offset);
    return text;
}

std::string idText(uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

const char *typeName(uint8_t type) {
    switch (type) {
        case sdr::type::kFullSensor:
            return "full sensor";
        case sdr::type::kCompactSensor:
            return "compact sensor";
        case sdr::type::kEventOnly:
            return "event-only sensor";
        case sdr::type::kFruLocator:
            return "FRU device locator";
        case sdr::type::kMcLocator:
            return "management controller locator";
        default:
            return "";
    }
}

// The records of the types that the library decodes must hold their fixed
// fields and the ID string that their type/length byte announces; other types
// are taken as they are.
void checkRecordFields(const uint8_t *record, size_t size, size_t at) {
    const uint8_t type = record[sdr::kTypeOffset];
    const size_t idOffset = sdr::idStringOffset(type);
    if (idOffset == 0)
        return;
    const std::string what = "SDR dump malformed at offset " + offsetText(at) + ": record " +
                             idText(gsensor::detail::le16(record)) + " is a " + typeName(type) +
                             " record of " + std::to_string(size) + " bytes, ";
    if (size <= idOffset) {
        throw std::invalid_argument(what + "shorter than the " + std::to_string(idOffset + 1) +
                                    " bytes up to its ID string");
    }
    const size_t idBytes = record[idOffset] & sdr::kIdLengthMask;
    if (size < idOffset + 1 + idBytes) {
        throw std::invalid_argument(what + "too short for the " + std::to_string(idBytes) +
                                    "-byte ID string it announces");
    }
}

// Walks the records of a dump, checking each; `visit(offset, size)` sees every
// record in order. Throws std::invalid_argument naming the offset that is wrong.
void scanDump(const uint8_t *dump, size_t size, const std::function<void(size_t, size_t)> &visit) {
    size_t at = 0;
    size_t count = 0;
    while (at < size) {
        const size_t left = size - at;
        if (left < sdr::kHeaderBytes) {
            throw std::invalid_argument("SDR dump truncated at offset " + offsetText(at) + ": " +
                                        std::to_string(left) +
                                        " bytes left, a record header has 5");
        }
        const uint8_t version = dump[at + sdr::kVersionOffset];
        if (version != sdr::kSdrVersion) {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02X", version);
            throw std::invalid_argument("SDR dump malformed at offset " +
                                        offsetText(at + sdr::kVersionOffset) + ": record version " +
                                        text + ", not 0x51");
        }
        const size_t body = dump[at + sdr::kLengthOffset];
        if (left - sdr::kHeaderBytes < body) {
            throw std::invalid_argument("SDR dump truncated at offset " + offsetText(at) +
                                        ": the record announces " + std::to_string(body) +
                                        " body bytes, " + std::to_string(left - sdr::kHeaderBytes) +
                                        " follow");
        }
        checkRecordFields(dump + at, sdr::kHeaderBytes + body, at);
        visit(at, sdr::kHeaderBytes + body);
        ++count;
        at += sdr::kHeaderBytes + body;
    }
    if (count == 0)
        throw std::invalid_argument("SDR dump holds no records");
}

// The first record that a rule dropped, and how many it dropped.
struct Dropped {
    size_t count = 0;
    size_t offset = 0;
    uint16_t id = 0;
    size_t firstOffset = 0;  // repeats: where the record ID came first (SIZE_MAX: before the dump)

    void add(size_t at, uint16_t recordId, size_t earlier = 0) {
        if (count++ == 0) {
            offset = at;
            id = recordId;
            firstOffset = earlier;
        }
    }
};

std::string recordsText(size_t n) {
    return n == 1 ? "1 record" : std::to_string(n) + " records";
}

}  // namespace

std::vector<Bytes> VirtualServer::sdrDumpRecords(const Bytes &dump) {
    std::vector<Bytes> records;
    scanDump(dump.data(), dump.size(), [&](size_t at, size_t size) {
        const auto first = dump.begin() + static_cast<std::ptrdiff_t>(at);
        records.emplace_back(first, first + static_cast<std::ptrdiff_t>(size));
    });
    return records;
}

SdrDumpSummary VirtualServer::addSdrDump(const std::string &path) {
    const std::string text = detail::readBoundedFile(path, "SDR dump");
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());

    // Where each record ID came from: a record already in the repository, or
    // the offset of the dump's record that has it.
    constexpr size_t kBefore = SIZE_MAX;
    std::vector<size_t> origin(0x10000, 0);
    std::vector<bool> taken(0x10000, false);
    for (const Sensor &s : records_) {
        taken[s.recordIdValue()] = true;
        origin[s.recordIdValue()] = kBefore;
    }
    SdrDumpSummary summary;
    Dropped repeated, reserved, pastCache;
    std::vector<std::pair<size_t, size_t>> kept;  // offset, size
    const size_t room = records_.size() < kCacheRecords ? kCacheRecords - records_.size() : 0;
    try {
        scanDump(bytes, text.size(), [&](size_t at, size_t size) {
            ++summary.records;
            const uint16_t id = gsensor::detail::le16(bytes + at);
            // Get SDR finds a record by its ID and takes 0x0000 for the first record
            // and 0xFFFF for the end: a record with a taken or reserved ID could
            // never be read and would turn the chain of next IDs into a loop.
            if (taken[id]) {
                repeated.add(at, id, origin[id]);
            } else if (id == sdr::kLastRecordId ||
                       (id == sdr::kFirstRecordId && (!records_.empty() || !kept.empty()))) {
                reserved.add(at, id);
            } else if (kept.size() == room) {
                pastCache.add(at, id);
            } else {
                taken[id] = true;
                origin[id] = at;
                kept.emplace_back(at, size);
            }
        });
    } catch (const std::invalid_argument &e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
    for (const auto &[at, size] : kept)
        rawRecord(Bytes(bytes + at, bytes + at + size));
    summary.loaded = kept.size();
    summary.repeated = repeated.count;
    summary.reserved = reserved.count;
    summary.pastCache = pastCache.count;

    const std::string name = "SDR dump " + path + ": ";
    if (repeated.count != 0) {
        const std::string where = repeated.firstOffset == kBefore
                                      ? "a record loaded before the dump"
                                      : "the record at offset " + offsetText(repeated.firstOffset);
        warnings_.push_back(name + recordsText(repeated.count) +
                            " repeat a record ID given before and are dropped, the first: record " +
                            idText(repeated.id) + " at offset " + offsetText(repeated.offset) +
                            " repeats " + where);
    }
    if (reserved.count != 0) {
        warnings_.push_back(name + recordsText(reserved.count) +
                            " with the record ID 0x0000 (the first record) or 0xFFFF (the end of "
                            "the repository) further on cannot be read and are dropped, the first: "
                            "record " +
                            idText(reserved.id) + " at offset " + offsetText(reserved.offset));
    }
    if (pastCache.count != 0) {
        warnings_.push_back(name + std::to_string(records_.size() + pastCache.count) +
                            " records: the SDR cache keeps " + std::to_string(kCacheRecords) +
                            ", so the " + recordsText(pastCache.count) + " from record " +
                            idText(pastCache.id) + " (offset " + offsetText(pastCache.offset) +
                            ") on are dropped");
    }
    return summary;
}

}  // namespace vplatform
