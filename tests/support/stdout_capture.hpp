// Captures what the library prints on standard output while a piece of test code
// runs. The library prints its diagnostic lines with stdio, so both the stdio
// buffer and file descriptor 1 are redirected for the capture's lifetime.
#pragma once

#include <string>
#include <utility>

namespace gsensor_test {

class StdoutCapture {
public:
    StdoutCapture();   // starts capturing
    ~StdoutCapture();  // stops, if finish() was not called
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Stops capturing and returns everything printed since the start.
    std::string finish();

private:
    int savedFd_ = -1;
    int captureFd_ = -1;
};

// Runs `body` and returns what it printed on standard output.
template <typename Body>
std::string captureStdout(Body &&body) {
    StdoutCapture capture;
    std::forward<Body>(body)();
    return capture.finish();
}

}  // namespace gsensor_test
