// Parts of the C calls of gsensor-vplatform.h that the tests reach directly, the
// LAN transport being absent from some builds.
#pragma once

#include <string>

#include "gsensor-vplatform.h"

namespace vplatform::detail {

// The password of a LAN session: the first line of `options.password_file`, a
// private regular file of this user, else the variable that `password_env`
// names. A gsensor_vplatform_status; the reason in gsensor_vplatform_last_error().
int lanPassword(const gsensor_vplatform_lan_options &options, std::string *password);

// Whether a failed session opening was the BMC refusing the user, the password
// or the privilege (FreeIPMI's message `why`).
bool refusedCredentials(const std::string &why);

}  // namespace vplatform::detail
