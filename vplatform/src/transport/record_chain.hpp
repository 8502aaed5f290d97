// The chain of next-record IDs of an SDR repository walk. A BMC whose chain runs
// back to a record already read (two records with one ID, a record naming itself
// or an earlier one as next) would have a walk read the same records over and
// over until a table fills. The platform follows each walk and ends it there:
// every record is read once, and the platform says so (notices()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vplatform::detail {

class RecordChain {
public:
    // One Get SDR answer of the BMC: the requested record ID, the offset into the
    // record, the record bytes answered and the next-record ID. A walk starts
    // with record 0x0000 at offset 0 and follows the next IDs; answers of other
    // reads pass untouched. When `*next` names a record that the walk already
    // read, it becomes 0xFFFF (the end of the repository); the first time in a
    // walk, a notice says where the chain ran back.
    void follow(uint16_t requested, uint8_t offset, const uint8_t *data, size_t length,
                uint16_t *next);

private:
    std::mutex mutex_;
    unsigned period_ = 0;  // noticePeriod() of the walk: a new server or transport ends it
    bool walking_ = false;
    bool reported_ = false;
    uint16_t current_ = 0;
    uint16_t expected_ = 0;  // the next ID of the record read last
    size_t records_ = 0;
    std::vector<bool> read_ = std::vector<bool>(0x10000);  // on the heap: walks run on small stacks
};

// The walk of the library's SDR cache build through IPMI_DoIPMICmd: ends the
// chain in a Get SDR answer (completion code first) when it runs back.
void followRecordChain(uint8_t netFn, uint8_t cmd, const uint8_t *request, uint32_t requestLength,
                       uint8_t *answer, uint32_t answerLength);

}  // namespace vplatform::detail
