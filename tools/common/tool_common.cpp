// Shared pieces of the gsensor command-line programs.
#include "tool_common.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace gsensor::tools {
namespace {
const char *gProgramName = "gsensor";
}  // namespace

void setProgramName(const char *name) {
    gProgramName = name;
}

const char *programName() {
    return gProgramName;
}

void complain(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", gProgramName, message.c_str());
}

void usageError(const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", gProgramName, message.c_str(), gProgramName);
}

bool parseNumber(const std::string &text, unsigned long lo, unsigned long hi, unsigned long *out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool readPassword(const std::string &passwordFile, std::string *password, std::string *error) {
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile);
        if (!in) {
            *error = "cannot read the password file " + passwordFile;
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

void wipe(std::string *secret) {
    volatile char *p = secret->data();
    for (size_t i = 0; i < secret->size(); ++i)
        p[i] = '\0';
    secret->clear();
}

}  // namespace gsensor::tools
