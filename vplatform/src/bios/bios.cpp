// The platform's BIOS communication library: the memory inventory that the BIOS
// reported (one 256-byte record per DIMM slot) and the ESR capability query.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bios.h"
#include "platform_state.hpp"

namespace {

constexpr size_t kFieldBytes = 64;  // slot name and capacity fields, NUL included

void putText(uint8_t *field, const std::string &text) {
    const size_t n = std::min(text.size(), kFieldBytes - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

int scripted(vplatform::Call &call) {
    call.result = vplatform::detail::takeScriptedResult(call.fn).value_or(0);
    return call.result;
}

}  // namespace

extern "C" int GetMemoryItems(uint32_t *word, int value, int size, int32_t *count) {
    (void)word;
    vplatform::Call call;
    call.fn = "GetMemoryItems";
    if (scripted(call) == 0) {
        if (count == nullptr || size < static_cast<int>(sizeof *count)) {
            call.result = 1;
        } else {
            *count = vplatform::detail::withServer([](vplatform::VirtualServer &s) {
                const vplatform::BmcState &bmc = s.bmc();
                return bmc.memoryItemCount.value_or(static_cast<int32_t>(bmc.dimms.size()));
            });
            call.arg = *count;
        }
    }
    call.text = "value=" + std::to_string(value) + " size=" + std::to_string(size);
    const int result = call.result;
    vplatform::detail::log(std::move(call));
    return result;
}

extern "C" int GetMemoryInfo(uint32_t *word, int value, int size, void *buffer) {
    (void)word;
    vplatform::Call call;
    call.fn = "GetMemoryInfo";
    call.arg = size;
    if (scripted(call) == 0) {
        if (buffer == nullptr || size < 0) {
            call.result = 1;
        } else {
            std::vector<uint8_t> records =
                vplatform::detail::withServer([](vplatform::VirtualServer &s) {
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
            if (n > 0)  // no records: data() may be null
                std::memcpy(buffer, records.data(), n);
        }
    }
    call.text = "value=" + std::to_string(value);
    const int result = call.result;
    vplatform::detail::log(std::move(call));
    return result;
}

extern "C" int GetTalmirESRCapabilities(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                        uint8_t *resp) {
    (void)len;
    (void)req;
    (void)resp;
    vplatform::Call call;
    call.fn = "GetTalmirESRCapabilities";
    call.arg = capacity;
    const std::optional<int> script = vplatform::detail::takeScriptedResult(call.fn);
    call.result = script && *script != 0
                      ? *script
                      : vplatform::detail::withServer(
                            [](vplatform::VirtualServer &s) { return s.bmc().esrCapabilities; });
    const int result = call.result;
    vplatform::detail::log(std::move(call));
    return result;
}
