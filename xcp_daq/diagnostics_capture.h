// Test seam of the diagnostic channel: a sink that keeps every line the channel writes while it
// lives, with its level, category, output and exact bytes.
//
// By default the lines for standard output and standard error are kept instead of written, so
// that a test sees them without their reaching the test's own output; the debug log and the
// host's error log are written as always. Create and destroy it only while no other thread can
// write a line (no worker, no producer, no receive thread), like any attach of a sink.
#ifndef MEASLINK_DIAGNOSTICS_CAPTURE_H
#define MEASLINK_DIAGNOSTICS_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "xcp_daq/diagnostics.h"

namespace measlink_internal {

class CapturedDiagnostics final : public DiagnosticSink {
public:
    struct Line {
        Level level;
        Category category;
        Output output;
        std::string bytes;
        std::string source;  // HostErrorLog only, like line and the codes
        int line;
        int code1;
        int code2;
    };

    enum class StandardStreams : bool { Held, Written };

    explicit CapturedDiagnostics(StandardStreams streams = StandardStreams::Held) {
        attachDiagnosticSink(this, streams == StandardStreams::Held);
    }
    ~CapturedDiagnostics() { detachDiagnosticSink(); }
    CapturedDiagnostics(const CapturedDiagnostics&) = delete;
    CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

    void receive(const DiagnosticLine& line) noexcept override {
        try {
            std::lock_guard<std::mutex> guard(lock_);
            kept_.push_back({line.level, line.category, line.output, std::string(line.bytes),
                             line.source != nullptr ? line.source : "", line.line, line.code1,
                             line.code2});
        } catch (...) {
            // A test out of memory loses the line; its expectations will say so.
        }
    }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> guard(lock_);
        return kept_;
    }
    // The bytes of every line for `output`, in order, as the stream would hold them.
    std::string text(Output output) const {
        std::lock_guard<std::mutex> guard(lock_);
        std::string all;
        for (const Line& line : kept_) {
            if (line.output == output) all += line.bytes;
        }
        return all;
    }
    std::string standardOutput() const { return text(Output::StandardOutput); }

private:
    mutable std::mutex lock_;
    std::vector<Line> kept_;
};

}  // namespace measlink_internal

#endif
