// Storage commands of the SDR repository: Get SDR Repository Info, Reserve SDR
// Repository and Get SDR, with the reservation rules of a real BMC.
#include <algorithm>

#include "bmc/commands.hpp"
#include "ipmi/messages.hpp"
#include "model/record_index.hpp"

namespace vplatform::bmc {

namespace {

namespace ipmi = gsensor::ipmi;
namespace sdr = gsensor::sdr;
using ipmi::storage::GetSdr;
using ipmi::storage::GetSdrRepositoryInfo;
using ipmi::storage::ReserveSdrRepository;

// Bytes of record data that fit one answer, as a LAN session to a BMC allows
// (the IPMI simulator refuses larger reads the same way).
constexpr unsigned kMaxReadBytes = 33;
constexpr uint16_t kFreeSpace = 0x2000;
constexpr uint32_t kAdditionTimestamp = 0x5F5E1000;
constexpr uint32_t kEraseTimestamp = 0x5F5E0000;
// Non-modal updates, Reserve SDR Repository supported.
constexpr uint8_t kOperationSupport = 0x22;

template <size_t N>
Bytes bytesOf(const uint8_t (&answer)[N], size_t n) {
    return Bytes(answer, answer + n);
}

Bytes repositoryInfo(const VirtualServer &server) {
    GetSdrRepositoryInfo::Answer info;
    info.recordCount = static_cast<uint16_t>(std::min<size_t>(server.records().size(), 0xFFFE));
    info.freeSpace = kFreeSpace;
    info.additionStamp = kAdditionTimestamp;
    info.eraseStamp = kEraseTimestamp;
    info.operationSupport = kOperationSupport;
    uint8_t a[GetSdrRepositoryInfo::kAnswerBytes];
    return bytesOf(a, GetSdrRepositoryInfo::encodeAnswer(info, a));
}

Bytes reserve(VirtualServer &server) {
    // A new reservation cancels the one before; 0 is never handed out, since
    // Get SDR takes 0 to mean "no reservation".
    uint16_t &id = server.bmc().sdrReservation;
    id = static_cast<uint16_t>(id + 1);
    if (id == 0)
        id = 1;
    uint8_t a[ReserveSdrRepository::kAnswerBytes];
    return bytesOf(a, ReserveSdrRepository::encodeAnswer(id, a));
}

Bytes getSdr(const VirtualServer &server, const GetSdr::Request &r) {
    const uint16_t reservation = r.reservation;
    const uint16_t recordId = r.recordId;
    const unsigned offset = r.offset;
    unsigned count = r.count;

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
    if (count == GetSdr::kReadWholeRecord || count > available)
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
    if (req.netFn != ipmi::storage::kNetFn)
        return std::nullopt;
    switch (req.cmd) {
        case GetSdrRepositoryInfo::kCmd:
            return repositoryInfo(server);
        case ReserveSdrRepository::kCmd:
            return reserve(server);
        case GetSdr::kCmd: {
            GetSdr::Request r;
            if (!GetSdr::decodeRequest(req.data, req.len, r))
                return completion(CompletionCode::RequestLength);
            return getSdr(server, r);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace vplatform::bmc
