// Building, publishing and withdrawing the decode plan.
#include "xcp_daq/decode_plan.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include "xcp_daq/process_state.h"

namespace measlink_internal {

std::atomic<const DecodePlan*> activeDecodePlan{nullptr};

namespace {

const ProcessStateReset decodePlanReset{[] { withdrawDecodePlan(); }};

// Every plan ever published, newest last; guarded by planLock. Plans are freed only when the
// library is unloaded, when no worker runs any more.
std::mutex planLock;
std::vector<std::unique_ptr<DecodePlan>>& builtPlans() {
    static std::vector<std::unique_ptr<DecodePlan>> plans;
    return plans;
}

OdtDecodePlan planOdt(const xcpDAQList& list, int odt) {
    OdtDecodePlan plan;
    const auto info = list.odtInfo.find(odt);
    plan.lastIndex =
        (info == list.odtInfo.end() ? 0 : static_cast<int64_t>(info->second.entryCount)) - 1;
    if (plan.lastIndex >= 0 && plan.lastIndex <= INT_MAX) {
        const auto last = list.odtEntries.find({odt, static_cast<int>(plan.lastIndex)});
        if (last != list.odtEntries.end() && last->second != nullptr) {
            plan.lastFound = true;
            plan.lastEndByte = last->second->endByte;
        }
    }
    if (!plan.lastFound) return plan;
    for (auto it = list.odtEntries.find({odt, 0});
         it != list.odtEntries.end() && it->first.first == odt && it->second != nullptr &&
         static_cast<int64_t>(it->first.second) == static_cast<int64_t>(plan.entries.size()) &&
         it->first.second <= plan.lastIndex;
         ++it) {
        plan.entries.push_back(describeEntry(*it->second));
    }
    for (std::size_t e = 0; e < plan.entries.size(); ++e) {
        const EntryDecoder& entry = plan.entries[e];
        if (e == 0 || entry.startByte < plan.lowestStart) plan.lowestStart = entry.startByte;
        if (e == 0 || entry.bytesNeeded > plan.highestNeeded)
            plan.highestNeeded = entry.bytesNeeded;
    }
    return plan;
}

std::unique_ptr<DecodePlan> buildPlan() {
    auto plan = std::make_unique<DecodePlan>();
    std::lock_guard<std::mutex> guard(XCPDAQAppData_mutex);
    for (int daq = 0; daq < MAX_NUMBER_DAQ_LISTS; ++daq) {
        const xcpDAQList& list = appData.daqList[daq];
        DecodePlan::List& planned = plan->lists[static_cast<std::size_t>(daq)];
        planned.odtInfoSize = list.odtInfo.size();
        planned.odtEntriesSize = list.odtEntries.size();
        planned.entriesByNameSize = list.entriesByName.size();
        for (std::size_t pid = 0; pid < PID_COUNT; ++pid) {
            planned.odts[pid] = planOdt(list, static_cast<int>(pid));
        }
    }
    return plan;
}

}  // namespace

uint8_t rawFormOf(int32_t size, int32_t byteOrder, measurementDataType type) {
    uint8_t sizeCode = 0;
    switch (size) {
        case 1:
            sizeCode = 0;
            break;
        case 2:
            sizeCode = 1;
            break;
        case 4:
            sizeCode = 2;
            break;
        case 8:
            sizeCode = 3;
            break;
        default:
            return RAW_FORM_INVALID;
    }
    const bool reversed = byteOrder == 0 && size > 1;
    // A type that does not fit the size (possible only in hand-filled tables: setMeasurementType
    // refuses it) reads as unsigned.
    uint8_t reading = RAW_UNSIGNED;
    if (type == MEASUREMENT_SIGNED) reading = RAW_SIGNED;
    if ((type == MEASUREMENT_FLOAT32 && size == 4) || (type == MEASUREMENT_FLOAT64 && size == 8)) {
        reading = RAW_FLOAT;
    }
    return static_cast<uint8_t>(sizeCode << 3 | (reversed ? 4 : 0) | reading);
}

EntryDecoder describeEntry(const odt_table_entry& entry) {
    const uint8_t form = rawFormOf(entry.size, entry.byteOrder, entry.dataType);
    const int64_t pastEnd = static_cast<int64_t>(entry.endByte) + 1;
    // A size the decoder refuses reads nothing; only its registered end byte counts.
    const int64_t pastValue =
        form != RAW_FORM_INVALID ? static_cast<int64_t>(entry.startByte) + entry.size : pastEnd;
    return {entry.startByte,
            entry.endByte,
            entry.size,
            form,
            entry.mode,
            entry.factor,
            entry.offset,
            entry.minimum,
            entry.maximum,
            entry.hostVar,
            std::max(pastEnd, pastValue),
            decoderFor(form, entry.hostVar)};
}

void publishDecodePlan() {
    std::unique_ptr<DecodePlan> fresh = buildPlan();
    std::lock_guard<std::mutex> guard(planLock);
    auto& plans = builtPlans();
    const DecodePlan* chosen = nullptr;
    if (!plans.empty() && *plans.back() == *fresh) {
        chosen = plans.back().get();
    } else {
        plans.push_back(std::move(fresh));
        chosen = plans.back().get();
    }
    activeDecodePlan.store(chosen, std::memory_order_release);
}

void withdrawDecodePlan() { activeDecodePlan.store(nullptr, std::memory_order_release); }

}  // namespace measlink_internal
