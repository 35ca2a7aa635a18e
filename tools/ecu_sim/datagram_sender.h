// A thread that sends batches of datagrams for the service thread, so that the kernel's work of
// sending (on loopback also the delivery to the receiving socket) runs beside the sampling of the
// next batch instead of after it.
//
// One batch at a time: send() hands one over, wait() returns once it has left. The service thread
// calls both; the datagrams' bytes must stay untouched until wait() has returned. Batches leave
// in the order in which they were handed over, so the CTR order of the stream is kept.
#ifndef ECUSIM_DATAGRAM_SENDER_H
#define ECUSIM_DATAGRAM_SENDER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tools/ecu_sim/xcp_slave.h"

namespace ecusim {

class UdpSocket;

class DatagramSender {
public:
    explicit DatagramSender(UdpSocket& socket);
    ~DatagramSender();
    DatagramSender(const DatagramSender&) = delete;
    DatagramSender& operator=(const DatagramSender&) = delete;

    // Hands over a batch; waits first for the one before it. `datagrams` is taken over (swapped
    // with an empty vector of the earlier batch's capacity).
    void send(std::vector<std::span<const uint8_t>>& datagrams, const Endpoint& to);
    // Waits until every batch handed over has left; returns how many of their datagrams could
    // not be sent since the last wait.
    size_t wait();

private:
    void run();

    UdpSocket& socket_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::span<const uint8_t>> batch_;  // guarded by mutex_
    Endpoint to_;                                  // guarded by mutex_
    bool busy_ = false;                            // a batch is handed over and not yet sent
    bool stop_ = false;
    size_t failed_ = 0;
    std::thread thread_;
};

}  // namespace ecusim

#endif
