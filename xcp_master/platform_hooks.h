// What the XCP master needs of the two platforms beyond libmeaslink and libdgramlink: the XCP
// stack's route for received DAQ datagrams and its packet counts, and the host runtime's
// variables as seen from outside the decoder (defining them, watching the decoder's writes,
// counting them). A program implements both interfaces over the platforms it runs on; the
// master and the outputs call nothing else of them, so they build against the real platforms
// as well as against our stand-ins.
//
// Threads: each operation says which thread calls it. An implementation may assume that the
// control thread does all set-up and clean-up, one call at a time.
#ifndef XCP_MASTER_PLATFORM_HOOKS_H
#define XCP_MASTER_PLATFORM_HOOKS_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace xcptask {

// Gets each received datagram that holds a DAQ packet, whole and unmodified (the buffer is
// valid only during the call), in arrival order, once, on the stack's receive thread.
using DaqDatagramHandler = void (*)(const uint8_t* datagram, uint64_t length, void* context);

// The stack's own counts of what it received for the transport, since any fixed point: only
// differences are used.
struct StackPacketCounts {
    uint64_t packetsKept = 0;         // packets kept for the transport to fetch as responses
    uint64_t driverReceiveCalls = 0;  // receive calls of the driver (a flush makes one a packet,
                                      // and one more that finds nothing)
    uint64_t packetsFlushed = 0;      // kept packets thrown away by a flush of the input
};

// How a fetch of a response (Transport_udp::getReceivedResponseFromQueue) ended when it did not
// hand over a packet, in the stack's own result codes.
enum class FetchOutcome {
    Other,         // any other failure: the exchange fails with the code
    Nothing,       // nothing was kept to fetch: no answer within the wait
    NotResponses,  // the transport dropped the packets it fetched (events, PIDs 0xC0 to 0xFB)
};

class StackHooks {
public:
    // Packets the transport drops at once on a FetchOutcome::NotResponses.
    static constexpr uint64_t kPacketsPerDroppedFetch = 4;

    // Control thread. Sets (null: removes) the route of DAQ datagrams; once it returns, the
    // handler set before runs no more, so that what it points to may go.
    virtual void setDaqHandler(DaqDatagramHandler handler, void* context) = 0;

    // Control thread. False on a stack that keeps no such counts: the command channel then
    // counts as strays only the packets that it saw itself (skipped while waiting for an answer,
    // or counted as responses and thrown away before a command), and misses those that a flush
    // drained before they were counted.
    virtual bool packetCounts(StackPacketCounts& counts) const = 0;

    virtual FetchOutcome fetchOutcome(int code) const = 0;

    // Control thread, right after a fetch of a response that handed over a packet: the CTR of
    // that packet's message (the slave's number of it). False on a stack that does not tell:
    // answers are then matched by their form alone.
    virtual bool fetchedCounter(uint16_t& ctr) const {
        (void)ctr;
        return false;
    }

protected:
    ~StackHooks() = default;
};

// One value that the decoder wrote to a host variable, as the variable got it.
struct HostWrite {
    const char* name;  // the host's name of the variable: the same pointer for every write
    bool isInteger;    // written as an integer (integerValue), else as a real (realValue)
    int32_t integerValue;
    double realValue;
    timespec sampleTime;
};

// Runs on the writing thread (the measurement worker) after the value is stored; it must not
// wait, and must not call back into the host.
using HostWriteObserver = std::function<void(const HostWrite&)>;

class HostHooks {
public:
    // Control thread, before the variable is registered with the library. kind: the host's
    // (1 real, 2 integer). A host whose variables exist already (the real one) does nothing.
    virtual void defineVariable(const std::string& name, int kind,
                                const std::string& ownerTask) = 0;

    // Control thread. Sets (empty: removes) the observer of every host variable write. A write
    // under way while the observer is removed may still call it; the caller keeps what the
    // observer reaches alive until the worker that writes has been joined.
    virtual void setWriteObserver(HostWriteObserver observer) = 0;

    // Control thread, after the worker has been joined: the writes the variable has had.
    virtual uint64_t writeCount(const std::string& name) const = 0;

protected:
    ~HostHooks() = default;
};

}  // namespace xcptask

#endif
