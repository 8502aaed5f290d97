// Opening the files of one user: the folder first, then the file inside it by
// its name alone, so that nothing can be swapped in between the checks.
#include "vplatform/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "model/descriptor.hpp"

namespace vplatform {

namespace {

using detail::Descriptor;

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

const char *kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a plain file";
}

std::string openError(int error) {
    if (error == ENOENT)
        return "no such file";
    // O_NOFOLLOW fails with ELOOP on a link at the end of the path.
    if (error == ELOOP)
        return "a symbolic link, not a regular file";
    return std::strerror(error);
}

// Why the folder `dir` (open at `fd`) is no private folder of this user, or "".
std::string folderProblem(int fd, const std::string &dir) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "cannot check the folder " + dir + ": " + std::strerror(errno);
    if (st.st_uid != ::geteuid())
        return "the folder " + dir + " belongs to another user";
    if ((st.st_mode & 022) != 0)
        return "the folder " + dir + " may be changed by others (mode " + modeText(st.st_mode) +
               ")";
    return std::string();
}

}  // namespace

int openPrivateFile(const std::string &path, const PrivateFileRules &rules, std::string *why) {
    std::string scratch;
    std::string &reason = why != nullptr ? *why : scratch;
    reason.clear();
    if (path.empty() || path.back() == '/') {
        reason = "no file name";
        return -1;
    }
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    constexpr int kNoWait = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    Descriptor folder(::open(
        dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | (rules.privateFolder ? O_NOFOLLOW : 0)));
    if (folder.get() < 0) {
        reason = errno == ENOENT ? "no such file"
                 : errno == ELOOP || errno == ENOTDIR
                     ? "the folder " + dir + " is no directory of its own (a link or a file)"
                     : "cannot open the folder " + dir + ": " + std::strerror(errno);
        return -1;
    }
    // The file before its folder: a missing file is the common case, and says so.
    Descriptor file(::openat(folder.get(), name.c_str(), kNoWait));
    if (file.get() < 0) {
        reason = openError(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = std::string(kindOf(st.st_mode)) + ", not a regular file";
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        reason = "owned by another user";
        return -1;
    }
    if ((st.st_mode & rules.forbiddenMode) != 0) {
        reason = (rules.forbiddenMode & 044) != 0 ? "may be read or changed by others (mode "
                                                  : "may be changed by others (mode ";
        reason += modeText(st.st_mode) + ")";
        return -1;
    }
    if (rules.privateFolder) {
        reason = folderProblem(folder.get(), dir);
        if (!reason.empty())
            return -1;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = std::strerror(errno);
        return -1;
    }
    return file.release();
}

}  // namespace vplatform
