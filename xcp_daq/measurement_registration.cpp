// Registration of measurements into the ODT tables of appData, and of their compute methods.
//
// Both operations run on the control thread before processing is enabled: the decoder reads the
// tables without a lock, so they must not change while frames are decoded.
#include <cstring>
#include <iomanip>
#include <ostream>
#include <string_view>
#include <vector>

#include "host/tovrix_host.h"
#include "xcp_daq/diagnostics.h"
#include "xcp_daq/measlink.h"

namespace {

bool isDaqListNumber(int daqList) { return daqList >= 0 && daqList < MAX_NUMBER_DAQ_LISTS; }

using measlink_internal::Category;
using measlink_internal::debugLogEnabled;
using measlink_internal::Flush;
using measlink_internal::Level;
using measlink_internal::toDebugLog;

// A daqList outside the four lists would index past appData.daqList: such a call changes
// nothing and is only reported.
bool acceptDaqList(const char* operation, int daqList) {
    if (isDaqListNumber(daqList)) return true;
    if (debugLogEnabled()) {
        toDebugLog(Level::Warning, Category::Registration,
                   std::string(operation) + ": DAQ list number " + std::to_string(daqList) +
                       " is outside 0 to 3\n",
                   Flush::No);
    }
    return false;
}

// The task name held in a host variable object, which the host does not promise to terminate
// within its field.
std::string_view taskNameIn(const char (&field)[TVX_TASK_NAME_SIZE]) {
    return {field, ::strnlen(field, TVX_TASK_NAME_SIZE)};
}

// Marks a bound host variable as measured by this task when the task owns it. Kinds other than
// the three published ones are the host's and are left alone. Without a registered name no
// variable can be ours, so an unowned variable (empty task name) is not claimed either.
void flagOwnVariable(daq_variable& record) {
    if (record.object == nullptr || appData.registeredName.empty()) return;
    const std::string_view ours = appData.registeredName;
    switch (record.kind) {
        case TVX_KIND_INTEGER: {
            auto* object = static_cast<tvx_integer_object*>(record.object);
            if (taskNameIn(object->task_name) == ours) object->measured_flag = 1;
            break;
        }
        case TVX_KIND_REAL: {
            auto* object = static_cast<tvx_real_object*>(record.object);
            if (taskNameIn(object->task_name) == ours) object->measured_flag = 1;
            break;
        }
        case TVX_KIND_DOUBLE: {
            auto* object = static_cast<tvx_double_object*>(record.object);
            if (taskNameIn(object->task_name) == ours) object->measured_flag = 1;
            break;
        }
        default:
            break;
    }
}

// Every entry ever registered, so that an entry replaced in the tables, or left behind when
// appData is destroyed at exit, is still referenced: leak checkers that run after static
// destruction then see what is intended to live until the process ends, not a leak. The list
// itself is never destroyed. Control thread only, like registration.
void keepUntilExit(odt_table_entry* entry) {
    static auto* const registered = new std::vector<odt_table_entry*>;
    registered->push_back(entry);
}

}  // namespace

void measlink::addMeasurement(const std::string& name, int daqList, int odt, int odtEntry, int size,
                              unsigned char mode) {
    if (!acceptDaqList("addMeasurement", daqList)) return;

    // Lives until the process ends: the tables hold it without owning it.
    auto* entry = new odt_table_entry;
    keepUntilExit(entry);

    if (appData.odtTableFile.is_open()) {
        appData.odtTableFile << std::dec << name << ',' << daqList << ',' << odt << ',' << odtEntry
                             << ',' << size << ',' << static_cast<int>(mode) << '\n'
                             << std::flush;
    }

    std::lock_guard<std::mutex> guard(XCPDAQAppData_mutex);
    xcpDAQList& list = appData.daqList[daqList];

    // Positions are worked out in 64 bits and wrap when narrowed: registration sets no limit on
    // the numbers passed, and the decoder checks every position against the packet.
    int startByte = 2;  // byte 0 is the PID, byte 1 the DAQ list number
    if (!list.odtEntries.empty() && odtEntry != 0) {
        const int previousEntry = static_cast<int>(int64_t{odtEntry} - 1);
        auto previous = list.odtEntries.find({odt, previousEntry});
        if (previous != list.odtEntries.end()) {
            startByte = static_cast<int>(int64_t{previous->second->endByte} + 1);
        } else {
            startByte = 0;
            if (debugLogEnabled()) {
                // No line end: the next line of the log follows on this one.
                toDebugLog(Level::Warning, Category::Registration,
                           "failed to find previous odtEntry found : " + std::to_string(odtEntry) +
                               "  instead of " + std::to_string(previousEntry),
                           Flush::No);
            }
        }
    }

    entry->daqListIndex = daqList;
    entry->name = name;
    entry->odt = odt;
    entry->odtEntry = odtEntry;
    entry->size = size;
    entry->mode = mode;
    entry->startByte = startByte;
    entry->endByte = static_cast<int>(int64_t{size} + startByte - 1);
    entry->byteOrder = 0;
    entry->auxInt1 = 0;
    entry->auxInt2 = 0;
    entry->reserved = 0;
    entry->factor = 0.0;
    entry->offset = 0.0;
    entry->minimum = 0.0;
    entry->maximum = 0.0;
    entry->hostVar = nullptr;
    entry->dataType = MEASUREMENT_UNSIGNED;

    const int status = TVAPI_DAQ_find_var(entry->name.c_str(), &entry->hostVar);
    if ((status & 0xFFFF) == 0 && entry->hostVar != nullptr) {
        flagOwnVariable(*entry->hostVar);
        if (debugLogEnabled()) {
            toDebugLog(Level::Debug, Category::Registration,
                       "Tovrix Variable Name: " + entry->name + " found \n", Flush::No);
        }
    }

    OdtTableInfo& summary = list.odtInfo[odt];
    summary.odtLength = int64_t{entry->endByte} + 1;
    ++summary.entryCount;
    list.odtEntries[{odt, odtEntry}] = entry;
    list.entriesByName[name] = entry;
}

void measlink::addComputeMethod(const std::string& name, int daqList, int auxInt1, double factor,
                                double offset, int auxInt2, int byteOrder, double minimum,
                                double maximum) {
    if (!acceptDaqList("addComputeMethod", daqList)) return;

    if (appData.odtTableFile.is_open()) {
        // The reals leave the stream in fixed notation with 4 decimals; integers stay decimal.
        std::ofstream& table = appData.odtTableFile;
        table << std::dec << name << ',' << daqList << ',' << auxInt1 << ',' << std::fixed
              << std::showpoint << std::setprecision(4) << factor << ',' << offset << ',' << auxInt2
              << ',' << byteOrder << ',' << minimum << ',' << maximum << std::dec << '\n'
              << std::flush;
    }

    std::map<std::string, odt_table_entry*>& byName = appData.daqList[daqList].entriesByName;
    auto found = byName.find(name);
    if (found == byName.end()) return;
    odt_table_entry& entry = *found->second;
    entry.auxInt1 = auxInt1;
    entry.factor = factor;
    entry.offset = offset;
    entry.auxInt2 = auxInt2;
    entry.byteOrder = byteOrder;
    entry.minimum = minimum;
    entry.maximum = maximum;
}
