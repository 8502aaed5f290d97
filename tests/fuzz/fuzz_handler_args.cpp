// Random caller arguments into every exported handler and reader, each buffer
// ending at a guard page: no handler may read or write past what its contract
// asks the caller for, a missing pointer is refused, and a status is one of the
// convention's.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_support.hpp"

namespace {

using namespace gsensor_fuzz;

// Runs one exported function that is not a request handler, with arguments drawn from the input.
// Most results are ignored: an access beyond a placed buffer faults at the guard page, and that is
// the finding.
void callReader(FuzzedDataProvider &in) {
    // One area serves every call, so a new placement may overwrite the previous one and a case
    // that needs two live buffers needs a second area. It has to hold the largest block placed,
    // such as the 1360 bytes of fan records.
    static GuardedBuffer area(4096);
    // Every value from 0 to 14 has its own case except 9, which the default takes.
    switch (in.ConsumeIntegralInRange<int>(0, 14)) {
        case 0: {
            const uint32_t size = in.ConsumeIntegralInRange<uint32_t>(0, 200);
            const uint32_t index = in.ConsumeIntegralInRange<uint32_t>(0, 700);
            // The reader is told the full size but gets at most one record's worth of bytes. With
            // a size above GSENSOR_SDR_BYTES, copying by the caller's size alone would run into
            // the guard.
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
            // The range reaches in front of the first record, into the middle of records and far
            // beyond them. Without a first record the probe is NULL.
            const long offset = in.ConsumeIntegralInRange<long>(-200, 40000);
            const uint8_t *probe = p == nullptr ? nullptr : p + offset;
            uint8_t *next = GetNextSDR(probe);
            if (next != nullptr) {
                const auto first = reinterpret_cast<uintptr_t>(sdrCacheTable[0].data);
                const auto at = reinterpret_cast<uintptr_t>(next);
                // A returned address must be the data field of some slot, so its distance from the
                // first one is a whole number of entries. With 76-byte entries, 152 is slot 2,
                // while 100 would fail.
                FUZZ_CHECK(at >= first && (at - first) % sizeof(SdrCacheEntry) == 0 &&
                           (at - first) / sizeof(SdrCacheEntry) < GSENSOR_SDR_CACHE_SLOTS);
            }
            break;
        }
        case 3: {
            // A name that ends right before the guard page.
            std::string name = in.ConsumeRandomLengthString(80);
            char *text = reinterpret_cast<char *>(area.place(name.size() + 1, 0));
            // The extra byte is the terminator, the last byte before the guard. The random name
            // may itself contain a zero, in which case the callee sees a shorter string.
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
                    // Each of the three LED texts gets a buffer of exactly the size allowed for
                    // it, 11, 9 or 8 bytes, so one byte more hits the guard.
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
            // ConsumeBytes returns fewer bytes when the input runs out; the zeros restore the full
            // record length.
            sdr.resize(GSENSOR_SDR_BYTES, 0);
            MakeToEventData(area.place(sdr, GSENSOR_SDR_BYTES, 0), in.ConsumeIntegral<int>());
            break;
        }
        case 6:
            // The sensor number may be any int, and about half the calls pass a null buffer, which
            // GetSensorReading must refuse before it clears the bytes.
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
        case 10: {
            // The fan and power-supply fan steps over their ten cleared records.
            uint8_t *records = area.place(GSENSOR_FAN_RESPONSE_BYTES, 0);
            int (*const steps[])(uint8_t *) = {GetPresenceStateForFan, GetOperStateForFan,
                                               GetThermalStateForFan,  GetVoltageStateForFan,
                                               GetFRUInfoForFan,       GetInfoForPsuFan};
            // The upper bound 5 is the last index of the six steps and has to change with the
            // list.
            steps[in.ConsumeIntegralInRange<size_t>(0, 5)](records);
            break;
        }
        case 11: {
            const auto type = in.ConsumeIntegral<uint8_t>();
            const auto state = in.ConsumeIntegral<uint16_t>();
            const auto number = in.ConsumeIntegral<uint8_t>();
            // The same three values go to all four state functions, so one input exercises each of
            // them on the same sensor event.
            GetPowerStateForPS(type, state, number);
            GetOperStateForPS(type, state, number);
            GetPresenceStateForPS(type, state, number);
            GetThresholdStateForPS(type, state, number);
            IsPSUSupported(number);
            GetVoltagePwrGdState();
            break;
        }
        case 12: {
            // The present-state caches into exactly their entries.
            switch (in.ConsumeIntegralInRange<int>(0, 2)) {
                // Each cache gets room for exactly its own number of entries; an entry too many is
                // written into the guard page.
                case 0:
                    dimmPresentCache(reinterpret_cast<PresentStateEntry *>(
                        area.place(GSENSOR_DIMM_ENTRIES * sizeof(PresentStateEntry), 0)));
                    break;
                case 1:
                    processorPresentCache(reinterpret_cast<PresentStateEntry *>(
                        area.place(GSENSOR_PROCESSOR_ENTRIES * sizeof(PresentStateEntry), 0)));
                    break;
                default:
                    motherboardPresentCache(reinterpret_cast<PresentStateEntry *>(
                        area.place(GSENSOR_MOTHERBOARD_ENTRIES * sizeof(PresentStateEntry), 0)));
                    break;
            }
            break;
        }
        case 13: {
            std::string name = in.ConsumeRandomLengthString(40);
            char *text = reinterpret_cast<char *>(area.place(name.size() + 1, 0));
            std::memcpy(text, name.c_str(), name.size() + 1);
            uint32_t id = 0;
            getSensorName(text, &id);
            break;
        }
        case 14: {
            // A motherboard accumulator with a reading text that ends at the guard.
            static GuardedBuffer readingsArea(sizeof(MotherboardReadings));
            // The text occupies the common area, so the readings need an area of their own, and
            // each buffer ends at its own guard.
            std::string reading = in.ConsumeRandomLengthString(20);
            char *text = reinterpret_cast<char *>(area.place(reading.size() + 1, 0));
            std::memcpy(text, reading.c_str(), reading.size() + 1);
            auto *readings = reinterpret_cast<MotherboardReadings *>(
                readingsArea.place(sizeof(MotherboardReadings), 0));
            int32_t (*const accumulators[])(MotherboardReadings *, int, int32_t, const char *) = {
                consumedPower, inputCurrent, inputVoltage, ambientTemp,
                frontTemp,     iohub1Temp,   iohub2Temp,   rearTemp};
            // Indexes the eight accumulators, 0 to 7.
            const size_t pick = in.ConsumeIntegralInRange<size_t>(0, 7);
            // Up to three calls work on the same readings, so the later ones meet values left by
            // earlier ones. The numbers are drawn anew each time, while the text stays the same.
            for (int k = in.ConsumeIntegralInRange<int>(1, 3); k > 0; --k)
                accumulators[pick](readings, in.ConsumeIntegral<int>(),
                                   in.ConsumeIntegral<int32_t>(), text);
            break;
        }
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
    // The virtual server is installed once per process and serves all later inputs.
    static bool installed = false;
    if (!installed) {
        installed = true;
        vplatform::install(vplatform::VirtualServer::defaultServer());
        vplatform::setCallLog(false);
    }
    FuzzedDataProvider in(data, size);
    // One input is a sequence of calls. Each round takes at least the byte behind ConsumeBool, so
    // the loop ends; a round that runs out of input midway finishes with the provider's minimum or
    // empty values.
    while (in.remaining_bytes() != 0) {
        if (in.ConsumeBool()) {
            callReader(in);
            continue;
        }
        const auto &list = handlers();
        // The list must not be empty, or size() - 1 would wrap around.
        const HandlerContract &h = list[in.ConsumeIntegralInRange<size_t>(0, list.size() - 1)];
        // Half the lengths are small, because a random 32-bit value would almost never equal a
        // valid length such as the 2 that SensorGetInfo expects, and calls would seldom get past
        // that test.
        const uint32_t len = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                              : in.ConsumeIntegralInRange<uint32_t>(0, 20);
        const uint32_t capacity = in.ConsumeIntegral<uint32_t>();
        const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
        // Drawn separately from len, so the stated length and the number of bytes supplied can
        // disagree.
        Bytes request = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24));
        // The three low bits each control one flag independently: 5 sets the first and the third,
        // 0 sets none.
        callAgainstGuards(h, request, len, capacity, nulls & 1, nulls & 2, nulls & 4);
    }
    return 0;
}
