// The diagnostics channel: standard output, or the stream the program names.
#include "common/diagnostics.hpp"

#include <cstdarg>
#include <cstdio>

#include "diagnostics.h"

namespace gsensor::detail {
namespace {

std::FILE *channel() {
    // A weak reference: a program without the function leaves it null.
    if (&gsensor_diagnostics_stream != nullptr) {
        if (std::FILE *stream = gsensor_diagnostics_stream())
            return stream;
    }
    return stdout;
}

}  // namespace

void diagPrintf(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(channel(), format, args);
    va_end(args);
}

void diagLine(const char *text) {
    std::FILE *stream = channel();
    std::fputs(text, stream);
    std::fputc('\n', stream);
}

void diagFlush() {
    std::fflush(channel());
}

}  // namespace gsensor::detail
