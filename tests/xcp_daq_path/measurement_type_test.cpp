// setMeasurementType: which types fit which sizes, the refusal and its debug log line, the table
// log line, and the default that leaves existing registrations unsigned.
#include <unistd.h>

#include "tests/xcp_daq_path/path_fixture.h"

namespace {

using path_test::MeasurementPathTest;
using path_test::Placement;
using path_test::readFile;

class MeasurementType : public MeasurementPathTest {
protected:
    void SetUp() override {
        MeasurementPathTest::SetUp();
        directory = std::filesystem::temp_directory_path() /
                    ("measlink_type_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        if (appData.logFile.is_open()) appData.logFile.close();
        if (appData.odtTableFile.is_open()) appData.odtTableFile.close();
        appData.logFile.clear();
        appData.odtTableFile.clear();
        appData.loggingEnabled = false;
        std::filesystem::remove_all(directory);
        MeasurementPathTest::TearDown();
    }

    odt_table_entry& placeSized(const std::string& name, int size, int daqList = 0) {
        Placement p;
        p.name = name;
        p.daqList = daqList;
        p.size = size;
        return place(p);
    }

    std::filesystem::path directory;
};

TEST_F(MeasurementType, accepts_only_types_that_fit_the_size) {
    struct Case {
        int size;
        measurementDataType type;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {1, MEASUREMENT_SIGNED, true},
        {2, MEASUREMENT_SIGNED, true},
        {4, MEASUREMENT_SIGNED, true},
        {8, MEASUREMENT_SIGNED, true},
        {4, MEASUREMENT_FLOAT32, true},
        {8, MEASUREMENT_FLOAT64, true},
        {1, MEASUREMENT_FLOAT32, false},
        {2, MEASUREMENT_FLOAT32, false},
        {8, MEASUREMENT_FLOAT32, false},
        {4, MEASUREMENT_FLOAT64, false},
        {2, MEASUREMENT_FLOAT64, false},
        {3, MEASUREMENT_SIGNED, false},
        {4, static_cast<measurementDataType>(9), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "m" + std::to_string(n++);
        odt_table_entry& entry = placeSized(name, c.size);
        measlink::setMeasurementType(name, 0, c.type);
        EXPECT_EQ(entry.dataType, c.accepted ? c.type : MEASUREMENT_UNSIGNED)
            << c.size << " " << int(c.type);
    }
    // A refused type leaves an earlier accepted one in place; the type can be set back.
    odt_table_entry& entry = placeSized("kept", 4);
    measlink::setMeasurementType("kept", 0, MEASUREMENT_FLOAT32);
    measlink::setMeasurementType("kept", 0, MEASUREMENT_FLOAT64);
    EXPECT_EQ(entry.dataType, MEASUREMENT_FLOAT32);
    measlink::setMeasurementType("kept", 0, MEASUREMENT_UNSIGNED);
    EXPECT_EQ(entry.dataType, MEASUREMENT_UNSIGNED);
}

TEST_F(MeasurementType, refusal_and_unknown_names_are_explained_in_the_debug_log) {
    placeSized("temp", 2);
    placeSized("other_list", 4, 1);
    appData.logFile.open(directory / "debug.log");
    appData.loggingEnabled = true;
    measlink::setMeasurementType("temp", 0, MEASUREMENT_FLOAT32);
    measlink::setMeasurementType("nothing", 0, MEASUREMENT_SIGNED);
    measlink::setMeasurementType("other_list", 0, MEASUREMENT_SIGNED);  // registered in list 1
    measlink::setMeasurementType("temp", 4, MEASUREMENT_SIGNED);
    measlink::setMeasurementType("temp", 0, MEASUREMENT_SIGNED);  // accepted: no line
    appData.loggingEnabled = false;
    measlink::setMeasurementType("temp", 0, MEASUREMENT_FLOAT64);  // refused, logging off
    appData.logFile.close();

    EXPECT_EQ(readFile(directory / "debug.log"),
              "setMeasurementType: temp refused type 2 (float32) for size 2; keeps type 0 "
              "(unsigned)\n"
              "setMeasurementType: nothing not set: not registered in DAQ list 0\n"
              "setMeasurementType: other_list not set: not registered in DAQ list 0\n"
              "setMeasurementType: temp not set: DAQ list 4 out of range\n");
    EXPECT_EQ(appData.daqList[0].entriesByName["temp"]->dataType, MEASUREMENT_SIGNED);
    EXPECT_EQ(appData.daqList[1].entriesByName["other_list"]->dataType, MEASUREMENT_UNSIGNED);
}

TEST_F(MeasurementType, writes_a_table_log_line_for_every_call_while_the_table_log_is_open) {
    placeSized("temp", 2);
    measlink::setMeasurementType("temp", 0, MEASUREMENT_SIGNED);  // table log not open yet
    appData.odtTableFile.open(directory / "table.log");
    measlink::setMeasurementType("temp", 0, MEASUREMENT_SIGNED);
    measlink::setMeasurementType("temp", 0, MEASUREMENT_FLOAT64);  // refused, still logged
    measlink::setMeasurementType("lambda", 3, MEASUREMENT_FLOAT32);
    // The line is flushed with each call: readable while the stream is still open.
    EXPECT_EQ(readFile(directory / "table.log"), "temp,0,1\ntemp,0,3\nlambda,3,2\n");
    appData.odtTableFile.close();
}

TEST_F(MeasurementType, refused_type_is_not_used_by_the_decoder) {
    placeSized("word", 2).hostVar = nullptr;
    Placement p;
    p.name = "word16";
    p.size = 2;
    p.entry = 1;
    p.kind = TVX_KIND_INTEGER;
    place(p);
    measlink::setMeasurementType("word16", 0, MEASUREMENT_FLOAT32);  // refused: stays unsigned
    measlink::processFrame({0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}, &FirstSampleTime);
    EXPECT_EQ(variable("word16").integerValue, 65535);
    measlink::setMeasurementType("word16", 0, MEASUREMENT_SIGNED);
    measlink::processFrame({0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}, &FirstSampleTime);
    EXPECT_EQ(variable("word16").integerValue, -1);
}

// Registration's entries live until the process ends; keeping them reachable here tells the leak
// checker so once the fixture has emptied the tables.
// Never destroyed, so that it still holds them when the checker runs at exit.
auto* registeredEntries = new std::vector<odt_table_entry*>;

TEST_F(MeasurementType, registration_without_a_type_decodes_unsigned_as_before) {
    ASSERT_TRUE(tovrix_standin::define_variable("plain", TVX_KIND_INTEGER));
    measlink::addMeasurement("plain", 0, 0, 0, 2, 0);
    measlink::addComputeMethod("plain", 0, 0, 1.0, 0.0, 0, 1, -1.0e9, 1.0e9);
    odt_table_entry* entry = appData.daqList[0].entriesByName["plain"];
    ASSERT_NE(entry, nullptr);
    registeredEntries->push_back(entry);
    EXPECT_EQ(entry->dataType, MEASUREMENT_UNSIGNED);
    measlink::processFrame({0x00, 0x00, 0xFF, 0xFF}, &FirstSampleTime);
    EXPECT_EQ(variable("plain").integerValue, 65535);
}

}  // namespace
