// What the task program hands the live view of --web: the plan's lists and signals at the start,
// every value the decoder writes (on the measurement worker: a few stores into a bounded ring,
// never a wait), and the run's figures from the control thread.
#ifndef OUTPUTS_WEB_PUBLISHER_H
#define OUTPUTS_WEB_PUBLISHER_H

#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/outputs/live_display.h"
#include "tools/web_view/web_view.h"
#include "xcp_master/measurement_plan.h"

namespace xcptask {

class WebPublisher {
public:
    WebPublisher(const MeasurementPlan& plan, const std::string& slave);

    // Serves on "[ADDR:]PORT"; false with the reason when it cannot.
    bool start(const std::string& address, std::string& why);
    std::string url() const { return view_.url(); }

    // Measurement worker only.
    void take(const char* name, bool isInteger, int32_t integerValue, double realValue,
              const timespec& sampleTime);

    // Control thread: the figures of the live display, with the library's queue and clock
    // correlation as they are now.
    void publish(const LiveFigures& figures, uint64_t refusedAtStart);
    void message(const std::string& text) { view_.addMessage(text); }
    // After the worker has been joined: the pages get the last values and the end.
    void finish() { view_.finish(); }

private:
    webview::WebView view_;
    // The host runtime hands each variable's name from the same place every time, and the
    // decoder writes the variables in the same order every cycle: the worker first guesses the
    // signal that followed the previous one last time, then looks the pointer up.
    struct Follower {
        const char* name = nullptr;
        size_t index = 0;
    };
    std::unordered_map<const char*, size_t> byPointer_;
    std::vector<Follower> followers_;  // per signal, and one for the start
    size_t previous_ = 0;
};

std::unique_ptr<WebPublisher> makeWebPublisher(const MeasurementPlan& plan,
                                               const std::string& slave);

}  // namespace xcptask

#endif
