// The C calls of gsensor-vplatform.h: what a program chooses the platform to
// serve, and what it is told back.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gsensor-vplatform.h"
#include "ipmi/ipmi.hpp"
#include "platform_state.hpp"
#include "program_api.hpp"
#include "vplatform/private_file.hpp"
#include "vplatform/vplatform.hpp"
#ifdef VPLATFORM_HAVE_FREEIPMI
#include "vplatform/freeipmi.hpp"
#endif

namespace vplatform::detail {

namespace {

using gsensor::ipmi::lan::kMaxPasswordBytes;
using gsensor::ipmi::lan::kMaxUserNameBytes;
constexpr unsigned kDefaultTimeoutMs = 5000;
constexpr int kDefaultCipherSuite = 3;
constexpr int kHighestCipherSuite = 17;  // IPMI 2.0 defines 0 to 14; FreeIPMI takes up to 17
constexpr const char *kDefaultPasswordVariable = "GSENSOR_IPMI_PASSWORD";

// Kept per thread, so a failure in one thread does not overwrite the text another is about to
// read. gsensor_vplatform_last_error() hands out a pointer into this string, which the next fail()
// or succeed() on the same thread changes.
thread_local std::string lastError;

// Hands `status` back, so a caller can record the reason and return in one statement.
int fail(int status, std::string why) {
    lastError = std::move(why);
    return status;
}

int succeed() {
    lastError.clear();
    return GSENSOR_VPLATFORM_OK;
}

// A server that loaded: installed, its warnings the messages.
int installLoaded(VirtualServer server) {
    // Copied out before the server is moved from. setTransport() and install() both clear the
    // notices, so the warnings can be added only after the two have run.
    std::vector<std::string> warnings = server.warnings();
    setTransport(nullptr);  // a LAN session before ends: the loaded server answers
    install(std::move(server));
    for (std::string &w : warnings)
        addNotice(std::move(w));
    return succeed();
}

// Runs a load, turning what it throws into a status: a file that cannot be read
// throws std::runtime_error, contents that are wrong std::invalid_argument.
template <typename Load>
int load(Load &&f) noexcept {
    try {
        // f() finishes before installLoaded() starts, so a load that throws leaves the present
        // server, transport and notices as they were.
        return installLoaded(f());
    } catch (const std::invalid_argument &e) {
        // std::invalid_argument is a logic_error, not a runtime_error, so wrong contents and an
        // unreadable file reach different handlers. The std::exception handler has to stay last,
        // or it would swallow the others.
        return fail(GSENSOR_VPLATFORM_ERR_BAD_INPUT, e.what());
    } catch (const std::bad_alloc &) {
        return fail(GSENSOR_VPLATFORM_ERR_INTERNAL, "out of memory");
    } catch (const std::runtime_error &e) {
        return fail(GSENSOR_VPLATFORM_ERR_NO_INPUT, e.what());
    } catch (const std::exception &e) {
        return fail(GSENSOR_VPLATFORM_ERR_INTERNAL, e.what());
    }
}

void wipe(std::string *secret) {
    // The overwrite must come before clear(), which sets size() to 0 and leaves the old characters
    // in the buffer. Unlike a plain memset, explicit_bzero is not optimized away.
    if (!secret->empty())
        explicit_bzero(&(*secret)[0], secret->size());
    secret->clear();
}

// Checks the options before a password is read or a session opened. The first rule broken sets the
// error text and decides the status.
int checkLanOptions(const gsensor_vplatform_lan_options &o) {
    if (o.host == nullptr || *o.host == '\0')
        return fail(GSENSOR_VPLATFORM_ERR_ARGUMENT, "no BMC host given");
    // connectLan() appends ":port" itself, so a colon in the host would make the result ambiguous.
    // This also rules out IPv6 addresses.
    if (std::strpbrk(o.host, ": \t\r\n") != nullptr) {
        return fail(GSENSOR_VPLATFORM_ERR_ARGUMENT,
                    std::string("bad host '") + o.host +
                        "': a host name or IPv4 address, the port apart (IPv6 is not supported)");
    }
    if (o.port > 65535)
        return fail(GSENSOR_VPLATFORM_ERR_ARGUMENT, "the port takes 1 to 65535 (0: 623)");
    // The range test relies on the privilege constants being ordered from USER to ADMIN. It also
    // protects the conversion in connectLan(), where a value that is neither USER nor OPERATOR
    // becomes Admin.
    if (o.privilege < GSENSOR_VPLATFORM_PRIVILEGE_USER ||
        o.privilege > GSENSOR_VPLATFORM_PRIVILEGE_ADMIN) {
        return fail(GSENSOR_VPLATFORM_ERR_ARGUMENT,
                    "the privilege is GSENSOR_VPLATFORM_PRIVILEGE_USER, _OPERATOR or _ADMIN");
    }
    if (o.cipher_suite < 0 || o.cipher_suite > kHighestCipherSuite)
        return fail(GSENSOR_VPLATFORM_ERR_ARGUMENT, "the cipher suite ID takes 0 to 17");
    if (o.cipher_suite == 0 && o.allow_unauthenticated == 0) {
        return fail(GSENSOR_VPLATFORM_ERR_ARGUMENT,
                    "cipher suite 0 sends everything unauthenticated and in the clear: set "
                    "allow_unauthenticated to use it");
    }
    // strlen counts bytes, not characters, so a name with multibyte characters reaches the limit
    // sooner. A null user passes and later becomes an empty name.
    if (o.user != nullptr && std::strlen(o.user) > kMaxUserNameBytes) {
        return fail(GSENSOR_VPLATFORM_ERR_CREDENTIALS,
                    "the user name is longer than the 16 bytes of IPMI 2.0");
    }
    return GSENSOR_VPLATFORM_OK;
}

// Opens the session first and replaces the server and transport only once it stands, so a failed
// status leaves what was being served in place.
int connectLan(const gsensor_vplatform_lan_options &o) {
    int status = checkLanOptions(o);
    if (status != GSENSOR_VPLATFORM_OK)
        return status;
#ifdef VPLATFORM_HAVE_FREEIPMI
    constexpr unsigned kRetransmitTimeoutMs = 500;
    LanOptions lan;
    lan.host = o.host;
    // The port is added only when it differs from the default: port 6230 on host "bmc" gives
    // "bmc:6230", while 0 or 623 gives plain "bmc".
    if (o.port != 0 && o.port != gsensor::ipmi::lan::kRmcpPort)
        lan.host += ":" + std::to_string(o.port);
    lan.user = o.user != nullptr ? o.user : "";
    lan.privilege = o.privilege == GSENSOR_VPLATFORM_PRIVILEGE_USER       ? LanPrivilege::User
                    : o.privilege == GSENSOR_VPLATFORM_PRIVILEGE_OPERATOR ? LanPrivilege::Operator
                                                                          : LanPrivilege::Admin;
    lan.cipherSuite = static_cast<unsigned>(o.cipher_suite);
    // A timeout of 0 means the default of 5000 ms, which gives a retransmission timeout of
    // min(500, 2500) = 500 ms. A session timeout of 600 ms gives min(500, 300) = 300 ms.
    lan.sessionTimeoutMs = o.timeout_ms != 0 ? o.timeout_ms : kDefaultTimeoutMs;
    // FreeIPMI takes a retransmission timeout below the session timeout only.
    lan.retransmitTimeoutMs = std::min(kRetransmitTimeoutMs, lan.sessionTimeoutMs / 2);
    if (o.sdr_cache != 0)
        lan.sdrCacheDirectory = defaultSdrCacheDirectory();
    status = lanPassword(o, &lan.password);
    if (status != GSENSOR_VPLATFORM_OK)
        return status;
    std::string why;
    std::unique_ptr<Transport> transport = makeFreeIpmiTransport(lan, &why);
    // Wiped before the result is looked at, so the refused and the successful path both drop this
    // copy.
    wipe(&lan.password);
    if (!transport) {
        return fail(refusedCredentials(why) ? GSENSOR_VPLATFORM_ERR_CREDENTIALS
                                            : GSENSOR_VPLATFORM_ERR_UNREACHABLE,
                    why);
    }
    // An empty server: every answer comes from the BMC behind the transport.
    install(VirtualServer());
    // install() does not touch the transport, so it is set separately. Both calls clear the
    // notices, and the new session starts with no messages.
    setTransport(std::move(transport));
    return succeed();
#else
    // The options have been checked by now, so bad ones give their own error in this build too.
    // The password is not looked up.
    return fail(GSENSOR_VPLATFORM_ERR_UNSUPPORTED,
                "built without FreeIPMI: the LAN transport is not available");
#endif
}

// Only the fields that a program's version of the structure has are read; the
// rest keep their defaults.
gsensor_vplatform_lan_options knownFields(const gsensor_vplatform_lan_options *given) {
    gsensor_vplatform_lan_options o;
    gsensor_vplatform_lan_options_init(&o);
    // Works in both directions: a shorter structure from an older program leaves the defaults in
    // the fields it lacks, and the extra tail of a longer one is ignored.
    const size_t n = std::min(given->struct_size, sizeof o);
    std::memcpy(&o, given, n);
    // The copy has just overwritten this with the caller's size.
    o.struct_size = sizeof o;
    return o;
}

}  // namespace

// The password of a LAN session: the first line of a private file, or the
// value of an environment variable.
int lanPassword(const gsensor_vplatform_lan_options &o, std::string *password) {
    // A given file takes precedence, and when it fails there is no fallback to the environment
    // variable.
    if (o.password_file != nullptr) {
        std::string why;
        PrivateFileRules rules;
        // The mask covers all group and other permission bits: 0600 & 077 is 0, whereas 0640 & 077
        // leaves 040.
        rules.forbiddenMode = 077;
        rules.privateFolder = false;  // a secret others cannot read, wherever it is kept
        const int fd = openPrivateFile(o.password_file, rules, &why);
        if (fd < 0) {
            // The status depends on the wording that openPrivateFile() puts in `why`; changing
            // those texts there changes the status here. rfind with position 0 tests for a prefix.
            const bool missing = why == "no such file" || why.rfind("cannot open", 0) == 0;
            return fail(
                missing ? GSENSOR_VPLATFORM_ERR_NO_INPUT : GSENSOR_VPLATFORM_ERR_CREDENTIALS,
                std::string("password file ") + o.password_file + ": " + why);
        }
        // One byte past the longest password tells a longer line from one that fits.
        char buffer[kMaxPasswordBytes + 3];
        // With the limit of 20 the buffer has 23 bytes: a full password and its "\r\n" take 22. A
        // 30-byte line fills all 23 without a newline and fails the length check below.
        size_t n = 0;
        while (n < sizeof buffer) {
            // read() may return less than asked, so the loop goes on until the buffer is full or
            // the file ends. A call interrupted by a signal is repeated.
            const ssize_t got = ::read(fd, buffer + n, sizeof buffer - n);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            n += static_cast<size_t>(got);
        }
        ::close(fd);
        size_t length = 0;
        // Stops at the end of the data as well, so a file without a final newline works.
        while (length < n && buffer[length] != '\n')
            ++length;
        // Lets a file with CRLF line ends give the same password as one with LF. Other blanks are
        // kept as part of the password.
        if (length > 0 && buffer[length - 1] == '\r')
            --length;
        password->assign(buffer, length);
        explicit_bzero(buffer, sizeof buffer);
    } else {
        const char *name = o.password_env != nullptr ? o.password_env : kDefaultPasswordVariable;
        const char *value = std::getenv(name);
        // Only an unset variable fails here; one that is set but empty goes on to the empty check
        // shared with the file.
        if (value == nullptr) {
            return fail(GSENSOR_VPLATFORM_ERR_CREDENTIALS, std::string("no password: ") + name +
                                                               " is not set and no password file "
                                                               "is given");
        }
        password->assign(value);
    }
    if (password->empty())
        return fail(GSENSOR_VPLATFORM_ERR_CREDENTIALS, "the password is empty");
    if (password->size() > kMaxPasswordBytes) {
        // The caller returns at once on failure, so the rejected password is erased from its
        // string here.
        wipe(password);
        return fail(GSENSOR_VPLATFORM_ERR_CREDENTIALS,
                    "the password is longer than the 20 bytes of IPMI 2.0");
    }
    return GSENSOR_VPLATFORM_OK;
}

// What FreeIPMI says when the BMC refused the user, the password or the privilege.
bool refusedCredentials(const std::string &why) {
    // Searches for the phrases anywhere in the message, case-sensitively. A message with none of
    // them is reported by connectLan() as an unreachable BMC.
    for (const char *text :
         {"username invalid", "password invalid", "k_g invalid", "privilege level insufficient",
          "privilege level cannot be obtained"}) {
        if (why.find(text) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace vplatform::detail

using namespace vplatform;

VPLATFORM_C_API int gsensor_vplatform_load_builtin(void) {
    return detail::load([] { return VirtualServer::defaultServer(); });
}

VPLATFORM_C_API int gsensor_vplatform_load_profile(const char *path) {
    std::string file;
    // GSENSOR_PROFILE is consulted only for a null path. An empty path is an error even when the
    // variable is set.
    if (path != nullptr) {
        file = path;
    } else if (const char *named = std::getenv("GSENSOR_PROFILE"); named != nullptr) {
        file = named;
    }
    if (file.empty()) {
        return detail::fail(
            GSENSOR_VPLATFORM_ERR_ARGUMENT,
            path != nullptr ? "empty profile path" : "no profile: GSENSOR_PROFILE is not set");
    }
    // Capturing by reference works because load() runs the lambda before it returns.
    return detail::load([&] { return VirtualServer::fromProfileFile(file); });
}

VPLATFORM_C_API int gsensor_vplatform_load_sdr_dump(const char *path) {
    if (path == nullptr || *path == '\0')
        return detail::fail(GSENSOR_VPLATFORM_ERR_ARGUMENT, "no SDR dump path given");
    const std::string file = path;
    return detail::load([&] { return VirtualServer::fromSdrDumpFile(file); });
}

VPLATFORM_C_API void gsensor_vplatform_lan_options_init(gsensor_vplatform_lan_options *options) {
    if (options == nullptr)
        return;
    // Zero is the default for the fields not set below: no host, user or password source, the
    // standard port, and cipher suite 0 not allowed.
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    options->privilege = GSENSOR_VPLATFORM_PRIVILEGE_USER;
    options->cipher_suite = detail::kDefaultCipherSuite;
    options->timeout_ms = detail::kDefaultTimeoutMs;
    options->sdr_cache = 1;
}

VPLATFORM_C_API int gsensor_vplatform_connect_lan(const gsensor_vplatform_lan_options *options) {
    // The size must reach at least to `port`, so a structure that was merely zeroed is refused.
    // Shorter ones must not get to knownFields(), which copies by this size.
    if (options == nullptr || options->struct_size < offsetof(gsensor_vplatform_lan_options, port))
        return detail::fail(GSENSOR_VPLATFORM_ERR_ARGUMENT,
                            "no options, or options not filled by "
                            "gsensor_vplatform_lan_options_init");
    try {
        return detail::connectLan(detail::knownFields(options));
    } catch (const std::bad_alloc &) {
        return detail::fail(GSENSOR_VPLATFORM_ERR_INTERNAL, "out of memory");
    } catch (const std::exception &e) {
        return detail::fail(GSENSOR_VPLATFORM_ERR_INTERNAL, e.what());
    }
}

VPLATFORM_C_API void gsensor_vplatform_close(void) {
    try {
        setTransport(nullptr);
        // Installing an empty server, rather than just dropping the transport, also cancels a
        // pending start server, so later requests do not load one.
        install(VirtualServer());
        detail::lastError.clear();
    } catch (...) {  // nothing leaves a C call
    }
}

VPLATFORM_C_API const char *gsensor_vplatform_last_error(void) {
    return detail::lastError.c_str();
}

// The notices are shared by the whole process, unlike the error text, which belongs to a thread.
VPLATFORM_C_API size_t gsensor_vplatform_message_count(void) {
    detail::Notices &n = detail::notices();
    std::lock_guard<std::mutex> lock(n.mutex);
    return n.texts.size();
}

VPLATFORM_C_API const char *gsensor_vplatform_message(size_t index) {
    detail::Notices &n = detail::notices();
    std::lock_guard<std::mutex> lock(n.mutex);
    // The list may be cleared between asking for the count and this call, so a stale index gives
    // nullptr. The pointer outlives the lock because appending to a deque does not move its
    // elements; clearing the notices ends its life.
    return index < n.texts.size() ? n.texts[index].c_str() : nullptr;
}

// Returns string literals, which stay valid for the whole run and must not be freed. An unlisted
// status gets a text too, never nullptr.
VPLATFORM_C_API const char *gsensor_vplatform_status_text(int status) {
    switch (status) {
        case GSENSOR_VPLATFORM_OK:
            return "ok";
        case GSENSOR_VPLATFORM_ERR_ARGUMENT:
            return "invalid argument";
        case GSENSOR_VPLATFORM_ERR_NO_INPUT:
            return "file cannot be read";
        case GSENSOR_VPLATFORM_ERR_BAD_INPUT:
            return "malformed file";
        case GSENSOR_VPLATFORM_ERR_CREDENTIALS:
            return "credentials refused or unsafe";
        case GSENSOR_VPLATFORM_ERR_UNREACHABLE:
            return "BMC unreachable";
        case GSENSOR_VPLATFORM_ERR_UNSUPPORTED:
            return "not supported by this build";
        case GSENSOR_VPLATFORM_ERR_INTERNAL:
            return "internal error";
        default:
            return "unknown status";
    }
}
