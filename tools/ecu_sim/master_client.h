// A minimal XCP master over UDP, for tests, benchmarks and demos that drive the simulator: it
// sends commands, waits for their responses and collects the DAQ messages that arrive.
//
// Not thread-safe: one thread uses a client.
#ifndef ECUSIM_MASTER_CLIENT_H
#define ECUSIM_MASTER_CLIENT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/ecu_sim/byte_order.h"
#include "tools/ecu_sim/udp_socket.h"
#include "tools/ecu_sim/xcp_commands.h"

namespace ecusim {

struct ReceivedMessage {
    uint16_t ctr;
    std::vector<uint8_t> packet;
};

// A DAQ list to set up: its event channel, mode and the signal names of each ODT.
struct ListPlan {
    uint16_t channel = 0;
    bool timestamp = true;
    uint8_t prescaler = 1;
    std::vector<std::vector<std::string>> odts;
};

class MasterClient {
public:
    using MessageHandler = std::function<void(uint16_t ctr, std::span<const uint8_t> packet)>;

    explicit MasterClient(ByteOrder order = ByteOrder::Intel) : order_(order) {}

    // Binds 127.0.0.1 on a free port; commands go to `server`.
    bool open(const Endpoint& server, std::string& error);
    Endpoint local() const { return socket_.local(); }
    ByteOrder byteOrder() const { return order_; }

    // Sends one command and returns the first response or error packet (PID 0xFF or 0xFE)
    // that arrives within `timeout`; DAQ and other messages that come first are kept.
    std::optional<std::vector<uint8_t>> command(
        const commands::Packet& packet,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    bool sendDatagram(std::span<const uint8_t> datagram);

    // Receives for `duration`, handing each message to `onMessage` (the kept ones first).
    // Returns the number of datagrams received.
    size_t receiveFor(std::chrono::milliseconds duration, const MessageHandler& onMessage);
    // Every message received while waiting in command(), in arrival order, responses included.
    std::vector<ReceivedMessage> takeKept();

    // FREE_DAQ, ALLOC_DAQ, ALLOC_ODT, ALLOC_ODT_ENTRY, SET_DAQ_PTR and WRITE_DAQ for each
    // entry, SET_DAQ_LIST_MODE, START_STOP_DAQ_LIST (select) and START_STOP_SYNCH (start).
    // Returns an empty text, or the step that failed and its answer.
    std::string startDaq(const std::vector<ListPlan>& lists);

private:
    void receiveWaiting(const MessageHandler& onMessage, size_t& datagrams);

    ByteOrder order_;
    UdpSocket socket_;
    Endpoint server_;
    uint16_t ctr_ = 0;
    std::vector<ReceivedMessage> kept_;
    std::vector<uint8_t> storage_;
    std::vector<size_t> lengths_;
};

}  // namespace ecusim

#endif
