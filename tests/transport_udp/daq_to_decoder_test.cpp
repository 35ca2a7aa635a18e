// End of the road of a DAQ packet that arrives on the transport's socket: registered with the
// stand-in as its DAQ handler, measlink_push_frame gets each datagram, and the worker decodes it
// into the host variable, while commands are answered on the same socket.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "tests/support/state_host_standin.h"
#include "tests/support/state_measlink.h"
#include "tests/transport_udp/transport_fixture.h"
#include "xcp_daq/measlink.h"

namespace transport_test {
namespace {

constexpr uint32_t kPackets = 1000;

using DaqToDecoderTest =
    TransportTestWith<test_support::HostStandinState, test_support::MeasurementLibraryState>;

// Registration's entries live until the process ends; kept reachable here, and never destroyed,
// so that the leak checker at exit sees them once the measlink object has emptied the tables.
auto* registeredEntries = new std::vector<odt_table_entry*>;

TEST_F(DaqToDecoderTest, every_daq_packet_is_decoded_once_and_in_order) {
    tovrix_standin::reset();
    measlink link;
    ASSERT_TRUE(tovrix_standin::define_variable("rail_pressure", TVX_KIND_REAL));
    measlink::addMeasurement("rail_pressure", 0, 0, 0, 4, 0);
    measlink::addComputeMethod("rail_pressure", 0, 0, 0.5, 10.0, 0, 1, 0.0, 1.0e9);
    registeredEntries->push_back(appData.daqList[0].entriesByName["rail_pressure"]);
    std::mutex mutex;
    std::vector<double> values;
    tovrix_standin::set_write_observer([&](const tovrix_standin::Write& write) {
        std::lock_guard<std::mutex> guard(mutex);
        values.push_back(write.realValue);
    });
    xcp_standin_set_daq_push(&measlink_push_frame);
    measlink::enableDAQProcessing();
    link.startWorkerThreads();

    XcpResponder responder;
    bring_up(responder);
    transport.writeFrame({0xFF, 0x00});
    responseFrameData* slot = nullptr;
    ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &slot), 0);
    std::thread slave([&] {
        for (uint32_t raw = 0; raw < kPackets; ++raw) {
            responder.send(datagram(
                {{0x00, 0x00, static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8), 0, 0}},
                static_cast<uint16_t>(raw)));
            if (raw % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (uint8_t tag = 0; tag < 20; ++tag) {
        transport.writeFrame({0xFD});
        ASSERT_EQ(transport.getReceivedResponseFromQueue(0, &slot), 0);
        EXPECT_EQ(Bytes(slot->data, slot->data + slot->length), (Bytes{0xFF, 0xFD}));
    }
    slave.join();
    EXPECT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> guard(mutex);
            return values.size() >= kPackets;
        },
        std::chrono::seconds(10)));

    transport.del_receiveThread();
    link.stopWorkerThreads();
    measlink::disableDAQProcessing();
    xcp_standin_set_daq_push(nullptr);
    tovrix_standin::set_write_observer({});
    ASSERT_EQ(values.size(), kPackets);
    for (uint32_t raw = 0; raw < kPackets; ++raw) EXPECT_EQ(values[raw], raw * 0.5 + 10.0) << raw;
}

}  // namespace
}  // namespace transport_test
