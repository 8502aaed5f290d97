// gsensorctl: queries and commands of libgsensor from the command line.
//
// With no platform option it runs on the built-in virtual server; --profile
// names another server description; --lan reaches a real BMC over IPMI LAN 2.0
// through FreeIPMI. The exit status is the library's status of the command.
// The subcommands live in families/ and register themselves (registry.hpp).
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "exchange_watch.hpp"
#include "help.hpp"
#include "ipmi/ipmi.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "tool_common.hpp"
#include "vplatform/vplatform.hpp"
#ifdef VPLATFORM_HAVE_FREEIPMI
#include "vplatform/freeipmi.hpp"
#endif

namespace gsensorctl {
namespace {

using gsensor::tools::cipherSuiteSupported;
using gsensor::tools::complain;
using gsensor::tools::kExitNoInput;
using gsensor::tools::kExitUsage;
using gsensor::tools::kPasswordEnv;
using gsensor::tools::lanHostName;
using gsensor::tools::parseNumber;
using gsensor::tools::usageError;

struct GlobalOptions {
    Context ctx;
    std::string profilePath;
    std::string lanHost;
    std::string user;
    std::string passwordFile;
    bool lanGiven = false;        // --lan, even with an empty value
    bool privilegeGiven = false;  // otherwise the least that the command needs
    Privilege privilege = Privilege::User;
    unsigned long cipher = 3;
    unsigned long timeoutMs = 5000;
    bool noCache = false;     // --no-cache: no SDR cache, every reading from the BMC
    bool flushCache = false;  // --flush-cache: drop this BMC's SDR cache first
    bool allowUnauthenticated = false;
    std::string statePath;
    std::string sdrDumpPath;
    bool help = false;
    std::string generate;  // "man" or "bash-completion": print that instead of running
    bool version = false;
    std::string lanOnlyOption;  // the first option given that only --lan uses
};

// getopt_long codes of the global options; a subcommand's options follow them.
enum GlobalCode : int {
    kOptProfile = 256,
    kOptLan,
    kOptUser,
    kOptPrivilege,
    kOptCipher,
    kOptTimeout,
    kOptPasswordFile,
    kOptPassword,
    kOptAllowUnauthenticated,
    kOptJson,
    kOptNoCache,
    kOptFlushCache,
    kOptCsv,
    kOptState,
    kOptSdrDump,
    kOptGenerate,
    kOptVersion,
    kOptCommandBase = 512,
};

const option kGlobalOptions[] = {
    {"profile", required_argument, nullptr, kOptProfile},
    {"lan", required_argument, nullptr, kOptLan},
    {"user", required_argument, nullptr, kOptUser},
    {"privilege", required_argument, nullptr, kOptPrivilege},
    {"cipher", required_argument, nullptr, kOptCipher},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"password-file", required_argument, nullptr, kOptPasswordFile},
    // Taken only to be refused: a password on the command line is seen by every user.
    {"password", optional_argument, nullptr, kOptPassword},
    {"allow-unauthenticated", no_argument, nullptr, kOptAllowUnauthenticated},
    {"json", no_argument, nullptr, kOptJson},
    {"no-cache", no_argument, nullptr, kOptNoCache},
    {"flush-cache", no_argument, nullptr, kOptFlushCache},
    {"csv", no_argument, nullptr, kOptCsv},
    {"state", required_argument, nullptr, kOptState},
    {"sdr-dump", required_argument, nullptr, kOptSdrDump},
    // For the build: the manual page or the bash completion from the help texts.
    {"generate", required_argument, nullptr, kOptGenerate},
    {"version", no_argument, nullptr, kOptVersion},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
};

// The global options, then those of `cmd` once the command word has been seen.
std::vector<option> optionTable(const Subcommand *cmd) {
    std::vector<option> table(std::begin(kGlobalOptions), std::end(kGlobalOptions));
    if (cmd != nullptr) {
        for (size_t i = 0; i < cmd->options.size(); ++i) {
            const Option &o = cmd->options[i];
            table.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr,
                             kOptCommandBase + static_cast<int>(i)});
        }
    }
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// The option word that getopt_long stopped at, without an inline value.
std::string optionWord(const char *arg) {
    std::string a = arg;
    size_t eq = a.find('=');
    return a.compare(0, 2, "--") == 0 && eq != std::string::npos ? a.substr(0, eq) : a;
}

bool takesNoValue(const std::vector<option> &table, const std::string &word) {
    for (const option &o : table)
        if (o.name != nullptr && o.has_arg == no_argument && word == std::string("--") + o.name)
            return true;
    return false;
}

// The options that only keep their text.
struct TextOption {
    int code;
    std::string GlobalOptions::*member;
};
const TextOption kTextOptions[] = {
    {kOptProfile, &GlobalOptions::profilePath},       {kOptUser, &GlobalOptions::user},
    {kOptPasswordFile, &GlobalOptions::passwordFile}, {kOptState, &GlobalOptions::statePath},
    {kOptSdrDump, &GlobalOptions::sdrDumpPath},       {kOptGenerate, &GlobalOptions::generate},
};

const std::pair<const char *, Privilege> kPrivilegeLevels[] = {
    {"user", Privilege::User}, {"operator", Privilege::Operator}, {"admin", Privilege::Admin}};

// The options that mean something only with --lan.
const std::pair<int, const char *> kLanOnlyOptions[] = {
    {kOptUser, "--user"},           {kOptPasswordFile, "--password-file"},
    {kOptPrivilege, "--privilege"}, {kOptCipher, "--cipher"},
    {kOptTimeout, "--timeout"},     {kOptAllowUnauthenticated, "--allow-unauthenticated"},
    {kOptNoCache, "--no-cache"},    {kOptFlushCache, "--flush-cache"},
};

bool globalOption(GlobalOptions *g, int code, const char *value) {
    for (const auto &o : kLanOnlyOptions)
        if (o.first == code && g->lanOnlyOption.empty())
            g->lanOnlyOption = o.second;
    for (const TextOption &o : kTextOptions) {
        if (o.code == code) {
            g->*o.member = value;
            return true;
        }
    }
    switch (code) {
        case kOptLan:
            g->lanHost = value;
            g->lanGiven = true;
            return true;
        case kOptPrivilege:
            for (const auto &level : kPrivilegeLevels) {
                if (std::strcmp(value, level.first) == 0) {
                    g->privilege = level.second;
                    g->privilegeGiven = true;
                    return true;
                }
            }
            usageError("--privilege takes user, operator or admin");
            return false;
        case kOptAllowUnauthenticated:
            g->allowUnauthenticated = true;
            return true;
        case kOptCipher:
            if (parseNumber(value, 0, 255, &g->cipher) && cipherSuiteSupported(g->cipher))
                return true;
            usageError(
                "--cipher takes a cipher suite ID that FreeIPMI supports: 1-3, 6-8, "
                "11-12 or 15-17 (0 only with --allow-unauthenticated)");
            return false;
        case kOptTimeout:
            if (parseNumber(value, 100, 600000, &g->timeoutMs))
                return true;
            usageError("--timeout takes 100..600000 milliseconds");
            return false;
        case kOptPassword:
            usageError(std::string("the password is never taken from the command line: use ") +
                       kPasswordEnv + " or --password-file");
            return false;
        case kOptJson:
            g->ctx.json = true;
            return true;
        case kOptNoCache:
            g->noCache = true;
            return true;
        case kOptFlushCache:
            g->flushCache = true;
            return true;
        case kOptCsv:
            g->ctx.csv = true;
            return true;
        case 'q':
            g->ctx.quiet = true;
            return true;
        case 'v':
            g->ctx.verbose = true;
            return true;
        case 'h':
            g->help = true;
            return true;
        case kOptVersion:
            g->version = true;
            return true;
        default:
            return false;
    }
}

// Splits argv into global options, the command and its arguments. Options may
// stand anywhere; a subcommand's own options only after its name.
bool parseCommandLine(int argc, char **argv, GlobalOptions *g, std::string *command,
                      const Subcommand **cmd, Args *args) {
    auto positional = [&](const char *word) {
        if (command->empty()) {
            *command = word;
            *cmd = findSubcommand(word);
        } else {
            args->words.emplace_back(word);
        }
    };
    std::vector<option> table = optionTable(nullptr);
    opterr = 0;
    optind = 1;
    int code;
    // "-": words come back in order (code 1); ":": a missing value is reported as ':'.
    while ((code = getopt_long(argc, argv, "-:hqv", table.data(), nullptr)) != -1) {
        const std::string word = optionWord(argv[optind - 1]);
        if (code == 1 && optarg != nullptr) {
            bool first = command->empty();
            positional(optarg);
            if (first)
                table = optionTable(*cmd);
        } else if (code == ':') {
            usageError(word + " needs a value");
            return false;
        } else if (code == '?') {
            if (takesNoValue(table, word))
                usageError("option " + word + " takes no value");
            else if (optopt != 0 && word.compare(0, 2, "--") != 0)
                usageError(std::string("unknown option -") + static_cast<char>(optopt) +
                           (command->empty() ? "" : " for " + *command));
            else
                usageError("unknown option " + word + (command->empty() ? "" : " for " + *command));
            return false;
        } else if (optarg != nullptr && *optarg == '\0' && code != kOptPassword) {
            // An empty value is no value: never taken as the option left out.
            // (A value of its own is the word after the option's.)
            const bool separate = optind >= 2 && optarg == argv[optind - 1];
            usageError((separate ? optionWord(argv[optind - 2]) : word) +
                       " needs a value, not an empty one");
            return false;
        } else if (code >= kOptCommandBase && *cmd != nullptr) {
            const Option &o = (*cmd)->options[static_cast<size_t>(code - kOptCommandBase)];
            args->options.emplace_back(o.name, optarg != nullptr ? optarg : "");
        } else if (!globalOption(g, code, optarg != nullptr ? optarg : "")) {
            return false;
        }
    }
    for (int i = optind; i < argc; ++i)  // after "--"
        positional(argv[i]);
    return true;
}

// Everything about the LAN session that can be refused without sending a byte.
// A progress line only where a person watches: both streams on a terminal.
[[maybe_unused]] bool showProgress(const Context &ctx) {
    return !ctx.quiet && isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
}

int checkLanOptions(const GlobalOptions &g, const Subcommand &cmd) {
    if (!g.profilePath.empty() || !g.sdrDumpPath.empty() || !g.statePath.empty()) {
        usageError(
            "--lan reaches a real BMC: --profile, --sdr-dump and --state are for the virtual "
            "server");
        return kExitUsage;
    }
    if (g.cipher == gsensor::ipmi::lan::kCipherSuiteNone && !g.allowUnauthenticated) {
        usageError(
            "cipher suite 0 sends everything unauthenticated and in the clear: give "
            "--allow-unauthenticated as well to use it");
        return kExitUsage;
    }
    if (g.user.size() > gsensor::ipmi::lan::kMaxUserNameBytes) {
        complain("the user name is longer than the 16 bytes of IPMI 2.0");
        return gsensor::tools::kExitCredentials;
    }
    if (!cmd.overLan) {
        complain(std::string(cmd.name) +
                 " is answered by the server's own firmware, not by a BMC: not available with "
                 "--lan");
        return gsensor::tools::kExitNotOverLan;
    }
    return 0;
}

int setUpLan(GlobalOptions *g, const Subcommand &cmd, const Args &args) {
    int rc = checkLanOptions(*g, cmd);
    if (rc != 0)
        return rc;
    std::string host, error;
    if (!lanHostName(g->lanHost, &host, &error)) {
        usageError(error);
        return kExitUsage;
    }
#ifdef VPLATFORM_HAVE_FREEIPMI
    // The least privilege that the command needs, unless --privilege was given.
    Privilege privilege = g->privilegeGiven          ? g->privilege
                          : cmd.privilege != nullptr ? cmd.privilege(args)
                                                     : Privilege::User;
    vplatform::LanOptions lan;
    g->ctx.privilege = privilege;
    lan.host = host;
    lan.privilege = privilege == Privilege::User       ? vplatform::LanPrivilege::User
                    : privilege == Privilege::Operator ? vplatform::LanPrivilege::Operator
                                                       : vplatform::LanPrivilege::Admin;
    lan.user = g->user;
    lan.cipherSuite = static_cast<unsigned>(g->cipher);
    lan.sessionTimeoutMs = static_cast<unsigned>(g->timeoutMs);
    // FreeIPMI takes a retransmission timeout below the session timeout only.
    lan.retransmitTimeoutMs = gsensor::tools::lanRetransmitTimeoutMs(lan.sessionTimeoutMs);
    rc = gsensor::tools::readPassword(g->passwordFile, &lan.password, &error);
    if (rc != 0) {
        complain(error);
        return rc;
    }
    lan.reuseUnavailableReadings = !g->noCache;
    if (!g->noCache) {
        lan.sdrCacheDirectory = vplatform::defaultSdrCacheDirectory();
        const bool verbose = g->ctx.verbose;
        lan.sdrCacheNote = [verbose](const std::string &text) {
            if (verbose)
                std::fprintf(stderr, "gsensorctl: SDR cache %s\n", text.c_str());
        };
    }
    if (g->flushCache) {
        const std::string path = vplatform::sdrCachePath(vplatform::defaultSdrCacheDirectory(),
                                                         vplatform::lanIdentity(lan));
        if (!vplatform::removeSdrCache(path)) {
            gsensor::tools::wipe(&lan.password);
            complain("cannot remove " + path);
            return gsensor::tools::kExitIo;
        }
    }
    // An empty server: every answer comes from the BMC behind the transport.
    vplatform::install(vplatform::VirtualServer());
    auto transport = vplatform::makeFreeIpmiTransport(lan, &error);
    gsensor::tools::wipe(&lan.password);
    if (!transport) {
        complain(error);
        return gsensor::tools::lanSessionRefusal(error);
    }
    watchExchanges(std::move(transport), showProgress(g->ctx));
    g->ctx.lan = true;
    return 0;
#else
    static_cast<void>(args);
    complain("built without FreeIPMI: --lan is not available");
    return gsensor::tools::kExitUnavailable;
#endif
}

int setUpPlatform(GlobalOptions *g, const Subcommand &cmd, const Args &args) {
    if (g->lanGiven)
        return setUpLan(g, cmd, args);
    if (!g->lanOnlyOption.empty()) {
        usageError(g->lanOnlyOption + " is for a BMC reached with --lan");
        return kExitUsage;
    }
    try {
        // A dump alone gets the checks of a profile; beside one it adds records.
        vplatform::VirtualServer server =
            !g->profilePath.empty()   ? vplatform::VirtualServer::fromProfileFile(g->profilePath)
            : !g->sdrDumpPath.empty() ? vplatform::VirtualServer::fromSdrDumpFile(g->sdrDumpPath)
                                      : vplatform::VirtualServer::defaultServer();
        if (!g->sdrDumpPath.empty() && !g->profilePath.empty())
            server.addSdrDump(g->sdrDumpPath);
        if (!g->statePath.empty())
            vplatform::loadStateFile(server, g->statePath);
        for (const std::string &w : server.warnings())
            warn(w);
        vplatform::install(std::move(server));
    } catch (const std::exception &e) {
        complain(std::string("cannot load the server: ") + e.what());
        return kExitNoInput;
    }
    // The virtual BMC behind the same watch as a real one: failures say why.
    watchExchanges(vplatform::virtualBmcTransport(), false);
    return 0;
}

// Keeps what the command changed on the virtual BMC for the next run.
int saveState(const GlobalOptions &g) {
    if (g.statePath.empty())
        return 0;
    try {
        vplatform::saveStateFile(vplatform::server(), g.statePath);
    } catch (const std::exception &e) {
        complain(e.what());
        return gsensor::tools::kExitIo;
    }
    return 0;
}

// Ends the run: the JSON document (errors included) and the check that
// standard output took everything.
int finish(const Context &ctx, int status) {
    return finishOutput(ctx, status);
}

// Bare 'gsensorctl': how to call it, briefly, on stderr.
int shortUsage() {
    std::fprintf(stderr,
                 "Usage: gsensorctl [OPTIONS] COMMAND [ARGS]\n"
                 "Try 'gsensorctl --help' for the commands and options.\n");
    return kExitUsage;
}

}  // namespace
}  // namespace gsensorctl

int main(int argc, char **argv) {
    using namespace gsensorctl;
    gsensor::tools::setProgramName("gsensorctl");
    GlobalOptions g;
    std::string command;
    const Subcommand *cmd = nullptr;
    Args args;
    // --json anywhere before "--" asks for JSON errors, even when the line
    // cannot be parsed.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--json") == 0)
            g.ctx.json = true;
    if (!parseCommandLine(argc, argv, &g, &command, &cmd, &args))
        return finish(g.ctx, kExitUsage);
    setCommandWords(command);
    if (g.version) {
        setCommandWords("version");
        emit(g.ctx, Json{{"version", GSENSOR_VERSION}},
             std::string("gsensorctl ") + GSENSOR_VERSION + "\n");
        return finish(g.ctx, 0);
    }
    if (!g.generate.empty()) {
        Context plain;  // the generated files are never JSON
        if (g.generate == "man")
            std::fputs(manualPage().c_str(), stdout);
        else if (g.generate == "bash-completion")
            std::fputs(bashCompletion().c_str(), stdout);
        else
            return finish(g.ctx,
                          (usageError("--generate takes man or bash-completion"), kExitUsage));
        return finish(plain, 0);
    }
    if (command == "help") {
        if (args.words.size() > 1) {
            usageError("unexpected argument '" + args.words[1] + "': usage: help [COMMAND]");
            return finish(g.ctx, kExitUsage);
        }
        const Subcommand *c = args.words.empty() ? nullptr : findSubcommand(args.words[0]);
        if (!args.words.empty() && c == nullptr) {
            usageError("unknown command " + args.words[0]);
            return finish(g.ctx, kExitUsage);
        }
        if (c != nullptr)
            printCommandHelp(*c);
        else
            printOverview();
        return finish(Context(), 0);
    }
    if (g.help) {
        if (cmd != nullptr)
            printCommandHelp(*cmd);
        else
            printOverview();
        return finish(Context(), 0);
    }
    if (command.empty()) {
        if (g.ctx.json) {
            usageError("no command given");
            return finish(g.ctx, kExitUsage);
        }
        return shortUsage();
    }
    if (cmd == nullptr) {
        usageError("unknown command " + command);
        return finish(g.ctx, kExitUsage);
    }
    if (g.ctx.json && g.ctx.csv) {
        usageError("--json and --csv exclude each other");
        return finish(g.ctx, kExitUsage);
    }
    int rc = setUpPlatform(&g, *cmd, args);
    if (rc != 0)
        return finish(g.ctx, rc);
    rc = cmd->run(g.ctx, args);
    // What the platform noticed of the BMC's answers (a record chain that runs
    // back on itself, read once).
    for (const std::string &n : vplatform::notices())
        warn(n);
    const int saved = saveState(g);
    if (rc == 0)
        rc = saved;
    rc = finish(g.ctx, rc);
    if (g.ctx.lan)
        vplatform::setTransport(nullptr);  // closes the LAN session
    return rc;
}
