// Faults, the call list and reset of the stand-in.
#include <array>
#include <mutex>
#include <vector>

#include "host/standin/standin_state.h"

namespace tovrix_standin {
namespace {

constexpr std::size_t kFaultCount = static_cast<std::size_t>(Fault::SetupWithoutObject) + 1;
// The call list serves tests and diagnosis; a long-running program that keeps calling the host
// (a spec file read again and again) must not grow it without bound. Later calls are not listed.
constexpr std::size_t kMaxListedCalls = 100000;

struct ControlState {
    std::mutex lock;
    std::array<detail::FaultSetting, kFaultCount> faults{};
    std::vector<std::string> calls;
};

ControlState& state() {
    static ControlState* instance = new ControlState;  // never destroyed: used until exit
    return *instance;
}

}  // namespace

namespace detail {

FaultSetting fault(Fault which) {
    ControlState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.faults[static_cast<std::size_t>(which)];
}

void note_call(std::string entry) {
    ControlState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.calls.size() < kMaxListedCalls) s.calls.push_back(std::move(entry));
}

std::string quoted(const char* text) {
    if (text == nullptr) return "(null)";
    return "\"" + std::string(text) + "\"";
}

}  // namespace detail

void set_fault(Fault which, bool active, int value) {
    ControlState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults[static_cast<std::size_t>(which)] = {active, value};
}

std::vector<std::string> calls() {
    ControlState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls;
}

void clear_calls() {
    ControlState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
}

void reset() {
    {
        ControlState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.faults = {};
        s.calls.clear();
    }
    detail::release_registered_names();
    detail::reset_variables();
    detail::reset_test_clock();
}

}  // namespace tovrix_standin
