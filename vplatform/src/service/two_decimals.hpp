// Sensor values as text with two decimals, exactly as printf("%.2f") writes them
// (the value correctly rounded, ties to even, "-" kept for negative zero), without
// printf's cost for the values that sensors have.
#pragma once

#include <string>

namespace vplatform::service {

std::string twoDecimals(double v);

}  // namespace vplatform::service
