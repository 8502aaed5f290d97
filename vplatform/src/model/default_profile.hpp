// The text of profiles/default.profile, compiled into the platform library so the
// built-in server needs no file at run time.
#pragma once

namespace vplatform::detail {

const char *builtinDefaultProfile();

}  // namespace vplatform::detail
