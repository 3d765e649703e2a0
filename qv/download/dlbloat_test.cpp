// Typing received files and handing them to their expansions, with
// recording expansions in place of the real ones.
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/services/riff.h"
#include "net/filecli/filecli.h"
#include "qv/download/download.h"
#include "testing/testing.h"

namespace {

struct Call {
    std::string kind;
    uint32_t fileId;
    uint32_t bytes;
};
std::vector<Call> g_calls;
// Returned by all four recorders. Zero stands for a failed expansion and sends DownloadBloatFile
// down its error path.
int g_result = 1;
int g_modeSteps = 0;  // model calls that stop early before finishing

// The entries stand in the order of DownloadExpanders: texture, map, model, terrain. Only the
// texture recorder produces output, so the other kinds exercise the case where the received bytes
// are kept.
const DownloadExpanders s_recording = {
    [](uint32_t bytes, const void* data, CArray<uint8_t>* out) {
        g_calls.push_back({"texture", 0, bytes});
        // The full chain begins with what arrived.
        out->Append(static_cast<const uint8_t*>(data), bytes);
        static const uint8_t more[4] = {1, 2, 3, 4};
        out->Append(more, 4);
        return g_result;
    },
    [](uint32_t fileId, uint32_t bytes, const void*) {
        g_calls.push_back({"map", fileId, bytes});
        return g_result;
    },
    [](uint32_t fileId, uint32_t bytes, const void*, void** state) {
        g_calls.push_back({"model", fileId, bytes});
        // Only the address matters: a non-null model pointer together with a non-zero result is
        // what makes DownloadBloatFile return false and keep its state. Nothing reads the integer.
        static int s_progress;
        if (state && g_modeSteps > 0) {
            --g_modeSteps;
            *state = &s_progress;
        } else if (state) {
            *state = nullptr;
        }
        return g_result;
    },
    [](uint32_t bytes, const void*, CArray<uint8_t>*) {
        g_calls.push_back({"terrain", 0, bytes});
        return g_result;
    },
};

// Builds a real container through the riff functions, so that RiffGetType, and not a hand-made
// header, decides how the bytes are typed. The result is copied out because the array dies with
// this function.
std::vector<uint8_t> Container(unsigned type) {
    HRiff riff = RiffCreate(type);
    CArray<uint8_t>* chunk = RiffChunkWrite(riff, 0x41424344);
    static const uint8_t body[6] = {9, 8, 7, 6, 5, 4};
    chunk->Append(body, sizeof body);
    RiffChunkWriteEnd(riff, 0x41424344);
    CArray<uint8_t> out;
    RiffSave(riff, &out);
    HandleClose(riff);
    return std::vector<uint8_t>(out.Ptr(), out.Ptr() + out.Count());
}

std::vector<uint8_t> Bytes(const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

class DlmBloat : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_result = 1;
        g_modeSteps = 0;
        DownloadSetExpanders(&s_recording);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        // The expanders are a global of the download code. Without this reset, later tests in the
        // same program would still reach the recorders.
        DownloadSetExpanders(nullptr);
        LogQueueClose(m_log);
    }
    LogQueueNode* m_log;
};

}  // namespace

TEST_F(DlmBloat, FilesAreTypedAndReachTheirExpansion) {
    struct Case {
        std::vector<uint8_t> data;
        uint32_t type;
        const char* expansion;  // null: stored as received
        uint32_t mode;
        bool logged;            // a container no client file has
    };
    const Case cases[] = {
        {Bytes("KT"), DOWNLOAD_FILE_PLAIN, nullptr, 0, false},
        {Bytes("KTE"), DOWNLOAD_FILE_PLAIN, nullptr, 0, false},
        {Bytes("plain data"), DOWNLOAD_FILE_PLAIN, nullptr, 0, false},
        {Bytes("KTEX and a texture"), DOWNLOAD_FILE_TEXTURE, "texture", 0, false},
        {Bytes("KTTX terrain"), DOWNLOAD_FILE_TERRAIN, "terrain", 0, false},
        {Container(1), DOWNLOAD_FILE_SERVER_MAP, nullptr, 0, true},
        {Container(2), DOWNLOAD_FILE_MODEL, "model", 0, false},
        {Container(3), DOWNLOAD_FILE_MAP, "map", FILECLI_BLOAT_CONTEXT | FILECLI_BLOAT_HEAVY, false},
        {Container(4), DOWNLOAD_FILE_PLAIN, nullptr, 0, true},
        {Container(5), DOWNLOAD_FILE_MODEL_5, "model", 0, false},
        {Container(6), DOWNLOAD_FILE_PLAIN, nullptr, 0, true},
        {Container(7), DOWNLOAD_FILE_PLAIN, nullptr, 0, true},
        {Container(8), DOWNLOAD_FILE_CONTAINER_8, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.data.size() << " bytes");
        g_calls.clear();
        // Drops the lines logged by earlier cases, so that the check at the end of the loop sees
        // only what this case logged.
        TestLogRead(m_log);
        uint32_t bytes = uint32_t(c.data.size());
        EXPECT_EQ(DownloadGetFileType(bytes, c.data.data()), c.type);
        EXPECT_EQ(DownloadGetBloatMode(bytes, c.data.data()), c.mode);
        // Neither 0 nor 1, the two values DownloadBloatFile writes, so the check for 0 proves that
        // the call set it.
        uint32_t error = 7;
        CArray<uint8_t> expanded;
        // With a null state pointer a model has to finish in this one call, so true is expected
        // for every type.
        EXPECT_TRUE(DownloadBloatFile(0x4242, bytes, c.data.data(), &error, &expanded, nullptr));
        EXPECT_EQ(error, 0u);
        if (c.expansion) {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].kind, c.expansion);
            EXPECT_EQ(g_calls[0].bytes, bytes);
        } else {
            EXPECT_TRUE(g_calls.empty());
            EXPECT_EQ(expanded.Count(), 0u);  // stored as received
        }
        auto lines = TestLogRead(m_log);
        // Level 2 and the prefix select the two container messages. The mismatch message has level
        // 1 and other words, so it would not count here.
        EXPECT_EQ(TestLogHas(lines, 2, u"Download:"), c.logged);
    }
}

TEST_F(DlmBloat, AFailedExpansionAsksForTheFileAgainAndAnExpansionKeepsTheInput) {
    std::vector<uint8_t> texture = Bytes("KTEX level zero");
    uint32_t error = 0;
    CArray<uint8_t> expanded;
    ASSERT_TRUE(DownloadBloatFile(1, uint32_t(texture.size()), texture.data(), &error, &expanded, nullptr));
    EXPECT_EQ(error, 0u);
    // The input has 15 bytes and the recorder adds 4, giving 19. The next check needs the first 15
    // unchanged, which is also the condition for no mismatch message.
    ASSERT_EQ(expanded.Count(), texture.size() + 4);
    EXPECT_EQ(std::memcmp(expanded.Ptr(), texture.data(), texture.size()), 0);

    // The recorder still appends its 19 bytes before it reports failure, so the zero count below
    // shows that DownloadBloatFile itself empties the output.
    g_result = 0;
    expanded.Clear();
    ASSERT_TRUE(DownloadBloatFile(1, uint32_t(texture.size()), texture.data(), &error, &expanded, nullptr));
    EXPECT_EQ(error, 1u);
    EXPECT_EQ(expanded.Count(), 0u);
}

TEST_F(DlmBloat, AModelExpansionMayStopEarlyAndGoOnLater) {
    std::vector<uint8_t> model = Container(2);
    // Two calls stop early and the third finishes: the loop body runs twice, and three calls are
    // recorded.
    g_modeSteps = 2;
    FileCliBloatState* state = nullptr;
    uint32_t error = 0;
    CArray<uint8_t> expanded;
    int calls = 0;
    while (!DownloadBloatFile(9, uint32_t(model.size()), model.data(), &error, &expanded, &state)) {
        ASSERT_NE(state, nullptr);
        // Bounds the loop, so an expansion that never finishes fails the test instead of hanging
        // it.
        ASSERT_LT(++calls, 10);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(g_calls.size(), 3u);

    // One given up half way is freed by the file client.
    g_modeSteps = 1;
    // The finished run above deleted its state and set the pointer back to null, so this call
    // allocates a new one, which the caller then has to free.
    EXPECT_FALSE(DownloadBloatFile(9, uint32_t(model.size()), model.data(), &error, &expanded, &state));
    ASSERT_NE(state, nullptr);
    DownloadFreeBloatState(state);
}
