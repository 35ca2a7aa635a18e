// The fixture base of the library tests: every test starts from the process state at load and
// ends with the invariants that must hold after any test checked, then put back again.
//
// The state of a process is in parts, each in a header of its own (tests/support/state_*.h), so
// that a test program names only the parts it links: the host stand-in, the XCP stack stand-in,
// the measurement library through its published interface or from inside, the UDP transport. A
// part is a type with
//     static void reset();   // back to the state at load
//     static void check();   // EXPECT_ the invariants that hold at the end of every test
// and a fixture takes the parts it needs:
//     class MyTest : public test_support::CleanStateTest<test_support::HostStandinState> {};
// The base also checks that no thread the test started is left running (the measurement worker,
// the transport's receive thread, the recorder's writer, a test's own threads).
//
// A fixture that has SetUp or TearDown of its own calls the base's SetUp first and its TearDown
// last: its own clean-up (stopping what it started, closing what it opened) comes before the
// checks.
#ifndef MEASLINK_TESTS_CLEAN_STATE_TEST_H
#define MEASLINK_TESTS_CLEAN_STATE_TEST_H

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace test_support {

// The ids of this process's threads, from /proc/self/task.
inline std::set<int> processThreadIds() {
    std::set<int> ids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
        }
        ::closedir(tasks);
    }
    return ids;
}

// "tid (name)" of each thread that is running now and was not in `before`. A joined thread can
// stay listed for a moment after its join returned (the kernel lets the joiner go before it
// takes the thread out of the group), so the threads get a short while to leave.
inline std::string threadsLeftSince(const std::set<int>& before) {
    std::set<int> added;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        added.clear();
        for (int id : processThreadIds()) {
            if (before.count(id) == 0) added.insert(id);
        }
        if (added.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string names;
    for (int id : added) {
        std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
        std::string name;
        std::getline(comm, name);
        names += (names.empty() ? "" : ", ") + std::to_string(id) + " (" + name + ")";
    }
    return names;
}

// Some runtimes (ThreadSanitizer's) start a helper thread of their own with the first thread a
// program creates: one short-lived thread first puts it among the threads that a count starts
// from.
inline void startRuntimeHelperThreads() {
    static std::once_flag helperStarted;
    std::call_once(helperStarted, [] { std::thread([] {}).join(); });
}

template <typename... Parts>
class CleanStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        startRuntimeHelperThreads();
        (Parts::reset(), ...);
        threadsAtStart_ = processThreadIds();
        started_ = true;
    }

    void TearDown() override {
        // A SetUp that did not get as far as the base's has nothing to compare with.
        if (!started_) return;
        (Parts::check(), ...);
        (Parts::reset(), ...);
        const std::string left = threadsLeftSince(threadsAtStart_);
        EXPECT_EQ(left, "") << "threads that the test started are still running";
    }

private:
    std::set<int> threadsAtStart_;
    bool started_ = false;
};

}  // namespace test_support

#endif
