// The row model of gsensorctl: a subcommand puts each value it shows into a
// Row once, with its JSON value and its text; the same rows then give the table
// (or the "label  value" lines of a single record), the CSV and the --json
// document. Every --json document has the shape that
// tools/gsensorctl/gsensorctl.schema.json describes: "command", "exitStatus",
// "warnings", "error" when the command failed, and the command's own members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "registry.hpp"

namespace gsensorctl {

using Json = nlohmann::ordered_json;  // members keep the order they were added in

// A sensor text as a JSON string. The library's texts are ASCII; any other byte
// stands for the character of that value (so it reaches JSON as \u00XX).
Json jsonText(const std::string &bytes);

// Text for a terminal or a CSV file: control characters, DEL and bytes above
// 0x7E as \xNN, a backslash as \\, so that no text of a profile, dump or BMC
// can move the cursor or pass for another line.
std::string printable(const std::string &text);

// A number with its unit, as every --json document gives one: {"value", "unit"}.
Json quantity(std::optional<double> value, const std::string &unit);
// `value` with `decimals` digits after the point.
std::string fixed(double value, int decimals);

class Row {
public:
    // A number with its unit: {"value", "unit"} in JSON; "VALUE UNIT" in the
    // table (`absent` without a value); value and unit in columns of their own
    // in CSV.
    Row &quantity(const std::string &key, std::optional<double> value, const std::string &unit,
                  int decimals, const std::string &absent = "no reading");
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

    // For CSV: the value alone and the unit of `key` (the text and "" unless
    // set by quantity() or csv()).
    Row &csv(const std::string &key, std::string value, std::string unit);

    Json toJson() const;
    // The text of `key`; empty for a key without text.
    const std::string &textOf(const std::string &key) const;
    const std::string &csvValueOf(const std::string &key) const;
    const std::string *unitOf(const std::string &key) const;  // nullptr: no unit column

private:
    struct Field {
        std::string key;
        Json value;
        std::string text;
        bool inJson;
        bool inText;
        bool hasUnit = false;
        std::string csvValue;
        std::string unit;
    };
    Row &add(const std::string &key, Json value, std::string text, bool inJson, bool inText);
    Field *find(const std::string &key);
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
// A column whose fields carry a unit is followed by a "HEADER UNIT" column.
std::string renderCsv(const std::vector<Column> &columns, const std::vector<Row> &rows);

// One record as "label value" lines: `indent` blanks, the label padded to
// `labelWidth`, the field's text.
struct Label {
    const char *key;
    const char *label;
};
std::string renderDetail(const Row &row, const std::vector<Label> &labels, int indent,
                         int labelWidth);
// The same record as CSV: "FIELD,VALUE,UNIT", then one line per label.
std::string renderDetailCsv(const Row &row, const std::vector<Label> &labels);

// The words of the command that runs, for the "command" member ("sensors",
// "power limit set"); the subcommand's name unless a handler says more.
void setCommandWords(const std::string &words);
// A warning of the tool (content dropped from a dump, a profile line left out):
// "gsensorctl: warning: ..." on stderr, and in the "warnings" member.
void warn(const std::string &message);
// Why the command failed, for the "error" member (the message itself is the
// last complain()); `handler` and the completion code when they are known.
void setErrorDetail(const std::string &handler, std::optional<uint8_t> completionCode);

// The command's members of the JSON document with --json, the text otherwise.
// The text goes to standard output at once; the document when the run ends.
void emit(const Context &ctx, const Json &json, const std::string &text);
// A table: the JSON document with --json, CSV with --csv, else the table and
// `footer` (a closing line such as "12 active sensors").
void emitTable(const Context &ctx, const Json &json, const std::vector<Column> &columns,
               const std::vector<Row> &rows, const std::string &footer);
// One record: JSON, "FIELD,VALUE,UNIT" CSV, or the "label value" lines and `more`.
void emitDetail(const Context &ctx, const Json &json, const Row &row,
                const std::vector<Label> &labels, int labelWidth, const std::string &more = "");
// Whether anything was emitted on standard output so far.
bool emittedOutput();
// Forgets what the run emitted, warned and failed of: a new run (tests run
// several in one process).
void resetOutput();
// Ends the run: writes the JSON document (with --json), flushes standard
// output and returns `status`, or 74 when standard output could not be
// written (with a message on stderr).
int finishOutput(const Context &ctx, int status);
// The words of an exit status: "usage", "no such sensor", ... ("" if none).
const char *exitStatusName(int status);

// A subcommand that takes at most `most` words refuses more: a usage error
// naming the first extra word. True when the words are fine.
bool wordsAtMost(const Args &args, size_t most, const char *usage);

// Prints why a handler failed; in JSON mode also a status object on stdout.
// Without `detail`, the reason is the IPMI exchange that failed during the
// handler's call (exchange_watch.hpp), or the empty SDR repository a table
// build found. Returns the status, the program's exit status.
int failed(const Context &ctx, const char *handler, int status, const std::string &detail = "");
// A handler that sends one IPMI command failed: when the BMC answered an error
// completion code (seen by the exchange watch, or `cc` with
// STATUS_COMPLETION_CODE), the exit status is 3 and the message names the
// code; otherwise as failed().
int failedCommand(const Context &ctx, const char *handler, int status, uint8_t cc = 0);
// Why an OEM command was refused, from the completion code the BMC answered.
// Its name and, for 0xD4 over LAN, the privilege to try (none above admin).
std::string completionDetail(const Context &ctx, uint8_t cc);
// "the BMC answered completion code 0xC1 (invalid command)".
std::string completionText(uint8_t cc);
// ": try --privilege admin" after a 0xD4 over LAN when there is a higher level; else "".
std::string privilegeHint(const Context &ctx, uint8_t cc);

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
