// The live view of --web as a sink: the plan's lists and signals at the start, every value the
// decoder writes (on the measurement worker: a few stores into a bounded ring, never a wait),
// and the run's figures from the control thread.
#ifndef OUTPUTS_WEB_PUBLISHER_H
#define OUTPUTS_WEB_PUBLISHER_H

#include <memory>
#include <string>
#include <vector>

#include "tools/outputs/live_figures.h"
#include "tools/web_view/web_view.h"
#include "xcp_master/measurement_plan.h"
#include "xcp_master/measurement_sink.h"

namespace xcptask {

class WebPublisher final : public MeasurementSink {
public:
    WebPublisher(const MeasurementPlan& plan, const std::string& slave);

    // Serves on "[ADDR:]PORT", answering requests that name it by one of the usual names or one
    // of `hostNames`; false with the reason when it cannot.
    bool start(const std::string& address, const std::vector<std::string>& hostNames,
               std::string& why);
    std::string url() const { return view_.url(); }

    // Measurement worker only. The view's signals are the plan's in the same order, so that a
    // value's signal index is the view's.
    void take(const MeasuredValue& value) override;

    // Control thread: the figures of the live display, with the library's queue and clock
    // correlation as they are now.
    void publish(const LiveFigures& figures, uint64_t refusedAtStart);
    void message(const std::string& text) { view_.addMessage(text); }
    // After the worker has been joined: the pages get the last values and the end.
    void finish() { view_.finish(); }

    // What GET /api/signals answers now, for the tests.
    std::string signalsJson() const { return view_.signalsJson(); }

private:
    webview::WebView view_;
};

std::unique_ptr<WebPublisher> makeWebPublisher(const MeasurementPlan& plan,
                                               const std::string& slave);

}  // namespace xcptask

#endif
