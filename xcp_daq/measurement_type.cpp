// The raw data type of a registered measurement (unsigned, signed, binary32, binary64).
#include <string>

#include "xcp_daq/diagnostics.h"
#include "xcp_daq/measlink_internal.h"

namespace measlink_internal {

bool dataTypeFitsSize(measurementDataType type, int size) {
    switch (type) {
        case MEASUREMENT_UNSIGNED:
        case MEASUREMENT_SIGNED:
            return size == 1 || size == 2 || size == 4 || size == 8;
        case MEASUREMENT_FLOAT32:
            return size == 4;
        case MEASUREMENT_FLOAT64:
            return size == 8;
    }
    return false;
}

}  // namespace measlink_internal

namespace {

using measlink_internal::Category;
using measlink_internal::debugLogEnabled;
using measlink_internal::Flush;
using measlink_internal::Level;
using measlink_internal::toDebugLog;

const char* typeName(measurementDataType type) {
    switch (type) {
        case MEASUREMENT_UNSIGNED:
            return "unsigned";
        case MEASUREMENT_SIGNED:
            return "signed";
        case MEASUREMENT_FLOAT32:
            return "float32";
        case MEASUREMENT_FLOAT64:
            return "float64";
    }
    return "unknown";
}

}  // namespace

void measlink::setMeasurementType(const std::string& name, int daqList, measurementDataType type) {
    // Like the other registration calls, the line records the call as made, before any check.
    if (appData.odtTableFile.is_open()) {
        appData.odtTableFile << name << ',' << daqList << ',' << static_cast<int>(type) << '\n'
                             << std::flush;
    }

    std::lock_guard<std::mutex> guard(XCPDAQAppData_mutex);
    if (daqList < 0 || daqList >= MAX_NUMBER_DAQ_LISTS) {
        if (debugLogEnabled()) {
            toDebugLog(Level::Warning, Category::Registration,
                       "setMeasurementType: " + name + " not set: DAQ list " +
                           std::to_string(daqList) + " out of range\n",
                       Flush::Yes);
        }
        return;
    }
    const auto& byName = appData.daqList[daqList].entriesByName;
    const auto found = byName.find(name);
    if (found == byName.end() || found->second == nullptr) {
        if (debugLogEnabled()) {
            toDebugLog(Level::Warning, Category::Registration,
                       "setMeasurementType: " + name + " not set: not registered in DAQ list " +
                           std::to_string(daqList) + "\n",
                       Flush::Yes);
        }
        return;
    }
    odt_table_entry& entry = *found->second;
    if (!measlink_internal::dataTypeFitsSize(type, entry.size)) {
        if (debugLogEnabled()) {
            toDebugLog(Level::Warning, Category::Registration,
                       "setMeasurementType: " + name + " refused type " +
                           std::to_string(static_cast<int>(type)) + " (" + typeName(type) +
                           ") for size " + std::to_string(entry.size) + "; keeps type " +
                           std::to_string(static_cast<int>(entry.dataType)) + " (" +
                           typeName(entry.dataType) + ")\n",
                       Flush::Yes);
        }
        return;
    }
    entry.dataType = type;
}
