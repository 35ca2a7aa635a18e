// The slave's answers: the exact bytes of each command's response in both byte orders, and the
// error cases (unknown command, syntax, sequence, range, memory overflow, a second master).
#include <gtest/gtest.h>

#include <string>

#include "tests/ecu_sim/slave_fixture.h"
#include "tools/ecu_sim/signals.h"

namespace ecusim::testing {
namespace {

using namespace xcp;
namespace cmd = commands;

constexpr uint64_t CLOCK_START = 0x12345678;
constexpr uint32_t U16_ADDRESS = SIGNAL_BASE_ADDRESS + 0x02;

// A configuration of one list (list 0: two ODTs of one counter_u16 entry each) and one of two
// lists, left where the command under test takes over.
std::vector<Bytes> allocatedOneList(ByteOrder o) {
    return {
        cmd::plain(CC_FREE_DAQ),          cmd::allocDaq(1, o),
        cmd::allocOdt(0, 2, o),           cmd::allocOdtEntry(0, 0, 1, o),
        cmd::allocOdtEntry(0, 1, 1, o),   cmd::setDaqPtr(0, 0, 0, o),
        cmd::writeDaq(2, U16_ADDRESS, o), cmd::setDaqPtr(0, 1, 0, o),
        cmd::writeDaq(2, U16_ADDRESS, o), cmd::setDaqListMode(DAQ_MODE_TIMESTAMP, 0, 1, 1, 0, o)};
}

struct ResponseCase {
    std::string name;
    ByteOrder order;
    std::vector<Bytes> before;  // after CONNECT, each answered positively
    Bytes command;
    Bytes expected;
};

void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }

class CommandResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(CommandResponse, answers_with_the_exact_bytes) {
    const ResponseCase& c = GetParam();
    SlaveConfig config;
    config.maxDto = 1460;  // 0x05B4
    config.a2lName = "engine";
    config.a2lPath = "/cell/a2l/engine.a2l";
    SlaveHarness harness(c.order, config, CLOCK_START);
    harness.expectPositive(cmd::connect());
    for (const Bytes& command : c.before) harness.expectPositive(command);
    EXPECT_EQ(harness.answer(c.command), c.expected);
}

constexpr auto I = ByteOrder::Intel;
constexpr auto M = ByteOrder::Motorola;

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandResponse,
    ::testing::Values(
        // RESOURCE DAQ, COMM_MODE_BASIC optional bit and byte order bit, MAX_CTO, MAX_DTO in
        // the ECU's byte order, protocol and transport layer versions.
        ResponseCase{"connect_intel", I, {}, cmd::connect(),
                     {0xFF, 0x04, 0x80, 0xFF, 0xB4, 0x05, 0x01, 0x01}},
        ResponseCase{"connect_motorola", M, {}, cmd::connect(),
                     {0xFF, 0x04, 0x81, 0xFF, 0x05, 0xB4, 0x01, 0x01}},
        ResponseCase{"connect_again_by_the_same_master", I, {cmd::connect()}, cmd::connect(1),
                     {0xFF, 0x04, 0x80, 0xFF, 0xB4, 0x05, 0x01, 0x01}},
        ResponseCase{"disconnect", I, {}, cmd::plain(CC_DISCONNECT), {0xFF}},
        ResponseCase{"get_status_idle", I, {}, cmd::plain(CC_GET_STATUS),
                     {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ResponseCase{"synch_answers_err_cmd_synch", I, {}, cmd::plain(CC_SYNCH), {0xFE, 0x00}},
        ResponseCase{"get_comm_mode_info", I, {}, cmd::plain(CC_GET_COMM_MODE_INFO),
                     {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}},
        ResponseCase{"get_id_ascii_intel", I, {}, cmd::getId(ID_ASCII),
                     {0xFF, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}},  // "ecu_sim"
        ResponseCase{"get_id_a2l_name_motorola", M, {}, cmd::getId(ID_ASAM_MC2_NAME),
                     {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}},  // "engine"
        ResponseCase{"get_id_a2l_path", I, {}, cmd::getId(ID_ASAM_MC2_PATH),
                     {0xFF, 0x00, 0x00, 0x00, 20, 0x00, 0x00, 0x00}},
        ResponseCase{"get_id_unavailable_type_has_length_zero", I, {}, cmd::getId(3),
                     {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        ResponseCase{"upload_after_get_id_gives_the_a2l_name", I, {cmd::getId(ID_ASAM_MC2_NAME)},
                     cmd::upload(6), {0xFF, 'e', 'n', 'g', 'i', 'n', 'e'}},
        ResponseCase{"upload_continues_where_the_last_ended", I,
                     {cmd::getId(ID_ASAM_MC2_PATH), cmd::upload(10)}, cmd::upload(10),
                     {0xFF, 'e', 'n', 'g', 'i', 'n', 'e', '.', 'a', '2', 'l'}},
        ResponseCase{"set_mta", I, {}, cmd::setMta(U16_ADDRESS, 0, I), {0xFF}},
        // At ECU time 0x12345678 ns = 305419896 ns: 305 ms (rounded), 305420 us.
        ResponseCase{"upload_counter_u16_intel", I, {cmd::setMta(U16_ADDRESS, 0, I)},
                     cmd::upload(2), {0xFF, 0x31, 0x01}},
        ResponseCase{"upload_counter_u16_motorola", M, {cmd::setMta(U16_ADDRESS, 0, M)},
                     cmd::upload(2), {0xFF, 0x01, 0x31}},
        ResponseCase{"short_upload_counter_u32_motorola", M, {},
                     cmd::shortUpload(4, SIGNAL_BASE_ADDRESS + 4, 0, M),
                     {0xFF, 0x00, 0x04, 0xA9, 0x0C}},
        ResponseCase{"short_upload_counter_u8", I, {}, cmd::shortUpload(1, SIGNAL_BASE_ADDRESS, 0, I),
                     {0xFF, 305 & 0xFF}},
        ResponseCase{"get_daq_clock_intel", I, {}, cmd::plain(CC_GET_DAQ_CLOCK),
                     {0xFF, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}},
        ResponseCase{"get_daq_clock_motorola", M, {}, cmd::plain(CC_GET_DAQ_CLOCK),
                     {0xFF, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78}},
        // Dynamic, prescaler, timestamps; MAX_DAQ 16; 4 event channels; MIN_DAQ 0; key byte:
        // identification field "relative ODT, absolute DAQ list number (BYTE)".
        ResponseCase{"get_daq_processor_info_intel", I, {}, cmd::plain(CC_GET_DAQ_PROCESSOR_INFO),
                     {0xFF, 0x13, 0x10, 0x00, 0x04, 0x00, 0x00, 0x40}},
        ResponseCase{"get_daq_processor_info_motorola", M, {},
                     cmd::plain(CC_GET_DAQ_PROCESSOR_INFO),
                     {0xFF, 0x13, 0x00, 0x10, 0x00, 0x04, 0x00, 0x40}},
        // Byte granularity, entries up to 255 bytes, no STIM, 4-byte timestamp of 1 ns ticks.
        ResponseCase{"get_daq_resolution_info", I, {}, cmd::plain(CC_GET_DAQ_RESOLUTION_INFO),
                     {0xFF, 0x01, 0xFF, 0x01, 0x00, 0x04, 0x01, 0x00}},
        ResponseCase{"get_daq_resolution_info_motorola", M, {},
                     cmd::plain(CC_GET_DAQ_RESOLUTION_INFO),
                     {0xFF, 0x01, 0xFF, 0x01, 0x00, 0x04, 0x00, 0x01}},
        // DAQ, any number of lists, name "event_10ms" (10 characters), 1 x unit 7 (10 ms).
        ResponseCase{"get_daq_event_info_10ms", I, {}, cmd::getDaqEventInfo(1, I),
                     {0xFF, 0x04, 0xFF, 10, 1, 7, 0}},
        ResponseCase{"get_daq_event_info_1ms_motorola", M, {}, cmd::getDaqEventInfo(0, M),
                     {0xFF, 0x04, 0xFF, 9, 1, 6, 0}},
        ResponseCase{"get_daq_event_info_bench_100us", I, {}, cmd::getDaqEventInfo(3, I),
                     {0xFF, 0x04, 0xFF, 11, 1, 5, 0}},
        ResponseCase{"upload_after_get_daq_event_info_gives_the_name", I,
                     {cmd::getDaqEventInfo(2, I)}, cmd::upload(11),
                     {0xFF, 'e', 'v', 'e', 'n', 't', '_', '1', '0', '0', 'm', 's'}},
        ResponseCase{"free_daq", I, {}, cmd::plain(CC_FREE_DAQ), {0xFF}},
        ResponseCase{"alloc_daq", M, {cmd::plain(CC_FREE_DAQ)}, cmd::allocDaq(4, M), {0xFF}},
        ResponseCase{"start_stop_daq_list_select_gives_first_pid_0", I, allocatedOneList(I),
                     cmd::startStopDaqList(START_STOP_SELECT, 0, I), {0xFF, 0x00}},
        ResponseCase{"start_stop_daq_list_start_gives_first_pid_0", M, allocatedOneList(M),
                     cmd::startStopDaqList(START_STOP_START, 0, M), {0xFF, 0x00}},
        ResponseCase{"get_status_while_daq_runs", I,
                     [] {
                         auto steps = allocatedOneList(I);
                         steps.push_back(cmd::startStopDaqList(START_STOP_START, 0, I));
                         return steps;
                     }(),
                     cmd::plain(CC_GET_STATUS), {0xFF, 0x40, 0x00, 0x00, 0x00, 0x00}},
        ResponseCase{"start_stop_synch_start_selected", I,
                     [] {
                         auto steps = allocatedOneList(I);
                         steps.push_back(cmd::startStopDaqList(START_STOP_SELECT, 0, I));
                         return steps;
                     }(),
                     cmd::startStopSynch(SYNCH_START_SELECTED), {0xFF}}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
    std::string name;
    std::vector<Bytes> before;  // after CONNECT, each answered positively
    Bytes command;
    uint8_t expected;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class CommandError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandError, answers_with_the_error_packet) {
    const ErrorCase& c = GetParam();
    SlaveHarness harness;
    harness.expectPositive(cmd::connect());
    for (const Bytes& command : c.before) harness.expectPositive(command);
    EXPECT_EQ(harness.answer(c.command), error(c.expected));
}

std::vector<Bytes> running() {
    auto steps = allocatedOneList(I);
    steps.push_back(cmd::startStopDaqList(START_STOP_START, 0, I));
    return steps;
}

std::vector<Bytes> listsOfOneOdt(uint16_t lists, uint8_t entries) {
    std::vector<Bytes> steps{cmd::plain(CC_FREE_DAQ), cmd::allocDaq(lists, I)};
    for (uint16_t l = 0; l < lists; ++l) steps.push_back(cmd::allocOdt(l, 1, I));
    for (uint16_t l = 0; l < lists; ++l) steps.push_back(cmd::allocOdtEntry(l, 0, entries, I));
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CommandError,
    ::testing::Values(
        ErrorCase{"unknown_command_download", {}, {0xF0, 0x01, 0x00}, ERR_CMD_UNKNOWN},
        ErrorCase{"unknown_command_get_daq_list_mode", {}, {0xDF, 0, 0, 0}, ERR_CMD_UNKNOWN},
        ErrorCase{"command_shorter_than_its_layout", {}, {CC_SET_MTA, 0, 0, 0, 0, 0}, ERR_CMD_SYNTAX},
        ErrorCase{"connect_with_unknown_mode", {}, cmd::connect(2), ERR_OUT_OF_RANGE},
        ErrorCase{"upload_of_255_bytes", {cmd::setMta(U16_ADDRESS, 0, I)}, cmd::upload(255),
                  ERR_OUT_OF_RANGE},
        ErrorCase{"upload_of_0_bytes", {cmd::setMta(U16_ADDRESS, 0, I)}, cmd::upload(0),
                  ERR_OUT_OF_RANGE},
        ErrorCase{"upload_outside_the_memory", {cmd::setMta(0x1000, 0, I)}, cmd::upload(4),
                  ERR_ACCESS_DENIED},
        ErrorCase{"short_upload_across_the_signal_region_end", {},
                  cmd::shortUpload(8, SIGNAL_BASE_ADDRESS + 0xFC, 0, I), ERR_ACCESS_DENIED},
        ErrorCase{"short_upload_with_address_extension_1", {},
                  cmd::shortUpload(2, U16_ADDRESS, 1, I), ERR_ACCESS_DENIED},
        ErrorCase{"short_upload_near_2_to_the_32", {}, cmd::shortUpload(8, 0xFFFFFFFC, 0, I),
                  ERR_ACCESS_DENIED},
        ErrorCase{"get_daq_event_info_of_channel_4", {}, cmd::getDaqEventInfo(4, I),
                  ERR_OUT_OF_RANGE},
        // Sequence: FREE_DAQ, ALLOC_DAQ, ALLOC_ODT, ALLOC_ODT_ENTRY.
        ErrorCase{"alloc_odt_before_alloc_daq", {cmd::plain(CC_FREE_DAQ)}, cmd::allocOdt(0, 1, I),
                  ERR_SEQUENCE},
        ErrorCase{"alloc_daq_twice", {cmd::plain(CC_FREE_DAQ), cmd::allocDaq(1, I)},
                  cmd::allocDaq(1, I), ERR_SEQUENCE},
        ErrorCase{"alloc_odt_entry_before_alloc_odt", {cmd::plain(CC_FREE_DAQ), cmd::allocDaq(1, I)},
                  cmd::allocOdtEntry(0, 0, 1, I), ERR_SEQUENCE},
        ErrorCase{"alloc_odt_after_alloc_odt_entry", listsOfOneOdt(2, 1), cmd::allocOdt(1, 1, I),
                  ERR_SEQUENCE},
        ErrorCase{"alloc_odt_twice_for_one_list",
                  {cmd::plain(CC_FREE_DAQ), cmd::allocDaq(2, I), cmd::allocOdt(0, 1, I)},
                  cmd::allocOdt(0, 1, I), ERR_SEQUENCE},
        ErrorCase{"alloc_odt_entry_twice_for_one_odt", listsOfOneOdt(1, 1),
                  cmd::allocOdtEntry(0, 0, 1, I), ERR_SEQUENCE},
        ErrorCase{"write_daq_without_set_daq_ptr", listsOfOneOdt(1, 1), cmd::writeDaq(2, U16_ADDRESS, I),
                  ERR_SEQUENCE},
        // Range.
        ErrorCase{"alloc_odt_for_a_list_not_allocated", {cmd::plain(CC_FREE_DAQ), cmd::allocDaq(2, I)},
                  cmd::allocOdt(2, 1, I), ERR_OUT_OF_RANGE},
        ErrorCase{"set_daq_ptr_to_a_missing_entry", listsOfOneOdt(1, 2), cmd::setDaqPtr(0, 0, 2, I),
                  ERR_OUT_OF_RANGE},
        ErrorCase{"set_daq_ptr_to_a_missing_odt", listsOfOneOdt(1, 2), cmd::setDaqPtr(0, 1, 0, I),
                  ERR_OUT_OF_RANGE},
        ErrorCase{"write_daq_past_the_last_entry",
                  [] {
                      auto steps = listsOfOneOdt(1, 1);
                      steps.push_back(cmd::setDaqPtr(0, 0, 0, I));
                      steps.push_back(cmd::writeDaq(2, U16_ADDRESS, I));
                      return steps;
                  }(),
                  cmd::writeDaq(2, U16_ADDRESS, I), ERR_OUT_OF_RANGE},
        ErrorCase{"write_daq_of_single_bits",
                  [] {
                      auto steps = listsOfOneOdt(1, 1);
                      steps.push_back(cmd::setDaqPtr(0, 0, 0, I));
                      return steps;
                  }(),
                  cmd::writeDaq(1, SIGNAL_BASE_ADDRESS, I, 0, 3), ERR_OUT_OF_RANGE},
        ErrorCase{"write_daq_outside_the_memory",
                  [] {
                      auto steps = listsOfOneOdt(1, 1);
                      steps.push_back(cmd::setDaqPtr(0, 0, 0, I));
                      return steps;
                  }(),
                  cmd::writeDaq(4, 0x7FFFFFFE, I), ERR_ACCESS_DENIED},
        ErrorCase{"set_daq_list_mode_with_unknown_event", listsOfOneOdt(1, 1),
                  cmd::setDaqListMode(0x10, 0, 4, 1, 0, I), ERR_OUT_OF_RANGE},
        ErrorCase{"set_daq_list_mode_with_prescaler_0", listsOfOneOdt(1, 1),
                  cmd::setDaqListMode(0x10, 0, 0, 0, 0, I), ERR_OUT_OF_RANGE},
        ErrorCase{"set_daq_list_mode_stim_direction", listsOfOneOdt(1, 1),
                  cmd::setDaqListMode(0x12, 0, 0, 1, 0, I), ERR_OUT_OF_RANGE},
        ErrorCase{"start_stop_daq_list_mode_3", allocatedOneList(I),
                  cmd::startStopDaqList(3, 0, I), ERR_OUT_OF_RANGE},
        ErrorCase{"start_stop_daq_list_of_a_missing_list", allocatedOneList(I),
                  cmd::startStopDaqList(START_STOP_START, 1, I), ERR_OUT_OF_RANGE},
        ErrorCase{"start_stop_synch_mode_3", allocatedOneList(I), cmd::startStopSynch(3),
                  ERR_OUT_OF_RANGE},
        // Memory: 16 lists, 192 ODTs per list, 512 ODTs and 4096 entries in all.
        ErrorCase{"alloc_daq_of_17_lists", {cmd::plain(CC_FREE_DAQ)}, cmd::allocDaq(17, I),
                  ERR_MEMORY_OVERFLOW},
        ErrorCase{"alloc_odt_of_193", {cmd::plain(CC_FREE_DAQ), cmd::allocDaq(1, I)},
                  cmd::allocOdt(0, 193, I), ERR_MEMORY_OVERFLOW},
        ErrorCase{"alloc_odt_beyond_512_in_all",
                  {cmd::plain(CC_FREE_DAQ), cmd::allocDaq(3, I), cmd::allocOdt(0, 192, I),
                   cmd::allocOdt(1, 192, I)},
                  cmd::allocOdt(2, 129, I), ERR_MEMORY_OVERFLOW},
        ErrorCase{"alloc_odt_entry_beyond_4096_in_all",
                  [] {
                      std::vector<Bytes> steps{cmd::plain(CC_FREE_DAQ), cmd::allocDaq(1, I),
                                               cmd::allocOdt(0, 17, I)};
                      for (uint8_t o = 0; o < 16; ++o) steps.push_back(cmd::allocOdtEntry(0, o, 255, I));
                      return steps;  // 4080 entries
                  }(),
                  cmd::allocOdtEntry(0, 16, 17, I), ERR_MEMORY_OVERFLOW},
        // DAQ configuration: a list must be complete, and its packets must fit MAX_DTO.
        ErrorCase{"start_of_a_list_without_mode", listsOfOneOdt(1, 1),
                  cmd::startStopDaqList(START_STOP_START, 0, I), ERR_DAQ_CONFIG},
        ErrorCase{"select_of_a_list_with_an_unwritten_entry",
                  [] {
                      auto steps = listsOfOneOdt(1, 1);
                      steps.push_back(cmd::setDaqListMode(0, 0, 0, 1, 0, I));
                      return steps;
                  }(),
                  cmd::startStopDaqList(START_STOP_SELECT, 0, I), ERR_DAQ_CONFIG},
        ErrorCase{"write_daq_beyond_max_dto",
                  [] {
                      // 1468 bytes of DTO: header 2 + 5 x 255 = 1277, + 191 = 1468 still fits.
                      auto steps = listsOfOneOdt(1, 7);
                      steps.push_back(cmd::setDaqPtr(0, 0, 0, I));
                      for (int i = 0; i < 5; ++i) steps.push_back(cmd::writeDaq(255, SIGNAL_BASE_ADDRESS, I));
                      steps.push_back(cmd::writeDaq(191, SIGNAL_BASE_ADDRESS, I));
                      return steps;
                  }(),
                  cmd::writeDaq(1, SIGNAL_BASE_ADDRESS, I), ERR_DAQ_CONFIG},
        // A running list cannot change.
        ErrorCase{"set_daq_ptr_into_a_running_list",
                  [] {
                      auto steps = running();
                      return steps;
                  }(),
                  cmd::setDaqPtr(0, 0, 0, I), ERR_DAQ_ACTIVE},
        ErrorCase{"set_daq_list_mode_of_a_running_list", running(),
                  cmd::setDaqListMode(0, 0, 0, 1, 0, I), ERR_DAQ_ACTIVE},
        ErrorCase{"alloc_daq_while_configured_and_running", running(), cmd::allocDaq(1, I),
                  ERR_SEQUENCE}),
    [](const auto& info) { return info.param.name; });

TEST(CommandSession, commands_before_connect_get_no_answer) {
    SlaveHarness harness;
    EXPECT_FALSE(harness.send(cmd::plain(CC_GET_STATUS)).has_value());
    EXPECT_FALSE(harness.send(cmd::plain(CC_FREE_DAQ)).has_value());
    EXPECT_FALSE(harness.send({0xF0}).has_value());
    EXPECT_FALSE(harness.slave->connected());
}

TEST(CommandSession, second_master_is_refused_until_the_first_disconnects) {
    SlaveHarness harness;
    harness.expectPositive(cmd::connect());
    EXPECT_EQ(harness.answer(cmd::connect(), OTHER_MASTER), error(ERR_ACCESS_DENIED));
    EXPECT_EQ(harness.answer(cmd::plain(CC_GET_STATUS), OTHER_MASTER), error(ERR_ACCESS_DENIED));
    EXPECT_EQ(harness.answer(cmd::plain(CC_DISCONNECT), OTHER_MASTER), error(ERR_ACCESS_DENIED));
    EXPECT_EQ(harness.slave->refusedCommands(), 3u);
    EXPECT_EQ(harness.slave->master(), MASTER);

    harness.expectPositive(cmd::plain(CC_DISCONNECT));
    EXPECT_EQ(harness.answer(cmd::connect(), OTHER_MASTER)[0], PID_RES);
    EXPECT_EQ(harness.slave->master(), OTHER_MASTER);
}

TEST(CommandSession, disconnect_stops_daq_and_frees_the_configuration) {
    SlaveHarness harness;
    harness.expectPositive(cmd::connect());
    for (const Bytes& command : running()) harness.expectPositive(command);
    ASSERT_TRUE(harness.slave->daq().anyRunning());
    harness.expectPositive(cmd::plain(CC_DISCONNECT));
    EXPECT_FALSE(harness.slave->daq().anyRunning());
    EXPECT_TRUE(harness.slave->daq().lists().empty());
    EXPECT_FALSE(harness.send(cmd::plain(CC_GET_STATUS)).has_value());
}

TEST(CommandSession, free_daq_stops_running_lists_and_allows_a_new_configuration) {
    SlaveHarness harness;
    harness.expectPositive(cmd::connect());
    for (const Bytes& command : running()) harness.expectPositive(command);
    for (const Bytes& command : allocatedOneList(I)) harness.expectPositive(command);
    EXPECT_FALSE(harness.slave->daq().anyRunning());
}

TEST(CommandSession, starting_daq_from_idle_restarts_the_ecu_clock) {
    SlaveHarness harness(ByteOrder::Intel, {}, 1000);
    harness.expectPositive(cmd::connect());
    for (const Bytes& command : allocatedOneList(I)) harness.expectPositive(command);
    harness.clock.setManual(5'000'000);
    harness.expectPositive(cmd::startStopDaqList(START_STOP_START, 0, I));
    EXPECT_EQ(harness.clock.now(), 1000u);
}

TEST(CommandSession, start_stop_synch_starts_selected_lists_and_stops_them) {
    SlaveHarness harness;
    harness.expectPositive(cmd::connect());
    for (const Bytes& command : allocatedOneList(I)) harness.expectPositive(command);
    harness.expectPositive(cmd::startStopDaqList(START_STOP_SELECT, 0, I));
    EXPECT_FALSE(harness.slave->daq().anyRunning());
    harness.expectPositive(cmd::startStopSynch(SYNCH_START_SELECTED));
    EXPECT_TRUE(harness.slave->daq().lists()[0].running);
    harness.expectPositive(cmd::startStopSynch(SYNCH_STOP_ALL));
    EXPECT_FALSE(harness.slave->daq().anyRunning());
}

struct FailCase {
    std::string name;
    uint32_t times;
    std::vector<bool> failures;  // per GET_STATUS sent
};

void PrintTo(const FailCase& c, std::ostream* out) { *out << c.name; }

class FailCommand : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailCommand, answers_the_configured_error_the_configured_times) {
    SlaveConfig config;
    config.failCommand = CC_GET_STATUS;
    config.failError = ERR_CMD_BUSY;
    config.failTimes = GetParam().times;
    SlaveHarness harness(ByteOrder::Intel, config);
    harness.expectPositive(cmd::connect());
    for (bool fails : GetParam().failures) {
        const Bytes response = harness.answer(cmd::plain(CC_GET_STATUS));
        if (fails) {
            EXPECT_EQ(response, error(ERR_CMD_BUSY));
        } else {
            EXPECT_EQ(response[0], PID_RES);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trouble, FailCommand,
    ::testing::Values(FailCase{"always", 0, {true, true, true}},
                      FailCase{"twice_then_answered", 2, {true, true, false, false}}),
    [](const auto& info) { return info.param.name; });

TEST(FailCommand, a_failed_connect_leaves_the_slave_unconnected) {
    SlaveConfig config;
    config.failCommand = CC_CONNECT;
    config.failTimes = 1;
    SlaveHarness harness(ByteOrder::Intel, config);
    EXPECT_EQ(harness.answer(cmd::connect()), error(ERR_GENERIC));
    EXPECT_FALSE(harness.slave->connected());
    EXPECT_EQ(harness.answer(cmd::connect())[0], PID_RES);
}

}  // namespace
}  // namespace ecusim::testing
