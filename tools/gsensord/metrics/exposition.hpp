// The Prometheus text exposition format, version 0.0.4: metric families, each
// with its HELP and TYPE lines once and its samples together, label values and
// help texts escaped, and no series given twice.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gsensord::metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

// `\` `"` and line feeds of a label value as the format escapes them.
std::string escapeLabelValue(const std::string &value);
// `\` and line feeds of a HELP text.
std::string escapeHelp(const std::string &help);
// A sample value: integers as integers, others with every significant digit;
// NaN and the infinities as the format spells them.
std::string formatValue(double value);

class Exposition {
public:
    // Adds a sample to the family `name` (made on first use with its help and
    // type, "gauge" or "counter"). A sample whose labels repeat one of the same
    // family is dropped, and counted in droppedDuplicates().
    void add(const std::string &name, const std::string &help, const char *type,
             const Labels &labels, double value);
    std::string text() const;
    size_t droppedDuplicates() const { return dropped_; }

private:
    struct Family {
        std::string help;
        const char *type = "gauge";
        std::vector<std::pair<std::string, double>> samples;  // label block, value
        std::map<std::string, bool> seen;
    };
    std::vector<std::string> order_;
    std::map<std::string, Family> families_;
    size_t dropped_ = 0;
};

}  // namespace gsensord::metrics
