// xcp_task --mqtt against a real mosquitto broker started here, with measlink_mqtt_dump as the
// subscriber: every value as the CSV has it, the decimated figures as computed from the CSV, a
// broker that goes away and comes back, TLS with certificates made here by openssl, a late
// subscriber that asks for a rebirth, and the death a killed master leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/mqtt/mosquitto_broker.h"
#include "tests/task_program/task_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test_support::Subprocess;

struct CsvValue {
    uint64_t timeNs;
    int daq;
    std::string name;
    std::string value;
    bool operator==(const CsvValue&) const = default;
};

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) out.push_back(field);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

// The rows of a CSV file of xcp_task or of the dump tool, header left out (the simulator's
// values and names hold no commas or quotes).
std::vector<std::vector<std::string>> rows(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> out;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) out.push_back(fields(line));
    return out;
}

std::vector<CsvValue> values(const fs::path& path) {
    std::vector<CsvValue> out;
    for (const auto& f : rows(path)) {
        out.push_back({std::stoull(f.at(0)), std::stoi(f.at(1)), f.at(2), f.at(3)});
    }
    return out;
}

class MqttRun : public testing_support::TaskRun {
protected:
    void SetUp() override {
        TaskRun::SetUp();
        broker = std::make_unique<mqtt_test::MosquittoBroker>(dir);
    }
    void TearDown() override {
        dump.reset();
        broker.reset();
        TaskRun::TearDown();
    }

    void startDump(std::vector<std::string> extra = {}, bool tls = false) {
        std::vector<std::string> argv = {MQTT_DUMP_PATH,
                                         "--broker",
                                         broker->url(tls),
                                         "--csv",
                                         (dir / "dump.csv").string(),
                                         "--events",
                                         (dir / "dump.events").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        dump = std::make_unique<Subprocess>(argv, (dir / "dump.out").string(),
                                            (dir / "dump.err").string());
        waitForEvent("CONNECTED");
    }

    std::string events() const { return Subprocess::read((dir / "dump.events").string()); }

    size_t eventCount(const std::string& what) const {
        const std::string all = events();
        size_t n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    }

    void waitForEvent(const std::string& what, size_t count = 1, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (eventCount(what) < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "no " << what << " in\n"
                                                             << events() << "\n"
                                                             << dump->err();
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    void stopDump() {
        dump->signal(SIGTERM);
        ASSERT_EQ(dump->wait(milliseconds(10000)), 0) << dump->err();
    }

    std::string edge() const { return "cell_" + std::to_string(getpid()); }

    void measure(std::vector<std::string> extra, const std::string& seconds = "2") {
        std::vector<std::string> args = {
            "--duration", seconds, "--csv", (dir / "values.csv").string(), "--mqtt-edge", edge()};
        args.insert(args.end(), extra.begin(), extra.end());
        startMeasuring(args);
    }

    std::unique_ptr<mqtt_test::MosquittoBroker> broker;
    std::unique_ptr<Subprocess> dump;
};

TEST_F(MqttRun, every_value_reaches_the_subscriber_exactly_as_the_csv_has_it) {
    ASSERT_TRUE(broker->start()) << broker->log();
    startSimulator();
    startDump();
    measure({"--mqtt", broker->url()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    waitForEvent("NDEATH " + edge());
    stopDump();

    const std::vector<CsvValue> expected = values(dir / "values.csv");
    const std::vector<CsvValue> got = values(dir / "dump.csv");
    ASSERT_GT(expected.size(), 5000u);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
    // Units, the origin and the births and deaths around the data.
    const auto first = rows(dir / "dump.csv").at(0);
    EXPECT_EQ(first.at(5), edge());
    EXPECT_EQ(first.at(6), "ECU_SIM");
    const std::string out = task->out();
    EXPECT_NE(out.find("MQTT values dropped: 0"), std::string::npos) << out;
    for (const std::string& e :
         {"NBIRTH " + edge() + " bdSeq 0", "DBIRTH " + edge() + "/ECU_SIM",
          "DDEATH " + edge() + "/ECU_SIM", "NDEATH " + edge() + " bdSeq 0"}) {
        EXPECT_EQ(eventCount(e), 1u) << e << " in\n" << events();
    }
    EXPECT_EQ(eventCount("SEQ_GAP"), 0u) << events();
}

// Signals whose conversions the task program computes: a verbal one goes as its texts (a value
// without one as its number), a table's fractional values as reals, never as the raw integer
// that the host variable holds.
TEST_F(MqttRun, verbal_and_tabular_values_reach_the_subscriber_as_the_csv_has_them) {
    ASSERT_TRUE(broker->start()) << broker->log();
    startSimulator();
    std::string a2lText = Subprocess::read(a2l().string());
    a2lText.insert(a2lText.find("  /end MODULE"), R"A2L(
    /begin COMPU_METHOD CM_GEAR "" TAB_VERB "%4.0" "" COMPU_TAB_REF VT_GEAR /end COMPU_METHOD
    /begin COMPU_VTAB VT_GEAR "" TAB_VERB 3 0 "park" 1 "reverse" 2 "neutral" /end COMPU_VTAB
    /begin COMPU_METHOD CM_TORQUE "" TAB_INTP "%7.2" "Nm" COMPU_TAB_REF T_TORQUE
    /end COMPU_METHOD
    /begin COMPU_TAB T_TORQUE "" TAB_INTP 3 0 0 5000 50 10000 200 /end COMPU_TAB
    /begin MEASUREMENT gear "" UBYTE CM_GEAR 0 0 0 255 ECU_ADDRESS 0x80000000 /end MEASUREMENT
    /begin MEASUREMENT torque "" UWORD CM_TORQUE 0 0 0 200 ECU_ADDRESS 0x80000010
    /end MEASUREMENT
)A2L");
    writeFile(dir / "conv.a2l", a2lText);
    const std::string simSpec = Subprocess::read(spec().string());
    const size_t server = simSpec.find("@XCP_SERVER\n");
    const std::string serverLine =
        simSpec.substr(server, simSpec.find('\n', server + 12) + 1 - server);
    const fs::path convSpec = dir / "conv.spc";
    writeFile(convSpec, "@REG_NAME\nxcpdaq\n" + serverLine +
                            "@A2L_FILE\nconv.a2l\n@A2L_FILEPATH\n" + dir.string() +
                            "/\n@LIST1\nconv DAQ event_1ms\ngear UBYTE -\n" +
                            "torque UWORD -\n$\n");
    startDump();
    startTask({convSpec.string(), "--task-name", freshTaskName(), "--display", "lines",
               "--duration", "1", "--csv", (dir / "values.csv").string(), "--mqtt-edge", edge(),
               "--mqtt", broker->url()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    waitForEvent("NDEATH " + edge());
    stopDump();

    const std::vector<CsvValue> expected = values(dir / "values.csv");
    const std::vector<CsvValue> got = values(dir / "dump.csv");
    ASSERT_GT(expected.size(), 1000u);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
    size_t texts = 0;
    size_t fractions = 0;
    for (const CsvValue& v : expected) {
        if (v.value == "park" || v.value == "reverse" || v.value == "neutral") ++texts;
        if (v.value.find('.') != std::string::npos) ++fractions;
    }
    EXPECT_GT(texts, 0u);
    EXPECT_GT(fractions, 100u);
}

TEST_F(MqttRun, decimated_figures_are_the_min_max_and_last_of_each_interval_of_the_csv) {
    ASSERT_TRUE(broker->start()) << broker->log();
    startSimulator();
    startDump();
    measure({"--mqtt", broker->url(), "--mqtt-decimate", "--mqtt-interval", "50"});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    waitForEvent("NDEATH " + edge());
    stopDump();

    std::map<std::string, std::vector<CsvValue>> bySignal;
    for (const CsvValue& v : values(dir / "values.csv")) bySignal[v.name].push_back(v);
    std::map<std::string, size_t> taken;
    size_t intervals = 0;
    for (const auto& f : rows(dir / "dump.csv")) {
        const std::string& name = f.at(2);
        const uint64_t lastNs = std::stoull(f.at(0));
        const std::vector<CsvValue>& all = bySignal.at(name);
        size_t& next = taken[name];
        const size_t count = std::stoull(f.at(9));
        ASSERT_LE(next + count, all.size()) << name;
        // The interval's values are the next `count` of the CSV, ending at the last one's time.
        double lo = 1e300, hi = -1e300;
        for (size_t i = next; i < next + count; ++i) {
            lo = std::min(lo, std::stod(all[i].value));
            hi = std::max(hi, std::stod(all[i].value));
        }
        const CsvValue& last = all[next + count - 1];
        EXPECT_EQ(lastNs, last.timeNs) << name;
        EXPECT_EQ(f.at(3), last.value) << name;
        EXPECT_EQ(std::stod(f.at(7)), lo) << name;
        EXPECT_EQ(std::stod(f.at(8)), hi) << name;
        next += count;
        ++intervals;
    }
    for (const auto& [name, all] : bySignal) EXPECT_EQ(taken[name], all.size()) << name;
    EXPECT_GT(intervals, 100u);
}

TEST_F(MqttRun, a_broker_that_goes_away_costs_the_measurement_nothing_and_is_born_to_again) {
    ASSERT_TRUE(broker->start()) << broker->log();
    startSimulator();
    startDump();
    measure({"--mqtt", broker->url(), "--mqtt-buffer-mb", "1"}, "5");
    waitUntilMeasuring();
    waitForEvent("NBIRTH " + edge());
    std::this_thread::sleep_for(milliseconds(800));
    broker->stop();
    std::this_thread::sleep_for(milliseconds(2500));
    ASSERT_TRUE(broker->start()) << broker->log();
    // The subscriber reconnects too; a new birth of the master follows.
    waitForEvent("NBIRTH " + edge(), 2);
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    waitForEvent("NDEATH " + edge() + " bdSeq 1");
    stopDump();

    const std::string out = task->out();
    EXPECT_EQ(summaryFigure(out, "DAQ messages lost"), 0) << out;
    EXPECT_NE(out.find(", 2 connections"), std::string::npos) << out;
    const double dropped = summaryFigure(out, "MQTT values dropped");
    EXPECT_GE(dropped, 0) << out;
    // The CSV has every value. What reached the subscriber is the CSV's, in order: values held
    // while the broker was away come after it is back (those published into the broker's last
    // moments may be gone), and none that was dropped.
    const std::vector<CsvValue> expected = values(dir / "values.csv");
    EXPECT_EQ(static_cast<double>(expected.size()), summaryFigure(out, "values")) << out;
    const std::vector<CsvValue> got = values(dir / "dump.csv");
    ASSERT_FALSE(got.empty());
    ASSERT_LE(static_cast<double>(got.size()) + dropped, static_cast<double>(expected.size()));
    auto next = expected.begin();
    for (const CsvValue& v : got) {
        next = std::find(next, expected.end(), v);
        ASSERT_NE(next, expected.end())
            << v.name << " at " << v.timeNs << " out of the CSV's order";
        ++next;
    }
    EXPECT_GT(got.size(), expected.size() / 2);
}

TEST_F(MqttRun, a_late_subscriber_asks_for_a_rebirth_and_gets_the_values) {
    ASSERT_TRUE(broker->start()) << broker->log();
    startSimulator();
    measure({"--mqtt", broker->url()}, "3");
    waitUntilMeasuring();
    std::this_thread::sleep_for(milliseconds(500));
    startDump();
    waitForEvent("REBIRTH_REQUEST " + edge());
    waitForEvent("DBIRTH " + edge() + "/ECU_SIM");
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    waitForEvent("NDEATH " + edge());
    stopDump();
    // Every value after the birth is one of the CSV's, in order.
    const std::vector<CsvValue> expected = values(dir / "values.csv");
    const std::vector<CsvValue> got = values(dir / "dump.csv");
    ASSERT_GT(got.size(), 1000u);
    const auto from = std::find(expected.begin(), expected.end(), got.front());
    ASSERT_NE(from, expected.end());
    ASSERT_LE(static_cast<size_t>(from - expected.begin()) + got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), from));
}

TEST_F(MqttRun, a_killed_master_leaves_its_death_with_the_broker) {
    ASSERT_TRUE(broker->start()) << broker->log();
    startSimulator();
    startDump();
    measure({"--mqtt", broker->url()}, "30");
    waitForEvent("DBIRTH " + edge());
    task->signal(SIGKILL);
    ASSERT_EQ(task->wait(milliseconds(5000)), 128 + SIGKILL);
    waitForEvent("NDEATH " + edge() + " bdSeq 0", 1, 15);
    stopDump();
}

// openssl run by the shell, quietly.
void openssl(const fs::path& dir, const std::string& args) {
    const std::string command = "cd '" + dir.string() + "' && openssl " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(MqttRun, mqtts_with_a_ca_and_client_certificates_made_here) {
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    openssl(dir,
            "req -x509 " + ec + " -keyout ca.key -out ca.crt -subj /CN=measlink-test-ca -days 2");
    writeFile(dir / "server.ext", "subjectAltName=IP:127.0.0.1\n");
    for (const std::string who : {"server", "client"}) {
        openssl(dir,
                "req " + ec + " -keyout " + who + ".key -out " + who + ".csr -subj /CN=" + who);
        openssl(dir, "x509 -req -in " + who +
                         ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -out " + who +
                         ".crt -days 2" + (who == "server" ? " -extfile server.ext" : ""));
    }
    // A broker started as root reads its files as the user "mosquitto": a test key may be read.
    fs::permissions(dir / "server.key",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const mqtt_test::TlsFiles tls{(dir / "ca.crt").string(), (dir / "server.crt").string(),
                                  (dir / "server.key").string()};
    ASSERT_TRUE(broker->start(&tls)) << broker->log();
    startSimulator();
    const std::vector<std::string> client = {"--ca",   (dir / "ca.crt").string(),
                                             "--cert", (dir / "client.crt").string(),
                                             "--key",  (dir / "client.key").string()};
    startDump(client, true);
    measure({"--mqtt", broker->url(true), "--mqtt-ca", (dir / "ca.crt").string(), "--mqtt-cert",
             (dir / "client.crt").string(), "--mqtt-key", (dir / "client.key").string()});
    ASSERT_EQ(finishTask(), 0) << taskOutput();
    waitForEvent("NDEATH " + edge());
    stopDump();
    EXPECT_EQ(values(dir / "dump.csv"), values(dir / "values.csv"));
}

TEST_F(MqttRun, settings_that_cannot_work_are_refused_before_measuring) {
    startSimulator();
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--mqtt", "mqtt://user:pw@127.0.0.1"}, "must not hold a user name"},
        {{"--mqtt", "mqtts://127.0.0.1"}, "--mqtt-ca FILE"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-group", "a/b"}, "group id \"a/b\""},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-credentials", "/nonexistent/cred"},
         "cannot read the credentials file"},
    };
    for (const auto& c : cases) {
        measure(c.args);
        EXPECT_EQ(finishTask(), 3) << taskOutput();
        EXPECT_NE(task->err().find(c.message), std::string::npos) << taskOutput();
    }
}

}  // namespace
