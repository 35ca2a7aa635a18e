// xcp_task against the simulator behind a loopback relay (udp_relay.h): the spec file names the
// relay's port instead of the simulator's.
#ifndef TESTS_TASK_PROGRAM_RELAYED_RUN_H
#define TESTS_TASK_PROGRAM_RELAYED_RUN_H

#include <string>

#include "tests/task_program/task_run_fixture.h"

namespace testing_support {

class RelayedRun : public TaskRun {
protected:
    // Points the spec file's @XCP_SERVER at another port of 127.0.0.1.
    void redirectSpecTo(uint16_t relayPort) {
        std::string text = Subprocess::read(spec().string());
        const std::string from = "127.0.0.1:" + std::to_string(port);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), "127.0.0.1:" + std::to_string(relayPort));
        writeFile(spec(), text);
    }
};

}  // namespace testing_support

#endif
