// The row model, its two renderings, and the text helpers of gsensorctl.
#include "output.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

#include "exchange_watch.hpp"
#include "gsensor.h"
#include "ipmi/ipmi.hpp"
#include "tool_common.hpp"

namespace gsensorctl {

// Each byte from 0x80 up becomes a two-byte UTF-8 sequence: 0xB0 gives 0xC0 | 2 = 0xC2, then 0x80
// | 0x30 = 0xB0. Text that is already UTF-8 would be encoded a second time, so callers pass raw
// bytes.
Json jsonText(const std::string &bytes) {
    std::string utf8;
    // Iterating as unsigned char matters: where char is signed, bytes above 0x7F would be negative
    // and pass the ASCII test below.
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return Json(std::move(utf8));
}

std::string printable(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Json quantity(std::optional<double> value, const std::string &unit) {
    return Json{{"value", value ? Json(*value) : Json()}, {"unit", jsonText(unit)}};
}

std::string fixed(double value, int decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals < 0 ? 0 : decimals, value);
    // No "-0.00".
    if (b[0] == '-' && std::strspn(b + 1, "0.") == std::strlen(b + 1))
        return b + 1;
    return b;
}

Row &Row::add(const std::string &key, Json value, std::string text, bool inJson, bool inText) {
    Field f{key,   std::move(value), std::move(text), inJson, inText,
            false, std::string(),    std::string()};
    f.csvValue = f.text;
    fields_.push_back(std::move(f));
    return *this;
}

Row::Field *Row::find(const std::string &key) {
    for (Field &f : fields_)
        if (f.key == key)
            return &f;
    return nullptr;
}

Row &Row::quantity(const std::string &key, std::optional<double> value, const std::string &unit,
                   int decimals, const std::string &absent) {
    const std::string number = value ? fixed(*value, decimals) : std::string();
    const std::string text = value ? number + (unit.empty() ? std::string() : " " + unit) : absent;
    add(key, gsensorctl::quantity(value, unit), text, true, true);
    return csv(key, value ? number : absent, unit);
}

Row &Row::csv(const std::string &key, std::string value, std::string unit) {
    if (Field *f = find(key)) {
        f->csvValue = std::move(value);
        f->unit = std::move(unit);
        f->hasUnit = true;
    }
    return *this;
}

Row &Row::field(const std::string &key, Json value, std::string text) {
    return add(key, std::move(value), std::move(text), true, true);
}
Row &Row::field(const std::string &key, const std::string &value) {
    return add(key, jsonText(value), value, true, true);
}
Row &Row::field(const std::string &key, const char *value) {
    return field(key, std::string(value));
}
// A negative argument would wrap to a huge number here, so signed values need the overload that
// takes Json and text.
Row &Row::field(const std::string &key, unsigned long long value) {
    return add(key, Json(value), std::to_string(value), true, true);
}
Row &Row::json(const std::string &key, Json value) {
    return add(key, std::move(value), "", true, false);
}
Row &Row::json(const std::string &key, const std::string &value) {
    return add(key, jsonText(value), "", true, false);
}
// Both Json and std::string can be built from a literal, so without this overload such a call
// would be ambiguous.
Row &Row::json(const std::string &key, const char *value) {
    return json(key, std::string(value));
}
Row &Row::text(const std::string &key, std::string text) {
    return add(key, Json(), std::move(text), false, true);
}

Json Row::toJson() const {
    // Starting from an object makes a row without JSON fields come out as {} instead of null.
    Json out = Json::object();
    for (const Field &f : fields_)
        if (f.inJson)
            out[f.key] = f.value;
    return out;
}

// The reference points into the row, so it holds only until another field is added. A missing key
// gives a blank cell, not an error.
const std::string &Row::textOf(const std::string &key) const {
    static const std::string kNone;
    for (const Field &f : fields_)
        if (f.inText && f.key == key)
            return f.text;
    return kNone;
}

const std::string &Row::csvValueOf(const std::string &key) const {
    static const std::string kNone;
    for (const Field &f : fields_)
        if (f.inText && f.key == key)
            return f.csvValue;
    return kNone;
}

const std::string *Row::unitOf(const std::string &key) const {
    for (const Field &f : fields_)
        if (f.inText && f.key == key)
            return f.hasUnit ? &f.unit : nullptr;
    return nullptr;
}

Json toJson(const std::vector<Row> &rows) {
    Json out = Json::array();
    for (const Row &r : rows)
        out.push_back(r.toJson());
    return out;
}

namespace {
void appendPadded(std::string *out, const std::string &raw, int width) {
    const std::string text = printable(raw);
    *out += text;
    for (int n = static_cast<int>(text.size()); n < width; ++n)
        *out += ' ';
}

template <typename TextOf>
std::string tableLine(const std::vector<Column> &columns, TextOf textOf) {
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
        bool last = i + 1 == columns.size();
        // Width 0 for the last column avoids trailing blanks.
        appendPadded(&line, textOf(columns[i]), last ? 0 : columns[i].width);
        if (!last)
            line += "  ";
    }
    return line + "\n";
}
}  // namespace

std::string renderTable(const std::vector<Column> &columns, const std::vector<Row> &rows) {
    std::string out = tableLine(columns, [](const Column &c) { return std::string(c.header); });
    for (const Row &r : rows)
        out += tableLine(columns, [&](const Column &c) { return r.textOf(c.key); });
    return out;
}

namespace {
// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
std::string csvField(const std::string &raw) {
    std::string text = printable(raw);
    if (text.find_first_of(",\"") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}
}  // namespace

std::string renderCsv(const std::vector<Column> &columns, const std::vector<Row> &rows) {
    std::vector<bool> withUnit(columns.size(), false);
    for (size_t i = 0; i < columns.size(); ++i)
        for (const Row &r : rows)
            withUnit[i] = withUnit[i] || r.unitOf(columns[i].key) != nullptr;
    std::string out;
    for (size_t i = 0; i < columns.size(); ++i) {
        out += (i > 0 ? "," : "") + csvField(columns[i].header);
        if (withUnit[i])
            out += "," + csvField(std::string(columns[i].header) + " UNIT");
    }
    out += "\n";
    for (const Row &r : rows) {
        for (size_t i = 0; i < columns.size(); ++i) {
            out += (i > 0 ? "," : "") + csvField(r.csvValueOf(columns[i].key));
            if (withUnit[i]) {
                const std::string *unit = r.unitOf(columns[i].key);
                out += "," + csvField(unit != nullptr ? *unit : std::string());
            }
        }
        out += "\n";
    }
    return out;
}

std::string renderDetailCsv(const Row &row, const std::vector<Label> &labels) {
    std::string out = "FIELD,VALUE,UNIT\n";
    for (const Label &l : labels) {
        const std::string *unit = row.unitOf(l.key);
        out += csvField(l.label) + "," + csvField(row.csvValueOf(l.key)) + "," +
               csvField(unit != nullptr ? *unit : std::string()) + "\n";
    }
    return out;
}

std::string renderDetail(const Row &row, const std::vector<Label> &labels, int indent,
                         int labelWidth) {
    std::string out;
    for (const Label &l : labels) {
        out.append(static_cast<size_t>(indent), ' ');
        appendPadded(&out, l.label, labelWidth);
        out += printable(row.textOf(l.key)) + "\n";
    }
    return out;
}

namespace {
bool gEmitted = false;
std::string gCommandWords;
Json gWarnings = Json::array();
Json gPayload = Json::object();
std::string gErrorHandler;
std::optional<uint8_t> gErrorCompletionCode;

void writeOut(const std::string &text) {
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), stdout);
}
}  // namespace

bool emittedOutput() {
    return gEmitted;
}

void resetOutput() {
    gEmitted = false;
    gCommandWords.clear();
    gWarnings = Json::array();
    gPayload = Json::object();
    gErrorHandler.clear();
    gErrorCompletionCode.reset();
}

void setCommandWords(const std::string &words) {
    gCommandWords = words;
}

void warn(const std::string &message) {
    gWarnings.push_back(jsonText(message));
    gsensor::tools::complain("warning: " + message);
}

void setErrorDetail(const std::string &handler, std::optional<uint8_t> completionCode) {
    gErrorHandler = handler;
    gErrorCompletionCode = completionCode;
}

void emit(const Context &ctx, const Json &json, const std::string &text) {
    gEmitted = true;
    if (ctx.json) {
        for (const auto &item : json.items())
            gPayload[item.key()] = item.value();
    } else {
        writeOut(text);
    }
}

void emitDetail(const Context &ctx, const Json &json, const Row &row,
                const std::vector<Label> &labels, int labelWidth, const std::string &more) {
    if (ctx.csv && !ctx.json) {
        gEmitted = true;
        writeOut(renderDetailCsv(row, labels));
        return;
    }
    emit(ctx, json, renderDetail(row, labels, 0, labelWidth) + more);
}

const char *exitStatusName(int status) {
    namespace t = gsensor::tools;
    switch (status) {
        case 0:
            return "ok";
        case t::kExitUsage:
            return "usage";
        case t::kExitNoSensor:
            return "no such sensor";
        case t::kExitNoInput:
            return "unreadable input";
        case t::kExitUnavailable:
            return "BMC unreachable";
        case t::kExitIo:
            return "write error";
        case t::kExitIncomplete:
            return "incomplete";
        case t::kExitNotServed:
            return "not served";
        case t::kExitAuthentication:
            return "user or password refused by the BMC";
        case t::kExitCredentials:
            return "user or password refused";
        case t::kExitNotOverLan:
            return "not over LAN";
        default:
            return statusName(status);
    }
}

int finishOutput(const Context &ctx, int status) {
    if (ctx.json) {
        Json doc = Json::object();
        doc["command"] = gCommandWords;
        doc["exitStatus"] = status;
        doc["warnings"] = gWarnings;
        if (status != 0) {
            Json error = Json::object();
            error["message"] = jsonText(gsensor::tools::lastComplaint());
            error["reason"] = exitStatusName(status);
            if (!gErrorHandler.empty())
                error["handler"] = gErrorHandler;
            if (gErrorCompletionCode) {
                error["completionCode"] = *gErrorCompletionCode;
                const char *name = completionCodeName(*gErrorCompletionCode);
                error["completionCodeName"] = name != nullptr ? name : "unknown";
            }
            doc["error"] = error;
        }
        for (const auto &item : gPayload.items())
            doc[item.key()] = item.value();
        // ASCII only; a byte that is no UTF-8 could not come from jsonText().
        writeOut(doc.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n");
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int err = errno;
        gsensor::tools::complain(std::string("cannot write standard output") +
                                 (err != 0 ? std::string(": ") + std::strerror(err) : ""));
        return gsensor::tools::kExitIo;
    }
    return status;
}

namespace {
// Handlers that build the SDR cache and the active sensor table first.
bool handlerBuildsTables(const char *handler) {
    // Names are compared exactly with the handler string given to failed(); one spelled
    // differently just loses the hint about the empty SDR cache.
    static const char *const kBuilders[] = {"GetActiveSensors", "SdrGetNumberOfEntries",
                                            "SdrGetEntryByIndex", "GetSensorsWithAlarm",
                                            "SensorGetInfo"};
    for (const char *b : kBuilders)
        if (std::strcmp(b, handler) == 0)
            return true;
    return false;
}
}  // namespace

bool wordsAtMost(const Args &args, size_t most, const char *usage) {
    if (args.words.size() <= most)
        return true;
    // Indexing is zero-based, so words[most] is the first extra word: with most = 1 and two words
    // it is words[1].
    gsensor::tools::usageError("unexpected argument '" + args.words[most] + "': usage: " + usage);
    return false;
}

void emitTable(const Context &ctx, const Json &json, const std::vector<Column> &columns,
               const std::vector<Row> &rows, const std::string &footer) {
    if (ctx.csv && !ctx.json) {
        gEmitted = true;
        writeOut(renderCsv(columns, rows));
        return;
    }
    emit(ctx, json, renderTable(columns, rows) + footer);
}

int failed(const Context &ctx, const char *handler, int status, const std::string &detail) {
    std::string text = std::string(handler) + " failed: status " + std::to_string(status) + " (" +
                       statusName(status) + ")";
    // Why, from what happened: the caller's reason, else the IPMI exchange that
    // failed during the call, else what the library's tables show.
    std::string why = detail.empty() ? failureSinceCall() : detail;
    if (detail.empty() && handlerBuildsTables(handler) && gw_numberOfSdrs == 0)
        why = "the SDR cache build found no records" + (why.empty() ? "" : ": " + why);
    if (!why.empty())
        text += ": " + why;
    gsensor::tools::complain(text);
    static_cast<void>(ctx);
    setErrorDetail(handler, failureCompletionCode());
    return status;
}

int failedCommand(const Context &ctx, const char *handler, int status, uint8_t cc) {
    std::optional<uint8_t> code = failureCompletionCode();
    if (status == STATUS_COMPLETION_CODE && !gsensor::ipmi::isOk(cc))
        code = cc;
    if (!code)
        return failed(ctx, handler, status);
    const int exitStatus = STATUS_COMPLETION_CODE;
    std::string text = std::string(handler) + " failed: status " + std::to_string(exitStatus) +
                       " (" + statusName(exitStatus) + "): ";
    // The refused request names its code itself ("Get Fan Policy (...) answered
    // completion code 0xC1 (invalid command)"); the code once, the hint last.
    const std::string why = failureSinceCall();
    if (why.find("answered completion code " + hex8(*code)) != std::string::npos)
        text += why;
    else
        text += completionText(*code) + (why.empty() ? "" : ", to " + why);
    text += privilegeHint(ctx, *code);
    gsensor::tools::complain(text);
    setErrorDetail(handler, code);
    return exitStatus;
}

std::string completionText(uint8_t cc) {
    const char *name = completionCodeName(cc);
    return "the BMC answered completion code " + hex8(cc) + " (" +
           (name != nullptr ? name : "unknown completion code") + ")";
}

std::string privilegeHint(const Context &ctx, uint8_t cc) {
    using gsensor::ipmi::CompletionCode;
    if (gsensor::ipmi::completionCodeOf(cc) != CompletionCode::InsufficientPrivilege || !ctx.lan)
        return std::string();
    // A higher level only when there is one above the session's.
    if (ctx.privilege == Privilege::User)
        return ": try --privilege operator (or admin)";
    if (ctx.privilege == Privilege::Operator)
        return ": try --privilege admin";
    return ": the user has no higher privilege to give";
}

std::string completionDetail(const Context &ctx, uint8_t cc) {
    return completionText(cc) + privilegeHint(ctx, cc);
}

std::string fieldText(const char *field, size_t cap) {
    size_t n = 0;
    // The bound is tested before the byte is read, so a field filled to cap without a NUL is not
    // overrun.
    while (n < cap && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

std::string hexBytes(const uint8_t *p, size_t n, const char *sep) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += sep;
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

namespace {
// The digit count is only a minimum width, so hex8() and hex16() mask first: 0x12A becomes 0x2A in
// hex8().
std::string hexValue(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}
}  // namespace

std::string hex8(unsigned v) {
    return hexValue(v & 0xFFu, 2);
}

std::string hex16(unsigned v) {
    return hexValue(v & 0xFFFFu, 4);
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

// On failure out keeps the bytes parsed before the bad token, so use it only after true. An empty
// word list succeeds with no bytes.
bool parseHexBytes(const std::vector<std::string> &words, std::vector<uint8_t> *out) {
    out->clear();
    for (std::string w : words) {
        // A bare "0x" is not stripped, and then fails because x is no hex digit.
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
            w = w.substr(2);
        // The even length also guarantees that w[i + 1] exists in the loop below.
        if (w.empty() || w.size() % 2 != 0)
            return false;
        for (size_t i = 0; i < w.size(); i += 2) {
            int hi = hexDigit(w[i]), lo = hexDigit(w[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            // The first digit is the high half: "5e" gives 5 << 4 | 14 = 94.
            out->push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
    }
    return true;
}

Json jsonBytes(const uint8_t *p, size_t n) {
    Json out = Json::array();
    for (size_t i = 0; i < n; ++i)
        out.push_back(p[i]);
    return out;
}

namespace {
struct Name {
    int value;
    const char *name;
};

// The first match wins, and values outside the table get the fallback, so callers never receive
// null from the tables here.
const char *nameOf(const Name *names, size_t count, int value, const char *otherwise) {
    for (size_t i = 0; i < count; ++i)
        if (names[i].value == value)
            return names[i].name;
    return otherwise;
}
}  // namespace

const char *sensorClassName(unsigned sensorClass) {
    static const Name kNames[] = {{SENSOR_CLASS_THRESHOLD, "threshold"},
                                  {SENSOR_CLASS_DISCRETE, "discrete"},
                                  {SENSOR_CLASS_REDUNDANCY, "redundancy"},
                                  {SENSOR_CLASS_OEM, "led"}};
    return nameOf(kNames, std::size(kNames), static_cast<int>(sensorClass), "unknown");
}

const char *statusName(int status) {
    static const Name kNames[] = {{STATUS_OK, "ok"},
                                  {STATUS_FAILED, "failed"},
                                  {STATUS_SIZE_MISMATCH, "answer of the wrong size"},
                                  {STATUS_COMPLETION_CODE, "BMC answered an error completion code"},
                                  {STATUS_INVALID_ARGUMENT, "invalid argument"},
                                  {STATUS_INVALID_REQUEST, "invalid request"},
                                  {STATUS_OUT_OF_RANGE, "out of range"}};
    return nameOf(kNames, std::size(kNames), status, "unknown status");
}

}  // namespace gsensorctl
