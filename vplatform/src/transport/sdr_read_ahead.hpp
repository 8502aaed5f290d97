// Reads a BMC's whole SDR repository ahead of the library, at the fewest
// exchanges the BMC allows: one reservation, and each record in reads of the
// largest byte count the BMC accepts. The SDR cache answers the library's own
// record-by-record protocol from the result.
//
// The largest read is found on the way: a record is first asked for whole
// (byte count 0xFF), and a read that the BMC refuses for its size (0xCA, 0xC7,
// 0xC8 or 0xFF, as BMCs answer) is asked again with the next smaller count of a
// short list, which then holds for the rest of the walk. A cancelled
// reservation (0xC5) is renewed and the read repeated. The repository
// information is asked again after the walk: a repository that changed under
// it is walked again, a few times at most.
//
// Every Get SDR, Reserve SDR Repository and Get SDR Repository Info message of
// the walk is built and taken apart in sdr_read_ahead.cpp alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vplatform/vplatform.hpp"

namespace vplatform::detail {

// Sends one Storage request to the BMC; 0 when an answer arrived (completion
// code first in *answer).
using StorageExchange = std::function<int(uint8_t cmd, const Bytes &request, Bytes *answer)>;

struct ReadAheadRecord {
    uint16_t id = 0;    // the record's own ID (from its header)
    uint16_t next = 0;  // the next record ID that the BMC gave with it
    Bytes bytes;        // the whole record, header included
};

struct ReadAheadResult {
    bool complete = false;
    std::string why;                       // when not complete
    Bytes info;                            // Get SDR Repository Info answer after the walk
    std::vector<ReadAheadRecord> records;  // in chain order
    unsigned largestRead = 0;              // byte count used; 0xFF: whole records
    size_t exchanges = 0;                  // requests sent, all attempts included
};

// `infoBefore` is the Get SDR Repository Info answer that the caller already has.
ReadAheadResult readRepositoryAhead(const StorageExchange &send, const Bytes &infoBefore);

// Same record count and most recent addition and erase timestamps.
bool sameRepositoryInfo(const Bytes &a, const Bytes &b);

}  // namespace vplatform::detail
