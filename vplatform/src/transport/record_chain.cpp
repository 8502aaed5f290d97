// Following SDR repository walks (record_chain.hpp).
#include "transport/record_chain.hpp"

#include <cstdio>
#include <string>

#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/messages.hpp"
#include "ipmi/sdr_layout.hpp"
#include "platform_state.hpp"

namespace vplatform::detail {

namespace {

namespace ipmi = gsensor::ipmi;
namespace repo = gsensor::ipmi::sdr_repository;
namespace sdr = gsensor::sdr;

// Needs seven bytes with the terminator, as a 16-bit ID has at most four hex digits.
std::string idText(uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

}  // namespace

void RecordChain::follow(uint16_t requested, uint8_t offset, const uint8_t *data, size_t length,
                         uint16_t *next) {
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned period = noticePeriod();
    // IDs read before the period changed say nothing about the new source, so the walk is dropped
    // and answers pass untouched until one starts again at 0x0000.
    if (period != period_) {
        period_ = period;
        walking_ = false;
    }
    if (requested == sdr::kFirstRecordId && offset == 0) {
        walking_ = true;
        reported_ = false;
        read_.assign(read_.size(), false);
        records_ = 1;
    } else if (walking_ && requested == expected_ && requested != current_) {
        // Counts a record once: further reads of it at later offsets have requested == current_
        // and do not come here.
        ++records_;
    } else if (!walking_ || requested != current_) {
        return;  // a read of its own, not the walk's next record
    }
    current_ = requested;
    // Marked before the test below, so that a record naming itself as the next one is caught.
    read_[requested] = true;
    // The record's own ID, which the first record is not asked by.
    if (offset == 0 && length >= 2)
        read_[gsensor::detail::le16(data)] = true;
    // Example: the record asked for as 0x0000 carries ID 0x0001 and names 0x0002. If 0x0002 names
    // 0x0001, that ID is already marked and the chain ends after 2 records. Later chunks of 0x0002
    // are rewritten too, without a second notice.
    if (*next != sdr::kLastRecordId && read_[*next]) {
        if (!reported_) {
            reported_ = true;
            addNotice("the BMC's chain of SDR records runs back on itself: record " +
                      idText(requested) + " names " + idText(*next) +
                      ", read before, as the next one; the repository is read once, up to "
                      "there (" +
                      std::to_string(records_) + " records)");
        }
        *next = sdr::kLastRecordId;
    }
    expected_ = *next;
}

void followRecordChain(uint8_t netFn, uint8_t cmd, const uint8_t *request, uint32_t requestLength,
                       uint8_t *answer, uint32_t answerLength) {
    // The length checks make sure that both ID fields exist before they are read; the record part
    // may still be empty.
    if (netFn != ipmi::netfn::kStorage || cmd != ipmi::cmd::kGetSdr || request == nullptr ||
        requestLength != repo::kRequestBytes || answerLength < repo::kRecordDataByte ||
        !ipmi::isOk(answer[ipmi::kCompletionCodeByte]))
        return;
    // One chain serves all callers, and it is never deleted, so a request during process exit
    // still finds it.
    static RecordChain *chain = new RecordChain;
    uint16_t next = gsensor::detail::le16(answer + repo::kNextRecordByte);
    const uint16_t before = next;
    chain->follow(gsensor::detail::le16(request + repo::kRequestRecordId),
                  request[repo::kRequestOffset], answer + repo::kRecordDataByte,
                  answerLength - repo::kRecordDataByte, &next);
    if (next != before)
        gsensor::detail::putLe16(answer + repo::kNextRecordByte, next);
}

}  // namespace vplatform::detail
