// What the simulator's truth file says of xcp_task's sample times: each counter_u64 value of the
// CSV is the ECU time of its sample, which the truth file maps to the host time at which the
// sample was taken. Also a spec file of one list that measures counter_u64 alone.
#ifndef TESTS_TASK_PROGRAM_SAMPLING_TRUTH_H
#define TESTS_TASK_PROGRAM_SAMPLING_TRUTH_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/csv_file.h"

namespace testing_support {

struct SampleTruth {
    int daq = 0;
    int64_t trueNs = 0;    // when the slave took the sample, on the host clock
    int64_t sampleNs = 0;  // the sample time xcp_task gave it
    int64_t errorNs() const { return sampleNs - trueNs; }
};

// Every counter_u64 value of `csv` that the truth file knows, in the CSV's order.
inline std::vector<SampleTruth> samplesAgainstTruth(const std::filesystem::path& csv,
                                                    const std::filesystem::path& truthFile) {
    std::map<uint64_t, int64_t> truth;
    std::ifstream in(truthFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.find(',');
        truth[std::stoull(line.substr(0, comma))] = std::stoll(line.substr(comma + 1));
    }
    std::vector<SampleTruth> samples;
    test_support::forEachCsvRow(
        csv.string(), test_support::CsvEnd::Whole, [&](const test_support::CsvRow& row) {
            uint64_t ecuTime = 0;
            if (row.name != "counter_u64" || !test_support::parseWhole(row.value, ecuTime)) return;
            const auto found = truth.find(ecuTime);
            if (found == truth.end()) return;
            samples.push_back({row.daq, found->second, row.timeNs});
        });
    return samples;
}

inline int64_t largestError(const std::vector<SampleTruth>& samples) {
    int64_t largest = 0;
    for (const SampleTruth& s : samples)
        largest = std::max<int64_t>(largest, std::llabs(s.errorNs()));
    return largest;
}

// A spec file for the simulator at 127.0.0.1:port with its A2L file `a2l`: one list on
// `trigger`, measuring counter_u64 alone.
inline std::string specOfOneList(int port, const std::filesystem::path& a2l,
                                 const std::string& trigger) {
    return "@REG_NAME\nsampletimes\n@XCP_SERVER\n127.0.0.1:" + std::to_string(port) +
           "\n@A2L_FILE\n" + a2l.filename().string() + "\n@A2L_FILEPATH\n" +
           a2l.parent_path().string() + "/\n@LIST1\nalone DAQ " + trigger +
           "\ncounter_u64 A_UINT64 -\n$\n";
}

}  // namespace testing_support

#endif
