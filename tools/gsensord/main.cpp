// gsensord: the BMC's web agent over libgsensor. It serves Redfish, the
// sensor page and /metrics over HTTPS, on the same platforms as gsensorctl:
// the built-in virtual server by default, --profile, --sdr-dump, or --lan to
// give an IPMI-only BMC a Redfish face. SIGTERM or SIGINT stops it cleanly.
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "http/auth.hpp"
#include "http/page.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "http/service.hpp"
#include "http/tls.hpp"
#include "ipmi/ipmi.hpp"
#include "options.hpp"
#include "tool_common.hpp"
#include "vplatform/vplatform.hpp"
#ifdef VPLATFORM_HAVE_FREEIPMI
#include "vplatform/freeipmi.hpp"
#endif
#ifdef GSENSORD_HAVE_MODEL
#include "model/model.hpp"
#endif
#ifdef GSENSORD_HAVE_REDFISH
#include "redfish/redfish.hpp"
#endif
#ifdef GSENSORD_HAVE_METRICS
#include "metrics/metrics.hpp"
#endif

namespace gsensord {
namespace {

using gsensor::tools::complain;
using gsensor::tools::kExitNoInput;
using gsensor::tools::kExitUnavailable;
using gsensor::tools::kExitUsage;
using gsensor::tools::parseNumber;
using gsensor::tools::usageError;

// Both numbers are EX_CANTCREAT and EX_SOFTWARE of sysexits.h. The exit status table in kHelp
// repeats them.
constexpr int kExitCantCreate = 73;
constexpr int kExitSoftware = 70;

// Defaults and exit statuses are written out by hand here; a change to the initialisers in Options
// or to a status needs the same change in this text.
const char kHelp[] =
    "usage: gsensord [OPTIONS]\n"
    "       gsensord account add|remove|list|passwd ... (gsensord account --help)\n"
    "\n"
    "The BMC's web agent: Redfish at /redfish/v1/, the sensor page at /, over HTTPS.\n"
    "\n"
    "Serving:\n"
    "  --listen ADDR:PORT     address and port (default 0.0.0.0:8443; [v6addr]:PORT for IPv6)\n"
    "  --http                 plain HTTP instead of TLS; only on a loopback address\n"
    "  --cert FILE --key FILE the server's certificate and private key (PEM); without them a\n"
    "                         self-signed pair is made once in the state directory\n"
    "  --state-dir DIR        the agent's files (default /var/lib/gsensord for root,\n"
    "                         ~/.local/state/gsensord otherwise)\n"
    "  --accounts FILE        the accounts file (default STATE-DIR/accounts)\n"
    "  --session-timeout S    idle seconds that end a session (default 1800)\n"
    "  --lockout-threshold N  failed logins in a row that lock an account (default 5, 0: never)\n"
    "  --lockout-duration S   seconds an account stays locked (default 60)\n"
    "  --threads N            worker threads (default 4)\n"
    "  --max-connections N    connections at once (default 64)\n"
    "  --idle-timeout S       seconds a connection may send nothing before it is closed\n"
    "                         (default 15)\n"
    "  --quiet                no request log on stderr\n"
    "  --verbose              the library's diagnostic lines on stdout (otherwise dropped)\n"
    "Platform (as gsensorctl):\n"
    "  --profile FILE         another server description\n"
    "  --sdr-dump FILE        a server made of an SDR repository dump\n"
    "  --lan HOST[:PORT]      a real BMC over IPMI LAN 2.0 (FreeIPMI)\n"
    "  --user NAME --password-file FILE --privilege user|operator|admin --cipher N\n"
    "                         the LAN session (password also from GSENSOR_IPMI_PASSWORD)\n"
    "  --lan-timeout MS       LAN session timeout in milliseconds, 100..600000 (default 5000);\n"
    "                         a session idle for longer is opened again at the next request\n"
    "  --metrics-config FILE  the /metrics targets and modules\n"
    "\n"
    "Exit status:\n"
    "  0   stopped by SIGTERM or SIGINT\n"
    "  64  bad command line\n"
    "  66  a profile, SDR dump, certificate, key, accounts or password file unreadable\n"
    "  69  the BMC cannot be reached over LAN, LAN support not built, or the address\n"
    "      cannot be served\n"
    "  70  internal error\n"
    "  73  the state directory cannot be made\n"
    "  77  the BMC refused the LAN user name, password or privilege\n"
    "  78  the LAN user name or password refused before any exchange\n";

// The command line as parsed; the initialisers are the defaults. An empty string means the option
// was not given, and run() then fills in the state directory and the accounts path. The numbers
// are unsigned long because parseOptions() stores them through one kind of member pointer.
struct Options {
    std::string listen = "0.0.0.0:8443";
    bool http = false;
    std::string cert, key, stateDir, accounts;
    std::string profile, sdrDump, lanHost, user, passwordFile, metricsConfig;
    // Kept apart from lanHost so that --lan with an empty value is still a request for LAN and
    // goes to the host name check, rather than quietly starting the virtual server.
    bool lanGiven = false;
    std::string privilege = "admin";
    unsigned long cipher = 3;
    unsigned long lanTimeoutMs = 5000;
    unsigned long sessionTimeout = 1800;
    unsigned long lockoutThreshold = 5;
    unsigned long lockoutDuration = 60;
    unsigned long threads = 4;
    unsigned long maxConnections = 64;
    unsigned long idleTimeout = 15;
    bool quiet = false;
    bool verbose = false;
};

// Starts at 256, above the range of a character, so no long option can be mistaken for 'h' or for
// the ':' and '?' that getopt_long() returns itself.
enum Code : int {
    kListen = 256,
    kHttp,
    kCert,
    kKey,
    kStateDir,
    kAccounts,
    kProfile,
    kSdrDump,
    kLan,
    kUser,
    kPasswordFile,
    kPassword,
    kPrivilege,
    kCipher,
    kLanTimeout,
    kMetricsConfig,
    kSessionTimeout,
    kLockoutThreshold,
    kLockoutDuration,
    kThreads,
    kMaxConnections,
    kIdleTimeout,
    kQuiet,
    kVerbose,
};

// Fills *o from the command line. Options that just store a text or a bounded number are handled
// by the two tables, the others by the switch, and checks across options come after the loop.
// False means that usageError() has already been called. --help does not end the parsing, so a bad
// option after it is still an error.
bool parseOptions(int argc, char **argv, Options *o, bool *help) {
    static const option kOptions[] = {
        {"listen", required_argument, nullptr, kListen},
        {"http", no_argument, nullptr, kHttp},
        {"cert", required_argument, nullptr, kCert},
        {"key", required_argument, nullptr, kKey},
        {"state-dir", required_argument, nullptr, kStateDir},
        {"accounts", required_argument, nullptr, kAccounts},
        {"profile", required_argument, nullptr, kProfile},
        {"sdr-dump", required_argument, nullptr, kSdrDump},
        {"lan", required_argument, nullptr, kLan},
        {"user", required_argument, nullptr, kUser},
        {"password-file", required_argument, nullptr, kPasswordFile},
        {"password", optional_argument, nullptr, kPassword},
        {"privilege", required_argument, nullptr, kPrivilege},
        {"cipher", required_argument, nullptr, kCipher},
        {"lan-timeout", required_argument, nullptr, kLanTimeout},
        {"metrics-config", required_argument, nullptr, kMetricsConfig},
        {"session-timeout", required_argument, nullptr, kSessionTimeout},
        {"lockout-threshold", required_argument, nullptr, kLockoutThreshold},
        {"lockout-duration", required_argument, nullptr, kLockoutDuration},
        {"threads", required_argument, nullptr, kThreads},
        {"max-connections", required_argument, nullptr, kMaxConnections},
        {"idle-timeout", required_argument, nullptr, kIdleTimeout},
        {"quiet", no_argument, nullptr, kQuiet},
        {"verbose", no_argument, nullptr, kVerbose},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // A numeric option: where its value goes, the bounds it must keep and the message when it does
    // not. The message spells out the bounds again, so the two change together.
    struct Number {
        int code;
        unsigned long Options::*member;
        unsigned long lo, hi;
        const char *message;
    };
    static const Number kNumbers[] = {
        {kLanTimeout, &Options::lanTimeoutMs, 100, 600000,
         "--lan-timeout takes 100..600000 milliseconds"},
        {kSessionTimeout, &Options::sessionTimeout, 1, 86400,
         "--session-timeout takes 1..86400 seconds"},
        {kLockoutThreshold, &Options::lockoutThreshold, 0, 1000,
         "--lockout-threshold takes 0..1000"},
        {kLockoutDuration, &Options::lockoutDuration, 1, 86400,
         "--lockout-duration takes 1..86400 seconds"},
        {kThreads, &Options::threads, 1, 64, "--threads takes 1..64"},
        {kMaxConnections, &Options::maxConnections, 1, 4096, "--max-connections takes 1..4096"},
        {kIdleTimeout, &Options::idleTimeout, 1, 3600, "--idle-timeout takes 1..3600 seconds"},
    };
    struct Text {
        int code;
        std::string Options::*member;
    };
    // These values are stored as they come, and a repeated option overwrites the earlier one. The
    // privilege is checked after the loop, the listen address in run().
    static const Text kTexts[] = {
        {kListen, &Options::listen},
        {kCert, &Options::cert},
        {kKey, &Options::key},
        {kStateDir, &Options::stateDir},
        {kAccounts, &Options::accounts},
        {kProfile, &Options::profile},
        {kSdrDump, &Options::sdrDump},
        {kUser, &Options::user},
        {kPasswordFile, &Options::passwordFile},
        {kMetricsConfig, &Options::metricsConfig},
        {kPrivilege, &Options::privilege},
    };
    // With opterr at 0, getopt_long() prints nothing itself, which leaves the wording to the
    // messages below.
    opterr = 0;
    optind = 1;
    int code;
    // The leading ':' in the option string makes a missing value come back as ':' instead of '?',
    // so it can have its own message.
    while ((code = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
        // optarg is null for options without a value, and a std::string must not be built from
        // null.
        const std::string value = optarg != nullptr ? optarg : "";
        bool done = false;
        for (const Text &t : kTexts) {
            if (t.code == code) {
                o->*t.member = value;
                done = true;
            }
        }
        for (const Number &n : kNumbers) {
            if (n.code == code) {
                if (!parseNumber(value, n.lo, n.hi, &(o->*n.member))) {
                    usageError(n.message);
                    return false;
                }
                done = true;
            }
        }
        // The switch knows nothing of the table options; without this they would fall to its
        // default and be called unknown.
        if (done)
            continue;
        switch (code) {
            case kHttp:
                o->http = true;
                break;
            case kLan:
                o->lanHost = value;
                o->lanGiven = true;
                break;
            // Suite 0 is refused by a test of its own, whatever cipherSuiteSupported() says of it:
            // in IPMI it stands for no authentication, integrity or encryption.
            case kCipher:
                if (!parseNumber(value, 0, 255, &o->cipher) ||
                    !gsensor::tools::cipherSuiteSupported(o->cipher) || o->cipher == 0) {
                    usageError("--cipher takes a cipher suite ID: 1-3, 6-8, 11-12 or 15-17");
                    return false;
                }
                break;
            // Known to the parser just to be refused. Its argument is optional in kOptions, so
            // both --password and --password=TEXT get this explanation rather than a complaint
            // about a missing value or an unknown option.
            case kPassword:
                usageError(std::string("the password is never taken from the command line: use ") +
                           gsensor::tools::kPasswordEnv + " or --password-file");
                return false;
            case kQuiet:
                o->quiet = true;
                break;
            case kVerbose:
                o->verbose = true;
                break;
            case 'h':
                *help = true;
                break;
            // The option without its value is the last argument, and optind has already moved past
            // it.
            case ':':
                usageError(std::string(argv[optind - 1]) + " needs a value");
                return false;
            default:
                usageError(std::string("unknown option ") + argv[optind - 1]);
                return false;
        }
    }
    // getopt_long() moves operands behind the options, so whatever remains here is a word that
    // belongs to no option.
    if (optind < argc) {
        usageError(std::string("unexpected argument '") + argv[optind] + "'");
        return false;
    }
    // setUpPlatform() treats any word other than user and operator as admin. This check is what
    // keeps a mistyped privilege from becoming the highest one.
    if (o->privilege != "user" && o->privilege != "operator" && o->privilege != "admin") {
        usageError("--privilege takes user, operator or admin");
        return false;
    }
    // The two differ when exactly one was given. run() looks at cert alone and relies on key being
    // there with it.
    if (o->cert.empty() != o->key.empty()) {
        usageError("--cert and --key go together");
        return false;
    }
    return true;
}

// "ADDR:PORT" or "[V6ADDR]:PORT".
bool parseListen(const std::string &text, std::string *address, uint16_t *port) {
    // The outputs are set on success only. For "[::1]:8443" the "]:" is found at 4, so the host is
    // the 3 characters from 1, "::1", and the port text starts at 6.
    std::string host, portText;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        // The first and last colon must be the same one. "::1:8443" is refused, because without
        // brackets nobody can tell where the address ends.
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    // Port 0 passes the range check; the address line printed by run() takes the port from the
    // started server, not from here.
    unsigned long p;
    if (host.empty() || !parseNumber(portText, 0, 65535, &p))
        return false;
    *address = host;
    *port = static_cast<uint16_t>(p);
    return true;
}

// Installs the server that the rest of the agent reads: a real BMC behind a LAN transport, or a
// virtual server. Returns 0 or the exit status for run() to pass on, with the message already
// given. run() calls it before it makes the model.
int setUpPlatform(const Options &o) {
    if (o.lanGiven) {
        if (!o.profile.empty() || !o.sdrDump.empty()) {
            usageError(
                "--lan reaches a real BMC: --profile and --sdr-dump are for the virtual server");
            return kExitUsage;
        }
        std::string host, error;
        // Checked outside the #ifdef, so a malformed host is a usage error even in a build without
        // FreeIPMI.
        if (!gsensor::tools::lanHostName(o.lanHost, &host, &error)) {
            usageError(error);
            return kExitUsage;
        }
#ifdef VPLATFORM_HAVE_FREEIPMI
        // The limit counts bytes, not characters, so a UTF-8 name may reach it with fewer than 16
        // letters.
        if (o.user.size() > gsensor::ipmi::lan::kMaxUserNameBytes) {
            complain("the user name is longer than the 16 bytes of IPMI 2.0");
            return gsensor::tools::kExitCredentials;
        }
        vplatform::LanOptions lan;
        lan.host = host;
        lan.user = o.user;
        lan.privilege = o.privilege == "user"       ? vplatform::LanPrivilege::User
                        : o.privilege == "operator" ? vplatform::LanPrivilege::Operator
                                                    : vplatform::LanPrivilege::Admin;
        lan.cipherSuite = static_cast<unsigned>(o.cipher);
        lan.sessionTimeoutMs = static_cast<unsigned>(o.lanTimeoutMs);
        // FreeIPMI takes a retransmission timeout below the session timeout only.
        lan.retransmitTimeoutMs = gsensor::tools::lanRetransmitTimeoutMs(lan.sessionTimeoutMs);
        lan.sdrCacheDirectory = vplatform::defaultSdrCacheDirectory();
        const int rc = gsensor::tools::readPassword(o.passwordFile, &lan.password, &error);
        if (rc != 0) {
            complain(error);
            return rc;
        }
        // A default-constructed server, not defaultServer(): the built-in description is not
        // loaded when a real BMC is to be read.
        vplatform::install(vplatform::VirtualServer());
        auto transport = vplatform::makeFreeIpmiTransport(lan, &error);
        // Stands before the test of the result so that this copy of the password is cleared
        // whether or not the session could be opened.
        gsensor::tools::wipe(&lan.password);
        if (!transport) {
            complain(error);
            // The exit status is worked out from the error text, so the text must arrive here as
            // makeFreeIpmiTransport() gave it.
            return gsensor::tools::lanSessionRefusal(error);
        }
        vplatform::setTransport(std::move(transport));
        return 0;
#else
        complain("built without FreeIPMI: --lan is not available");
        return kExitUnavailable;
#endif
    }
    // A file that cannot be loaded ends as kExitNoInput; uncaught here, the exception would reach
    // main() and count as an internal error.
    try {
        // A profile wins as the starting point. A dump alone starts from a default-constructed
        // server, and with both options the dump's records are added to the profile's server.
        vplatform::VirtualServer server =
            !o.profile.empty()   ? vplatform::VirtualServer::fromProfileFile(o.profile)
            : !o.sdrDump.empty() ? vplatform::VirtualServer()
                                 : vplatform::VirtualServer::defaultServer();
        if (!o.sdrDump.empty())
            server.addSdrDump(o.sdrDump);
        // Warnings do not stop the start. They are read before the move below, which leaves
        // `server` unusable for this.
        for (const std::string &w : server.warnings())
            complain("warning: " + w);
        vplatform::install(std::move(server));
    } catch (const std::exception &e) {
        complain(std::string("cannot load the server: ") + e.what());
        return kExitNoInput;
    }
    return 0;
}

// A UUID kept in the state directory, so the service root's UUID stays.
std::string serviceUuid(const std::string &stateDir) {
    // A stored line of exactly 36 characters is taken as it is, with no look at its form. A
    // missing file or a line of another length leads to a new UUID, written over the old content.
    const std::string path = stateDir + "/service-uuid";
    std::ifstream in(path);
    std::string uuid;
    if (in && std::getline(in, uuid) && uuid.size() == 36)
        return uuid;
    std::string hex = randomHex(16);
    hex[12] = '4';                                                               // version 4
    // Keeps the digit's two low bits and picks from 8, 9, a and b: 'e' is 14, 14 & 3 is 2, which
    // gives 'a'.
    hex[16] = "89ab"[std::strtoul(hex.substr(16, 1).c_str(), nullptr, 16) & 3];  // variant
    // Groups of 8, 4, 4, 4 and 12 digits with four hyphens make the 36 characters that the check
    // above expects.
    uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12);
    std::ofstream out(path);
    out << uuid << "\n";
    return uuid;
}

// Brings the agent up in order, from the cheap command line checks through files, platform, model
// and routes to the server, then waits for a stop signal. Each failure returns its own exit
// status. `auth`, `routes` and `model` are declared before `http`, so they are destroyed after it.
int run(const Options &o) {
    // The stop signals are taken by sigwait() at the end, blocked before any
    // thread starts (the platform's, the model's, the server's) so that none
    // of them gets one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Without this, writing to a connection that the client has closed would kill the process; now
    // the write fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);

    ServerOptions server;
    if (!parseListen(o.listen, &server.address, &server.port)) {
        usageError("--listen takes ADDR:PORT or [ADDR]:PORT");
        return kExitUsage;
    }
    if (o.http && !isLoopback(server.address)) {
        usageError("--http serves in the clear: only on a loopback address (127.0.0.1, ::1)");
        return kExitUsage;
    }
    std::string stateDir = o.stateDir.empty() ? defaultStateDirectory() : o.stateDir;
    std::string error;
    // Needed even when the certificate and the accounts file are given elsewhere, because the
    // service UUID is kept here too.
    if (!makeStateDirectory(stateDir, &error)) {
        complain(error);
        return kExitCantCreate;
    }
    server.tls = !o.http;
    // The casts lose nothing: parseOptions() has bounded these values to at most 64, 4096 and
    // 3600.
    server.threads = static_cast<unsigned>(o.threads);
    server.connectionLimit = static_cast<unsigned>(o.maxConnections);
    server.idleTimeoutSeconds = static_cast<unsigned>(o.idleTimeout);
    server.requestLog = !o.quiet;
    // With --http no certificate is read or made, even if --cert and --key were given.
    if (server.tls) {
        bool made = false;
        const bool ok = !o.cert.empty()
                            ? readCertificateFiles(o.cert, o.key, &server.certificatePem,
                                                   &server.keyPem, &error)
                            : loadOrMakeCertificate(stateDir, &server.certificatePem,
                                                    &server.keyPem, &made, &error);
        if (!ok) {
            complain(error);
            return kExitNoInput;
        }
        if (made)
            complain("made a self-signed certificate: " + stateDir + "/server.crt");
    }

    AuthOptions authOptions;
    authOptions.sessionTimeout = std::chrono::seconds(o.sessionTimeout);
    authOptions.lockoutThreshold = static_cast<unsigned>(o.lockoutThreshold);
    authOptions.lockoutDuration = std::chrono::seconds(o.lockoutDuration);
    // There is no option for this one. Redfish wants the counter reset time to be no longer than
    // the lockout duration, and using the same value keeps that for whatever --lockout-duration
    // sets.
    authOptions.lockoutCounterResetAfter = std::chrono::seconds(o.lockoutDuration);
    Authenticator auth(authOptions);
    const std::string accountsPath = o.accounts.empty() ? stateDir + "/accounts" : o.accounts;
    if (!auth.useAccountsFile(accountsPath, &error)) {
        complain(error);
        return kExitNoInput;
    }
    // An empty accounts file is not an error: the agent goes on and serves, after telling how to
    // add the first account.
    if (auth.accounts().empty())
        complain(
            "no accounts in " + accountsPath + " yet: add one with 'gsensord account add NAME" +
            (o.accounts.empty() ? "" : " --accounts " + accountsPath) + " --role Administrator'");

    // The library writes its diagnostic lines to stdout, a line per call: a
    // service's stdout is no place for them unless asked.
    if (!o.verbose) {
        // Text still in the buffer would otherwise be flushed to /dev/null after the switch. The
        // agent's own start and stop lines go to stderr and are not touched.
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If /dev/null cannot be opened, stdout simply stays as it was.
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    // Comes after the redirection, so lines that the library prints while the platform is set up
    // are dropped as well.
    const int rc = setUpPlatform(o);
    if (rc != 0)
        return rc;

    RouteTable routes;
    addServiceRoutes(routes, auth, {serviceUuid(stateDir), GSENSOR_VERSION});
    addPageRoutes(routes);
#ifdef GSENSORD_HAVE_MODEL
    // The Redfish and metrics routes both take the model, so their guards sit inside this one:
    // without GSENSORD_HAVE_MODEL neither is added, whatever their own macros say.
    ModelOptions modelOptions;
    // A BMC reached over LAN has no BIOS memory inventory the agent can read.
    modelOptions.memoryInventory = !o.lanGiven;
    Model model(modelOptions);
#ifdef GSENSORD_HAVE_REDFISH
    addRedfishRoutes(routes, model);
#endif
#ifdef GSENSORD_HAVE_METRICS
    MetricsOptions metrics;
    metrics.configFile = o.metricsConfig;
    addMetricsRoutes(routes, model, metrics);
#endif
#endif

    // The routes are complete by now; add new ones above, before the server is built and started.
    Server http(routes, auth, server);
    if (!http.start(&error)) {
        complain(error);
        return kExitUnavailable;
    }
    const bool v6 = server.address.find(':') != std::string::npos;
    std::fprintf(stderr, "gsensord: serving %s://%s%s%s:%u/\n", server.tls ? "https" : "http",
                 v6 ? "[" : "", server.address.c_str(), v6 ? "]" : "", http.port());
    std::fflush(stderr);
    int signalNumber = 0;
    // Works because both signals were blocked at the top. One that arrived during the start has
    // stayed pending and is taken at once, so an early SIGTERM still ends in an orderly stop.
    sigwait(&stopSignals, &signalNumber);
    std::fprintf(stderr, "gsensord: %s: stopping\n", strsignal(signalNumber));
    // The server stops before the transport is taken away, since requests still being served may
    // need the BMC.
    http.stop();
    if (o.lanGiven)
        vplatform::setTransport(nullptr);  // closes the LAN session
    std::fprintf(stderr, "gsensord: stopped\n");
    return 0;
}

}  // namespace

// Goes by the effective user. A relative XDG_STATE_HOME is ignored, as the XDG specification asks,
// and without a usable HOME the path is relative to the working directory:
// ./.local/state/gsensord.
std::string defaultStateDirectory() {
    if (geteuid() == 0)
        return "/var/lib/gsensord";
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/gsensord";
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/state/gsensord";
}

// Makes the directory and its missing parents. The search starts at 1 to skip a leading slash, so
// "/var/lib/gsensord" is tried as "/var", "/var/lib" and then whole. Directories made here get at
// most 0700; existing ones keep their mode.
bool makeStateDirectory(const std::string &dir, std::string *error) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? dir : dir.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    // EEXIST was accepted above for anything of that name, even a plain file, so the final path is
    // checked here. stat() follows links, so a link to a directory will do. An empty `dir` fails
    // here too.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = dir + ": not a directory";
        return false;
    }
    return true;
}

}  // namespace gsensord

int main(int argc, char **argv) {
    gsensor::tools::setProgramName("gsensord");
    // Recognised as the first argument only, and before parseOptions(), which would refuse the
    // word. The shift makes "account" the subcommand's argv[0].
    if (argc > 1 && std::strcmp(argv[1], "account") == 0)
        return gsensord::accountCommand(argc - 1, argv + 1);
    gsensord::Options options;
    bool help = false;
    if (!gsensord::parseOptions(argc, argv, &options, &help))
        return gsensor::tools::kExitUsage;
    // Reached after a faultless parse, and before run() touches signals, files or the platform.
    if (help) {
        std::fputs(gsensord::kHelp, stdout);
        return 0;
    }
    // An exception that run() lets out becomes a message and status 70 instead of ending the
    // process through std::terminate().
    try {
        return gsensord::run(options);
    } catch (const std::exception &e) {
        gsensor::tools::complain(e.what());
        return gsensord::kExitSoftware;
    }
}
