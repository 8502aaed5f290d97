// Reading the platform's input files (profiles, SDR dumps, state files) with a
// fixed size cap: a file larger than the cap, a directory or a device that
// never ends is refused before it is read whole.
#pragma once

#include <cstddef>
#include <string>

namespace vplatform::detail {

// Profiles, SDR dumps and state files are refused above this size.
constexpr size_t kInputFileCap = 4u << 20;  // 4 MiB

// The contents of `path`, at most `cap` bytes. Throws std::runtime_error naming
// `what` and the path when the file cannot be opened, is a directory, or holds
// more than `cap` bytes.
std::string readBoundedFile(const std::string &path, const std::string &what,
                            size_t cap = kInputFileCap);

}  // namespace vplatform::detail
