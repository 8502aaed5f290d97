/*
 * Points file descriptor 1 at an unlinked temporary file, then restores it and returns the file's
 * contents.
 */
#include "stdout_capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace gsensor_test {

StdoutCapture::StdoutCapture() {
    // Text buffered earlier belongs to the old output and must leave before the switch.
    std::fflush(stdout);
    char path[] = "/tmp/gsensor-stdout-XXXXXX";
    captureFd_ = mkstemp(path);
    if (captureFd_ < 0)
        std::abort();
    unlink(path);
    savedFd_ = dup(STDOUT_FILENO);
    if (savedFd_ < 0 || dup2(captureFd_, STDOUT_FILENO) < 0)
        std::abort();
}

StdoutCapture::~StdoutCapture() {
    if (savedFd_ >= 0)
        finish();
}

std::string StdoutCapture::finish() {
    std::string text;
    if (savedFd_ < 0)
        return text;
    // Flush while descriptor 1 still points at the file, or the last lines would miss it.
    std::fflush(stdout);
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
    savedFd_ = -1;

    char chunk[4096];
    off_t offset = 0;
    ssize_t n;
    while ((n = pread(captureFd_, chunk, sizeof chunk, offset)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
        offset += n;
    }
    close(captureFd_);
    captureFd_ = -1;
    return text;
}

}  // namespace gsensor_test
