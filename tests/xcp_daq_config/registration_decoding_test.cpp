// From registration to decoded values: measurements placed with addMeasurement and given their
// compute methods with addComputeMethod, bound to stand-in variables, then DAQ packets through
// processFrame; the values and sample times are read back from the stand-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "tests/xcp_daq_config/config_test_support.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_internal.h"

namespace {

namespace standin = tovrix_standin;
using namespace config_test;

constexpr uint8_t kTimestamped = 0x10;

void appendLittleEndian(std::vector<uint8_t>& frame, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) frame.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendBigEndian(std::vector<uint8_t>& frame, uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i) frame.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

class RegistrationToDecoding : public ConfigTest {
protected:
    void SetUp() override {
        model();
        CleanStateTest::SetUp();
        appData.registeredName = "xcpdaq";

        ASSERT_TRUE(standin::define_variable("rpm", TVX_KIND_INTEGER, "xcpdaq"));
        ASSERT_TRUE(standin::define_variable("lambda", TVX_KIND_REAL, "other"));
        ASSERT_TRUE(standin::define_variable("gear", TVX_KIND_INTEGER, "xcpdaq"));
        ASSERT_TRUE(standin::define_variable("boost", TVX_KIND_DOUBLE, "xcpdaq"));

        // DAQ list 1, time-stamped. ODT 0 carries the timestamp: rpm (2 bytes, most significant
        // first), lambda (4 bytes, least significant first), gear (1 byte). ODT 1: boost and
        // a measurement whose variable the host does not have.
        measlink::addMeasurement("rpm", 1, 0, 0, 2, kTimestamped);
        measlink::addMeasurement("lambda", 1, 0, 1, 4, kTimestamped);
        measlink::addMeasurement("gear", 1, 0, 2, 1, kTimestamped);
        measlink::addMeasurement("boost", 1, 1, 0, 4, kTimestamped);
        measlink::addMeasurement("ghost", 1, 1, 1, 2, kTimestamped);
        measlink::addComputeMethod("rpm", 1, 0, 0.25, 0.0, 0, 0, 0.0, 16000.0);
        measlink::addComputeMethod("lambda", 1, 0, 0.001, 0.0, 0, 1, 0.0, 2.0);
        measlink::addComputeMethod("gear", 1, 0, 1.0, 0.0, 0, 1, 0.0, 6.0);
        measlink::addComputeMethod("boost", 1, 0, 0.01, -1.0, 0, 1, -1.0, 3.0);
        measlink::addComputeMethod("ghost", 1, 0, 1.0, 0.0, 0, 1, 0.0, 100.0);
    }
    void TearDown() override {
        appData.registeredName.clear();
        CleanStateTest::TearDown();
    }

    static std::vector<uint8_t> fastFrame(uint32_t timestamp, uint16_t rpmRaw, uint32_t lambdaRaw,
                                          uint8_t gearRaw) {
        std::vector<uint8_t> frame{0x00, 0x01};
        appendLittleEndian(frame, timestamp, 4);
        appendBigEndian(frame, rpmRaw, 2);
        appendLittleEndian(frame, lambdaRaw, 4);
        frame.push_back(gearRaw);
        return frame;
    }

    static std::vector<uint8_t> slowFrame(uint32_t boostRaw, uint16_t ghostRaw) {
        std::vector<uint8_t> frame{0x01, 0x01};
        appendLittleEndian(frame, boostRaw, 4);
        appendLittleEndian(frame, ghostRaw, 2);
        return frame;
    }

    static void expectTime(const standin::VariableState& v, time_t seconds, long nanoseconds) {
        EXPECT_EQ(v.sampleTime.tv_sec, seconds);
        EXPECT_EQ(v.sampleTime.tv_nsec, nanoseconds);
    }
};

TEST_F(RegistrationToDecoding, registered_measurements_decode_into_their_variables) {
    // Registration placed the values where the frames below put them.
    const xcpDAQList& list = appData.daqList[1];
    EXPECT_EQ(list.odtInfo.at(0).odtLength, 9);
    EXPECT_EQ(list.odtInfo.at(1).odtLength, 8);
    EXPECT_EQ(standin::read_variable("rpm").measuredFlag, 1);
    EXPECT_EQ(standin::read_variable("lambda").measuredFlag, 0);

    timespec firstSampleTime{1000, 500};
    ::testing::internal::CaptureStdout();

    // First time-stamped packet, 2.5 s on the slave's counter: stamped with the first-sample
    // time itself, whatever the counter showed.
    measlink::processFrame(fastFrame(2500000000u, 8000, 1000, 3), &firstSampleTime);
    const standin::VariableState rpm = standin::read_variable("rpm");
    EXPECT_EQ(rpm.writes, 1u);
    EXPECT_EQ(rpm.integerValue, 2000);
    expectTime(rpm, 1000, 500);
    const standin::VariableState lambda = standin::read_variable("lambda");
    EXPECT_DOUBLE_EQ(lambda.realValue, 1.0);
    expectTime(lambda, 1000, 500);
    EXPECT_EQ(standin::read_variable("gear").integerValue, 3);

    // A packet of the list's other ODT carries no timestamp and keeps the sample time; the
    // measurement without a variable is skipped.
    measlink::processFrame(slowFrame(250, 77), &firstSampleTime);
    const standin::VariableState boost = standin::read_variable("boost");
    EXPECT_EQ(boost.writes, 1u);
    EXPECT_DOUBLE_EQ(boost.realValue, 1.5);
    expectTime(boost, 1000, 500);

    // One microsecond later on the counter; values are scaled and clamped.
    measlink::processFrame(fastFrame(2500001000u, 0xFFFF, 5000, 9), &firstSampleTime);
    const standin::VariableState rpm2 = standin::read_variable("rpm");
    EXPECT_EQ(rpm2.writes, 2u);
    EXPECT_EQ(rpm2.integerValue, 16000) << "65535 x 0.25 is clamped to the maximum";
    expectTime(rpm2, 1000, 1500);
    EXPECT_DOUBLE_EQ(standin::read_variable("lambda").realValue, 2.0);
    EXPECT_EQ(standin::read_variable("gear").integerValue, 6);
    expectTime(standin::read_variable("gear"), 1000, 1500);

    EXPECT_EQ(standin::total_writes(), 7u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A compute method registered again before decoding replaces the one before it.
TEST_F(RegistrationToDecoding, latest_compute_method_is_the_one_applied) {
    measlink::addComputeMethod("lambda", 1, 0, 0.002, 0.5, 0, 0, 0.0, 10.0);
    timespec firstSampleTime{1000, 0};
    std::vector<uint8_t> frame{0x00, 0x01};
    appendLittleEndian(frame, 1000, 4);
    appendBigEndian(frame, 100, 2);
    appendBigEndian(frame, 1000, 4);  // byte order 0 now: most significant first
    frame.push_back(1);
    measlink::processFrame(frame, &firstSampleTime);
    EXPECT_DOUBLE_EQ(standin::read_variable("lambda").realValue, 2.5);
}

}  // namespace
