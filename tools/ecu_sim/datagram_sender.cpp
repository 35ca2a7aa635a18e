#include "tools/ecu_sim/datagram_sender.h"

#include "tools/ecu_sim/udp_socket.h"

namespace ecusim {

DatagramSender::DatagramSender(UdpSocket& socket) : socket_(socket) {
    thread_ = std::thread([this] { run(); });
}

DatagramSender::~DatagramSender() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DatagramSender::send(std::vector<std::span<const uint8_t>>& datagrams, const Endpoint& to) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        batch_.swap(datagrams);
        to_ = to;
        busy_ = true;
    }
    changed_.notify_all();
    datagrams.clear();
}

size_t DatagramSender::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    const size_t failed = failed_;
    failed_ = 0;
    return failed;
}

void DatagramSender::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stop_; });
        // A batch handed over before the stop still leaves.
        if (!busy_) return;
        // The batch and its bytes are not touched by the service thread until busy_ is clear.
        const Endpoint to = to_;
        lock.unlock();
        const size_t failed = socket_.sendMany(batch_, to);
        lock.lock();
        failed_ += failed;
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace ecusim
