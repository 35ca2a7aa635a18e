#include "xcp_master/replay_list_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "xcp_master/conversion.h"
#include "xcp_master/conversion_record.h"
#include "xcp_master/safe_output_path.h"
#include "xcp_master/xcp_protocol.h"

namespace xcptask {
namespace {

// The shortest text that reads back as the same double.
std::string exact(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A unit stays on its csv line.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

const char* dataTypeWord(RawType type) {
    switch (type) {
        case RawType::Signed:
            return "signed";
        case RawType::Float32:
            return "float32";
        case RawType::Float64:
            return "float64";
        case RawType::Unsigned:
            break;
    }
    return "unsigned";
}

}  // namespace

std::string replayListPathFor(const std::string& recordingPath) {
    return recordingPath + ".measurements";
}

std::string timeBaseText(const timespec& timeBase) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(timeBase.tv_sec),
                  timeBase.tv_nsec);
    return text;
}

std::string replayListText(const MeasurementPlan& plan, const std::optional<timespec>& timeBase) {
    std::string text =
        "# The measurements of this recording, written by xcp_task for measlink_replay.\n";
    if (timeBase) text += "time_base " + timeBaseText(*timeBase) + "\n";
    text += "# name daqList odt entry size mode factor offset byteOrder min max kind dataType\n";
    // Every list is registered time-stamped, as the task configures the slave.
    char mode[8];
    std::snprintf(mode, sizeof mode, " 0x%02x ", xcp::DAQ_LIST_MODE_TIMESTAMP);
    for (const PlannedList& list : plan.lists) {
        for (const PackedOdt& odt : list.odts) {
            for (const int index : odt.signals) {
                const PlannedSignal& s = list.signals[static_cast<size_t>(index)];
                text += s.name + ' ' + std::to_string(list.daqList) + ' ' + std::to_string(s.odt) +
                        ' ' + std::to_string(s.entry) + ' ' + std::to_string(s.registeredSize()) +
                        mode + exact(s.compute.factor) + ' ' + exact(s.compute.offset) + ' ' +
                        std::to_string(s.byteOrder) + ' ' + exact(s.compute.minimum) + ' ' +
                        exact(s.compute.maximum) + ' ' +
                        (s.hostKind == kHostKindInteger ? "integer" : "real") + ' ' +
                        dataTypeWord(s.rawType) + '\n';
                // How the CSV writes it: the replay's --csv gives the run's file again.
                text += "csv " + s.name + ' ' +
                        (hasWholeValues(s.measurement.dataType, s.compute) ? "whole" : "real") +
                        (s.compute.unit.empty() ? "" : " " + oneLine(s.compute.unit)) + '\n';
                if (s.compute.task) text += conversionRecordLines(s.name, *s.compute.task);
            }
        }
    }
    return text;
}

bool writeReplayList(const std::string& path, const MeasurementPlan& plan,
                     const std::optional<timespec>& timeBase, std::string& error,
                     const std::string& appendix) {
    OutputRefusal refusal;
    const int fd = openOutputFile(path, {}, refusal);
    if (fd < 0) {
        error = refusal.after("cannot write the measurement list");
        return false;
    }
    const std::string text = replayListText(plan, timeBase) + appendix;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const int why = done < text.size() ? (errno != 0 ? errno : ENOSPC) : 0;
    if (::close(fd) != 0 || why != 0) {
        error = "cannot write the measurement list " + path + ": " +
                std::strerror(why != 0 ? why : errno);
        return false;
    }
    return true;
}

}  // namespace xcptask
