// The fan-out between the host's write observer and the sinks: which signal a write belongs to,
// the raw value worked back from it, and that every sink sees every value once, in write order.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "xcp_master/measurement_plan.h"
#include "xcp_master/measurement_sink.h"

namespace {

using namespace xcptask;

struct SignalSpec {
    std::string name;
    A2lDataType type;
    double factor;
    double offset;
    std::string unit;
};

PlannedSignal planned(const SignalSpec& spec) {
    PlannedSignal s;
    s.name = spec.name;
    s.measurement.name = spec.name;
    s.measurement.dataType = spec.type;
    s.compute.kind = spec.factor == 1.0 && spec.offset == 0.0 ? ConversionKind::Identical
                                                              : ConversionKind::Linear;
    s.compute.factor = spec.factor;
    s.compute.offset = spec.offset;
    s.compute.unit = spec.unit;
    s.hostKind = hostKindFor(spec.type, s.compute);
    return s;
}

// A plan of two lists: list 1 with `first`, list 3 with `second`.
MeasurementPlan planOf(const std::vector<SignalSpec>& first,
                       const std::vector<SignalSpec>& second) {
    MeasurementPlan plan;
    PlannedList a;
    a.daqList = 1;
    for (const SignalSpec& s : first) a.signals.push_back(planned(s));
    PlannedList b;
    b.daqList = 3;
    for (const SignalSpec& s : second) b.signals.push_back(planned(s));
    plan.lists = {a, b};
    return plan;
}

// Keeps what it is handed, copied, so that the test can compare after the run.
class KeepingSink final : public MeasurementSink {
public:
    struct Kept {
        const SignalDescriptor* signal;
        std::string name;
        bool isInteger;
        double physical;
        double raw;
        int64_t sampleNs;
    };
    void take(const MeasuredValue& v) override {
        kept.push_back(
            {v.signal, v.name, v.isInteger, v.physical, v.raw,
             static_cast<int64_t>(v.sampleTime.tv_sec) * 1000000000 + v.sampleTime.tv_nsec});
        EXPECT_TRUE(v.text.empty());
    }
    std::vector<Kept> kept;
};

struct RawCase {
    const char* label;
    SignalSpec signal;
    bool isInteger;
    int32_t integerValue;
    double realValue;
    double raw;
};

class RawValues : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawValues, a_write_is_mapped_to_its_signal_and_its_raw_value) {
    const RawCase& c = GetParam();
    const SignalSpec other{"other", A2lDataType::UByte, 1, 0, ""};
    const MeasurementPlan plan = planOf({other}, {c.signal});
    SinkFanOut fanOut(plan);
    KeepingSink sink;
    fanOut.add(sink);
    const std::string name = c.signal.name;
    fanOut.observe({name.c_str(), c.isInteger, c.integerValue, c.realValue, {5, 7}});

    ASSERT_EQ(sink.kept.size(), 1u);
    const KeepingSink::Kept& k = sink.kept[0];
    ASSERT_NE(k.signal, nullptr);
    EXPECT_EQ(k.signal, &fanOut.signals()[1]);
    EXPECT_EQ(k.signal->index, 1u);
    EXPECT_EQ(k.signal->name, c.signal.name);
    EXPECT_EQ(k.signal->daqList, 3);
    EXPECT_EQ(k.signal->unit, c.signal.unit);
    EXPECT_EQ(k.signal->dataType, c.signal.type);
    EXPECT_EQ(k.isInteger, c.isInteger);
    EXPECT_EQ(k.physical, c.isInteger ? static_cast<double>(c.integerValue) : c.realValue);
    EXPECT_DOUBLE_EQ(k.raw, c.raw);
    EXPECT_EQ(k.sampleNs, 5000000007);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, RawValues,
    ::testing::Values(
        RawCase{"identity", {"u8", A2lDataType::UByte, 1, 0, ""}, true, 200, 0, 200},
        RawCase{
            "linear_with_offset", {"p", A2lDataType::UWord, 0.1, -50, "kPa"}, false, 0, 12.3, 623},
        RawCase{"rounded_to_the_integer_type",
                {"third", A2lDataType::UWord, 3, 0, ""},
                false,
                0,
                10.0,
                3},
        RawCase{"signed_identity", {"s8", A2lDataType::SByte, 1, 0, ""}, true, -128, 0, -128},
        RawCase{"signed_linear", {"s32", A2lDataType::SLong, 2, 1, "Nm"}, true, -7, 0, -4},
        RawCase{
            "signed_rounded_half_to_even", {"s16", A2lDataType::SWord, 2, 0, ""}, false, 0, -5, -2},
        RawCase{"rounded_half_to_even_down", {"h2", A2lDataType::UWord, 2, 0, ""}, false, 0, 5, 2},
        RawCase{"rounded_half_to_even_up", {"h4", A2lDataType::UWord, 2, 0, ""}, false, 0, 7, 4},
        RawCase{"identity_rounded_to_the_integer_type",
                {"idr", A2lDataType::SWord, 1, 0, ""},
                false,
                0,
                -2.6,
                -3},
        RawCase{"signed_near_zero", {"nz", A2lDataType::SWord, 1, 0.4, ""}, false, 0, 0, 0},
        RawCase{"whole_beyond_2_to_the_52",
                {"big", A2lDataType::Int64, 1, 0, ""},
                false,
                0,
                -4503599627370497.0,
                -4503599627370497.0},
        RawCase{"kept_within_the_type", {"u8low", A2lDataType::UByte, 1, 10, ""}, false, 0, 2, 0},
        RawCase{"real_type_not_rounded",
                {"f32", A2lDataType::Float32, 0.5, 0, ""},
                false,
                0,
                1.25,
                2.5},
        RawCase{"factor_zero_is_identity", {"flat", A2lDataType::UByte, 0, 4, ""}, false, 0, 4, 4},
        RawCase{"unsigned_64_bit",
                {"u64", A2lDataType::UInt64, 1, 0, ""},
                false,
                0,
                18446744073709549568.0,
                18446744073709549568.0}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return std::string(info.param.label); });

TEST(SinkFanOut, every_sink_sees_every_value_once_in_write_order) {
    const MeasurementPlan plan =
        planOf({{"a", A2lDataType::UByte, 1, 0, ""}, {"b", A2lDataType::SWord, 0.5, 0, "V"}},
               {{"c", A2lDataType::Float64, 1, 0, "s"}});
    SinkFanOut fanOut(plan);
    KeepingSink first;
    KeepingSink second;
    fanOut.add(first);
    fanOut.add(second);

    // The host's names, one place each; "b" also once from a place of its own, as a host that
    // handed a fresh pointer would, and a variable that the plan does not measure.
    const std::string a = "a";
    const std::string b = "b";
    const std::string c = "c";
    const std::string bAgain = "b";
    const std::string unknown = "unknown";
    struct Write {
        const std::string* name;
        size_t signal;  // 3: none
    };
    // Cycles in the decoder's order, then out of it, so that the guesses of the next signal
    // both hold and fail.
    const std::vector<Write> writes = {{&a, 0}, {&b, 1},      {&c, 2}, {&a, 0},       {&b, 1},
                                       {&c, 2}, {&c, 2},      {&a, 0}, {&unknown, 3}, {&a, 0},
                                       {&b, 1}, {&bAgain, 1}, {&c, 2}, {&b, 1},       {&a, 0}};
    for (size_t i = 0; i < writes.size(); ++i) {
        fanOut.observe({writes[i].name->c_str(),
                        false,
                        0,
                        static_cast<double>(i),
                        {static_cast<time_t>(i), 0}});
    }

    for (const KeepingSink* sink : {&first, &second}) {
        ASSERT_EQ(sink->kept.size(), writes.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            const KeepingSink::Kept& k = sink->kept[i];
            EXPECT_EQ(k.physical, static_cast<double>(i)) << i;
            EXPECT_EQ(k.sampleNs, static_cast<int64_t>(i) * 1000000000) << i;
            EXPECT_EQ(k.name, *writes[i].name) << i;
            if (writes[i].signal == 3) {
                EXPECT_EQ(k.signal, nullptr) << i;
                EXPECT_EQ(k.raw, k.physical) << i;
            } else {
                ASSERT_NE(k.signal, nullptr) << i;
                EXPECT_EQ(k.signal->index, writes[i].signal) << i;
                EXPECT_EQ(k.signal->name, *writes[i].name) << i;
            }
        }
    }
    // "b" (SWORD, factor 0.5): the value 4 came from the raw 8; "c" is in the second list.
    EXPECT_EQ(first.kept[4].raw, 8.0);
    EXPECT_EQ(first.kept[5].signal->daqList, 3);
    EXPECT_EQ(first.kept[5].signal->unit, "s");
}

}  // namespace
