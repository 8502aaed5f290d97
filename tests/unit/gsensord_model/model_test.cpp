// The agent's model over the virtual server: what a snapshot holds (also of
// sensors that could not be read), the reuse window, single-flight sharing of
// a collection under way, and invalidation by writes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent_servers.hpp"
#include "library_state.hpp"
#include "model/model.hpp"
#include "stdout_capture.hpp"

namespace {

using gsensord::Model;
using gsensord::ModelOptions;
using gsensord::SnapshotPtr;
namespace part = gsensord::part;
using namespace std::chrono_literals;

// Four sensors: two from the shared helper and two fans that fail in different ways. FAN2_TACH is
// refused with a completion code, while FAN3_TACH answers but marks its reading as unavailable.
vplatform::VirtualServer smallServer() {
    vplatform::VirtualServer s;
    gsensor::test::addProcessorSensors(s);
    s.fullSensor("FAN2_TACH")
        .number(0x31)
        .entity(29, 2)
        .type(0x04)
        .readingType(0x01)
        .units(18)
        .linear(100, 0, 0, 0)
        .refuseReading(0xCB);
    s.fullSensor("FAN3_TACH")
        .number(0x32)
        .entity(29, 3)
        .type(0x04)
        .readingType(0x01)
        .units(18)
        .linear(100, 0, 0, 0)
        .unavailable();
    return s;
}

class ModelTest : public gsensor_test::LibraryTest {
protected:
    // Collects with stdout captured and hands back the model's own shared pointer, so tests can
    // compare pointers to see whether a snapshot was reused.
    SnapshotPtr get(Model &model, gsensord::Parts parts) {
        SnapshotPtr s;
        gsensor_test::captureStdout([&] { s = model.get(parts); });
        return s;
    }
};

TEST_F(ModelTest, EverySensorIsInTheSnapshotAlsoWhenItCannotBeRead) {
    vplatform::install(smallServer());
    Model model;
    const SnapshotPtr s = get(model, part::kSensors);
    ASSERT_TRUE(s->result(part::kSensors).ok());
    ASSERT_EQ(s->sensors.size(), 4U);

    // The returned pointer refers to data of the snapshot, so s must be kept for as long as it is
    // used.
    const gsensord::SensorSnapshot *hot = s->sensorByName("CPU1_TEMP");
    ASSERT_NE(hot, nullptr);
    EXPECT_TRUE(hot->available);
    // This index is on a different scale from the exported state metric, where a critical sensor
    // has the value 2.
    EXPECT_EQ(hot->statusIndex, 4);
    EXPECT_EQ(hot->statusText, "Critical");
    EXPECT_EQ(hot->valueText, "92");
    EXPECT_TRUE(hot->thresholds[gsensord::kUc].readable);
    EXPECT_EQ(hot->thresholds[gsensord::kUc].value, 90);
    EXPECT_FALSE(hot->thresholds[gsensord::kLc].readable);

    const gsensord::SensorSnapshot *volts = s->sensorByName("P1_VCCIN");
    ASSERT_NE(volts, nullptr);
    EXPECT_EQ(volts->valueText, "1.80");  // the sensor's precision, not the 4-byte text
    EXPECT_EQ(volts->baseUnit, 4);
    EXPECT_EQ(volts->thresholds[gsensord::kLnr].text, "1.50");

    // Refused by the BMC: the detail query fails, the sensor stays.
    const gsensord::SensorSnapshot *refused = s->sensorByName("FAN2_TACH");
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->available);
    // Both fans are unavailable, but only the refused one is checked for a nonzero read status;
    // that status is what keeps the error visible.
    EXPECT_NE(refused->readStatus, 0);
    EXPECT_FALSE(refused->value.has_value());
    // Reading marked unavailable: answered, but no reading.
    const gsensord::SensorSnapshot *unavailable = s->sensorByName("FAN3_TACH");
    ASSERT_NE(unavailable, nullptr);
    EXPECT_FALSE(unavailable->available);
    EXPECT_EQ(unavailable->statusIndex, 0);
}

TEST_F(ModelTest, PartsFailingAreMarkedAndKeepNoData) {
    vplatform::install(smallServer());
    // Get Device ID refused three times: the BMC part fails, the rest does not.
    vplatform::scriptIpmi(0x06, 0x01, vplatform::IpmiReply::completion(0xC1), 3);
    Model model;
    const SnapshotPtr s = get(model, part::kBmc | part::kSensors);
    // "Collected" means the part was attempted, not that it succeeded. A failed part is collected
    // but not ok, while a part nobody asked for is not collected at all.
    EXPECT_TRUE(s->result(part::kBmc).collected);
    EXPECT_FALSE(s->result(part::kBmc).ok());
    EXPECT_TRUE(s->bmc.firmware.empty());
    EXPECT_TRUE(s->result(part::kSensors).ok());
    EXPECT_FALSE(s->result(part::kLeds).collected);  // not asked
}

// A DIMM temperature sensor alone must not produce a DIMM list. With the inventory switched off
// the part reports failure, so an empty list cannot be mistaken for a machine without memory.
TEST_F(ModelTest, WithoutTheMemoryInventoryNoDimmIsShown) {
    vplatform::VirtualServer server = smallServer();
    server.bmc().dimms = {{"DIMM_A1", "32 GB"}};
    server.fullSensor("DDR4_P1_A1_TEMP")
        .number(0x50)
        .entity(32, 1)
        .type(0x01)
        .readingType(0x01)
        .units(1)
        .reading(30);
    vplatform::install(std::move(server));
    ModelOptions options;
    options.memoryInventory = false;
    Model model(options);
    const SnapshotPtr s = get(model, part::kMemory);
    EXPECT_TRUE(s->dimms.empty());  // not every slot "absent"
    EXPECT_FALSE(s->result(part::kMemory).ok());
    // Checked before the second model runs, as that one has the inventory enabled.
    EXPECT_TRUE(vplatform::callsOf(vplatform::Fn::GetMemoryItems).empty());

    // Same server, default options: the slot now appears, so the option alone made the difference.
    Model withInventory;
    const SnapshotPtr t = get(withInventory, part::kMemory);
    ASSERT_FALSE(t->dimms.empty());
    EXPECT_TRUE(t->dimms.front().present);
    EXPECT_EQ(t->dimms.front().slot, "DIMM_A1");
}

TEST_F(ModelTest, ReuseWindowServesAPartAndAWriteEndsIt) {
    vplatform::install(smallServer());
    auto clock = std::chrono::steady_clock::time_point{} + 1h;
    ModelOptions options;
    options.reuseWindow = 1000ms;
    // The lambda captures the clock by reference, so moving the variable moves the model's time
    // without sleeping. The variable must outlive the model, hence its declaration before it.
    options.now = [&] { return clock; };
    Model model(options);

    const SnapshotPtr first = get(model, part::kSensors);
    clock += 999ms;
    // At 999 ms of a 1000 ms window the very same snapshot object is returned, and the collection
    // count stays at 1.
    EXPECT_EQ(get(model, part::kSensors), first);
    EXPECT_EQ(model.collections(), 1U);
    // A part not collected yet is collected alone; the other is kept.
    const SnapshotPtr withPolicy = get(model, part::kSensors | part::kFanPolicy);
    EXPECT_EQ(model.collections(), 2U);
    EXPECT_TRUE(withPolicy->result(part::kFanPolicy).ok());

    clock += 2ms;  // the sensors are now older than the window
    // Changes the installed server, so the new value of 50 can only come from a fresh collection
    // at 1001 ms.
    vplatform::server().sensor("CPU1_TEMP").reading(50).state(0);
    const SnapshotPtr later = get(model, part::kSensors);
    EXPECT_EQ(model.collections(), 3U);
    EXPECT_EQ(later->sensorByName("CPU1_TEMP")->valueText, "50");

    const gsensord::WriteResult w = model.setFanPolicy(2);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(vplatform::server().bmc().fanPolicy, 2);
    const SnapshotPtr afterWrite = get(model, part::kFanPolicy);
    // The fan policy was collected at 999 ms and is just 2 ms old here, well inside the window.
    // Without invalidation by the write it would be served again and the count would stay at 3.
    EXPECT_EQ(model.collections(), 4U);
    EXPECT_EQ(afterWrite->fanPolicy, 2);
}

// With a window of zero, two requests one after the other each collect, even though nothing
// changed between them.
TEST_F(ModelTest, NoReuseWindowCollectsForEveryRequest) {
    vplatform::install(smallServer());
    ModelOptions options;
    options.reuseWindow = 0ms;
    Model model(options);
    get(model, part::kSensors);
    get(model, part::kSensors);
    EXPECT_EQ(model.collections(), 2U);
}

// The order is forced by flags, not by sleeping: the first thread stops inside its collection, the
// second is started and reports that it waits, and only then is the first released.
TEST_F(ModelTest, ARequestArrivingDuringACollectionSharesIt) {
    vplatform::install(smallServer());
    std::mutex m;
    std::condition_variable cv;
    // All three flags are guarded by m, as the handler, the wait hook and the test body run on
    // different threads.
    bool inCollection = false, waiting = false, release = false;
    // The first IPMI request of the collection holds it until the second
    // request is seen waiting.
    vplatform::setIpmiHandler([&](uint8_t, uint8_t, const vplatform::Bytes &) {
        std::unique_lock<std::mutex> lock(m);
        // Only the first IPMI request blocks; later ones find the flag set and pass. While
        // blocked, cv.wait gives up m, so the other threads can still set their flags.
        if (!inCollection) {
            inCollection = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        return std::optional<vplatform::IpmiReply>();
    });
    ModelOptions options;
    options.reuseWindow = 0ms;  // sharing must not depend on reuse
    // Called when a request finds a collection under way and is about to wait for it. This is the
    // test's only sign that the second thread has really joined.
    options.onWait = [&] {
        std::lock_guard<std::mutex> lock(m);
        waiting = true;
        cv.notify_all();
    };
    Model model(options);

    SnapshotPtr a, b;
    // One capture spans both threads. The get() helper is not used here because stdout belongs to
    // the whole process, and two threads would redirect it at once.
    gsensor_test::StdoutCapture capture;
    std::thread first([&] { a = model.get(part::kSensors); });
    {
        std::unique_lock<std::mutex> lock(m);
        // The second thread must not start earlier, or it could become the collector itself.
        cv.wait(lock, [&] { return inCollection; });
    }
    std::thread second([&] { b = model.get(part::kSensors); });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return waiting; });
        // Set while holding m, so the blocked handler cannot miss the change between testing its
        // condition and going to sleep.
        release = true;
        cv.notify_all();
    }
    // a and b are written by the threads without a lock, so they may be read only after both
    // joins.
    first.join();
    second.join();
    capture.finish();
    // The handler refers to local variables and must be removed before they go out of scope, also
    // if an assertion below ends the test early.
    vplatform::setIpmiHandler(nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(model.collections(), 1U);
    EXPECT_EQ(a->sensors.size(), 4U);
}

// The change works as read, modify, write: the callback gets the current limits and edits only
// what it wants. Here the limit goes from 400 to 350 while the actions, correction time and
// sampling period are written back as read.
TEST_F(ModelTest, PowerLimitChangeKeepsTheFieldsItDoesNotName) {
    vplatform::install(smallServer());
    // A reference into the installed server, so the checks at the end see what the model wrote.
    auto &power = vplatform::server().bmc().power;
    power.exceptionActions = 0x11;
    power.powerLimit = 400;
    power.correctionTime = 6000;
    power.samplingPeriod = 30;
    Model model;
    const gsensord::WriteResult w =
        model.changePowerLimit([](gsensord::PowerLimitSnapshot &l) { l.limitW = 350; });
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(power.powerLimit, 350);
    EXPECT_EQ(power.exceptionActions, 0x11);
    EXPECT_EQ(power.correctionTime, 6000U);
    EXPECT_EQ(power.samplingPeriod, 30);
}

// If the current limits cannot be read there is nothing to merge the change into, so the sequence
// must stop before the callback.
TEST_F(ModelTest, AFailedLimitReadWritesNothing) {
    vplatform::install(smallServer());
    auto &power = vplatform::server().bmc().power;
    power.powerLimit = 400;
    Model model;
    // The OEM envelope (NetFn 0x2E, command 0xCC) does not answer.
    vplatform::scriptIpmi(0x2E, 0xCC, vplatform::IpmiReply::transportFailure(), 3);
    bool changed = false;
    gsensord::WriteResult w;
    gsensor_test::captureStdout([&] {
        w = model.changePowerLimit([&](gsensord::PowerLimitSnapshot &l) {
            changed = true;
            l.limitW = 100;
        });
    });
    EXPECT_FALSE(w.ok());
    // Tells a failed read from a failed write: in the second case the callback would already have
    // run.
    EXPECT_FALSE(changed);
    EXPECT_EQ(power.powerLimit, 400);
}

}  // namespace
