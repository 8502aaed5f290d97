// The component family: drive slots, the LED sensors and how full the System Event
// Log is.
#include <cstdint>
#include <cstring>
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

std::string yesNo(bool b) {
    return b ? "yes" : "no";
}

// The three queries take no words of their own; a stray word is a typing error.
bool takesNoWords(const Args &args, const char *command) {
    // Only the first stray word is quoted in the usage line, which is enough to show the user
    // where the typing error is. The caller must return the usage exit status on false, before it
    // calls the library.
    if (args.words.empty())
        return true;
    gsensor::tools::usageError(std::string(command) + " takes no arguments: " + args.words[0]);
    return false;
}

// --- drives -----------------------------------------------------------------

const char *driveState(uint32_t word) {
    // The fault bit is tested first, so a fault wins over presence. With the bits 1 read, 2
    // present and 4 fault, the words 6 and 7 give "failed", while 4 and 5 give "fault" because no
    // drive is reported in the slot.
    if (word & GSENSOR_DRIVE_FAULT)
        return (word & GSENSOR_DRIVE_PRESENT) ? "failed" : "fault";
    // Reached only without a fault bit, so the words 2 and 3 both give "present".
    if (word & GSENSOR_DRIVE_PRESENT)
        return "present";
    // Neither fault nor present is set here. Word 1 means that the slot was read and holds
    // nothing, so it is "empty". cmdDrives skips zero words, so "unknown" can reach its table only
    // for a word whose bits all lie outside the three known ones.
    return (word & GSENSOR_DRIVE_READ) ? "empty" : "unknown";
}

// Fetches one fixed-size record with a word per drive slot and shows it twice: as table rows for
// the slots that have something to say, and as the full array of raw words in the JSON.
int cmdDrives(const Context &ctx, const Args &args) {
    if (!takesNoWords(args, "drives"))
        return gsensor::tools::kExitUsage;
    // The buffer is exactly one record long and starts zeroed, so bytes that the library leaves
    // alone decode as zero words, which the loop below skips.
    uint8_t resp[sizeof(DriveStatusRecord)] = {};
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] { return DisksInfoGet(&len, sizeof resp, nullptr, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "DisksInfoGet", status);
    DriveStatusRecord record;
    // Copied rather than cast, because a byte array need not have the alignment of the record and
    // may not be read through another type.
    std::memcpy(&record, resp, sizeof record);
    // The field is decoded as unsigned and then made signed: 0xFFFFFFFF becomes -1, and a negative
    // value is taken below to mean that there is no drive slot sensor.
    const auto highest = static_cast<int32_t>(le32(record.highestDrive));

    std::vector<Row> rows;
    // Holds the word of each slot, zeros included, so that the index in the JSON array equals the
    // drive number. The rows leave out silent slots and therefore carry the number in a field of
    // their own.
    Json words = Json::array();
    for (unsigned k = 0; k < GSENSOR_DRIVE_SLOTS; ++k) {
        const uint32_t w = le32(record.drives[k]);
        // Must come before the zero test below, or the array would lose its slot numbering.
        words.push_back(w);
        if (w == 0)
            continue;  // no sensor spoke of this drive
        // Word 3, for example, gives read yes, present yes, fault no and the state "present". The
        // flags go out as booleans in the JSON and as yes or no in the text.
        rows.push_back(
            Row()
                .field("drive", k)
                .field("word", w)
                .field("read", Json(bool(w & GSENSOR_DRIVE_READ)), yesNo(w & GSENSOR_DRIVE_READ))
                .field("present", Json(bool(w & GSENSOR_DRIVE_PRESENT)),
                       yesNo(w & GSENSOR_DRIVE_PRESENT))
                .field("fault", Json(bool(w & GSENSOR_DRIVE_FAULT)), yesNo(w & GSENSOR_DRIVE_FAULT))
                .field("state", driveState(w)));
    }
    static const std::vector<Column> kColumns = {{"drive", "DRIVE", 5}, {"word", "WORD", 4},
                                                 {"read", "READ", 4},   {"present", "PRESENT", 7},
                                                 {"fault", "FAULT", 5}, {"state", "STATE", 0}};
    // The summary depends on the highest drive number and not on the number of rows, so it can
    // name a drive even when the table is empty.
    emitTable(ctx, Json{{"highest", highest}, {"drives", toJson(rows)}, {"words", words}}, kColumns,
              rows,
              highest < 0 ? std::string("no drive slot sensors\n")
                          : "highest drive number " + std::to_string(highest) + "\n");
    return STATUS_OK;
}

// --- leds -------------------------------------------------------------------

int cmdLeds(const Context &ctx, const Args &args) {
    if (!takesNoWords(args, "leds"))
        return gsensor::tools::kExitUsage;
    // Zero-filled at the size of the whole list. Only the records that the returned length covers
    // are read from it.
    std::vector<uint8_t> resp(GSENSOR_LED_LIST_BYTES, 0);
    // No request goes with this call, hence 0 on entry; on return the same variable holds the
    // length of the answer.
    uint32_t len = 0;
    int status = callLibrary(ctx, [&] {
        return OEMGetLEDSensorInfo(&len, static_cast<uint32_t>(resp.size()), nullptr, resp.data());
    });
    if (status != STATUS_OK)
        return failed(ctx, "OEMGetLEDSensorInfo", status);
    // Whole records only: the division drops a partial record at the end, so an answer of two and
    // a half records counts as 2.
    size_t count = len / sizeof(LedSensorRecord);
    // Caps the count at the slots of the list, whatever length the library reports, because the
    // count drives the copies out of the buffer below.
    if (count > GSENSOR_LED_LIST_SLOTS)
        count = GSENSOR_LED_LIST_SLOTS;

    std::vector<Row> rows;
    for (size_t i = 0; i < count; ++i) {
        LedSensorRecord r;
        // Each record is copied out at its byte offset, which makes the loop independent of the
        // alignment of the buffer.
        std::memcpy(&r, resp.data() + i * sizeof r, sizeof r);
        rows.push_back(Row()
                           .field("number", Json(r.sensorNumber), hex8(r.sensorNumber))
                           .field("name", fieldText(r.name, sizeof r.name))
                           .field("fault", fieldText(r.faultStateText, sizeof r.faultStateText))
                           .field("colour", fieldText(r.colorText, sizeof r.colorText))
                           .field("state", fieldText(r.stateText, sizeof r.stateText)));
    }
    static const std::vector<Column> kColumns = {{"number", "NUMBER", 6},
                                                 {"name", "NAME", 32},
                                                 {"fault", "FAULT", 8},
                                                 {"colour", "COLOUR", 7},
                                                 {"state", "STATE", 0}};
    // The count is that of the rows, after the cap. An empty list is no error: it prints "0 LED
    // sensors" and the command succeeds.
    emitTable(ctx, Json{{"count", rows.size()}, {"leds", toJson(rows)}}, kColumns, rows,
              std::to_string(rows.size()) + " LED sensors\n");
    return STATUS_OK;
}

// --- sel --------------------------------------------------------------------

const char *severityText(uint32_t severity) {
    // The values rise with the threshold that was passed. 0 is not a level but the mark of a
    // failed reading, and cmdSel relies on the same meaning when it sets its "read" field.
    switch (severity) {
        case 0:
            return "not read";
        case 1:
            return "below the upper thresholds";
        case 2:
            return "above upper non-critical";
        case 3:
            return "above upper critical";
        case 4:
            return "above upper non-recoverable";
        default:
            return "unknown";
    }
}

// Turns the fullness record into one row. The JSON has the same fields whether or not the sensor
// was read; only the text differs.
int cmdSel(const Context &ctx, const Args &args) {
    if (!takesNoWords(args, "sel"))
        return gsensor::tools::kExitUsage;
    uint8_t resp[sizeof(SelFullnessRecord)] = {};
    uint8_t req[1] = {0};  // must be present, never read
    uint32_t len = 0;
    int status =
        callLibrary(ctx, [&] { return GetSELFullSensorInfo(&len, sizeof resp, req, resp); });
    if (status != STATUS_OK)
        return failed(ctx, "GetSELFullSensorInfo", status);
    SelFullnessRecord record;
    std::memcpy(&record, resp, sizeof record);
    // The record stores its numbers as little-endian fields, so they are decoded one by one
    // instead of being used in place.
    const uint32_t number = le32(record.sensorNumber);
    const uint32_t severity = le32(record.severity);
    const uint32_t value = le32(record.value);
    // "read" is derived from the severity, since the record is not asked for a separate flag:
    // severity 0 gives false, 1 to 4 give true.
    Row row = Row()
                  .field("read", Json(severity != 0), yesNo(severity != 0))
                  .field("sensorNumber", Json(number), hex8(number))
                  .field("severity", Json(severity),
                         std::to_string(severity) + " (" + severityText(severity) + ")")
                  .json("severityText", severityText(severity))
                  .field("value", value);
    // With severity 0 the sensor number and value mean nothing to a reader, so a sentence replaces
    // the detail lines. For severity 2 the line reads "2 (above upper non-critical)".
    std::string text =
        severity == 0
            ? std::string(
                  "SEL fullness not available (capability query refused, or no "
                  "readable SEL_FULLNESS sensor)\n")
            : renderDetail(
                  row,
                  {{"sensorNumber", "Sensor number"}, {"severity", "Severity"}, {"value", "Value"}},
                  0, 16);
    emit(ctx, row.toJson(), text);
    // An unavailable reading still ends in success, because the library call itself worked. A
    // script has to look at "read" to tell the two cases apart.
    return STATUS_OK;
}

}  // namespace

// Ties each command word to its help texts and handler. The empty braces are the option lists:
// none of the three commands has an option, which matches the handlers' refusal of extra words.
GSENSORCTL_FAMILY(components,
                  {"components",
                   40,
                   {
                       {"drives",
                        "drives",
                        "drive slots 0-32: read, present, fault (DisksInfoGet)",
                        "Lists the drives that some drive-slot sensor speaks of; WORD is the\n"
                        "library's drive word (1 read, 2 present, 4 fault).",
                        {},
                        cmdDrives},
                       {"leds",
                        "leds",
                        "the LED sensors with fault state, colour and state (OEMGetLEDSensorInfo)",
                        "Each LED is read over IPMI; colour and state are shown only for an LED\n"
                        "that is on line.",
                        {},
                        cmdLeds},
                       {"sel",
                        "sel",
                        "how full the System Event Log is (GetSELFullSensorInfo)",
                        "Severity from the SEL_FULLNESS sensor's upper threshold bits; 0 when the\n"
                        "capability query refused or the sensor could not be read.",
                        {},
                        cmdSel},
                   }});

}  // namespace gsensorctl
