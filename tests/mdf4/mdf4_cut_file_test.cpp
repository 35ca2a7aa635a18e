// An MDF file as a kill leaves it, at every moment of its writing: the test binary is linked with
// pwrite wrapped, so every write the writer makes is journaled; each prefix of the journal (and,
// for writes that extend the file, each write cut in the middle, as a kill can stop a long write
// between pages) is laid down as its own file and read back by the tests' reader, which honours
// the unfinalised flags. Every such file must read, with a prefix of the finished file's records
// that never shrinks from one moment to the next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/mdf_file_reader.h"
#include "tests/support/temp_dir.h"
#include "tools/mdf4/mdf4_writer.h"
#include "xcp_master/safe_output_path.h"

namespace {

struct JournalEntry {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

int journaledFd = -1;
std::vector<JournalEntry>* journal = nullptr;

}  // namespace

extern "C" ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);

// The linker sends every pwrite of this binary here (-Wl,--wrap=pwrite).
extern "C" ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
    const ssize_t n = __real_pwrite(fd, data, size, offset);
    if (n > 0 && fd == journaledFd && journal != nullptr) {
        const auto* p = static_cast<const uint8_t*>(data);
        journal->push_back(
            {static_cast<uint64_t>(offset), std::vector<uint8_t>(p, p + static_cast<size_t>(n))});
    }
    return n;
}

namespace {

mdf4::FileDescription twoGroups() {
    mdf4::FileDescription f;
    f.startTimeNs = 1'800'000'000'000'000'000;
    f.programId = "xcp_task";
    f.toolId = "xcp_task";
    mdf4::GroupDescription fast;
    fast.acquisitionName = "fast";
    fast.channels.push_back({"count", "", "", mdf4::ValueType::Int32, false, 0, 0});
    fast.channels.push_back({"speed", "", "km/h", mdf4::ValueType::Float64, false, 0, 0});
    mdf4::GroupDescription slow;
    slow.acquisitionName = "slow";
    slow.channels.push_back({"p", "", "kPa", mdf4::ValueType::Float64, false, 0, 0});
    f.groups = {fast, slow};
    return f;
}

std::vector<uint8_t> fileState(const std::vector<JournalEntry>& writes, size_t whole,
                               size_t partialBytes) {
    std::vector<uint8_t> file;
    auto apply = [&](const JournalEntry& w, size_t bytes) {
        if (file.size() < w.offset + bytes) file.resize(w.offset + bytes);
        std::memcpy(file.data() + w.offset, w.bytes.data(), bytes);
    };
    for (size_t i = 0; i < whole; ++i) apply(writes[i], writes[i].bytes.size());
    if (partialBytes > 0) apply(writes[whole], partialBytes);
    return file;
}

class Mdf4CutFile : public ::testing::TestWithParam<bool> {};

TEST_P(Mdf4CutFile, reads_back_at_every_moment_of_its_writing_up_to_its_last_complete_block) {
    const bool compress = GetParam();
    test_support::TempDir dir{"mdf4_cut"};
    const std::string path = (dir.path() / "run.mf4").string();
    std::vector<JournalEntry> writes;
    size_t openWrites = 0;
    {
        // Small blocks and lists: many DT blocks, chained DL blocks, flushes of both groups.
        mdf4::Writer writer(mdf4::Writer::Limits{96, 3, compress});
        journal = &writes;
        // Opened as the writer's open(path) opens it, and handed over, so the journal knows the
        // descriptor.
        xcptask::OutputRefusal refusal;
        journaledFd = xcptask::openOutputFile(path, {}, refusal);
        ASSERT_GE(journaledFd, 0) << refusal.sentence();
        ASSERT_TRUE(writer.open(journaledFd, path, twoGroups())) << writer.error();
        openWrites = writes.size();
        mdf4::Record fast(writer.layout(0));
        mdf4::Record slow(writer.layout(1));
        for (int i = 0; i < 120; ++i) {
            fast.clear(i * 0.001);
            fast.setInt32(0, i);
            fast.setFloat64(1, 0.5 * i);
            ASSERT_TRUE(writer.append(0, fast));
            if (i % 7 == 0) {
                slow.clear(i * 0.001);
                slow.setFloat64(0, 100.0 + i);
                ASSERT_TRUE(writer.append(1, slow));
            }
            if (i % 25 == 24) {
                ASSERT_TRUE(writer.flush());
            }
        }
        ASSERT_TRUE(writer.close()) << writer.error();
        journal = nullptr;
        journaledFd = -1;
    }
    const mdfread::File finished = mdfread::readFile(path);
    ASSERT_EQ(finished.fileId, "MDF     ");
    ASSERT_EQ(finished.groups.at(0).records, 120u);
    ASSERT_EQ(finished.groups.at(1).records, 18u);
    ASSERT_GT(writes.size(), 40u);
    if (compress) {
        EXPECT_EQ(finished.groups[0].compressedBlocks, finished.groups[0].dataBlocks);
        EXPECT_EQ(finished.groups[0].headerLists, 1u);
    }

    // Every rewrite of what is already there (a DL block taking an entry, a cycle count, a link,
    // the flags) lies within one page, so no kill leaves one half done.
    uint64_t fileEnd = 0;
    for (const JournalEntry& w : writes) {
        if (w.offset < fileEnd) {
            EXPECT_EQ(w.offset / 4096, (w.offset + w.bytes.size() - 1) / 4096)
                << w.bytes.size() << " bytes rewritten at " << w.offset;
        }
        fileEnd = std::max<uint64_t>(fileEnd, w.offset + w.bytes.size());
    }

    std::vector<uint64_t> seen(2, 0);
    size_t flagged = 0;
    const std::string cut = (dir.path() / "cut.mf4").string();
    for (size_t whole = openWrites; whole <= writes.size(); ++whole) {
        std::vector<size_t> partials{0};
        // A write past the file's end (a new block) may stop anywhere; a kill does not split
        // a rewrite within one page.
        if (whole < writes.size()) {
            const JournalEntry& next = writes[whole];
            const uint64_t before = fileState(writes, whole, 0).size();
            if (next.offset >= before && next.bytes.size() > 1) {
                partials.push_back(1);
                partials.push_back(next.bytes.size() / 2);
                partials.push_back(next.bytes.size() - 1);
            }
        }
        for (size_t partial : partials) {
            const std::vector<uint8_t> state = fileState(writes, whole, partial);
            std::ofstream(cut, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(state.data()),
                       static_cast<std::streamsize>(state.size()));
            const std::string where = "after " + std::to_string(whole) + " writes and " +
                                      std::to_string(partial) + " bytes of the next";
            mdfread::File f;
            try {
                f = mdfread::readFile(cut);
            } catch (const mdfread::MdfFormatError& e) {
                FAIL() << where << ": " << e.what();
            }
            if (whole < writes.size()) {
                EXPECT_EQ(f.fileId, "UnFinMF ") << where;
                EXPECT_EQ(f.unfinishedFlags & ~1u, 0u) << where;
                if (f.unfinishedFlags != 0) ++flagged;
            }
            ASSERT_EQ(f.groups.size(), 2u) << where;
            for (size_t g = 0; g < 2; ++g) {
                const mdfread::Group& got = f.groups[g];
                const mdfread::Group& all = finished.groups[g];
                ASSERT_GE(got.records, seen[g]) << where << ", group " << g;
                ASSERT_LE(got.records, all.records) << where;
                for (size_t c = 0; c < got.channels.size(); ++c) {
                    for (size_t r = 0; r < got.records; ++r) {
                        ASSERT_EQ(got.channels[c].values[r], all.channels[c].values[r])
                            << where << ", group " << g << ", channel " << c << ", record " << r;
                    }
                }
                if (partial == 0) seen[g] = got.records;
            }
        }
    }
    // The window in which a cycle count lags was met, and is flagged.
    EXPECT_GT(flagged, 0u);
}

INSTANTIATE_TEST_SUITE_P(DtAndDzBlocks, Mdf4CutFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "compressed" : "plain"; });

}  // namespace
