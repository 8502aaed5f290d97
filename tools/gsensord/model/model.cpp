// The collector: every library answer of a snapshot, read one part after the
// other with the library to ourselves, and the single-flight rules of get().
#include "model/model.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/names.hpp"
#include "ipmi/sdr_layout.hpp"
#include "sensor_service.h"
#include "tool_common.hpp"

namespace gsensord {
namespace {

namespace ipmi = gsensor::ipmi;
namespace sdr = gsensor::sdr;
using gsensor::detail::le16;
using gsensor::detail::le32;

// Turns a part bit into its position, so 0x4 gives 2. With several bits set the lowest one wins,
// and with no known bit set the result is part::kCount, which callers that index an array must
// rule out first.
constexpr size_t partIndex(Parts one) {
    size_t i = 0;
    while (i < part::kCount && (one & (1U << i)) == 0)
        ++i;
    return i;
}

// Bytes of a fixed field up to its first NUL, never past `cap`.
std::string fieldText(const char *field, size_t cap) {
    // Fixed record fields need not be terminated when their text fills them, so the search stops
    // at `cap` and a field without a NUL is taken whole.
    const void *nul = std::memchr(field, 0, cap);
    return std::string(field, nul ? static_cast<const char *>(nul) - field : cap);
}
// Takes the size from the array type itself, so the bound cannot drift from the record layout. It
// works on real arrays only; a pointer needs the two-argument form.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return fieldText(field, N);
}

// "12500.00" -> "12500", "1.80" stays.
std::string trimValue(const std::string &text) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return text;
    // Only a fraction made up entirely of zeros is cut: "0.00" becomes "0", while "1.50" keeps
    // both digits. A text with anything else after the dot, such as a unit, is returned unchanged.
    if (text.find_first_not_of('0', dot + 1) == std::string::npos)
        return text.substr(0, dot);
    return text;
}

// A number at the start of a text ("30.00", "-4.5 degrees C"); nullopt otherwise.
std::optional<double> leadingNumber(const std::string &text) {
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod leaves `end` at the start when it converted nothing, which tells "N/A" apart from a
    // real reading of 0.
    if (end == text.c_str())
        return std::nullopt;
    return v;
}

// Falls back to the hex code when the library has no name for the type: 0x2F would read "0x2F" and
// 0xC8 "OEM 0xC8", since codes from 0xC0 up are the OEM range.
std::string typeNameOf(uint8_t code) {
    if (const char *name = gsensor::names::sensorTypeName(code))
        return name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s0x%02X", code >= 0xC0 ? "OEM " : "", code);
    return buf;
}

// The records of an answer `len` bytes long, at most `slots` of them.
template <typename Record>
std::vector<Record> recordsOf(const std::vector<uint8_t> &answer, size_t len, size_t slots) {
    // The smallest of three bounds wins: the length the library reported, the bytes really held
    // and the slots the caller accepts. Integer division drops a partial last record, so 100 bytes
    // of 48-byte records give two.
    const size_t count =
        std::min<size_t>({len / sizeof(Record), answer.size() / sizeof(Record), slots});
    // The records are copied out of the byte buffer instead of being read through a cast pointer,
    // which avoids alignment trouble. Record must therefore be a plain, trivially copyable struct.
    std::vector<Record> out(count);
    if (count > 0)
        std::memcpy(out.data(), answer.data(), count * sizeof(Record));
    return out;
}

// SensorInfo keeps the threshold texts as LNC, UNC, LC, UC, LNR, UNR.
constexpr int kInfoThresholdSlot[kThresholdSlots] = {0, 2, 4, 1, 3, 5};

// Fills in the live half of a sensor: status, state, reading and thresholds. The caller must have
// set index and number already, because both select what is asked here. On a failed read only
// readStatus changes, so the static fields stay usable.
void readOneSensor(SensorSnapshot &s) {
    uint8_t req[2];
    gsensor::detail::putLe16(req, s.index);
    std::vector<uint8_t> resp(sizeof(SensorInfo), 0);
    // The length goes in as the size of the request and is passed by pointer, as in the other
    // handler calls here; calls without request data start it at 0.
    uint32_t len = sizeof req;
    s.readStatus = SensorGetInfo(&len, static_cast<uint32_t>(resp.size()), req, resp.data());
    if (s.readStatus != STATUS_OK)
        return;
    SensorInfo info;
    std::memcpy(&info, resp.data(), sizeof info);
    s.statusIndex = info.statusIndex;
    s.statusText = fieldText(info.statusText);
    s.stateText = fieldText(info.state.stateText);
    if (info.sensorClass == SENSOR_CLASS_THRESHOLD) {
        // Replaces the unit that collectSensors took from the cached entry; that earlier value is
        // what remains when SensorGetInfo fails.
        s.unit = fieldText(info.secondText);
        // The library's record keeps four characters of the reading text; the
        // sensor service it attached to gives the whole text.
        const SensorCacheEntry &e = activeSensorTable[s.index];
        // The service call below works on this local copy of the SDR, so the shared table entry
        // itself is never handed to it.
        uint8_t sdrCopy[GSENSOR_SDR_BYTES];
        std::memcpy(sdrCopy, e.sdr, sizeof sdrCopy);
        s.decimals = gsensor::tools::sensorDecimals(sdrCopy, sizeof sdrCopy);
        char readingText[GSENSOR_TEXT_BYTES] = {};
        char stateText[GSENSOR_TEXT_BYTES] = {};
        // Both lengths go in as the capacity of their text buffers.
        uint16_t readingLen = sizeof readingText;
        uint16_t stateLen = sizeof stateText;
        uint16_t word = 0;
        uint16_t statusIndex = 0;
        uint32_t value = 0;
        const int rc =
            CSDDGetSensorDynamicInformation(sdrCopy, &value, &word, &readingLen, readingText,
                                            &stateLen, stateText, &statusIndex, s.number, 0);
        // A failed call is treated like an empty text: value and valueText stay unset and the
        // sensor counts as unavailable, even though SensorGetInfo succeeded and its status texts
        // are kept.
        const std::string full = rc == 0 ? fieldText(readingText) : std::string();
        if (!full.empty()) {
            // The shown text is trimmed but the number comes from the full text: "12500.00" gives
            // valueText "12500" and value 12500.0.
            s.valueText = trimValue(full);
            s.value = std::strtod(full.c_str(), nullptr);
        }
        s.available = s.value.has_value();
        // k is the snapshot's slot and the table maps it to the library's: k = 1 reads text 2, the
        // LC one, and k = 3 reads text 1, the UNC one. The two orders differ, so indexing
        // thresholdTexts with k directly would swap limits.
        for (int k = 0; k < kThresholdSlots; ++k) {
            const std::string t = fieldText(info.thresholdTexts[kInfoThresholdSlot[k]]);
            // A threshold the sensor does not have is skipped, so its slot is not marked readable
            // and cannot be mistaken for a limit of 0.
            if (t.empty() || t == "N/A")
                continue;
            if (const auto v = leadingNumber(t)) {
                s.thresholds[k].readable = true;
                s.thresholds[k].value = *v;
                s.thresholds[k].text = trimValue(t);
            }
        }
    } else if (info.sensorClass == SENSOR_CLASS_OEM) {
        // For this class the first two bytes of readingText are a little-endian state word, not
        // characters: bytes 0x80 0x01 give 0x0180.
        s.stateWord = le16(reinterpret_cast<const uint8_t *>(info.readingText));
        s.ledState = fieldText(info.state.led.ledStateText);
        s.ledFault = fieldText(info.state.led.ledFaultStateText);
        s.ledColor = fieldText(info.state.led.ledColorText);
        // For an LED the state shown is that of the LED itself, so this replaces the general state
        // text stored above.
        s.stateText = s.ledState;
        // An LED whose fault state is unknown (status index 0) was still read
        // when its own state is known: "OFF" of the LED of an absent fan.
        s.available = s.statusIndex != 0 || (!s.ledState.empty() && s.ledState != "UNKNOWN");
    } else {
        // Discrete sensors also carry their state bits in the first two bytes of the reading text.
        // Status index 0 means there was no reading to judge.
        s.stateWord = le16(reinterpret_cast<const uint8_t *>(info.readingText));
        s.available = s.statusIndex != 0;
    }
}

// Lists the active sensors, joins each with its cached SDR entry and then reads it. The result
// covers the listing only: a sensor that fails to answer keeps its own readStatus and the part
// still reports STATUS_OK. A caller that wants to know whether the BMC really answered must look
// at the sensors too, as the metrics worker does.
int collectSensors(Snapshot &snap) {
    std::vector<uint8_t> buffer(sizeof(activeTable), 0);
    uint32_t len = 0;
    const int status =
        GetActiveSensors(&len, static_cast<uint32_t>(buffer.size()), nullptr, buffer.data());
    // The snapshot being filled starts as a copy of the previous one, so the old list is dropped
    // before the status is checked. Otherwise a failed read would leave stale sensors behind; the
    // other collectors follow the same order.
    snap.sensors.clear();
    if (status != STATUS_OK)
        return status;
    const auto entries = recordsOf<ActiveSensorEntry>(buffer, len, GSENSOR_MAX_ACTIVE_SENSORS);
    snap.sensors.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ActiveSensorEntry &a = entries[i];
        // The answer and activeSensorTable run in the same order, so position i joins the two, and
        // it is also the index SensorGetInfo expects. Filtering or sorting entries before this
        // point would pair names with the wrong SDRs.
        const SensorCacheEntry &e = activeSensorTable[i];
        SensorSnapshot s;
        s.index = static_cast<uint16_t>(i);
        s.number = e.sensorNumber;
        s.name = fieldText(a.name);
        s.type = a.sensorType;
        s.typeName = typeNameOf(a.sensorType);
        s.sensorClass = a.sensorClass;
        s.entityId = a.entityId;
        s.entityInstance = a.entityInstance;
        s.recordId = le16(e.sdr + sdr::kRecordIdOffset);
        s.recordType = e.sdr[sdr::kTypeOffset];
        s.readingType = e.sdr[sdr::kReadingTypeOffset];
        // The base unit is taken from full sensor records only; for other record types the field
        // keeps its default.
        if (s.recordType == sdr::type::kFullSensor)
            s.baseUnit = e.sdr[sdr::kBaseUnitOffset];
        // The build keeps the unit as the second static text, the entity's name as the third.
        if (s.sensorClass == SENSOR_CLASS_THRESHOLD)
            s.unit = fieldText(e.info.secondText);
        s.entityName = fieldText(e.info.thirdText);
        // An entity without a name is shown by its id, for instance "Entity 7".
        if (s.entityName.empty())
            s.entityName = "Entity " + std::to_string(s.entityId);
        // Comes last because it needs the index and number set above and may replace the unit.
        readOneSensor(s);
        snap.sensors.push_back(std::move(s));
    }
    return STATUS_OK;
}

// Keeps the library's own list of sensors in alarm instead of deriving one from snap.sensors, so
// the two parts can be collected at different times and need not agree.
int collectAlarms(Snapshot &snap) {
    std::vector<uint8_t> resp(GSENSOR_ALARM_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    const int status =
        GetSensorsWithAlarm(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    snap.alarms.clear();
    if (status != STATUS_OK)
        return status;
    for (const SensorInfo &info : recordsOf<SensorInfo>(resp, len, GSENSOR_ALARM_SLOTS)) {
        AlarmSnapshot a;
        a.name = fieldText(info.name);
        a.type = info.sensorType;
        a.sensorClass = info.sensorClass;
        a.statusIndex = info.statusIndex;
        a.statusText = fieldText(info.statusText);
        snap.alarms.push_back(std::move(a));
    }
    return STATUS_OK;
}

// The LED list is a separate query from the sensor list; its entries carry the sensor number,
// which can be used to match them up.
int collectLeds(Snapshot &snap) {
    std::vector<uint8_t> resp(GSENSOR_LED_LIST_BYTES, 0);
    uint32_t len = 0;
    const int status =
        OEMGetLEDSensorInfo(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    snap.leds.clear();
    if (status != STATUS_OK)
        return status;
    for (const LedSensorRecord &r : recordsOf<LedSensorRecord>(resp, len, GSENSOR_LED_LIST_SLOTS)) {
        LedSnapshot l;
        l.number = r.sensorNumber;
        l.name = fieldText(r.name);
        l.faultState = fieldText(r.faultStateText);
        l.color = fieldText(r.colorText);
        l.state = fieldText(r.stateText);
        snap.leds.push_back(std::move(l));
    }
    return STATUS_OK;
}

int collectDrives(Snapshot &snap) {
    uint8_t resp[sizeof(DriveStatusRecord)] = {};
    uint32_t len = 0;
    const int status = DisksInfoGet(&len, sizeof resp, nullptr, resp);
    snap.drives.clear();
    // -1 stands for no drive known, and is what remains after a failed query.
    snap.highestDrive = -1;
    if (status != STATUS_OK)
        return status;
    DriveStatusRecord record;
    std::memcpy(&record, resp, sizeof record);
    // The field is unsigned on the wire and reinterpreted as signed, so 0xFFFFFFFF becomes -1.
    snap.highestDrive = static_cast<int32_t>(le32(record.highestDrive));
    for (unsigned k = 0; k < GSENSOR_DRIVE_SLOTS; ++k) {
        const uint32_t w = le32(record.drives[k]);
        // Slots with a zero status word are left out, but k is stored with each entry. Words in
        // slots 0 and 3 give two entries numbered 0 and 3, so the list position is not the slot
        // number.
        if (w != 0)
            snap.drives.push_back(DriveSnapshot{k, w});
    }
    return STATUS_OK;
}

int collectPsuStatus(Snapshot &snap) {
    std::vector<uint8_t> resp(GSENSOR_PSU_STATUS_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    const uint8_t request = 0;
    const int status =
        GetInfoForPSUSensors(&len, static_cast<uint32_t>(resp.size()), &request, resp.data());
    snap.psus.clear();
    if (status != STATUS_OK)
        return status;
    // The records are cut from the whole buffer and not from `len`. The buffer starts zeroed, so
    // slots the library did not fill have supported == 0 and drop out below.
    const auto records = recordsOf<PsuStatusRecord>(resp, resp.size(), GSENSOR_PSU_SLOTS);
    for (size_t slot = 0; slot < records.size(); ++slot) {
        const PsuStatusRecord &r = records[slot];
        if (r.supported == 0)
            continue;
        PsuStatusSnapshot p;
        p.slot = static_cast<unsigned>(slot);
        p.name = fieldText(r.name);
        p.fruDeviceId = r.fruDeviceId;
        p.presenceState = r.presenceState;
        p.powerState = r.powerState;
        p.operState = r.operState;
        p.voltageState = r.voltageState;
        p.thermalState = r.thermalState;
        p.supplyThresholdState = r.supplyThresholdState;
        snap.psus.push_back(std::move(p));
    }
    return STATUS_OK;
}

// Text of an answer field that holds printable text (up to its first NUL), else "".
std::string printable(const uint8_t *p, size_t n) {
    const std::string text = fieldText(reinterpret_cast<const char *>(p), n);
    // A single byte outside 0x20 to 0x7E blanks the whole text, since the field then holds binary
    // data. Bytes from 0x80 up are rejected whether char is signed or not.
    const bool isText =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    return isText ? text : std::string();
}

// Two byte ranges are kept both raw and as text: the text is empty when the bytes are not
// printable, and the raw copy still lets a consumer show them.
int collectPsuInventory(Snapshot &snap) {
    std::vector<uint8_t> resp(GSENSOR_PSU_INVENTORY_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    const int status =
        PowerSupplyGetInfo(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    snap.psuInventory.clear();
    if (status != STATUS_OK)
        return status;
    for (const PsuInventoryRecord &r :
         recordsOf<PsuInventoryRecord>(resp, len, GSENSOR_PSU_INVENTORY_MAX_RECORDS)) {
        PsuInventorySnapshot p;
        p.name = fieldText(r.name);
        p.answer6 = r.answer6;
        p.answer7_8 = le16(r.answer7_8);
        p.answer9_10 = le16(r.answer9_10);
        p.bytes11_18.assign(r.answer11_18, r.answer11_18 + sizeof r.answer11_18);
        p.bytes19_50.assign(r.answer19_50, r.answer19_50 + sizeof r.answer19_50);
        p.text11_18 = printable(r.answer11_18, sizeof r.answer11_18);
        p.text19_50 = printable(r.answer19_50, sizeof r.answer19_50);
        snap.psuInventory.push_back(std::move(p));
    }
    return STATUS_OK;
}

// Shared by the two fan queries, which differ only in the handler. On failure `out` is left alone,
// so the callers pass an empty vector and their loops then add nothing.
int fanRecords(GSensorHandler *handler, std::vector<FanStatusRecord> *out) {
    std::vector<uint8_t> resp(GSENSOR_FAN_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    const uint8_t request = 0;
    const int status = handler(&len, static_cast<uint32_t>(resp.size()), &request, resp.data());
    // Uses the full zeroed buffer, so every slot is present and its position is the slot number.
    // The callers decide which slots are in use.
    if (status == STATUS_OK)
        *out = recordsOf<FanStatusRecord>(resp, resp.size(), GSENSOR_FAN_SLOTS);
    return status;
}

// The slot is passed in because callers skip unused records, after which the position in the
// snapshot's list no longer tells it.
FanSnapshot fanOf(size_t slot, const FanStatusRecord &r) {
    FanSnapshot f;
    f.slot = static_cast<unsigned>(slot);
    f.numberOfFans = r.numberOfFans;
    f.presenceState = r.presenceState;
    f.operState = r.operState;
    f.powerState = r.powerState;
    f.voltageState = r.voltageState;
    f.thermalState = r.thermalState;
    f.vendor = fieldText(r.vendor);
    f.mfgTime = fieldText(r.mfgTime);
    return f;
}

int collectFans(Snapshot &snap) {
    std::vector<FanStatusRecord> records;
    const int status = fanRecords(GetInfoForFANSensors, &records);
    snap.fans.clear();
    for (size_t slot = 0; slot < records.size(); ++slot)
        if (records[slot].flag != 0)
            snap.fans.push_back(fanOf(slot, records[slot]));
    return status;
}

int collectPsuFans(Snapshot &snap) {
    std::vector<FanStatusRecord> records;
    const int status = fanRecords(GetInfoForPsuFanSensors, &records);
    snap.psuFans.clear();
    // These records carry no flag: a supply's fan sensor always sets the voltage state.
    for (size_t slot = 0; slot < records.size(); ++slot)
        if (records[slot].voltageState != GSENSOR_STATE_NO_READING)
            snap.psuFans.push_back(fanOf(slot, records[slot]));
    return status;
}

// Common path of the memory and processor queries. A failure gives an empty vector with the code
// in `status`, so callers can loop over the result before they look at the status.
std::vector<StatRecord> statRecords(GSensorHandler *handler, const uint8_t *req, uint32_t reqLen,
                                    size_t bytes, size_t slots, int *status) {
    std::vector<uint8_t> resp(bytes, 0);
    uint32_t len = reqLen;
    *status = handler(&len, static_cast<uint32_t>(resp.size()), req, resp.data());
    if (*status != STATUS_OK)
        return {};
    return recordsOf<StatRecord>(resp, len, slots);
}

// Starts from the slot map so that empty slots are listed too, then marks those for which the
// library returned a record. If the query fails, the slots are still listed, none of them marked
// present, and the failure status is returned.
int collectMemory(Snapshot &snap) {
    snap.dimms.clear();
    // A negative map count is treated as an empty map.
    const int32_t rows = std::max<int32_t>(0, dimmMap_cnt);
    for (int32_t i = 0; i < rows; ++i) {
        DimmSnapshot d;
        d.id = dimmMap[i].id;
        d.slot = fieldText(dimmMap[i].slotName);
        d.sensorName = fieldText(dimmMap[i].sensorName);
        snap.dimms.push_back(std::move(d));
    }
    const uint8_t req[2] = {0, 0};  // every DIMM
    int status = 0;
    const auto records = statRecords(GetMemoryStats, req, sizeof req, GSENSOR_MEMORY_RESPONSE_BYTES,
                                     GSENSOR_DIMM_ENTRIES, &status);
    for (const StatRecord &r : records) {
        const auto id = static_cast<uint32_t>(r.id);
        auto it = std::find_if(snap.dimms.begin(), snap.dimms.end(),
                               [&](const DimmSnapshot &d) { return d.id == id; });
        if (it == snap.dimms.end()) {
            // A populated slot the map does not name: listed all the same.
            DimmSnapshot d;
            d.id = id;
            d.slot = fieldText(r.name);
            snap.dimms.push_back(std::move(d));
            // push_back may move the vector's storage and invalidate `it`, so it is set again to
            // the new last element before use.
            it = snap.dimms.end() - 1;
        }
        it->present = true;
        it->reading = fieldText(r.reading);
        // A reading that does not start with a number leaves the temperature unset, while the text
        // is kept as it came.
        it->temperature = leadingNumber(it->reading);
    }
    return status;
}

int collectProcessors(Snapshot &snap) {
    const uint8_t req[1] = {0};
    int status = 0;
    snap.processors.clear();
    // The returned vector lives for the whole loop and `status` is set before the first pass. The
    // request pointer is valid but its length is given as 0.
    for (const StatRecord &r :
         statRecords(GetProcessorStats, req, 0, GSENSOR_PROCESSOR_RESPONSE_BYTES,
                     GSENSOR_PROCESSOR_ENTRIES, &status)) {
        ProcessorSnapshot p;
        p.id = r.id;
        p.sensorName = fieldText(r.name);
        p.reading = fieldText(r.reading);
        p.temperature = leadingNumber(p.reading);
        snap.processors.push_back(std::move(p));
    }
    return status;
}

// The board values stay texts as the library formats them. The answer buffer starts zeroed, so a
// field the library leaves untouched comes out as an empty text.
int collectBoard(Snapshot &snap) {
    std::vector<uint8_t> resp(GSENSOR_MOTHERBOARD_RESPONSE_BYTES, 0);
    uint32_t len = 0;
    const int status =
        GetMotherboardStats(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    snap.board = BoardSnapshot{};
    if (status != STATUS_OK)
        return status;
    MotherboardStatRecord r;
    std::memcpy(&r, resp.data(), sizeof r);
    snap.board.consumedPower = fieldText(r.consumedPower);
    snap.board.outputCurrent = fieldText(r.outputCurrent);
    snap.board.outputVoltage = fieldText(r.outputVoltage);
    snap.board.ambientTemp = fieldText(r.ambientTemp);
    snap.board.frontTemp = fieldText(r.frontTemp);
    snap.board.iohub1Temp = fieldText(r.iohub1Temp);
    snap.board.iohub2Temp = fieldText(r.iohub2Temp);
    snap.board.rearTemp = fieldText(r.rearTemp);
    return status;
}

int collectSel(Snapshot &snap) {
    uint8_t resp[sizeof(SelFullnessRecord)] = {};
    const uint8_t req[1] = {0};  // must be present, never read
    uint32_t len = 0;
    const int status = GetSELFullSensorInfo(&len, sizeof resp, req, resp);
    snap.sel = SelSnapshot{};
    if (status != STATUS_OK)
        return status;
    SelFullnessRecord r;
    std::memcpy(&r, resp, sizeof r);
    snap.sel.sensorNumber = le32(r.sensorNumber);
    snap.sel.severity = le32(r.severity);
    snap.sel.value = le32(r.value);
    // The call can succeed without a reading behind it; a severity of 0 marks that case, so
    // consumers should check `read` before using the value.
    snap.sel.read = snap.sel.severity != 0;
    return status;
}

int collectBmc(Snapshot &snap) {
    namespace dev = ipmi::device_id;
    uint8_t resp[16] = {};
    uint32_t len = 0;
    const int status = GetBMCInfo(&len, sizeof resp, nullptr, resp);
    snap.bmc = BmcSnapshot{};
    if (status != STATUS_OK)
        return status;
    BmcSnapshot &b = snap.bmc;
    b.deviceId = resp[dev::kDeviceIdByte];
    // One byte holds both the revision and the flag for device SDRs, so each is masked out
    // separately.
    b.deviceRevision = resp[dev::kRevisionByte] & dev::kRevisionMask;
    b.deviceSdrs = (resp[dev::kRevisionByte] & dev::kProvidesDeviceSdrs) != 0;
    b.firmwareMajor = resp[dev::kFirmwareMajorByte] & dev::kFirmwareMajorMask;
    b.firmwareMinor = resp[dev::kFirmwareMinorByte];
    char firmware[16];
    // The minor version is printed in hex because the byte is BCD: major 2 with minor byte 0x45
    // gives "2.45", where decimal would show 69.
    std::snprintf(firmware, sizeof firmware, "%u.%02x", b.firmwareMajor, b.firmwareMinor);
    b.firmware = firmware;
    const unsigned version = resp[dev::kIpmiVersionByte];
    // The major version sits in the low four bits and the minor in the high four: 0x02 gives "2.0"
    // and 0x51 gives "1.5".
    b.ipmiVersion = std::to_string(version & 0x0FU) + "." + std::to_string(version >> 4);
    return status;
}

// Asks for the system power statistics. The multi-byte fields are little-endian byte arrays in the
// record, hence the le16 and le32 conversions.
int collectPowerReading(Snapshot &snap) {
    const uint8_t req[4] = {ipmi::power::kReadingModeSystem, 0, 0, 0};
    uint8_t resp[sizeof(PowerReadingRecord)] = {};
    uint32_t len = sizeof req;
    const int status = IPMIGetPowerReading(&len, sizeof resp, req, resp);
    snap.powerReading = PowerReadingSnapshot{};
    if (status != STATUS_OK)
        return status;
    PowerReadingRecord p;
    std::memcpy(&p, resp, sizeof p);
    PowerReadingSnapshot &r = snap.powerReading;
    r.currentW = le16(p.currentPower);
    r.minimumW = le16(p.minimumPower);
    r.maximumW = le16(p.maximumPower);
    r.averageW = le16(p.averagePower);
    r.timestamp = le32(p.timestamp);
    r.periodMs = le32(p.reportingPeriod);
    r.readingState = p.readingState;
    return status;
}

// Reads the limit and then whether it is active. Both collectPowerLimit and changePowerLimit use
// it, and it takes no lock itself, so the caller must hold libraryMutex_.
int readPowerLimit(PowerLimitSnapshot *out) {
    const uint8_t req[4] = {0, 0, 0, 0};
    uint8_t resp[sizeof(PowerLimitRecord)] = {};
    uint32_t len = sizeof req;
    const int status = IPMIGetPowerLimit(&len, sizeof resp, req, resp);
    *out = PowerLimitSnapshot{};
    if (status != STATUS_OK)
        return status;
    PowerLimitRecord p;
    std::memcpy(&p, resp, sizeof p);
    out->exceptionActions = p.exceptionActions;
    out->limitW = le16(p.powerLimit);
    out->correctionMs = le32(p.correctionTime);
    out->samplingS = le16(p.samplingPeriod);
    // The activation call doubles as a query with this request byte, so nothing is switched here.
    // If the query fails, the limit is still returned with STATUS_OK and `active` keeps its
    // default.
    uint8_t query = ipmi::power::kActivateQuery;
    uint8_t state[4] = {};
    uint32_t stateLen = 1;
    if (IPMIActivatePowerLimitFeature(&stateLen, sizeof state, &query, state) == STATUS_OK)
        out->active = state[0] == ipmi::power::kActivateOn;
    return status;
}

int collectPowerLimit(Snapshot &snap) {
    return readPowerLimit(&snap.powerLimit);
}

int collectRestorePolicy(Snapshot &snap) {
    // The same library call reads and sets the policy; the no-change code makes it a pure read.
    // setRestorePolicy passes a real policy in this byte instead.
    const uint8_t req[2] = {ipmi::restore_policy::kNoChange, 0x00};
    uint8_t resp[4] = {};
    uint32_t len = sizeof req;
    const int status = GetPowerPolicy(&len, sizeof resp, req, resp);
    // The policy is in the second answer byte. A failure stores 0, which a reader can tell from a
    // real 0 only by the part's status.
    snap.restorePolicy = status == STATUS_OK ? resp[1] : 0;
    return status;
}

int collectFanPolicy(Snapshot &snap) {
    uint8_t resp[4] = {};
    uint32_t len = 0;
    const int status = GetFanPolicy(&len, sizeof resp, nullptr, resp);
    snap.fanPolicy = status == STATUS_OK ? resp[1] : 0;
    return status;
}

using Collector = int (*)(Snapshot &);
// In bit order of part::*.
constexpr Collector kCollectors[part::kCount] = {
    collectSensors,       collectAlarms,    collectLeds,    collectDrives,       collectPsuStatus,
    collectPsuInventory,  collectFans,      collectPsuFans, collectMemory,       collectProcessors,
    collectBoard,         collectSel,       collectBmc,     collectPowerReading, collectPowerLimit,
    collectRestorePolicy, collectFanPolicy,
};

}  // namespace

const PartResult &Snapshot::result(Parts one) const {
    // A static empty result lets the function return a reference even for an unknown part.
    // Otherwise the reference points into this snapshot and lives no longer than it does.
    static const PartResult kNone;
    const size_t i = partIndex(one);
    return i < part::kCount ? results[i] : kNone;
}

// Returns the first match when names repeat, and nullptr when there is none. The pointer refers to
// an element of this snapshot, so the caller must keep the snapshot alive.
const SensorSnapshot *Snapshot::sensorByName(const std::string &name) const {
    for (const SensorSnapshot &s : sensors)
        if (s.name == name)
            return &s;
    return nullptr;
}

Model::Model(ModelOptions options) : options_(std::move(options)) {
    // An empty first snapshot means get() always has something to copy from and to return.
    current_ = std::make_shared<Snapshot>();
}

std::chrono::steady_clock::time_point Model::now() const {
    // The clock can be replaced through the options, and freshness follows it; the measured
    // duration of a collection uses the real steady clock.
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

// Must be called with mutex_ held. Age counts from the start of the collection: with a 1000 ms
// window and a start at 5.0 s, a request at 5.8 s reuses the part and one at 6.1 s does not. A
// part from an older epoch is stale at any age, and a zero window turns reuse off, as the metrics
// worker wants.
bool Model::fresh(Parts one, std::chrono::steady_clock::time_point since) const {
    const PartState &p = parts_[partIndex(one)];
    const std::chrono::milliseconds window =
        one == part::kPsuInventory ? options_.inventoryWindow : options_.reuseWindow;
    return p.valid && p.epoch == epoch_ && p.startedAt + window >= since && window.count() > 0;
}

// Returns a snapshot in which the requested parts are fresh, with at most one collection running
// at a time. A caller takes what is fresh, joins a running collection or starts its own for just
// the missing parts. Parts not asked for are carried over from earlier collections and may be old.
// Unknown bits are dropped, and a request for no parts returns the current snapshot at once.
SnapshotPtr Model::get(Parts parts) {
    parts &= part::kAll;
    std::unique_lock<std::mutex> lock(mutex_);
    auto since = now();
    bool joined = false;
    // Parts that the collection we waited for brought, fresh for this request
    // whatever the reuse window says.
    Parts shared = 0;
    for (;;) {
        Parts missing = 0;
        for (size_t i = 0; i < part::kCount; ++i) {
            const Parts one = 1U << i;
            if ((parts & one) != 0 && (shared & one) == 0 && !fresh(one, since))
                missing |= one;
        }
        if (missing == 0)
            return current_;
        if (collecting_) {
            // Join the collection under way once: what it brings is as fresh as
            // this request can have without a second pass over the library.
            const Parts brings = joined ? 0 : (collectingParts_ & missing);
            // Remembers the count so that the wait below can tell a finished collection from a
            // wakeup without one.
            const uint64_t before = collections_;
            joined = true;
            if (options_.onWait)
                options_.onWait();
            // Also waits while a further collection has already begun, so the loop resumes with no
            // collection running. mutex_ is released during the wait, which the collecting thread
            // needs in order to publish.
            done_.wait(lock, [&] { return collections_ != before && !collecting_; });
            // All parts of one collection are stamped with the same epoch, so its lowest part
            // stands for the rest: brings 0b0110 picks 0b0010, index 1. If a write came in
            // between, nothing is shared and the next pass treats the parts as missing.
            if (brings != 0 && parts_[partIndex(brings & -brings)].epoch == epoch_)
                shared |= brings;
            continue;
        }
        // Set while mutex_ is still held, so no second caller can pass the check above and start a
        // collection in parallel.
        collecting_ = true;
        collectingParts_ = missing;
        collectionStart_ = now();
        // Captured before the lock is released. A write during the collection raises epoch_, and
        // the parts stamped with this older value then count as stale.
        const uint64_t epoch = epoch_;
        // The work is done on a copy: a published snapshot is replaced, not modified, so callers
        // can go on reading theirs without a lock.
        auto next = std::make_shared<Snapshot>(*current_);
        // Reading the BMC is slow, so mutex_ is not held meanwhile. Others can still get fresh
        // parts, join the wait or invalidate. It also means mutex_ and libraryMutex_ are not held
        // together here, which rules out a lock order problem with the write methods.
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> library(libraryMutex_);
            collect(missing, next.get());
        }
        // Includes the time spent waiting for libraryMutex_, so a long write before it shows up in
        // this figure.
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        lock.lock();
        next->generation = collections_ + 1;
        next->takenAt = std::chrono::system_clock::now();
        for (size_t i = 0; i < part::kCount; ++i) {
            if ((missing & (1U << i)) == 0)
                continue;
            // The start and not the end is recorded, because a value may have been read right at
            // the beginning and must not pass for newer than that.
            parts_[i].startedAt = collectionStart_;
            parts_[i].epoch = epoch;
            parts_[i].valid = true;
        }
        current_ = std::move(next);
        // Has to change before the waiters are woken, since their condition compares it, and it
        // then equals the generation given to the snapshot above.
        ++collections_;
        lastCollectionTime_ = took;
        collecting_ = false;
        collectingParts_ = 0;
        done_.notify_all();
        // Our own collection serves us, also with a zero reuse window, unless a
        // write made it stale while it ran.
        if (epoch == epoch_)
            return current_;
        // The result was overtaken by a write, so the request begins again as if made now: what it
        // shared before no longer counts and it may join a running collection once more.
        since = now();
        shared = 0;
        joined = false;
    }
}

// Runs the collectors in bit order with libraryMutex_ held by the caller. Each part records its
// own status, so one failing query does not stop the others.
void Model::collect(Parts parts, Snapshot *into) {
    for (size_t i = 0; i < part::kCount; ++i) {
        if ((parts & (1U << i)) == 0)
            continue;
        PartResult &r = into->results[i];
        // Set also when the query fails: it says the part was tried, and the status says how that
        // went.
        r.collected = true;
        // With the inventory turned off the part is reported as failed with an empty list, and the
        // library is not asked at all.
        if ((1U << i) == part::kMemory && !options_.memoryInventory) {
            into->dimms.clear();
            r.status = STATUS_FAILED;
            continue;
        }
        r.status = kCollectors[i](*into);
    }
}

void Model::invalidate() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Raising the epoch makes every part stale at once, including those a running collection is
    // about to deliver. The current snapshot itself stays readable for those who hold it.
    ++epoch_;
}

int Model::withLibrary(const std::function<int()> &call) {
    // The mutex is not recursive, so `call` must not use a method that takes it again, such as a
    // write or a get() that has to collect. This method does not invalidate; a call that changes
    // BMC state needs a separate invalidate().
    std::lock_guard<std::mutex> library(libraryMutex_);
    return call();
}

WriteResult Model::changePowerLimit(const std::function<void(PowerLimitSnapshot &)> &change) {
    WriteResult result;
    {
        // Read, change and write happen under one lock, so no other change made through the model
        // can slip in between and be overwritten.
        std::lock_guard<std::mutex> library(libraryMutex_);
        PowerLimitSnapshot limit;
        result.status = readPowerLimit(&limit);
        // Nothing was written yet, so the collected parts stay valid on this early return.
        if (result.status != STATUS_OK)
            return result;
        // Runs with libraryMutex_ held, so the callback should only edit the limit and must not
        // call back into the model's library methods. Fields it leaves alone are written back as
        // read.
        change(limit);
        // Starts at zero, so any record field not set below is sent as 0.
        PowerLimitRecord p = {};
        p.exceptionActions = limit.exceptionActions;
        gsensor::detail::putLe16(p.powerLimit, limit.limitW);
        gsensor::detail::putLe32(p.correctionTime, limit.correctionMs);
        gsensor::detail::putLe16(p.samplingPeriod, limit.samplingS);
        uint8_t req[sizeof p];
        std::memcpy(req, &p, sizeof p);
        uint8_t resp[sizeof(PowerLimitRecord)] = {};
        uint32_t len = sizeof req;
        result.status = IPMISetPowerLimit(&len, sizeof resp, req, resp);
        result.completionCode = resp[0];
    }
    // Done after the library lock is released and also when the write failed, because a failed
    // call does not prove that the BMC state is unchanged.
    invalidate();
    return result;
}

WriteResult Model::activatePowerLimit(bool on) {
    WriteResult result;
    {
        std::lock_guard<std::mutex> library(libraryMutex_);
        // Uses the same one-byte request as the query in readPowerLimit, here with the on or off
        // code. The limit's values are not touched.
        uint8_t request = on ? ipmi::power::kActivateOn : ipmi::power::kActivateOff;
        uint8_t resp[4] = {};
        uint32_t len = 1;
        result.status = IPMIActivatePowerLimitFeature(&len, sizeof resp, &request, resp);
        result.completionCode = resp[0];
    }
    invalidate();
    return result;
}

WriteResult Model::setRestorePolicy(uint8_t policy) {
    WriteResult result;
    {
        std::lock_guard<std::mutex> library(libraryMutex_);
        const uint8_t req[2] = {policy, 0x00};
        uint8_t resp[4] = {};
        uint32_t len = sizeof req;
        result.status = GetPowerPolicy(&len, sizeof resp, req, resp);
    }
    // The next get() collects again and so shows the policy the BMC really holds, not the one
    // requested here.
    invalidate();
    return result;
}

WriteResult Model::setFanPolicy(uint8_t policy) {
    WriteResult result;
    {
        std::lock_guard<std::mutex> library(libraryMutex_);
        uint8_t resp[4] = {};
        uint32_t len = 1;
        result.status = SetFanPolicy(&len, sizeof resp, &policy, resp);
    }
    invalidate();
    return result;
}

// Sends the reset without request data. Everything collected before it is then treated as stale,
// so later requests ask the restarted BMC.
WriteResult Model::coldReset() {
    WriteResult result;
    {
        std::lock_guard<std::mutex> library(libraryMutex_);
        uint8_t resp[4] = {};
        uint32_t len = 0;
        result.status = IPMIColdReset(&len, sizeof resp, nullptr, resp);
    }
    invalidate();
    return result;
}

uint64_t Model::collections() const {
    // get() updates the counter under this mutex from whichever thread collected, so reading it
    // needs the lock too.
    std::lock_guard<std::mutex> lock(mutex_);
    return collections_;
}

std::chrono::microseconds Model::lastCollectionTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastCollectionTime_;
}

}  // namespace gsensord
