// Test support: puts libgsensor's process-wide tables back to their state at load,
// and installs a server on the virtual platform.
#pragma once

#include <gtest/gtest.h>

#include "vplatform/testing.hpp"
#include "vplatform/vplatform.hpp"

namespace gsensor_test {

// Clears every exported table, count, flag and counter of libgsensor.
void resetLibraryState();

// Fixture: a fresh library state and an empty virtual server for every test.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetLibraryState();
        vplatform::reset();
    }
    void TearDown() override { vplatform::reset(); }
};

}  // namespace gsensor_test
