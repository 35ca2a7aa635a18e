// Task start-up registration (xcp_daq_master_init) and variable binding (TVAPI_DAQ_find_var)
// against the host runtime stand-in.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "host/tovrix_host.h"
#include "tests/xcp_daq_config/config_test_support.h"
#include "xcp_daq/measlink.h"

namespace {

namespace standin = tovrix_standin;
using Calls = std::vector<std::string>;
using config_test::ConfigTest;

// The source line that the module passes with its path is its own business; the tests check
// that there is one and compare the rest.
Calls callsWithoutLines() {
    static const std::regex line(R"("xcp_daq/xcp_daq_master_init",[0-9]+,)");
    Calls result;
    for (const std::string& call : standin::calls()) {
        result.push_back(std::regex_replace(call, line, "\"xcp_daq/xcp_daq_master_init\",#,"));
    }
    return result;
}

std::vector<std::string> messagesWithoutLines() {
    static const std::regex line(R"(^xcp_daq/xcp_daq_master_init:[0-9]+ )");
    std::vector<std::string> result;
    for (const std::string& m : standin::messages()) {
        result.push_back(std::regex_replace(m, line, "xcp_daq/xcp_daq_master_init:# "));
    }
    return result;
}

// Task names are registered machine-wide; the process id keeps parallel test runs apart.
std::string uniqueName(const std::string& stem) { return stem + "_" + std::to_string(::getpid()); }

std::string q(const std::string& text) { return "\"" + text + "\""; }

// The host calls of a successful start, in order.
Calls successfulStart(const std::string& name, int priority) {
    Calls calls = {"link_to_memory(1)",
                   "_setsid()",
                   "join_layer(3)",
                   "get_TLS_tid()",
                   "_qnx_name_locate(0," + q(name) + ",0)",
                   "copyn(\"xcp_daq/xcp_daq_master_init\",#," + q(name) + ",50)"};
    if (priority >= 1 && priority <= 19) {
        calls.push_back("setprio(0," + std::to_string(priority) + ")");
    }
    calls.push_back("event_attach(\"config\",50)");
    calls.push_back("SrrNameAttach(0," + q(name) + ")");
    return calls;
}

class TaskRegistration : public ConfigTest {
protected:
    int start(const std::string& name, short priority) {
        return xcp_daq_master_init(name.c_str(), priority, &event_, &unused_[0], &unused_[1],
                                   &unused_[2]);
    }

    int event_ = -12345;
    int unused_[3] = {};
};

TEST_F(TaskRegistration, start_makes_the_host_calls_in_order_and_returns_the_attach_id) {
    const std::string name = uniqueName("xcpdaq");
    EXPECT_EQ(start(name, 10), 1);
    EXPECT_EQ(callsWithoutLines(), successfulStart(name, 10));
    EXPECT_EQ(xcp_master_pid, static_cast<int>(::syscall(SYS_gettid)));
    EXPECT_EQ(event_, 0) << "the first int pointer goes to event_attach";
    EXPECT_TRUE(standin::messages().empty());
}

TEST_F(TaskRegistration, each_start_passes_back_the_id_that_name_attach_gave) {
    EXPECT_EQ(start(uniqueName("first"), 0), 1);
    EXPECT_EQ(start(uniqueName("second"), 0), 2);
}

TEST_F(TaskRegistration, host_not_running_writes_only_to_standard_output) {
    standin::set_fault(standin::Fault::HostNotRunning, true);
    ::testing::internal::CaptureStdout();
    const int result = start(uniqueName("xcpdaq"), 10);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "\n Tovrix must be running to use this task \n");
    EXPECT_EQ(standin::calls(), Calls{"link_to_memory(1)"});
    EXPECT_TRUE(standin::messages().empty());
}

// A real second registration: the first start holds the name, so the second is refused before
// it copies the name, sets a priority, attaches or registers. The name carries printf
// directives, which must come out as written.
TEST_F(TaskRegistration, second_instance_under_a_registered_name_is_refused) {
    const std::string name = uniqueName("xcp%s%n%d");
    ASSERT_EQ(start(name, 5), 1);
    standin::clear_calls();

    EXPECT_EQ(start(name, 5), -1);
    const Calls expected = {
        "link_to_memory(1)",
        "_setsid()",
        "join_layer(3)",
        "get_TLS_tid()",
        "_qnx_name_locate(0," + q(name) + ",0)",
        "log_error(\"xcp_daq/xcp_daq_master_init\",#,66,0,\"aborting - there is already a <" +
            name + "> version running\")"};
    EXPECT_EQ(callsWithoutLines(), expected);
    EXPECT_EQ(messagesWithoutLines(),
              std::vector<std::string>{"xcp_daq/xcp_daq_master_init:# [66,0] aborting - there is "
                                       "already a <" +
                                       name + "> version running"});
}

struct StartFailure {
    const char* label;
    standin::Fault fault;
    int faultValue;
    const char* lastHostCall;  // the call whose result ends the start
    int code1;
    int code2;
    const char* message;  // with the task name in place of <>
};

class StartFailures : public TaskRegistration,
                      public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailures, failure_logs_its_message_and_makes_no_later_host_call) {
    const StartFailure& c = GetParam();
    const std::string name = uniqueName("xcpdaq");
    standin::set_fault(c.fault, true, c.faultValue);

    EXPECT_EQ(start(name, 7), -1);

    std::string message = c.message;
    const std::size_t slot = message.find("<>");
    if (slot != std::string::npos) message.replace(slot, 2, "<" + name + ">");
    Calls expected;
    for (const std::string& call : successfulStart(name, 7)) {
        expected.push_back(call);
        if (call.rfind(c.lastHostCall, 0) == 0) break;
    }
    expected.push_back("log_error(\"xcp_daq/xcp_daq_master_init\",#," + std::to_string(c.code1) +
                       "," + std::to_string(c.code2) + "," + q(message) + ")");
    EXPECT_EQ(callsWithoutLines(), expected);
    EXPECT_EQ(messagesWithoutLines(),
              std::vector<std::string>{"xcp_daq/xcp_daq_master_init:# [" + std::to_string(c.code1) +
                                       "," + std::to_string(c.code2) + "] " + message});
}

INSTANTIATE_TEST_SUITE_P(
    TaskRegistration, StartFailures,
    ::testing::Values(
        StartFailure{"name_already_registered", standin::Fault::NameTaken, 0, "_qnx_name_locate",
                     66, 0, "aborting - there is already a <> version running"},
        StartFailure{"config_event_not_attached", standin::Fault::EventAttachFails, 7,
                     "event_attach", 2, -92, "couldn't attach to global config-status=7"},
        StartFailure{"config_event_negative_status", standin::Fault::EventAttachFails, -3,
                     "event_attach", 2, -92, "couldn't attach to global config-status=-3"},
        StartFailure{"name_not_registered", standin::Fault::NameAttachFails, 0, "SrrNameAttach", 70,
                     0, "aborting - couldn't register <> name"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TaskRegistration, failed_event_attach_status_reaches_the_callers_int) {
    standin::set_fault(standin::Fault::EventAttachFails, true, 9);
    EXPECT_EQ(start(uniqueName("xcpdaq"), 0), -1);
    EXPECT_EQ(event_, 9);
}

class PriorityWindow : public TaskRegistration, public ::testing::WithParamInterface<int> {};

TEST_P(PriorityWindow, priority_is_set_only_from_1_to_19) {
    const int priority = GetParam();
    const std::string name = uniqueName("xcpdaq");
    EXPECT_EQ(start(name, static_cast<short>(priority)), 1);
    EXPECT_EQ(callsWithoutLines(), successfulStart(name, priority));
}

INSTANTIATE_TEST_SUITE_P(TaskRegistration, PriorityWindow,
                         ::testing::Values(-32768, -1, 0, 1, 2, 18, 19, 20, 32767),
                         [](const ::testing::TestParamInfo<int>& info) {
                             const int n = info.param;
                             return (n < 0 ? "priority_minus_" : "priority_") +
                                    std::to_string(n < 0 ? -n : n);
                         });

// The name attach is made to fail so that the empty name is not held machine-wide.
TEST_F(TaskRegistration, null_task_name_is_handed_on_as_the_empty_name) {
    standin::set_fault(standin::Fault::NameAttachFails, true);
    EXPECT_EQ(xcp_daq_master_init(nullptr, 3, &event_, nullptr, nullptr, nullptr), -1);
    Calls expected = successfulStart("", 3);
    expected.push_back(
        "log_error(\"xcp_daq/xcp_daq_master_init\",#,70,0,\"aborting - couldn't register <> "
        "name\")");
    EXPECT_EQ(callsWithoutLines(), expected);
}

// --- TVAPI_DAQ_find_var ---

class VariableBinding : public ConfigTest {
protected:
    // Stands in for a pointer that a failed bind must leave as it was.
    daq_variable sentinel_{};
    daq_variable* out_ = &sentinel_;
};

TEST_F(VariableBinding, bound_record_writes_into_the_named_variable) {
    ASSERT_TRUE(standin::define_variable("rpm", TVX_KIND_INTEGER, "xcpdaq"));
    ASSERT_TRUE(standin::define_variable("lambda", TVX_KIND_REAL, "other"));

    EXPECT_EQ(TVAPI_DAQ_find_var("rpm", &out_), 0);
    ASSERT_NE(out_, &sentinel_);
    ASSERT_NE(out_, nullptr);
    EXPECT_EQ(standin::calls(),
              (Calls{"find_variable(\"rpm\")", "get_vrbl_adr()", "daq_variable_setup()"}));
    EXPECT_EQ(out_->kind, TVX_KIND_INTEGER);
    ASSERT_NE(out_->object, nullptr);
    EXPECT_STREQ(static_cast<tvx_integer_object*>(out_->object)->task_name, "xcpdaq");

    timespec t{7, 8};
    set_daq_integer(out_, 4711, &t);
    EXPECT_EQ(standin::read_variable("rpm").integerValue, 4711);
    EXPECT_EQ(standin::read_variable("lambda").writes, 0u);
    delete out_;
}

TEST_F(VariableBinding, each_bind_makes_a_new_record) {
    ASSERT_TRUE(standin::define_variable("rpm", TVX_KIND_INTEGER));
    daq_variable* first = nullptr;
    daq_variable* second = nullptr;
    ASSERT_EQ(TVAPI_DAQ_find_var("rpm", &first), 0);
    ASSERT_EQ(TVAPI_DAQ_find_var("rpm", &second), 0);
    EXPECT_NE(first, second);
    delete first;
    delete second;
}

TEST_F(VariableBinding, null_name_or_null_out_gives_minus_1_without_host_calls) {
    EXPECT_EQ(TVAPI_DAQ_find_var(nullptr, &out_), -1);
    EXPECT_EQ(out_, &sentinel_);
    ASSERT_TRUE(standin::define_variable("rpm", TVX_KIND_INTEGER));
    standin::clear_calls();
    EXPECT_EQ(TVAPI_DAQ_find_var("rpm", nullptr), -1);
    EXPECT_TRUE(standin::calls().empty());
}

struct BindFailure {
    const char* label;
    bool defineVariable;
    bool injectFault;
    standin::Fault fault;
    int faultValue;
    int expected;
    Calls calls;
};

class BindFailures : public VariableBinding, public ::testing::WithParamInterface<BindFailure> {};

// The record made before a setup that leaves no host object is released again; the leak checker
// of the sanitizer build sees it if not.
TEST_P(BindFailures, failure_returns_its_code_and_leaves_out_unchanged) {
    const BindFailure& c = GetParam();
    if (c.defineVariable) {
        ASSERT_TRUE(standin::define_variable("speed", TVX_KIND_REAL));
    }
    if (c.injectFault) standin::set_fault(c.fault, true, c.faultValue);
    EXPECT_EQ(TVAPI_DAQ_find_var("speed", &out_), c.expected);
    EXPECT_EQ(out_, &sentinel_);
    EXPECT_EQ(standin::calls(), c.calls);
    EXPECT_TRUE(standin::messages().empty());
}

const Calls kFind = {"find_variable(\"speed\")"};
const Calls kFindAddress = {"find_variable(\"speed\")", "get_vrbl_adr()"};
const Calls kFindAddressSetup = {"find_variable(\"speed\")", "get_vrbl_adr()",
                                 "daq_variable_setup()"};

INSTANTIATE_TEST_SUITE_P(
    VariableBinding, BindFailures,
    ::testing::Values(BindFailure{"unknown_name", false, false, {}, 0, 3, kFind},
                      BindFailure{"find_status_passed_back", true, true,
                                  standin::Fault::VariableNotFound, 12, 12, kFind},
                      BindFailure{"negative_find_status_passed_back", true, true,
                                  standin::Fault::VariableNotFound, -7, -7, kFind},
                      BindFailure{"no_address", true, true, standin::Fault::NoVariableAddress, 0,
                                  46, kFindAddress},
                      BindFailure{"setup_without_object", true, true,
                                  standin::Fault::SetupWithoutObject, 0, 46, kFindAddressSetup}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
