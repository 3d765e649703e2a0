#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtest.h"
#include "base/rtl/file.h"
#include "engine/model/mdlformat.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "testing/testing.h"

// The DDS files of testdata were written by ImageMagick:
//   convert -size 64x64 gradient:red-blue ( -size 64x64 xc:none -fill white
//       -draw "rectangle 0,0 31,63" ) -compose CopyOpacity -composite
//       -define dds:compression=dxt1 -define dds:mipmaps=6 dxt1_64.dds
//   (half transparent, so its DXT1 levels hold blocks of both modes);
//   dxt1_256x64.dds (9 levels), dxt1_64_4levels.dds (4 levels), dxt5_64.dds
//   (-alpha set, dxt5) and dxt1_48x32.dds likewise.

namespace {

class MdlTexView : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        GrCore::TearDown();
    }
    LogQueueNode* m_log = nullptr;
};

std::u16string MdlTexFixture(const std::string& name) {
    return TestWide(TestDataPath("engine/model/testdata/" + name));
}

}  // namespace

// Each level below the top, while both halved sides stay above 0 and the
// file holds it, gets its first w x h / 16 blocks painted: level 1 red,
// level 2 green, smaller ones blue; a DXT1 block keeps its mode (which
// colour is the larger), DXT5 blocks are painted in bytes 8 to 11, and
// nothing else changes.
TEST_F(MdlTexView, MdlTexPaintsTheStoredLevels) {
    struct Case {
        const char* file;
        unsigned format, stored, levels;
    };
    const Case cases[] = {
        {"dxt1_64.dds", GR_FORMAT_DXT1, 7, 7},
        {"dxt1_256x64.dds", GR_FORMAT_DXT1, 9, 7},  // down to 4 x 1
        {"dxt1_64_4levels.dds", GR_FORMAT_DXT1, 4, 4},
        {"dxt5_64.dds", GR_FORMAT_DXT5, 7, 7},
    };
    const uint16_t pairs[4][2] = {{0, 0}, {0xF800, 0xF000}, {0x07E0, 0x07D0}, {0x001F, 0x001E}};
    for (const Case& c : cases) {
        uint8_t** bits = nullptr;
        unsigned format = 0, stored = 0;
        Coord2u dims{0, 0};
        ASSERT_TRUE(GrImageLoadFile(MdlTexFixture(c.file).c_str(), &bits, nullptr, &format, &dims, &stored))
            << c.file;
        ASSERT_EQ(format, c.format) << c.file;
        ASSERT_EQ(stored, c.stored) << c.file;
        const unsigned blockBytes = format == GR_FORMAT_DXT1 ? 8 : 16;
        const unsigned colorAt = format == GR_FORMAT_DXT1 ? 0 : 8;
        std::vector<std::vector<uint8_t>> before(stored);
        std::vector<Coord2u> sizes(stored);
        for (unsigned l = 0; l < stored; ++l) {
            sizes[l] = {std::max(dims.x >> l, 1u), std::max(dims.y >> l, 1u)};
            const size_t bytes = size_t((sizes[l].x + 3) / 4) * ((sizes[l].y + 3) / 4) * blockBytes;
            before[l].assign(bits[l], bits[l] + bytes);
        }
        EXPECT_EQ(MdlTexRecolor(bits, format, dims, stored), c.levels) << c.file;
        unsigned painted = 0, threeColor = 0;
        for (unsigned l = 0; l < stored; ++l) {
            const unsigned blocks = l && l < c.levels ? sizes[l].x * sizes[l].y / 16 : 0;
            for (size_t b = 0; b * blockBytes < before[l].size(); ++b) {
                const uint8_t* was = before[l].data() + b * blockBytes;
                const uint8_t* now = bits[l] + b * blockBytes;
                const std::string where = std::string(c.file) + " level " + std::to_string(l) +
                                          " block " + std::to_string(b);
                if (b >= blocks) {
                    EXPECT_EQ(std::memcmp(was, now, blockBytes), 0) << where;
                    continue;
                }
                ++painted;
                const uint16_t* pair = pairs[std::min(l, 3u)];
                const bool fourColor = format != GR_FORMAT_DXT1 ||
                                       ByteLoadLe16(was + colorAt) > ByteLoadLe16(was + colorAt + 2);
                threeColor += !fourColor;
                EXPECT_EQ(ByteLoadLe16(now + colorAt), fourColor ? pair[0] : pair[1]) << where;
                EXPECT_EQ(ByteLoadLe16(now + colorAt + 2), fourColor ? pair[1] : pair[0]) << where;
                // Everything but the colour pair stays.
                EXPECT_EQ(std::memcmp(was, now, colorAt), 0) << where;
                EXPECT_EQ(std::memcmp(was + colorAt + 4, now + colorAt + 4, blockBytes - colorAt - 4), 0)
                    << where;
            }
        }
        // 64 x 64: 64 + 16 + 4 + 1 blocks; 256 x 64: 256 + 64 + 16 + 4 + 1
        // (level 5 of 8 x 2 only its first block, level 6 none).
        const unsigned expectPainted = dims.x == 256 ? 341u : c.levels == 4 ? 84u : 85u;
        EXPECT_EQ(painted, expectPainted) << c.file;
        if (std::string(c.file) == "dxt1_64.dds") {
            EXPECT_GT(threeColor, 0u);  // the transparent half kept its mode
        }
        GrImageFree(bits);
    }
}

// The view creates the painted levels from a model's folder; a file that
// cannot be read or whose sides are not powers of two shows the white
// texture (4 x 4, three levels, every texel white), with the line.
TEST_F(MdlTexView, MdlTexCreatesTheViewOrWhite) {
    const std::u16string model = MdlTexFixture("walker.mdl");
    struct Case {
        const char16_t* path;
        Coord2u dims;
        unsigned levels;
        const char16_t* line;
    };
    const Case cases[] = {
        {u"dxt1_256x64.dds", {256, 64}, 7, nullptr},
        {u"dxt1_64_4levels.dds", {64, 64}, 4, nullptr},
        {u"missing.dds", {4, 4}, 3, u"MdlTex: can't load texture '"},
        {u"dxt1_48x32.dds", {4, 4}, 3, u"MdlTex: Invalid texture dimensions for '"},
    };
    for (const Case& c : cases) {
        HGrTexture texture = MdlTex(model.c_str(), c.path);
        ASSERT_NE(texture, nullptr);
        Coord2u dims{0, 0};
        unsigned levels = 0;
        uint32_t flags = 0;
        GrTestTextureInfo(texture, &dims, &levels, &flags);
        const std::string name(c.path, c.path + std::char_traits<char16_t>::length(c.path));
        EXPECT_EQ(dims.x, c.dims.x) << name;
        EXPECT_EQ(dims.y, c.dims.y) << name;
        EXPECT_EQ(levels, c.levels) << name;
        const auto lines = TestLogRead(m_log);
        EXPECT_EQ(c.line ? TestLogHas(lines, 2, c.line) : lines.empty(), true) << name;
        if (c.line) {
            for (uint32_t texel : GrTestTexturePixels(texture))
                EXPECT_EQ(texel, 0xFFFFFFFFu) << name;
        }
        HandleClose(texture);
    }
}

namespace {

std::string MdlTexStream(uint32_t fileId, unsigned stream) {
    HFile file = FileOpenInArchive(nullptr, fileId, stream, FILE_OPEN_READ, nullptr);
    if (!file)
        return "<none>";
    uint32_t bytes = 0;
    const void* data = FileLock(file, &bytes);
    std::string out(static_cast<const char*>(data), bytes);
    FileUnlock(file, data);
    HandleClose(file);
    return out;
}

}  // namespace

// An archive model whose interface images were not expanded yet gives them
// up from its stored form: chunk 4003 becomes stream 1 and chunk 4010
// stream 12, whole, and the two textures open them; a stored form without
// chunk 4003 gives no textures and no streams; an empty one is logged.
TEST_F(MdlTexView, MdlTexUiImagesUnpackFromTheStoredModel) {
    MdlTestArchive archive;
    ASSERT_TRUE(archive.Open());
    const std::string first = "01000000000000000100000010000000" "aabbccdd";
    const std::string second = "0102030405";
    MdlTestPutArchive(0x5101, MdlTestGenerate(R"({"type": 5, "raw": {"4003": ")" + first +
                                              R"(", "4010": ")" + second + R"("}})"),
                      MDL_STREAM_STORED);
    MdlTestPutArchive(0x5102, MdlTestGenerate(R"({"type": 5, "raw": {"4010": ")" + second + R"("}})"),
                      MDL_STREAM_STORED);
    MdlTestPutArchive(0x5103, "", MDL_STREAM_STORED);
    auto bytesOf = [](const std::string& hex) {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    };
    char16_t name[4];
    HGrTexture a = nullptr, b = nullptr;
    FileMakeArchivePathId(0x5101, name);
    ModelLoadUiTextures(name, &a, 0, &b, 0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(MdlTexStream(0x5101, MDL_STREAM_UI_IMPOSTOR), bytesOf(first));
    EXPECT_EQ(MdlTexStream(0x5101, MDL_STREAM_UI_IMPOSTOR2), bytesOf(second));
    HandleCloseSafe(a);
    HandleCloseSafe(b);

    FileMakeArchivePathId(0x5102, name);
    ModelLoadUiTextures(name, &a, 0, &b, 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(MdlTexStream(0x5102, MDL_STREAM_UI_IMPOSTOR), "<none>");
    EXPECT_EQ(MdlTexStream(0x5102, MDL_STREAM_UI_IMPOSTOR2), "<none>");

    TestLogRead(m_log);
    EXPECT_EQ(IMdlDecompUnpackUiImpostor(0x5103), 0);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"IMdlDecompUnpackUiImpostor: unable to lock file 5103"));
    archive.Close();
}
