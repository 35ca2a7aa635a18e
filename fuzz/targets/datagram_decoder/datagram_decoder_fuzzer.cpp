// Received datagrams through the intake, then every queued frame through the decoder, against a
// registration that covers every size, both byte orders, the data types and a time-stamped ODT.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "xcp_daq/measlink.h"

namespace {

struct Measurement {
    const char* name;
    int daqList, odt, entry, size;
    unsigned char mode;
    int byteOrder, kind;
    measurementDataType type;
};

// List 0 ODT 0 is time-stamped; its ODT 1 follows without timestamp. List 1 mixes types.
const Measurement kMeasurements[] = {
    {"u8", 0, 0, 0, 1, 0x10, 1, TVX_KIND_INTEGER, MEASUREMENT_UNSIGNED},
    {"u16be", 0, 0, 1, 2, 0x10, 0, TVX_KIND_INTEGER, MEASUREMENT_UNSIGNED},
    {"u32le", 0, 0, 2, 4, 0x10, 1, TVX_KIND_REAL, MEASUREMENT_UNSIGNED},
    {"u64be", 0, 0, 3, 8, 0x10, 0, TVX_KIND_INTEGER, MEASUREMENT_UNSIGNED},
    {"s16", 0, 1, 0, 2, 0x10, 1, TVX_KIND_INTEGER, MEASUREMENT_SIGNED},
    {"f32be", 0, 1, 1, 4, 0x10, 0, TVX_KIND_REAL, MEASUREMENT_FLOAT32},
    {"f64le", 0, 1, 2, 8, 0x10, 1, TVX_KIND_DOUBLE, MEASUREMENT_FLOAT64},
    {"s64", 1, 0, 0, 8, 0, 1, TVX_KIND_INTEGER, MEASUREMENT_SIGNED},
    {"f32int", 1, 0, 1, 4, 0, 1, TVX_KIND_INTEGER, MEASUREMENT_FLOAT32},
    {"s8real", 1, 0, 2, 1, 0, 1, TVX_KIND_REAL, MEASUREMENT_SIGNED},
    {"odd3", 1, 1, 0, 3, 0, 1, TVX_KIND_INTEGER, MEASUREMENT_UNSIGNED},  // size the decoder refuses
    {"missing", 2, 0, 0, 4, 0, 1, 0, MEASUREMENT_UNSIGNED},  // no host variable behind it
};

timespec firstSampleTime{1000, 0};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static measlink link;
    // The decoder reports bad frames on standard output; keep the run quiet.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    for (const Measurement& m : kMeasurements) {
        if (m.kind != 0) tovrix_standin::define_variable(m.name, m.kind);
    }
    for (const Measurement& m : kMeasurements) {
        measlink::addMeasurement(m.name, m.daqList, m.odt, m.entry, m.size, m.mode);
        measlink::addComputeMethod(m.name, m.daqList, 0, 0.5, -10.0, 0, m.byteOrder, -1.0e6, 1.0e6);
        measlink::setMeasurementType(m.name, m.daqList, m.type);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    measlink_push_frame(data, size);
    measlink_push_frame(nullptr, size);
    for (;;) {
        std::vector<uint8_t> frame = XCPFrameBuffer.wait_for_buffer(std::chrono::milliseconds(0));
        if (frame.empty()) break;
        measlink::processFrame(frame, &firstSampleTime);
    }
    return 0;
}
