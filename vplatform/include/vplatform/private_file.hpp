// Opening files that hold what others must not plant or read: the SDR cache
// across runs, password files.
//
//   std::string why;
//   vplatform::PrivateFileRules rules;
//   rules.forbiddenMode = 077;  // a secret: neither group nor others may read it
//   int fd = vplatform::openPrivateFile(path, rules, &why);
//   if (fd < 0) complain(path + ": " + why);
#pragma once

#include <sys/types.h>

#include <string>

#include "vplatform/vplatform.hpp"

namespace vplatform {

struct PrivateFileRules {
    // Mode bits the file must not have; the default: nobody else may change it.
    mode_t forbiddenMode = 022;
    // The folder that holds the file must be a directory of this user that
    // nobody else may change (a folder that others can write lets them put any
    // file at the path), itself reached without a symbolic link at its end.
    bool privateFolder = true;
};

// Opens `path` for reading as a regular file owned by this user. The open never
// blocks (a FIFO or a device is refused, not read) and follows no symbolic link
// at the end of the path. Returns the descriptor, blocking again and
// close-on-exec, or -1 with the reason in *why ("no such file" when there is
// none, "a FIFO, not a regular file", "owned by another user", ...).
VPLATFORM_API int openPrivateFile(const std::string &path, const PrivateFileRules &rules,
                                  std::string *why);

}  // namespace vplatform
