// The slave's outgoing stream to its master: DAQ packets packed into datagrams and shaped by
// the trouble options, and responses, all numbered by one CTR that counts every message.
//
// DAQ packets collect in a batch of datagrams that leaves with flush(); a response first
// flushes the DAQ datagrams before it, so that CTR values leave in order (unless a trouble
// option reorders them on purpose).
//
// Without trouble options a flushed batch of many datagrams is sent by a sending thread of its
// own while the next batch fills a second packer; every other send waits for that batch to have
// left first.
//
// Used only by the simulator's service thread (the sending thread works on handed-over batches).
#ifndef ECUSIM_TRANSMITTER_H
#define ECUSIM_TRANSMITTER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/ecu_sim/daq_sampler.h"
#include "tools/ecu_sim/datagram_packer.h"
#include "tools/ecu_sim/datagram_sender.h"
#include "tools/ecu_sim/trouble.h"
#include "tools/ecu_sim/xcp_slave.h"

namespace ecusim {

class UdpSocket;

struct SendCounters {
    uint64_t datagrams = 0;     // datagrams handed to the socket, duplicates included
    uint64_t daqDatagrams = 0;  // DAQ datagrams packed (each counted once)
    uint64_t daqMessages = 0;   // DAQ messages packed; each took one CTR value
    uint64_t daqBytes = 0;      // bytes of the DAQ datagrams packed
    uint64_t responses = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t truncated = 0;
    uint64_t sendErrors = 0;
};

class Transmitter final : public PacketSink {
public:
    // Datagrams per batch: one sendmmsg's worth.
    static constexpr size_t BATCH_DATAGRAMS = 64;
    // Batches of at least this many datagrams (a pass that was busy) go to the sending thread;
    // smaller ones are sent at once by the caller.
    static constexpr size_t ASYNC_BATCH_DATAGRAMS = 16;

    Transmitter(UdpSocket& socket, size_t datagramSize, size_t maxMessagesPerDatagram,
                const TroubleOptions& trouble);

    // Pads every response to a multiple of 4 bytes, LEN counting the fill (DAQ packets come
    // padded from the sampler).
    void setPadToFour(bool pad) { padToFour_ = pad; }

    // Where DAQ datagrams go; none: DAQ packets are refused.
    void setDestination(std::optional<Endpoint> destination);

    uint8_t* reservePacket(size_t size) override;
    void flush();
    void sendResponse(std::span<const uint8_t> packet, const Endpoint& to);
    // Sends a datagram that a reorder trouble still holds back; first waits until every batch
    // flushed before has left.
    void releaseHeld();

    uint16_t nextCtr() const { return ctr_; }
    const SendCounters& counters() const { return counters_; }

private:
    // Waits for the batch in the sending thread and counts its failed datagrams.
    void finishSending();

    UdpSocket& socket_;
    DatagramPacker packers_[2];
    size_t filling_ = 0;  // packers_[filling_] takes new packets; the other may be in flight
    DatagramSender sender_;
    TroubleShaper trouble_;
    bool troubled_;
    bool padToFour_ = false;
    std::optional<Endpoint> destination_;
    uint16_t ctr_ = 0;
    SendCounters counters_;
    std::vector<uint8_t> held_;
    bool holding_ = false;
    std::vector<std::span<const uint8_t>> outgoing_;
    std::vector<uint8_t> response_;
};

}  // namespace ecusim

#endif
