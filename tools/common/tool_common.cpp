// Shared pieces of the gsensor command-line programs.
#include "tool_common.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipmi/ipmi.hpp"
#include "ipmi/sdr_layout.hpp"

namespace gsensor::tools {
namespace {
namespace sdr = gsensor::sdr;
const char *gProgramName = "gsensor";
// Holds the bare message, without the program name or the --help line that stderr gets.
std::string gLastComplaint;
}  // namespace

const std::string &lastComplaint() {
    return gLastComplaint;
}

// Keeps the pointer, not a copy: the string must live as long as messages may be printed.
void setProgramName(const char *name) {
    gProgramName = name;
}

const char *programName() {
    return gProgramName;
}

std::string escapeControls(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void complain(const std::string &message) {
    gLastComplaint = message;
    std::fprintf(stderr, "%s: %s\n", gProgramName, escapeControls(message).c_str());
}

void usageError(const std::string &message) {
    gLastComplaint = message;
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", gProgramName,
                 escapeControls(message).c_str(), gProgramName);
}

bool parseNumber(const std::string &text, unsigned long lo, unsigned long hi, unsigned long *out) {
    // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge value instead
    // of an error.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    // strtoul reports overflow through errno but does not clear it on success, so an old error
    // would look like a new one.
    errno = 0;
    char *end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // `end` at the start means no digits at all; `end` before the terminator means trailing text,
    // as in "12x".
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

namespace {

// Keeps the first line of what `fd` holds; the buffer is wiped whatever happens.
int passwordFromFile(int fd, const std::string &path, std::string *password, std::string *error) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "the password file " + path + " is not a regular file";
        return kExitCredentials;
    }
    if (st.st_uid != geteuid()) {
        *error = "the password file " + path + " belongs to another user";
        return kExitCredentials;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *error = "the password file " + path + " may be read or changed by others (mode " + mode +
                 "): make it private with 'chmod 600 " + path + "'";
        return kExitCredentials;
    }
    // A line longer than any password is read only as far as needed to refuse it.
    char buf[gsensor::ipmi::lan::kMaxPasswordBytes + 3];
    size_t n = 0;
    while (n < sizeof buf) {
        ssize_t got = read(fd, buf + n, sizeof buf - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            explicit_bzero(buf, sizeof buf);
            *error = "cannot read the password file " + path;
            return kExitNoInput;
        }
        if (got == 0)
            break;
        n += static_cast<size_t>(got);
    }
    size_t len = 0;
    while (len < n && buf[len] != '\n')
        ++len;
    if (len > 0 && buf[len - 1] == '\r')
        --len;
    password->assign(buf, len);
    explicit_bzero(buf, sizeof buf);
    return 0;
}

}  // namespace

int readPassword(const std::string &passwordFile, std::string *password, std::string *error) {
    wipe(password);
    int status = 0;
    if (!passwordFile.empty()) {
        // Never blocks (a FIFO, a device) and never follows a symbolic link:
        // whatever else the path is, it is refused below as no regular file.
        int fd =
            open(passwordFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0 && errno == ELOOP) {
            *error = "the password file " + passwordFile +
                     " is a symbolic link: give the file it points to";
            return kExitCredentials;
        }
        if (fd < 0) {
            *error = "cannot read the password file " + passwordFile + ": " + std::strerror(errno);
            return kExitNoInput;
        }
        status = passwordFromFile(fd, passwordFile, password, error);
        close(fd);
    } else {
        char *env = std::getenv(kPasswordEnv);
        if (env == nullptr) {
            *error = std::string("no password: set ") + kPasswordEnv + " or give --password-file";
            return kExitNoInput;
        }
        password->assign(env);
        explicit_bzero(env, std::strlen(env));
        unsetenv(kPasswordEnv);
    }
    if (status == 0 && password->empty()) {
        *error = "the password is empty";
        status = kExitCredentials;
    }
    if (status == 0 && password->size() > gsensor::ipmi::lan::kMaxPasswordBytes) {
        *error = "the password is longer than the 20 bytes of IPMI 2.0";
        status = kExitCredentials;
    }
    if (status != 0)
        wipe(password);
    return status;
}

void wipe(std::string *secret) {
    // Before clear(), which sets the length to zero but leaves the bytes in memory.
    if (!secret->empty())
        explicit_bzero(&(*secret)[0], secret->size());
    secret->clear();
}

int lanSessionRefusal(const std::string &error) {
    static const char *const kRefusals[] = {"username invalid", "password invalid", "k_g invalid",
                                            "privilege level"};
    for (const char *r : kRefusals)
        if (error.find(r) != std::string::npos)
            return kExitAuthentication;
    return kExitUnavailable;
}

bool lanHostName(const std::string &text, std::string *host, std::string *error) {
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
    *host = port == gsensor::ipmi::lan::kRmcpPort ? text.substr(0, colon) : text;
    return true;
}

bool cipherSuiteSupported(unsigned long id) {
    return id <= 3 || (id >= 6 && id <= 8) || (id >= 11 && id <= 12) || (id >= 15 && id <= 17);
}

int sensorDecimals(const uint8_t *sdr, size_t n) {
    constexpr int kLibraryDecimals = 2;
    if (n <= sdr::kExponentsOffset || sdr[sdr::kTypeOffset] != sdr::type::kFullSensor)
        return 0;
    if (sdr[sdr::kLinearizationOffset] != 0)
        return kLibraryDecimals;  // a curve: any fraction
    auto nibble = [](unsigned v) {
        return v >= 8 ? static_cast<int>(v) - 16 : static_cast<int>(v);
    };
    const int rexp = nibble(sdr[sdr::kExponentsOffset] >> 4);
    const int bexp = nibble(sdr[sdr::kExponentsOffset] & 0x0F);
    const unsigned b =
        sdr[sdr::kBOffset] | (static_cast<unsigned>(sdr[sdr::kBOffset + 1] & 0xC0) << 2);
    int decimals = rexp < 0 ? -rexp : 0;
    if (b != 0 && rexp + bexp < 0)
        decimals = std::max(decimals, -(rexp + bexp));
    return std::min(decimals, kLibraryDecimals);
}

unsigned lanRetransmitTimeoutMs(unsigned sessionTimeoutMs) {
    constexpr unsigned kLongest = 500;
    return std::min(kLongest, sessionTimeoutMs / 2);
}

}  // namespace gsensor::tools
