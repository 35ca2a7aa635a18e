// Several A2L files at once through the reader's /include resolution and the expansion of arrays
// and structures. The input is the main file, then any number of further files, each beginning
// with a line "//@file NAME" (an A2L comment, so that a seed reads as the files it holds); the
// files are kept in memory and nothing else is read. A2lError is the reader's way of refusing a
// file, and it must name one of the files and a line; any other exception, a crash or a hang is a
// finding. What is read must hold together: every measurement under its own name in one of the
// files, every group's elements present and named after the group.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "xcp_master/a2l_include.h"
#include "xcp_master/a2l_layout.h"
#include "xcp_master/a2l_reader.h"
#include "xcp_master/a2l_syntax.h"

namespace {

const std::string kMain = "main.a2l";
constexpr std::string_view kMarker = "//@file ";

void check(bool condition) {
    if (!condition) __builtin_trap();
}

std::map<std::string, std::string> splitFiles(std::string_view input) {
    std::map<std::string, std::string> files;
    std::string name = kMain;
    size_t at = 0;
    for (;;) {
        const size_t marker = input.find(kMarker, at);
        files[name].append(
            input.substr(at, marker == std::string_view::npos ? input.npos : marker - at));
        if (marker == std::string_view::npos) break;
        const size_t nameAt = marker + kMarker.size();
        const size_t end = std::min(input.find('\n', nameAt), input.size());
        name = std::string(input.substr(nameAt, end - nameAt));
        at = end;
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::map<std::string, std::string> files =
        splitFiles(std::string_view(reinterpret_cast<const char*>(data), size));
    const xcptask::A2lIncludeSource source = [&files](const std::string& path, uint64_t limit,
                                                      std::string& text) {
        const auto found = files.find(path);
        if (found == files.end()) return std::string("No such file or directory");
        if (found->second.size() > limit) return std::string("it is larger than the limit");
        text = found->second;
        return std::string();
    };
    auto isFile = [&files](std::string_view name) {
        for (const auto& [path, text] : files) {
            if (name == xcptask::includedPath(kMain, path)) return true;
        }
        return name == kMain;
    };
    try {
        const xcptask::A2lFile a2l = xcptask::readA2lText(files.at(kMain), kMain, source);
        check(a2l.groupElements.size() <= xcptask::kMaxA2lElements);
        for (const auto& [name, m] : a2l.measurements) {
            check(name == m.name);
            check(isFile(m.file));
        }
        // Every group's range, and the elements of the first few: nested groups share their
        // elements, so looking up every group's whole range would cost elements x depth
        // lookups per input, which a deep structure makes seconds.
        size_t looked = 0;
        for (const auto& [name, range] : a2l.groups) {
            check(range.first + range.count <= a2l.groupElements.size());
            if (range.count > 1024 || ++looked > 16) continue;
            for (const xcptask::A2lMeasurement* m : a2l.measurementsNamed(name)) {
                check(m->name.starts_with(name) && m->name.size() > name.size());
            }
        }
    } catch (const xcptask::A2lError& error) {
        const std::string_view what = error.what();
        const size_t colon = what.find(':');
        check(colon != std::string_view::npos && isFile(what.substr(0, colon)));
    }
    return 0;
}
