// The Prometheus text exposition format (exposition.hpp).
#include "metrics/exposition.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace gsensord::metrics {

// Collects metric samples in memory and renders them as text for a scraper. add() escapes and
// joins the labels into a block as soon as a sample arrives, while help texts and numbers are
// formatted when text() runs. Samples added in mixed order still come out grouped by family, in
// the order the families were first named.
std::string escapeLabelValue(const std::string &value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string escapeHelp(const std::string &help) {
    std::string out;
    for (char c : help) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string formatValue(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char buffer[40];
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    // Below 2^53 a double holds whole numbers exactly: 2e15 prints as "2000000000000000", where
    // %.15g would give "2e+15".
    if (value == std::floor(value) && std::fabs(value) < kExactIntegers) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    // The shortest text that reads back as the same double.
    for (int digits = 15; digits <= 17; ++digits) {
        // 0.1 already passes at 15 digits, 1.0/3 needs 16. 17 digits are enough for any finite
        // double, so the loop needs no failure case.
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (std::strtod(buffer, nullptr) == value)
            break;
    }
    return buffer;
}

void Exposition::add(const std::string &name, const std::string &help, const char *type,
                     const Labels &labels, double value) {
    auto it = families_.find(name);
    if (it == families_.end()) {
        it = families_.emplace(name, Family{}).first;
        // The first call fixes help and type; later calls for the name do not change them. The
        // type pointer is stored as it is, so its text must outlive this object.
        it->second.help = help;
        it->second.type = type;
        order_.push_back(name);
    }
    std::string block;
    if (!labels.empty()) {
        block += '{';
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i != 0)
                block += ',';
            block += labels[i].first + "=\"" + escapeLabelValue(labels[i].second) + '"';
        }
        block += '}';
    }
    // Blocks are compared as text, so the same labels in another order count as a different
    // series.
    if (!it->second.seen.emplace(block, true).second) {
        ++dropped_;
        return;
    }
    it->second.samples.emplace_back(std::move(block), value);
}

std::string Exposition::text() const {
    std::string out;
    for (const std::string &name : order_) {
        const Family &f = families_.at(name);
        out += "# HELP " + name + ' ' + escapeHelp(f.help) + '\n';
        out += "# TYPE " + name + ' ' + f.type + '\n';
        for (const auto &[labels, value] : f.samples)
            out += name + labels + ' ' + formatValue(value) + '\n';
    }
    return out;
}

}  // namespace gsensord::metrics
