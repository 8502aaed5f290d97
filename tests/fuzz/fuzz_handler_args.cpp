// Random caller arguments into every exported handler and reader, each buffer
// ending at a guard page: no handler may read or write past what its contract
// asks the caller for, a missing pointer is refused, and a status is one of the
// convention's.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_support.hpp"

namespace {

using namespace gsensor_fuzz;

void callReader(FuzzedDataProvider &in) {
    static GuardedBuffer area(4096);
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: {
            const uint32_t size = in.ConsumeIntegralInRange<uint32_t>(0, 200);
            const uint32_t index = in.ConsumeIntegralInRange<uint32_t>(0, 700);
            const size_t copied = size < GSENSOR_SDR_BYTES ? size : GSENSOR_SDR_BYTES;
            SdrGetEntryByIndex(index, area.place(copied, 0), size);
            break;
        }
        case 1: {
            const uint32_t size = in.ConsumeIntegralInRange<uint32_t>(0, 200);
            const size_t copied = size < GSENSOR_SDR_BYTES ? size : GSENSOR_SDR_BYTES;
            uint16_t fetchId = 0;
            SdrGetEntry(in.ConsumeIntegral<uint16_t>(), area.place(copied, 0), size, &fetchId);
            break;
        }
        case 2: {
            // Any address: the walk must answer NULL for what is no record's data.
            uint8_t *p = GetFirstSDR();
            const long offset = in.ConsumeIntegralInRange<long>(-200, 40000);
            const uint8_t *probe = p == nullptr ? nullptr : p + offset;
            uint8_t *next = GetNextSDR(probe);
            if (next != nullptr) {
                const auto first = reinterpret_cast<uintptr_t>(sdrCacheTable[0].data);
                const auto at = reinterpret_cast<uintptr_t>(next);
                FUZZ_CHECK(at >= first && (at - first) % sizeof(SdrCacheEntry) == 0 &&
                           (at - first) / sizeof(SdrCacheEntry) < GSENSOR_SDR_CACHE_SLOTS);
            }
            break;
        }
        case 3: {
            // A name that ends right before the guard page.
            std::string name = in.ConsumeRandomLengthString(80);
            char *text = reinterpret_cast<char *>(area.place(name.size() + 1, 0));
            std::memcpy(text, name.c_str(), name.size() + 1);
            uint8_t number = 0;
            uint32_t value = 0;
            uint16_t state = 0;
            switch (in.ConsumeIntegralInRange<int>(0, 2)) {
                case 0:
                    GetSensorValueByName(text, &number, &value, &state);
                    break;
                case 1:
                    getSensorIndex(text);
                    break;
                default: {
                    uint32_t id = 0;
                    uint8_t record[8] = {};
                    GetTalmirESValueByName(text, &id, record);
                    break;
                }
            }
            break;
        }
        case 4: {
            const int value = in.ConsumeIntegral<int>();
            switch (in.ConsumeIntegralInRange<int>(0, 2)) {
                case 0:
                    OEMGetLEDState(value, reinterpret_cast<char *>(area.place(11, 0)));
                    break;
                case 1:
                    OEMGetLEDFaultState(value, reinterpret_cast<char *>(area.place(9, 0)));
                    break;
                default:
                    OEMGetLEDColor(value, reinterpret_cast<char *>(area.place(8, 0)));
                    break;
            }
            break;
        }
        case 5: {
            Bytes sdr = in.ConsumeBytes<uint8_t>(GSENSOR_SDR_BYTES);
            sdr.resize(GSENSOR_SDR_BYTES, 0);
            MakeToEventData(area.place(sdr, GSENSOR_SDR_BYTES, 0), in.ConsumeIntegral<int>());
            break;
        }
        case 6:
            GetSensorReading(
                0, in.ConsumeIntegral<int>(),
                in.ConsumeBool() ? area.place(GSENSOR_SENSOR_READING_BYTES, 0) : nullptr);
            break;
        case 7:
            GetSensorThresholds(
                0, in.ConsumeIntegral<int>(),
                in.ConsumeBool() ? area.place(GSENSOR_SENSOR_THRESHOLD_BYTES, 0) : nullptr);
            break;
        case 8:
            GetPresentSensorNumber(in.ConsumeIntegral<uint8_t>());
            break;
        default: {
            uint8_t list[GSENSOR_MONITOR_LIST_BYTES] = {};
            Bytes sdr = in.ConsumeBytes<uint8_t>(GSENSOR_SDR_BYTES);
            sdr.resize(GSENSOR_SDR_BYTES, 0);
            GetSensorsTobeMonitored(list, area.place(sdr, GSENSOR_SDR_BYTES, 0));
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setUpOnce();
    static bool installed = false;
    if (!installed) {
        installed = true;
        vplatform::install(vplatform::VirtualServer::defaultServer());
        vplatform::setCallLog(false);
    }
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() != 0) {
        if (in.ConsumeBool()) {
            callReader(in);
            continue;
        }
        const auto &list = handlers();
        const HandlerContract &h = list[in.ConsumeIntegralInRange<size_t>(0, list.size() - 1)];
        const uint32_t len = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                              : in.ConsumeIntegralInRange<uint32_t>(0, 20);
        const uint32_t capacity = in.ConsumeIntegral<uint32_t>();
        const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
        Bytes request = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24));
        callAgainstGuards(h, request, len, capacity, nulls & 1, nulls & 2, nulls & 4);
    }
    return 0;
}
