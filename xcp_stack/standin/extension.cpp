// What the stand-in adds to the stack's operations: the DAQ datagram route, counters, the recorded
// argument vector and the reset for tests.
#include "xcp_stack/standin/standin_state.h"

using namespace xcp_standin_internal;

void xcp_standin_set_daq_handler(xcp_standin_daq_handler handler, void* context) {
    StackState& stack = state();
    std::lock_guard<std::mutex> guard(stack.rxMutex);
    stack.handler = handler;
    stack.handlerContext = context;
    stack.pushHandler = nullptr;
}

void xcp_standin_set_daq_push(void (*push)(const uint8_t* datagram, uint64_t length)) {
    StackState& stack = state();
    std::lock_guard<std::mutex> guard(stack.rxMutex);
    stack.handler = nullptr;
    stack.handlerContext = nullptr;
    stack.pushHandler = push;
}

void xcp_standin_get_counters(xcp_standin_counters* out) {
    if (out == nullptr) return;
    const Counters& counters = state().counters;
    const auto read = [](const std::atomic<uint64_t>& counter) {
        return counter.load(std::memory_order_relaxed);
    };
    out->messagesSent = read(counters.messagesSent);
    out->datagramsReceived = read(counters.datagramsReceived);
    out->messagesCut = read(counters.messagesCut);
    out->datagramsTooLarge = read(counters.datagramsTooLarge);
    out->packetsKept = read(counters.packetsKept);
    out->keptPacketsDropped = read(counters.keptPacketsDropped);
    out->daqDatagramsHandled = read(counters.daqDatagramsHandled);
    out->daqDatagramsQueued = read(counters.daqDatagramsQueued);
    out->daqDatagramsDropped = read(counters.daqDatagramsDropped);
    out->buffersHandedOver = read(counters.buffersHandedOver);
    out->buffersReleased = read(counters.buffersReleased);
    out->driverReceiveCalls = read(counters.driverReceiveCalls);
    out->inputFlushes = read(counters.inputFlushes);
    out->outputFlushes = read(counters.outputFlushes);
    out->packetsFlushed = read(counters.packetsFlushed);
}

int xcp_standin_init_argument_count(void) {
    StackState& stack = state();
    std::lock_guard<std::mutex> guard(stack.argumentsMutex);
    return static_cast<int>(stack.initArguments.size());
}

const char* xcp_standin_init_argument(int index) {
    StackState& stack = state();
    std::lock_guard<std::mutex> guard(stack.argumentsMutex);
    if (index < 0 || static_cast<std::size_t>(index) >= stack.initArguments.size()) return nullptr;
    return stack.initArguments[static_cast<std::size_t>(index)].c_str();
}

void xcp_standin_reset(void) {
    StackState& stack = state();
    {
        std::lock_guard<std::mutex> guard(stack.rxMutex);
        close_socket_locked(stack);
        stack.handler = nullptr;
        stack.handlerContext = nullptr;
        stack.pushHandler = nullptr;
    }
    clear_kept_packets();
    clear_queued_datagrams();
    stack.sendCounter.store(0);
    {
        std::lock_guard<std::mutex> guard(stack.argumentsMutex);
        stack.initArguments.clear();
    }
    Counters& counters = stack.counters;
    for (std::atomic<uint64_t>* counter :
         {&counters.messagesSent, &counters.datagramsReceived, &counters.messagesCut,
          &counters.datagramsTooLarge, &counters.packetsKept, &counters.keptPacketsDropped,
          &counters.daqDatagramsHandled, &counters.daqDatagramsQueued,
          &counters.daqDatagramsDropped, &counters.buffersHandedOver, &counters.buffersReleased,
          &counters.driverReceiveCalls, &counters.inputFlushes, &counters.outputFlushes,
          &counters.packetsFlushed}) {
        counter->store(0, std::memory_order_relaxed);
    }
}
