// The slave's A2L file uploaded: GET_ID of identification type 4, then UPLOAD in chunks of
// MAX_CTO less one from the MTA that GET_ID's answer set, against a scripted slave.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "xcp_master/xcp_session.h"

namespace {

using namespace xcptask;
using Bytes = std::vector<uint8_t>;

// Holds `text` as its A2L file and hands it out from an MTA that GET_ID type 4 sets.
class A2lSlave : public CommandChannel {
public:
    std::string text;
    uint8_t maxCto = 8;
    bool motorola = false;
    uint8_t getIdMode = 0;
    std::optional<uint32_t> lengthAnswered;  // instead of text's
    std::optional<uint8_t> refuseGetId;
    bool textInGetIdAnswer = false;
    std::vector<Bytes> sent;

    Result exchange(const Bytes& command, Bytes& response,
                    std::chrono::steady_clock::time_point) override {
        sent.push_back(command);
        switch (command.at(0)) {
            case xcp::CONNECT:
                response = {0xFF, 0x04, static_cast<uint8_t>(motorola ? 1 : 0), maxCto, 0, 0, 1, 1};
                response[motorola ? 5 : 4] = 64;
                break;
            case xcp::GET_ID: {
                if (refuseGetId) {
                    response = {0xFE, *refuseGetId};
                    break;
                }
                const uint32_t length = lengthAnswered.value_or(static_cast<uint32_t>(text.size()));
                response = {0xFF, getIdMode, 0, 0};
                for (int i = 0; i < 4; ++i) {
                    const int shift = 8 * (motorola ? 3 - i : i);
                    response.push_back(static_cast<uint8_t>(length >> shift));
                }
                if (command.at(1) == 4) mta_ = 0;
                if (textInGetIdAnswer) response.insert(response.end(), text.begin(), text.end());
                break;
            }
            case xcp::UPLOAD: {
                const size_t size = command.at(1);
                if (size > maxCto - 1u || mta_ + size > text.size()) {
                    response = {0xFE, 0x22};
                    break;
                }
                response = {0xFF};
                response.insert(response.end(), text.begin() + static_cast<long>(mta_),
                                text.begin() + static_cast<long>(mta_ + size));
                mta_ += size;
                break;
            }
            default:
                response = {0xFF, 0, 0, 0, 0, 0, 0, 0};
                break;
        }
        return {Status::Answered, 0};
    }
    std::chrono::milliseconds timeout() const override { return std::chrono::milliseconds(100); }

private:
    size_t mta_ = 0;
};

struct UploadCase {
    const char* name;
    uint8_t maxCto;
    bool motorola;
    size_t textSize;
    std::vector<uint8_t> uploadSizes;  // the UPLOAD sizes asked for, in order
};

void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

class A2lUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(A2lUpload, asks_get_id_4_then_uploads_in_chunks_of_max_cto_less_one) {
    const UploadCase& c = GetParam();
    A2lSlave slave;
    slave.maxCto = c.maxCto;
    slave.motorola = c.motorola;
    for (size_t i = 0; i < c.textSize; ++i) slave.text += static_cast<char>('a' + i % 26);
    XcpSession session(slave);
    session.connect();
    slave.sent.clear();
    EXPECT_EQ(session.uploadA2lFile(1 << 20), slave.text);
    std::vector<Bytes> expected = {{xcp::GET_ID, 4}};
    for (uint8_t size : c.uploadSizes) expected.push_back({xcp::UPLOAD, size});
    // No SET_MTA: GET_ID's answer set it.
    EXPECT_EQ(slave.sent, expected);
}

INSTANTIATE_TEST_SUITE_P(Chunks, A2lUpload,
                         ::testing::Values(UploadCase{"cto_8_intel", 8, false, 20, {7, 7, 6}},
                                           UploadCase{"cto_8_motorola", 8, true, 14, {7, 7}},
                                           UploadCase{"cto_255", 255, false, 600, {254, 254, 92}},
                                           UploadCase{"one_byte", 8, false, 1, {1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(A2lUpload, a_text_in_get_ids_answer_is_taken_without_upload) {
    A2lSlave slave;
    slave.text = "/begin";
    slave.getIdMode = 0x01;
    slave.textInGetIdAnswer = true;
    XcpSession session(slave);
    session.connect();
    slave.sent.clear();
    EXPECT_EQ(session.uploadA2lFile(1 << 20), "/begin");
    EXPECT_EQ(slave.sent.size(), 1u);
}

TEST(A2lUpload, a_stop_is_asked_between_the_chunks) {
    A2lSlave slave;
    slave.text = std::string(70, 'x');  // ten chunks of 7 bytes
    XcpSession session(slave);
    session.connect();
    slave.sent.clear();
    int asked = 0;
    try {
        session.uploadA2lFile(1 << 20, [&] { return ++asked > 2; });
        FAIL();
    } catch (const StopRequested& e) {
        EXPECT_STREQ(e.what(), "stopped while uploading the slave's A2L file (14 of 70 bytes)");
    }
    EXPECT_EQ(slave.sent.size(), 3u);  // GET_ID and two UPLOADs
}

TEST(A2lUpload, a_slave_without_an_a2l_file_to_give_is_told_why) {
    struct Case {
        const char* name;
        std::function<void(A2lSlave&)> set;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"length 0", [](A2lSlave& s) { s.text.clear(); },
         "the slave gives no A2L file: GET_ID of identification type 4 answered length 0"},
        {"refused", [](A2lSlave& s) { s.refuseGetId = 0x22; },
         "the slave gives no A2L file: it refused GET_ID of identification type 4 with "
         "ERR_OUT_OF_RANGE (0x22)"},
        {"compressed", [](A2lSlave& s) { s.getIdMode = 0x02; },
         "the slave gives its A2L file compressed or encrypted (GET_ID mode 2), which this "
         "program cannot read"},
        {"too long", [](A2lSlave& s) { s.lengthAnswered = 101; },
         "the slave's A2L file has 101 bytes, more than the 100 an A2L file may have"},
    };
    for (const Case& c : cases) {
        A2lSlave slave;
        slave.text = "ASAP2_VERSION 1 71";
        c.set(slave);
        XcpSession session(slave);
        session.connect();
        try {
            session.uploadA2lFile(100);
            ADD_FAILURE() << c.name;
        } catch (const SlaveCapabilityError& e) {
            EXPECT_STREQ(e.what(), c.what) << c.name;
        }
    }
}

}  // namespace
