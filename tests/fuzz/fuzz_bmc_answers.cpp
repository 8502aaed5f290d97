// Random BMC answers through the IPMI transport into the SDR record reader, the
// SDR cache build and every IPMI request handler. Checked: the cache never holds
// more than the table, its walk hands out only slots of the table, a cache that
// was built ends its chain with the end marker, handlers answer with the
// convention's statuses and never write past their responses.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"

namespace {

using namespace gsensor_fuzz;

// The answers of one input, handed out in order to every request.
class ScriptedBmc {
public:
    explicit ScriptedBmc(FuzzedDataProvider &in) : in_(in) {}

    std::optional<vplatform::IpmiReply> answer() {
        if (in_.remaining_bytes() == 0)
            return vplatform::IpmiReply::transportFailure();
        switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                return vplatform::IpmiReply::transportFailure();
            case 1:
                // The virtual BMC answers, so that reads get deep into a repository.
                return vplatform::IpmiReply::bmc();
            case 2:
                return vplatform::IpmiReply::completion(in_.ConsumeIntegral<uint8_t>());
            default: {
                Bytes bytes = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange<size_t>(0, 40));
                if (!bytes.empty() && in_.ConsumeBool())
                    bytes[0] = 0;  // mostly successes: they reach the decoders
                return vplatform::IpmiReply::answer(bytes);
            }
        }
    }

private:
    FuzzedDataProvider &in_;
};

void checkCache(int built) {
    FUZZ_CHECK(gw_numberOfSdrs <= GSENSOR_SDR_CACHE_SLOTS - 1);
    if (built == 0 && gw_numberOfSdrs != 0) {
        FUZZ_CHECK(sdrCacheTable[0].fetchId == 0x0000);
        FUZZ_CHECK(sdrCacheTable[gw_numberOfSdrs].fetchId == 0xFFFF);
        for (unsigned i = 0; i < gw_numberOfSdrs; ++i)
            FUZZ_CHECK(sdrCacheTable[i].next == sdrCacheTable[i + 1].data);
    }
    if (built != 0)
        FUZZ_CHECK(gw_numberOfSdrs == 0);
    checkWalk();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setUpOnce();
    static bool installed = false;
    if (!installed) {
        installed = true;
        vplatform::VirtualServer s;
        s.fullSensor("CPU1_TEMP").number(0x10).type(0x01).readingType(0x01).reading(45);
        s.fullSensor("PSU1_STATUS").number(0x20).type(0x08).readingType(0x6F).state(0x0001);
        s.compactSensor("DIMM").number(0x30).type(0x0C).readingType(0x6F).shareCount(3);
        s.fullSensor("LED").number(0x40).type(0x14).readingType(0x7F).state(0x0112);
        vplatform::install(std::move(s));
        vplatform::setCallLog(false);
    }
    FuzzedDataProvider in(data, size);
    ScriptedBmc bmc(in);
    vplatform::setIpmiHandler(
        [&bmc](uint8_t, uint8_t, const Bytes &) -> std::optional<vplatform::IpmiReply> {
            return bmc.answer();
        });
    resetLibrary();

    checkCache(CreateSdrCacheTable());

    // The table build, the queries over it and every IPMI handler, on what the
    // remaining answers say.
    const auto &list = handlers();
    for (const HandlerContract &h : list) {
        Bytes request(h.requestBytes + 4, 0);
        for (uint8_t &b : request)
            b = in.ConsumeIntegral<uint8_t>();
        if (h.fn == SensorGetInfo)
            request[1] = 0;
        callAgainstGuards(h, request, static_cast<uint32_t>(request.size() - 4),
                          static_cast<uint32_t>(h.responseBytes), false, false, false);
    }
    uint8_t reading[GSENSOR_SENSOR_READING_BYTES];
    IPMIGetSensorReading(in.ConsumeIntegral<uint8_t>(), reading);
    uint8_t thresholds[GSENSOR_SENSOR_THRESHOLD_BYTES];
    IPMIGetSensorThreshold(in.ConsumeIntegral<uint8_t>(), thresholds);
    const int count = GetPresentSensorCount();
    FUZZ_CHECK(count >= -1 && count <= 255);
    const int number = GetPresentSensorNumber(in.ConsumeIntegral<uint8_t>());
    FUZZ_CHECK(number >= -1 && number <= 255);
    checkCache(gw_numberOfSdrs == 0 ? 1 : 0);

    vplatform::setIpmiHandler(nullptr);
    return 0;
}
