// Server profiles: a line-based text description of a VirtualServer (see
// profiles/README.md), and the default server that tools and tests start from.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ipmi/sdr_layout.hpp"
#include "ipmi_transport.h"
#include "model/bounded_file.hpp"
#include "model/default_profile.hpp"
#include "record/sdr_record.hpp"
#include "vplatform/vplatform.hpp"

namespace vplatform {

namespace sdr = gsensor::sdr;

namespace {

// One key=value word, both halves still text. The value is converted only by the code that knows
// the key, so an error can quote it as it was written.
struct Field {
    std::string key;
    std::string value;
};

// Carries the line number to the helpers that may refuse input, so their messages name the line.
// fail never returns, and callers rely on that: the code after a failed check assumes that the
// check held.
class ProfileError {
public:
    explicit ProfileError(int line) : line_(line) {}
    [[noreturn]] void fail(const std::string &what) const {
        throw std::invalid_argument("profile line " + std::to_string(line_) + ": " + what);
    }

private:
    int line_;
};

// Splits a line into words; a double-quoted stretch keeps its blanks and loses
// its quotes. A '#' outside quotes starts a comment.
std::vector<std::string> splitWords(const std::string &line, const ProfileError &err) {
    // A quote may open in the middle of a word, so key="a b" is the single word key=a b. An
    // unquoted '#' ends the line even inside a word: a#b gives a.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else {
                word.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
            // Set by the quote itself, so that "" still counts as a word, an empty one.
            inWord = true;
        } else if (c == '#') {
            // The word collected so far is kept: the check after the loop pushes it.
            break;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // Runs of blanks produce no empty words. '\r' counts as a blank, so lines ending in
            // CRLF read like the others.
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    // Quotes cannot span lines, because each line is split on its own.
    if (quoted)
        err.fail("unterminated quote");
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

long long parseInteger(const std::string &text, const ProfileError &err, const std::string &key) {
    if (text.empty())
        err.fail("empty value for " + key);
    size_t used = 0;
    long long v = 0;
    try {
        // Base 0 lets the prefix choose the base: 32 and 0x20 are the same value, and a leading 0
        // means octal, so 010 is 8. Both text that is no number and a value too big for long long
        // end in the catch below.
        v = std::stoll(text, &used, 0);
    } catch (const std::exception &) {
        err.fail("bad number '" + text + "' for " + key);
    }
    // stoll stops at the first character it cannot use. Without this check 12x would pass as 12.
    if (used != text.size())
        err.fail("bad number '" + text + "' for " + key);
    return v;
}

// Reads a number as long long and narrows it only after the range check, so for uint8_t both 256
// and -1 are errors. T's limits must fit in long long: the maximum of uint64_t would become -1 in
// the comparison and refuse every value that is not negative.
template <typename T>
T number(const Field &f, const ProfileError &err) {
    const long long v = parseInteger(f.value, err, f.key);
    // A value must fit its field as written; nothing wraps.
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max())) {
        err.fail("value " + f.value + " out of range for " + f.key);
    }
    return static_cast<T>(v);
}

// Goes through parseInteger, so 0x1 is accepted as 1, while words such as yes or true are bad
// numbers.
bool flag(const Field &f, const ProfileError &err) {
    const long long v = parseInteger(f.value, err, f.key);
    if (v != 0 && v != 1)
        err.fail(f.key + " takes 0 or 1");
    return v == 1;
}

// Empty parts in the middle are kept and one after a final separator is not: "1,,2" gives three
// parts, "1,2," gives two, and empty text gives none. Callers that need a fixed count check it
// themselves. An empty part fails later in parseInteger.
std::vector<std::string> splitList(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

// Collects the hex digits first and pairs them afterwards, so separators need not fall between
// bytes. Empty text gives no bytes and no error, so callers that need a length check it.
Bytes hexBytes(const std::string &text, const ProfileError &err) {
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An x counts as a prefix only after a 0 that would start a new byte. In 0x12,0x34 each
        // such 0 is taken back and the digits left are 1234, giving 12 34. Prefixes also work with
        // no separator before them, as in 0x120x34. Any other x reaches the isxdigit check and
        // fails.
        if ((c == 'x' || c == 'X') && !digits.empty() && digits.back() == '0' &&
            digits.size() % 2 == 1) {
            digits.pop_back();  // a 0x prefix
            continue;
        }
        if (c == ' ' || c == ':' || c == ',')
            continue;
        // The cast matters: isxdigit is undefined for a negative char, which a byte above 0x7F can
        // be.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            err.fail("bad hex byte text '" + text + "'");
        digits.push_back(c);
    }
    // A lone digit is refused, so a byte needs its leading zero: 0x5 is an error and 0x05 is not.
    if (digits.size() % 2 != 0)
        err.fail("odd number of hex digits in '" + text + "'");
    Bytes out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// N is deduced from the array, so the limit follows the field's own size. The whole array is
// rewritten: with N = 4, the value 0102 gives 01 02 00 00, and nothing of an earlier value is
// left.
template <size_t N>
void fillBytes(uint8_t (&dst)[N], const Field &f, const ProfileError &err) {
    const Bytes b = hexBytes(f.value, err);
    if (b.size() > N)
        err.fail(f.key + " holds at most " + std::to_string(N) + " bytes");
    for (size_t i = 0; i < N; ++i)
        dst[i] = i < b.size() ? b[i] : 0;
}

// Turns the words from index first on into fields, in line order and with repeated keys kept.
// Callers apply them in turn, so the later of two equal keys usually wins.
std::vector<Field> fieldsOf(const std::vector<std::string> &words, size_t first,
                            const ProfileError &err) {
    std::vector<Field> fields;
    for (size_t i = first; i < words.size(); ++i) {
        // Only the first '=' splits, so a=b=c has the value b=c. An empty value passes here and is
        // left to the code that reads it.
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0)
            err.fail("expected key=value, got '" + words[i] + "'");
        fields.push_back({words[i].substr(0, eq), words[i].substr(eq + 1)});
    }
    return fields;
}

// Fields that the builder takes together, gathered over the line.
struct PendingSensor {
    // The keys may come in any order, while a builder call such as units or linear takes its
    // values together. They wait here until the line has been read. The initial values are what a
    // record gets for keys its line leaves out.
    Thresholds thresholds;
    uint8_t owner = 0x20, lun = 0;
    uint8_t unit = 0, modifier = 0, modhow = 0;
    int16_t m = 1, b = 0;
    int8_t rexp = 0, bexp = 0;

    // To be called once, after the last field of the line. Called earlier, it would hand over
    // defaults for keys still to come.
    void applyTo(Sensor &s) const {
        s.thresholds(thresholds)
            .owner(owner, lun)
            .units(unit, modifier, modhow)
            .linear(m, b, rexp, bexp);
    }
};

// The live state of a sensor: what Get Sensor Reading answers. False when `f`
// is no such key.
bool applyLiveField(Sensor &s, const Field &f, const ProfileError &err) {
    // Shared by record lines, through applySensorField, and by set lines. A key added here is
    // therefore accepted in both places. The false return lets each caller word its own error.
    const std::string &k = f.key;
    if (k == "reading") {
        s.reading(number<uint8_t>(f, err));
    } else if (k == "state") {
        s.state(number<uint16_t>(f, err));
    } else if (k == "states") {
        // Per share offset, from offset 0.
        const auto parts = splitList(f.value, ',');
        // states=1,0,4 gives offset 0 the state 1, offset 1 the state 0 and offset 2 the state 4.
        // Offsets beyond the list are not touched.
        for (size_t i = 0; i < parts.size(); ++i) {
            // A temporary field with the same key sends each part through the usual range check,
            // and the error still names states.
            s.shareState(static_cast<unsigned>(i), number<uint16_t>({k, parts[i]}, err));
        }
    } else if (k == "flags") {
        s.statusFlags(number<uint8_t>(f, err));
    } else if (k == "unavailable") {
        s.unavailable(flag(f, err));
    } else {
        return false;
    }
    return true;
}

// Handles one key of a record line. A value that stands alone goes straight to the sensor, and one
// that the builder takes in a group goes to p, which the caller applies afterwards. The live keys
// are tried last, so a key unknown here is refused only once applyLiveField has declined it too.
void applySensorField(Sensor &s, PendingSensor &p, const Field &f, const ProfileError &err) {
    const std::string &k = f.key;
    Thresholds &t = p.thresholds;
    if (k == "id") {
        s.recordId(number<uint16_t>(f, err));
    } else if (k == "number") {
        s.number(number<uint8_t>(f, err));
    } else if (k == "owner") {
        p.owner = number<uint8_t>(f, err);
    } else if (k == "lun") {
        p.lun = number<uint8_t>(f, err);
        // number only checks that the value fits the C++ type. Fields with a narrower range, like
        // this one of two bits, need a check of their own.
        if (p.lun > 3)
            err.fail("lun takes 0 to 3");
    } else if (k == "entity") {
        // entity=7.1 gives ID 7 and instance 1. A value with no dot has one part and is refused
        // before parts[1] is read.
        const auto parts = splitList(f.value, '.');
        if (parts.size() != 2)
            err.fail("entity takes ID.INSTANCE");
        s.entity(number<uint8_t>({k, parts[0]}, err), number<uint8_t>({k, parts[1]}, err));
    } else if (k == "type") {
        s.type(number<uint8_t>(f, err));
    } else if (k == "event") {
        s.readingType(number<uint8_t>(f, err));
    } else if (k == "share") {
        const uint8_t n = number<uint8_t>(f, err);
        if (n < 1 || n > 15)
            err.fail("share takes 1 to 15");
        s.shareCount(n);
    } else if (k == "ignore") {
        s.ignore(flag(f, err));
    } else if (k == "access") {
        const uint8_t a = number<uint8_t>(f, err);
        if (a > 3)
            err.fail("access takes 0 (none), 1 (readable), 2 (settable) or 3 (fixed)");
        s.thresholdAccess(a);
    } else if (k == "unit") {
        p.unit = number<uint8_t>(f, err);
    } else if (k == "modifier") {
        p.modifier = number<uint8_t>(f, err);
    } else if (k == "modhow") {
        p.modhow = number<uint8_t>(f, err);
        if (p.modhow > 2)
            err.fail("modhow takes 0 to 2");
    } else if (k == "format") {
        const uint8_t format = number<uint8_t>(f, err);
        if (format > 2)
            err.fail("format takes 0, 1 or 2");
        s.analogFormat(format);
    } else if (k == "m" || k == "b") {
        const int16_t v = number<int16_t>(f, err);
        // This is the range of a signed 10-bit number, narrower than the int16_t that holds it.
        if (v < -512 || v > 511)
            err.fail(k + " takes -512 to 511");
        (k == "m" ? p.m : p.b) = v;
    } else if (k == "rexp" || k == "bexp") {
        const int8_t v = number<int8_t>(f, err);
        // This is the range of a signed 4-bit number.
        if (v < -8 || v > 7)
            err.fail(k + " takes -8 to 7");
        (k == "rexp" ? p.rexp : p.bexp) = v;
    } else if (k == "mask") {
        s.readingMask(number<uint16_t>(f, err));
    } else if (k == "readable") {
        const uint8_t mask = number<uint8_t>(f, err);
        if (mask > 0x3F)
            err.fail("readable takes a 6-bit mask");
        t.readableMask = mask;
    } else if (k == "thresholds") {
        const auto parts = splitList(f.value, ',');
        if (parts.size() != 6)
            err.fail("thresholds takes LNC,LC,LNR,UNC,UC,UNR");
        // The pointers stand in the order of the values on the line, lower thresholds first and
        // each side starting with the non-critical one. So thresholds=10,5,2,80,90,100 sets lnc to
        // 10, lc to 5, lnr to 2, unc to 80, uc to 90 and unr to 100. The values are raw bytes, not
        // converted units.
        uint8_t *dst[6] = {&t.lnc, &t.lc, &t.lnr, &t.unc, &t.uc, &t.unr};
        for (size_t i = 0; i < 6; ++i)
            *dst[i] = number<uint8_t>({k, parts[i]}, err);
    } else if (k == "packed") {
        s.packedName(flag(f, err));
    } else if (k == "device") {
        s.fruDevice(number<uint8_t>(f, err));
    } else if (!applyLiveField(s, f, err)) {
        err.fail("unknown key '" + k + "'");
    }
}

// One key of a section and what it does with its value.
template <typename State>
struct SectionKey {
    // Only the pointer is kept, so the text must outlive the table. String literals do.
    const char *name;
    // Gets the state as an argument and does not hold it, so one table can serve any number of
    // servers.
    std::function<void(State &, const Field &, const ProfileError &)> apply;
};

// A key whose value is a number of type T, stored as it is in `member`.
template <typename T, typename State, typename Member>
SectionKey<State> numberKey(const char *name, Member State::*member) {
    // T is named by the caller and sets the accepted range, while Member is deduced from the
    // field. The two may differ, so the member must be able to hold every T: the assignment itself
    // checks nothing.
    return {name, [member](State &state, const Field &f, const ProfileError &err) {
                state.*member = number<T>(f, err);
            }};
}

// A number key whose value may not pass `most`: above it, `limit` is the error.
template <typename T, typename State, typename Member>
SectionKey<State> numberKey(const char *name, Member State::*member, T most, const char *limit) {
    // The limit is inclusive. For manufacturer, 0xFFFFFF is stored and 0x1000000 is an error
    // although it fits uint32_t.
    return {name, [member, most, limit](State &state, const Field &f, const ProfileError &err) {
                const T v = number<T>(f, err);
                if (v > most)
                    err.fail(limit);
                state.*member = v;
            }};
}

// Takes only bool members, and through flag only the values 0 and 1.
template <typename State>
SectionKey<State> flagKey(const char *name, bool State::*member) {
    return {name, [member](State &state, const Field &f, const ProfileError &err) {
                state.*member = flag(f, err);
            }};
}

// N comes from the member's own array type, so a table entry cannot state a wrong length. Shorter
// values are padded with zeros by fillBytes.
template <typename State, size_t N>
SectionKey<State> bytesKey(const char *name, uint8_t (State::*member)[N]) {
    return {name, [member](State &state, const Field &f, const ProfileError &err) {
                fillBytes(state.*member, f, err);
            }};
}

// Each field of a section through the key it names; a key the section does not
// have is an error.
template <typename State>
void applySection(State &state, const std::vector<Field> &fields,
                  const std::vector<SectionKey<State>> &keys, const ProfileError &err) {
    // Fields are applied one by one in line order, so a repeated key takes its last value. An
    // error leaves the fields before it already stored in state.
    for (const Field &f : fields) {
        const auto key = std::find_if(keys.begin(), keys.end(),
                                      [&f](const SectionKey<State> &k) { return f.key == k.name; });
        if (key == keys.end())
            err.fail("unknown key '" + f.key + "'");
        key->apply(state, f, err);
    }
}

// The table is built on the first call and reused. Its entries hold member pointers and no
// reference to d, which is what allows it to be static.
void applyDevice(DeviceId &d, const std::vector<Field> &fields, const ProfileError &err) {
    static const std::vector<SectionKey<DeviceId>> keys = {
        numberKey<uint8_t>("id", &DeviceId::deviceId),
        numberKey<uint8_t>("revision", &DeviceId::deviceRevision),
        numberKey<uint8_t>("fwmajor", &DeviceId::firmwareMajor),
        numberKey<uint8_t>("fwminor", &DeviceId::firmwareMinor),
        numberKey<uint8_t>("ipmi", &DeviceId::ipmiVersion),
        numberKey<uint8_t>("support", &DeviceId::additionalSupport),
        numberKey<uint32_t>("manufacturer", &DeviceId::manufacturerId, 0xFFFFFF,
                            "manufacturer takes 3 bytes"),
        numberKey<uint16_t>("product", &DeviceId::productId),
        {"aux",
         [](DeviceId &state, const Field &f, const ProfileError &error) {
             const Bytes b = hexBytes(f.value, error);
             // Exactly four bytes are required here, while bytesKey would pad a shorter value. The
             // check also keeps b[i] within bounds.
             if (b.size() != 4)
                 error.fail("aux takes four bytes AA:BB:CC:DD");
             for (size_t i = 0; i < 4; ++i)
                 state.auxRevision[i] = b[i];
         }},
        flagKey("aux_present", &DeviceId::withAuxRevision),
    };
    applySection(d, fields, keys, err);
}

// Keys that the line leaves out keep the value they had, so several bmc lines add up. esr is read
// as an int, so a negative value is accepted as well.
void applyBmc(BmcState &b, const std::vector<Field> &fields, const ProfileError &err) {
    static const std::vector<SectionKey<BmcState>> keys = {
        numberKey<uint8_t>("restore", &BmcState::restorePolicy, 2, "restore takes 0, 1 or 2"),
        numberKey<uint8_t>("restoremask", &BmcState::restoreSupportMask),
        numberKey<uint8_t>("fanpolicy", &BmcState::fanPolicy),
        numberKey<int>("esr", &BmcState::esrCapabilities),
    };
    applySection(b, fields, keys, err);
}

// Each key is checked against the width of its own type alone. No key is compared with another, so
// min, max and average may be given in any order.
void applyPower(PowerState &p, const std::vector<Field> &fields, const ProfileError &err) {
    static const std::vector<SectionKey<PowerState>> keys = {
        numberKey<uint16_t>("current", &PowerState::currentPower),
        numberKey<uint16_t>("min", &PowerState::minimumPower),
        numberKey<uint16_t>("max", &PowerState::maximumPower),
        numberKey<uint16_t>("average", &PowerState::averagePower),
        numberKey<uint32_t>("timestamp", &PowerState::timestamp),
        numberKey<uint32_t>("period", &PowerState::reportingPeriod),
        numberKey<uint8_t>("state", &PowerState::readingState),
        numberKey<uint8_t>("actions", &PowerState::exceptionActions),
        numberKey<uint16_t>("limit", &PowerState::powerLimit),
        numberKey<uint32_t>("correction", &PowerState::correctionTime),
        numberKey<uint16_t>("sampling", &PowerState::samplingPeriod),
        numberKey<uint8_t>("active", &PowerState::limitActive),
    };
    applySection(p, fields, keys, err);
}

// All four values are hex byte text, not numbers: bounds=10 stores the byte 0x10, followed by
// zeros if the array is longer.
void applyPowerCap(PowerCapState &p, const std::vector<Field> &fields, const ProfileError &err) {
    static const std::vector<SectionKey<PowerCapState>> keys = {
        bytesKey("activation", &PowerCapState::activationStatus),
        bytesKey("bounds", &PowerCapState::capBounds),
        bytesKey("status", &PowerCapState::controlStatus),
        bytesKey("data", &PowerCapState::controlData),
    };
    applySection(p, fields, keys, err);
}

// Where a record came from, for messages.
struct RecordOrigin {
    int line = 0;
};

// A raw record consists of bytes alone, so its name is decoded from its ID string. The bytes stay
// in a local variable because the view only points at them.
std::string recordName(const Sensor &s) {
    if (s.kind() != RecordKind::Raw)
        return s.name();
    const Bytes bytes = s.sdrBytes();
    return record::idString(record::View{bytes.data(), bytes.size()});
}

std::string describe(const Sensor &s, int line) {
    const std::string name = recordName(s);
    char id[16];
    std::snprintf(id, sizeof id, "0x%04X", s.recordIdValue());
    // Records of a dump file have no line.
    return (name.empty() ? "record " + std::string(id) : "'" + name + "'") +
           (line > 0 ? " (line " + std::to_string(line) + ")" : std::string());
}

// The mask keeps the text to two digits, so it always fits the buffer: 12 gives 0x0C.
std::string hex8(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
    return text;
}

// What the library cannot take whole, and sensor numbers given twice.
void checkLimits(VirtualServer &server, const std::vector<int> &lines) {
    auto &records = server.records();
    // Doubles as the index of the first record that no longer fits. If it were 100, then 103
    // records would give a warning of 3 dropped, starting at records[100].
    constexpr size_t kMaxRecords = GSENSOR_SDR_CACHE_SLOTS - 1;
    if (records.size() > kMaxRecords) {
        server.warnings().push_back(
            std::to_string(records.size()) + " records: the SDR cache keeps " +
            std::to_string(kMaxRecords) + ", so the " +
            std::to_string(records.size() - kMaxRecords) + " records from " +
            describe(records[kMaxRecords], lines[kMaxRecords]) + " on are dropped");
    }
    // Sensor numbers by owner, LUN and number, in repository order.
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, size_t> firstUse;
    size_t sensors = 0;
    // The record count serves as "none found yet", since no index can reach it.
    size_t firstDroppedRecord = records.size();
    for (size_t i = 0; i < records.size(); ++i) {
        const Bytes bytes = records[i].sdrBytes();
        const record::View r{bytes.data(), bytes.size()};
        if (!record::describesSensors(r))
            continue;
        const uint8_t first = record::sensorNumber(r);
        const unsigned count = record::shareCount(r);
        // Marks the first record whose sensors do not all fit. With a limit of 10 and 8 counted so
        // far, a record shared by 3 sensors makes 11 and is marked. A total above the limit means
        // that some record crossed it, so the index used in the last warning is valid.
        if (firstDroppedRecord == records.size() && sensors + count > GSENSOR_MAX_ACTIVE_SENSORS)
            firstDroppedRecord = i;
        sensors += count;
        const uint8_t owner = bytes[sdr::kOwnerOffset];
        const uint8_t lun = bytes[sdr::kLunOffset] & 0x03;
        // A shared record takes a run of numbers: first 0x30 with a count of 3 uses 0x30, 0x31 and
        // 0x32. n is wider than a byte, so the run stops after 0xFF and does not wrap to 0.
        for (unsigned n = first; n < first + count && n <= 0xFF; ++n) {
            const auto key = std::make_tuple(owner, lun, static_cast<uint8_t>(n));
            // emplace leaves an existing entry alone, so a third use of a number is reported
            // against the first record, not the second.
            const auto [it, added] = firstUse.emplace(key, i);
            if (!added) {
                server.warnings().push_back(
                    "sensor number " + hex8(n) + " of " + describe(records[i], lines[i]) +
                    " is already used by " + describe(records[it->second], lines[it->second]));
            }
        }
    }
    if (sensors > GSENSOR_MAX_ACTIVE_SENSORS) {
        server.warnings().push_back(
            std::to_string(sensors) + " sensors: the active sensor table keeps at most " +
            std::to_string(GSENSOR_MAX_ACTIVE_SENSORS) + ", so sensors from " +
            describe(records[firstDroppedRecord], lines[firstDroppedRecord]) + " on are dropped");
    }
}

// `set NAME key=value ...` or `set number=N key=value ...`: the live state of a
// record already described (a raw or dumped record is named by its ID string).
void applySet(VirtualServer &server, const std::vector<std::string> &words,
              const ProfileError &err) {
    std::vector<Field> fields;
    Sensor *target = nullptr;
    // A second word without '=' is taken as the name, so a name containing '=' cannot be used
    // here. Lines that build a record refuse such names too.
    if (words.size() >= 2 && words[1].find('=') == std::string::npos) {
        // Only records from lines above are present yet, so a set line must follow the record it
        // changes. Where two records share a name, the first one is set.
        for (Sensor &s : server.records()) {
            if (recordName(s) == words[1]) {
                target = &s;
                break;
            }
        }
        if (target == nullptr)
            err.fail("no record named '" + words[1] + "' to set");
        fields = fieldsOf(words, 2, err);
    } else {
        fields = fieldsOf(words, 1, err);
        // number= must be the first field because it selects the record. It is erased below, since
        // applyLiveField does not know that key and would refuse it.
        if (fields.empty() || fields.front().key != "number")
            err.fail("set needs a NAME or number= first");
        const uint8_t n = number<uint8_t>(fields.front(), err);
        target = server.findByNumber(n);
        if (target == nullptr)
            err.fail("no sensor number " + hex8(n) + " to set");
        fields.erase(fields.begin());
    }
    if (fields.empty())
        err.fail("set names no reading or state");
    for (const Field &f : fields) {
        if (!applyLiveField(*target, f, err))
            err.fail("set takes reading, state, states, flags or unavailable, not '" + f.key + "'");
    }
}

// The record IDs of a profile's records. Each names one record: Get SDR finds a
// record by its ID, so a second record with an ID would make the chain of next
// IDs run back into the first and never end. 0xFFFF ends the chain and 0x0000
// asks for the first record, so neither can name a record further on.
class RecordIds {
public:
    // Call this after the line's id= has been applied, or the ID checked would not be the final
    // one. first is true only for the record at index 0.
    void take(const Sensor &s, bool first, int line, const ProfileError &err) {
        const uint16_t id = s.recordIdValue();
        if (id == sdr::kLastRecordId)
            err.fail(
                "record ID 0xFFFF marks the end of the repository: give the record another id=");
        if (id == sdr::kFirstRecordId && !first) {
            err.fail(
                "record ID 0x0000 asks for the first record: only the first record may have it");
        }
        // A failed emplace returns the entry already there, which holds the line of the record
        // that took the ID first. The error can then name both lines.
        const auto [it, added] = lineOf_.emplace(id, line);
        if (!added) {
            char text[8];
            std::snprintf(text, sizeof text, "%04X", id);
            err.fail("record ID 0x" + std::string(text) +
                     " is already used by the record of line " + std::to_string(it->second) +
                     ": each record needs an ID of its own");
        }
    }
    // Records of an SDR dump: their IDs were checked as the dump was read.
    void keep(const Sensor &s, int line) { lineOf_.emplace(s.recordIdValue(), line); }

private:
    // Record ID to the line that brought it. Dumped records are entered as well, so a later
    // profile record that reuses one of their IDs is refused.
    std::map<uint16_t, int> lineOf_;
};

// Keeps the final slash so that a file name can be appended directly: a/b.profile gives a/, and
// b.profile gives empty text.
std::string directoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Each line of `text` that holds words: its words, its number and the error
// that names it.
template <typename Handle>
void forEachLine(const std::string &text, Handle handle) {
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number matches what an editor shows.
        ++lineNumber;
        const ProfileError err(lineNumber);
        const std::vector<std::string> words = splitWords(line, err);
        // Handlers may read words[0] without a check because empty lines stop here.
        if (!words.empty())
            handle(words, lineNumber, err);
    }
}

// The lines a profile and a state file both take: bmc, power and pwrcap. False
// for another keyword.
bool applyBmcLine(BmcState &bmc, const std::vector<std::string> &words, const ProfileError &err) {
    // Both callers add their own error for a false return. A keyword added here becomes valid in
    // profiles and in state files alike.
    const std::string &keyword = words[0];
    if (keyword == "bmc") {
        applyBmc(bmc, fieldsOf(words, 1, err), err);
    } else if (keyword == "power") {
        applyPower(bmc.power, fieldsOf(words, 1, err), err);
    } else if (keyword == "pwrcap") {
        applyPowerCap(bmc.powerCap, fieldsOf(words, 1, err), err);
    } else {
        return false;
    }
    return true;
}

// Reads the text from top to bottom into server. After each line the bookkeeping at the end of the
// handler covers the records that line added, and checkLimits looks at the whole set last. baseDir
// is put before relative dump paths, so it must be empty or end in a slash.
void parseProfile(VirtualServer &server, const std::string &text, const std::string &baseDir) {
    std::vector<int> lines;  // profile line of each record
    RecordIds ids;
    forEachLine(
        text, [&](const std::vector<std::string> &words, int lineNumber, const ProfileError &err) {
            const std::string &keyword = words[0];

            if (keyword == "full" || keyword == "compact" || keyword == "eventonly" ||
                keyword == "fru" || keyword == "mc") {
                // A missing name would otherwise make the first field the name: in full number=5
                // the second word is caught here.
                if (words.size() < 2 || words[1].find('=') != std::string::npos) {
                    err.fail(keyword + " needs a NAME");
                }
                // The words are split into fields before the record is created, so malformed words
                // add no record.
                const std::vector<Field> fields = fieldsOf(words, 2, err);
                Sensor &s = keyword == "full"        ? server.fullSensor(words[1])
                            : keyword == "compact"   ? server.compactSensor(words[1])
                            : keyword == "eventonly" ? server.eventOnlySensor(words[1])
                            : keyword == "fru"       ? server.fruLocator(words[1])
                                                     : server.mcLocator(words[1]);
                PendingSensor pending;
                for (const Field &f : fields)
                    applySensorField(s, pending, f, err);
                // The grouped values are handed over even if the line gave none of them, so the
                // defaults of PendingSensor reach every record built here.
                pending.applyTo(s);
            } else if (keyword == "raw") {
                std::string hex;
                // The words are joined without blanks. That is harmless, because hexBytes ignores
                // separators and recognises a 0x prefix without one.
                for (size_t i = 1; i < words.size(); ++i)
                    hex += words[i];
                const Bytes bytes = hexBytes(hex, err);
                // This also protects the subtraction below, which is unsigned and would wrap for a
                // shorter record.
                if (bytes.size() < sdr::kHeaderBytes)
                    err.fail("raw record shorter than its 5-byte header");
                const size_t body = bytes.size() - sdr::kHeaderBytes;
                // The length byte counts the bytes after the header: a record of 48 bytes must
                // carry 43, which is 0x2B.
                if (bytes[sdr::kLengthOffset] != body) {
                    err.fail("raw record's length byte says " +
                             std::to_string(bytes[sdr::kLengthOffset]) +
                             " body bytes, the line gives " + std::to_string(body));
                }
                server.rawRecord(bytes);
            } else if (keyword == "sdrdump") {
                if (words.size() != 2)
                    err.fail("sdrdump takes one FILE");
                // An absolute path is used as written. Any other is taken relative to the
                // profile's folder, not to the folder the program runs in.
                const std::string path = words[1][0] == '/' ? words[1] : baseDir + words[1];
                try {
                    server.addSdrDump(path);
                } catch (const std::exception &e) {
                    // Raised again through err, so that the message also names the profile line
                    // that asked for the dump.
                    err.fail(e.what());
                }
            } else if (keyword == "set") {
                applySet(server, words, err);
            } else if (keyword == "device") {
                applyDevice(server.deviceId(), fieldsOf(words, 1, err), err);
            } else if (keyword == "psuinfo") {
                // -1 means "not given". Values read as uint8_t are 0 to 255 and cannot be mistaken
                // for it.
                int sensorNumber = -1;
                Bytes data;
                int completion = -1;
                for (const Field &f : fieldsOf(words, 1, err)) {
                    if (f.key == "number") {
                        sensorNumber = number<uint8_t>(f, err);
                    } else if (f.key == "cc") {
                        completion = number<uint8_t>(f, err);
                    } else if (f.key == "data") {
                        data = hexBytes(f.value, err);
                    } else {
                        err.fail("unknown key '" + f.key + "'");
                    }
                }
                if (sensorNumber < 0)
                    err.fail("psuinfo needs number=");
                // Room for the answer behind its six header bytes.
                if (data.size() > IPMI_TRANSPORT_MAX_RESPONSE - 6)
                    err.fail("psuinfo data too long");
                // A second psuinfo line for the same sensor replaces the data. The completion code
                // is written only when cc= is present, so one from an earlier line stays.
                server.bmc().psuInformation[static_cast<uint8_t>(sensorNumber)] = std::move(data);
                if (completion >= 0)
                    server.bmc().psuInformationCompletion[static_cast<uint8_t>(sensorNumber)] =
                        static_cast<uint8_t>(completion);
            } else if (keyword == "dimm") {
                if (words.size() < 2 || words[1].find('=') != std::string::npos) {
                    err.fail("dimm needs a SLOT");
                }
                // This capacity stands unless the line gives one. The value is stored as text and
                // not parsed.
                DimmSlot slot{words[1], "Not Installed"};
                for (const Field &f : fieldsOf(words, 2, err)) {
                    if (f.key != "capacity")
                        err.fail("unknown key '" + f.key + "'");
                    slot.capacity = f.value;
                }
                // Slots are listed in line order, and a repeated SLOT adds another entry.
                server.bmc().dimms.push_back(std::move(slot));
            } else if (!applyBmcLine(server.bmc(), words, err)) {
                err.fail("unknown keyword '" + keyword + "'");
            }
            // lines still has the size from before this line, so the loop visits just the new
            // records. A dump may add many, while a set or device line adds none and the loop does
            // nothing.
            for (size_t i = lines.size(); i < server.records().size(); ++i) {
                if (keyword == "sdrdump")
                    ids.keep(server.records()[i], lineNumber);
                else
                    ids.take(server.records()[i], i == 0, lineNumber, err);
            }
            // Gives each new record this line's number. It must follow the loop, which needs the
            // old size.
            lines.resize(server.records().size(), lineNumber);
        });
    checkLimits(server, lines);
}

}  // namespace

VirtualServer VirtualServer::fromProfileText(const std::string &text) {
    VirtualServer server;
    // Without a folder to start from, relative sdrdump paths are resolved against the working
    // directory of the process.
    parseProfile(server, text, std::string());
    return server;
}

VirtualServer VirtualServer::fromProfileFile(const std::string &path) {
    const std::string text = detail::readBoundedFile(path, "profile");
    // Only blank text is refused here. A file holding nothing but comments passes and gives a
    // server without records.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw std::invalid_argument("profile " + path + " is empty: it describes no server");
    VirtualServer server;
    parseProfile(server, text, directoryOf(path));
    return server;
}

VirtualServer VirtualServer::fromSdrDumpFile(const std::string &path) {
    VirtualServer server;
    server.addSdrDump(path);
    std::vector<int> lines(server.records().size(), 0);
    checkLimits(server, lines);
    return server;
}

void VirtualServer::applyStateText(const std::string &text) {
    // Changes the existing server in place. Keys not mentioned keep their values, and if a line
    // fails, the lines before it stay applied.
    forEachLine(text, [this](const std::vector<std::string> &words, int, const ProfileError &err) {
        if (!applyBmcLine(bmc(), words, err))
            err.fail("a state file holds bmc, power and pwrcap lines, not '" + words[0] + "'");
    });
}

VirtualServer VirtualServer::defaultServer() {
    // GSENSOR_PROFILE_DIR names a folder whose default.profile replaces the
    // built-in one, so an engineer can try an edited server without rebuilding.
    const char *dir = std::getenv("GSENSOR_PROFILE_DIR");
    // An empty variable counts as unset. Otherwise the path would become /default.profile in the
    // root folder.
    if (dir != nullptr && *dir != '\0') {
        const std::string path = std::string(dir) + "/default.profile";
        // A file that cannot be opened falls back to the built-in profile. One that opens but is
        // blank or has a bad line throws, so mistakes in an edited profile are not hidden.
        if (std::ifstream(path).good())
            return fromProfileFile(path);
    }
    return fromProfileText(detail::builtinDefaultProfile());
}

}  // namespace vplatform
