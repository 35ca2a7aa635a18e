// A task program's smallest use of the installed libraries.
#include <cstdio>

#include "transport_udp/transport_udp.h"
#include "xcp_daq/measlink.h"

int main() {
    measlink link;
    const std::uint8_t datagram[] = {2, 0, 0, 0, 0xFF, 0};
    measlink_push_frame(datagram, sizeof datagram);
    Transport_udp& transport = Transport_udp::instance();
    std::printf("lists=%d flush=%d\n", measlink::getNumberDAQLists(), transport.flushOutput());
    return measlink::getNumberDAQLists() == 4 ? 0 : 1;
}
