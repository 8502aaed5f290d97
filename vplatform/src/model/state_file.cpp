// State files: the BMC state that commands change, kept between runs of a
// tool as profile lines, written private and atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "model/bounded_file.hpp"
#include "vplatform/vplatform.hpp"

namespace vplatform {

namespace {

// Two uppercase digits a byte with no separators, so {0x01, 0xAB} becomes "01AB"; N is deduced
// from the array, so the whole field is written.
template <size_t N>
std::string hexField(const uint8_t (&bytes)[N]) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

// Reads errno, so it must run before another call can overwrite the failed call's value.
[[noreturn]] void fail(const std::string &what, const std::string &path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    // write() may take only part of the text, so each pass resumes at `done`. An interrupted call
    // is retried; a zero return counts as failure, which keeps the loop from spinning.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Of the power cap, only the activation status and control data go out, not the bounds or control
// status. Keys must stay in step with what applyStateText accepts.
std::string VirtualServer::stateText() const {
    const BmcState &b = bmc_;
    const PowerState &p = b.power;
    return "# Virtual BMC state kept between runs; profile lines applied after the profile.\n"
           "bmc restore=" +
           std::to_string(b.restorePolicy) + " fanpolicy=" + std::to_string(b.fanPolicy) +
           "\npower actions=" + std::to_string(p.exceptionActions) +
           " limit=" + std::to_string(p.powerLimit) +
           " correction=" + std::to_string(p.correctionTime) +
           " sampling=" + std::to_string(p.samplingPeriod) +
           " active=" + std::to_string(p.limitActive) +
           "\npwrcap activation=" + hexField(b.powerCap.activationStatus) +
           " data=" + hexField(b.powerCap.controlData) + "\n";
}

// Returns false only when no file exists, leaving the server unchanged; other failures throw.
bool loadStateFile(VirtualServer &server, const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        fail("cannot read the state file", path);
    }
    // Checked before reading because opening a FIFO, for one, could block.
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("state file " + path + " is not a regular file");
    const std::string text = detail::readBoundedFile(path, "state file");
    try {
        server.applyStateText(text);
    } catch (const std::invalid_argument &e) {
        throw std::invalid_argument("state file " + path + ": " + e.what());
    }
    return true;
}

void saveStateFile(const VirtualServer &server, const std::string &path) {
    const std::string text = server.stateText();
    // A temporary name beside the target keeps the rename within one directory, so readers see
    // either the old file or the complete new one.
    std::string temp = path + ".XXXXXX";
    // mkstemp creates the file 0600 and never follows or reuses an existing name.
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        fail("cannot create a state file beside", path);
    // fsync comes before the rename so that the new name never points at data not yet flushed.
    const bool written =
        ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    // close() stands first so that it runs even after a failed write; the errno reported is that
    // of the earlier failure.
    if (::close(fd) != 0 || !written) {
        errno = written ? errno : savedErrno;
        ::unlink(temp.c_str());
        fail("cannot write the state file", path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int renameErrno = errno;
        ::unlink(temp.c_str());
        errno = renameErrno;
        fail("cannot replace the state file", path);
    }
    // The rename lasts once the directory is synced.
    const size_t slash = path.rfind('/');
    // "state" gives ".", "/state" gives "/", and "/a/b/state" gives "/a/b".
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    // Failing to open the directory is not an error here, as the new file is already in place.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace vplatform
