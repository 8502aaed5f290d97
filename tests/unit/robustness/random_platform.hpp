// Seeded random answers of the BMC and the platform, and guarded buffers. Whatever
// arrives, the library must stay inside every buffer it is given and report one of
// its documented results. Every generator takes the test's std::mt19937, so a
// failing iteration is reproduced by its seed alone.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "library_state.hpp"
#include "stdout_capture.hpp"
#include "vplatform/testing.hpp"
#include "vplatform/vplatform.hpp"

namespace robust {

using Bytes = vplatform::Bytes;
using Rng = std::mt19937;

inline unsigned pick(Rng &rng, unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
}

inline bool chance(Rng &rng, double p) {
    return std::bernoulli_distribution(p)(rng);
}

template <typename T, size_t N>
T oneOf(Rng &rng, const T (&values)[N]) {
    return values[pick(rng, 0, N - 1)];
}

inline Bytes randomBytes(Rng &rng, size_t n) {
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// A buffer of `allowed` bytes that the callee may write, followed by a guard of
// bytes it must leave alone. The guard sits inside the allocation, so an
// over-write shows as a changed guard, not only under a sanitizer.
class Guarded {
public:
    static constexpr uint8_t kPattern = 0x5A;
    static constexpr size_t kGuardBytes = 64;

    explicit Guarded(size_t allowed) : allowed_(allowed), bytes_(allowed + kGuardBytes, kPattern) {}

    uint8_t *data() { return bytes_.data(); }
    char *text() { return reinterpret_cast<char *>(bytes_.data()); }
    const uint8_t *data() const { return bytes_.data(); }
    size_t allowed() const { return allowed_; }
    bool guardIntact() const {
        return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(allowed_), bytes_.end(),
                           [](uint8_t b) { return b == kPattern; });
    }

private:
    size_t allowed_;
    Bytes bytes_;
};

// Answer lengths that decide something somewhere: the lengths the handlers compare
// with, a bare completion code, Get SDR answers of a header or a whole chunk, and
// the transport's limit.
constexpr uint32_t kTellingLengths[] = {0, 1,  2,  3,  4,  5,  6,  7,   8,
                                        9, 12, 16, 17, 22, 23, 25, 255, 256};
// Completion codes, weighted towards success and the codes the library tests for.
constexpr uint8_t kCompletionCodes[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xC0,
                                        0xC5, 0xC5, 0xCA, 0xCB, 0xFF, 0xC1, 0xD5};
// Transport results: an answer, the one failure value, and values a transport
// should never give but a caller must survive.
constexpr int kTransportResults[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, -1, 0x100, INT_MIN};

// One answer of a BMC that may say anything. With probability `passToBmc` the
// virtual BMC answers for real, so that long exchanges (an SDR repository read)
// can get somewhere before the next odd answer.
inline vplatform::IpmiReply randomReply(Rng &rng, double passToBmc) {
    if (chance(rng, passToBmc))
        return vplatform::IpmiReply::bmc();
    vplatform::IpmiReply reply;
    reply.result = oneOf(rng, kTransportResults);
    uint32_t length = chance(rng, 0.5) ? oneOf(rng, kTellingLengths) : pick(rng, 0, 256);
    reply.bytes = randomBytes(rng, length);
    if (!reply.bytes.empty())
        reply.bytes[0] =
            chance(rng, 0.9) ? oneOf(rng, kCompletionCodes) : static_cast<uint8_t>(rng());
    return reply;
}

// Every IPMI request from now on gets a random answer, except a share of
// `passToBmc` that the virtual BMC answers.
inline void answerAtRandom(Rng &rng, double passToBmc) {
    vplatform::setIpmiHandler([&rng, passToBmc](uint8_t, uint8_t, const Bytes &) {
        return std::optional<vplatform::IpmiReply>(randomReply(rng, passToBmc));
    });
}

// Now and then a platform call fails with an odd result, a few times in a row.
inline void scriptPlatformFailures(Rng &rng) {
    struct Failure {
        vplatform::Fn function;
        int result;
    };
    static const Failure kFailures[] = {
        {vplatform::Fn::sdr_init, 16},
        {vplatform::Fn::sdr_init, 5},
        {vplatform::Fn::sdr_init_readonly, 1},
        {vplatform::Fn::get_sensor_number, 1},
        {vplatform::Fn::ipmi_get_sensor_reading, 0xCB},
        {vplatform::Fn::CSDDGetSensorsTobeMonitored, 1},
        {vplatform::Fn::CSSSDRGetAttribute, -1},
        {vplatform::Fn::CSSSDRGetAttribute, 0x7F},
        {vplatform::Fn::CSDDGetSensorStaticInformation, 1},
        {vplatform::Fn::CSDDGetSensorDynamicInformation, 1},
        {vplatform::Fn::CSDDGetSensorDynamicInformation, -7},
        {vplatform::Fn::CSDDGetSensorThresholds, 1},
        {vplatform::Fn::GetTalmirESRCapabilities, 1},
        {vplatform::Fn::GetTalmirESRCapabilities, -3},
        {vplatform::Fn::pwrcap_get_activation_status, -1},
        {vplatform::Fn::pwrcap_get_cap_bounds, -2},
        {vplatform::Fn::pwrcap_get_pwr_ctrl_status, 3},
        {vplatform::Fn::pwrcap_get_pwr_ctrl_data, -1},
        {vplatform::Fn::pwrcap_set_blade_config, -2},
        {vplatform::Fn::pwrcap_activate_limit, 9},
        {vplatform::Fn::GetMemoryItems, 1},
        {vplatform::Fn::GetMemoryInfo, -1},
    };
    unsigned n = pick(rng, 0, 3);
    for (unsigned i = 0; i < n; ++i) {
        const Failure &f = oneOf(rng, kFailures);
        vplatform::scriptResult(f.function, f.result, static_cast<int>(pick(rng, 1, 12)));
    }
}

// A BIOS memory inventory that may say anything: counts above, below or far from
// the records it delivers, negative counts, records of random bytes, slot names of
// the map with random capacities, texts that fill their fields.
inline void randomizeBiosInventory(Rng &rng, vplatform::BmcState &bmc) {
    constexpr int32_t kCounts[] = {0, 1, 2, 24, 96, 97, 200, -1, INT_MIN, INT_MAX, 0x01000001};
    if (chance(rng, 0.5))
        bmc.memoryItemCount =
            chance(rng, 0.5) ? oneOf(rng, kCounts) : static_cast<int32_t>(pick(rng, 0, 130));
    if (chance(rng, 0.6)) {
        const size_t records = pick(rng, 0, 130);
        Bytes bytes = randomBytes(rng, records * 256 + (chance(rng, 0.2) ? pick(rng, 1, 255) : 0));
        static const char *const kSlots[] = {"DIMM_A1", "DIMM_B2", "DIMM_H3", "dimm_a1",
                                             "DIMM_A1 "};
        static const char *const kCapacities[] = {"32 GB", "Not Installed", "", "Not Installed "};
        for (size_t i = 0; i < records; ++i) {
            uint8_t *r = bytes.data() + i * 256;
            if (chance(rng, 0.6)) {
                std::string slot = oneOf(rng, kSlots);
                std::copy(slot.begin(), slot.end(), r);
                r[slot.size()] = 0;
            }
            if (chance(rng, 0.6)) {
                std::string capacity = oneOf(rng, kCapacities);
                std::copy(capacity.begin(), capacity.end(), r + 64);
                r[64 + capacity.size()] = 0;
            }
        }
        bmc.memoryRecords = bytes;
    }
}

// A fresh library and platform on `server`. Nothing here reads the call log, and
// thousands of calls would only fill it.
inline void freshPlatform(vplatform::VirtualServer server) {
    gsensor_test::resetLibraryState();
    vplatform::reset();
    vplatform::install(std::move(server));
    vplatform::setCallLog(false);
}

// A fresh library and platform per test, with the library's diagnostic lines
// captured so that they do not bury the test's own output.
class QuietLibraryTest : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        quiet_.emplace();
    }
    void TearDown() override {
        quiet_.reset();
        LibraryTest::TearDown();
    }

private:
    std::optional<gsensor_test::StdoutCapture> quiet_;
};

}  // namespace robust
