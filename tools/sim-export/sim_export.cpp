// Exports a virtual server as an ipmi_sim set-up: a lan.conf that
// listens on 127.0.0.1 only, and a command file that creates the BMC with the
// server's device ID, adds every SDR record byte for byte, and gives each
// sensor its reading, state bits and thresholds. The same server can then be
// queried through gsensorctl --lan and through ipmitool and the answers compared.
//
// Every number is written with a 0x prefix: ipmi_sim reads some fields as hex
// and others in C notation, and 0x is read the same by both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ipmi/ipmi.hpp"
#include "ipmi/sdr_layout.hpp"
#include "sim_export.hpp"
#include "vplatform/vplatform.hpp"

namespace gsensor::simexport {
namespace {

constexpr unsigned kBmcAddress = gsensor::ipmi::kBmcSlaveAddress;

std::string hx(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// ipmi_sim reads quoted fields without escapes.
bool quotable(const std::string &s, size_t maxBytes) {
    if (s.size() > maxBytes)
        return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\')
            return false;
    return true;
}

// The LAN set-up; it holds the password, so it is built in one buffer reserved
// up front (no partial copies are left behind) and the caller wipes it.
std::string lanConf(const Options &o) {
    const std::string auths = " none md2 md5 straight\n";
    std::string head =
        "# ipmi_sim LAN set-up written by gsensor-sim-export\n"
        "name \"gsensor\"\n"
        "set_working_mc " +
        hx(kBmcAddress) + "\n  startlan 1\n    addr 127.0.0.1 " + std::to_string(o.port) +
        "\n    priv_limit admin\n";
    for (const char *level : {"callback", "user", "operator", "admin"})
        head += std::string("    allowed_auths_") + level + auths;
    head +=
        "    guid a123456789abcdefa123456789abcdef\n  endlan\n  user 2 true \"" + o.user + "\" \"";
    const std::string tail = "\" admin 10" + auths;
    std::string out;
    out.reserve(head.size() + o.password.size() + tail.size());
    out += head;
    out += o.password;
    out += tail;
    return out;
}

using gsensor::ipmi::reading::kScanningEnabled;

void addSensor(std::string *out, uint8_t number, const vplatform::Sensor &s, unsigned share) {
    // A sensor is added on its owner's LUN; the simulator has no other controller.
    const std::string prefix = hx(kBmcAddress) + " " + hx(s.lunValue()) + " " + hx(number);
    *out +=
        "sensor_add " + prefix + " " + hx(s.typeValue()) + " " + hx(s.readingTypeValue()) + "\n";
    const std::string none(15, '0');
    *out += "sensor_set_event_support " + prefix + " enable " +
            ((s.statusFlagsValue() & kScanningEnabled) ? "scanning" : "no-scanning") +
            " per-state " + none + " " + none + " " + none + " " + none + "\n";
    if (s.readingTypeValue() == gsensor::sdr::reading_type::kThreshold &&
        s.thresholdAccessValue() != 1 && s.thresholdAccessValue() != 2) {
        // Fixed or no thresholds: without threshold support the simulator refuses
        // Get Sensor Thresholds (0xC1), as a BMC does.
        *out += "sensor_set_value " + prefix + " " + hx(s.readingValue()) + " 0x0\n";
        return;
    }
    if (s.readingTypeValue() == gsensor::sdr::reading_type::kThreshold) {
        // Always readable: ipmi_sim refuses Get Sensor Thresholds (0xC1) for a sensor
        // without threshold support, where the virtual BMC answers an empty mask.
        const vplatform::Thresholds &t = s.thresholdsValue();
        std::string enabled;
        for (int bit = 5; bit >= 0; --bit)
            enabled += (t.readableMask >> bit & 1) ? '1' : '0';
        // Values from threshold 5 (UNR) down to threshold 0 (LNC).
        *out += "sensor_set_threshold " + prefix +
                (t.readableMask != 0 ? " settable " : " readable ") + enabled + " " + hx(t.unr) +
                " " + hx(t.uc) + " " + hx(t.unc) + " " + hx(t.lnr) + " " + hx(t.lc) + " " +
                hx(t.lnc) + "\n";
        *out += "sensor_set_value " + prefix + " " + hx(s.readingValue()) + " 0x0\n";
        return;
    }
    uint16_t state = s.stateValue(share);
    for (unsigned bit = 0; bit < 15; ++bit)
        if (state >> bit & 1)
            *out += "sensor_set_bit " + prefix + " " + hx(bit) + " 0x1 0x0\n";
}

std::string commandFile(const vplatform::VirtualServer &server) {
    const vplatform::DeviceId &d = server.deviceId();
    std::string out = "# ipmi_sim commands written by gsensor-sim-export\n";
    out += "mc_setbmc " + hx(kBmcAddress) + "\n";
    out += "mc_add " + hx(kBmcAddress) + " " + hx(d.deviceId) + " " +
           ((d.deviceRevision & 0x80) ? "has-device-sdrs " : "no-device-sdrs ") +
           hx(d.deviceRevision & 0x0F) + " " + hx(d.firmwareMajor & 0x7F) + " " +
           hx(d.firmwareMinor) + " " + hx(d.additionalSupport) + " " +
           hx(d.manufacturerId & 0xFFFFFF) + " " + hx(d.productId) + "\n";
    for (const vplatform::Sensor &s : server.records()) {
        vplatform::Bytes bytes = s.sdrBytes();
        if (bytes.empty())
            continue;
        out += "main_sdr_add " + hx(kBmcAddress);
        for (uint8_t b : bytes)
            out += " " + hx(b);
        out += "\n";
        if (s.kind() != vplatform::RecordKind::FullSensor &&
            s.kind() != vplatform::RecordKind::CompactSensor)
            continue;
        unsigned shares =
            s.kind() == vplatform::RecordKind::CompactSensor ? s.shareCountValue() : 1;
        if (shares == 0)
            shares = 1;
        if (s.ownerValue() != kBmcAddress)
            continue;
        for (unsigned k = 0; k < shares && s.numberValue() + k <= 0xFF; ++k)
            addSensor(&out, static_cast<uint8_t>(s.numberValue() + k), s, k);
    }
    out += "mc_enable " + hx(kBmcAddress) + "\n";
    return out;
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Puts `text` at DIR/NAME through a private temporary file beside it, renamed
// into place: the file has `mode` from its first byte on and nobody can write
// into it meanwhile. What stands at DIR/NAME already is replaced only when it is
// a regular file of ours; a symbolic link there is refused, never followed.
bool writeFile(const std::string &dir, const char *name, const std::string &text, mode_t mode,
               std::string *error) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            *error = path + " is a symbolic link: not replaced";
            return false;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            *error = path + " exists and is not a file of this user: not replaced";
            return false;
        }
    } else if (errno != ENOENT) {
        *error = "cannot examine " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string temp = dir + "/." + name + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) {
        *error = "cannot create a file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temp.c_str());
    }
    return ok;
}

}  // namespace

bool exportSimulatorConfig(const Options &o, const vplatform::VirtualServer &server,
                           std::string *error) {
    if (!quotable(o.user, 16)) {
        *error = "the user name must be at most 16 printable characters without quotes";
        return false;
    }
    if (!quotable(o.password, 20)) {
        *error = "the password must be at most 20 printable characters without quotes";
        return false;
    }
    if (mkdir(o.directory.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + o.directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(o.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = o.directory + " is not a directory";
        return false;
    }
    // lan.conf holds the password: readable by its owner only.
    std::string conf = lanConf(o);
    bool ok = writeFile(o.directory, "lan.conf", conf, 0600, error);
    explicit_bzero(&conf[0], conf.size());
    return ok && writeFile(o.directory, "sim.cmds", commandFile(server), 0644, error);
}

}  // namespace gsensor::simexport
