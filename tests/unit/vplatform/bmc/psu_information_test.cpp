// The virtual BMC's power-supply information answers: per supply, a supply made to
// fail with a completion code, a short answer, and the default profile's supplies.
#include <gtest/gtest.h>

#include "ipmi/ipmi.hpp"
#include "ipmi_helpers.hpp"
#include "library_state.hpp"

namespace {

using vplatform_test::Bytes;
using vplatform_test::exchange;

namespace netfn = gsensor::ipmi::netfn;
namespace cmd = gsensor::ipmi::cmd;

// Sends a power-supply information request for one supply and compares the raw answer of the
// virtual BMC. request() puts the supply's number behind five fixed bytes, and exchange returns
// the answer with its completion code first. The data and the code for a number come from the
// installed server, set by profile text or through bmc().
Bytes request(uint8_t sensorNumber) {
    return Bytes{0x5E, 0x2B, 0x00, 0x04, 0x48, sensorNumber};
}

class PsuInformation : public gsensor_test::LibraryTest {};

TEST_F(PsuInformation, ASupplyCanBeMadeToFailOrAnswerShort) {
    vplatform::install(
        vplatform::VirtualServer::fromProfileText("psuinfo number=0x20 data=0102AB cc=0xD5\n"
                                                  "psuinfo number=0x21 data=07\n"
                                                  "psuinfo number=0x22 data=0809 cc=0\n"));
    // A non-zero code is answered alone, without the data the profile gives for that supply.
    EXPECT_EQ(exchange(netfn::kOem, cmd::kOemEnvelope, request(0x20)).answer, Bytes{0xD5});
    EXPECT_EQ(exchange(netfn::kOem, cmd::kOemEnvelope, request(0x21)).answer,
              (Bytes{0x00, 0x5E, 0x2B, 0x00, 0x04, 0x48, 0x07}));
    EXPECT_EQ(exchange(netfn::kOem, cmd::kOemEnvelope, request(0x22)).answer,
              (Bytes{0x00, 0x5E, 0x2B, 0x00, 0x04, 0x48, 0x08, 0x09}));

    // A test changes its mind through the server.
    vplatform::server().bmc().psuInformationCompletion[0x20] = 0;
    vplatform::server().bmc().psuInformationCompletion[0x21] = 0xC0;
    // The data outlived the failure: completion code, five repeated request bytes and 01 02 AB
    // make nine.
    EXPECT_EQ(exchange(netfn::kOem, cmd::kOemEnvelope, request(0x20)).answer.size(), 9u);
    EXPECT_EQ(exchange(netfn::kOem, cmd::kOemEnvelope, request(0x21)).answer, Bytes{0xC0});
}

TEST_F(PsuInformation, DefaultServerAnswersForBothSupplies) {
    vplatform::install(vplatform::VirtualServer::defaultServer());
    for (uint8_t number : {0x20, 0x21}) {
        Bytes answer = exchange(netfn::kOem, cmd::kOemEnvelope, request(number)).answer;
        // The completion code and the five repeated bytes leave 45 bytes of data.
        ASSERT_EQ(answer.size(), 51u) << int(number);
        EXPECT_EQ(answer[0], 0x00);
    }
    // A number the server has no supply for gets a bare completion code.
    EXPECT_EQ(exchange(netfn::kOem, cmd::kOemEnvelope, request(44)).answer, Bytes{0xCB});
}

}  // namespace
