// Measurement and compute-method registration: packet positions, the three tables, the binding
// of host variables, the task-name flag and the table log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "tests/xcp_daq_config/config_test_support.h"
#include "xcp_daq/measlink.h"

namespace {

namespace standin = tovrix_standin;
using namespace config_test;

constexpr const char* kOurTask = "xcpdaq";

class Registration : public ConfigTest {
protected:
    void SetUp() override {
        model();
        CleanStateTest::SetUp();
        appData.registeredName = kOurTask;
    }
    void TearDown() override {
        closeLogs();
        appData.registeredName.clear();
        CleanStateTest::TearDown();
    }

    static odt_table_entry* at(int daqList, int odt, int entry) {
        auto& map = appData.daqList[daqList].odtEntries;
        auto found = map.find({odt, entry});
        return found == map.end() ? nullptr : found->second;
    }
    static odt_table_entry* named(int daqList, const std::string& name) {
        auto& map = appData.daqList[daqList].entriesByName;
        auto found = map.find(name);
        return found == map.end() ? nullptr : found->second;
    }
    static bool allTablesEmpty() {
        for (const xcpDAQList& list : appData.daqList) {
            if (!list.odtEntries.empty() || !list.entriesByName.empty() || !list.odtInfo.empty())
                return false;
        }
        return true;
    }

    TempDir dir_;
};

struct Placement {
    int odt;
    int entry;
    int size;
    int startByte;  // expected
    int endByte;    // expected
};

struct OdtSummary {
    int odt;
    int64_t odtLength;
    uint64_t entryCount;
};

struct StartByteCase {
    const char* label;
    int daqList;
    std::vector<Placement> placements;  // registered in this order
    std::vector<OdtSummary> summaries;
};

class StartBytes : public Registration, public ::testing::WithParamInterface<StartByteCase> {};

TEST_P(StartBytes, entries_are_placed_and_entered_in_all_three_tables) {
    const StartByteCase& c = GetParam();
    int n = 0;
    for (const Placement& p : c.placements) {
        const std::string name = "m" + std::to_string(n++);
        measlink::addMeasurement(name, c.daqList, p.odt, p.entry, p.size, 0x10);
        odt_table_entry* e = at(c.daqList, p.odt, p.entry);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(named(c.daqList, name), e);
        EXPECT_EQ(e->startByte, p.startByte) << name;
        EXPECT_EQ(e->endByte, p.endByte) << name;
        EXPECT_EQ(e->name, name);
        EXPECT_EQ(e->daqListIndex, c.daqList);
        EXPECT_EQ(e->odt, p.odt);
        EXPECT_EQ(e->odtEntry, p.entry);
        EXPECT_EQ(e->size, p.size);
        EXPECT_EQ(e->mode, 0x10);
        EXPECT_EQ(e->byteOrder, 0);
        EXPECT_EQ(e->auxInt1, 0);
        EXPECT_EQ(e->auxInt2, 0);
        EXPECT_EQ(e->reserved, 0);
        EXPECT_EQ(e->factor, 0.0);
        EXPECT_EQ(e->offset, 0.0);
        EXPECT_EQ(e->minimum, 0.0);
        EXPECT_EQ(e->maximum, 0.0);
        EXPECT_EQ(e->hostVar, nullptr);
        EXPECT_EQ(e->dataType, MEASUREMENT_UNSIGNED);
    }
    const auto& info = appData.daqList[c.daqList].odtInfo;
    EXPECT_EQ(info.size(), c.summaries.size());
    for (const OdtSummary& s : c.summaries) {
        ASSERT_EQ(info.count(s.odt), 1u) << "ODT " << s.odt;
        EXPECT_EQ(info.at(s.odt).odtLength, s.odtLength) << "ODT " << s.odt;
        EXPECT_EQ(info.at(s.odt).entryCount, s.entryCount) << "ODT " << s.odt;
    }
    for (int other = 0; other < MAX_NUMBER_DAQ_LISTS; ++other) {
        if (other != c.daqList) {
            EXPECT_TRUE(appData.daqList[other].odtEntries.empty()) << "list " << other;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Registration, StartBytes,
    ::testing::Values(StartByteCase{"first_entry_of_a_list_starts_at_byte_2_whatever_its_numbers",
                                    1,
                                    {{5, 3, 2, 2, 3}},
                                    {{5, 4, 1}}},
                      StartByteCase{"entries_of_4_2_and_1_bytes_chain_to_byte_8",
                                    0,
                                    {{1, 0, 4, 2, 5}, {1, 1, 2, 6, 7}, {1, 2, 1, 8, 8}},
                                    {{1, 9, 3}}},
                      StartByteCase{
                          "entry_0_of_every_odt_starts_at_byte_2",
                          3,
                          {{1, 0, 4, 2, 5}, {1, 1, 2, 6, 7}, {2, 0, 1, 2, 2}, {2, 1, 8, 3, 10}},
                          {{1, 8, 2}, {2, 11, 2}}},
                      StartByteCase{"missing_previous_entry_gives_start_byte_0",
                                    2,
                                    {{1, 0, 4, 2, 5}, {1, 2, 2, 0, 1}},
                                    {{1, 2, 2}}},
                      StartByteCase{"previous_entry_number_in_another_odt_does_not_count",
                                    0,
                                    {{1, 0, 4, 2, 5}, {2, 1, 2, 0, 1}},
                                    {{1, 6, 1}, {2, 2, 1}}},
                      StartByteCase{"odt_length_follows_the_latest_registration",
                                    0,
                                    {{1, 0, 8, 2, 9}, {1, 1, 4, 10, 13}, {1, 0, 1, 2, 2}},
                                    {{1, 3, 3}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Registration, missing_previous_entry_is_reported_without_a_line_end) {
    DebugLog log(dir_);
    measlink::addMeasurement("a", 0, 1, 0, 4, 0);
    measlink::addMeasurement("c", 0, 1, 2, 2, 0);
    EXPECT_EQ(log.text(), "failed to find previous odtEntry found : 2  instead of 1");
    EXPECT_EQ(at(0, 1, 2)->startByte, 0);
}

TEST_F(Registration, same_position_and_name_registered_again_replaces_the_entry) {
    measlink::addMeasurement("speed", 0, 1, 0, 4, 0);
    odt_table_entry* first = at(0, 1, 0);
    ASSERT_NE(first, nullptr);

    measlink::addMeasurement("speed", 0, 1, 0, 2, 0x10);
    odt_table_entry* second = at(0, 1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(named(0, "speed"), second);
    EXPECT_EQ(second->size, 2);
    EXPECT_EQ(second->startByte, 2);
    EXPECT_EQ(appData.daqList[0].odtInfo.at(1).entryCount, 2u);
    EXPECT_EQ(appData.daqList[0].odtInfo.at(1).odtLength, 4);
    EXPECT_EQ(appData.daqList[0].odtEntries.size(), 1u);
    EXPECT_EQ(first->size, 4) << "the replaced entry stays allocated as it was";
}

TEST_F(Registration, same_name_at_another_position_takes_over_the_name) {
    measlink::addMeasurement("speed", 0, 1, 0, 4, 0);
    odt_table_entry* first = at(0, 1, 0);
    measlink::addMeasurement("speed", 0, 2, 0, 2, 0);
    odt_table_entry* second = at(0, 2, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(at(0, 1, 0), first);
    EXPECT_EQ(named(0, "speed"), second);
}

TEST_F(Registration, compute_method_applies_only_to_a_registered_name_of_its_list) {
    measlink::addComputeMethod("speed", 0, 3, 0.5, -40.0, 9, 1, -40.0, 215.0);
    EXPECT_TRUE(allTablesEmpty());

    measlink::addMeasurement("speed", 0, 1, 0, 4, 0);
    measlink::addComputeMethod("speed", 1, 3, 0.5, -40.0, 9, 1, -40.0, 215.0);
    odt_table_entry* e = named(0, "speed");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->factor, 0.0) << "a compute method for list 1 does not reach list 0";

    measlink::addComputeMethod("speed", 0, 3, 0.5, -40.0, 9, 1, -40.0, 215.0);
    EXPECT_EQ(e->auxInt1, 3);
    EXPECT_EQ(e->factor, 0.5);
    EXPECT_EQ(e->offset, -40.0);
    EXPECT_EQ(e->auxInt2, 9);
    EXPECT_EQ(e->byteOrder, 1);
    EXPECT_EQ(e->minimum, -40.0);
    EXPECT_EQ(e->maximum, 215.0);
    EXPECT_EQ(e->startByte, 2) << "placement is not touched";

    measlink::addComputeMethod("speed", 0, -1, 2.0, 1.5, -2, 0, -1e9, 1e9);
    EXPECT_EQ(e->auxInt1, -1);
    EXPECT_EQ(e->factor, 2.0);
    EXPECT_EQ(e->offset, 1.5);
    EXPECT_EQ(e->auxInt2, -2);
    EXPECT_EQ(e->byteOrder, 0);
    EXPECT_EQ(e->minimum, -1e9);
    EXPECT_EQ(e->maximum, 1e9);
}

TEST_F(Registration, variable_not_found_is_registered_unbound_and_unreported) {
    DebugLog log(dir_);
    measlink::addMeasurement("ghost", 0, 1, 0, 4, 0);
    odt_table_entry* e = at(0, 1, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hostVar, nullptr);
    EXPECT_EQ(named(0, "ghost"), e);
    EXPECT_EQ(appData.daqList[0].odtInfo.at(1).odtLength, 6);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(standin::calls(), std::vector<std::string>{"find_variable(\"ghost\")"});
}

TEST_F(Registration, found_variable_is_bound_and_logged) {
    ASSERT_TRUE(standin::define_variable("speed", TVX_KIND_INTEGER, "other"));
    DebugLog log(dir_);
    measlink::addMeasurement("speed", 2, 1, 0, 4, 0);
    odt_table_entry* e = at(2, 1, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->hostVar, nullptr);
    EXPECT_EQ(e->hostVar->kind, TVX_KIND_INTEGER);
    EXPECT_EQ(log.text(), "Tovrix Variable Name: speed found \n");

    timespec t{1, 2};
    set_daq_integer(e->hostVar, 99, &t);
    EXPECT_EQ(standin::read_variable("speed").integerValue, 99);
}

TEST_F(Registration, messages_stay_out_of_the_debug_log_while_logging_is_disabled) {
    ASSERT_TRUE(standin::define_variable("speed", TVX_KIND_REAL));
    DebugLog log(dir_);
    appData.loggingEnabled = false;
    measlink::addMeasurement("a", 0, 1, 0, 4, 0);
    measlink::addMeasurement("speed", 0, 1, 2, 4, 0);
    measlink::addMeasurement("x", 7, 1, 0, 4, 0);
    EXPECT_EQ(log.text(), "");
}

struct OwnershipCase {
    const char* label;
    int kind;
    const char* owner;
    const char* registeredName;
    uint16_t flagBefore;
    uint16_t flagAfter;
};

class Ownership : public Registration, public ::testing::WithParamInterface<OwnershipCase> {};

TEST_P(Ownership, measured_flag_is_set_only_for_our_own_variables) {
    const OwnershipCase& c = GetParam();
    appData.registeredName = c.registeredName;
    ASSERT_TRUE(standin::define_variable("v", c.kind, c.owner, c.flagBefore));
    measlink::addMeasurement("v", 0, 1, 0, 4, 0);
    ASSERT_NE(at(0, 1, 0)->hostVar, nullptr) << "bound whoever owns it";
    const standin::VariableState state = standin::read_variable("v");
    EXPECT_EQ(state.measuredFlag, c.flagAfter);
    EXPECT_EQ(state.ownerTask, c.owner) << "the task name is only read";
}

const std::string k49(49, 'n');

INSTANTIATE_TEST_SUITE_P(
    Registration, Ownership,
    ::testing::Values(
        OwnershipCase{"own_real", TVX_KIND_REAL, kOurTask, kOurTask, 0, 1},
        OwnershipCase{"own_integer", TVX_KIND_INTEGER, kOurTask, kOurTask, 0, 1},
        OwnershipCase{"own_double", TVX_KIND_DOUBLE, kOurTask, kOurTask, 0, 1},
        OwnershipCase{"other_task_real", TVX_KIND_REAL, "other", kOurTask, 5, 5},
        OwnershipCase{"other_task_integer", TVX_KIND_INTEGER, "other", kOurTask, 0, 0},
        OwnershipCase{"other_task_double", TVX_KIND_DOUBLE, "other", kOurTask, 5, 5},
        OwnershipCase{"name_that_only_starts_like_ours", TVX_KIND_INTEGER, "xcpdaq2", kOurTask, 0,
                      0},
        OwnershipCase{"unowned_variable_without_registered_name", TVX_KIND_INTEGER, "", "", 0, 0},
        OwnershipCase{"longest_task_name", TVX_KIND_DOUBLE, k49.c_str(), k49.c_str(), 0, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Registration, table_log_lines_come_out_byte_for_byte) {
    TableLog table(dir_);
    // Whatever base or notation the stream had, the integers come out decimal.
    appData.odtTableFile << std::hex;
    measlink::addMeasurement("speed", 0, 1, 2, 4, 16);
    measlink::addComputeMethod("speed", 0, 3, 0.5, -40.0, 0, 1, -40.0, 215.0);
    measlink::addMeasurement("rpm", 3, 2, 0, 2, 0x90);
    measlink::addComputeMethod("unregistered", 1, 0, 1.0, 0.0, -5, 0, 0.00004, -1234567.25);
    EXPECT_EQ(table.text(),
              "speed,0,1,2,4,16\n"
              "speed,0,3,0.5000,-40.0000,0,1,-40.0000,215.0000\n"
              "rpm,3,2,0,2,144\n"
              "unregistered,1,0,1.0000,0.0000,-5,0,0.0000,-1234567.2500\n");
    // The stream is left in fixed notation, in decimal.
    appData.odtTableFile << 2.5 << ',' << 255;
    appData.odtTableFile.flush();
    EXPECT_EQ(table.text().substr(table.text().rfind('\n') + 1), "2.5000,255");
}

TEST_F(Registration, table_line_is_written_before_the_model_lock_is_taken) {
    TableLog table(dir_);
    std::unique_lock<std::mutex> held(XCPDAQAppData_mutex);
    std::thread control([] { measlink::addMeasurement("speed", 0, 1, 0, 4, 0); });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (table.text() != "speed,0,1,0,4,0\n" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(table.text(), "speed,0,1,0,4,0\n");
    // While the lock is held here, registration can neither bind nor enter the entry.
    EXPECT_TRUE(standin::calls().empty());
    EXPECT_TRUE(appData.daqList[0].odtEntries.empty());
    held.unlock();
    control.join();
    EXPECT_NE(at(0, 1, 0), nullptr);
    EXPECT_EQ(standin::calls(), std::vector<std::string>{"find_variable(\"speed\")"});
}

class OutsideDaqList : public Registration, public ::testing::WithParamInterface<int> {};

TEST_P(OutsideDaqList, list_number_outside_0_to_3_changes_nothing_and_is_logged) {
    const int daqList = GetParam();
    ASSERT_TRUE(standin::define_variable("speed", TVX_KIND_INTEGER, kOurTask));
    DebugLog log(dir_);
    TableLog table(dir_);
    measlink::addMeasurement("speed", daqList, 1, 0, 4, 0);
    measlink::addComputeMethod("speed", daqList, 0, 1.0, 0.0, 0, 0, 0.0, 1.0);
    EXPECT_TRUE(allTablesEmpty());
    EXPECT_TRUE(standin::calls().empty());
    EXPECT_EQ(standin::read_variable("speed").measuredFlag, 0);
    EXPECT_EQ(table.text(), "");
    const std::string n = std::to_string(daqList);
    EXPECT_EQ(log.text(), "addMeasurement: DAQ list number " + n +
                              " is outside 0 to 3\naddComputeMethod: DAQ list number " + n +
                              " is outside 0 to 3\n");
}

INSTANTIATE_TEST_SUITE_P(Registration, OutsideDaqList, ::testing::Values(-1, 4, INT_MIN, INT_MAX),
                         [](const ::testing::TestParamInfo<int>& info) {
                             const long long n = info.param;
                             return (n < 0 ? "list_minus_" : "list_") +
                                    std::to_string(n < 0 ? -n : n);
                         });

// Registration sets no limit on the numbers passed; extreme ones must still be stored without
// arithmetic overflow.
TEST_F(Registration, extreme_numbers_are_stored_without_overflow) {
    measlink::addMeasurement("a", 0, INT_MAX, 0, INT_MAX, 0);
    measlink::addMeasurement("b", 0, INT_MAX, 1, INT_MAX, 0);
    measlink::addMeasurement("c", 0, INT_MIN, INT_MIN, 8, 0);
    ASSERT_NE(at(0, INT_MAX, 1), nullptr);
    EXPECT_EQ(at(0, INT_MAX, 0)->startByte, 2);
    EXPECT_EQ(at(0, INT_MIN, INT_MIN)->startByte, 0);
    EXPECT_EQ(appData.daqList[0].odtInfo.at(INT_MAX).entryCount, 2u);
}

}  // namespace
