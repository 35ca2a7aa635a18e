// The holder of the XCP stack's buffers: each buffer it is given is released exactly once,
// through the stack's own xcpMemFree (counted by the stand-in), whichever way the holder goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "transport_udp/stack_buffer.h"
#include "xcp_stack/standin/xcp_stack_standin.h"

namespace {

using dgramlink_internal::StackBuffer;

uint64_t released() {
    xcp_standin_counters counters{};
    xcp_standin_get_counters(&counters);
    return counters.buffersReleased;
}

// A buffer as the stand-in hands one over: malloc'd, released with xcpMemFree.
uint8_t* stackBuffer() { return static_cast<uint8_t*>(std::malloc(16)); }

struct Case {
    std::string name;
    std::function<uint64_t()> run;  // gives the count while its holders still exist
    uint64_t releasedInside;
    uint64_t releasedAfter;  // once they are gone
};

class StackBufferRelease : public ::testing::TestWithParam<Case> {};

TEST_P(StackBufferRelease, releases_each_buffer_once) {
    const uint64_t before = released();
    const uint64_t inside = GetParam().run();
    EXPECT_EQ(inside - before, GetParam().releasedInside);
    EXPECT_EQ(released() - before, GetParam().releasedAfter);
}

const Case CASES[] = {
    {"empty_holder",
     [] {
         const StackBuffer none;
         const StackBuffer null(nullptr);
         EXPECT_FALSE(none);
         EXPECT_FALSE(null);
         return released();
     },
     0, 0},
    {"held_until_the_holder_goes",
     [] {
         const StackBuffer held(stackBuffer());
         EXPECT_TRUE(held);
         return released();
     },
     0, 1},
    {"moved_holder_leaves_it_to_the_new_one",
     [] {
         StackBuffer first(stackBuffer());
         uint8_t* const bytes = first.get();
         const StackBuffer second(std::move(first));
         EXPECT_EQ(second.get(), bytes);
         return released();
     },
     0, 1},
    {"move_assignment_releases_the_buffer_it_replaces",
     [] {
         StackBuffer target(stackBuffer());
         StackBuffer source(stackBuffer());
         target = std::move(source);
         return released();
     },
     1, 2},
    {"reset_releases_once",
     [] {
         StackBuffer held(stackBuffer());
         held.reset();
         held.reset();
         EXPECT_FALSE(held);
         return released();
     },
     1, 1},
};

INSTANTIATE_TEST_SUITE_P(Holders, StackBufferRelease, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

}  // namespace
