// /metrics: the text format's escaping, values and duplicate series; the metrics
// of a snapshot of the virtual server (a critical, a refused and an unavailable
// sensor); the multi-target configuration file and target syntax.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "agent_servers.hpp"
#include "library_state.hpp"
#include "metrics/exposition.hpp"
#include "metrics/snapshot_metrics.hpp"
#include "metrics/targets.hpp"
#include "model/model.hpp"

namespace {

using gsensord::metrics::Exposition;

// The second add repeats the first one's name and labels, so it is dropped and 1.5 stays rather
// than 2. The third has the same name but another label value, so it is kept under the header
// already written. HELP and TYPE come from the first add of a name, which is why "ignored" never
// appears in the text.
TEST(Exposition, EscapesLabelValuesAndHelpAndDropsRepeatedSeries) {
    Exposition e;
    e.add("m_celsius", "help with \\ and\nline", "gauge", {{"name", "a\"b\\c\nd"}}, 1.5);
    e.add("m_celsius", "ignored", "gauge", {{"name", "a\"b\\c\nd"}}, 2);
    e.add("m_celsius", "ignored", "gauge", {{"name", "other"}}, 3);
    e.add("c_total", "a counter", "counter", {}, 7);
    EXPECT_EQ(e.text(),
              "# HELP m_celsius help with \\\\ and\\nline\n"
              "# TYPE m_celsius gauge\n"
              "m_celsius{name=\"a\\\"b\\\\c\\nd\"} 1.5\n"
              "m_celsius{name=\"other\"} 3\n"
              "# HELP c_total a counter\n"
              "# TYPE c_total counter\n"
              "c_total 7\n");
    EXPECT_EQ(e.droppedDuplicates(), 1u);
}

// Values use the fewest digits that still read back as the same double. 0.1 + 0.2 needs all 17
// digits, as 15 would give 0.3, while a fixed 17 digits would turn 2.7 into 2.7000000000000002.
TEST(Exposition, ValuesReadBackAsTheSameNumber) {
    struct Case {
        double v;
        const char *text;
    } cases[] = {
        {0, "0"},         {-12, "-12"}, {1.8, "1.8"},       {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},  {NAN, "NaN"}, {INFINITY, "+Inf"}, {-INFINITY, "-Inf"},
        {12500, "12500"}, {2.7, "2.7"}};
    for (const Case &c : cases)
        EXPECT_EQ(gsensord::metrics::formatValue(c.v), c.text) << c.text;
}

vplatform::VirtualServer server() {
    vplatform::VirtualServer s;
    gsensor::test::addProcessorSensors(s);
    // The number 0x31 appears as the decimal label 49, entity 29 instance 2 as "Fan Device 2", and
    // unit code 18 selects the rpm metric.
    s.fullSensor("FAN2_TACH")
        .number(0x31)
        .entity(29, 2)
        .type(0x04)
        .readingType(0x01)
        .units(18)
        .linear(100, 0, 0, 0)
        .refuseReading(0xCB);
    // A discrete sensor: it has a state but neither units nor conversion factors, so the test
    // looks for its state series only.
    s.fullSensor("PSU1_STATUS").number(0x40).entity(10, 1).type(0x08).readingType(0x6F).state(1);
    return s;
}

class SnapshotMetrics : public gsensor_test::LibraryTest {};

// One model collects the parts the metrics need, and the exposition is filled from that snapshot.
// The temporary snapshot pointer lives until the end of the call, so the dereferenced snapshot
// stays valid while it is read.
TEST_F(SnapshotMetrics, ReadingsThresholdsAndStatesOfEverySensor) {
    vplatform::install(server());
    gsensord::Model model;
    Exposition e;
    gsensord::metrics::addSnapshotMetrics(e, *model.get(gsensord::metrics::kMetricParts));
    const std::string text = e.text();
    // Matches a whole line, so an expected "1.8" does not pass on "1.80". Requiring a newline in
    // front works because HELP and TYPE lines precede the first sample.
    auto has = [&](const std::string &line) {
        return text.find("\n" + line + "\n") != std::string::npos;
    };
    const std::string cpu =
        "{name=\"CPU1_TEMP\",number=\"16\",entity=\"Processor 1\",type=\"Temperature\"}";
    const std::string vcc =
        "{name=\"P1_VCCIN\",number=\"17\",entity=\"Processor 1\",type=\"Voltage\"}";
    const std::string fan =
        "{name=\"FAN2_TACH\",number=\"49\",entity=\"Fan Device 2\",type=\"Fan\"}";
    EXPECT_TRUE(has("gsensor_sensor_temperature_celsius" + cpu + " 92")) << text;
    // The state follows from the thresholds: the reading of 92 is above the upper critical limit
    // of 90, giving 2. The voltage sensor below gives 0 and the refused fan 3.
    EXPECT_TRUE(has("gsensor_sensor_state" + cpu + " 2"));
    EXPECT_TRUE(has("gsensor_sensor_upper_critical_threshold_celsius" + cpu + " 90"));
    // Only the thresholds the record marks readable.
    EXPECT_EQ(text.find("gsensor_sensor_lower_critical_threshold_celsius" + cpu),
              std::string::npos);
    EXPECT_TRUE(has("gsensor_sensor_voltage_volts" + vcc + " 1.8"));
    EXPECT_TRUE(has("gsensor_sensor_lower_non_recoverable_threshold_volts" + vcc + " 1.5"));
    EXPECT_TRUE(has("gsensor_sensor_state" + vcc + " 0"));
    // A sensor the BMC refused: unavailable, and no reading series.
    EXPECT_TRUE(has("gsensor_sensor_state" + fan + " 3"));
    // The search leaves out the value, so a reading series with any number at all, including 0,
    // would fail the test.
    EXPECT_EQ(text.find("gsensor_sensor_fan_speed_rpm" + fan), std::string::npos);
    EXPECT_NE(text.find("gsensor_sensor_state{name=\"PSU1_STATUS\""), std::string::npos);
    // A single refused sensor does not make the collector fail; its success value is still 1.
    EXPECT_TRUE(has("gsensor_collector_success{name=\"sensors\"} 1"));
    EXPECT_EQ(e.droppedDuplicates(), 0u);
}

// Codes without a metric of their own, here 0 and 200, fall back to the generic reading name
// instead of being left out.
TEST(MetricNames, UnitsOfTheBaseUnitCodes) {
    struct Case {
        uint8_t code;
        const char *metric;
    } cases[] = {{1, "gsensor_sensor_temperature_celsius"},
                 {4, "gsensor_sensor_voltage_volts"},
                 {5, "gsensor_sensor_current_amperes"},
                 {6, "gsensor_sensor_power_watts"},
                 {18, "gsensor_sensor_fan_speed_rpm"},
                 {0, "gsensor_sensor_reading"},
                 {200, "gsensor_sensor_reading"}};
    for (const Case &c : cases) {
        std::string unit;
        EXPECT_EQ(gsensord::metrics::readingMetric(c.code, &unit), c.metric);
    }
}

TEST(Targets, HostsAndPortsThatAreTargets) {
    for (const char *ok : {"10.0.0.5", "bmc-1.example.com", "bmc:623", "[fe80::1]", "[::1]:9623"})
        EXPECT_TRUE(gsensord::metrics::validTarget(ok)) << ok;
    // Ports run from 1 to 65535, so 0 and 65536 are the first values outside on either side. An
    // IPv6 address needs brackets, as its colons could not be told from the one before a port.
    for (const char *bad : {"", "bmc:", "bmc:0", "bmc:65536", "bmc:12a", "fe80::1", "a b", "a/b",
                            "[::1", "[::1]x", "bmc;rm", "bmc:623:1"})
        EXPECT_FALSE(gsensord::metrics::validTarget(bad)) << bad;
}

// Gives each test a fresh temporary directory. The configuration file does not exist until write()
// is called.
class TargetsConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/gsensord-metrics-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        path_ = std::string(dir) + "/metrics.conf";
        dir_ = dir;
    }
    void TearDown() override {
        // The file has to go first because rmdir removes only empty directories. Results are
        // ignored, since a test may already have deleted the file.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // The stream is a temporary, so the text is flushed and closed before chmod runs. The explicit
    // chmod gives the exact mode whatever the umask, and also when an earlier case left the file
    // with another mode.
    void write(const std::string &text, mode_t mode = 0600) {
        std::ofstream(path_) << text;
        chmod(path_.c_str(), mode);
    }
    std::string dir_, path_;
};

TEST_F(TargetsConfig, ModulesAndLimitsAreRead) {
    // Settings before the first module line are global; those after it belong to that module until
    // the next one. The text also covers a trailing comment and indented lines.
    write(
        "workers 4  # at most four\nidle-timeout 60\nreuse-window 0\nown-sensors no\n"
        "module a\n  user admin\n  privilege operator\n  cipher 17\n  password-file /p\n"
        "  threshold-interval 30\n  session-timeout 1500\nmodule b\n");
    const auto c = gsensord::metrics::loadTargetsConfig(path_);
    EXPECT_EQ(c.maxWorkers, 4u);
    EXPECT_EQ(c.idleTimeoutS, 60u);
    EXPECT_EQ(c.reuseWindowMs, 0u);
    EXPECT_FALSE(c.ownSensors);
    ASSERT_EQ(c.modules.size(), 2u);
    const auto &a = c.modules.at("a");
    EXPECT_EQ(a.user, "admin");
    EXPECT_EQ(a.privilege, "operator");
    EXPECT_EQ(a.cipher, 17u);
    EXPECT_EQ(a.passwordFile, "/p");
    EXPECT_EQ(a.thresholdIntervalS, 30u);
    EXPECT_EQ(a.sessionTimeoutMs, 1500u);
    // Module b has no settings, so this is the default privilege.
    EXPECT_EQ(c.modules.at("b").privilege, "user");
}

// Each case must fail for its own reason, so a fragment of the message is compared. Fragments
// starting with ":1:" or ":2:" also fix the reported line number.
TEST_F(TargetsConfig, BadFilesAreRefusedWithTheReason) {
    struct Case {
        const char *text;
        mode_t mode;
        const char *reason;
    } cases[] = {
        {"module a\n", 0644, "chmod 600"},
        {"module a\n", 0660, "chmod 600"},
        {"", 0600, "no module"},
        {"user admin\n", 0600, ":1: \"user\" outside a module"},
        {"module a\nbogus 1\n", 0600, ":2: unknown setting \"bogus\""},
        {"module a\nmodule a\n", 0600, "given twice"},
        {"workers 0\nmodule a\n", 0600, ":1: a number 1..4096"},
        {"module a\ncipher 4\n", 0600, "not one that FreeIPMI supports"},
        {"module a\nprivilege root\n", 0600, "privilege user, operator or admin"},
        {"module a b\n", 0600, "takes one value"},
        {"module a/b\n", 0600, "module name"},
        {"own-sensors maybe\nmodule a\n", 0600, ":1: own-sensors yes or no"},
    };
    // The first two cases hold the same text and differ only in mode, so group or other access
    // alone is enough for refusal. A case wrongly accepted is recorded and the loop goes on to the
    // rest.
    for (const Case &c : cases) {
        write(c.text, c.mode);
        try {
            gsensord::metrics::loadTargetsConfig(path_);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.text << ": " << e.what();
        }
    }
    // A file that does not exist is an error too, not an empty configuration.
    unlink(path_.c_str());
    EXPECT_THROW(gsensord::metrics::loadTargetsConfig(path_), std::runtime_error);
}

}  // namespace
