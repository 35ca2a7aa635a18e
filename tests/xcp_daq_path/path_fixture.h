// Shared fixture of the measurement path tests: a clean process-wide state for every test, ODT
// tables filled the way registration fills them, stand-in variables bound to them, and the
// invariants that must hold when a test ends.
#ifndef TESTS_XCP_DAQ_PATH_FIXTURE_H
#define TESTS_XCP_DAQ_PATH_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "tests/support/clean_state_test.h"
#include "tests/support/state_host_standin.h"
#include "tests/support/state_measurement_path.h"
#include "xcp_daq/decode_plan.h"
#include "xcp_daq/diagnostics_capture.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_internal.h"

namespace path_test {

// One measurement as a test places it. kind 0: no host variable behind it (hostVar null).
struct Placement {
    std::string name;
    int daqList = 0;
    int odt = 0;
    int entry = 0;
    int size = 4;
    uint8_t mode = 0;
    int byteOrder = 1;
    double factor = 1.0;
    double offset = 0.0;
    double minimum = -1.0e300;
    double maximum = 1.0e300;
    int kind = TVX_KIND_REAL;
    measurementDataType type = MEASUREMENT_UNSIGNED;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Waits until `done` holds or `limit` passes; true if it held.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One XCP-on-Ethernet message: LEN, CTR, then the packet.
inline std::vector<uint8_t> message(const std::vector<uint8_t>& packet, uint16_t counter = 0) {
    std::vector<uint8_t> bytes{
        static_cast<uint8_t>(packet.size() & 0xFF), static_cast<uint8_t>(packet.size() >> 8),
        static_cast<uint8_t>(counter & 0xFF), static_cast<uint8_t>(counter >> 8)};
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class MeasurementPathTest
    : public test_support::CleanStateTest<test_support::HostStandinState,
                                          test_support::MeasurementPathState> {
protected:
    void TearDown() override {
        // A test that started the worker stops it itself; this only keeps a failed one from
        // leaving a thread behind. Processing stays enabled up to the stop, so that the stop
        // drains the queue as the test left it; what the tests enable (to decode through the
        // plan or on the worker) is theirs to switch off, here, before the checks.
        link.stopWorkerThreads();
        measlink::disableDAQProcessing();
        CleanStateTest::TearDown();
    }

    // Enters a measurement into its DAQ list's three tables as registration does: entry 0 of an
    // ODT starts at byte 2, every later entry one past the previous one's last byte.
    odt_table_entry& place(const Placement& p) {
        xcpDAQList& list = appData.daqList[p.daqList];
        auto entry = std::make_unique<odt_table_entry>();
        int start = 2;
        if (p.entry > 0) {
            auto previous = list.odtEntries.find({p.odt, p.entry - 1});
            start = previous == list.odtEntries.end() ? 0 : previous->second->endByte + 1;
        }
        entry->daqListIndex = p.daqList;
        entry->name = p.name;
        entry->odt = p.odt;
        entry->odtEntry = p.entry;
        entry->size = p.size;
        entry->mode = p.mode;
        entry->startByte = start;
        entry->endByte = start + p.size - 1;
        entry->reserved = 0;
        entry->byteOrder = p.byteOrder;
        entry->auxInt1 = 0;
        entry->auxInt2 = 0;
        entry->factor = p.factor;
        entry->offset = p.offset;
        entry->minimum = p.minimum;
        entry->maximum = p.maximum;
        entry->hostVar = p.kind == 0 ? nullptr : bind(p.name, p.kind);
        entry->dataType = p.type;

        OdtTableInfo& info = list.odtInfo[p.odt];
        info.odtLength = entry->endByte + 1;
        info.entryCount += 1;
        list.odtEntries[{p.odt, p.entry}] = entry.get();
        list.entriesByName[p.name] = entry.get();
        entries.push_back(std::move(entry));
        return *entries.back();
    }

    // Decodes a frame the way the worker does while processing is enabled, through the decode
    // plan built from the tables as they are now; or, with usePlan false, from the maps.
    static void decode(const std::vector<uint8_t>& frame, bool usePlan) {
        if (usePlan) {
            measlink::disableDAQProcessing();
            measlink::enableDAQProcessing();
            EXPECT_NE(measlink_internal::activeDecodePlan.load(), nullptr);
        } else {
            measlink::disableDAQProcessing();
        }
        measlink::processFrame(frame, &FirstSampleTime);
    }

    static tovrix_standin::VariableState variable(const std::string& name) {
        return tovrix_standin::read_variable(name);
    }

    std::size_t tableSize() const {
        std::size_t total = 0;
        for (const xcpDAQList& list : appData.daqList) {
            total += list.odtInfo.size() + list.odtEntries.size() + list.entriesByName.size();
        }
        return total;
    }

    std::vector<std::vector<uint8_t>> drainQueue() {
        std::vector<std::vector<uint8_t>> frames;
        for (;;) {
            std::vector<uint8_t> frame =
                XCPFrameBuffer.wait_for_buffer(std::chrono::milliseconds(0));
            if (frame.empty()) return frames;
            frames.push_back(std::move(frame));
        }
    }

    measlink link;

private:
    daq_variable* bind(const std::string& name, int kind) {
        EXPECT_TRUE(tovrix_standin::define_variable(name, kind));
        variable_id id{};
        EXPECT_EQ(find_variable(name.c_str(), &id), 0);
        auto record = std::make_unique<daq_variable>();
        *record = daq_variable{};
        daq_variable_setup(record.get(), &id, get_vrbl_adr(id));
        records.push_back(std::move(record));
        return records.back().get();
    }

    std::vector<std::unique_ptr<odt_table_entry>> entries;
    std::vector<std::unique_ptr<daq_variable>> records;
};

}  // namespace path_test

#endif
