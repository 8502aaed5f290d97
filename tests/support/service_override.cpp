/*
 * Keeps one hook set for the whole process, built on first use.
 */
#include "service_override.hpp"

namespace gsensor_test {

ServiceHooks &serviceHooks() {
    static ServiceHooks hooks;
    return hooks;
}

}  // namespace gsensor_test
