// XCP command packets byte for byte in both parameter byte orders, and the response parsers.
#include <gtest/gtest.h>

#include <vector>

#include "xcp_master/xcp_protocol.h"

namespace {

using namespace xcptask::xcp;
using Bytes = std::vector<uint8_t>;

TEST(XcpProtocol, command_packets_in_both_byte_orders) {
    struct Case {
        const char* what;
        Bytes intel;
        Bytes motorola;
    };
    const ByteOrder I = ByteOrder::Intel;
    const ByteOrder M = ByteOrder::Motorola;
    const Case cases[] = {
        {"CONNECT", connect(), connect()},
        {"ALLOC_DAQ 3", allocDaq(3, I), allocDaq(3, M)},
        {"ALLOC_ODT list 0x0102, 5 ODTs", allocOdt(0x0102, 5, I), allocOdt(0x0102, 5, M)},
        {"ALLOC_ODT_ENTRY list 2 ODT 1, 7", allocOdtEntry(2, 1, 7, I), allocOdtEntry(2, 1, 7, M)},
        {"SET_DAQ_PTR list 2 ODT 3 entry 4", setDaqPtr(2, 3, 4, I), setDaqPtr(2, 3, 4, M)},
        {"WRITE_DAQ 4 bytes ext 1 at 0x80000010", writeDaq(4, 1, 0x80000010u, I),
         writeDaq(4, 1, 0x80000010u, M)},
        {"SET_DAQ_LIST_MODE", setDaqListMode(DAQ_LIST_MODE_TIMESTAMP, 1, 0x0203, 1, 0, I),
         setDaqListMode(DAQ_LIST_MODE_TIMESTAMP, 1, 0x0203, 1, 0, M)},
        {"START_STOP_DAQ_LIST select 1", startStopDaqList(StartStopMode::Select, 1, I),
         startStopDaqList(StartStopMode::Select, 1, M)},
    };
    const Bytes intel[] = {
        {0xFF, 0x00},
        {0xD5, 0x00, 0x03, 0x00},
        {0xD4, 0x00, 0x02, 0x01, 0x05},
        {0xD3, 0x00, 0x02, 0x00, 0x01, 0x07},
        {0xE2, 0x00, 0x02, 0x00, 0x03, 0x04},
        {0xE1, 0xFF, 0x04, 0x01, 0x10, 0x00, 0x00, 0x80},
        {0xE0, 0x10, 0x01, 0x00, 0x03, 0x02, 0x01, 0x00},
        {0xDE, 0x02, 0x01, 0x00},
    };
    const Bytes motorola[] = {
        {0xFF, 0x00},
        {0xD5, 0x00, 0x00, 0x03},
        {0xD4, 0x00, 0x01, 0x02, 0x05},
        {0xD3, 0x00, 0x00, 0x02, 0x01, 0x07},
        {0xE2, 0x00, 0x00, 0x02, 0x03, 0x04},
        {0xE1, 0xFF, 0x04, 0x01, 0x80, 0x00, 0x00, 0x10},
        {0xE0, 0x10, 0x00, 0x01, 0x02, 0x03, 0x01, 0x00},
        {0xDE, 0x02, 0x00, 0x01},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].intel, intel[i]);
        EXPECT_EQ(cases[i].motorola, motorola[i]);
    }
    EXPECT_EQ(disconnect(), (Bytes{0xFE}));
    EXPECT_EQ(getStatus(), (Bytes{0xFD}));
    EXPECT_EQ(getCommModeInfo(), (Bytes{0xFB}));
    EXPECT_EQ(getDaqProcessorInfo(), (Bytes{0xDA}));
    EXPECT_EQ(getDaqResolutionInfo(), (Bytes{0xD9}));
    EXPECT_EQ(freeDaq(), (Bytes{0xD6}));
    EXPECT_EQ(startStopSynch(SynchMode::StartSelected), (Bytes{0xDD, 0x01}));
    EXPECT_EQ(startStopSynch(SynchMode::StopAll), (Bytes{0xDD, 0x00}));
}

TEST(XcpProtocol, connect_response_gives_the_byte_order_for_max_dto) {
    const ConnectInfo intel = parseConnect(Bytes{0xFF, 0x05, 0x00, 0x08, 0xDC, 0x05, 0x01, 0x01});
    EXPECT_EQ(intel.byteOrder(), ByteOrder::Intel);
    EXPECT_EQ(intel.maxDto, 1500);
    EXPECT_EQ(intel.maxCto, 8);
    EXPECT_EQ(intel.addressGranularity(), 1);
    EXPECT_EQ(intel.resource & RESOURCE_DAQ, RESOURCE_DAQ);

    const ConnectInfo motorola =
        parseConnect(Bytes{0xFF, 0x04, 0x01 | 0x04, 0xFF, 0x05, 0xDC, 0x01, 0x01, 0xAA});
    EXPECT_EQ(motorola.byteOrder(), ByteOrder::Motorola);
    EXPECT_EQ(motorola.maxDto, 1500);
    EXPECT_EQ(motorola.addressGranularity(), 4);
}

TEST(XcpProtocol, daq_responses_are_parsed_in_the_slaves_byte_order) {
    const DaqProcessorInfo p = parseGetDaqProcessorInfo(
        Bytes{0xFF, 0x11, 0x00, 0x04, 0x00, 0x10, 0x00, 0x40}, ByteOrder::Motorola);
    EXPECT_TRUE(p.dynamic());
    EXPECT_TRUE(p.timestampSupported());
    EXPECT_EQ(p.maxDaq, 4);
    EXPECT_EQ(p.maxEventChannel, 16);
    EXPECT_EQ(p.minDaq, 0);
    EXPECT_EQ(p.identificationField(), IdentificationField::RelativeOdtAbsoluteDaqByte);

    // Timestamp mode: 4 bytes (0x04), unit 1 us (3 << 4); 10 ticks.
    const DaqResolutionInfo r = parseGetDaqResolutionInfo(
        Bytes{0xFF, 0x01, 0x08, 0x01, 0x08, 0x34, 0x0A, 0x00}, ByteOrder::Intel);
    EXPECT_EQ(r.timestampSize(), 4);
    EXPECT_EQ(r.tickPicoseconds(), 10000000u);
    EXPECT_EQ(r.maxOdtEntrySizeDaq, 8);
    const DaqResolutionInfo ns = parseGetDaqResolutionInfo(
        Bytes{0xFF, 0x01, 0xFF, 0x01, 0xFF, 0x04, 0x00, 0x01}, ByteOrder::Motorola);
    EXPECT_EQ(ns.tickPicoseconds(), 1000u);

    const StatusInfo s =
        parseGetStatus(Bytes{0xFF, 0x40, 0x04, 0x00, 0x12, 0x34}, ByteOrder::Motorola);
    EXPECT_TRUE(s.daqRunning());
    EXPECT_TRUE(s.daqProtected());
    EXPECT_EQ(s.sessionConfigurationId, 0x1234);
    EXPECT_EQ(parseStartStopDaqList(Bytes{0xFF, 0x00}), 0);
}

TEST(XcpProtocol, short_or_negative_responses_are_refused_with_the_command_named) {
    try {
        parseConnect(Bytes{0xFF, 0x05, 0x00});
        FAIL();
    } catch (const XcpProtocolError& e) {
        EXPECT_STREQ(e.what(), "response to CONNECT has 3 bytes, 8 expected");
    }
    try {
        parseGetDaqProcessorInfo(Bytes{0xFE, 0x20}, ByteOrder::Intel);
        FAIL();
    } catch (const XcpProtocolError& e) {
        EXPECT_STREQ(e.what(), "response to GET_DAQ_PROCESSOR_INFO is not positive");
    }
    EXPECT_THROW(parseStartStopDaqList(Bytes{}), XcpProtocolError);
}

TEST(XcpProtocol, names_of_commands_and_errors) {
    EXPECT_EQ(commandName(ALLOC_ODT_ENTRY), "ALLOC_ODT_ENTRY");
    EXPECT_EQ(commandName(0xC0), "command 0xC0");
    EXPECT_EQ(errorName(0x30), "ERR_MEMORY_OVERFLOW (0x30)");
    EXPECT_EQ(errorName(0x29), "ERR_SEQUENCE (0x29)");
    EXPECT_EQ(errorName(0x99), "error 0x99");
}

}  // namespace
