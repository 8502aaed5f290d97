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
#include <cstring>
#include <vector>

#include "bmc/commands.hpp"

namespace vplatform::bmc {

namespace {

namespace ipmi = gsensor::ipmi;
namespace oem = gsensor::ipmi::oem;
namespace sdr = gsensor::sdr;

constexpr uint32_t kEnvelopeBytes = oem::kHeaderBytes;
constexpr int kNoPresenceBit = -1;

int presenceBit(uint8_t sensorType, uint8_t readingType) {
    if (readingType == sdr::reading_type::kPresence)
        return 1;
    if (readingType != sdr::reading_type::kSensorSpecific)
        return kNoPresenceBit;
    switch (sensorType) {
        case sdr::sensor_type::kProcessor:
            return 7;
        case sdr::sensor_type::kMemory:
            return 6;
        case sdr::sensor_type::kPowerSupply:
        case sdr::sensor_type::kDriveSlot:
        case sdr::sensor_type::kEntityPresence:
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
    Bytes a(oem::kAnswerDataByte);
    a[0] = kOk;
    oem::putHeader(&a[1], oem::kGroupSensors, sub);
    return a;
}

}  // namespace

Answer answerPresentSensorOem(VirtualServer &server, const Request &req) {
    if (req.netFn != ipmi::netfn::kOem || req.cmd != ipmi::cmd::kOemEnvelope)
        return std::nullopt;
    // Too short to name a group: nobody can serve it.
    if (req.len <= oem::kGroupByte)
        return completion(CompletionCode::RequestLength);
    if (req.data[oem::kGroupByte] != oem::kGroupSensors)
        return std::nullopt;
    if (req.len < kEnvelopeBytes)
        return completion(CompletionCode::RequestLength);
    if (std::memcmp(req.data, oem::kSignature, oem::kSignatureBytes) != 0)
        return completion(CompletionCode::InvalidField);
    const uint8_t sub = req.data[oem::kSubCommandByte];
    if (sub == oem::kSubPresentSensorCount) {
        if (req.len != kEnvelopeBytes)
            return completion(CompletionCode::RequestLength);
        Bytes a = answerHeader(sub);
        a.push_back(static_cast<uint8_t>(std::min<size_t>(presentSensors(server).size(), 255)));
        return a;
    }
    if (sub == oem::kSubPresentSensorNumber) {
        if (req.len != kEnvelopeBytes + 1)
            return completion(CompletionCode::RequestLength);
        const std::vector<uint8_t> numbers = presentSensors(server);
        const uint8_t position = req.data[kEnvelopeBytes];
        if (position >= numbers.size())
            return completion(CompletionCode::ParameterOutOfRange);
        Bytes a = answerHeader(sub);
        a.push_back(numbers[position]);
        return a;
    }
    if (sub == oem::kSubPsuInformation) {
        if (req.len != kEnvelopeBytes + 1)
            return completion(CompletionCode::RequestLength);
        const auto &failing = server.bmc().psuInformationCompletion;
        if (auto cc = failing.find(req.data[kEnvelopeBytes]);
            cc != failing.end() && cc->second != kOk)
            return Bytes{cc->second};
        const auto &info = server.bmc().psuInformation;
        auto it = info.find(req.data[kEnvelopeBytes]);
        if (it == info.end())
            return completion(CompletionCode::NotPresent);
        Bytes a = answerHeader(sub);
        a.insert(a.end(), it->second.begin(), it->second.end());
        return a;
    }
    return std::nullopt;
}

}  // namespace vplatform::bmc
