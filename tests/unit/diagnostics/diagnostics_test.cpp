// The diagnostics channel: standard output by default, the stream that the program
// names through gsensor_diagnostics_stream otherwise, the same texts either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "diagnostics.h"
#include "gsensor.h"
#include "library_state.hpp"
#include "stdout_capture.hpp"

namespace {

std::FILE *redirected = nullptr;

}  // namespace

// This program names the stream; libgsensor finds the definition at load time.
extern "C" FILE *gsensor_diagnostics_stream(void) {
    return redirected;
}

namespace {

// The LED list over a repository that gives no record: the SDR reader's and the
// SDR cache's lines, then the handler's.
void listLeds() {
    gsensor_test::resetLibraryState();
    uint32_t len = 0;
    uint8_t resp[GSENSOR_LED_LIST_BYTES];
    EXPECT_EQ(OEMGetLEDSensorInfo(&len, sizeof resp, nullptr, resp), STATUS_FAILED);
}

class DiagnosticsTest : public gsensor_test::LibraryTest {
protected:
    void TearDown() override {
        redirected = nullptr;
        LibraryTest::TearDown();
    }
};

TEST_F(DiagnosticsTest, LinesGoToStandardOutputUnlessTheProgramNamesAStream) {
    vplatform::install(vplatform::VirtualServer());
    std::string expected;
    {
        gsensor_test::StdoutCapture out;
        listLeds();
        expected = out.finish();
    }
    EXPECT_NE(expected.find("get header fail\n"), std::string::npos);
    EXPECT_NE(expected.find("Failed in SdrGetNumEntries(), error code: 1\n"), std::string::npos);

    char *text = nullptr;
    size_t size = 0;
    redirected = open_memstream(&text, &size);
    ASSERT_NE(redirected, nullptr);
    {
        gsensor_test::StdoutCapture out;
        listLeds();
        EXPECT_EQ(out.finish(), "");
    }
    std::fclose(redirected);
    redirected = nullptr;
    EXPECT_EQ(std::string(text, size), expected);
    std::free(text);

    // Back to standard output as soon as the function names none.
    gsensor_test::StdoutCapture out;
    listLeds();
    EXPECT_EQ(out.finish(), expected);
}

}  // namespace
