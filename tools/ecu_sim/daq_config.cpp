#include "tools/ecu_sim/daq_config.h"

#include <algorithm>

#include "tools/ecu_sim/memory_image.h"
#include "tools/ecu_sim/signals.h"
#include "tools/ecu_sim/xcp_codes.h"

namespace ecusim {

using namespace xcp;

size_t Odt::payloadSize() const {
    size_t size = 0;
    for (const OdtEntry& entry : entries) size += entry.size;
    return size;
}

bool DaqList::timestamped() const { return (mode & DAQ_MODE_TIMESTAMP) != 0; }

size_t DaqList::packetSize(size_t odt) const {
    const bool withTimestamp = odt == 0 && timestamped();
    return headerSize + (withTimestamp ? timestampSize : 0) + odts[odt].payloadSize();
}

void DaqConfig::setHabits(const SlaveHabits& habits) {
    habits_ = habits;
    keepPredefinedOnly();
}

void DaqConfig::keepPredefinedOnly() {
    lists_.assign(habits_.minDaq, DaqList{});
    for (DaqList& list : lists_) list.predefined = true;
}

uint8_t DaqConfig::firstPid(uint16_t list) const {
    if (habits_.idField != IdField::AbsoluteOdt) return 0;
    size_t pid = habits_.topAbsolutePids ? MAX_ABSOLUTE_ODTS - odtsTotal_ : 0;
    for (size_t i = 0; i < list && i < lists_.size(); ++i) pid += lists_[i].odts.size();
    return static_cast<uint8_t>(pid);
}

bool DaqConfig::anyRunning() const {
    for (const DaqList& list : lists_) {
        if (list.running) return true;
    }
    return false;
}

void DaqConfig::setRunning(DaqList& list, bool running) {
    if (list.running == running) return;
    list.running = running;
    if (running) {
        list.eventCycles = 0;
        list.signalMask = 0;
        for (const Odt& odt : list.odts) {
            for (const OdtEntry& entry : odt.entries)
                list.signalMask |= signalsOverlapping(entry.extension, entry.address, entry.size);
        }
    }
    ++runGeneration_;
}

MaybeError DaqConfig::freeDaq() {
    for (DaqList& list : lists_) setRunning(list, false);
    keepPredefinedOnly();
    stage_ = Stage::Free;
    odtsTotal_ = 0;
    entriesTotal_ = 0;
    pointer_.reset();
    return std::nullopt;
}

MaybeError DaqConfig::allocDaq(uint16_t count) {
    if (stage_ != Stage::Free) return ERR_SEQUENCE;
    if (count > MAX_DAQ_LISTS - std::min<size_t>(habits_.minDaq, MAX_DAQ_LISTS))
        return ERR_MEMORY_OVERFLOW;
    keepPredefinedOnly();
    DaqList dynamic;
    dynamic.headerSize = habits_.headerBytes();
    dynamic.timestampSize = habits_.timestampBytes;
    lists_.insert(lists_.end(), count, dynamic);
    stage_ = Stage::DaqAllocated;
    return std::nullopt;
}

MaybeError DaqConfig::allocOdt(uint16_t list, uint8_t count) {
    if (stage_ != Stage::DaqAllocated && stage_ != Stage::OdtAllocated) return ERR_SEQUENCE;
    if (list >= lists_.size() || lists_[list].predefined) return ERR_OUT_OF_RANGE;
    DaqList& daqList = lists_[list];
    if (daqList.odtsAllocated) return ERR_SEQUENCE;
    if (count > MAX_ODTS_PER_LIST || odtsTotal_ + count > MAX_ODTS_TOTAL)
        return ERR_MEMORY_OVERFLOW;
    // Absolute ODT numbers are PIDs of all lists together: they stop at the last DAQ PID.
    if (habits_.idField == IdField::AbsoluteOdt && odtsTotal_ + count > MAX_ABSOLUTE_ODTS)
        return ERR_MEMORY_OVERFLOW;
    daqList.odts.assign(count, Odt{});
    daqList.odtsAllocated = true;
    odtsTotal_ += count;
    stage_ = Stage::OdtAllocated;
    return std::nullopt;
}

MaybeError DaqConfig::allocOdtEntry(uint16_t list, uint8_t odt, uint8_t count) {
    if (stage_ != Stage::OdtAllocated && stage_ != Stage::EntriesAllocated) return ERR_SEQUENCE;
    if (list >= lists_.size() || odt >= lists_[list].odts.size()) return ERR_OUT_OF_RANGE;
    if (lists_[list].running) return ERR_DAQ_ACTIVE;
    Odt& target = lists_[list].odts[odt];
    if (target.entriesAllocated) return ERR_SEQUENCE;
    if (entriesTotal_ + count > MAX_ENTRIES_TOTAL) return ERR_MEMORY_OVERFLOW;
    target.entries.assign(count, OdtEntry{});
    target.entriesAllocated = true;
    entriesTotal_ += count;
    stage_ = Stage::EntriesAllocated;
    return std::nullopt;
}

MaybeError DaqConfig::setDaqPtr(uint16_t list, uint8_t odt, uint8_t entry) {
    if (list >= lists_.size() || odt >= lists_[list].odts.size() ||
        entry >= lists_[list].odts[odt].entries.size())
        return ERR_OUT_OF_RANGE;
    if (lists_[list].running) return ERR_DAQ_ACTIVE;
    pointer_ = DaqPointer{list, odt, entry};
    return std::nullopt;
}

MaybeError DaqConfig::writeDaq(uint8_t bitOffset, uint8_t size, uint8_t extension, uint32_t address,
                               const MemoryImage& memory, size_t maxDto) {
    if (!pointer_) return ERR_SEQUENCE;
    DaqList& list = lists_[pointer_->list];
    Odt& odt = list.odts[pointer_->odt];
    if (pointer_->entry >= odt.entries.size()) return ERR_OUT_OF_RANGE;
    if (list.running) return ERR_DAQ_ACTIVE;
    // 0xFF: the entry is whole bytes; single bits are not sampled.
    if (bitOffset != 0xFF || size == 0 || size > MAX_ODT_ENTRY_SIZE) return ERR_OUT_OF_RANGE;
    if (!memory.contains(extension, address, size)) return ERR_ACCESS_DENIED;
    OdtEntry& entry = odt.entries[pointer_->entry];
    const size_t others = odt.payloadSize() - entry.size;
    if (list.headerSize + others + size > maxDto) return ERR_DAQ_CONFIG;
    entry = OdtEntry{address, extension, size};
    ++pointer_->entry;
    return std::nullopt;
}

MaybeError DaqConfig::setDaqListMode(uint8_t mode, uint16_t list, uint16_t eventChannel,
                                     uint8_t prescaler, uint8_t priority, size_t eventChannelCount,
                                     const std::function<int(uint32_t)>& fixedEventOf) {
    if (list >= lists_.size()) return ERR_OUT_OF_RANGE;
    DaqList& daqList = lists_[list];
    if (daqList.running) return ERR_DAQ_ACTIVE;
    // Only the timestamp bit: no alternating display, no STIM, no PID_OFF.
    if ((mode & ~DAQ_MODE_TIMESTAMP) != 0) return ERR_OUT_OF_RANGE;
    if (eventChannel >= eventChannelCount || prescaler == 0) return ERR_OUT_OF_RANGE;
    if (habits_.strictListMode) {
        if ((mode & DAQ_MODE_TIMESTAMP) == 0) return ERR_MODE_NOT_VALID;
        if (prescaler > 1) return ERR_OUT_OF_RANGE;
    }
    if (habits_.fixedEventList && fixedEventOf) {
        for (const Odt& odt : daqList.odts) {
            for (const OdtEntry& entry : odt.entries) {
                const int fixed = fixedEventOf(entry.address);
                if (fixed >= 0 && fixed != eventChannel) return ERR_DAQ_CONFIG;
            }
        }
    }
    daqList.mode = mode;
    daqList.eventChannel = eventChannel;
    daqList.prescaler = prescaler;
    daqList.priority = priority;
    daqList.modeSet = true;
    return std::nullopt;
}

MaybeError DaqConfig::startable(const DaqList& list, size_t maxDto) const {
    if (!list.modeSet || list.odts.empty()) return ERR_DAQ_CONFIG;
    for (size_t i = 0; i < list.odts.size(); ++i) {
        const Odt& odt = list.odts[i];
        if (odt.entries.empty()) return ERR_DAQ_CONFIG;
        for (const OdtEntry& entry : odt.entries) {
            if (entry.size == 0) return ERR_DAQ_CONFIG;
        }
        if (habits_.paddedSize(list.packetSize(i)) > maxDto) return ERR_DAQ_CONFIG;
    }
    return std::nullopt;
}

MaybeError DaqConfig::startStopDaqList(uint8_t mode, uint16_t list, size_t maxDto) {
    if (list >= lists_.size() || mode > START_STOP_SELECT) return ERR_OUT_OF_RANGE;
    DaqList& daqList = lists_[list];
    if (mode == START_STOP_STOP) {
        setRunning(daqList, false);
        daqList.selected = false;
        return std::nullopt;
    }
    if (mode == START_STOP_START && habits_.refuseStartMode) return ERR_MODE_NOT_VALID;
    if (MaybeError error = startable(daqList, maxDto)) return error;
    if (mode == START_STOP_START) {
        setRunning(daqList, true);
    } else {
        daqList.selected = true;
    }
    return std::nullopt;
}

MaybeError DaqConfig::startStopSynch(uint8_t mode, size_t maxDto) {
    if (mode > SYNCH_STOP_SELECTED) return ERR_OUT_OF_RANGE;
    if (mode == SYNCH_START_SELECTED) {
        // All or none: a selected list that changed since it was selected stops the start.
        for (const DaqList& list : lists_) {
            if (!list.selected) continue;
            if (MaybeError error = startable(list, maxDto)) return error;
        }
    }
    for (DaqList& list : lists_) {
        if (mode == SYNCH_STOP_ALL) {
            setRunning(list, false);
        } else if (list.selected) {
            setRunning(list, mode == SYNCH_START_SELECTED);
        }
        list.selected = false;
    }
    return std::nullopt;
}

}  // namespace ecusim
