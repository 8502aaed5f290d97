// Bounded reads of the platform's input files.
#include "model/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "model/descriptor.hpp"

namespace vplatform::detail {

namespace {

// Exact multiples of 1 MiB print as MiB and other sizes in bytes: 4194304 gives "4 MiB", 1000
// gives "1000 bytes".
std::string mib(size_t bytes) {
    return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                   : std::to_string(bytes) + " bytes";
}

}  // namespace

std::string readBoundedFile(const std::string &path, const std::string &what, size_t cap) {
    const std::string name = what + " " + path;
    // O_NONBLOCK keeps a FIFO without writer from blocking the open.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        throw std::runtime_error(name + " is a directory, not a file");
    // A regular file has its size up front, so it is refused before a byte is read. The loop still
    // checks the cap, because the file can grow after fstat.
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > cap)
        throw std::runtime_error(name + " is larger than " + mib(cap) + " (" +
                                 std::to_string(st.st_size) + " bytes)");
    // The flag is wanted for the open alone. Left set, a read from a pipe whose writer has sent
    // nothing yet would fail with EAGAIN and be reported as an error.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    // Other files (pipes, devices) are read up to one byte past the cap.
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
        }
        if (n == 0)
            break;
        // The check comes before the append, so text never passes cap. A file of exactly cap bytes
        // is accepted.
        if (text.size() + static_cast<size_t>(n) > cap)
            throw std::runtime_error(name + " is larger than " + mib(cap));
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace vplatform::detail
