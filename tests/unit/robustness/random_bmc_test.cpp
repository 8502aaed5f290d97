// The library on the built-in server behind a BMC that answers anything: random
// transport results, completion codes, lengths and bytes, mixed with real answers.
#include <gtest/gtest.h>

#include <string>

#include "exercise.hpp"
#include "gsensor.h"

namespace {

using namespace robust;

constexpr unsigned kSeed = 0x6B5E0001;
constexpr unsigned kIterations = 16;

// Shares of requests the virtual BMC answers for real: from a BMC that is right
// nearly always (the tables get built, then a reading or a command goes wrong) to
// one that never is.
constexpr double kPassRates[] = {1.0, 0.998, 0.99, 0.97, 0.8, 0.0};

// BMC and power-capping state that the commands pass on as they find it.
void randomizeBmcState(Rng &rng) {
    vplatform::BmcState &bmc = vplatform::server().bmc();
    bmc.restorePolicy = static_cast<uint8_t>(pick(rng, 0, 3));
    bmc.restoreSupportMask = static_cast<uint8_t>(rng());
    bmc.fanPolicy = static_cast<uint8_t>(rng());
    bmc.fanPolicyAnswersShort = chance(rng, 0.2);
    vplatform::server().deviceId().withAuxRevision = chance(rng, 0.8);
    for (auto &b : bmc.powerCap.activationStatus)
        b = static_cast<uint8_t>(rng());
    for (auto &b : bmc.powerCap.capBounds)
        b = static_cast<uint8_t>(rng());
    for (auto &b : bmc.powerCap.controlStatus)
        b = static_cast<uint8_t>(rng());
    for (auto &b : bmc.powerCap.controlData)
        b = static_cast<uint8_t>(rng());
}

using RandomBmc = robust::QuietLibraryTest;

TEST_F(RandomBmc, EveryCallStaysInsideItsBuffersAndResults) {
    static const vplatform::VirtualServer kServer = vplatform::VirtualServer::defaultServer();
    for (unsigned iteration = 0; iteration < kIterations && !HasFailure(); ++iteration) {
        const unsigned seed = kSeed + iteration;
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng(seed);
        freshPlatform(kServer);
        randomizeBmcState(rng);
        randomizeBiosInventory(rng, vplatform::server().bmc());
        answerAtRandom(rng, oneOf(rng, kPassRates));
        if (chance(rng, 0.5))
            scriptPlatformFailures(rng);

        exerciseReaders(rng);
        exerciseHandlers(rng);
        exerciseReaders(rng);
    }
}

}  // namespace
