// The DAQ list model: first construction once per process, destruction, getters and bounds.
#include <gtest/gtest.h>

#include <stdexcept>

#include "xcp_daq/measlink.h"

namespace {

void addVariableRecord(int daqList, const char* name) {
    tvxVarInfo record{};
    std::snprintf(record.varName, sizeof record.varName, "%s", name);
    record.option = 2;
    appData.daqList[daqList].tvxVars.push_back(record);
    appData.daqList[daqList].variableNames.names.emplace_back(name);
}

// The test program is one process: the first construction happens in the first test that runs,
// so every test here constructs an object first and checks what must hold from then on.
TEST(DaqListModel, first_construction_initialises_each_list_once) {
    measlink first;
    for (int i = 0; i < MAX_NUMBER_DAQ_LISTS; ++i) {
        EXPECT_EQ(appData.daqList[i].daqListNumber, i + 1);
        EXPECT_EQ(appData.daqList[i].reserved1, 0u);
        EXPECT_EQ(appData.daqList[i].reserved2, 0u);
        EXPECT_GE(appData.daqList[i].variableNames.names.capacity(), 300u);
        EXPECT_GE(appData.daqList[i].tvxVars.capacity(), 300u);
    }
    EXPECT_GE(appData.measurementNames.capacity(), 2000u);

    // A later construction, also after destruction, initialises nothing again.
    appData.daqCount = 3;
    appData.loggingEnabled = true;
    addVariableRecord(1, "speed");
    {
        measlink second;
        EXPECT_EQ(appData.daqCount, 3);
        EXPECT_TRUE(appData.loggingEnabled);
        EXPECT_EQ(measlink::getNumOfCVars(1), 1);
    }
    measlink third;
    EXPECT_EQ(appData.daqCount, 3);
    EXPECT_TRUE(appData.loggingEnabled);
    appData.loggingEnabled = false;
    appData.daqCount = 0;
}

TEST(DaqListModel, destruction_empties_names_records_and_odt_tables) {
    auto* object = new measlink;
    addVariableRecord(0, "rpm");
    addVariableRecord(3, "torque");
    auto* entry = new odt_table_entry;
    entry->name = "rpm";
    appData.daqList[0].odtEntries[{0, 0}] = entry;
    appData.daqList[0].entriesByName["rpm"] = entry;
    appData.daqList[0].odtInfo[0] = OdtTableInfo{3, 1};
    delete object;

    for (int i = 0; i < MAX_NUMBER_DAQ_LISTS; ++i) {
        EXPECT_EQ(measlink::getNumOfCVars(i), 0);
        EXPECT_TRUE(appData.daqList[i].variableNames.names.empty());
        EXPECT_TRUE(appData.daqList[i].odtEntries.empty());
        EXPECT_TRUE(appData.daqList[i].odtInfo.empty());
        EXPECT_TRUE(appData.daqList[i].entriesByName.empty());
    }
    delete entry;
}

TEST(DaqListModel, constant_getters_and_processing_switch) {
    measlink object;
    EXPECT_EQ(measlink::getNumberDAQLists(), 4);
    EXPECT_EQ(measlink::getNumberSTIMList(), 4);
    EXPECT_EQ(measlink::cleanup(), 1);
    measlink::enableDAQProcessing();
    EXPECT_TRUE(measlink::daqProcessingFlag.load());
    measlink::disableDAQProcessing();
    EXPECT_FALSE(measlink::daqProcessingFlag.load());
}

TEST(DaqListModel, variable_record_getters_check_list_and_index) {
    measlink object;
    addVariableRecord(2, "lambda");
    addVariableRecord(2, "egt");
    EXPECT_EQ(measlink::getNumOfCVars(2), 2);
    EXPECT_EQ(measlink::getNumOfCVars(0), 0);
    EXPECT_STREQ(measlink::getTvxVarVecPtr(2, 1)->varName, "egt");
    EXPECT_EQ(measlink::getTvxVarVecPtr(2, 0), &appData.daqList[2].tvxVars[0]);

    EXPECT_THROW(measlink::getTvxVarVecPtr(2, 2), std::out_of_range);
    EXPECT_THROW(measlink::getTvxVarVecPtr(2, -1), std::out_of_range);
    for (int badList : {-1, 4, 1000}) {
        EXPECT_EQ(measlink::getNumOfCVars(badList), 0) << badList;
        EXPECT_EQ(measlink::getTvxVarVecPtr(badList, 0), nullptr) << badList;
    }
    appData.daqList[2].tvxVars.clear();
    appData.daqList[2].variableNames.names.clear();
}

TEST(DaqListModel, records_keep_their_published_alignment) {
    EXPECT_EQ(alignof(xcpDAQList), 128u);
    EXPECT_EQ(alignof(tvxVarInfo), 128u);
    EXPECT_EQ(alignof(odt_table_entry), 128u);
    EXPECT_EQ(sizeof(tvxVarInfo::attribute), 16u);
    EXPECT_EQ(sizeof(tvxVarInfo::varName), 80u);
    auto* entry = new odt_table_entry;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entry) % 128, 0u);
    EXPECT_TRUE(entry->name.empty());
    delete entry;
}

}  // namespace
