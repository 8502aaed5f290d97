// The row model, its two renderings, and the text helpers of gsensorctl.
#include "output.hpp"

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

Json jsonText(const std::string &bytes) {
    std::string utf8;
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

Row &Row::add(const std::string &key, Json value, std::string text, bool inJson, bool inText) {
    fields_.push_back(Field{key, std::move(value), std::move(text), inJson, inText});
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
Row &Row::field(const std::string &key, unsigned long long value) {
    return add(key, Json(value), std::to_string(value), true, true);
}
Row &Row::json(const std::string &key, Json value) {
    return add(key, std::move(value), "", true, false);
}
Row &Row::json(const std::string &key, const std::string &value) {
    return add(key, jsonText(value), "", true, false);
}
Row &Row::json(const std::string &key, const char *value) {
    return json(key, std::string(value));
}
Row &Row::text(const std::string &key, std::string text) {
    return add(key, Json(), std::move(text), false, true);
}

Json Row::toJson() const {
    Json out = Json::object();
    for (const Field &f : fields_)
        if (f.inJson)
            out[f.key] = f.value;
    return out;
}

const std::string &Row::textOf(const std::string &key) const {
    static const std::string kNone;
    for (const Field &f : fields_)
        if (f.inText && f.key == key)
            return f.text;
    return kNone;
}

Json toJson(const std::vector<Row> &rows) {
    Json out = Json::array();
    for (const Row &r : rows)
        out.push_back(r.toJson());
    return out;
}

namespace {
void appendPadded(std::string *out, const std::string &text, int width) {
    *out += text;
    for (int n = static_cast<int>(text.size()); n < width; ++n)
        *out += ' ';
}

template <typename TextOf>
std::string tableLine(const std::vector<Column> &columns, TextOf textOf) {
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
        bool last = i + 1 == columns.size();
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
std::string csvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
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
    auto line = [&](const std::function<std::string(const Column &)> &cell) {
        std::string out;
        for (size_t i = 0; i < columns.size(); ++i)
            out += (i > 0 ? "," : "") + csvField(cell(columns[i]));
        return out + "\n";
    };
    std::string out = line([](const Column &c) { return std::string(c.header); });
    for (const Row &r : rows)
        out += line([&](const Column &c) { return r.textOf(c.key); });
    return out;
}

std::string renderDetail(const Row &row, const std::vector<Label> &labels, int indent,
                         int labelWidth) {
    std::string out;
    for (const Label &l : labels) {
        out.append(static_cast<size_t>(indent), ' ');
        appendPadded(&out, l.label, labelWidth);
        out += row.textOf(l.key) + "\n";
    }
    return out;
}

namespace {
bool gEmitted = false;
}  // namespace

bool emittedOutput() {
    return gEmitted;
}

void emit(const Context &ctx, const Json &json, const std::string &text) {
    gEmitted = true;
    if (ctx.json) {
        // ASCII only; a byte that is no UTF-8 could not come from jsonText().
        std::string doc = json.dump(-1, ' ', true, Json::error_handler_t::replace);
        std::fputs((doc + "\n").c_str(), stdout);
    } else {
        std::fputs(text.c_str(), stdout);
    }
}

namespace {
// Handlers that build the SDR cache and the active sensor table first.
bool handlerBuildsTables(const char *handler) {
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
    gsensor::tools::usageError("unexpected argument '" + args.words[most] + "': usage: " + usage);
    return false;
}

void emitTable(const Context &ctx, const Json &json, const std::vector<Column> &columns,
               const std::vector<Row> &rows, const std::string &footer) {
    if (ctx.csv && !ctx.json) {
        gEmitted = true;
        std::fputs(renderCsv(columns, rows).c_str(), stdout);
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
    if (ctx.json)
        emit(ctx,
             Row().json("handler", handler).json("status", status).json("error", text).toJson(),
             "");
    return status;
}

std::string completionDetail(uint8_t cc) {
    using gsensor::ipmi::CompletionCode;
    std::string text = "the BMC answered completion code " + hex8(cc);
    switch (gsensor::ipmi::completionCodeOf(cc)) {
        case CompletionCode::InvalidCommand:
            return text + " (invalid command: the BMC does not know this OEM command)";
        case CompletionCode::InsufficientPrivilege:
            return text + " (insufficient privilege: try --privilege operator or admin)";
        default:
            return text;
    }
}

std::string fieldText(const char *field, size_t cap) {
    size_t n = 0;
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

bool parseHexBytes(const std::vector<std::string> &words, std::vector<uint8_t> *out) {
    out->clear();
    for (std::string w : words) {
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
            w = w.substr(2);
        if (w.empty() || w.size() % 2 != 0)
            return false;
        for (size_t i = 0; i < w.size(); i += 2) {
            int hi = hexDigit(w[i]), lo = hexDigit(w[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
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
