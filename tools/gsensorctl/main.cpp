// gsensorctl: queries and commands of libgsensor from the command line.
//
// With no platform option it runs on the built-in virtual server; --profile
// names another server description; --lan reaches a real BMC over IPMI LAN 2.0
// through FreeIPMI. The exit status is the library's status of the command.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "vplatform/vplatform.hpp"
#ifdef VPLATFORM_HAVE_FREEIPMI
#include "vplatform/freeipmi.hpp"
#endif

namespace gsensorctl {
namespace {

constexpr const char *kPasswordEnv = "GSENSOR_IPMI_PASSWORD";
constexpr unsigned kStandardIpmiPort = 623;

struct GlobalOptions {
    Context ctx;
    std::string lanHost;
    std::string privilege = "admin";
    unsigned long cipher = 3;
    unsigned long timeoutMs = 5000;
    bool help = false;
};

void wipe(std::string *secret) {
    std::fill(secret->begin(), secret->end(), '\0');
    secret->clear();
}

void printOverview() {
    std::printf(
        "Usage: gsensorctl [OPTIONS] COMMAND [ARGS]\n"
        "\n"
        "Queries and commands of libgsensor. Runs on the built-in virtual server unless\n"
        "--profile or --lan says otherwise.\n"
        "\n"
        "Commands:\n");
    for (const Command &c : commands())
        std::printf("  %-15s %s\n", c.name, c.summary);
    std::printf(
        "  %-15s %s\n"
        "\n"
        "Options (anywhere on the line):\n"
        "  --profile FILE        server profile for the virtual platform\n"
        "  --lan HOST[:PORT]     a real BMC over IPMI LAN 2.0 (FreeIPMI), port 623 unless given\n"
        "  --user NAME           LAN user name (default: the null user; sim-export: admin)\n"
        "  --privilege LEVEL     user, operator or admin (default admin)\n"
        "  --cipher N            cipher suite ID (default 3)\n"
        "  --timeout MS          session timeout in milliseconds (default 5000)\n"
        "  --password-file FILE  LAN password from the first line of FILE; otherwise the\n"
        "                        environment variable %s. Never on the command line.\n"
        "  --json                JSON on standard output instead of tables\n"
        "  --verbose             show the library's diagnostic lines on stderr\n"
        "  --help                this text; 'gsensorctl COMMAND --help' for one command\n"
        "\n"
        "Exit status: the library's status (0 ok, 1 failed, 2 size mismatch, 3 completion\n"
        "code, 4 invalid argument, 5 invalid request, 11 out of range); 64 bad usage,\n"
        "65 no such sensor, 66 unreadable input, 69 BMC unreachable, 74 write error.\n",
        "help", "help [COMMAND]: show help", kPasswordEnv);
}

void printCommandHelp(const Command &c) {
    std::printf("Usage: gsensorctl [OPTIONS] %s\n\n%s\n", c.usage, c.summary);
    if (c.help[0] != '\0')
        std::printf("\n%s\n", c.help);
}

const Command *findCommand(const std::string &name) {
    for (const Command &c : commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

bool contains(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Splits argv into global options, the command and its arguments.
bool parseCommandLine(int argc, char **argv, GlobalOptions *g, std::string *command, Args *args) {
    static const std::vector<std::string> kValueOptions = {
        "--profile", "--lan", "--user", "--privilege", "--cipher", "--timeout", "--password-file"};
    const Command *cmd = nullptr;
    bool positionalOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (positionalOnly || a.empty() || a[0] != '-' || a == "-") {
            if (command->empty()) {
                *command = a;
                cmd = findCommand(a);
            } else {
                args->words.push_back(a);
            }
            continue;
        }
        if (a == "--") {
            positionalOnly = true;
            continue;
        }
        std::string value;
        size_t eq = a.find('=');
        bool inlineValue = a.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inlineValue) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        if (a == "--password") {
            usageError("the password is never taken from the command line: use " +
                       std::string(kPasswordEnv) + " or --password-file");
            return false;
        }
        bool global = contains(kValueOptions, a);
        bool commandValue = cmd != nullptr && contains(cmd->valueOptions, a);
        if (global || commandValue) {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    usageError(a + " needs a value");
                    return false;
                }
                value = argv[++i];
            }
            if (!global) {
                args->options.emplace_back(a, value);
                continue;
            }
            if (a == "--profile")
                g->ctx.profilePath = value;
            if (a == "--lan")
                g->lanHost = value;
            if (a == "--user")
                g->ctx.user = value;
            if (a == "--privilege")
                g->privilege = value;
            if (a == "--password-file")
                g->ctx.passwordFile = value;
            if (a == "--cipher" && !parseNumber(value, 0, 255, &g->cipher)) {
                usageError("--cipher takes a cipher suite ID (0..255)");
                return false;
            }
            if (a == "--timeout" && !parseNumber(value, 100, 600000, &g->timeoutMs)) {
                usageError("--timeout takes 100..600000 milliseconds");
                return false;
            }
            continue;
        }
        if (inlineValue) {
            usageError("option " + a + " takes no value");
            return false;
        }
        if (a == "--json") {
            g->ctx.json = true;
        } else if (a == "--verbose" || a == "-v") {
            g->ctx.verbose = true;
        } else if (a == "--help" || a == "-h") {
            g->help = true;
        } else if (cmd != nullptr && contains(cmd->flagOptions, a)) {
            args->options.emplace_back(a, "");
        } else {
            usageError("unknown option " + a + (command->empty() ? "" : " for " + *command));
            return false;
        }
    }
    return true;
}

// "HOST" or "HOST:PORT" into the name that FreeIPMI takes.
[[maybe_unused]] bool lanHostName(const std::string &text, std::string *host, std::string *error) {
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos) {
        *error = "--lan needs HOST or HOST:PORT";
        return false;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        *host = text;
        return true;
    }
    if (text.find(':', colon + 1) != std::string::npos) {
        *error = "--lan takes HOST[:PORT] (IPv6 addresses are not supported)";
        return false;
    }
    unsigned long port;
    if (colon == 0 || !parseNumber(text.substr(colon + 1), 1, 65535, &port)) {
        *error = "--lan port must be 1..65535";
        return false;
    }
    *host = port == kStandardIpmiPort ? text.substr(0, colon) : text;
    return true;
}

int setUpPlatform(GlobalOptions *g) {
    if (!g->lanHost.empty()) {
        if (!g->ctx.profilePath.empty()) {
            usageError("--lan and --profile exclude each other");
            return kExitUsage;
        }
#ifdef VPLATFORM_HAVE_FREEIPMI
        vplatform::LanOptions lan;
        std::string error;
        if (!lanHostName(g->lanHost, &lan.host, &error)) {
            usageError(error);
            return kExitUsage;
        }
        if (g->privilege == "user")
            lan.privilege = vplatform::LanPrivilege::User;
        else if (g->privilege == "operator")
            lan.privilege = vplatform::LanPrivilege::Operator;
        else if (g->privilege == "admin")
            lan.privilege = vplatform::LanPrivilege::Admin;
        else {
            usageError("--privilege takes user, operator or admin");
            return kExitUsage;
        }
        lan.user = g->ctx.user;
        lan.cipherSuite = static_cast<unsigned>(g->cipher);
        lan.sessionTimeoutMs = static_cast<unsigned>(g->timeoutMs);
        if (!readPassword(g->ctx, &lan.password, &error)) {
            std::fprintf(stderr, "gsensorctl: %s\n", error.c_str());
            return kExitNoInput;
        }
        // An empty server: every answer comes from the BMC behind the transport.
        vplatform::install(vplatform::VirtualServer());
        auto transport = vplatform::makeFreeIpmiTransport(lan, &error);
        wipe(&lan.password);
        if (!transport) {
            std::fprintf(stderr, "gsensorctl: %s\n", error.c_str());
            return kExitUnavailable;
        }
        vplatform::setTransport(std::move(transport));
        g->ctx.lan = true;
        return 0;
#else
        std::fprintf(stderr, "gsensorctl: built without FreeIPMI: --lan is not available\n");
        return kExitUnavailable;
#endif
    }
    try {
        if (!g->ctx.profilePath.empty())
            vplatform::install(vplatform::VirtualServer::fromProfileFile(g->ctx.profilePath));
        else
            vplatform::install(vplatform::VirtualServer::defaultServer());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gsensorctl: cannot load the server profile: %s\n", e.what());
        return kExitNoInput;
    }
    return 0;
}

}  // namespace

bool readPassword(const Context &ctx, std::string *password, std::string *error) {
    if (!ctx.passwordFile.empty()) {
        std::ifstream in(ctx.passwordFile);
        if (!in) {
            *error = "cannot read the password file " + ctx.passwordFile;
            return false;
        }
        std::getline(in, *password);
        if (!password->empty() && password->back() == '\r')
            password->pop_back();
        return true;
    }
    const char *env = std::getenv(kPasswordEnv);
    if (env == nullptr) {
        *error = std::string("no password: set ") + kPasswordEnv + " or give --password-file";
        return false;
    }
    *password = env;
    return true;
}

int runSimExport(const Context &ctx, const Args &args) {
    SimExportOptions o;
    unsigned long port = 0;
    const std::string *p = args.value("--port");
    if (args.words.size() != 1 || p == nullptr || !parseNumber(*p, 1, 65535, &port)) {
        usageError("sim-export takes DIR --port N (1..65535)");
        return kExitUsage;
    }
    if (ctx.lan) {
        usageError("sim-export exports a server profile, not a BMC reached with --lan");
        return kExitUsage;
    }
    o.directory = args.words[0];
    o.port = static_cast<unsigned>(port);
    o.user = ctx.user.empty() ? "admin" : ctx.user;
    std::string error;
    if (!readPassword(ctx, &o.password, &error)) {
        std::fprintf(stderr, "gsensorctl: %s\n", error.c_str());
        return kExitNoInput;
    }
    bool ok = exportSimulatorConfig(o, &error);
    wipe(&o.password);
    if (!ok) {
        std::fprintf(stderr, "gsensorctl: %s\n", error.c_str());
        return kExitIo;
    }
    if (ctx.json)
        std::printf("%s\n", JsonObject()
                                .str("lanConf", o.directory + "/lan.conf")
                                .str("commands", o.directory + "/sim.cmds")
                                .num("port", o.port)
                                .dump()
                                .c_str());
    else
        std::printf("wrote %s/lan.conf and %s/sim.cmds (127.0.0.1:%u)\n", o.directory.c_str(),
                    o.directory.c_str(), o.port);
    return 0;
}

}  // namespace gsensorctl

int main(int argc, char **argv) {
    using namespace gsensorctl;
    GlobalOptions g;
    std::string command;
    Args args;
    if (!parseCommandLine(argc, argv, &g, &command, &args))
        return kExitUsage;
    if (command == "help") {
        const Command *c = args.words.empty() ? nullptr : findCommand(args.words[0]);
        if (!args.words.empty() && c == nullptr) {
            usageError("unknown command " + args.words[0]);
            return kExitUsage;
        }
        if (c != nullptr)
            printCommandHelp(*c);
        else
            printOverview();
        return 0;
    }
    const Command *cmd = command.empty() ? nullptr : findCommand(command);
    if (g.help) {
        if (cmd != nullptr)
            printCommandHelp(*cmd);
        else
            printOverview();
        return 0;
    }
    if (command.empty()) {
        printOverview();
        return kExitUsage;
    }
    if (cmd == nullptr) {
        usageError("unknown command " + command);
        return kExitUsage;
    }
    int rc = setUpPlatform(&g);
    if (rc != 0)
        return rc;
    rc = cmd->run(g.ctx, args);
    std::fflush(stdout);
    if (g.ctx.lan)
        vplatform::setTransport(nullptr);  // closes the LAN session
    return rc;
}
