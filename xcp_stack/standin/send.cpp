// Sending: one packet becomes one XCP-on-Ethernet message in one datagram.
#include "xcp_stack/standin/standin_state.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <unistd.h>

#include <cerrno>

#include "xcp_wire/message_walk.h"
#include "xcp_wire/packet_ids.h"

using namespace xcp_standin_internal;

int xcpDrvSend(const uint8_t* packet, uint32_t length) {
    if (packet == nullptr || length == 0 || length > XCP_STANDIN_MAX_SEND_PACKET) {
        return XCP_STANDIN_BAD_ARGUMENT;
    }
    StackState& stack = state();
    const int fd = stack.socketFd.load();
    if (fd < 0) return XCP_STANDIN_NOT_READY;
    const uint16_t counter = stack.sendCounter.fetch_add(1);
    uint8_t header[xcp_wire::MESSAGE_HEADER_SIZE] = {
        static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(counter & 0xFF), static_cast<uint8_t>(counter >> 8)};
    // Header and packet leave in one datagram without copying the packet.
    iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(packet), length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent;
    bool refusedBefore = false;
    for (;;) {
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent >= 0 || errno == EINTR) {
            if (sent >= 0) break;
            continue;
        }
        // A port-unreachable answer to an earlier datagram is reported, once, by the next call
        // on the socket, and that call sends nothing; the error is not about this message.
        if (errno == ECONNREFUSED && !refusedBefore) {
            refusedBefore = true;
            continue;
        }
        break;
    }
    if (sent < 0) return XCP_STANDIN_SOCKET_ERROR;
    count(stack.counters.messagesSent);
    if (xcp_wire::is_command(packet[0])) {  // its answer is to be seen at once
        stack.answerAwaited.store(true);
        if (stack.answerWake >= 0) {
            const uint64_t one = 1;
            // A full counter (never reached) or a closed descriptor only costs the early wake.
            [[maybe_unused]] const ssize_t written = ::write(stack.answerWake, &one, sizeof one);
        }
    }
    return XCP_STANDIN_OK;
}

// Every message leaves in xcpDrvSend: there is nothing buffered to flush.
int XcpTransportFlushOutput(void) {
    count(state().counters.outputFlushes);
    return XCP_STANDIN_OK;
}
