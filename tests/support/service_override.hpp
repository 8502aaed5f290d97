// Test support: takes the place of single sensor-service calls for a test, so that
// the library can be fed outputs the platform's service would never give (texts
// that fill their whole buffer, status indices out of range, over-long lists).
//
// ServiceOverrideTest hands serviceHooks() to the platform's service, which runs a
// set hook in place of its own call; a call whose hook is empty goes to the service.
#pragma once

#include "library_state.hpp"
#include "vplatform/testing.hpp"

namespace gsensor_test {

using ServiceHooks = vplatform::StandIns;

// The hooks in force; cleared by ServiceOverrideTest.
ServiceHooks &serviceHooks();

class ServiceOverrideTest : public LibraryTest {
protected:
    void SetUp() override {
        serviceHooks() = ServiceHooks{};
        LibraryTest::SetUp();
        vplatform::useStandIns(&serviceHooks());
    }
    void TearDown() override {
        vplatform::useStandIns(nullptr);
        serviceHooks() = ServiceHooks{};
        LibraryTest::TearDown();
    }
};

}  // namespace gsensor_test
