// Every published name can be found in the built libraries by a program that loads them at run
// time, as a task program of the host framework does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "xcp_daq/measlink.h"

#include <string>
#include <vector>

namespace {

// The published struct's layout is what programs built against libmeaslink.so.7 allocate: what
// the library learns later goes into clockCorrelationState, never into it.
static_assert(sizeof(clockCorrelationInfo) == 96 && offsetof(clockCorrelationInfo, driftPpm) == 64,
              "clockCorrelationInfo changed its layout");

struct Library {
    const char* path;
    std::vector<const char*> names;
};

// Plain functions and objects keep their bare names; class members and xcp_daq_master_init
// carry the names that encode their class and argument types.
const std::vector<Library> kLibraries = {
    {MEASLINK_LIBRARY,
     {
         "measlink_push_frame",
         "measlink_set_first_sample_time",
         "measlink_set_queue_limit",
         "measlink_queue_limit",
         "measlink_queue_bytes",
         "measlink_frames_refused",
         "measlink_frames_dropped_at_stop",
         "measlink_set_stop_drain_time",
         "measlink_frames_not_recorded",
         "measlink_exceptions_caught",
         "TVAPI_DAQ_find_var",
         "swap_bytes_endiness",
         "calculate_rollover",
         "appData",
         "XCPDAQAppData_mutex",
         "XCPFrameBuffer",
         "XcpFrameBufferCount",
         "EmptyFrameBuffer",
         "frameThreadStopped",
         "XCPFrameCount",
         "Spec_file_line_count",
         "Override_enable",
         "Registered_name",
         "xcp_master_pid",
         "MAX_TIME_DAQ_COUNT_VALUE",
         "BILLION_NSEC",
         "_Z19xcp_daq_master_initPKcsPiS1_S1_S1_",
         "_ZN8measlink12processFrameERKSt6vectorIhSaIhEEP8timespec",
         "_ZN8measlink13getNumOfCVarsEi",
         "_ZN8measlink13readFrameDataEPSt6vectorIhSaIhEEm",
         "_ZN8measlink14addMeasurementERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiiiih",
         "_ZN8measlink15HandleFrameDataEv",
         "_ZN8measlink15getTvxVarVecPtrEii",
         "_ZN8measlink15setSpecFileNameERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_",
         "_ZN8measlink16addComputeMethodERKNSt7__cxx1112basic_stringIcSt11char_"
         "traitsIcESaIcEEEiiddiidd",
         "_ZN8measlink17daqProcessingFlagE",
         "_ZN8measlink17getNumberDAQListsEv",
         "_ZN8measlink17getNumberSTIMListEv",
         "_ZN8measlink17openFrameDataDumpEv",
         "_ZN8measlink17openReadFrameDataEv",
         "_ZN8measlink18closeFrameDataDumpEv",
         "_ZN8measlink18setMeasurementTypeERKNSt7__cxx1112basic_stringIcSt11char_"
         "traitsIcESaIcEEEi19measurementDataType",
         "_ZN8measlink18startWorkerThreadsEv",
         "_ZN8measlink19enableDAQProcessingEv",
         "_ZN8measlink20disableDAQProcessingEv",
         "_ZN8measlink27getMeasurementInfoFromSpecsEiP18getMeasurementArgs",
         "_ZN8measlink22enableClockCorrelationEv",
         "_ZN8measlink23disableClockCorrelationEv",
         "_ZN8measlink23getClockCorrelationInfoEP20clockCorrelationInfo",
         "_ZN8measlink24getClockCorrelationStateEP21clockCorrelationState",
         "_ZN8measlink24addClockCorrelationPointEjPK8timespecS2_",
         "_ZN8measlink30setClockCorrelationMaxDriftPpmEd",
         "_ZN8measlink7cleanupEv",
         "_ZN8measlink7stoplogEv",
         "_ZN8measlink8dumpInfoEv",
         "_ZN8measlink8startlogEv",
         "_ZN8measlink9readSpecsEPKc",
         "_ZN8measlinkC1Ev",
         "_ZN8measlinkD1Ev",
         "_ZNK8measlink17stopWorkerThreadsEv",
     }},
    {DGRAMLINK_LIBRARY,
     {
         "XcpDAQMsgAvailableStr",
         "XcpRxMsgAvailableStr",
         "DAQMsgAvailable",
         "args_str_buf_size",
         "_ZN13Transport_udp15lastStackStatusEv",
         "_ZN13Transport_udp13lastStackCallEv",
         "_ZN13Transport_udp14lastSendStatusEv",
         "_ZN13Transport_udp11setDebugLogEPSo",
         "_ZN13Transport_udp16exceptionsCaughtEv",
         "_ZN13Transport_udp10disconnectEv",
         "_ZN13Transport_udp10flushInputEv",
         "_ZN13Transport_udp10writeFrameERKSt6vectorIhSaIhEE",
         "_ZN13Transport_udp11flushOutputEv",
         "_ZN13Transport_udp12respCv_countE",
         "_ZN13Transport_udp13ReceiveThreadEv",
         "_ZN13Transport_udp14rxMsgTimedWaitEPS_i",
         "_ZN13Transport_udp14rxMsgTimedWaitEi",
         "_ZN13Transport_udp16getResponseFrameESt6vectorI9frameDataSaIS1_EEii",
         "_ZN13Transport_udp17del_receiveThreadEv",
         "_ZN13Transport_udp28getReceivedResponseFromQueueEPS_iPP17responseFrameData",
         "_ZN13Transport_udp28getReceivedResponseFromQueueEiPP17responseFrameData",
         "_ZN13Transport_udp5setupEPKcttS1_tt",
         "_ZN13Transport_udp6respCvE",
         "_ZN13Transport_udp7connectEv",
         "_ZN13Transport_udp8getFrameERSt6vectorIhSaIhEE",
         "_ZN13Transport_udp8instanceEv",
         "_ZN13Transport_udp8respCv_mE",
     }},
};

TEST(ExportedNames, every_published_name_is_found_with_dlsym) {
    for (const Library& library : kLibraries) {
        void* handle = ::dlopen(library.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        for (const char* name : library.names) {
            EXPECT_NE(::dlsym(handle, name), nullptr) << library.path << ": " << name;
        }
        ::dlclose(handle);
    }
}

// Internal helpers stay hidden: only the published interface is exported.
TEST(ExportedNames, internal_helpers_are_not_exported) {
    void* handle = ::dlopen(MEASLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    for (const char* name : {"check_bounds", "check_long_bounds", "CorrectedSampleTime",
                             "LastTimeValue_nsec", "TimeValue_nsec", "FirstSampleTime"}) {
        EXPECT_EQ(::dlsym(handle, name), nullptr) << name;
    }
    ::dlclose(handle);
}

}  // namespace
