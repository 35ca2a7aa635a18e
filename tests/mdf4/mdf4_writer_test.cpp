// The MDF writer against the tests' own reader: the blocks it lays down, the records of every
// group through chained data lists, values left out of a record, and the file as a reader finds
// it while it is still being written.
#include "tools/mdf4/mdf4_writer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "tests/support/mdf_file_reader.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

mdf4::FileDescription twoGroups() {
    mdf4::FileDescription f;
    f.startTimeNs = 1'800'000'000'123'456'789;
    f.programId = "xcp_task";
    f.toolId = "xcp_task";
    f.toolVendor = "measlink";
    f.toolVersion = "7.0.0";
    f.comment = "bench <run> & more";
    mdf4::GroupDescription fast;
    fast.acquisitionName = "fast";
    fast.comment = "DAQ list 0";
    fast.source = {"XCP on UDP, DAQ list 0", "127.0.0.1:5555", "the slave"};
    fast.channels.push_back({"count", "a counter", "", mdf4::ValueType::Int32, true, -5, 300});
    fast.channels.push_back({"speed", "", "km/h", mdf4::ValueType::Float64, false, 0, 0});
    mdf4::GroupDescription slow;
    slow.acquisitionName = "slow";
    slow.source = {"XCP on UDP, DAQ list 2", "127.0.0.1:5555", ""};
    for (int i = 0; i < 9; ++i) {  // a second invalidation byte
        slow.channels.push_back(
            {"s" + std::to_string(i), "", "kPa", mdf4::ValueType::Float64, true, -50, 949.9});
    }
    f.groups = {fast, slow};
    return f;
}

class Mdf4Writer : public ::testing::Test {
protected:
    test_support::TempDir dir{"mdf4_writer"};
    std::string path() const { return (dir.path() / "run.mf4").string(); }
};

TEST_F(Mdf4Writer, describes_the_file_its_groups_channels_units_limits_and_sources) {
    mdf4::Writer writer;
    ASSERT_TRUE(writer.open(path(), twoGroups())) << writer.error();
    ASSERT_TRUE(writer.close()) << writer.error();

    const mdfread::File f = mdfread::readFile(path());
    EXPECT_EQ(f.fileId, "MDF     ");
    EXPECT_EQ(f.unfinishedFlags, 0);
    EXPECT_EQ(f.program, "xcp_task");
    EXPECT_EQ(f.startTimeNs, 1'800'000'000'123'456'789u);
    EXPECT_EQ(f.comment, "<HDcomment><TX>bench &lt;run&gt; &amp; more</TX></HDcomment>");
    EXPECT_NE(f.historyComment.find("<tool_id>xcp_task</tool_id>"), std::string::npos);
    EXPECT_NE(f.historyComment.find("<tool_version>7.0.0</tool_version>"), std::string::npos);
    ASSERT_EQ(f.groups.size(), 2u);
    const mdfread::Group& fast = f.groups[0];
    EXPECT_EQ(fast.acquisitionName, "fast");
    EXPECT_EQ(fast.comment, "DAQ list 0");
    EXPECT_EQ(fast.sourceName, "XCP on UDP, DAQ list 0");
    EXPECT_EQ(fast.sourcePath, "127.0.0.1:5555");
    EXPECT_EQ(fast.records, 0u);
    ASSERT_EQ(fast.channels.size(), 3u);
    EXPECT_EQ(fast.channels[0].name, "time");
    EXPECT_EQ(fast.channels[0].channelType, 2);
    EXPECT_EQ(fast.channels[0].syncType, 1);
    EXPECT_EQ(fast.channels[0].unit, "s");
    EXPECT_EQ(fast.channels[1].name, "count");
    EXPECT_EQ(fast.channels[1].dataType, 2);
    EXPECT_EQ(fast.channels[1].bitCount, 32u);
    EXPECT_EQ(fast.channels[1].comment, "a counter");
    EXPECT_TRUE(fast.channels[1].hasLimits);
    EXPECT_EQ(fast.channels[1].limitMin, -5);
    EXPECT_EQ(fast.channels[1].limitMax, 300);
    EXPECT_TRUE(fast.channels[1].conversionHasRange);
    EXPECT_EQ(fast.channels[2].dataType, 4);
    EXPECT_EQ(fast.channels[2].bitCount, 64u);
    EXPECT_EQ(fast.channels[2].unit, "km/h");
    EXPECT_FALSE(fast.channels[2].hasLimits);
    EXPECT_EQ(f.groups[1].channels.size(), 10u);
}

TEST_F(Mdf4Writer, every_record_of_every_group_comes_back_through_chained_data_lists) {
    // Small blocks and short lists: many DT blocks, several DL blocks per group.
    mdf4::Writer writer(mdf4::Writer::Limits{64, 3});
    ASSERT_TRUE(writer.open(path(), twoGroups())) << writer.error();
    mdf4::Record fast(writer.layout(0));
    mdf4::Record slow(writer.layout(1));
    const int n = 500;
    for (int i = 0; i < n; ++i) {
        fast.clear(i * 0.001);
        fast.setInt32(0, i % 7 == 0 ? std::numeric_limits<int32_t>::min() : i - 250);
        if (i % 5 != 0) fast.setFloat64(1, i * 0.5);  // every fifth record lacks the speed
        ASSERT_TRUE(writer.append(0, fast));
        if (i % 10 == 0) {
            slow.clear(i * 0.001);
            for (size_t c = 0; c < 9; ++c) {
                if (c != static_cast<size_t>(i / 10) % 9) slow.setFloat64(c, -50 + i + 0.1 * c);
            }
            ASSERT_TRUE(writer.append(1, slow));
        }
    }
    ASSERT_TRUE(writer.close()) << writer.error();

    const mdfread::File f = mdfread::readFile(path());
    const mdfread::Group& g0 = f.groups.at(0);
    ASSERT_EQ(g0.records, static_cast<uint64_t>(n));
    EXPECT_EQ(g0.cycleCount, static_cast<uint64_t>(n));
    EXPECT_GT(g0.dataLists, 3u);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(g0.channels[0].values[static_cast<size_t>(i)], i * 0.001);
        ASSERT_EQ(g0.channels[1].values[static_cast<size_t>(i)],
                  i % 7 == 0 ? std::numeric_limits<int32_t>::min() : i - 250);
        if (i % 5 == 0) {
            ASSERT_FALSE(g0.channels[2].values[static_cast<size_t>(i)].has_value()) << i;
        } else {
            ASSERT_EQ(g0.channels[2].values[static_cast<size_t>(i)], i * 0.5);
        }
    }
    const mdfread::Group& g1 = f.groups.at(1);
    ASSERT_EQ(g1.records, static_cast<uint64_t>(n / 10));
    for (size_t r = 0; r < g1.records; ++r) {
        const int i = static_cast<int>(r) * 10;
        for (size_t c = 0; c < 9; ++c) {
            const auto& v = g1.channels[1 + c].values[r];
            if (c == r % 9) {
                ASSERT_FALSE(v.has_value()) << r << "," << c;
            } else {
                ASSERT_EQ(v, -50 + i + 0.1 * static_cast<double>(c)) << r << "," << c;
            }
        }
    }
}

// Channels in the ECU's own data types, both byte orders, with every kind of conversion: the
// reader finds the raw values as stored and the physical values and texts as the standard
// defines each conversion, worked by hand here.
TEST_F(Mdf4Writer, raw_values_keep_their_data_type_and_carry_their_conversion) {
    using Kind = mdf4::Conversion::Kind;
    using Raw = mdf4::RawEncoding;
    auto raw = [](const char* name, Raw encoding, mdf4::Conversion conversion) {
        mdf4::ChannelDescription c;
        c.name = name;
        c.type = mdf4::ValueType::Raw;
        c.raw = encoding;
        c.conversion = std::move(conversion);
        return c;
    };
    auto conversion = [](Kind kind, std::vector<double> values, std::vector<std::string> texts = {},
                         std::string defaultText = "", std::string formula = "") {
        mdf4::Conversion c;
        c.kind = kind;
        c.values = std::move(values);
        c.texts = std::move(texts);
        c.defaultText = std::move(defaultText);
        c.formula = std::move(formula);
        return c;
    };
    mdf4::GroupDescription g;
    g.acquisitionName = "raw";
    g.channels = {
        raw("u8", {Raw::Kind::Unsigned, 1, false, 0}, {}),
        raw("s16be_linear", {Raw::Kind::Signed, 2, true, 0}, conversion(Kind::Linear, {-40, 0.5})),
        raw("u32_rational", {Raw::Kind::Unsigned, 4, false, 0},
            conversion(Kind::Rational, {0, 2, 3, 0, 0, 4})),  // (2x + 3) / 4
        raw("u16_formula", {Raw::Kind::Unsigned, 2, false, 0},
            conversion(Kind::Algebraic, {}, {}, "", "X*X/100")),
        raw("s8_interpolated", {Raw::Kind::Signed, 1, false, 0},
            conversion(Kind::TableInterpolated, {-10, 100, 0, 200, 10, 400})),
        raw("u8_table", {Raw::Kind::Unsigned, 1, false, 0},
            conversion(Kind::Table, {0, 1, 10, 2, 20, 3})),
        raw("u8_verbal", {Raw::Kind::Unsigned, 1, false, 0},
            conversion(Kind::ValueToText, {0, 1, 2}, {"OFF", "ON", "SAFE, LIMP"}, "unknown")),
        raw("u16be_ranges", {Raw::Kind::Unsigned, 2, true, 0},
            conversion(Kind::RangeToText, {0, 99, 100, 999}, {"low", "high"})),
        raw("f32be", {Raw::Kind::Real, 4, true, 0}, {}),
        raw("f64", {Raw::Kind::Real, 8, false, 0}, {}),
        raw("u64", {Raw::Kind::Unsigned, 8, false, 0}, {}),
        raw("mask3", {Raw::Kind::Unsigned, 1, false, 3}, {}),
    };
    mdf4::FileDescription file = twoGroups();
    file.groups = {g};
    mdf4::Writer writer;
    ASSERT_TRUE(writer.open(path(), file)) << writer.error();
    mdf4::Record r(writer.layout(0));
    struct Row {
        uint64_t u8, s16, u32, u16, s8, table, verbal, ranges;
        double f32, f64;
        uint64_t u64, mask;
    };
    const Row rows[] = {
        {255, static_cast<uint64_t>(-2), 5, 30, static_cast<uint64_t>(-15), 4, 1, 50, 1.5, -2.25,
         (uint64_t{1} << 53) + 2, 7},
        {0, 100, 0, 0, 5, 16, 2, 100, -0.125, 1e300, 1, 0},
        {1, 0, 1, 1, 10, 15, 9, 1000, 0, 0, 0, 5},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        r.clear(static_cast<double>(i));
        const uint64_t ints[] = {row.u8, row.s16,   row.u32,    row.u16,
                                 row.s8, row.table, row.verbal, row.ranges};
        for (size_t c = 0; c < 8; ++c) r.setRawInteger(c, ints[c]);
        r.setRawReal(8, row.f32);
        r.setRawReal(9, row.f64);
        r.setRawInteger(10, row.u64);
        r.setRawInteger(11, row.mask);
        ASSERT_TRUE(writer.append(0, r));
    }
    ASSERT_TRUE(writer.close()) << writer.error();

    const mdfread::File f = mdfread::readFile(path());
    const mdfread::Group& got = f.groups.at(0);
    ASSERT_EQ(got.records, 3u);
    auto channel = [&](const std::string& name) -> const mdfread::Channel& {
        for (const mdfread::Channel& c : got.channels)
            if (c.name == name) return c;
        throw std::runtime_error("no channel " + name);
    };
    auto values = [](const std::vector<std::optional<double>>& v) {
        std::vector<double> out;
        for (const auto& x : v) out.push_back(x.value_or(-999));
        return out;
    };
    using V = std::vector<double>;
    EXPECT_EQ(channel("u8").dataType, 0);
    EXPECT_EQ(channel("u8").bitCount, 8u);
    EXPECT_EQ(values(channel("u8").values), (V{255, 0, 1}));
    EXPECT_EQ(channel("s16be_linear").dataType, 3);
    EXPECT_EQ(values(channel("s16be_linear").raws), (V{-2, 100, 0}));
    EXPECT_EQ(values(channel("s16be_linear").values), (V{-41, 10, -40}));
    EXPECT_EQ(channel("u32_rational").conversionType, 2);
    EXPECT_EQ(values(channel("u32_rational").values), (V{13.0 / 4, 3.0 / 4, 5.0 / 4}));
    EXPECT_EQ(channel("u16_formula").conversionType, 3);
    EXPECT_EQ(channel("u16_formula").conversionFormula, "X*X/100");
    EXPECT_EQ(values(channel("u16_formula").raws), (V{30, 0, 1}));
    // Below the first key its value, between keys interpolated, on the last key its value.
    EXPECT_EQ(values(channel("s8_interpolated").values), (V{100, 300, 400}));
    // Without interpolation the nearer key: 4 -> 0, 16 -> 20, 15 -> 10 (the lower at a tie).
    EXPECT_EQ(values(channel("u8_table").values), (V{1, 3, 2}));
    EXPECT_EQ(channel("u8_verbal").texts,
              (std::vector<std::string>{"ON", "SAFE, LIMP", "unknown"}));
    EXPECT_EQ(channel("u16be_ranges").dataType, 1);
    EXPECT_EQ(channel("u16be_ranges").texts, (std::vector<std::string>{"low", "high", ""}));
    EXPECT_EQ(channel("f32be").dataType, 5);
    EXPECT_EQ(values(channel("f32be").values), (V{1.5, -0.125, 0}));
    EXPECT_EQ(values(channel("f64").values), (V{-2.25, 1e300, 0}));
    EXPECT_EQ(values(channel("u64").values), (V{9007199254740994.0, 1, 0}));
    EXPECT_EQ(channel("mask3").bitCount, 3u);
    EXPECT_EQ(values(channel("mask3").values), (V{7, 0, 5}));
}

TEST_F(Mdf4Writer, compressed_blocks_hold_the_same_records_in_less_room) {
    auto write = [&](const std::string& file, bool compress) {
        mdf4::Writer writer(mdf4::Writer::Limits{8192, 4, compress});
        EXPECT_TRUE(writer.open(file, twoGroups())) << writer.error();
        mdf4::Record fast(writer.layout(0));
        mdf4::Record slow(writer.layout(1));
        for (int i = 0; i < 5000; ++i) {
            fast.clear(i * 0.001);
            fast.setInt32(0, i % 300);
            if (i % 5 != 0) fast.setFloat64(1, std::sin(i * 0.01) * 100.0);
            EXPECT_TRUE(writer.append(0, fast));
            if (i % 10 == 0) {
                slow.clear(i * 0.001);
                for (size_t c = 0; c < 9; ++c) slow.setFloat64(c, 900.0 - 0.25 * c);
                EXPECT_TRUE(writer.append(1, slow));
            }
        }
        EXPECT_TRUE(writer.close()) << writer.error();
        return mdfread::readFile(file);
    };
    const std::string plainPath = (dir.path() / "plain.mf4").string();
    const mdfread::File plain = write(plainPath, false);
    const mdfread::File packed = write(path(), true);

    ASSERT_EQ(packed.groups.size(), plain.groups.size());
    for (size_t g = 0; g < plain.groups.size(); ++g) {
        const mdfread::Group& a = plain.groups[g];
        const mdfread::Group& b = packed.groups[g];
        EXPECT_EQ(a.compressedBlocks, 0u);
        EXPECT_EQ(b.compressedBlocks, b.dataBlocks);
        EXPECT_EQ(b.headerLists, 1u);
        ASSERT_EQ(b.records, a.records);
        ASSERT_EQ(b.channels.size(), a.channels.size());
        for (size_t c = 0; c < a.channels.size(); ++c) {
            ASSERT_EQ(b.channels[c].values, a.channels[c].values) << g << "," << c;
        }
    }
    EXPECT_LT(fs::file_size(path()) * 2, fs::file_size(plainPath));
}

TEST_F(Mdf4Writer, a_file_still_being_written_reads_back_up_to_its_last_block) {
    mdf4::Writer writer(mdf4::Writer::Limits{1 << 20, 2});
    ASSERT_TRUE(writer.open(path(), twoGroups())) << writer.error();
    {
        const mdfread::File f = mdfread::readFile(path());
        EXPECT_EQ(f.fileId, "UnFinMF ");
        EXPECT_EQ(f.unfinishedFlags, 0);  // nothing lags behind yet
        EXPECT_EQ(f.groups.at(0).records, 0u);
    }
    mdf4::Record fast(writer.layout(0));
    for (int block = 0; block < 5; ++block) {
        for (int i = 0; i < 10; ++i) {
            fast.clear(block * 10 + i);
            fast.setInt32(0, block * 10 + i);
            writer.append(0, fast);
        }
        // Records not yet written as a block are not there; all written ones are.
        EXPECT_EQ(mdfread::readFile(path()).groups.at(0).records,
                  static_cast<uint64_t>(block * 10));
        ASSERT_TRUE(writer.flush());
        const mdfread::File f = mdfread::readFile(path());
        EXPECT_EQ(f.fileId, "UnFinMF ");
        EXPECT_EQ(f.unfinishedFlags, 0);  // between flushes nothing lags behind the data
        const mdfread::Group& g = f.groups.at(0);
        EXPECT_EQ(g.records, static_cast<uint64_t>(block * 10 + 10));
        EXPECT_EQ(g.cycleCount, g.records);
        EXPECT_EQ(g.dataBlocks, static_cast<size_t>(block + 1));
        for (size_t r = 0; r < g.records; ++r) ASSERT_EQ(g.channels[1].values[r], r);
    }
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(mdfread::readFile(path()).fileId, "MDF     ");
}

TEST_F(Mdf4Writer, a_write_that_fails_is_reported_and_leaves_the_blocks_written_before_it) {
    mdf4::Writer writer(mdf4::Writer::Limits{4096, 4});
    ASSERT_TRUE(writer.open(path(), twoGroups())) << writer.error();
    // The file may grow by about 40 kB more; then writes fail as on a full disk.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 48 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    mdf4::Record fast(writer.layout(0));
    int appended = 0;
    for (; appended < 100000; ++appended) {
        fast.clear(appended);
        fast.setInt32(0, appended);
        if (!writer.append(0, fast)) break;
    }
    const bool closed = writer.close();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_LT(appended, 100000);
    EXPECT_FALSE(closed);
    EXPECT_NE(writer.error().find("cannot write " + path() + ": File too large"), std::string::npos)
        << writer.error();
    // Still an unfinalised file, with every record of the blocks written whole before the
    // failure.
    const mdfread::File f = mdfread::readFile(path());
    EXPECT_EQ(f.fileId, "UnFinMF ");
    const mdfread::Group& g = f.groups.at(0);
    EXPECT_GT(g.records, 1000u);
    EXPECT_LT(g.records, static_cast<uint64_t>(appended));
    EXPECT_EQ(g.cycleCount, g.records);
    for (size_t r = 0; r < g.records; ++r) ASSERT_EQ(g.channels[1].values[r], r);
}

TEST_F(Mdf4Writer, a_file_that_cannot_be_created_is_refused_with_its_reason) {
    mdf4::Writer writer;
    EXPECT_FALSE(writer.open((dir.path() / "no" / "such.mf4").string(), twoGroups()));
    EXPECT_NE(writer.error().find("cannot create"), std::string::npos) << writer.error();
    EXPECT_NE(writer.error().find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(writer.isOpen());
}

}  // namespace
