// The SDR repository read ahead of the library (sdr_read_ahead.hpp).
#include "sdr_read_ahead.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/messages.hpp"
#include "ipmi/sdr_layout.hpp"

namespace vplatform::detail {
namespace {

namespace ipmi = gsensor::ipmi;
namespace sdr = gsensor::sdr;
using ipmi::CompletionCode;
using GetSdr = ipmi::storage::GetSdr;
using RepositoryInfo = ipmi::storage::GetSdrRepositoryInfo;
using Reserve = ipmi::storage::ReserveSdrRepository;

// Byte counts tried in turn, largest first: the whole record, then sizes that
// BMCs commonly accept (a 36-byte message buffer gives 33 bytes of record data,
// an IPMB-sized one 22).
constexpr uint8_t kReadSizes[] = {GetSdr::kReadWholeRecord, 128, 64, 33, 22, 16, 8};
constexpr size_t kReadAheadMaxRecords = 4096;
constexpr int kMaxRenewals = 8;  // reservations renewed for one read
constexpr int kMaxWalks = 3;     // walks of a repository that keeps changing
constexpr size_t kMaxOffset = 0xFF;

// --- messages -----------------------------------------------------------------

ipmi::AnswerBytes answerOf(const Bytes &a) {
    return ipmi::AnswerBytes::exact(a.data(), a.size());
}

Bytes getSdrRequest(uint16_t reservation, uint16_t recordId, uint8_t offset, uint8_t count) {
    uint8_t out[GetSdr::kRequestBytes];
    GetSdr::encodeRequest(GetSdr::Request{reservation, recordId, offset, count}, out);
    return Bytes(out, out + sizeof out);
}

struct GetSdrAnswer {
    CompletionCode code = CompletionCode::Unspecified;
    uint16_t next = sdr::kLastRecordId;
    Bytes data;
};

// An answer of completion code 0 without its next record ID counts as unspecified.
GetSdrAnswer decodeGetSdr(const Bytes &bytes) {
    GetSdrAnswer d;
    const ipmi::AnswerBytes a = answerOf(bytes);
    if (!a.holds(1))
        return d;
    d.code = a.completionCode();
    if (d.code != CompletionCode::Ok)
        return d;
    if (!GetSdr::complete(a, 0)) {
        d.code = CompletionCode::Unspecified;
        return d;
    }
    d.next = GetSdr::nextRecordId(a);
    d.data.resize(GetSdr::dataBytes(a));
    GetSdr::copyData(a, d.data.size(), d.data.data());
    return d;
}

// Answers by which BMCs refuse a byte count too large for them.
bool refusedForSize(CompletionCode c) {
    return c == CompletionCode::CannotReturnBytes || c == CompletionCode::RequestLength ||
           c == CompletionCode::RequestTooLong || c == CompletionCode::Unspecified;
}

std::string hexCode(CompletionCode c) {
    static const char kDigits[] = "0123456789ABCDEF";
    const uint8_t b = ipmi::toByte(c);
    return std::string("0x") + kDigits[b >> 4] + kDigits[b & 0x0F];
}

// --- the walk -----------------------------------------------------------------

class Walk {
public:
    Walk(const StorageExchange &send, ReadAheadResult &result) : send_(send), result_(result) {}

    // One walk along the chain; false with result_.why set when it cannot go on.
    bool run(std::vector<ReadAheadRecord> *records) {
        if (!reserve())
            return false;
        std::set<uint16_t> seen;
        uint16_t id = sdr::kFirstRecordId;
        while (id != sdr::kLastRecordId) {
            if (records->size() >= kReadAheadMaxRecords || !seen.insert(id).second)
                return fail(records->size() >= kReadAheadMaxRecords ? "too many records"
                                                                    : "the record chain loops");
            ReadAheadRecord r;
            if (!readRecord(id, &r))
                return false;
            seen.insert(r.id);
            id = r.next;
            records->push_back(std::move(r));
        }
        return true;
    }

    bool info(Bytes *answer) {
        if (ask(RepositoryInfo::kCmd, Bytes{}, answer) != 0)
            return fail("no answer to Get SDR Repository Info");
        if (!RepositoryInfo::complete(answerOf(*answer)))
            return fail("Get SDR Repository Info refused");
        return true;
    }

    bool fail(std::string why) {
        result_.why = std::move(why);
        return false;
    }

    unsigned readSize() const { return kReadSizes[size_]; }

private:
    int ask(uint8_t cmd, const Bytes &request, Bytes *answer) {
        ++result_.exchanges;
        answer->clear();
        return send_(cmd, request, answer);
    }

    bool reserve() {
        Bytes a;
        if (ask(Reserve::kCmd, Bytes{}, &a) != 0)
            return fail("no answer to Reserve SDR Repository");
        if (!Reserve::complete(answerOf(a)))
            return fail("Reserve SDR Repository refused");
        reservation_ = Reserve::reservation(answerOf(a));
        return true;
    }

    // A Get SDR under the current reservation, renewed while the BMC cancels it.
    bool getSdr(uint16_t id, uint8_t offset, uint8_t count, GetSdrAnswer *out) {
        for (int renewals = 0;; ++renewals) {
            Bytes a;
            if (ask(GetSdr::kCmd, getSdrRequest(reservation_, id, offset, count), &a) != 0)
                return fail("no answer to Get SDR");
            *out = decodeGetSdr(a);
            if (out->code != CompletionCode::ReservationCancelled)
                return true;
            if (renewals == kMaxRenewals)
                return fail("the reservation keeps being cancelled");
            if (!reserve())
                return false;
        }
    }

    // The next smaller read size than `count`; false when none is left.
    bool smallerThan(unsigned count) {
        while (size_ + 1 < std::size(kReadSizes)) {
            ++size_;
            if (kReadSizes[size_] < count)
                return true;
        }
        return false;
    }

    bool readRecord(uint16_t id, ReadAheadRecord *out) {
        Bytes data;
        uint16_t next = sdr::kLastRecordId;
        for (;;) {
            const bool lengthKnown = data.size() >= sdr::kHeaderBytes;
            const size_t total = lengthKnown ? sdr::kHeaderBytes + data[sdr::kLengthOffset] : 0;
            if (lengthKnown && data.size() >= total) {
                data.resize(total);  // some BMCs pad a whole-record answer
                break;
            }
            const size_t offset = data.size();
            if (offset > kMaxOffset)
                return fail("record longer than a Get SDR offset reaches");
            unsigned count = readSize();
            if (!lengthKnown && headerFirst_)
                count = static_cast<unsigned>(sdr::kHeaderBytes - offset);
            else if (lengthKnown && count != GetSdr::kReadWholeRecord)
                count = std::min<unsigned>(count, static_cast<unsigned>(total - offset));
            // The offset is one byte: a record longer than 255 bytes ends in a read
            // that starts at offset 255 at the latest.
            if (lengthKnown && offset + count < total && offset + count > kMaxOffset)
                count = static_cast<unsigned>(kMaxOffset - offset);

            GetSdrAnswer a;
            if (!getSdr(id, static_cast<uint8_t>(offset), static_cast<uint8_t>(count), &a))
                return false;
            if (a.code == CompletionCode::Ok) {
                if (a.data.empty())
                    return fail("Get SDR answered no record data");
                size_t take = a.data.size();
                if (lengthKnown)
                    take = std::min(take, total - offset);
                data.insert(data.end(), a.data.begin(),
                            a.data.begin() + static_cast<std::ptrdiff_t>(take));
                next = a.next;
                if (count == readSize())
                    sizeConfirmed_ = true;
                continue;
            }
            if (!refusedForSize(a.code))
                return fail("Get SDR answered " + hexCode(a.code));
            if (!lengthKnown && headerFirst_)
                return fail("Get SDR refused the record header");
            if (!lengthKnown && sizeConfirmed_ && readSize() != GetSdr::kReadWholeRecord) {
                // A count that worked before, refused at the start of a record: this
                // BMC refuses reads past a record's end. Headers first from now on.
                headerFirst_ = true;
                continue;
            }
            if (!smallerThan(count))
                return fail("Get SDR refused every read size");
            sizeConfirmed_ = false;
        }
        out->bytes = std::move(data);
        out->id = gsensor::detail::le16(&out->bytes[sdr::kRecordIdOffset]);
        out->next = next;
        if (id != sdr::kFirstRecordId && out->id != id)
            return fail("record " + std::to_string(id) + " came with another ID");
        return true;
    }

    const StorageExchange &send_;
    ReadAheadResult &result_;
    uint16_t reservation_ = 0;
    size_t size_ = 0;  // index into kReadSizes
    bool sizeConfirmed_ = false;
    bool headerFirst_ = false;
};

}  // namespace

bool sameRepositoryInfo(const Bytes &a, const Bytes &b) {
    if (!answerOf(a).holds(RepositoryInfo::kAnswerBytes) ||
        !answerOf(b).holds(RepositoryInfo::kAnswerBytes))
        return false;
    const RepositoryInfo::Answer x = RepositoryInfo::decode(answerOf(a));
    const RepositoryInfo::Answer y = RepositoryInfo::decode(answerOf(b));
    return x.recordCount == y.recordCount && x.additionStamp == y.additionStamp &&
           x.eraseStamp == y.eraseStamp;
}

ReadAheadResult readRepositoryAhead(const StorageExchange &send, const Bytes &infoBefore) {
    ReadAheadResult result;
    Walk walk(send, result);
    Bytes before = infoBefore;
    for (int attempt = 0; attempt < kMaxWalks; ++attempt) {
        std::vector<ReadAheadRecord> records;
        if (!walk.run(&records))
            return result;
        Bytes after;
        if (!walk.info(&after))
            return result;
        if (sameRepositoryInfo(before, after)) {
            if (RepositoryInfo::decode(answerOf(after)).recordCount != records.size()) {
                walk.fail("the chain holds another number of records than the BMC counts");
                return result;
            }
            result.complete = true;
            result.why.clear();
            result.info = std::move(after);
            result.records = std::move(records);
            result.largestRead = walk.readSize();
            return result;
        }
        before = std::move(after);  // changed under the walk: again
    }
    walk.fail("the repository kept changing");
    return result;
}

}  // namespace vplatform::detail
