// The row model of gsensorctl: a subcommand puts each value it shows into a
// Row once, with its JSON value and its text; the same rows then give the table
// (or the "label  value" lines of a single record) and the --json document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "registry.hpp"

namespace gsensorctl {

using Json = nlohmann::ordered_json;  // members keep the order they were added in

// A sensor text as a JSON string. The library's texts are ASCII; any other byte
// stands for the character of that value (so it reaches JSON as \u00XX).
Json jsonText(const std::string &bytes);

class Row {
public:
    // Shown in both: `value` in JSON, `text` in the table.
    Row &field(const std::string &key, Json value, std::string text);
    Row &field(const std::string &key, const std::string &value);  // the text as it is
    Row &field(const std::string &key, const char *value);
    Row &field(const std::string &key, unsigned long long value);  // decimal text
    // Only in JSON, or only in the table.
    Row &json(const std::string &key, Json value);
    Row &json(const std::string &key, const std::string &value);
    Row &json(const std::string &key, const char *value);
    Row &text(const std::string &key, std::string text);

    Json toJson() const;
    // The text of `key`; empty for a key without text.
    const std::string &textOf(const std::string &key) const;

private:
    struct Field {
        std::string key;
        Json value;
        std::string text;
        bool inJson;
        bool inText;
    };
    Row &add(const std::string &key, Json value, std::string text, bool inJson, bool inText);
    std::vector<Field> fields_;
};

Json toJson(const std::vector<Row> &rows);

// A table: a header line, then one line per row; columns are two blanks apart,
// each padded to its width except the last.
struct Column {
    const char *key;
    const char *header;
    int width;
};
std::string renderTable(const std::vector<Column> &columns, const std::vector<Row> &rows);
// The same columns as CSV (RFC 4180): the headers, then one line per row.
std::string renderCsv(const std::vector<Column> &columns, const std::vector<Row> &rows);

// One record as "label value" lines: `indent` blanks, the label padded to
// `labelWidth`, the field's text.
struct Label {
    const char *key;
    const char *label;
};
std::string renderDetail(const Row &row, const std::vector<Label> &labels, int indent,
                         int labelWidth);

// The JSON document with --json, the text otherwise, on standard output.
void emit(const Context &ctx, const Json &json, const std::string &text);
// A table: the JSON document with --json, CSV with --csv, else the table and
// `footer` (a closing line such as "12 active sensors").
void emitTable(const Context &ctx, const Json &json, const std::vector<Column> &columns,
               const std::vector<Row> &rows, const std::string &footer);
// Whether anything was emitted on standard output so far.
bool emittedOutput();

// A subcommand that takes at most `most` words refuses more: a usage error
// naming the first extra word. True when the words are fine.
bool wordsAtMost(const Args &args, size_t most, const char *usage);

// Prints why a handler failed; in JSON mode also a status object on stdout.
// Without `detail`, the reason is the IPMI exchange that failed during the
// handler's call (exchange_watch.hpp), or the empty SDR repository a table
// build found. Returns the status, the program's exit status.
int failed(const Context &ctx, const char *handler, int status, const std::string &detail = "");
// Why an OEM command was refused, from the completion code the BMC answered.
std::string completionDetail(uint8_t cc);

// --- text and numbers -------------------------------------------------------

// Bytes of a fixed field up to its first NUL, never past `cap`.
std::string fieldText(const char *field, size_t cap);
std::string hexBytes(const uint8_t *p, size_t n, const char *sep = " ");
std::string hex8(unsigned v);   // 0x2A
std::string hex16(unsigned v);  // 0x002A
// "5e 2b 00", "5e2b00" or "0x5e 0x2b": false on a non-hex token or odd digit count.
bool parseHexBytes(const std::vector<std::string> &words, std::vector<uint8_t> *out);
Json jsonBytes(const uint8_t *p, size_t n);  // [94, 43, 0]
const char *sensorClassName(unsigned sensorClass);
const char *statusName(int status);

}  // namespace gsensorctl
