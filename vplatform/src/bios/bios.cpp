// The platform's BIOS communication library: the memory inventory that the BIOS
// reported (one 256-byte record per DIMM slot) and the ESR capability query.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bios.h"
#include "ipmi/bytes.hpp"
#include "platform_state.hpp"

namespace {

using vplatform::Call;
using vplatform::Fn;
using vplatform::VirtualServer;
using vplatform::detail::EntryCall;
using vplatform::detail::serve;
using vplatform::detail::withServer;

constexpr int kBiosFailed = 1;
constexpr size_t kFieldBytes = 64;  // slot name and capacity fields, NUL included

// The field must have kFieldBytes of room. Text passes as a C string, so anything after an
// embedded NUL is dropped.
void putText(uint8_t *field, const std::string &text) {
    gsensor::detail::copyText(reinterpret_cast<char *>(field), kFieldBytes, text.c_str());
}

}  // namespace

VPLATFORM_C_API int GetMemoryItems(uint32_t *word, int value, int size, int32_t *count) {
    (void)word;
    return serve(
        Fn::GetMemoryItems, kBiosFailed,
        [&](Call &c) {
            c.text = "value=" + std::to_string(value) + " size=" + std::to_string(size);
        },
        [&](EntryCall &call) {
            if (count == nullptr || size < static_cast<int>(sizeof *count))
                return kBiosFailed;
            *count = withServer([](VirtualServer &s) {
                const vplatform::BmcState &bmc = s.bmc();
                return bmc.memoryItemCount.value_or(static_cast<int32_t>(bmc.dimms.size()));
            });
            if (Call *c = call.entry())
                c->arg = *count;
            return 0;
        });
}

VPLATFORM_C_API int GetMemoryInfo(uint32_t *word, int value, int size, void *buffer) {
    (void)word;
    return serve(
        Fn::GetMemoryInfo, kBiosFailed,
        [&](Call &c) {
            c.arg = size;
            c.text = "value=" + std::to_string(value);
        },
        [&](EntryCall &) {
            if (buffer == nullptr || size < 0)
                return kBiosFailed;
            const std::vector<uint8_t> records = withServer([](VirtualServer &s) {
                if (s.bmc().memoryRecords)
                    return *s.bmc().memoryRecords;
                const auto &dimms = s.bmc().dimms;
                std::vector<uint8_t> out(dimms.size() * BIOS_MEMORY_RECORD_BYTES, 0);
                for (size_t i = 0; i < dimms.size(); ++i) {
                    uint8_t *r = out.data() + i * BIOS_MEMORY_RECORD_BYTES;
                    putText(r + BIOS_MEMORY_SLOT_NAME_OFFSET, dimms[i].slot);
                    putText(r + BIOS_MEMORY_CAPACITY_OFFSET, dimms[i].capacity);
                }
                return out;
            });
            // Never more than the caller said it has room for.
            const size_t n = std::min(records.size(), static_cast<size_t>(size));
            if (n != 0)  // no records: data() may be null
                std::memcpy(buffer, records.data(), n);
            return 0;
        });
}

VPLATFORM_C_API int GetTalmirESRCapabilities(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                             uint8_t *resp) {
    (void)len;
    (void)req;
    (void)resp;
    return serve(
        Fn::GetTalmirESRCapabilities, kBiosFailed, [&](Call &c) { c.arg = capacity; },
        [](EntryCall &) {
            return withServer([](VirtualServer &s) { return s.bmc().esrCapabilities; });
        });
}
