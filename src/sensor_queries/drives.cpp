// Drive slot status: which of the drives 0 to 32 are known, present and faulty,
// from the active drive-slot sensors named after their drive.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "active_sensors/active_sensors.hpp"
#include "active_sensors/handler_runner.hpp"
#include "common/diagnostics.hpp"
#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/sdr_layout.hpp"
#include "sensor_service.h"

namespace gsensor::detail {
namespace {

namespace reading_type = gsensor::sdr::reading_type;

constexpr int kLastDrive = GSENSOR_DRIVE_SLOTS - 1;
constexpr int kLedDegraded = 1;  // OEMGetLEDFaultState's code for a degraded LED
constexpr char kDrivePrefix[] = "HDD";
constexpr size_t kDrivePrefixLen = sizeof kDrivePrefix - 1;

enum class DriveName {
    Number,     // *number holds the drive number (may be above 32)
    NotADrive,  // no drive name, or a negative number
};

// Reads the number after "HDD" or "HDD_" the way "%d" would (blanks and a sign
// allowed), without the undefined result of "%d" on a number that does not fit:
// such numbers count as too large (or as negative).
DriveName driveNumberOf(const char *name, long *number) {
    if (std::strncmp(name, kDrivePrefix, kDrivePrefixLen) != 0)
        return DriveName::NotADrive;
    const char *digits = name + kDrivePrefixLen;
    char *end = nullptr;
    long n = std::strtol(digits, &end, 10);
    if (end == digits && *digits == '_') {
        ++digits;
        n = std::strtol(digits, &end, 10);
    }
    if (end == digits || n < 0)
        return DriveName::NotADrive;
    *number = n;
    return DriveName::Number;
}

enum class Scan { Done, TooManyDrives };

Scan scanDriveSensors(int32_t &highest, uint32_t (&words)[GSENSOR_DRIVE_SLOTS]) {
    highest = -1;
    for (unsigned i = 0; gsensor::detail::isActiveIndex(i); ++i) {
        SensorCacheEntry &entry = activeSensorTable[i];
        if (entry.info.sensorType != gsensor::sdr::sensor_type::kDriveSlot)
            continue;
        uint16_t stateWord = 0;
        if (gsensor::detail::readDynamicInfo(i, nullptr, &stateWord, nullptr) != 0)
            continue;
        long number = 0;
        if (driveNumberOf(entry.info.name, &number) != DriveName::Number)
            continue;
        if (number > kLastDrive)
            return Scan::TooManyDrives;
        const int drive = static_cast<int>(number);
        if (drive > highest)
            highest = drive;

        uint32_t &w = words[drive];
        const char *stateText = entry.info.state.stateText;
        switch (CSSSDRGetAttribute(entry.sdr, CSSD_ATTR_EVENT_READING_TYPE, 0)) {
            case reading_type::kSensorSpecific:
                // The slot's own status sensor decides: bits of earlier sensors go.
                w = GSENSOR_DRIVE_READ;
                if (strcasecmp(stateText, "failed") == 0)
                    w = GSENSOR_DRIVE_READ | GSENSOR_DRIVE_PRESENT | GSENSOR_DRIVE_FAULT;
                else if (strcasecmp(stateText, "present") == 0)
                    w = GSENSOR_DRIVE_READ | GSENSOR_DRIVE_PRESENT;
                break;
            case reading_type::kOem:
                if (OEMGetLEDFaultState(stateWord, entry.info.state.led.ledFaultStateText) ==
                    kLedDegraded)
                    w |= GSENSOR_DRIVE_FAULT;
                break;
            case reading_type::kPresence:
                w |= GSENSOR_DRIVE_READ;
                if (strcasecmp(stateText, "inserted") == 0)
                    w |= GSENSOR_DRIVE_READ | GSENSOR_DRIVE_PRESENT;
                break;
            default:
                gsensor::detail::diagLine("Unexpected drive sensor reading type, skipping");
                break;
        }
    }
    return Scan::Done;
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

// The response takes 136 bytes: a smaller capacity would be written past, so only
// exactly 136 is accepted. A failed table build passes its result on. A call
// refused for its arguments does not detach: it has attached nothing, and a detach
// would end the attachment of a handler running on another thread.
constexpr gsensor::detail::QueryRules kDisksInfoRules{
    {gsensor::detail::kNeedsLenResp, 0, UINT32_MAX, sizeof(DriveStatusRecord),
     sizeof(DriveStatusRecord), STATUS_INVALID_ARGUMENT},
    gsensor::detail::Attach::Yes,
    gsensor::detail::Build::IfEmpty,
    gsensor::detail::BuildFailure::PassResult};

GSENSOR_API int32_t DisksInfoGet(uint32_t *len, uint32_t capacity, const uint8_t *req,
                                 uint8_t *resp) {
    using gsensor::detail::Answer;
    return gsensor::detail::runQuery(kDisksInfoRules, len, capacity, req, resp, [&] {
        int32_t highest = -1;
        uint32_t words[GSENSOR_DRIVE_SLOTS] = {};
        if (scanDriveSensors(highest, words) == Scan::TooManyDrives)
            return Answer::failed(STATUS_SIZE_MISMATCH);
        DriveStatusRecord record;
        gsensor::detail::putLe32(record.highestDrive, static_cast<uint32_t>(highest));
        for (unsigned k = 0; k < GSENSOR_DRIVE_SLOTS; ++k)
            gsensor::detail::putLe32(record.drives[k], words[k]);
        std::memcpy(resp, &record, sizeof record);
        return Answer::ok(sizeof record);
    });
}

}  // extern "C"
