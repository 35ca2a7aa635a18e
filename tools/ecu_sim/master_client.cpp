#include "tools/ecu_sim/master_client.h"

#include <cstdio>

#include "tools/ecu_sim/eth_frame.h"
#include "tools/ecu_sim/signals.h"
#include "tools/ecu_sim/xcp_codes.h"

namespace ecusim {
namespace {

using Steady = std::chrono::steady_clock;
constexpr size_t RECEIVE_BATCH = 64;
constexpr size_t RECEIVE_SIZE = 65536;

std::string describe(const std::string& step, const std::optional<std::vector<uint8_t>>& answer) {
    if (!answer) return step + ": no answer";
    if (answer->size() >= 2 && (*answer)[0] == xcp::PID_ERR) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", (*answer)[1]);
        return step + ": " + std::string(xcp::errorName((*answer)[1])) + " (" + code + ")";
    }
    return step + ": unexpected answer";
}

bool positive(const std::optional<std::vector<uint8_t>>& answer) {
    return answer && !answer->empty() && (*answer)[0] == xcp::PID_RES;
}

}  // namespace

bool MasterClient::open(const Endpoint& server, std::string& error) {
    server_ = server;
    if (!socket_.open(*parseIpv4("127.0.0.1"), 0, error)) return false;
    socket_.setBufferSizes(1 << 20, 8 << 20);
    storage_.assign(RECEIVE_BATCH * RECEIVE_SIZE, 0);
    lengths_.assign(RECEIVE_BATCH, 0);
    return true;
}

bool MasterClient::sendDatagram(std::span<const uint8_t> datagram) {
    return socket_.sendTo(datagram, server_);
}

void MasterClient::receiveWaiting(const MessageHandler& onMessage, size_t& datagrams) {
    for (;;) {
        const size_t count = socket_.receiveMany(storage_, RECEIVE_SIZE, lengths_);
        if (count == 0) return;
        datagrams += count;
        for (size_t i = 0; i < count; ++i) {
            forEachMessage(
                std::span<const uint8_t>(&storage_[i * RECEIVE_SIZE], lengths_[i]),
                [&](const EthMessage& message) { onMessage(message.ctr, message.packet); });
        }
        if (count < RECEIVE_BATCH) return;
    }
}

std::optional<std::vector<uint8_t>> MasterClient::command(const commands::Packet& packet,
                                                          std::chrono::milliseconds timeout) {
    if (!sendDatagram(commands::frame(packet, ctr_++))) return std::nullopt;
    const auto deadline = Steady::now() + timeout;
    std::optional<std::vector<uint8_t>> response;
    size_t datagrams = 0;
    const MessageHandler keep = [&](uint16_t ctr, std::span<const uint8_t> message) {
        kept_.push_back({ctr, {message.begin(), message.end()}});
        if (!response && (message[0] == xcp::PID_RES || message[0] == xcp::PID_ERR))
            response.emplace(message.begin(), message.end());
    };
    while (!response) {
        receiveWaiting(keep, datagrams);
        if (response) break;
        const auto now = Steady::now();
        if (now >= deadline) break;
        socket_.waitReadable(
            std::min<Steady::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    return response;
}

size_t MasterClient::receiveFor(std::chrono::milliseconds duration,
                                const MessageHandler& onMessage) {
    for (const ReceivedMessage& message : kept_) onMessage(message.ctr, message.packet);
    kept_.clear();
    size_t datagrams = 0;
    const auto deadline = Steady::now() + duration;
    for (;;) {
        receiveWaiting(onMessage, datagrams);
        const auto now = Steady::now();
        if (now >= deadline) return datagrams;
        socket_.waitReadable(
            std::min<Steady::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
}

std::vector<ReceivedMessage> MasterClient::takeKept() {
    std::vector<ReceivedMessage> messages;
    messages.swap(kept_);
    return messages;
}

std::string MasterClient::startDaq(const std::vector<ListPlan>& lists) {
    using namespace commands;
    auto step = [this](const std::string& name, const Packet& packet) {
        auto answer = command(packet);
        return positive(answer) ? std::string() : describe(name, answer);
    };
    std::string problem = step("FREE_DAQ", plain(xcp::CC_FREE_DAQ));
    if (problem.empty())
        problem = step("ALLOC_DAQ", allocDaq(static_cast<uint16_t>(lists.size()), order_));
    for (uint16_t l = 0; problem.empty() && l < lists.size(); ++l) {
        problem =
            step("ALLOC_ODT", allocOdt(l, static_cast<uint8_t>(lists[l].odts.size()), order_));
    }
    for (uint16_t l = 0; problem.empty() && l < lists.size(); ++l) {
        for (uint8_t o = 0; problem.empty() && o < lists[l].odts.size(); ++o) {
            problem =
                step("ALLOC_ODT_ENTRY",
                     allocOdtEntry(l, o, static_cast<uint8_t>(lists[l].odts[o].size()), order_));
        }
    }
    for (uint16_t l = 0; problem.empty() && l < lists.size(); ++l) {
        for (uint8_t o = 0; problem.empty() && o < lists[l].odts.size(); ++o) {
            problem = step("SET_DAQ_PTR", setDaqPtr(l, o, 0, order_));
            for (const std::string& name : lists[l].odts[o]) {
                if (!problem.empty()) break;
                const SignalInfo* signal = findSignal(name);
                if (signal == nullptr) return "no signal " + name;
                problem = step("WRITE_DAQ " + name,
                               writeDaq(static_cast<uint8_t>(a2lTypeSize(signal->type)),
                                        signal->address, order_));
            }
        }
        if (!problem.empty()) break;
        const uint8_t mode = lists[l].timestamp ? xcp::DAQ_MODE_TIMESTAMP : 0;
        problem = step("SET_DAQ_LIST_MODE",
                       setDaqListMode(mode, l, lists[l].channel, lists[l].prescaler, 0, order_));
        if (problem.empty())
            problem =
                step("START_STOP_DAQ_LIST", startStopDaqList(xcp::START_STOP_SELECT, l, order_));
    }
    if (problem.empty())
        problem = step("START_STOP_SYNCH", startStopSynch(xcp::SYNCH_START_SELECTED));
    return problem;
}

}  // namespace ecusim
