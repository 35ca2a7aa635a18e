// Records what the stand-in hands to its DAQ handler, from whichever thread calls it.
#ifndef TESTS_TRANSPORT_UDP_DAQ_RECORDER_H
#define TESTS_TRANSPORT_UDP_DAQ_RECORDER_H

#include <mutex>
#include <thread>
#include <vector>

#include "tests/transport_udp/xcp_responder.h"
#include "xcp_stack/standin/xcp_stack_standin.h"

namespace transport_test {

class DaqRecorder {
public:
    void attach() { xcp_standin_set_daq_handler(&DaqRecorder::handle, this); }

    std::vector<Bytes> datagrams() {
        std::lock_guard<std::mutex> guard(mutex);
        return received;
    }
    std::size_t size() {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size();
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> guard(mutex);
        return callers;
    }

private:
    static void handle(const uint8_t* bytes, uint64_t length, void* context) {
        auto* recorder = static_cast<DaqRecorder*>(context);
        std::lock_guard<std::mutex> guard(recorder->mutex);
        recorder->received.emplace_back(bytes, bytes + length);
        recorder->callers.push_back(std::this_thread::get_id());
    }

    std::mutex mutex;
    std::vector<Bytes> received;
    std::vector<std::thread::id> callers;
};

}  // namespace transport_test

#endif
