// The master's command sequence and its checks of every response, against a scripted slave.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "xcp_master/a2l_reader.h"
#include "xcp_master/seconds_text.h"
#include "xcp_master/xcp_session.h"

namespace {

using namespace xcptask;
using Bytes = std::vector<uint8_t>;

// Answers every command positively with the bytes a slave of the given byte order would send,
// except the one it is told to refuse or to leave unanswered.
class ScriptedSlave : public CommandChannel {
public:
    bool motorola = false;
    Bytes connectResponse;
    std::optional<uint8_t> refuse;  // the command answered with an error packet
    uint8_t refuseWith = 0x30;
    int refuseTimes = 0;              // refuse only this many times; 0: every time
    std::optional<uint8_t> silentOn;  // the command left unanswered
    std::map<uint8_t, Bytes> overrides;
    std::vector<Bytes> sent;
    int refused = 0;
    std::chrono::milliseconds wait{2000};

    ScriptedSlave() { setMaxDto(16); }

    void setMaxDto(uint16_t maxDto) {
        connectResponse = {0xFF,
                           0x04,
                           static_cast<uint8_t>(motorola ? 1 : 0),
                           8,
                           static_cast<uint8_t>(motorola ? maxDto >> 8 : maxDto),
                           static_cast<uint8_t>(motorola ? maxDto : maxDto >> 8),
                           1,
                           1};
    }

    Result exchange(const Bytes& command, Bytes& response,
                    std::chrono::steady_clock::time_point) override {
        sent.push_back(command);
        const uint8_t code = command.at(0);
        if (silentOn == code) return {Status::TimedOut, 0};
        if (refuse == code && (refuseTimes == 0 || refused++ < refuseTimes)) {
            response = {0xFE, refuseWith};
            return {Status::Answered, 0};
        }
        if (const auto it = overrides.find(code); it != overrides.end()) {
            response = it->second;
            return {Status::Answered, 0};
        }
        switch (code) {
            case xcp::CONNECT:
                response = connectResponse;
                break;
            case xcp::GET_STATUS:
                response = {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
                break;
            case xcp::GET_COMM_MODE_INFO:
                response = {0xFF, 0, 0, 0, 0, 0, 0, 1};
                break;
            case xcp::GET_DAQ_PROCESSOR_INFO:
                // dynamic, timestamps; 4 lists, 4 channels; relative ODT, absolute DAQ (BYTE)
                response = motorola ? Bytes{0xFF, 0x11, 0, 4, 0, 4, 0, 0x40}
                                    : Bytes{0xFF, 0x11, 4, 0, 4, 0, 0, 0x40};
                break;
            case xcp::GET_DAQ_RESOLUTION_INFO:
                response = motorola ? Bytes{0xFF, 1, 8, 1, 8, 0x04, 0, 1}
                                    : Bytes{0xFF, 1, 8, 1, 8, 0x04, 1, 0};
                break;
            case xcp::START_STOP_DAQ_LIST:
                response = {0xFF, 0x00};
                break;
            default:
                response = {0xFF};
                break;
        }
        return {Status::Answered, 0};
    }
    std::chrono::milliseconds timeout() const override { return wait; }
};

const char* const kA2l = R"(
/begin PROJECT p "" /begin MODULE m ""
  /begin IF_DATA XCP /begin EVENT "event_1ms" "ev1" 1 DAQ 255 1 6 0 /end EVENT /end IF_DATA
  /begin MEASUREMENT a "" ULONG NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x80000000 /end MEASUREMENT
  /begin MEASUREMENT b "" UWORD NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x80000004
    ECU_ADDRESS_EXTENSION 1 /end MEASUREMENT
  /begin MEASUREMENT c "" A_UINT64 NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x80000008 /end MEASUREMENT
/end MODULE /end PROJECT
)";

MeasurementPlan makePlan() {
    return planMeasurement({{1, "fast", "DAQ", "event_1ms", {"a", "b", "c"}}},
                           readA2lText(kA2l, "ecu.a2l"));
}

TEST(XcpSession, configures_the_slave_to_mirror_the_plan_in_its_byte_order) {
    ScriptedSlave slave;
    slave.motorola = true;
    slave.setMaxDto(16);  // ODT 0 holds 10 bytes: a and b; c goes to ODT 1
    XcpSession session(slave);
    const SlaveInfo info = session.connect();
    EXPECT_EQ(session.byteOrder(), xcp::ByteOrder::Motorola);
    MeasurementPlan plan = makePlan();
    std::vector<std::string> notes;
    layOutOdts(plan, checkSlave(info, plan, notes));
    EXPECT_TRUE(notes.empty());
    slave.sent.clear();
    session.configureDaq(plan);
    session.startDaq();
    session.stopDaq();
    session.disconnect();
    const std::vector<Bytes> expected = {
        {0xD6},                                            // FREE_DAQ
        {0xD5, 0x00, 0x00, 0x02},                          // ALLOC_DAQ: lists 0 and 1
        {0xD4, 0x00, 0x00, 0x01, 0x02},                    // ALLOC_ODT list 1: 2 ODTs
        {0xD3, 0x00, 0x00, 0x01, 0x00, 0x02},              // ALLOC_ODT_ENTRY ODT 0: 2
        {0xD3, 0x00, 0x00, 0x01, 0x01, 0x01},              // ALLOC_ODT_ENTRY ODT 1: 1
        {0xE2, 0x00, 0x00, 0x01, 0x00, 0x00},              // SET_DAQ_PTR 1/0/0
        {0xE1, 0xFF, 0x04, 0x00, 0x80, 0x00, 0x00, 0x00},  // WRITE_DAQ a
        {0xE2, 0x00, 0x00, 0x01, 0x00, 0x01},              // SET_DAQ_PTR 1/0/1
        {0xE1, 0xFF, 0x02, 0x01, 0x80, 0x00, 0x00, 0x04},  // WRITE_DAQ b, extension 1
        {0xE2, 0x00, 0x00, 0x01, 0x01, 0x00},              // SET_DAQ_PTR 1/1/0
        {0xE1, 0xFF, 0x08, 0x00, 0x80, 0x00, 0x00, 0x08},  // WRITE_DAQ c
        {0xE0, 0x10, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00},  // SET_DAQ_LIST_MODE: timestamps, ch 1
        {0xDE, 0x02, 0x00, 0x01},                          // START_STOP_DAQ_LIST select 1
        {0xDD, 0x01},                                      // START_STOP_SYNCH start selected
        {0xDD, 0x00},                                      // START_STOP_SYNCH stop all
        {0xFE},                                            // DISCONNECT
    };
    EXPECT_EQ(slave.sent, expected);
    EXPECT_EQ(plan.lists[0].signals[2].odt, 1);
    EXPECT_EQ(plan.lists[0].signals[2].entry, 0);
}

TEST(XcpSession, a_refusal_names_the_command_and_the_error) {
    ScriptedSlave slave;
    slave.refuse = xcp::ALLOC_ODT;
    XcpSession session(slave);
    MeasurementPlan plan = makePlan();
    std::vector<std::string> notes;
    layOutOdts(plan, checkSlave(session.connect(), plan, notes));
    try {
        session.configureDaq(plan);
        FAIL();
    } catch (const XcpCommandError& e) {
        EXPECT_STREQ(e.what(), "the slave refused ALLOC_ODT: ERR_MEMORY_OVERFLOW (0x30)");
        EXPECT_EQ(e.errorCode, 0x30);
    }
}

TEST(XcpSession, a_busy_slave_is_asked_again_up_to_ten_times) {
    struct Case {
        int busyTimes;  // 0: busy every time
        bool answered;
        int sends;
    };
    const Case cases[] = {{1, true, 2}, {10, true, 11}, {0, false, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busyTimes);
        ScriptedSlave slave;
        slave.wait = std::chrono::milliseconds(200);
        slave.refuse = xcp::GET_STATUS;
        slave.refuseWith = xcp::ERR_CMD_BUSY;
        slave.refuseTimes = c.busyTimes;
        XcpSession session(slave);
        if (c.answered) {
            EXPECT_NO_THROW(session.getStatus());
        } else {
            try {
                session.getStatus();
                FAIL();
            } catch (const XcpCommandError& e) {
                EXPECT_EQ(e.errorCode, xcp::ERR_CMD_BUSY);
            }
        }
        EXPECT_EQ(session.lastSends(), c.sends);
        EXPECT_EQ(slave.sent.size(), static_cast<size_t>(c.sends));
    }
}

TEST(XcpSession, a_missing_answer_names_the_command_and_the_time_out) {
    ScriptedSlave slave;
    slave.silentOn = xcp::GET_COMM_MODE_INFO;
    XcpSession session(slave);
    try {
        session.connect();
        FAIL();
    } catch (const XcpTimeout& e) {
        EXPECT_STREQ(e.what(), "no response to GET_COMM_MODE_INFO within 2000 ms");
    }
}

TEST(XcpSession, get_daq_resolution_info_is_optional_other_refusals_are_not) {
    ScriptedSlave slave;
    slave.refuse = xcp::GET_DAQ_RESOLUTION_INFO;
    slave.refuseWith = xcp::ERR_CMD_UNKNOWN;
    XcpSession session(slave);
    const SlaveInfo info = session.connect();
    EXPECT_FALSE(info.daqResolution.has_value());
    std::vector<std::string> notes;
    checkSlave(info, makePlan(), notes);
    ASSERT_EQ(notes.size(), 1u);

    slave.refuseWith = 0x31;
    EXPECT_THROW(XcpSession(slave).connect(), XcpCommandError);
}

TEST(XcpSession, answers_that_are_not_responses_are_protocol_errors) {
    ScriptedSlave slave;
    slave.overrides[xcp::GET_STATUS] = {0xFD, 0x00};
    XcpSession session(slave);
    try {
        session.connect();
        FAIL();
    } catch (const xcp::XcpProtocolError& e) {
        EXPECT_STREQ(e.what(), "the answer to GET_STATUS is not a response packet");
    }
    slave.overrides[xcp::GET_STATUS] = {0xFF, 0x00};
    EXPECT_THROW(XcpSession(slave).connect(), xcp::XcpProtocolError);
}

TEST(XcpSession, slaves_without_what_the_decoder_needs_are_refused) {
    struct Case {
        uint8_t command;
        Bytes response;
        const char* message;
    };
    const Case cases[] = {
        {xcp::CONNECT, {0xFF, 0x01, 0, 8, 16, 0, 1, 1}, "the slave offers no DAQ resource"},
        {xcp::CONNECT,
         {0xFF, 0x04, 0x02, 8, 16, 0, 1, 1},
         "the slave's address granularity is 2 bytes; only byte granularity is supported"},
        {xcp::CONNECT,
         {0xFF, 0x04, 0, 6, 16, 0, 1, 1},
         "the slave's MAX_CTO of 6 bytes is below the 8 that WRITE_DAQ needs"},
        {xcp::GET_STATUS,
         {0xFF, 0, 0x04, 0, 0, 0},
         "the slave's DAQ resource is protected by seed and key; unlocking is not supported"},
        {xcp::GET_DAQ_PROCESSOR_INFO,
         {0xFF, 0x10, 4, 0, 4, 0, 0, 0x40},
         "the slave has no dynamic DAQ configuration; the measurement needs to allocate 2 DAQ "
         "lists"},
        {xcp::GET_DAQ_PROCESSOR_INFO,
         {0xFF, 0x01, 4, 0, 4, 0, 0, 0x40},
         "the slave does not time-stamp DAQ packets; the sample times need timestamps"},
        {xcp::GET_DAQ_PROCESSOR_INFO,
         {0xFF, 0x11, 4, 0, 1, 0, 0, 0x40},
         "list 1 (fast): event channel 1 is beyond the slave's 1 channels"},
        {xcp::GET_DAQ_RESOLUTION_INFO,
         {0xFF, 1, 8, 1, 8, 0x03, 1, 0},
         "the slave's DAQ timestamps have 3 bytes; the program reads timestamps of 1, 2 or 4 "
         "bytes"},
        {xcp::GET_DAQ_RESOLUTION_INFO,
         {0xFF, 1, 8, 1, 8, 0xB4, 1, 0},
         "the slave's DAQ timestamp tick is 10 ps; the program needs a whole number of "
         "nanoseconds (a unit of 1 ns to 1 s)"},
        {xcp::GET_DAQ_RESOLUTION_INFO,
         {0xFF, 1, 8, 1, 8, 0xF4, 1, 0},
         "the slave's DAQ timestamp tick is undefined (TIMESTAMP_MODE 244, TIMESTAMP_TICKS 1); "
         "the program needs a whole number of nanoseconds (a unit of 1 ns to 1 s)"},
    };
    for (const Case& c : cases) {
        ScriptedSlave slave;
        slave.overrides[c.command] = c.response;
        XcpSession session(slave);
        const SlaveInfo info = session.connect();
        std::vector<std::string> notes;
        try {
            checkSlave(info, makePlan(), notes);
            ADD_FAILURE() << c.message;
        } catch (const SlaveCapabilityError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// What the program measures through the DAQ message rewriter: every identification field,
// timestamps of 1, 2 and 4 bytes of any unit, predefined lists, and MAX_DAQ reported as the
// lists allocated so far.
TEST(XcpSession, other_daq_layouts_are_accepted_and_described) {
    struct Case {
        const char* name;
        uint8_t keyByte;
        uint8_t minDaq;
        uint8_t timestampMode;
        uint16_t ticks;
        int header;
        int timestampBytes;
        uint64_t tickNs;
        bool decoderLayout;
        const char* description;
        bool motorola = false;
    };
    const Case cases[] = {
        {"decoder_layout", 0x40, 0, 0x04, 1, 2, 4, 1, true,
         "relative ODT number, absolute DAQ list number (BYTE), 4-byte timestamps of 1 ns"},
        {"absolute_odt", 0x00, 0, 0x04, 1, 1, 4, 1, false,
         "absolute ODT number, 4-byte timestamps of 1 ns"},
        {"word", 0x80, 0, 0x64, 1, 3, 4, 1000000, false,
         "relative ODT number, absolute DAQ list number (WORD), 4-byte timestamps of 1 ms"},
        {"aligned_word_predefined", 0xC0, 2, 0x22, 5, 4, 2, 500, false,
         "relative ODT number, absolute DAQ list number (WORD, aligned), 2-byte timestamps of "
         "500 ns, dynamic lists from 2 on"},
        {"one_byte_of_10_ms", 0x40, 0, 0x71, 1, 2, 1, 10000000, false,
         "relative ODT number, absolute DAQ list number (BYTE), 1-byte timestamps of 10 ms"},
        // The decoder's layout but for the byte order, which its timestamps follow.
        {"motorola", 0x40, 0, 0x04, 1, 2, 4, 1, false,
         "relative ODT number, absolute DAQ list number (BYTE), 4-byte timestamps of 1 ns, most "
         "significant byte first",
         true},
        {"motorola_word_of_2_bytes_of_10_us", 0x80, 0, 0x42, 1, 3, 2, 10000, false,
         "relative ODT number, absolute DAQ list number (WORD), 2-byte timestamps of 10 us, most "
         "significant byte first",
         true},
        {"motorola_one_byte_of_10_ms", 0x40, 0, 0x71, 1, 2, 1, 10000000, false,
         "relative ODT number, absolute DAQ list number (BYTE), 1-byte timestamps of 10 ms", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSlave slave;
        slave.motorola = c.motorola;
        slave.setMaxDto(16);
        const auto word = [&c](uint16_t v) {
            const auto low = static_cast<uint8_t>(v);
            const auto high = static_cast<uint8_t>(v >> 8);
            return c.motorola ? Bytes{high, low} : Bytes{low, high};
        };
        // MAX_DAQ 0: the lists allocated so far; 4 event channels.
        Bytes processor = {0xFF, 0x11};
        for (uint8_t b : word(0)) processor.push_back(b);
        for (uint8_t b : word(4)) processor.push_back(b);
        processor.push_back(c.minDaq);
        processor.push_back(c.keyByte);
        slave.overrides[xcp::GET_DAQ_PROCESSOR_INFO] = processor;
        Bytes resolution = {0xFF, 1, 8, 1, 8, c.timestampMode};
        for (uint8_t b : word(c.ticks)) resolution.push_back(b);
        slave.overrides[xcp::GET_DAQ_RESOLUTION_INFO] = resolution;
        XcpSession session(slave);
        const SlaveInfo info = session.connect();
        std::vector<std::string> notes;
        const PackingLimits limits = checkSlave(info, makePlan(), notes);
        EXPECT_EQ(limits.headerBytes, c.header);
        EXPECT_EQ(limits.timestampBytes, c.timestampBytes);
        const SlaveDaqLayout layout = daqLayoutOf(info);
        EXPECT_EQ(layout.tickNs, c.tickNs);
        EXPECT_EQ(layout.firstDynamicList, c.minDaq);
        EXPECT_EQ(layout.isDecoderLayout(), c.decoderLayout);
        EXPECT_EQ(layout.describe(), c.description);
    }
}

TEST(XcpSession, a_list_slower_than_the_timestamp_counter_turns_is_noted) {
    ScriptedSlave slave;
    // 1-byte timestamps of 1 us: the counter turns every 256 us, the list runs every 1 ms.
    slave.overrides[xcp::GET_DAQ_RESOLUTION_INFO] = {0xFF, 1, 8, 1, 8, 0x31, 1, 0};
    XcpSession session(slave);
    std::vector<std::string> notes;
    checkSlave(session.connect(), makePlan(), notes);
    const std::vector<std::string> expected = {
        "list 1 (fast): its cycle of 1000000 ns is longer than the 256000 ns that the slave's "
        "timestamp counter spans; the wraps between its samples are counted from their arrival "
        "times (when they arrive with more jitter than a quarter of that span, they are stamped "
        "by their arrival instead)"};
    EXPECT_EQ(notes, expected);
}

// Lists slower than the decoder's 32-bit nanosecond counter: the slave's own counter, or the
// rewritten one of a slave that counts longer.
TEST(XcpSession, a_list_slower_than_the_decoders_counter_is_noted_with_what_is_done) {
    struct Case {
        const char* name;
        Bytes resolution;
        uint64_t periodNs;
        std::string note;
    };
    const std::string decoder =
        "4294967296 ns of the decoder's nanosecond counter: measured without a faster list, "
        "each of its samples is stamped by the host clock when it is decoded (within "
        "milliseconds of its arrival; --clock-sync keeps the slave's time)";
    const std::vector<Case> cases = {
        {"four_bytes_of_1_ns",
         {0xFF, 1, 8, 1, 8, 0x04, 1, 0},
         5000000000,
         "list 1 (fast): its cycle of 5000000000 ns is longer than the " + decoder},
        {"four_bytes_of_1_us",
         {0xFF, 1, 8, 1, 8, 0x34, 1, 0},
         5000000000,
         "list 1 (fast): its cycle of 5000000000 ns is longer than the " + decoder},
        {"two_bytes_of_1_ms",
         {0xFF, 1, 8, 1, 8, 0x62, 1, 0},
         70000000000,
         "list 1 (fast): its cycle of 70000000000 ns is longer than the 65536000000 ns that "
         "the slave's timestamp counter spans; the wraps between its samples are counted from "
         "their arrival times (when they arrive with more jitter than a quarter of that span, "
         "they are stamped by their arrival instead), and longer than the " +
             decoder},
        {"four_bytes_of_1_ns_faster_than_the_counter",
         {0xFF, 1, 8, 1, 8, 0x04, 1, 0},
         4000000000,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSlave slave;
        slave.overrides[xcp::GET_DAQ_RESOLUTION_INFO] = c.resolution;
        XcpSession session(slave);
        MeasurementPlan plan = makePlan();
        plan.lists.at(0).eventPeriodNs = c.periodNs;
        std::vector<std::string> notes;
        checkSlave(session.connect(), plan, notes);
        EXPECT_EQ(notes,
                  c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
}

TEST(XcpSession, predefined_lists_shift_the_dynamic_numbers_and_first_pids_come_back) {
    ScriptedSlave slave;
    slave.overrides[xcp::START_STOP_DAQ_LIST] = {0xFF, 0x07};
    XcpSession session(slave);
    const SlaveInfo info = session.connect();
    MeasurementPlan plan = makePlan();
    std::vector<std::string> notes;
    layOutOdts(plan, checkSlave(info, plan, notes));
    slave.sent.clear();
    EXPECT_EQ(session.configureDaq(plan, 3), (std::vector<uint8_t>{7}));
    // The plan's list 1 is the slave's list 4; ALLOC_DAQ counts the dynamic lists only.
    EXPECT_EQ(slave.sent.at(1), (Bytes{0xD5, 0x00, 0x02, 0x00}));
    EXPECT_EQ(slave.sent.at(2), (Bytes{0xD4, 0x00, 0x04, 0x00, 0x02}));
    EXPECT_EQ(slave.sent.back(), (Bytes{0xDE, 0x02, 0x04, 0x00}));
}

TEST(XcpSession, a_refused_alloc_daq_names_the_lists_asked_for) {
    ScriptedSlave slave;
    slave.refuse = xcp::ALLOC_DAQ;
    XcpSession session(slave);
    MeasurementPlan plan = makePlan();
    std::vector<std::string> notes;
    layOutOdts(plan, checkSlave(session.connect(), plan, notes));
    try {
        session.configureDaq(plan);
        FAIL();
    } catch (const XcpCommandError& e) {
        EXPECT_STREQ(e.what(),
                     "the slave refused ALLOC_DAQ of 2 DAQ lists: ERR_MEMORY_OVERFLOW (0x30)");
    }
}

// ScriptedSlave refuses every WRITE_DAQ: the first one, of a, is the one told.
TEST(XcpSession, a_refused_write_daq_names_the_signal_and_its_address) {
    struct Case {
        uint8_t refuseWith;
        const char* what;
    };
    for (const Case& c : {Case{0x24,
                               "the slave refused WRITE_DAQ of a at 0x80000000: "
                               "ERR_ACCESS_DENIED (0x24)"},
                          Case{0x22,
                               "the slave refused WRITE_DAQ of a at 0x80000000: "
                               "ERR_OUT_OF_RANGE (0x22)"}}) {
        ScriptedSlave slave;
        slave.refuse = xcp::WRITE_DAQ;
        slave.refuseWith = c.refuseWith;
        XcpSession session(slave);
        MeasurementPlan plan = makePlan();
        std::vector<std::string> notes;
        layOutOdts(plan, checkSlave(session.connect(), plan, notes));
        try {
            session.configureDaq(plan);
            FAIL();
        } catch (const WriteDaqRefused& e) {
            EXPECT_STREQ(e.what(), c.what);
            EXPECT_EQ(e.errorCode, c.refuseWith);
            EXPECT_EQ(e.listIndex, 0u);
            EXPECT_EQ(e.signalIndex, 0u);
        }
    }
}

TEST(XcpSession, a_refused_write_daq_with_an_address_extension_names_it) {
    ScriptedSlave slave;
    XcpSession session(slave);
    MeasurementPlan plan = makePlan();
    std::vector<std::string> notes;
    layOutOdts(plan, checkSlave(session.connect(), plan, notes));
    // a's WRITE_DAQ is answered, b's refused.
    struct RefuseSecond : CommandChannel {
        ScriptedSlave& inner;
        int writes = 0;
        explicit RefuseSecond(ScriptedSlave& s) : inner(s) {}
        Result exchange(const Bytes& command, Bytes& response,
                        std::chrono::steady_clock::time_point deadline) override {
            if (command.at(0) == xcp::WRITE_DAQ && ++writes == 2) {
                response = {0xFE, 0x24};
                return {Status::Answered, 0};
            }
            return inner.exchange(command, response, deadline);
        }
        std::chrono::milliseconds timeout() const override { return inner.timeout(); }
    } channel(slave);
    XcpSession second(channel);
    second.connect();
    try {
        second.configureDaq(plan);
        FAIL();
    } catch (const WriteDaqRefused& e) {
        EXPECT_STREQ(e.what(),
                     "the slave refused WRITE_DAQ of b at 0x80000004 (extension 1): "
                     "ERR_ACCESS_DENIED (0x24)");
        EXPECT_EQ(plan.lists[e.listIndex].signals[e.signalIndex].name, "b");
    }
}

TEST(SecondsText, keeps_every_digit_and_at_least_one_decimal) {
    EXPECT_EQ(secondsText(0.03), "0.03");
    EXPECT_EQ(secondsText(1), "1.0");
    EXPECT_EQ(secondsText(2.5), "2.5");
    EXPECT_EQ(secondsText(0.000001), "0.000001");
    EXPECT_EQ(secondsText(12), "12.0");
}

}  // namespace
