// libdgramlink: the UDP transport of the XCP master.
//
// Transport_udp is a process-wide singleton that brings up the XCP protocol stack for one server,
// sends command packets through it and runs one receive thread that counts arriving responses and
// wakes the callers waiting for them. It does not speak XCP itself.
//
// Threads: the task program's control thread calls setup, connect, del_receiveThread and the send
// and fetch operations; the receive thread (started by setup or connect) only calls
// xcpTransportRx and counts. Guards are given member by member below.
#ifndef TRANSPORT_UDP_H
#define TRANSPORT_UDP_H

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__GNUC__)
#define DGRAMLINK_API __attribute__((visibility("default")))
#else
#define DGRAMLINK_API
#endif

// One response as handed to a caller of getReceivedResponseFromQueue.
struct responseFrameData {
    int32_t status;      // 0, or the stack's error code when fetching the packet failed
    uint32_t length;     // packet bytes in data; 0 when nothing was copied
    int32_t aux;         // always 0
    uint8_t data[1536];  // the response packet, PID first
};

// One element of the list given to getResponseFrame.
struct frameData {
    std::vector<uint8_t> data;  // one frame
    uint64_t reserved;          // neither read nor written by the transport
};

extern "C" {
// Name of the named semaphore that setup opens, and of one that nothing opens.
DGRAMLINK_API extern const char* XcpDAQMsgAvailableStr;  // "/XcpDAQMsgAvailable"
DGRAMLINK_API extern const char* XcpRxMsgAvailableStr;   // "/XcpRxMsgAvailable"
// Handle of "/XcpDAQMsgAvailable" from the last setup; null before it, SEM_FAILED if opening
// failed. Exported for other components of the process; nothing in the system posts or waits.
DGRAMLINK_API extern sem_t* DAQMsgAvailable;
// Size of each slot of the stack's argument vector, terminating NUL included.
DGRAMLINK_API extern const int args_str_buf_size;
}

class DGRAMLINK_API Transport_udp {
public:
    // Result codes of rxMsgTimedWait and getReceivedResponseFromQueue.
    static constexpr int kTimedOut = -1;
    static constexpr int kNoResponse = -2;
    static constexpr int kPacketOutsideBuffer = -12;
    static constexpr int kResponseChannels = 3;
    static constexpr int kResponseSlots = 8;
    static constexpr int kArgumentCount = 12;

    // The process-wide object, created on first use (thread-safe) and destroyed at exit; its
    // destruction stops and joins a receive thread that is still running.
    static Transport_udp& instance();

    Transport_udp(const Transport_udp&) = delete;
    Transport_udp& operator=(const Transport_udp&) = delete;

    // Builds the stack's argument vector, opens "/XcpDAQMsgAvailable", brings the stack up and,
    // when that succeeded and no receive thread runs, starts one.
    void setup(const char* host, uint16_t port, uint16_t verbose, const char* protocol,
               uint16_t client, uint16_t blocking);
    int connect();      // starts a receive thread unless one runs; returns 1
    int disconnect();   // returns 1; does not stop the receive thread
    int flushInput();   // drains the driver, then flushes the stack's input; returns 1
    int flushOutput();  // returns 1

    // Takes back the count of the previous response, then sends one command packet.
    void writeFrame(const std::vector<uint8_t>& frame);

    // The receive loop: the body of the receive thread. Returns rxThreadStop when it ends.
    static int ReceiveThread();

    // Waits up to 5000 ms (steady clock) for a response to be counted on a channel (0 to 2).
    // 0: a response is pending; -1: timed out; -2: bad channel. The count is not consumed.
    int rxMsgTimedWait(int channel);
    static int rxMsgTimedWait(Transport_udp* transport, int channel);

    // Waits for a response (at most four waits), fetches it from the stack and copies it into the
    // next of eight ring slots, lent to the caller through out until eight further calls.
    // 0: copied (or nothing to copy); -2: none within the waits, bad channel or null out;
    // -12: no buffer, packet outside it, or a packet larger than a slot; other: the stack's code.
    int getReceivedResponseFromQueue(int channel, responseFrameData** out);
    int getReceivedResponseFromQueue(Transport_udp* transport, int channel,
                                     responseFrameData** out);

    // Replaces frame with the next frame the stack hands over; returns the stack's code.
    int getFrame(std::vector<uint8_t>& frame);
    // A copy of the first element's data, or an empty vector.
    std::vector<uint8_t> getResponseFrame(std::vector<frameData> frames, int unused1, int unused2);

    // Requests the receive thread to stop and joins it.
    void del_receiveThread();

    // What the XCP stack said. setup, writeFrame, flushInput and flushOutput keep the result of
    // each stack call that reports one (xcpTransportInit, xcpInit, xcpDrvSend,
    // XcpTransportFlushInput, XcpTransportFlushOutput; 0 is success) and, for a sem_open that
    // failed, errno under the name "sem_open". The results of those operations stay as they are.
    // Any thread may read; the control thread writes.
    // The result of the last of those calls, 0 before any.
    static int lastStackStatus() noexcept;
    // The name of that call ("xcpDrvSend", ...; "sem_open"), "" before any.
    static const char* lastStackCall() noexcept;
    // xcpDrvSend's result for the last writeFrame: 0 sent; -7 when the frame was too long to be
    // handed to the stack; 0 before the first writeFrame.
    static int lastSendStatus() noexcept;
    // Where a change of the stack's status is written, one line per change ("XCP stack:
    // xcpDrvSend returned -9", and "... returned 0" when it succeeds again), and a failed
    // sem_open once per setup. Null (the default): nowhere. The stream is written on the thread
    // that makes the stack call, under a lock of the transport's own; set it to null before the
    // stream goes away.
    static void setDebugLog(std::ostream* log) noexcept;
    // Exceptions caught on the receive thread since the library was loaded; the first is
    // reported on standard error, every one is counted. The thread goes on receiving.
    static uint64_t exceptionsCaught() noexcept;

    // Response channels. respCv_m[i] guards respCv_count[i]; the receive thread raises count 0
    // and notifies respCv[0] under the lock; writeFrame lowers it. Channels 1 and 2 are never
    // signalled. The counts are atomic only so that writeFrame may look without the lock.
    static std::condition_variable respCv[kResponseChannels];
    static std::mutex respCv_m[kResponseChannels];
    static std::atomic<uint64_t> respCv_count[kResponseChannels];

    // Set when a receive thread is started, cleared by it when it ends and by del_receiveThread.
    std::atomic<bool> rxThreadRunning{false};
    // Request to the receive thread to end: set by del_receiveThread, cleared by connect.
    std::atomic<bool> rxThreadStop{false};

private:
    Transport_udp();
    ~Transport_udp();

    // Joins a receive thread that has ended but was not joined yet, then starts a new one.
    void startReceiveThread();
    // The receive thread's pause after a receive call that found nothing: at most 10 ms, cut
    // short by writeFrame (a response is on its way) and by a stop request.
    void pauseWhileIdle();
    void wakeFromIdle();

    std::unique_ptr<std::thread> rxThread;  // control thread only
    std::mutex idleMutex;                   // guards idleWakeRequested
    std::condition_variable idleCv;
    bool idleWakeRequested = false;
    std::string hostName;
    uint16_t port = 0;
    // The stack's argument vector: kArgumentCount slots of args_str_buf_size characters.
    char argSlots[kArgumentCount][80] = {};
    char* argVector[kArgumentCount] = {};
};

#endif
