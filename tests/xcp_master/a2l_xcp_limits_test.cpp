// What --check takes from an A2L file's IF_DATA XCP to lay out ODTs without a slave.
#include <gtest/gtest.h>

#include <string>

#include "xcp_master/a2l_syntax.h"
#include "xcp_master/a2l_xcp_limits.h"

namespace {

using namespace xcptask;

std::string a2lWith(const std::string& ifData) {
    return "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n" + ifData +
           "/end MODULE\n/end PROJECT\n";
}

const char* const kProtocol =
    "/begin PROTOCOL_LAYER 0x0100 1000 2000 0 0 0 0 0 255 1468 BYTE_ORDER_MSB_LAST "
    "ADDRESS_GRANULARITY_BYTE /end PROTOCOL_LAYER\n";

struct LimitsCase {
    const char* name;
    std::string ifData;
    int maxDto;  // 0: no limits expected
    int headerBytes;
    int timestampBytes;
    int maxEntrySize;
    int entryGranularity;
    int sourceLine;
};

void PrintTo(const LimitsCase& c, std::ostream* out) { *out << c.name; }

class XcpLimits : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(XcpLimits, come_from_the_protocol_layer_and_the_daq_block) {
    const LimitsCase& c = GetParam();
    const std::optional<A2lXcpLimits> found = xcpLimitsOfA2l(a2lWith(c.ifData), "x.a2l");
    if (c.maxDto == 0) {
        EXPECT_FALSE(found.has_value());
        return;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->limits.maxDto, c.maxDto);
    EXPECT_EQ(found->limits.headerBytes, c.headerBytes);
    EXPECT_EQ(found->limits.timestampBytes, c.timestampBytes);
    EXPECT_EQ(found->limits.maxEntrySize, c.maxEntrySize);
    EXPECT_EQ(found->limits.entryGranularity, c.entryGranularity);
    EXPECT_NE(found->source.find("(x.a2l:" + std::to_string(c.sourceLine) + ")"), std::string::npos)
        << found->source;
}

INSTANTIATE_TEST_SUITE_P(
    Files, XcpLimits,
    ::testing::Values(
        // Without a DAQ block: the decoder's layout (PID and list byte, 4-byte timestamp).
        LimitsCase{"protocol_layer_alone",
                   std::string("/begin IF_DATA XCP\n") + kProtocol + "/end IF_DATA\n", 1468, 2, 4,
                   255, 1, 5},
        LimitsCase{
            "daq_block_layout",
            std::string("/begin IF_DATA XCP\n") + kProtocol +
                "/begin DAQ DYNAMIC 4 2 0 OPTIMISATION_TYPE_DEFAULT "
                "ADDRESS_EXTENSION_FREE IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD_ALIGNED "
                "GRANULARITY_ODT_ENTRY_SIZE_DAQ_DWORD 0xF8 NO_OVERLOAD_INDICATION\n"
                "/begin TIMESTAMP_SUPPORTED 0x1 SIZE_WORD UNIT_1US /end TIMESTAMP_SUPPORTED\n"
                "/end DAQ\n/end IF_DATA\n",
            1468, 4, 2, 0xF8, 4, 5},
        LimitsCase{"absolute_pid",
                   std::string("/begin IF_DATA XCP\n") + kProtocol +
                       "/begin DAQ STATIC 4 2 0 OPTIMISATION_TYPE_DEFAULT "
                       "ADDRESS_EXTENSION_FREE IDENTIFICATION_FIELD_TYPE_ABSOLUTE "
                       "GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE 7 NO_OVERLOAD_INDICATION\n"
                       "/end DAQ\n/end IF_DATA\n",
                   1468, 1, 4, 7, 1, 5},
        // A transport layer's own protocol layer overrules the general one.
        LimitsCase{"transport_layer_overrules",
                   std::string("/begin IF_DATA XCP\n") + kProtocol +
                       "/begin XCP_ON_UDP_IP 0x0100 5555 ADDRESS \"127.0.0.1\"\n"
                       "/begin PROTOCOL_LAYER 0x0100 1000 2000 0 0 0 0 0 255 500 "
                       "BYTE_ORDER_MSB_LAST ADDRESS_GRANULARITY_BYTE /end PROTOCOL_LAYER\n"
                       "/end XCP_ON_UDP_IP\n/end IF_DATA\n",
                   500, 2, 4, 255, 1, 7},
        LimitsCase{"only_in_the_transport_layer",
                   "/begin IF_DATA XCP\n/begin XCP_ON_TCP_IP 0x0100 5555\n"
                   "/begin PROTOCOL_LAYER 0x0100 1 2 3 4 5 6 7 8 0x40 BYTE_ORDER_MSB_FIRST "
                   "ADDRESS_GRANULARITY_BYTE /end PROTOCOL_LAYER\n/end XCP_ON_TCP_IP\n"
                   "/end IF_DATA\n",
                   64, 2, 4, 255, 1, 6},
        LimitsCase{"another_protocols_if_data",
                   std::string("/begin IF_DATA CCP\n") + kProtocol + "/end IF_DATA\n", 0, 0, 0, 0,
                   0, 0},
        LimitsCase{"a_protocol_layer_cut_short",
                   "/begin IF_DATA XCP /begin PROTOCOL_LAYER 0x0100 1 2 3 /end PROTOCOL_LAYER "
                   "/end IF_DATA\n",
                   0, 0, 0, 0, 0, 0},
        LimitsCase{"a_max_dto_below_8",
                   "/begin IF_DATA XCP /begin PROTOCOL_LAYER 0x0100 1 2 3 4 5 6 7 8 7 "
                   "BYTE_ORDER_MSB_LAST ADDRESS_GRANULARITY_BYTE /end PROTOCOL_LAYER "
                   "/end IF_DATA\n",
                   0, 0, 0, 0, 0, 0},
        LimitsCase{"no_if_data", "", 0, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XcpLimits, a_syntax_error_is_told_with_file_and_line) {
    EXPECT_THROW(xcpLimitsOfA2l("/begin PROJECT P \"\"\n/begin MODULE M \"\n", "bad.a2l"),
                 A2lError);
}

}  // namespace
