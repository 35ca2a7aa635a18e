// Packing signals into ODTs within MAX_DTO: the first ODT of a time-stamped list leaves room for
// the timestamp, signals keep their order, and the slave's limits are kept.
#include <gtest/gtest.h>

#include "xcp_master/odt_packing.h"

namespace {

using namespace xcptask;

std::vector<std::vector<int>> members(const std::vector<PackedOdt>& odts) {
    std::vector<std::vector<int>> out;
    for (const PackedOdt& odt : odts) out.push_back(odt.signals);
    return out;
}

TEST(OdtPacking, layouts_within_max_dto) {
    struct Case {
        const char* what;
        std::vector<int> sizes;
        PackingLimits limits;
        std::vector<std::vector<int>> odts;
    };
    PackingLimits dto16;
    dto16.maxDto = 16;
    PackingLimits dto16Plain = dto16;
    dto16Plain.timestamped = false;
    PackingLimits dto12 = dto16;
    dto12.maxDto = 12;
    PackingLimits twoEntries = dto16;
    twoEntries.maxEntriesPerOdt = 2;
    const Case cases[] = {
        // 16 - 2 - 4 = 10 bytes in ODT 0: 4 + 2 + 1; then 14 bytes in ODT 1: 8; then 8.
        {"timestamp room in ODT 0", {4, 2, 1, 8, 8}, dto16, {{0, 1, 2}, {3}, {4}}},
        // Exactly full: 10 bytes in ODT 0, 14 in ODT 1.
        {"exact fit", {8, 2, 8, 4, 2}, dto16, {{0, 1}, {2, 3, 4}}},
        {"no timestamp: 14 bytes in ODT 0", {8, 4, 2, 1}, dto16Plain, {{0, 1, 2}, {3}}},
        // The order stays even where a later small signal would fill an earlier ODT.
        {"order kept", {4, 4, 1}, dto12, {{0}, {1, 2}}},
        {"entries per ODT", {1, 1, 1, 1, 1}, twoEntries, {{0, 1}, {2, 3}, {4}}},
        {"nothing", {}, dto16, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<PackedOdt> odts = packOdts(c.sizes, {}, c.limits);
        EXPECT_EQ(members(odts), c.odts);
        for (size_t o = 0; o < odts.size(); ++o) {
            int bytes = 0;
            for (int i : odts[o].signals) bytes += c.sizes[static_cast<size_t>(i)];
            EXPECT_EQ(odts[o].bytes, bytes);
            EXPECT_LE(odts[o].bytes, odtCapacity(c.limits, static_cast<int>(o)));
        }
    }
}

TEST(OdtPacking, signals_that_cannot_be_placed_are_named) {
    struct Case {
        std::vector<int> sizes;
        PackingLimits limits;
        const char* message;
    };
    PackingLimits small;
    small.maxDto = 10;  // ODT 0 holds 4 bytes
    PackingLimits entry4 = small;
    entry4.maxDto = 100;
    entry4.maxEntrySize = 4;
    PackingLimits granular = entry4;
    granular.maxEntrySize = 8;
    granular.entryGranularity = 2;
    PackingLimits twoOdts = small;
    twoOdts.maxOdts = 2;
    const Case cases[] = {
        {{8},
         small,
         "signal b of 8 bytes does not fit in ODT 0, which holds 4 bytes within MAX_DTO 10"},
        {{4, 8, 8, 4}, twoOdts, "the list needs more than 2 ODTs"},
        {{2, 8},
         entry4,
         "signal b of 8 bytes is larger than the slave's largest ODT entry (4 bytes)"},
        {{2, 1},
         granular,
         "signal b of 1 bytes is not a multiple of the slave's ODT entry granularity (2 bytes)"},
    };
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    for (const Case& c : cases) {
        std::vector<std::string> n = names;
        if (c.sizes.size() == 1) n = {"b"};
        try {
            packOdts(c.sizes, n, c.limits);
            ADD_FAILURE() << c.message;
        } catch (const PackingError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
