// The DAQ message rewriter on datagrams from a slave of any layout. The first 8 bytes choose the
// layout and the program's lists; the rest is split into datagrams at 0xFF 0xFF 0xFF 0xFF. Every
// result must be a walk of whole XCP-on-Ethernet messages within its bounds whose DAQ messages
// name one of the program's lists and ODTs below the decoder's border of 0xBF, each exactly as
// long as its ODT (a malformed one is left out), without reading or writing outside any buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "xcp_master/daq_message_rewriter.h"

using namespace xcptask;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    SlaveDaqLayout layout;
    layout.idField = static_cast<xcp::IdentificationField>(data[0] & 0x03);
    layout.byteOrder = (data[0] & 0x04) != 0 ? xcp::ByteOrder::Motorola : xcp::ByteOrder::Intel;
    static const int kStampBytes[] = {1, 2, 4, 4};
    layout.timestampBytes = kStampBytes[(data[0] >> 3) & 0x03];
    static const uint64_t kTicks[] = {1, 10, 1000, 20000, 1000000, 1000000000, 7, 65535000};
    layout.tickNs = kTicks[(data[0] >> 5) & 0x07];
    layout.firstDynamicList = data[1] & 0x07;
    // Up to 4 lists (bit per list in data[2]) of 1 to 3 ODTs of data[3..] bytes.
    MeasurementPlan plan;
    std::vector<uint8_t> firstPids;
    uint8_t pid = data[7];
    for (int list = 0; list < 4; ++list) {
        if ((data[2] & (1 << list)) == 0) continue;
        PlannedList planned;
        planned.daqList = list;
        const int odts = 1 + (data[3 + list] >> 6);
        for (int o = 0; o < odts; ++o) {
            planned.odts.push_back(PackedOdt{{0}, 1 + ((data[3 + list] >> (2 * o)) & 0x0F) * 7});
        }
        firstPids.push_back(pid);
        pid = static_cast<uint8_t>(pid + odts);
        plan.lists.push_back(planned);
    }
    DaqMessageRewriter rewriter(layout, plan, firstPids);

    int64_t host = 0;
    size_t start = 8;
    while (start <= size) {
        size_t end = start;
        while (end + 4 <= size && !(data[end] == 0xFF && data[end + 1] == 0xFF &&
                                    data[end + 2] == 0xFF && data[end + 3] == 0xFF)) {
            ++end;
        }
        if (end + 4 > size) end = size;
        const std::vector<uint8_t> datagram(data + start, data + end);  // exact bounds for ASan
        host += 1000000;
        const auto out = rewriter.rewrite(datagram.data(), datagram.size(), host);
        for (size_t pos = 0; pos + 4 <= out.size();) {
            const size_t len = static_cast<size_t>(out[pos] | (out[pos + 1] << 8));
            // A cut message, or a LEN 0 and what follows it, passed on as received.
            if (len == 0 || out.size() - pos - 4 < len) break;
            const uint8_t outPid = out[pos + 4];
            if (outPid <= 0xFB) {
                // A DAQ message in the decoder's layout: below the decoder's border, naming a
                // planned list and ODT, with exactly its header, timestamp and values.
                if (outPid > 0xBF || len < 2) std::abort();
                const uint8_t list = out[pos + 5];
                if (list > 3 || (data[2] & (1 << list)) == 0) std::abort();
                const std::vector<PackedOdt>* odts = nullptr;
                for (const PlannedList& planned : plan.lists) {
                    if (planned.daqList == list) odts = &planned.odts;
                }
                if (odts == nullptr || outPid >= odts->size()) std::abort();
                const size_t expected =
                    2 + (outPid == 0 ? 4 : 0) + static_cast<size_t>((*odts)[outPid].bytes);
                if (len != expected) std::abort();
            }
            pos += 4 + len;
        }
        start = end + 4;
    }
    return 0;
}
