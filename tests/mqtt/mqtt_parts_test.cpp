// The parts of the MQTT publishing that need no broker: broker URLs, the credentials file,
// Sparkplug topics and ids, and what the dump tool's listener makes of births, data, deaths and
// sequence gaps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sparkplug_b.pb.h"
#include "tests/support/temp_dir.h"
#include "tools/mqtt_dump/sparkplug_listener.h"
#include "tools/sparkplug/mqtt_credentials.h"
#include "tools/sparkplug/mqtt_url.h"
#include "tools/sparkplug/sparkplug_topic.h"

namespace {

using Payload = measlink::sparkplug::Payload;

struct UrlCase {
    const char* url;
    bool ok;
    const char* host;
    int port;
    bool tls;
    const char* why;  // part of the reason when refused
};

TEST(MqttUrl, names_a_broker_or_says_why_not) {
    const UrlCase cases[] = {
        {"mqtt://127.0.0.1", true, "127.0.0.1", 1883, false, ""},
        {"mqtt://broker.plant:1884", true, "broker.plant", 1884, false, ""},
        {"mqtts://broker", true, "broker", 8883, true, ""},
        {"mqtts://[::1]:9000/", true, "::1", 9000, true, ""},
        {"mqtt://user:secret@broker", false, "", 0, false, "must not hold a user name"},
        {"tcp://broker", false, "", 0, false, "mqtt://HOST[:PORT]"},
        {"mqtt://broker:0", false, "", 0, false, "1 to 65535"},
        {"mqtt://broker:70000", false, "", 0, false, "1 to 65535"},
        {"mqtt://broker:", false, "", 0, false, "1 to 65535"},
        {"mqtt://", false, "", 0, false, "names no host"},
        {"mqtt://broker/topic", false, "", 0, false, "has a path"},
        {"mqtt://[::1", false, "", 0, false, "closing bracket"},
    };
    for (const UrlCase& c : cases) {
        sparkplug::BrokerAddress a;
        std::string why;
        EXPECT_EQ(sparkplug::parseBrokerUrl(c.url, a, why), c.ok) << c.url << ": " << why;
        if (c.ok) {
            EXPECT_EQ(a.host, c.host) << c.url;
            EXPECT_EQ(a.port, c.port) << c.url;
            EXPECT_EQ(a.tls, c.tls) << c.url;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.url << ": " << why;
        }
    }
}

TEST(MqttCredentials, come_from_an_owner_only_file_or_the_environment) {
    test_support::TempDir dir{"mqtt_credentials"};
    const std::string file = (dir.path() / "broker.cred").string();
    std::ofstream(file) << "cell7\r\ns3cret, with \"quotes\"\n";
    std::optional<sparkplug::Credentials> c;
    std::string why;
    ::chmod(file.c_str(), 0644);
    EXPECT_FALSE(sparkplug::loadCredentials(file, c, why));
    EXPECT_NE(why.find("chmod 600"), std::string::npos) << why;
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(sparkplug::loadCredentials(file, c, why)) << why;
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->user, "cell7");
    EXPECT_EQ(c->password, "s3cret, with \"quotes\"");

    const std::string link = (dir.path() / "link.cred").string();
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(sparkplug::loadCredentials(link, c, why));

    const std::string empty = (dir.path() / "empty.cred").string();
    std::ofstream(empty) << "\nsecret\n";
    ::chmod(empty.c_str(), 0600);
    EXPECT_FALSE(sparkplug::loadCredentials(empty, c, why));
    EXPECT_NE(why.find("names no user"), std::string::npos) << why;

    ::setenv("MEASLINK_MQTT_USERNAME", "envuser", 1);
    ::setenv("MEASLINK_MQTT_PASSWORD", "envpass", 1);
    ASSERT_TRUE(sparkplug::loadCredentials("", c, why));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->user, "envuser");
    EXPECT_EQ(c->password, "envpass");
    ::unsetenv("MEASLINK_MQTT_USERNAME");
    ::unsetenv("MEASLINK_MQTT_PASSWORD");
    ASSERT_TRUE(sparkplug::loadCredentials("", c, why));
    EXPECT_FALSE(c.has_value());
}

TEST(SparkplugTopic, is_built_and_read_back_and_ids_are_made_valid) {
    EXPECT_EQ(sparkplug::topicText({"measlink", "NBIRTH", "cell7_xcp", ""}),
              "spBv1.0/measlink/NBIRTH/cell7_xcp");
    EXPECT_EQ(sparkplug::topicText({"measlink", "DDATA", "cell7_xcp", "ECU"}),
              "spBv1.0/measlink/DDATA/cell7_xcp/ECU");
    const auto t = sparkplug::parseTopic("spBv1.0/g/DBIRTH/e/d");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->group, "g");
    EXPECT_EQ(t->type, "DBIRTH");
    EXPECT_EQ(t->edge, "e");
    EXPECT_EQ(t->device, "d");
    for (const char* bad : {"spBv1.0/g/DDATA/e", "spBv1.0/g/NDATA/e/d", "spAv1.0/g/NBIRTH/e",
                            "spBv1.0/g/NBIRTH", "spBv1.0//NBIRTH/e", "spBv1.0/g/DDATA/e/d/x"}) {
        EXPECT_FALSE(sparkplug::parseTopic(bad).has_value()) << bad;
    }
    EXPECT_TRUE(sparkplug::isValidId("host-1.plant_xcp"));
    EXPECT_FALSE(sparkplug::isValidId("a/b"));
    EXPECT_FALSE(sparkplug::isValidId("a+b"));
    EXPECT_FALSE(sparkplug::isValidId("#"));
    EXPECT_FALSE(sparkplug::isValidId(""));
    EXPECT_EQ(sparkplug::idOf("rig/1+#"), "rig_1__");
    EXPECT_EQ(sparkplug::idOf(""), "_");
}

// Payloads as an edge node sends them.
std::string nbirth(uint64_t bdSeq) {
    Payload p;
    p.set_seq(0);
    auto* m = p.add_metrics();
    m->set_name("bdSeq");
    m->set_datatype(Payload::UInt64);
    m->set_long_value(bdSeq);
    return p.SerializeAsString();
}

std::string dbirth(uint64_t seq) {
    Payload p;
    p.set_seq(seq);
    const struct {
        const char* name;
        uint64_t alias;
        Payload::DataType type;
        const char* unit;
        uint64_t daq;
    } metrics[] = {{"speed", 1000, Payload::Double, "km/h", 1},
                   {"gear", 1001, Payload::Int32, "", 0},
                   {"state", 1002, Payload::String, "", 2}};
    for (const auto& d : metrics) {
        auto* m = p.add_metrics();
        m->set_name(d.name);
        m->set_alias(d.alias);
        m->set_datatype(d.type);
        auto* props = m->mutable_properties();
        props->add_keys("unit");
        auto* unit = props->add_values();
        unit->set_type(Payload::String);
        unit->set_string_value(d.unit);
        props->add_keys("daq");
        auto* daq = props->add_values();
        daq->set_type(Payload::UInt64);
        daq->set_long_value(d.daq);
    }
    return p.SerializeAsString();
}

Payload::Metric* addValue(Payload& p, uint64_t alias, uint64_t timeNs) {
    auto* m = p.add_metrics();
    m->set_alias(alias);
    m->set_timestamp(timeNs / 1000000);
    auto* props = m->mutable_properties();
    props->add_keys("time_ns");
    auto* t = props->add_values();
    t->set_type(Payload::UInt64);
    t->set_long_value(timeNs);
    return m;
}

class Listener : public ::testing::Test {
protected:
    mqttdump::SparkplugListener listener{
        [this](const mqttdump::Row& r) { rows.push_back(r); },
        [this](const std::string& e) { events.push_back(e); },
        [this](const std::string& edge) { rebirths.push_back(edge); }};
    std::vector<mqttdump::Row> rows;
    std::vector<std::string> events;
    std::vector<std::string> rebirths;

    void send(const std::string& topic, const std::string& bytes) {
        listener.message(topic, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
};

TEST_F(Listener, reads_values_by_their_birth_and_asks_for_a_birth_it_missed) {
    Payload data;
    data.set_seq(2);
    addValue(data, 1000, 1'800'000'000'123'456'789)->set_double_value(88.25);
    addValue(data, 1001, 1'800'000'000'123'456'789)->set_int_value(static_cast<uint32_t>(-3));
    addValue(data, 1002, 1'800'000'000'200'000'000)->set_string_value("SAFE, LIMP");
    // Before any birth: nothing can be read, and the node is asked once for a rebirth.
    send("spBv1.0/measlink/DDATA/cell7/ECU", data.SerializeAsString());
    send("spBv1.0/measlink/DDATA/cell7/ECU", data.SerializeAsString());
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(rebirths, std::vector<std::string>{"cell7"});
    EXPECT_EQ(listener.unreadable(), 2u);

    send("spBv1.0/measlink/NBIRTH/cell7", nbirth(4));
    send("spBv1.0/measlink/DBIRTH/cell7/ECU", dbirth(1));
    send("spBv1.0/measlink/DDATA/cell7/ECU", data.SerializeAsString());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].timeNs, 1'800'000'000'123'456'789u);
    EXPECT_EQ(rows[0].name, "speed");
    EXPECT_EQ(rows[0].value, "88.25");
    EXPECT_EQ(rows[0].unit, "km/h");
    EXPECT_EQ(rows[0].daq, 1);
    EXPECT_EQ(rows[0].edge, "cell7");
    EXPECT_EQ(rows[0].device, "ECU");
    EXPECT_EQ(rows[1].value, "-3");
    EXPECT_EQ(rows[2].value, "SAFE, LIMP");
    EXPECT_EQ(rows[2].daq, 2);
    EXPECT_EQ(listener.sequenceGaps(), 0u);

    // A message lost on the way shows as a gap in seq; a death of this connection ends it.
    data.set_seq(5);
    send("spBv1.0/measlink/DDATA/cell7/ECU", data.SerializeAsString());
    EXPECT_EQ(listener.sequenceGaps(), 1u);
    Payload death;
    auto* bd = death.add_metrics();
    bd->set_name("bdSeq");
    bd->set_long_value(4);
    send("spBv1.0/measlink/NDEATH/cell7", death.SerializeAsString());
    EXPECT_EQ(events.back(), "NDEATH cell7 bdSeq 4");
    const size_t before = rows.size();
    send("spBv1.0/measlink/DDATA/cell7/ECU", data.SerializeAsString());
    EXPECT_EQ(rows.size(), before);
    EXPECT_EQ(rebirths.size(), 2u);
}

TEST_F(Listener, takes_a_decimated_value_with_its_interval_figures) {
    send("spBv1.0/measlink/NBIRTH/cell7", nbirth(0));
    send("spBv1.0/measlink/DBIRTH/cell7/ECU", dbirth(1));
    Payload data;
    data.set_seq(2);
    auto* m = addValue(data, 1000, 1'800'000'000'000'000'000);
    m->set_double_value(3.5);
    auto* props = m->mutable_properties();
    const std::pair<const char*, double> figures[] = {{"min", -1.25}, {"max", 7.0}};
    for (const auto& [key, value] : figures) {
        props->add_keys(key);
        auto* v = props->add_values();
        v->set_type(Payload::Double);
        v->set_double_value(value);
    }
    props->add_keys("count");
    auto* count = props->add_values();
    count->set_type(Payload::UInt64);
    count->set_long_value(12);
    send("spBv1.0/measlink/DDATA/cell7/ECU", data.SerializeAsString());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].decimated);
    EXPECT_EQ(rows[0].value, "3.5");
    EXPECT_EQ(rows[0].minimum, "-1.25");
    EXPECT_EQ(rows[0].maximum, "7");
    EXPECT_EQ(rows[0].count, 12u);
}

TEST_F(Listener, passes_over_what_is_no_sparkplug_message) {
    const std::string junk = "\xff\xff\xff\x01not protobuf";
    send("spBv1.0/measlink/NBIRTH/cell7", junk);
    send("other/topic", nbirth(0));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(listener.unreadable(), 1u);
}

}  // namespace
