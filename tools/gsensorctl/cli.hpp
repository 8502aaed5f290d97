// Shared pieces of gsensorctl: the run context, library calls with their
// diagnostic lines captured, text and JSON output helpers, the subcommands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace gsensorctl {

// Exit statuses of our own, kept above the library's status values (0..11).
constexpr int kExitUsage = 64;        // bad command line
constexpr int kExitNoSensor = 65;     // no active sensor of that name
constexpr int kExitNoInput = 66;      // profile or password file unreadable
constexpr int kExitUnavailable = 69;  // BMC unreachable, or LAN support not built
constexpr int kExitIo = 74;           // output file cannot be written

struct Context {
    bool json = false;
    bool verbose = false;
    bool lan = false;  // a real BMC: show progress while the SDR repository is read
    std::string profilePath;
    std::string user;          // --user
    std::string passwordFile;  // --password-file
};

// The password from --password-file (first line) or GSENSOR_IPMI_PASSWORD; false
// with a reason when neither gives one. The password itself is never printed.
bool readPassword(const Context &ctx, std::string *password, std::string *error);

// Runs one library call with its standard output captured; the captured
// diagnostic lines go to stderr with --verbose and are dropped otherwise.
int callLibrary(const Context &ctx, const std::function<int()> &call);

// Arguments of one subcommand, after the global options were taken out.
struct Args {
    std::vector<std::string> words;                            // positional
    std::vector<std::pair<std::string, std::string>> options;  // --name value / --name
    bool has(const std::string &name) const;
    const std::string *value(const std::string &name) const;
};

struct Command {
    const char *name;
    const char *usage;                      // after "gsensorctl [options] "
    const char *summary;                    // one line
    const char *help;                       // details, may be empty
    std::vector<std::string> valueOptions;  // options that take a value
    std::vector<std::string> flagOptions;   // options without value
    int (*run)(const Context &, const Args &);
};

const std::vector<Command> &commands();

// --- text and numbers -------------------------------------------------------

// Bytes of a fixed field up to its first NUL, never past `cap`.
std::string fieldText(const char *field, size_t cap);
std::string hexBytes(const uint8_t *p, size_t n, const char *sep = " ");
std::string hex8(unsigned v);
// Numbers in decimal or 0x hex; false when not a number or outside [lo, hi].
bool parseNumber(const std::string &text, unsigned long lo, unsigned long hi, unsigned long *out);
// "5e 2b 00", "5e2b00" or "0x5e 0x2b": false on a non-hex token or odd digit count.
bool parseHexBytes(const std::vector<std::string> &words, std::vector<uint8_t> *out);
const char *sensorClassName(unsigned sensorClass);
const char *statusName(int status);
void usageError(const std::string &message);  // to stderr, with a pointer to --help

// Minimal JSON building: values are already-encoded JSON texts.
std::string jsonString(const std::string &s);
class JsonObject {
public:
    JsonObject &str(const std::string &key, const std::string &value);
    JsonObject &num(const std::string &key, long long value);
    JsonObject &boolean(const std::string &key, bool value);
    JsonObject &raw(const std::string &key, const std::string &json);
    JsonObject &null(const std::string &key);
    std::string dump() const;

private:
    std::vector<std::pair<std::string, std::string>> members_;
};
std::string jsonArray(const std::vector<std::string> &items);
std::string jsonByteArray(const uint8_t *p, size_t n);

// --- ipmi_sim export --------------------------------------------------------

struct SimExportOptions {
    std::string directory;
    unsigned port = 0;
    std::string user;
    std::string password;
};
// Writes DIR/lan.conf and DIR/sim.cmds for the installed virtual server.
bool exportSimulatorConfig(const SimExportOptions &options, std::string *error);

}  // namespace gsensorctl
