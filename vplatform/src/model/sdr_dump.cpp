// SDR dumps: a repository as 'ipmitool sdr dump' and 'gsensorctl sdr --raw'
// write it, each record's 5-byte header and body back to back, loaded as the
// repository of a virtual server so that a server seen elsewhere can be
// replayed here.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipmi/sdr_layout.hpp"
#include "model/bounded_file.hpp"
#include "vplatform/vplatform.hpp"

namespace vplatform {

namespace sdr = gsensor::sdr;

namespace {

// Gives an offset in both bases for the error texts: 26 becomes "26 (0x1A)".
std::string offsetText(size_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "%zu (0x%zX)", offset, offset);
    return text;
}

}  // namespace

// Walks from header to header. The length byte alone tells where the next record starts: 43 body
// bytes put it 48 bytes further on. Checking the version in each header helps to notice a walk
// that has lost its place. One bad record throws, so the caller gets the complete list or nothing.
std::vector<Bytes> VirtualServer::sdrDumpRecords(const Bytes &dump) {
    std::vector<Bytes> records;
    size_t at = 0;
    while (at < dump.size()) {
        const size_t left = dump.size() - at;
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
        // The header check above keeps this subtraction from wrapping. With 20 bytes left and 30
        // announced, 15 < 30 rejects the record.
        if (left - sdr::kHeaderBytes < body) {
            throw std::invalid_argument("SDR dump truncated at offset " + offsetText(at) +
                                        ": the record announces " + std::to_string(body) +
                                        " body bytes, " + std::to_string(left - sdr::kHeaderBytes) +
                                        " follow");
        }
        const auto first = dump.begin() + static_cast<std::ptrdiff_t>(at);
        records.emplace_back(first, first + static_cast<std::ptrdiff_t>(sdr::kHeaderBytes + body));
        at += sdr::kHeaderBytes + body;
    }
    // An empty dump skips the loop and is refused here.
    if (records.empty())
        throw std::invalid_argument("SDR dump holds no records");
    return records;
}

void VirtualServer::addSdrDump(const std::string &path) {
    const std::string text = detail::readBoundedFile(path, "SDR dump");
    std::vector<Bytes> records;
    try {
        // The whole dump is parsed before the first record is added, so a malformed one leaves the
        // repository as it was. Parse errors gain the path here; errors from reading the file pass
        // through unchanged, being thrown outside the try.
        records = sdrDumpRecords(Bytes(text.begin(), text.end()));
    } catch (const std::invalid_argument &e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
    for (Bytes &r : records)
        rawRecord(std::move(r));
}

}  // namespace vplatform
