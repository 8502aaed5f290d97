// OEM envelope group 0x04: the number of present sensors, the sensor number at
// a position among them, and the power-supply information of a supply.
//
// A sensor counts as present when the state bit that its type uses for
// presence is set: processor (0x07) offset 7, power supply (0x08) offset 0,
// memory (0x0C) offset 6, drive slot (0x0D) offset 0, entity presence (0x25)
// offset 0, or, for any type with the generic availability reading type 0x08,
// offset 1 "device inserted/present". Sensors are taken in repository order,
// shared records one number after the other; positions count from 0.
#include <algorithm>
#include <vector>

#include "bmc/commands.hpp"

namespace vplatform::bmc {

namespace {

constexpr uint8_t kNetFnOemEnvelope = 0x2E;
constexpr uint8_t kCmdOemEnvelope = 0xCC;
constexpr uint8_t kOemIana[3] = {0x5E, 0x2B, 0x00};
constexpr uint8_t kGroupPresence = 0x04;
constexpr uint8_t kSubPresentCount = 0x54;
constexpr uint8_t kSubPresentNumber = 0x55;
constexpr uint8_t kSubPsuInformation = 0x48;
constexpr uint32_t kEnvelopeBytes = 5;

constexpr uint8_t kSensorSpecificReadingType = 0x6F;
constexpr uint8_t kAvailabilityReadingType = 0x08;
constexpr int kNoPresenceBit = -1;

int presenceBit(uint8_t sensorType, uint8_t readingType) {
    if (readingType == kAvailabilityReadingType)
        return 1;
    if (readingType != kSensorSpecificReadingType)
        return kNoPresenceBit;
    switch (sensorType) {
        case 0x07:
            return 7;
        case 0x08:
            return 0;
        case 0x0C:
            return 6;
        case 0x0D:
            return 0;
        case 0x25:
            return 0;
        default:
            return kNoPresenceBit;
    }
}

std::vector<uint8_t> presentSensors(const VirtualServer &server) {
    std::vector<uint8_t> numbers;
    for (const Sensor &s : server.records()) {
        const int bit = presenceBit(s.typeValue(), s.readingTypeValue());
        if (bit == kNoPresenceBit)
            continue;
        // Locators carry no sensor type, so only sensor records get this far.
        const unsigned count = s.kind() == RecordKind::FullSensor ? 1 : s.shareCountValue();
        for (unsigned i = 0; i < count; ++i) {
            if (s.stateValue(i) & (1u << bit)) {
                numbers.push_back(static_cast<uint8_t>(s.numberValue() + i));
            }
        }
    }
    return numbers;
}

Bytes answerHeader(uint8_t sub) {
    return Bytes{kCcOk, kOemIana[0], kOemIana[1], kOemIana[2], kGroupPresence, sub};
}

}  // namespace

Answer answerPresentSensorOem(VirtualServer &server, const Request &req) {
    if (req.netFn != kNetFnOemEnvelope || req.cmd != kCmdOemEnvelope)
        return std::nullopt;
    // Too short to name a group: nobody can serve it.
    if (req.len < 4)
        return Bytes{kCcRequestLength};
    if (req.data[3] != kGroupPresence)
        return std::nullopt;
    if (req.len < kEnvelopeBytes)
        return Bytes{kCcRequestLength};
    if (req.data[0] != kOemIana[0] || req.data[1] != kOemIana[1] || req.data[2] != kOemIana[2]) {
        return Bytes{kCcInvalidField};
    }
    const uint8_t sub = req.data[4];
    if (sub == kSubPresentCount) {
        if (req.len != kEnvelopeBytes)
            return Bytes{kCcRequestLength};
        Bytes a = answerHeader(sub);
        a.push_back(static_cast<uint8_t>(std::min<size_t>(presentSensors(server).size(), 255)));
        return a;
    }
    if (sub == kSubPresentNumber) {
        if (req.len != kEnvelopeBytes + 1)
            return Bytes{kCcRequestLength};
        const std::vector<uint8_t> numbers = presentSensors(server);
        const uint8_t position = req.data[5];
        if (position >= numbers.size())
            return Bytes{kCcParameterOutOfRange};
        Bytes a = answerHeader(sub);
        a.push_back(numbers[position]);
        return a;
    }
    if (sub == kSubPsuInformation) {
        if (req.len != kEnvelopeBytes + 1)
            return Bytes{kCcRequestLength};
        const auto &failing = server.bmc().psuInformationCompletion;
        if (auto cc = failing.find(req.data[5]); cc != failing.end() && cc->second != kCcOk)
            return Bytes{cc->second};
        const auto &info = server.bmc().psuInformation;
        auto it = info.find(req.data[5]);
        if (it == info.end())
            return Bytes{kCcNotPresent};
        Bytes a = answerHeader(sub);
        a.insert(a.end(), it->second.begin(), it->second.end());
        return a;
    }
    return std::nullopt;
}

}  // namespace vplatform::bmc
