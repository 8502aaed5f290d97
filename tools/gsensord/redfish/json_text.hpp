// JSON text written straight into one string: the Redfish resources are made
// from a snapshot on every request, and an expanded sensor collection is a few
// hundred objects, so no document tree is built for them. The writer puts the
// commas itself; callers pair every begin with its end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace gsensord::redfish {

class JsonText {
public:
    JsonText() { out_.reserve(1024); }

    JsonText &beginObject() {
        comma();
        out_ += '{';
        needComma_ = false;
        return *this;
    }
    JsonText &endObject() {
        out_ += '}';
        needComma_ = true;
        return *this;
    }
    JsonText &beginArray() {
        comma();
        out_ += '[';
        needComma_ = false;
        return *this;
    }
    JsonText &endArray() {
        out_ += ']';
        needComma_ = true;
        return *this;
    }
    JsonText &key(std::string_view name) {
        comma();
        quoted(name);
        out_ += ':';
        needComma_ = false;
        return *this;
    }
    JsonText &string(std::string_view text) {
        comma();
        quoted(text);
        needComma_ = true;
        return *this;
    }
    JsonText &integer(long long value) {
        comma();
        out_ += std::to_string(value);
        needComma_ = true;
        return *this;
    }
    JsonText &boolean(bool value) {
        comma();
        out_ += value ? "true" : "false";
        needComma_ = true;
        return *this;
    }
    JsonText &null() {
        comma();
        out_ += "null";
        needComma_ = true;
        return *this;
    }
    // A number: `text` as it is when it is a JSON number ("1.80" keeps the
    // sensor's precision), else `value` in its shortest exact form.
    JsonText &number(double value, std::string_view text = {}) {
        comma();
        if (isJsonNumber(text)) {
            out_ += text;
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.15g", value);
            out_ += buf;
        }
        needComma_ = true;
        return *this;
    }
    // A value that is already JSON text (a member rendered before).
    JsonText &raw(std::string_view json) {
        comma();
        out_ += json;
        needComma_ = true;
        return *this;
    }

    // Shorthands for a key and its value.
    JsonText &field(std::string_view name, std::string_view text) { return key(name).string(text); }
    JsonText &field(std::string_view name, const char *text) {
        return key(name).string(std::string_view(text));
    }
    JsonText &field(std::string_view name, const std::string &text) {
        return key(name).string(text);
    }
    JsonText &field(std::string_view name, long long value) { return key(name).integer(value); }
    JsonText &field(std::string_view name, unsigned value) {
        return key(name).integer(static_cast<long long>(value));
    }
    JsonText &field(std::string_view name, int value) { return key(name).integer(value); }
    JsonText &flag(std::string_view name, bool value) { return key(name).boolean(value); }
    // {"@odata.id": uri}
    JsonText &link(std::string_view name, std::string_view uri) {
        return key(name).beginObject().field("@odata.id", uri).endObject();
    }

    const std::string &str() const { return out_; }
    std::string take() { return std::move(out_); }

    static bool isJsonNumber(std::string_view t);

private:
    void comma() {
        if (needComma_)
            out_ += ',';
    }
    void quoted(std::string_view text);

    std::string out_;
    bool needComma_ = false;
};

inline bool JsonText::isJsonNumber(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && t[i] == '-')
        ++i;
    if (i >= t.size() || t[i] < '0' || t[i] > '9')
        return false;
    if (t[i] == '0' && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9')
        return false;  // no leading zeros
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i;
    if (i < t.size() && t[i] == '.') {
        ++i;
        const size_t digits = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        if (i == digits)
            return false;
    }
    return i == t.size();
}

inline void JsonText::quoted(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += c;
        } else if (b < 0x20 || b >= 0x7F) {
            // The library's texts are ASCII; any other byte stands for the
            // character of that value.
            out_ += "\\u00";
            out_ += kHex[b >> 4];
            out_ += kHex[b & 0x0F];
        } else {
            out_ += c;
        }
    }
    out_ += '"';
}

}  // namespace gsensord::redfish
