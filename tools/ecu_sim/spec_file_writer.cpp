#include "tools/ecu_sim/spec_file_writer.h"

#include <sstream>

#include "tools/ecu_sim/signals.h"

namespace ecusim {

std::vector<SpecList> defaultSpecLists(bool benchList) {
    return {
        {benchList ? "bench" : "fast",
         benchList ? "event_bench" : "event_1ms",
         {"counter_u8", "counter_u16", "counter_u32", "counter_u64"}},
        {"medium", "event_10ms", {"ramp", "sine_f32", "sine_f64"}},
        {"slow", "event_100ms", {"temperature", "pressure"}},
    };
}

std::string specText(const SpecParams& params) {
    std::ostringstream out;
    out << "@REG_NAME\n" << params.taskName << "\n";
    out << "@XCP_SERVER\n" << params.serverAddress << ":" << params.port << "\n";
    out << "@A2L_FILE\n" << params.a2lFileName << "\n";
    out << "@A2L_FILEPATH\n" << params.a2lDirectory << "\n";
    for (size_t i = 0; i < params.lists.size(); ++i) {
        const SpecList& list = params.lists[i];
        out << "@LIST" << i + 1 << "\n" << list.name << " DAQ " << list.trigger << "\n";
        for (const std::string& name : list.signals) {
            const SignalInfo* signal = findSignal(name);
            out << name << " " << (signal ? a2lTypeName(signal->type) : "UNKNOWN") << " -\n";
        }
        out << "$\n";
    }
    return out.str();
}

std::string checkSpecWord(const std::string& what, const std::string& word, size_t maxLength) {
    if (word.empty()) return what + " is empty";
    if (word.size() > maxLength)
        return what + " is longer than " + std::to_string(maxLength) + " characters: " + word;
    if (word[0] == '$' || word[0] == '@') return what + " must not begin with '$' or '@': " + word;
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == ',' || c == ':' || c == 0x7F)
            return std::string(what)
                .append(" must be one word without blanks, commas or colons: ")
                .append(word);
    }
    return {};
}

}  // namespace ecusim
