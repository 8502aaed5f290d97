// The power-capping family: pass-through of the PwrCap* handlers.
#include <string>
#include <vector>

#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "tool_common.hpp"

namespace gsensorctl {
namespace {

using gsensor::detail::le32;
using gsensor::tools::kExitUsage;

constexpr size_t kFeaturePolicyBytes = 4;  // the activation record of PwrcapSetFeaturePolicy
constexpr size_t kStateBoundsBytes = 8;    // PwrCapGetPowerStateData: minimum, maximum, then
                                           // the activation bytes

struct Handler {
    // The word typed after pwrcap. cmdPwrcap compares it exactly, so words must be unique across
    // kReads and kSets.
    const char *word;
    const char *name;
    // Called by both paths with a length pointer, a capacity, a request and a response buffer;
    // reads pass a null request.
    GSensorHandler *fn;
    size_t bytes;  // reads: the answer; sets: the request record
};

// A new read needs only an entry here and in the usage texts, provided its answer fits the buffer
// in pwrcapRead, which is sized for the control status.
const Handler kReads[] = {
    {"state", "PwrCapGetPowerStateData", PwrCapGetPowerStateData, GSENSOR_PWRCAP_STATE_BYTES},
    {"status", "PwrCapGetPwrCntrlStatus", PwrCapGetPwrCntrlStatus,
     GSENSOR_PWRCAP_CONTROL_STATUS_BYTES},
    {"data", "PwrcapGetPowerControlData", PwrcapGetPowerControlData,
     GSENSOR_PWRCAP_CONTROL_DATA_BYTES},
};

const Handler kSets[] = {
    {"set-data", "PwrcapSetPowerControlData", PwrcapSetPowerControlData,
     GSENSOR_PWRCAP_CONTROL_DATA_BYTES},
    {"set-policy", "PwrcapSetFeaturePolicy", PwrcapSetFeaturePolicy, kFeaturePolicyBytes},
};

// Every read prints the raw bytes; only the power state is decoded further. The buffer starts
// zeroed, so bytes the handler does not write decode as zero.
int pwrcapRead(const Context &ctx, const Handler &h) {
    uint8_t resp[GSENSOR_PWRCAP_CONTROL_STATUS_BYTES] = {};
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] { return h.fn(&len, sizeof resp, nullptr, resp); });
    if (status != STATUS_OK)
        return failed(ctx, h.name, status);
    // Limits the dump to the buffer if the handler reports more. The length shown to the user
    // stays the reported one.
    size_t n = len <= sizeof resp ? len : sizeof resp;
    Row r;
    r.json("handler", h.name).json("length", len).json("bytes", hexBytes(resp, n, ""));
    std::string text =
        std::string(h.name) + " (" + std::to_string(len) + " bytes): " + hexBytes(resp, n) + "\n";
    // Recognised by function pointer, so renaming the word or name in kReads does not affect the
    // decoding.
    if (h.fn == PwrCapGetPowerStateData) {
        const uint8_t *activation = resp + kStateBoundsBytes;
        size_t activationBytes = GSENSOR_PWRCAP_STATE_BYTES - kStateBoundsBytes;
        // Both bounds are 32-bit values with the low byte first: bytes 2C 01 00 00 give 300 W.
        r.json("minimumW", le32(resp))
            .json("maximumW", le32(resp + 4))
            .json("activation", jsonBytes(activation, activationBytes));
        text += "Cap bounds " + std::to_string(le32(resp)) + " W .. " +
                std::to_string(le32(resp + 4)) + " W, activation " +
                hexBytes(activation, activationBytes) + "\n";
    }
    emit(ctx, r.toJson(), text);
    return STATUS_OK;
}

int pwrcapSet(const Context &ctx, const Args &args, const Handler &h) {
    // Skips the sub-command word. The caller has already matched words[0], so begin() + 1 is
    // valid.
    std::vector<std::string> hex(args.words.begin() + 1, args.words.end());
    std::vector<uint8_t> req;
    // Too many bytes are refused rather than cut off, and an empty request is refused so that a
    // bare set-data does not send a record of zeros.
    if (!parseHexBytes(hex, &req) || req.empty() || req.size() > h.bytes) {
        gsensor::tools::usageError(std::string("pwrcap ") + h.word + " takes 1 to " +
                                   std::to_string(h.bytes) + " bytes in hex");
        return kExitUsage;
    }
    // For set-policy, the single byte 01 is sent as 01 00 00 00.
    req.resize(h.bytes, 0);  // the library reads the whole record
    uint8_t resp[GSENSOR_PWRCAP_CONTROL_STATUS_BYTES] = {};
    // Here len goes in holding the request size, after padding; for reads it starts at 0.
    uint32_t len = static_cast<uint32_t>(req.size());
    int status = callLibrary(ctx, [&] { return h.fn(&len, sizeof resp, req.data(), resp); });
    if (status != 0)
        return failed(ctx, h.name, status);
    emit(ctx, Row().json("handler", h.name).json("status", status).toJson(),
         std::string(h.name) + ": ok\n");
    return STATUS_OK;
}

int cmdPwrcap(const Context &ctx, const Args &args) {
    const std::string sub = args.words.empty() ? "" : args.words[0];
    // Reads take no operands. "state 1" matches nothing here or in kSets and ends at the usage
    // message.
    for (const Handler &h : kReads)
        if (sub == h.word && args.words.size() == 1)
            return pwrcapRead(ctx, h);
    for (const Handler &h : kSets)
        if (sub == h.word)
            return pwrcapSet(ctx, args, h);
    gsensor::tools::usageError(
        "pwrcap takes state, status, data, set-data HEX... or set-policy HEX...");
    return kExitUsage;
}

}  // namespace

// The limits of 21 and 4 bytes in the help are literals and must follow the sizes in kSets.
GSENSORCTL_FAMILY(
    pwrcap, {"power capping",
             30,
             {
                 {"pwrcap",
                  "pwrcap state | status | data | set-data HEX... | set-policy HEX...",
                  "power-capping library pass-through (PwrCap* handlers)",
                  "set-data sends up to 21 bytes, set-policy up to 4; missing bytes are zero.\n"
                  "The power-capping library is part of the server's own firmware: no BMC\n"
                  "answers it over LAN, so --lan refuses this command.",
                  {},
                  cmdPwrcap,
                  nullptr,
                  false},
             }});

}  // namespace gsensorctl
