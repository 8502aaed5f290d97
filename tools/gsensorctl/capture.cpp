// Library calls with their diagnostic lines kept off our standard output.
//
// libgsensor prints its diagnostics on standard output. Around each call fd 1
// points at an unlinked temporary file (a file, not a pipe, so a chatty call
// can never block on a full pipe); afterwards fd 1 is restored and the lines go
// to stderr only with --verbose.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "gsensor.h"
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

// A line on stderr that counts the records read while the SDR repository of a
// real BMC is copied, which takes a few seconds per hundred records over LAN.
class SdrProgress {
public:
    explicit SdrProgress(bool enabled) {
        if (!enabled)
            return;
        thread_ = std::thread([this] { run(); });
    }
    SdrProgress(const SdrProgress &) = delete;
    SdrProgress &operator=(const SdrProgress &) = delete;
    ~SdrProgress() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run() {
        using namespace std::chrono_literals;
        bool shown = false;
        std::unique_lock<std::mutex> lock(mutex_);
        // Quiet for calls that end quickly (the cache is already built).
        wake_.wait_for(lock, 400ms, [this] { return done_; });
        while (!done_) {
            // The library updates these words record by record without a lock.
            unsigned read = __atomic_load_n(&gw_numberOfSdrs, __ATOMIC_RELAXED);
            unsigned total = __atomic_load_n(&TotalNumberOfSdrs, __ATOMIC_RELAXED);
            if (total > 0)
                std::fprintf(stderr, "\rgsensorctl: reading SDR repository: %u of %u records", read,
                             total);
            else
                std::fprintf(stderr, "\rgsensorctl: reading SDR repository: %u records", read);
            std::fflush(stderr);
            shown = true;
            wake_.wait_for(lock, 250ms, [this] { return done_; });
        }
        if (shown)
            std::fprintf(stderr, "\r\033[K");
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
};

}  // namespace

int callLibrary(const Context &ctx, const std::function<int()> &call) {
    bool slowBuildAhead = ctx.lan && gw_numberOfSdrs == 0 && isatty(STDERR_FILENO);
    std::string printed;
    int status;
    {
        SdrProgress progress(slowBuildAhead);
        StdoutCapture capture;
        status = call();
        printed = capture.finish();
    }
    if (ctx.verbose && !printed.empty()) {
        std::fwrite(printed.data(), 1, printed.size(), stderr);
        if (printed.back() != '\n')
            std::fputc('\n', stderr);
    }
    return status;
}

}  // namespace gsensorctl
