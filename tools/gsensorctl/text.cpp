// Text, number and JSON helpers of gsensorctl.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.hpp"
#include "gsensor.h"

namespace gsensorctl {

// Turns command-line text into checked values, and sensor data into printable text or JSON. The
// parsers report bad input by returning false and print nothing, so wording the error is left to
// the caller. JSON is built from the inside out: each JsonObject method stores its value already
// encoded, and dump() only joins the stored pieces. Text must therefore pass through jsonString()
// exactly once, and whatever is given to raw() or jsonArray() must already be valid JSON, because
// neither checks it.
bool Args::has(const std::string &name) const {
    for (const auto &o : options)
        if (o.first == name)
            return true;
    return false;
}

// Gives nullptr when the option is absent, otherwise a pointer into options that holds only while
// that list is unchanged.
const std::string *Args::value(const std::string &name) const {
    const std::string *found = nullptr;
    for (const auto &o : options)
        if (o.first == name)
            found = &o.second;  // the last one given wins
    return found;
}

std::string fieldText(const char *field, size_t cap) {
    size_t n = 0;
    // A field may fill all cap bytes without a terminator, so the bound is tested before the byte
    // is read.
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

std::string hex8(unsigned v) {
    char b[8];
    // Only the low byte is kept: 0x1C1 gives 0xC1.
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFFu);
    return b;
}

bool parseNumber(const std::string &text, unsigned long lo, unsigned long hi, unsigned long *out) {
    // strtoul accepts a minus sign and wraps the value, so -1 would turn into a huge number; signs
    // are refused before it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so an older error would
    // make a good number fail.
    errno = 0;
    char *end = nullptr;
    // Base 0 lets the prefix choose the base: 16, 0x10 and 020 all give sixteen.
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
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

// A word may hold several bytes: 0x2c01 and ff give 2c, 01, ff. After false, out still holds the
// bytes decoded before the bad part, so use it only after true. An empty word list gives true and
// no bytes.
bool parseHexBytes(const std::vector<std::string> &words, std::vector<uint8_t> *out) {
    out->clear();
    for (std::string w : words) {
        // A bare 0x is too short to be stripped and fails below, since x is no hex digit.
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

const char *sensorClassName(unsigned sensorClass) {
    switch (sensorClass) {
        case SENSOR_CLASS_THRESHOLD:
            return "threshold";
        case SENSOR_CLASS_DISCRETE:
            return "discrete";
        case SENSOR_CLASS_REDUNDANCY:
            return "redundancy";
        case SENSOR_CLASS_OEM:
            // The one name here that does not follow its constant.
            return "led";
        default:
            return "unknown";
    }
}

const char *statusName(int status) {
    switch (status) {
        case STATUS_OK:
            return "ok";
        case STATUS_FAILED:
            return "failed";
        case STATUS_SIZE_MISMATCH:
            return "answer of the wrong size";
        case STATUS_COMPLETION_CODE:
            return "BMC answered an error completion code";
        case STATUS_INVALID_ARGUMENT:
            return "invalid argument";
        case STATUS_INVALID_REQUEST:
            return "invalid request";
        case STATUS_OUT_OF_RANGE:
            return "out of range";
        default:
            return "unknown status";
    }
}

void usageError(const std::string &message) {
    // The message is an argument and not the format, so a percent sign in user input prints as it
    // is. Ending the program is left to the caller.
    std::fprintf(stderr, "gsensorctl: %s\nTry 'gsensorctl --help'.\n", message.c_str());
}

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Sensor texts are ASCII; anything else is shown as its byte value.
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

JsonObject &JsonObject::str(const std::string &key, const std::string &value) {
    members_.emplace_back(key, jsonString(value));
    return *this;
}
JsonObject &JsonObject::num(const std::string &key, long long value) {
    members_.emplace_back(key, std::to_string(value));
    return *this;
}
JsonObject &JsonObject::boolean(const std::string &key, bool value) {
    members_.emplace_back(key, value ? "true" : "false");
    return *this;
}
JsonObject &JsonObject::raw(const std::string &key, const std::string &json) {
    members_.emplace_back(key, json);
    return *this;
}
JsonObject &JsonObject::null(const std::string &key) {
    members_.emplace_back(key, "null");
    return *this;
}
// Members appear in the order they were added; a repeated key is written twice, as nothing looks
// for duplicates.
std::string JsonObject::dump() const {
    std::string out = "{";
    for (size_t i = 0; i < members_.size(); ++i) {
        if (i > 0)
            out += ",";
        out += jsonString(members_[i].first) + ":" + members_[i].second;
    }
    return out + "}";
}

std::string jsonArray(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ",";
        out += items[i];
    }
    return out + "]";
}

std::string jsonByteArray(const uint8_t *p, size_t n) {
    std::vector<std::string> items;
    for (size_t i = 0; i < n; ++i)
        items.push_back(std::to_string(p[i]));
    return jsonArray(items);
}

}  // namespace gsensorctl
