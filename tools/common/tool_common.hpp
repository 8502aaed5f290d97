// What the gsensor command-line programs share: exit statuses, number parsing,
// usage messages and the LAN password. Each program names itself once with
// setProgramName(); messages then start with that name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gsensor::tools {

// Exit statuses of our own, kept above the library's status values (0..11).
constexpr int kExitUsage = 64;           // bad command line
constexpr int kExitNoSensor = 65;        // no active sensor of that name
constexpr int kExitNoInput = 66;         // profile or password file unreadable
constexpr int kExitUnavailable = 69;     // BMC unreachable, or LAN support not built
constexpr int kExitIo = 74;              // output file or standard output cannot be written
constexpr int kExitIncomplete = 75;      // a listing in which some sensors could not be read
constexpr int kExitNotServed = 76;       // an OEM request the BMC does not serve
constexpr int kExitAuthentication = 77;  // the BMC refused the user name or password
constexpr int kExitCredentials = 78;     // LAN user or password refused before any exchange
constexpr int kExitNotOverLan = 79;      // not served by a BMC reached with --lan

constexpr const char *kPasswordEnv = "GSENSOR_IPMI_PASSWORD";

void setProgramName(const char *name);
const char *programName();

// Control characters (and DEL) as \xNN: a message may quote a profile, a dump
// or a BMC, and none of them may steer the terminal.
std::string escapeControls(const std::string &text);

// "NAME: message" on stderr, control characters escaped.
void complain(const std::string &message);
// "NAME: message" and a pointer to --help, on stderr.
void usageError(const std::string &message);
// The message of the last complain() or usageError(), for a JSON error document.
const std::string &lastComplaint();

// Numbers in decimal or 0x hex; false when not a number or outside [lo, hi].
bool parseNumber(const std::string &text, unsigned long lo, unsigned long hi, unsigned long *out);

// The LAN password: the first line of `passwordFile` or, when that is empty, the
// value of GSENSOR_IPMI_PASSWORD, which is then wiped and removed from the
// environment. Refused: a password file that is a symbolic link, not a regular
// file (a FIFO is never waited on), owned by another user, or that its group or
// others may read, an empty password and one longer than IPMI 2.0
// allows (20 bytes). Returns 0, or the exit status with a reason in *error;
// the password itself is never part of the reason. Wipe it with wipe().
int readPassword(const std::string &passwordFile, std::string *password, std::string *error);

// How long a LAN exchange waits before FreeIPMI sends it again: half the
// session timeout, at most 500 ms.
unsigned lanRetransmitTimeoutMs(unsigned sessionTimeoutMs);

// Overwrites a secret (explicit_bzero) and empties it.
void wipe(std::string *secret);

// The exit status of a LAN session that could not be opened, from FreeIPMI's
// reason: kExitAuthentication when the BMC refused the user, the password or
// the privilege, kExitUnavailable otherwise (not reached, no answer).
int lanSessionRefusal(const std::string &error);

// "HOST" or "HOST:PORT" of --lan into the name that FreeIPMI takes (the port
// dropped when it is 623); false with a reason in *error.
bool lanHostName(const std::string &text, std::string *host, std::string *error);

// The cipher suites of FreeIPMI's RMCP+ sessions (IPMI 2.0 table 22-20: 0-3
// SHA1, 6-8 and 11-12 MD5, 15-17 SHA256).
bool cipherSuiteSupported(unsigned long id);

// Digits after the point of a full sensor record's values: from its result
// exponent (and its offset's), at most the two that the library's texts carry;
// 0 for other records. `n` is the number of record bytes at `sdr`.
int sensorDecimals(const uint8_t *sdr, size_t n);

}  // namespace gsensor::tools
