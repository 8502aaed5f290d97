// The library's one diagnostics channel: every diagnostic line goes through here,
// with the texts as each unit fixes them. The lines go to standard output unless
// the program supplies gsensor_diagnostics_stream (platform/diagnostics.h), an
// optional function that names another stream: the library asks it before every
// line, so a program may point the channel elsewhere and back at any time.
// syslog messages are not diagnostics of this channel; they keep to syslog.
#pragma once

namespace gsensor::detail {

// printf: a formatted text, written as it is (the caller ends a line with \n).
__attribute__((format(printf, 1, 2))) void diagPrintf(const char *format, ...);
// puts: a text and a newline.
void diagLine(const char *text);
// fflush of the channel's stream.
void diagFlush();

}  // namespace gsensor::detail
