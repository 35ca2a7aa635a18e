// The spec file that the simulator writes, read back by the system's own spec reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/ecu_sim/simulator.h"
#include "tools/ecu_sim/spec_file_writer.h"
#include "xcp_daq/measlink.h"

namespace ecusim::testing {
namespace {

using test_support::TempDir;

TEST(SpecFileReadBack, system_reader_gets_task_server_a2l_and_every_list) {
    TempDir dir;
    SimulatorOptions options;
    options.port = 0;
    options.a2lFile = dir.file("ecu.a2l");
    options.specFile = dir.file("ecu.spc");
    Simulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.start(error)) << error;
    simulator.stop();

    measlink library;  // initialises appData
    ASSERT_EQ(measlink::readSpecs(options.specFile.c_str()), 1);
    EXPECT_EQ(appData.registeredName, "xcpdaq");
    EXPECT_EQ(appData.xcpServerHost, "127.0.0.1");
    EXPECT_EQ(appData.xcpServerPort, simulator.port());
    EXPECT_EQ(appData.a2lFileName, "ecu.a2l");
    EXPECT_EQ(appData.a2lFilePath,
              std::filesystem::path(options.a2lFile).parent_path().string() + "/");

    const auto lists = defaultSpecLists(false);
    EXPECT_EQ(appData.daqCount, static_cast<int>(lists.size()));
    for (size_t i = 0; i < lists.size(); ++i) {
        const xcpDAQList& list = appData.daqList[i];
        EXPECT_EQ(list.daqName, lists[i].name);
        EXPECT_EQ(list.resource, "DAQ");
        EXPECT_EQ(list.triggerName, lists[i].trigger);
        EXPECT_EQ(list.variableNames.names, lists[i].signals);
        ASSERT_EQ(list.tvxVars.size(), lists[i].signals.size());
        for (size_t v = 0; v < lists[i].signals.size(); ++v) {
            EXPECT_STREQ(list.tvxVars[v].varName, lists[i].signals[v].c_str());
            EXPECT_EQ(list.tvxVars[v].option, 2);
        }
    }
    EXPECT_EQ(std::string(appData.daqList[1].tvxVars[1].attribute, 12), "FLOAT32_IEEE");
    EXPECT_TRUE(appData.daqList[3].tvxVars.empty());
}

}  // namespace
}  // namespace ecusim::testing
