// gsensor-sim-export: writes an ipmi_sim set-up (lan.conf and a command file) of
// a server profile, so that the same server answers over LAN 2.0 on loopback:
// gsensorctl --lan and ipmitool can then be pointed at it and compared.
#include <getopt.h>

#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "sim_export.hpp"
#include "tool_common.hpp"
#include "vplatform/vplatform.hpp"

namespace {

using namespace gsensor::tools;

// The text goes through printf for the sake of its single %s, filled with kPasswordEnv, so a
// literal percent sign added here must be written as %%.
void printHelp() {
    std::printf(
        "Usage: gsensor-sim-export [OPTIONS] --port N DIR\n"
        "\n"
        "Writes DIR/lan.conf and DIR/sim.cmds: an ipmi_sim set-up of the server profile\n"
        "that listens on 127.0.0.1:N. Start it with its own state directory (-s), so\n"
        "that ipmi_sim keeps nothing in its system-wide one:\n"
        "  mkdir -p DIR/state\n"
        "  ipmi_sim -n -p -s DIR/state -c DIR/lan.conf -f DIR/sim.cmds\n"
        "\n"
        "Options:\n"
        "  --port N              UDP port on 127.0.0.1 (1..65535)\n"
        "  --profile FILE        server profile (default: the built-in virtual server)\n"
        "  --user NAME           the simulator's LAN user (default admin)\n"
        "  --password-file FILE  its password from the first line of FILE; otherwise the\n"
        "                        environment variable %s. Never on the command line.\n"
        "  --json                report the files written (and the warnings) as JSON\n"
        "  --help                this text\n"
        "\n"
        "lan.conf holds the password, as ipmi_sim reads it: it is created private (0600)\n"
        "and renamed into place; a symbolic link or another user's file in its place is\n"
        "refused.\n"
        "\n"
        "What ipmi_sim cannot be given is said in a warning on stderr: sensors of another\n"
        "controller, readings marked unavailable or refused, the state bits of threshold\n"
        "sensors (ipmi_sim computes them), the OEM answers and power-capping records.\n"
        "\n"
        "Exit status: 0 written, 64 bad usage, 66 unreadable profile or password,\n"
        "74 the files (or standard output) cannot be written, 78 the password refused\n"
        "(empty, longer than 20 bytes, or a password file open to others or no regular\n"
        "file). See gsensor-sim-export(1).\n",
        kPasswordEnv);
}

// Numbering starts at 256, above every character value, so none of these codes can be mistaken for
// 'h', ':' or '?' from getopt_long.
enum Code : int { kOptPort = 256, kOptProfile, kOptUser, kOptPasswordFile, kOptPassword, kOptJson };

// getopt_long accepts unambiguous prefixes: without its own entry, --password would pass as short
// for --password-file and the secret would be taken as a file name. Its argument is optional so
// that the bare form and --password=x both reach the refusal.
const option kOptions[] = {
    {"port", required_argument, nullptr, kOptPort},
    {"profile", required_argument, nullptr, kOptProfile},
    {"user", required_argument, nullptr, kOptUser},
    {"password-file", required_argument, nullptr, kOptPasswordFile},
    {"password", optional_argument, nullptr, kOptPassword},  // refused
    {"json", no_argument, nullptr, kOptJson},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Returns the exit status. Arguments are checked in full before the profile is loaded, and the
// password is read last before the export; exceptions not caught here end up in main.
int run(int argc, char **argv) {
    gsensor::simexport::Options o;
    o.user = "admin";
    std::string profile, passwordFile;
    bool json = false;
    // Zero stands for "not given": the accepted range starts at 1, so --port cannot set it.
    unsigned long port = 0;
    // Silences getopt's own messages; the ':' and default cases report instead.
    opterr = 0;
    int code;
    // The leading colon makes a missing value come back as ':' rather than '?', which gives it a
    // message of its own.
    while ((code = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
        switch (code) {
            case kOptPort:
                if (!parseNumber(optarg, 1, 65535, &port)) {
                    usageError("--port takes 1..65535");
                    return kExitUsage;
                }
                break;
            case kOptProfile:
                profile = optarg;
                break;
            case kOptUser:
                o.user = optarg;
                break;
            case kOptPasswordFile:
                passwordFile = optarg;
                break;
            // The message leaves out whatever value was given, so the secret is not repeated in
            // the output.
            case kOptPassword:
                usageError(std::string("the password is never taken from the command line: use ") +
                           kPasswordEnv + " or --password-file");
                return kExitUsage;
            case kOptJson:
                json = true;
                break;
            case 'h':
                printHelp();
                // Output is buffered, so a full disk or closed pipe may show only at the flush;
                // ferror also catches an earlier failed write.
                return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : kExitIo;
            case ':':
                // optind has already moved past the option: with --port as the last of two
                // arguments it is 2, and argv[1] is named.
                usageError(std::string(argv[optind - 1]) + " needs a value");
                return kExitUsage;
            default:
                usageError(std::string("unknown option ") + argv[optind - 1]);
                return kExitUsage;
        }
    }
    // With "--port 9623 out", argc is 4 and optind 3, leaving exactly one operand; no directory or
    // a second one is refused.
    if (argc - optind != 1 || port == 0) {
        usageError("takes DIR and --port N (1..65535)");
        return kExitUsage;
    }
    o.directory = argv[optind];
    o.port = static_cast<unsigned>(port);

    vplatform::VirtualServer server;
    // Caught here rather than in main, so that a bad profile exits with kExitNoInput and not
    // kExitIo.
    try {
        server = profile.empty() ? vplatform::VirtualServer::defaultServer()
                                 : vplatform::VirtualServer::fromProfileFile(profile);
    } catch (const std::exception &e) {
        complain(std::string("cannot load the server profile: ") + e.what());
        return kExitNoInput;
    }
    std::string error;
    // A non-zero result is itself the exit status and is passed on unchanged.
    int rc = readPassword(passwordFile, &o.password, &error);
    if (rc != 0) {
        complain(error);
        return rc;
    }
    std::vector<std::string> warnings = server.warnings();
    bool ok = gsensor::simexport::exportSimulatorConfig(o, server, &error, &warnings);
    // Comes after the export, which needs the password for lan.conf, and before the check of ok,
    // so that the failure return is covered too.
    wipe(&o.password);
    if (!ok) {
        complain(error);
        return kExitIo;
    }
    for (const std::string &w : warnings)
        complain("warning: " + w);
    if (json) {
        nlohmann::ordered_json doc = {{"lanConf", o.directory + "/lan.conf"},
                                      {"commands", o.directory + "/sim.cmds"},
                                      {"port", o.port},
                                      {"warnings", warnings}};
        // Prints one line of pure ASCII. A directory name may hold bytes that are not UTF-8: the
        // replace handler substitutes them, where the default would throw and turn a finished
        // export into kExitIo.
        std::printf("%s\n",
                    doc.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        std::printf("wrote %s/lan.conf and %s/sim.cmds (127.0.0.1:%u)\n", o.directory.c_str(),
                    o.directory.c_str(), o.port);
    }
    // By now both files are in place; this status means only that the report was lost.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        complain("cannot write standard output");
        return kExitIo;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    setProgramName("gsensor-sim-export");
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        complain(e.what());
        return kExitIo;
    }
}
