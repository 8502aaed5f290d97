// Storage commands of the SDR repository: Get SDR Repository Info, Reserve SDR
// Repository and Get SDR, with the reservation rules of a real BMC.
#include <algorithm>

#include "bmc/commands.hpp"

namespace vplatform::bmc {

namespace {

constexpr uint8_t kNetFnStorage = 0x0A;
constexpr uint8_t kCmdGetSdrRepositoryInfo = 0x20;
constexpr uint8_t kCmdReserveSdrRepository = 0x22;
constexpr uint8_t kCmdGetSdr = 0x23;

constexpr uint8_t kSdrVersion = 0x51;
constexpr uint16_t kLastRecordId = 0xFFFF;
constexpr uint8_t kWholeRecord = 0xFF;
// Bytes of record data that fit one answer, as a LAN session to a BMC allows
// (the IPMI simulator refuses larger reads the same way).
constexpr unsigned kMaxReadBytes = 33;
constexpr uint16_t kFreeSpace = 0x2000;
constexpr uint32_t kAdditionTimestamp = 0x5F5E1000;
constexpr uint32_t kEraseTimestamp = 0x5F5E0000;
// Non-modal updates, Reserve SDR Repository supported.
constexpr uint8_t kOperationSupport = 0x22;

void putLe16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void putLe32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Raw records carry their ID in their own bytes (the builder keeps it in step).
uint16_t recordIdOf(const Sensor &s) {
    return s.recordIdValue();
}

Bytes repositoryInfo(const VirtualServer &server) {
    Bytes a{kCcOk, kSdrVersion};
    putLe16(a, static_cast<uint16_t>(std::min<size_t>(server.records().size(), 0xFFFE)));
    putLe16(a, kFreeSpace);
    putLe32(a, kAdditionTimestamp);
    putLe32(a, kEraseTimestamp);
    a.push_back(kOperationSupport);
    return a;
}

Bytes reserve(VirtualServer &server) {
    // A new reservation cancels the one before; 0 is never handed out, since
    // Get SDR takes 0 to mean "no reservation".
    uint16_t &id = server.bmc().sdrReservation;
    id = static_cast<uint16_t>(id + 1);
    if (id == 0)
        id = 1;
    Bytes a{kCcOk};
    putLe16(a, id);
    return a;
}

Bytes getSdr(const VirtualServer &server, const Request &req) {
    const uint16_t reservation = static_cast<uint16_t>(req.data[0] | (req.data[1] << 8));
    const uint16_t recordId = static_cast<uint16_t>(req.data[2] | (req.data[3] << 8));
    const unsigned offset = req.data[4];
    unsigned count = req.data[5];

    // A partial read (offset not 0) needs the current reservation; any
    // reservation given must be the current one.
    const uint16_t current = server.bmc().sdrReservation;
    if ((reservation != 0 && reservation != current) || (offset != 0 && reservation == 0)) {
        return Bytes{kCcReservationCancelled};
    }

    const auto &records = server.records();
    size_t index = records.size();
    if (recordId == 0x0000 && !records.empty()) {
        index = 0;
    } else if (recordId == kLastRecordId && !records.empty()) {
        index = records.size() - 1;
    } else {
        for (size_t i = 0; i < records.size(); ++i) {
            if (recordIdOf(records[i]) == recordId) {
                index = i;
                break;
            }
        }
    }
    if (index == records.size())
        return Bytes{kCcNotPresent};
    const Bytes bytes = records[index].sdrBytes();

    if (offset >= bytes.size() && !(offset == 0 && bytes.empty())) {
        return Bytes{kCcParameterOutOfRange};
    }
    const unsigned available = static_cast<unsigned>(bytes.size()) - offset;
    if (count == kWholeRecord || count > available)
        count = available;
    if (count > kMaxReadBytes)
        return Bytes{kCcRequestedBytes};

    uint16_t next = kLastRecordId;
    if (index + 1 < records.size()) {
        next = recordIdOf(records[index + 1]);
    }
    Bytes a{kCcOk};
    putLe16(a, next);
    a.insert(a.end(), bytes.begin() + offset, bytes.begin() + offset + count);
    return a;
}

}  // namespace

Answer answerSdrRepository(VirtualServer &server, const Request &req) {
    if (req.netFn != kNetFnStorage)
        return std::nullopt;
    switch (req.cmd) {
        case kCmdGetSdrRepositoryInfo:
            if (req.len != 0)
                return Bytes{kCcRequestLength};
            return repositoryInfo(server);
        case kCmdReserveSdrRepository:
            if (req.len != 0)
                return Bytes{kCcRequestLength};
            return reserve(server);
        case kCmdGetSdr:
            if (req.len != 6)
                return Bytes{kCcRequestLength};
            return getSdr(server, req);
        default:
            return std::nullopt;
    }
}

}  // namespace vplatform::bmc
