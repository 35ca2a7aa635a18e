// The measurement spec file that lets the system's spec reader measure the simulated ECU
// without hand-editing: the task's registered name, the server's address and bound port, the
// A2L file's name and directory, and DAQ lists of the ECU's signals.
//
//   @REG_NAME / <task name>
//   @XCP_SERVER / <address>:<port>
//   @A2L_FILE / <A2L file name>
//   @A2L_FILEPATH / <A2L directory, ending with '/'>
//   @LISTn / "<list name> DAQ <event channel name>" / "<signal> <A2L data type> -" ... / "$"
#ifndef ECUSIM_SPEC_FILE_WRITER_H
#define ECUSIM_SPEC_FILE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace ecusim {

struct SpecList {
    std::string name;
    std::string trigger;  // an event channel's name
    std::vector<std::string> signals;
};

// The lists the spec file carries:
//   @LIST1 fast on event_1ms (event_bench with `benchList`): counter_u8 counter_u16
//          counter_u32 counter_u64 (named bench on event_bench)
//   @LIST2 medium on event_10ms: ramp sine_f32 sine_f64
//   @LIST3 slow on event_100ms: temperature pressure
std::vector<SpecList> defaultSpecLists(bool benchList);

struct SpecParams {
    std::string taskName = "xcpdaq";
    std::string serverAddress = "127.0.0.1";
    uint16_t port = 5555;
    std::string a2lFileName;   // without directory
    std::string a2lDirectory;  // ends with '/'
    std::vector<SpecList> lists;
};

std::string specText(const SpecParams& params);

// What the spec reader cannot read back as one word (empty, blanks, control characters, or a
// leading '$' or '@'), or longer than `maxLength`; empty when the word is fine.
std::string checkSpecWord(const std::string& what, const std::string& word, size_t maxLength);

}  // namespace ecusim

#endif
