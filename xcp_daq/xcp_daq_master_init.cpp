// Task start-up registration with the host runtime, and the binding of host variables by name.
//
// Both run on the task program's control thread: xcp_daq_master_init once at start-up,
// TVAPI_DAQ_find_var for every measurement that registration binds.
#include <cstdio>
#include <exception>
#include <new>

#include "host/tovrix_host.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/path_diagnostics.h"

int xcp_master_pid = 0;

namespace task_registration {
namespace {

// The host's copyn and log_error name the module that called them with this path.
constexpr const char* kSourcePath = "xcp_daq/xcp_daq_master_init";
constexpr auto kCategory = measlink_internal::Category::TaskRegistration;

// Receives the task name during registration; nothing reads it back (the exported
// Registered_name holds the name that the spec file gives).
char Registered_name[50];
using measlink_internal::toHostErrorLog;

// Filled by the host at link_to_memory, never read: more room than any host record we know of.
struct alignas(16) HostLinkInfo {
    unsigned char bytes[256];
};

}  // namespace
}  // namespace task_registration

static_assert(sizeof(daq_variable) == 64, "the host's daq_variable record is 64 bytes");

int xcp_daq_master_init(const char* name, short priority, int* event, int* /*arg2*/, int* /*arg3*/,
                        int* /*arg4*/) {
    using namespace task_registration;
    // A null name is handed on as the empty name: the host's operations and messages need a text.
    const char* taskName = name != nullptr ? name : "";

    HostLinkInfo linkInfo{};
    if (link_to_memory(1, &linkInfo) == 0) {
        measlink_internal::toConsoleOutput(measlink_internal::Level::Error, kCategory,
                                           "\n Tovrix must be running to use this task \n");
        return -1;
    }

    _setsid();
    join_layer(3);
    xcp_master_pid = get_TLS_tid();

    if (_qnx_name_locate(0, taskName, 0, nullptr) != -1) {
        toHostErrorLog(kCategory, kSourcePath, __LINE__, 66, 0,
                       "aborting - there is already a <%s> version running", taskName);
        return -1;
    }

    copyn(kSourcePath, __LINE__, task_registration::Registered_name, taskName,
          static_cast<int>(sizeof task_registration::Registered_name));
    // copyn stops at the count; the terminator keeps the buffer a text whatever the host does.
    task_registration::Registered_name[sizeof task_registration::Registered_name - 1] = '\0';

    if (priority >= 1 && priority <= 19) setprio(0, priority);

    const short eventStatus = event_attach("config", 50, event);
    if (eventStatus != 0) {
        toHostErrorLog(kCategory, kSourcePath, __LINE__, 2, -92,
                       "couldn't attach to global config-status=%d", static_cast<int>(eventStatus));
        return -1;
    }

    const short attachId = SrrNameAttach(0, taskName);
    if (attachId == -1) {
        toHostErrorLog(kCategory, kSourcePath, __LINE__, 70, 0,
                       "aborting - couldn't register <%s> name", taskName);
        return -1;
    }
    return attachId;
}

namespace {

int findVariable(const char* name, daq_variable** out) {
    variable_id id{};
    const short status = find_variable(name, &id);
    if (status != 0) return status;

    void* address = get_vrbl_adr(id);
    if (address == nullptr) return 46;

    // Zero-filled, as the host requires of the caller.
    auto* record = new (std::nothrow) daq_variable{};
    if (record == nullptr) return 46;

    daq_variable_setup(record, &id, address);
    if (record->object == nullptr) {
        delete record;
        return 46;
    }
    *out = record;
    return 0;
}

}  // namespace

extern "C" int TVAPI_DAQ_find_var(const char* name, daq_variable** out) noexcept {
    // Without a place to hand the record to, a bound record would be lost: refused like a
    // missing name.
    if (name == nullptr || out == nullptr) return -1;
    // The host's operations are C; one that throws all the same must not unwind into our caller.
    try {
        return findVariable(name, out);
    } catch (const std::exception& e) {
        measlink_internal::noteException("TVAPI_DAQ_find_var", e.what());
    } catch (...) {
        measlink_internal::noteException("TVAPI_DAQ_find_var", nullptr);
    }
    return 46;
}
