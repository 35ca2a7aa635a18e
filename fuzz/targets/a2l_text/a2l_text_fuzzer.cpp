// A2L text through the task program's reader, then every measurement it took through the
// resolution of its compute method and the task program's conversion of a few raw values. A2lError
// is the reader's way of refusing a file; any other exception, a crash or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xcp_master/a2l_reader.h"
#include "xcp_master/a2l_syntax.h"
#include "xcp_master/conversion.h"

namespace {

const std::string kPath = "fuzz.a2l";

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const xcptask::A2lFile a2l = xcptask::readA2lText(text, kPath);
        for (const auto& [name, measurement] : a2l.measurements) {
            check(name == measurement.name);
            const int size = xcptask::a2lDataTypeSize(measurement.dataType);
            check(size == 0 || size == 1 || size == 2 || size == 4 || size == 8);
            const xcptask::ComputeMethod method = xcptask::resolveComputeMethod(a2l, measurement);
            (void)xcptask::conversionKeepsIntegers(method);
            if (method.task) {
                for (double raw : {0.0, 1.0, -1.0, 19.5, 255.0, 1e300}) {
                    if (method.task->kind != xcptask::TaskConversion::Kind::Library) {
                        (void)method.task->physical(raw);
                    }
                    (void)method.task->text(raw);
                }
            }
        }
        for (const auto& [name, method] : a2l.compuMethods) check(name == method.name);
        for (const xcptask::A2lEvent& event : a2l.events) {
            (void)event.periodNs();
            check(a2l.findEvent(event.name) != nullptr);
        }
    } catch (const xcptask::A2lError& error) {
        // Every refusal names the file and a line.
        check(std::string_view(error.what()).starts_with(kPath + ":"));
    }
    return 0;
}
