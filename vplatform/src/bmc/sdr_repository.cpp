// Storage commands of the SDR repository: Get SDR Repository Info, Reserve SDR
// Repository and Get SDR, with the reservation rules of a real BMC.
#include <algorithm>

#include "bmc/commands.hpp"
#include "model/record_index.hpp"

namespace vplatform::bmc {

namespace {

namespace ipmi = gsensor::ipmi;
namespace sdr = gsensor::sdr;
using gsensor::detail::le16;

constexpr uint8_t kWholeRecord = 0xFF;
// Bytes of record data that fit one answer, as a LAN session to a BMC allows
// (the IPMI simulator refuses larger reads the same way).
constexpr unsigned kMaxReadBytes = 33;
constexpr uint16_t kFreeSpace = 0x2000;
constexpr uint32_t kAdditionTimestamp = 0x5F5E1000;
constexpr uint32_t kEraseTimestamp = 0x5F5E0000;
// Non-modal updates, Reserve SDR Repository supported.
constexpr uint8_t kOperationSupport = 0x22;

Bytes repositoryInfo(const VirtualServer &server) {
    Bytes a{kOk, sdr::kSdrVersion};
    append16(a, static_cast<uint16_t>(std::min<size_t>(server.records().size(), 0xFFFE)));
    append16(a, kFreeSpace);
    append32(a, kAdditionTimestamp);
    append32(a, kEraseTimestamp);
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
    Bytes a{kOk};
    append16(a, id);
    return a;
}

Bytes getSdr(const VirtualServer &server, const Request &req) {
    const uint16_t reservation = le16(&req.data[0]);
    const uint16_t recordId = le16(&req.data[2]);
    const unsigned offset = req.data[4];
    unsigned count = req.data[5];

    // A partial read (offset not 0) needs the current reservation; any
    // reservation given must be the current one.
    const uint16_t current = server.bmc().sdrReservation;
    if ((reservation != 0 && reservation != current) || (offset != 0 && reservation == 0)) {
        return completion(CompletionCode::ReservationCancelled);
    }

    // Each record is encoded once, and found by its ID, through the index.
    const detail::RecordIndex &ix = indexOf(server);
    const size_t total = ix.encoded.size();
    size_t index = total;
    if (recordId == sdr::kFirstRecordId && total != 0) {
        index = 0;
    } else if (recordId == sdr::kLastRecordId && total != 0) {
        index = total - 1;
    } else if (const uint32_t at = ix.positionOfId(recordId); at != detail::RecordIndex::kNone) {
        index = at;
    }
    if (index == total)
        return completion(CompletionCode::NotPresent);
    const Bytes &bytes = ix.encoded[index];

    if (offset >= bytes.size() && !(offset == 0 && bytes.empty())) {
        return completion(CompletionCode::ParameterOutOfRange);
    }
    const unsigned available = static_cast<unsigned>(bytes.size()) - offset;
    if (count == kWholeRecord || count > available)
        count = available;
    if (count > kMaxReadBytes)
        return completion(CompletionCode::CannotReturnBytes);

    uint16_t next = sdr::kLastRecordId;
    if (index + 1 < total)
        next = server.records()[index + 1].recordIdValue();
    Bytes a{kOk};
    append16(a, next);
    a.insert(a.end(), bytes.begin() + offset, bytes.begin() + offset + count);
    return a;
}

}  // namespace

Answer answerSdrRepository(VirtualServer &server, const Request &req) {
    if (req.netFn != ipmi::netfn::kStorage)
        return std::nullopt;
    switch (req.cmd) {
        case ipmi::cmd::kGetSdrRepositoryInfo:
            if (req.len != 0)
                return completion(CompletionCode::RequestLength);
            return repositoryInfo(server);
        case ipmi::cmd::kReserveSdrRepository:
            if (req.len != 0)
                return completion(CompletionCode::RequestLength);
            return reserve(server);
        case ipmi::cmd::kGetSdr:
            if (req.len != 6)
                return completion(CompletionCode::RequestLength);
            return getSdr(server, req);
        default:
            return std::nullopt;
    }
}

}  // namespace vplatform::bmc
