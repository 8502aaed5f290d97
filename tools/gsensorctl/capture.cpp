// Library calls with their diagnostic lines kept off our standard output.
//
// libgsensor prints its diagnostics on standard output. Around each call fd 1
// points at an unlinked temporary file (a file, not a pipe, so a chatty call
// can never block on a full pipe); afterwards fd 1 is restored and the lines go
// to stderr only with --verbose. The exchange watch learns where each call
// starts and ends (its failures, its progress line).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "exchange_watch.hpp"
#include "registry.hpp"

namespace gsensorctl {
namespace {

class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        if (file_ == nullptr)
            return;
        saved_ = dup(STDOUT_FILENO);
        if (saved_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0) {
            if (saved_ >= 0)
                close(saved_);
            saved_ = -1;
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Restores fd 1 and returns what the call printed.
    std::string finish() {
        std::string text;
        if (file_ == nullptr)
            return text;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            text.append(buf, n);
        std::fclose(file_);
        file_ = nullptr;
        return text;
    }
    ~StdoutCapture() { finish(); }

private:
    FILE *file_ = nullptr;
    int saved_ = -1;
};

}  // namespace

int callLibrary(const Context &ctx, const std::function<int()> &call) {
    std::string printed;
    int status;
    beginCall();
    {
        StdoutCapture capture;
        status = call();
        printed = capture.finish();
    }
    endCall();
    if (ctx.verbose && !printed.empty()) {
        std::fwrite(printed.data(), 1, printed.size(), stderr);
        if (printed.back() != '\n')
            std::fputc('\n', stderr);
    }
    return status;
}

}  // namespace gsensorctl
