// measlink_replay: replays a file of recorded DAQ frames (the frame dump file of a measurement, or
// any file in the replay record format) through measlink::readFrameData, and either decodes every
// frame with the registration of a spec file and a measurement list, printing each host variable
// write, or prints the frames as hexadecimal lines. See README.md.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/standin/tovrix_standin.h"
#include "tools/command_line/command_line.h"
#include "tools/outputs/mdf_description_text.h"
#include "tools/outputs/mdf_recording.h"
#include "tools/outputs/value_recorder.h"
#include "tools/replay/measurement_list.h"
#include "xcp_daq/measlink.h"
#include "xcp_daq/measlink_replay.h"

namespace {

constexpr int EXIT_BAD_INPUT = 2;
// As xcp_task's code for data lost: the recording ends inside its last record.
constexpr int EXIT_DATA_LOST = 5;

// Whether the record whose count line starts at `offset` of the frame file announces more bytes
// than the `read` that the library gave for it: the file ended inside it. The count line is read
// as the library reads it ("%d": blanks, a sign, digits; no number is 0).
bool recordCut(const std::string& path, std::streamoff offset, int64_t read) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    const long long announced = std::strtoll(line.c_str(), nullptr, 10);
    return announced > read;
}

// "SECONDS" or "SECONDS.FRACTION", at most nine fraction digits.
bool parseTimeBase(const std::string& text, timespec& out) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() || fraction.size() > 9) return false;
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    if (error != std::errc() || end != whole.data() + whole.size() || seconds <= 0) return false;
    fraction.append(9 - fraction.size(), '0');
    long nanoseconds = 0;
    const auto [fractionEnd, fractionError] =
        std::from_chars(fraction.data(), fraction.data() + fraction.size(), nanoseconds);
    if (fractionError != std::errc() || fractionEnd != fraction.data() + fraction.size()) {
        return false;
    }
    out = {static_cast<time_t>(seconds), nanoseconds};
    return true;
}

std::string realText(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string hexLine(const std::vector<uint8_t>& frame) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i > 0) line += ' ';
        line += kDigits[frame[i] >> 4];
        line += kDigits[frame[i] & 0x0f];
    }
    return line;
}

void splitPath(const std::string& path, std::string& directory, std::string& name) {
    const std::size_t slash = path.rfind('/');
    directory = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loads the spec file and registers every measurement of the list with a stand-in host
// variable of its name, owned by the spec file's registered task.
bool configure(measlink& object, const std::string& specPath, const std::string& listPath,
               replay::MeasurementList& list) {
    if (!specPath.empty()) {
        std::string directory, name;
        splitPath(specPath, directory, name);
        object.setSpecFileName(name, directory);
        if (measlink::readSpecs(specPath.c_str()) != 1) {
            std::cerr << "measlink_replay: cannot read the spec file " << specPath << "\n";
            return false;
        }
    }
    std::ifstream listFile(listPath);
    if (!listFile) {
        std::cerr << "measlink_replay: cannot open the measurement list " << listPath << "\n";
        return false;
    }
    std::string error;
    if (!replay::readMeasurementList(listFile, list, error)) {
        std::cerr << "measlink_replay: " << listPath << ": " << error << "\n";
        return false;
    }
    for (const replay::MeasurementLine& line : list.lines) {
        tovrix_standin::define_variable(line.name, line.kind, appData.registeredName);
        measlink::addMeasurement(line.name, line.daqList, line.odt, line.entry, line.size,
                                 line.mode);
        measlink::addComputeMethod(line.name, line.daqList, 0, line.factor, line.offset, 0,
                                   line.byteOrder, line.minimum, line.maximum);
        if (line.dataType) measlink::setMeasurementType(line.name, line.daqList, *line.dataType);
    }
    return true;
}

int run(int argc, char** argv) {
    commandline::App app{
        "Replays recorded DAQ frames through the decoder, or prints them as hex lines."};
    std::string framesPath, specPath, listPath, timeBaseText, csvPath, mdfPath;
    bool hex = false;
    // Files are checked where they are opened, which names them and exits with status 2.
    app.addOption("frames", framesPath, "file of frame records (a frame dump file)").required();
    app.addOption("-s,--spec", specPath, "measurement spec file");
    app.addOption("-m,--measurements", listPath,
                  "measurement list (see README.md); default: FRAMES.measurements, which "
                  "xcp_task --record writes beside the recording");
    app.addOption("--time-base", timeBaseText,
                  "sample time base as SECONDS[.FRACTION]; default: the measurement list's "
                  "time_base, else the wall clock at the first frame, as the worker takes it");
    app.addFlag("--hex", hex, "print each frame as one line of hexadecimal bytes");
    app.addOption("--csv", csvPath,
                  "write every decoded value to this file as xcp_task --csv does "
                  "(time_ns,daq,name,value,unit)")
        .excludes("--hex");
    app.addOption("--mdf", mdfPath,
                  "write the decoded values into an ASAM MDF 4.1 file as xcp_task --mdf does "
                  "(the measurement list of xcp_task --record describes it)")
        .excludes("--hex");
    if (const std::optional<int> code = app.parse(argc, argv)) return *code;

    timespec firstSampleTime{0, 0};
    if (!timeBaseText.empty() && !parseTimeBase(timeBaseText, firstSampleTime)) {
        std::cerr << "measlink_replay: bad --time-base " << timeBaseText << "\n";
        return EXIT_BAD_INPUT;
    }
    if (!hex && listPath.empty()) {
        const std::string beside = framesPath + ".measurements";
        if (access(beside.c_str(), F_OK) == 0) {
            listPath = beside;
        } else {
            std::cerr << "measlink_replay: decoding needs --measurements, or the measurement "
                         "list "
                      << beside << " beside the recording (or use --hex)\n";
            return EXIT_BAD_INPUT;
        }
    }

    measlink object;
    replay::MeasurementList list;
    if (!hex && !configure(object, specPath, listPath, list)) return EXIT_BAD_INPUT;
    if (timeBaseText.empty() && !list.timeBase.empty() &&
        !parseTimeBase(list.timeBase, firstSampleTime)) {
        std::cerr << "measlink_replay: " << listPath << ": bad time_base " << list.timeBase << "\n";
        return EXIT_BAD_INPUT;
    }

    // The CSV file of xcp_task, written by its own writer: with the list that the run wrote
    // beside its recording, the same file again.
    xcptask::ValueRecorder csv;
    if (!csvPath.empty()) {
        for (const replay::MeasurementLine& line : list.lines) {
            const auto columns = list.csv.find(line.name);
            const replay::CsvColumns c =
                columns == list.csv.end() ? replay::CsvColumns{} : columns->second;
            const auto conversion = list.conversions.find(line.name);
            csv.setSignal(
                line.name, line.daqList, c.unit, c.wholeNumbers,
                conversion == list.conversions.end()
                    ? nullptr
                    : std::make_shared<const xcptask::TaskConversion>(conversion->second));
        }
        xcptask::OutputRefusal refusal;
        if (!csv.openCsv(csvPath, refusal)) {
            std::cerr << "measlink_replay: " << refusal.after("cannot write the CSV file") << "\n";
            return EXIT_BAD_INPUT;
        }
    }

    // The run's MDF file, from the description its measurement list carries.
    xcptask::MdfRecording mdf;
    if (!mdfPath.empty()) {
        if (list.mdf.empty()) {
            std::cerr << "measlink_replay: " << listPath
                      << " holds no MDF description (written by xcp_task --record of this "
                         "version)\n";
            return EXIT_BAD_INPUT;
        }
        mdf4::FileDescription file;
        file.programId = "xcp_task";
        file.toolId = "measlink_replay";
        file.toolVendor = "measlink";
        file.toolVersion = MEASLINK_VERSION;
        for (const std::string& line : list.mdf) {
            std::string error;
            if (!xcptask::readMdfDescriptionLine(line, file, error)) {
                std::cerr << "measlink_replay: " << listPath << ": " << error << "\n";
                return EXIT_BAD_INPUT;
            }
        }
        std::string error;
        if (!mdf.start(mdfPath, file, error)) {
            std::cerr << "measlink_replay: cannot write the MDF file: " << error << "\n";
            return EXIT_BAD_INPUT;
        }
    }

    measlink_set_replay_path(framesPath.c_str());
    if (!object.openReadFrameData()) {
        std::cerr << "measlink_replay: cannot open " << framesPath << "\n";
        return EXIT_BAD_INPUT;
    }

    uint64_t frameNumber = 0;
    uint64_t writes = 0;
    tovrix_standin::set_write_observer([&](const tovrix_standin::Write& write) {
        char stamp[48];
        (void)std::snprintf(stamp, sizeof stamp, "%lld.%09ld",
                            static_cast<long long>(write.sampleTime.tv_sec),
                            write.sampleTime.tv_nsec);
        std::cout << frameNumber << ' ' << write.name << ' '
                  << (write.isInteger ? std::to_string(write.integerValue)
                                      : realText(write.realValue))
                  << ' ' << stamp << '\n';
        ++writes;
        if (!csvPath.empty()) {
            csv.record({write.name, write.isInteger, write.integerValue, write.realValue,
                        write.sampleTime});
        }
        if (mdf.started()) {
            mdf.take(xcptask::RecordedValue{write.name, write.isInteger, write.integerValue,
                                            write.realValue, write.sampleTime});
        }
    });

    // readFrameData gives 0 at the end of the file, and also for a record that holds no value;
    // only the first ends the replay.
    bool lastRecordCut = false;
    for (;;) {
        std::vector<uint8_t> frame;
        const std::streamoff recordStart = appData.frameReadFile.tellg();
        const int64_t read = measlink::readFrameData(&frame, 0);
        if (appData.frameReadFile.eof() && recordStart >= 0) {
            lastRecordCut = recordCut(framesPath, recordStart, read);
        }
        if (read == 0) {
            if (appData.frameReadFile.eof()) break;
            continue;
        }
        ++frameNumber;
        if (hex) {
            std::cout << hexLine(frame) << '\n';
            continue;
        }
        if (firstSampleTime.tv_sec == 0) clock_gettime(CLOCK_REALTIME, &firstSampleTime);
        measlink::processFrame(frame, &firstSampleTime);
    }
    tovrix_standin::set_write_observer({});
    std::cout << std::flush;
    if (mdf.started()) {
        std::string error;
        if (!mdf.finish(error)) {
            std::cerr << "measlink_replay: writing the MDF file " << mdfPath << " failed: " << error
                      << "\n";
            return EXIT_BAD_INPUT;
        }
    }
    if (!csvPath.empty() && !csv.closeCsv()) {
        std::cerr << "measlink_replay: writing the CSV file " << csvPath << " failed\n";
        return EXIT_BAD_INPUT;
    }
    std::cerr << "measlink_replay: " << frameNumber << " frames";
    if (!hex) std::cerr << ", " << writes << " writes";
    std::cerr << "\n";
    if (lastRecordCut) {
        std::cerr << "measlink_replay: data lost: " << framesPath
                  << " ends inside its last record\n";
        return EXIT_DATA_LOST;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "measlink_replay: " << error.what() << "\n";
        return EXIT_BAD_INPUT;
    }
}
