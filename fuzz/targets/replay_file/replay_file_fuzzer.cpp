// Replay files through the frame record reader. The bytes are written to an in-memory file that
// the reader opens by its /proc path; the reader's stream is process-wide and stays at the end
// once it got there, so each input closes it and clears its flags before opening it again.
//
// Beyond not crashing, the reader must append exactly the count it returns, keep what the frame
// held before, take no more values than the file has characters, use up at least one line per
// call, and append nothing once the end is reached.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_replay.h"

namespace {

int replayFile = -1;
measlink* replayObject = nullptr;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static measlink object;
    replayObject = &object;
    replayFile = ::memfd_create("replay_file_fuzzer", 0);
    const std::string path = "/proc/self/fd/" + std::to_string(replayFile);
    measlink_set_replay_path(path.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (replayFile < 0 || ::ftruncate(replayFile, 0) != 0) return 0;
    if (size > 0 && ::pwrite(replayFile, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    appData.frameReadFile.close();
    appData.frameReadFile.clear();
    check(replayObject->openReadFrameData());

    // Bytes that the reader must leave in front of what it appends.
    const std::vector<uint8_t> before = {0xA5, 0x5A};
    std::vector<uint8_t> frame = before;
    std::size_t lines = 1;
    for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    std::size_t calls = 0;
    std::size_t appended = 0;
    while (!appData.frameReadFile.eof()) {
        const std::size_t held = frame.size();
        const int64_t got = measlink::readFrameData(&frame, 0);
        check(got >= 0 && frame.size() - held == static_cast<std::size_t>(got));
        appended += static_cast<std::size_t>(got);
        // A call reads a count line and at least one data line unless the file ends first.
        check(++calls <= lines);
    }
    check(appended <= size);
    check(frame[0] == before[0] && frame[1] == before[1]);

    const std::size_t held = frame.size();
    check(measlink::readFrameData(&frame, 0) == 0 && frame.size() == held);
    check(replayObject->openReadFrameData());
    check(measlink::readFrameData(&frame, 0) == 0 && frame.size() == held);
    check(measlink::readFrameData(nullptr, 0) == 0);
    return 0;
}
