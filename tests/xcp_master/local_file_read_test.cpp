// Reading a local input file whole and bounded: regular files and pipes are read, devices,
// folders and sockets refused before a byte is read, anything over the limit refused, and a pipe
// that nobody writes left as soon as the stop check says so.
#include "xcp_master/local_file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using xcptask::LocalFile;
using xcptask::readLocalFile;
using Clock = std::chrono::steady_clock;

class LocalFileRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    std::string fifo() {
        const std::string path = dir_.file("input.fifo");
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    test_support::TempDir dir_{"local_file_read"};
};

struct RefusedCase {
    const char* name;
    std::string path;  // "" for the folder itself, "socket" for a Unix socket made there
    std::string why;
};

TEST_F(LocalFileRead, paths_that_are_no_regular_file_or_pipe_are_refused_before_reading) {
    const std::string socketPath = dir_.file("input.socket");
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string notRegular = ", not a regular file or a pipe";
    const RefusedCase cases[] = {
        {"endless_character_device", "/dev/zero", "it is a character device" + notRegular},
        {"empty_character_device", "/dev/null", "it is a character device" + notRegular},
        {"folder", dir_.directory(), "it is a directory"},
        {"socket", socketPath, "it is a socket" + notRegular},
        {"missing", dir_.file("missing.a2l"), "No such file or directory"},
    };
    for (const RefusedCase& c : cases) {
        LocalFile file;
        file.text = "left from before";
        EXPECT_EQ(readLocalFile(c.path, 1 << 20, {}, file), c.why) << c.name;
        EXPECT_EQ(file.text, "") << c.name;
    }
    ::close(unixSocket);
}

TEST_F(LocalFileRead, a_regular_file_is_read_whole_up_to_its_limit_and_refused_above_it) {
    const std::string text(1500, 'a');
    LocalFile file;
    EXPECT_EQ(readLocalFile(dir_.write("at_limit", text), 1500, {}, file), "");
    EXPECT_EQ(file.text, text);
    EXPECT_FALSE(file.pipe);
    EXPECT_EQ(readLocalFile(dir_.write("over_limit", text + "b"), 1500, {}, file),
              "it is larger than 1500 bytes");
    EXPECT_EQ(file.text, "");
    EXPECT_EQ(readLocalFile(dir_.write("empty", ""), 1500, {}, file), "");
    EXPECT_EQ(file.text, "");
}

TEST_F(LocalFileRead, a_sparse_file_over_the_bounds_is_refused_by_its_size_alone) {
    struct Bound {
        uint64_t limit;
        const char* text;
    };
    for (const Bound& bound :
         {Bound{xcptask::kSpecFileLimit, "1 MiB"}, Bound{xcptask::kA2lFileLimit, "2 GiB"}}) {
        const std::string path = dir_.file("sparse");
        ASSERT_EQ(::truncate(dir_.write("sparse", "").c_str(), static_cast<off_t>(bound.limit + 1)),
                  0);
        LocalFile file;
        EXPECT_EQ(readLocalFile(path, bound.limit, {}, file),
                  std::string("it is larger than ") + bound.text);
    }
}

TEST_F(LocalFileRead, a_pipe_is_read_as_its_writer_writes_until_the_writer_closes_it) {
    const std::string path = fifo();
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        for (const char* piece : {"/begin ", "PROJECT ", "/end"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_GT(::write(fd, piece, std::strlen(piece)), 0);
        }
        ::close(fd);
    });
    LocalFile file;
    EXPECT_EQ(readLocalFile(path, 1 << 20, {}, file), "");
    writer.join();
    EXPECT_EQ(file.text, "/begin PROJECT /end");
    EXPECT_TRUE(file.pipe);
}

TEST_F(LocalFileRead, a_pipe_is_refused_once_more_than_the_limit_has_come) {
    // The writer must not die of the reader's early close.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    const std::string path = fifo();
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        const std::string text(1501, 'x');
        EXPECT_EQ(::write(fd, text.data(), text.size()), 1501);
        ::close(fd);
    });
    LocalFile file;
    EXPECT_EQ(readLocalFile(path, 1500, {}, file), "it is larger than 1500 bytes");
    writer.join();
    ::signal(SIGPIPE, previous);
}

TEST_F(LocalFileRead, a_pipe_whose_writer_writes_nothing_reads_as_empty) {
    const std::string path = fifo();
    std::thread writer([&] { ::close(::open(path.c_str(), O_WRONLY)); });
    LocalFile file;
    EXPECT_EQ(readLocalFile(path, 1500, {}, file), "");
    writer.join();
    EXPECT_EQ(file.text, "");
}

TEST_F(LocalFileRead, a_pipe_that_nobody_writes_is_left_when_the_stop_check_says_so) {
    const std::string path = fifo();
    const auto start = Clock::now();
    std::atomic<int> asked{0};
    const xcptask::StopCheck stop = [&] {
        ++asked;
        return Clock::now() - start > std::chrono::milliseconds(100);
    };
    LocalFile file;
    EXPECT_THROW(readLocalFile(path, 1500, stop, file), xcptask::StopRequested);
    EXPECT_GT(asked.load(), 1) << "the check is asked again while the pipe stays silent";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
