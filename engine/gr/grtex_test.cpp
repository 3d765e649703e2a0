#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/os/win32/exe/exe.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtex.h"
#include "engine/gr/img/imgtest.h"

namespace {

// The placeholder as texels: 4 x 4, all fully transparent.
bool Transparent(const std::vector<uint32_t>& texels) {
    return texels.size() == 16 &&
           std::all_of(texels.begin(), texels.end(), [](uint32_t t) { return !(t >> 24); });
}

class GrTex : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ImgStartup();
        GrTextureTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        EXPECT_EQ(GrTestObjectCounts().textures, 0u) << "a texture left alive";
        if (m_files) {
            EXPECT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
            ExeIoShutdown();
        }
        GrTextureLimitImmediateOps(1);
        GrCore::TearDown();
    }
    // A texture of one colour (ARGB 8888, full chain unless flags say).
    HGrTexture Solid(Coord2u dims, uint32_t color, unsigned flags) {
        std::vector<uint32_t> texels(size_t(dims.x) * dims.y, color);
        uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
        return GrTextureCreate(level, GR_FORMAT_ARGB8888, dims, 1, flags);
    }
    // An ARGB file of one colour on disk (noise after the first texel with
    // noise set, so that it does not compress); its wide path.
    std::u16string File(const std::string& name, Coord2u dims, uint32_t color,
                        bool noise = false) {
        m_files = true;
        TestImage image(GR_FORMAT_ARGB8888, dims, 1);
        std::vector<uint8_t> bytes(image.Size(0));
        for (size_t i = 0; i < bytes.size(); i += 4)
            ByteStoreLe32(&bytes[i], noise && i ? uint32_t(i * 2654435761u) : color);
        image.Fill(0, bytes);
        CArray<uint8_t> file;
        EXPECT_EQ(GrImageSave(&file, "x.tga", image.Bits(), nullptr, GR_FORMAT_ARGB8888, dims, 1),
                  1);
        TestWriteFile(m_dir.File(name), std::string(file.Ptr(), file.Ptr() + file.Count()));
        return TestWide(m_dir.File(name));
    }
    static CIGrTexture2dData* Data(HGrTexture texture) {
        return IGrTexture2d(IGrTextureLookup(texture));
    }
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }
    void EndFrames(unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            GrDeviceEndFrame(m_device);
    }

    LogQueueNode* m_log = nullptr;
    TestTempDir m_dir;
    bool m_files = false;
};

// Every format's fallback chain after its own format; the back end walks it
// through slot 35 and runs out into "no format".
TEST_F(GrTex, GrFormatFallbackChains) {
    const std::vector<unsigned> chains[GR_FORMATS] = {
        {2}, {5, 6, 3, 2, 4, 0}, {0}, {2, 0}, {0, 5, 6, 3, 2}, {6, 3, 2, 4, 1, 0},
        {3, 5, 2, 4, 1, 0}, {5, 6, 3, 2, 4, 1, 0}, {8, 2, 0}, {8, 2, 0}, {8, 2, 0},
        {8, 5, 6, 3, 2, 4, 1, 0}, {2, 0}, {3, 2, 0}, {}, {17, 3, 2, 0}, {2, 0}, {2, 0}, {2, 0},
        {2, 0}, {19, 2, 0}, {5, 6, 3, 2, 4, 1, 0}, {5, 6, 3, 2, 4, 1, 0},
    };
    for (unsigned format = 0; format < GR_FORMATS; ++format) {
        unsigned out[16];
        unsigned n = GrTextureFormatCandidates(format, out);
        EXPECT_EQ(std::vector<unsigned>(out, out + n), chains[format]) << "format " << format;
    }
    const DdiCallbacks* cb = GrDdiGetCallbacks();
    for (unsigned format : {unsigned(GR_FORMAT_DXT1), unsigned(GR_FORMAT_VU88)}) {
        SCOPED_TRACE(format);
        uint8_t** bits = ImgAlloc(format, {8, 8}, 0, nullptr);
        HGrTexture texture = GrTextureCreate(bits, format, {8, 8}, 4, GR_TEXTURE_TRANSFER_OWNERSHIP);
        uint32_t id = GrTestTextureId(texture);
        std::vector<uint32_t> answers;
        uint32_t choice = 0, got = 0, bitCount = 0;
        while (cb->textureGetFormat(id, choice++, &got, &bitCount))
            answers.push_back(got);
        EXPECT_EQ(got, GR_FORMATS);
        if (format == GR_FORMAT_DXT1)
            EXPECT_EQ(answers, (std::vector<uint32_t>{15, 17, 3, 2, 0}));
        else
            EXPECT_EQ(answers, (std::vector<uint32_t>{14}));
        HandleClose(texture);
    }
}

// Flags are derived at creation; a transfer adopts what the image library
// allocated and copies (then frees) anything else; a render target answers
// its own dims without bits, an empty texture the placeholder's.
TEST_F(GrTex, GrCreationFlagsBitsAndInfo) {
    uint8_t** own = ImgAlloc(GR_FORMAT_ARGB8888, {8, 8}, 0, nullptr);
    std::memset(own[0], 0x11, 256);
    HGrTexture adopted = GrTextureCreate(own, GR_FORMAT_ARGB8888, {8, 8}, 1,
                                         GR_TEXTURE_TRANSFER_OWNERSHIP | GR_TEXTURE_ENABLE_MODIFICATION);
    EXPECT_EQ(Data(adopted)->m_bits, own);
    EXPECT_EQ(Data(adopted)->GetFlags(), GR_TEXTURE_ENABLE_MODIFICATION | GR_TEXTURE_BLIT_SOURCE);
    EXPECT_EQ(Data(adopted)->m_levels, 4u);
    EXPECT_EQ(GrTestTexturePixels(adopted)[63], 0x11111111u);

    // A table of the caller's own making: copied, and freed (the sanitizer
    // sees a leak otherwise).
    auto** table = static_cast<uint8_t**>(MemAlloc(2 * sizeof(uint8_t*), 0, __FILE__, __LINE__));
    std::vector<uint32_t> texels(64, 0xFF00FF00);
    table[0] = reinterpret_cast<uint8_t*>(texels.data());
    table[1] = nullptr;
    HGrTexture copied = GrTextureCreate(table, GR_FORMAT_ARGB8888, {8, 8}, 1,
                                        GR_TEXTURE_TRANSFER_OWNERSHIP);
    EXPECT_NE(Data(copied)->m_bits, table);
    EXPECT_EQ(GrTestTexturePixels(copied)[63], 0xFF00FF00u);
    // A cursor must be 32 x 32: other dims leave it without data.
    HGrTexture cursor = Solid({8, 8}, 0xFFFFFFFF, GR_TEXTURE_CURSOR);
    EXPECT_EQ(GrTestTexturePixels(cursor).size(), 0u);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"Cursor dimensions must be 32x32"));
    EXPECT_FALSE(Data(cursor)->m_ready);
    EXPECT_EQ(Data(cursor)->GetFlags(),
              GR_TEXTURE_CURSOR | GR_TEXTURE_NO_MIPS | GR_TEXTURE_FULL_DETAIL);

    const DdiCallbacks* cb = GrDdiGetCallbacks();
    HGrTexture target = GrTextureCreateRenderTarget({640, 480}, 0);
    HGrTexture empty = GrTextureCreateEmpty(GR_FORMAT_RGB565, {16, 16}, 0, GR_TEXTURE_NO_MIPS);
    uint32_t dims[2], levels, flags;
    cb->textureGetInfo(GrTestTextureId(target), dims, &levels, &flags);
    EXPECT_EQ(dims[0], 640u);
    EXPECT_EQ(dims[1], 480u);
    EXPECT_EQ(levels, 1u);
    EXPECT_EQ(flags, 0x10130u);
    uint32_t format = 0;
    EXPECT_EQ(cb->textureGetFormat(GrTestTextureId(target), 0, &format, nullptr), 1);
    EXPECT_EQ(format, GR_FORMAT_XRGB8888);
    cb->textureGetInfo(GrTestTextureId(empty), dims, &levels, &flags);
    EXPECT_EQ(dims[0], 4u);
    EXPECT_EQ(levels, 1u);
    EXPECT_EQ(flags, 0x72u);
    EXPECT_EQ(cb->textureGetType(GrTestTextureId(empty)), DDI_TEXTURE_2D);
    EXPECT_EQ(cb->textureIsValid(GrTestTextureId(empty)), 1);
    EXPECT_EQ(cb->textureIsValid(GrTestTextureId(empty) + 50), 0);
    for (HGrTexture t : {adopted, copied, cursor, target, empty})
        HandleClose(t);
    EXPECT_ASSERT(GrTextureCreateEmpty(GR_FORMAT_ARGB8888, {8, 2}, 0, 0),
                  "!CIGrTexture2dData::CheckDimsError(dims)");
    EXPECT_ASSERT(GrTextureCreateEmpty(GR_FORMAT_P8, {8, 8}, 0, 0),
                  "!(ImgFmtClassify(format) & IMG_FMT_PALETTED)");
}

// The recording driver builds wanted textures as the back end does: a file
// not there yet is the placeholder, in the first format the driver takes.
TEST_F(GrTex, GrTheDriverUploadsThroughTheTextureSlots) {
    char16_t path[4];
    FileMakeArchivePath(0x777, 0, path);
    HGrTexture pending = GrTextureCreateFromFile(path, 0);
    uint32_t id = GrTestTextureId(pending);
    GrFakeSetTextureFormats({GR_FORMAT_ARGB8888});
    GrDevicePreloadTextures(m_device, 1, &pending);
    std::string t = ":" + std::to_string(id);
    EXPECT_EQ(GrFakeTextureTrace(m_id),
              (std::vector<std::string>{"36" + t, "34" + t, "35" + t + ":0", "35" + t + ":1",
                                        "35" + t + ":2", "35" + t + ":3", "35" + t + ":4",
                                        "31" + t + ":0"}));
    uint32_t format;
    Coord2u dims;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(GrFakeTextureLevel(m_id, id, 0, &format, &dims, &bytes));
    EXPECT_EQ(format, GR_FORMAT_ARGB8888);
    EXPECT_EQ(dims.x, 4u);
    EXPECT_EQ(bytes.size(), 64u);
    for (size_t i = 3; i < bytes.size(); i += 4)
        EXPECT_EQ(bytes[i], 0) << "alpha of texel " << i / 4;  // fully transparent

    // A loaded texture with the transfer flag gives its system copy up.
    GrFakeSetTextureFormats({});
    std::u16string file = File("t.tga", {8, 8}, 0xFF102030);
    HGrTexture moved = GrTextureCreateFromFile(file.c_str(), DDI_TEXTURE_TRANSFER_DEVICE);
    uint32_t movedId = GrTestTextureId(moved);
    GrFakeClearRecord();
    GrDevicePreloadTextures(m_device, 1, &moved);
    std::string m = ":" + std::to_string(movedId);
    const std::vector<std::string>& trace = GrFakeTextureTrace(m_id);
    ASSERT_GE(trace.size(), 8u + 4 + 4);
    EXPECT_EQ(std::vector<std::string>(trace.end() - 8, trace.end()),
              (std::vector<std::string>{"36" + m, "34" + m, "35" + m + ":0", "31" + m + ":0",
                                        "31" + m + ":1", "31" + m + ":2", "31" + m + ":3",
                                        "30" + m}));
    ASSERT_TRUE(GrFakeTextureLevel(m_id, movedId, 3, &format, &dims, &bytes));
    EXPECT_EQ(format, GR_FORMAT_ARGB8888);
    EXPECT_EQ(ByteLoadLe32(bytes.data()), 0xFF102030u);
    EXPECT_EQ(Data(moved)->m_bits, nullptr);
    // Asked for as a blit source, it is read again and keeps its copy.
    HGrTexture source = GrTextureCreateFromFile(file.c_str(), GR_TEXTURE_BLIT_SOURCE);
    EXPECT_FALSE(Data(moved)->GetFlags() & DDI_TEXTURE_TRANSFER_DEVICE);
    EXPECT_TRUE(Data(moved)->m_file->IsQueued());
    EXPECT_FALSE(Data(moved)->m_ready);
    EndFrames(10);  // the pump opens it again
    EXPECT_EQ(GrTestTexturePixels(source)[0], 0xFF102030u);
    for (HGrTexture h : {pending, moved, source})
        HandleClose(h);
}

// One data object per (name without case, mip key); read-only requests
// share one object; a modifiable handle gets a copy at its first blit and
// the others keep the file's image.
TEST_F(GrTex, GrFilesAreSharedAndCopiedOnWrite) {
    std::u16string path = File("Rock.tga", {8, 8}, 0xFFFF0000);
    std::u16string other = path.substr(0, path.size() - 8) + u"ROCK.TGA";
    HGrTexture a = GrTextureCreateFromFile(path.c_str(), 0);
    HGrTexture b = GrTextureCreateFromFile(other.c_str(), 0);
    HGrTexture flat = GrTextureCreateFromFile(path.c_str(), GR_TEXTURE_NO_MIPS);
    HGrTexture mine = GrTextureCreateFromFile(path.c_str(), GR_TEXTURE_ENABLE_MODIFICATION);
    EXPECT_EQ(IGrTextureLookup(a), IGrTextureLookup(b));
    EXPECT_NE(IGrTextureLookup(a), IGrTextureLookup(mine));
    EXPECT_EQ(GrTestTextureId(a), GrTestTextureId(mine));
    EXPECT_NE(GrTestTextureId(a), GrTestTextureId(flat));
    EXPECT_EQ(GrTestObjectCounts().textures, 2u);
    EXPECT_EQ(GrTestTexturePixels(flat)[5], 0xFFFF0000u);
    EXPECT_EQ(Data(flat)->m_levels, 1u);
    EXPECT_EQ(GrTestTexturePixels(a)[5], 0xFFFF0000u);

    HGrTexture blue = Solid({8, 8}, 0xFF0000FF, 0);
    uint32_t generation = IGrTextureGetGeneration();
    GrTextureBltAll(mine, {0, 0}, blue, 0);
    EXPECT_EQ(IGrTextureGetGeneration(), generation + 1);
    EXPECT_NE(GrTestTextureId(mine), GrTestTextureId(a));
    EXPECT_EQ(GrTestTexturePixels(mine)[5], 0xFF0000FFu);
    EXPECT_EQ(GrTestTexturePixels(a)[5], 0xFFFF0000u);
    // The copy is nobody's file any more; a second blit changes it in place.
    GrTextureBltAll(mine, {0, 0}, blue, 0);
    EXPECT_EQ(IGrTextureGetGeneration(), generation + 1);
    HGrTexture again = GrTextureCreateFromFile(path.c_str(), 0);
    EXPECT_EQ(GrTestTextureId(again), GrTestTextureId(a));
    for (HGrTexture h : {a, b, flat, mine, blue, again})
        HandleClose(h);
}

// Bad files show the placeholder with one log line each; a disk file
// removed while its texture waits for a reload fails once and leaves the
// queue.
TEST_F(GrTex, GrBadFilesShowThePlaceholder) {
    const struct {
        const char* name;
        Coord2u dims;
        const char16_t* message;
    } cases[] = {
        {"thin.tga", {2, 64}, u"dimensions too small"},
        {"odd.tga", {48, 64}, u"dimensions not a power of two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string path = File(c.name, c.dims, 0xFFFFFFFF);
        HGrTexture texture = GrTextureCreateFromFile(path.c_str(), 0);
        EXPECT_TRUE(Transparent(GrTestTexturePixels(texture)));
        EXPECT_FALSE(Data(texture)->m_valid);
        auto lines = Log();
        EXPECT_TRUE(TestLogHas(lines, 2, (u"Texture '" + path + u"' " + c.message).c_str()));
        HandleClose(texture);
    }
    std::u16string missing = TestWide(m_dir.File("none.tga"));
    HGrTexture gone = GrTextureCreateFromFile(missing.c_str(), 0);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"file not found"));
    EXPECT_FALSE(Data(gone)->m_file);
    HandleClose(gone);

    std::u16string path = File("later.tga", {8, 8}, 0xFF00FF00);
    HGrTexture moved = GrTextureCreateFromFile(path.c_str(), DDI_TEXTURE_TRANSFER_DEVICE);
    GrDevicePreloadTextures(m_device, 1, &moved);
    ASSERT_EQ(Data(moved)->m_bits, nullptr);
    ASSERT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
    ASSERT_EQ(unlink(m_dir.File("later.tga").c_str()), 0);
    Log();
    HGrTexture source = GrTextureCreateFromFile(path.c_str(), GR_TEXTURE_BLIT_SOURCE);
    EndFrames(40);
    auto lines = Log();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) {
                                return l.second.find(u"file not found") != std::u16string::npos;
                            }),
              1);
    EXPECT_FALSE(Data(moved)->m_file->IsQueued());
    EXPECT_TRUE(Transparent(GrTestTexturePixels(source)));
    HandleClose(moved);
    HandleClose(source);
}

// Each queued file is polled at most once every 10 frames, in queue order.
TEST_F(GrTex, GrThePumpPollsEachFileOnceInTenFrames) {
    std::vector<HGrTexture> textures;
    std::vector<std::u16string> names;
    for (uint32_t id : {0x101u, 0x102u, 0x103u}) {
        char16_t path[4];
        FileMakeArchivePath(id, 0, path);
        names.push_back(path);
        textures.push_back(GrTextureCreateFromFile(path, 0));
    }
    uint32_t start = IGrTextureFrameNumber();
    auto queue = IGrTextureTestQueue();
    ASSERT_EQ(queue.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(queue[i].first, names[i]);
        EXPECT_EQ(queue[i].second, start);
    }
    EndFrames(9);
    for (const auto& record : IGrTextureTestQueue())
        EXPECT_EQ(record.second, start) << "polled early";
    EndFrames(1);
    queue = IGrTextureTestQueue();
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(queue[i].first, names[i]);
        EXPECT_EQ(queue[i].second, start + 10);
    }
    for (HGrTexture h : textures)
        HandleClose(h);
    EXPECT_TRUE(IGrTextureTestQueue().empty());
}

// A blit waits behind a queued adjustment of its destination, and an
// adjustment of its source waits for the blit; the pump runs them in order.
TEST_F(GrTex, GrQueuedChangesRunInOrder) {
    HGrTexture dest = Solid({8, 8}, 0xFF000000, GR_TEXTURE_ENABLE_MODIFICATION);
    HGrTexture source = Solid({4, 4}, 0xFF202020, GR_TEXTURE_ENABLE_MODIFICATION);
    HGrTexture spend = Solid({4, 4}, 0xFF000000, GR_TEXTURE_ENABLE_MODIFICATION);
    for (unsigned i = 0; i < 60; ++i)
        GrTextureAdjust(spend, 0, 1, 0, 1, 1);  // identity: costs 1 each
    EXPECT_FALSE(Data(spend)->m_modHead);
    GrTextureAdjust(dest, 0.25f, 1, 0, 1, 1);  // +64: the budget is used up
    ASSERT_TRUE(Data(dest)->m_modHead);
    GrTextureResetImmediateOps();
    GrTextureBltAll(dest, {4, 4}, source, 0);
    EXPECT_TRUE(Data(dest)->m_modHead->m_modType == GR_MOD_ADJUST);
    GrTextureAdjust(source, 0.25f, 1, 0, 1, 1);
    ASSERT_TRUE(Data(source)->m_modHead);
    EXPECT_EQ(Data(source)->m_modHead->m_modType, unsigned(GR_MOD_BLT));
    HandleClose(spend);
    EndFrames(1);
    EXPECT_FALSE(Data(dest)->m_modHead);
    EXPECT_FALSE(Data(source)->m_modHead);
    std::vector<uint32_t> d = GrTestTexturePixels(dest);
    EXPECT_EQ(d[0], 0xFF404040u);           // adjusted
    EXPECT_EQ(d[8 * 4 + 4], 0xFF202020u);   // the source before its own adjustment
    EXPECT_EQ(GrTestTexturePixels(source)[0], 0xFF606060u);
    HandleClose(dest);
    HandleClose(source);
}

// Unblended blits cost nothing; a blended one of a source past 64 texels
// costs 10, so the 7th in a frame waits.
TEST_F(GrTex, GrTheFrameBudgetCountsBlendedBlits) {
    HGrTexture dest = GrTextureCreateEmpty(GR_FORMAT_ARGB8888, {128, 128}, 0, 0);
    HGrTexture small = Solid({4, 4}, 0xFF123456, 0);
    HGrTexture large = Solid({128, 128}, 0x80FFFFFF, 0);
    for (unsigned i = 0; i < 61; ++i) {
        GrTextureBlt(dest, {4 * (i % 32), 0}, small, {0, 0, 4, 4}, 0, 0);
        ASSERT_FALSE(Data(dest)->m_modHead) << "blit " << i;
    }
    for (unsigned i = 0; i < 6; ++i) {
        GrTextureBltAll(dest, {0, 0}, large, GR_BLT_BLEND);
        ASSERT_FALSE(Data(dest)->m_modHead) << "blended blit " << i;
    }
    GrTextureBltAll(dest, {0, 0}, large, GR_BLT_BLEND);
    EXPECT_TRUE(Data(dest)->m_modHead);
    GrTextureLimitImmediateOps(0);
    EndFrames(1);
    EXPECT_FALSE(Data(dest)->m_modHead);
    for (HGrTexture h : {dest, small, large})
        HandleClose(h);
}

// GrTextureBltAll clamps to both textures; bits made for an empty texture
// are zero outside the copy.
TEST_F(GrTex, GrBltAllClampsIntoAnEmptyTexture) {
    std::vector<uint32_t> texels(64 * 64);
    for (unsigned y = 0; y < 64; ++y)
        for (unsigned x = 0; x < 64; ++x)
            texels[y * 64 + x] = 0xFF000000 | y << 8 | x;
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
    HGrTexture source = GrTextureCreate(level, GR_FORMAT_ARGB8888, {64, 64}, 1, 0);
    HGrTexture dest = GrTextureCreateEmpty(GR_FORMAT_ARGB8888, {32, 32}, 0, 0);
    GrTextureBltAll(dest, {16, 16}, source, 0);
    std::vector<uint32_t> d = GrTestTexturePixels(dest);
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned x = 0; x < 32; ++x) {
            uint32_t want = x >= 16 && y >= 16 ? 0xFF000000 | (y - 16) << 8 | (x - 16) : 0;
            ASSERT_EQ(d[y * 32 + x], want) << x << ", " << y;
        }
    // An 8 x 4 DXT texture keeps its last level.
    uint8_t** dxt = ImgAlloc(GR_FORMAT_DXT1, {8, 4}, 0, nullptr);
    HGrTexture blocks = GrTextureCreate(dxt, GR_FORMAT_DXT1, {8, 4}, 1,
                                        GR_TEXTURE_TRANSFER_OWNERSHIP | GR_TEXTURE_ENABLE_MODIFICATION);
    ASSERT_EQ(Data(blocks)->m_levels, 4u);
    GrTextureRemoveLevel(blocks, 1);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"ProcessRemoveLevel(): Attempted to remove last level"));
    EXPECT_EQ(Data(blocks)->m_levels, 4u);
    EXPECT_EQ(Data(blocks)->m_dims.x, 8u);
    // A 16 x 16 one gives its top level up.
    HGrTexture big = GrTextureCreateEmpty(GR_FORMAT_DXT1, {16, 16}, 0, 0);
    GrTextureBltAll(big, {0, 0}, blocks, 0);
    GrTextureRemoveLevel(big, 1);
    EXPECT_EQ(Data(big)->m_dims.x, 8u);
    EXPECT_EQ(Data(big)->m_levels, 4u);
    HandleClose(big);
    for (HGrTexture h : {source, dest, blocks})
        HandleClose(h);
}

// Keeping the destination's colour while copying alpha has no blitter
// between two 32-bit textures (the compressed formats have one): such a
// change is logged and leaves the texture as it was, since which formats
// meet depends on the textures' files.
TEST_F(GrTex, GrABlitNoFormatPairAllowsIsLoggedAndLeavesTheTexture) {
    HGrTexture dest = Solid({8, 8}, 0xFF102030, GR_TEXTURE_ENABLE_MODIFICATION);
    HGrTexture source = Solid({8, 8}, 0x80FFFFFF, 0);
    ASSERT_FALSE(ImgBltCanConvert(GR_FORMAT_ARGB8888, GR_FORMAT_ARGB8888, GR_BLT_PRESERVE_DEST_RGB, true));
    EXPECT_TRUE(ImgBltCanConvert(GR_FORMAT_DXT1, GR_FORMAT_ARGB8888, GR_BLT_PRESERVE_DEST_RGB, true));
    EXPECT_TRUE(ImgBltCanConvert(GR_FORMAT_ARGB8888, GR_FORMAT_ARGB8888, GR_BLT_BLEND, true));
    GrTextureBltAll(dest, {0, 0}, source, GR_BLT_PRESERVE_DEST_RGB);
    EndFrames(1);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"ProcessBlt(): No blit from format 0 to format 0 with flags 0x4"));
    for (uint32_t texel : GrTestTexturePixels(dest))
        ASSERT_EQ(texel, 0xFF102030u);
    HandleClose(dest);
    HandleClose(source);
}

// Partial changes reach the device holding the texture as one merged
// rectangle (command 34) at the next flush; a blit from a lower source
// level changes all of it.
TEST_F(GrTex, GrPartialChangesGoAsMergedRectangles) {
    HGrTexture dest = Solid({32, 32}, 0xFF000000, GR_TEXTURE_ENABLE_MODIFICATION);
    HGrTexture source = Solid({64, 64}, 0xFFFFFFFF, 0);
    GrDevicePreloadTextures(m_device, 1, &dest);
    GrFakeClearRecord();
    GrTextureBlt(dest, {2, 3}, source, {0, 0, 4, 4}, 0, 0);
    GrTextureBlt(dest, {10, 1}, source, {0, 0, 2, 2}, 0, 0);
    const uint32_t destId = GrTestTextureId(dest);
    GrIdWantTextures(m_id, 1, &destId, 1, 0);
    GrTestFlush(m_device);
    std::vector<GrFakeCommand> sent = Sent(DDI_CMD_TEXTURE_CHANGED);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, GrWords({28, DDI_CMD_TEXTURE_CHANGED, GrTestTextureId(dest), 2, 1, 12, 7}));
    // In queue 1 the wanted textures go first, then the changes.
    std::vector<uint32_t> order;
    for (const GrFakeCommand& command : GrFakeRecord())
        if (command.type == DDI_CMD_WANTED_TEXTURES || command.type == DDI_CMD_TEXTURE_CHANGED)
            order.push_back(command.type);
    EXPECT_EQ(order, (std::vector<uint32_t>{DDI_CMD_WANTED_TEXTURES, DDI_CMD_TEXTURE_CHANGED}));
    GrTextureBlt(dest, {0, 0}, source, {0, 0, 4, 4}, 1, 0);
    GrFakeClearRecord();
    GrTestFlush(m_device);
    sent = Sent(DDI_CMD_TEXTURE_CHANGED);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, GrWords({28, DDI_CMD_TEXTURE_CHANGED, GrTestTextureId(dest), 0, 0, 32, 32}));
    HandleClose(dest);
    HandleClose(source);
}

// A released blit source lives until the blit ran; the last handle of a
// texture with queued adjustments frees them unrun.
TEST_F(GrTex, GrQueuedChangesHoldTheirSourcesAndDieWithTheirTarget) {
    GrTextureLimitImmediateOps(1);
    HGrTexture spend = Solid({4, 4}, 0, GR_TEXTURE_ENABLE_MODIFICATION);
    HGrTexture dest = Solid({8, 8}, 0, GR_TEXTURE_ENABLE_MODIFICATION);
    HGrTexture source = Solid({8, 8}, 0xFFABCDEF, 0);
    for (unsigned i = 0; i < 61; ++i)
        GrTextureAdjust(spend, 0, 1, 0, 1, 1);  // the last one queues
    GrTextureAdjust(dest, 0, 1, 0, 1, 1);
    GrTextureBltAll(dest, {0, 0}, source, 0);
    HandleClose(source);
    EXPECT_EQ(GrTestObjectCounts().textures, 3u);
    EndFrames(1);
    EXPECT_EQ(GrTestObjectCounts().textures, 2u);
    EXPECT_EQ(GrTestTexturePixels(dest)[0], 0xFFABCDEFu);
    for (unsigned i = 0; i < 70; ++i)
        GrTextureAdjust(spend, 0, 1, 0, 1, 1);
    ASSERT_TRUE(Data(spend)->m_modHead);
    HandleClose(spend);
    EXPECT_EQ(GrTestObjectCounts().textures, 1u);
    HandleClose(dest);
}

// Alpha is sampled from the level asked for, or the last one past it.
TEST_F(GrTex, GrSampledAlphaComesFromTheLevelAskedFor) {
    const Coord2u dims{8, 8};
    uint8_t** bits = ImgAlloc(GR_FORMAT_DXT5, dims, 0, nullptr);
    for (unsigned level = 0; level < 4; ++level) {
        uint64_t bytes = ImgCalcFormatLevelSize(GR_FORMAT_DXT5, dims, level);
        for (uint64_t at = 0; at < bytes; at += 16) {
            uint32_t half[2];
            ImgDxtEncodeSolidAlpha(half, 10 * (level + 1));
            std::memcpy(bits[level] + at, half, 8);
            std::memset(bits[level] + at + 8, 0, 8);
        }
    }
    HGrTexture texture = GrTextureCreate(bits, GR_FORMAT_DXT5, dims, 4,
                                         GR_TEXTURE_TRANSFER_OWNERSHIP);
    const float uv[2] = {0.5f, 0.25f};
    EXPECT_EQ(GrTextureSampleAlpha(texture, uv, 0), 10u);
    EXPECT_EQ(GrTextureSampleAlpha(texture, uv, 1), 20u);
    EXPECT_EQ(GrTextureSampleAlpha(texture, uv, 9), 40u);
    HandleClose(texture);
}

// The changes without a public call: a level added on top (format and
// dims checked), channel brightness and scale, and a flip.
TEST_F(GrTex, GrLevelsAddOnTopAndMatricesApplyToEveryLevel) {
    HGrTexture texture = Solid({4, 4}, 0xFF204060, GR_TEXTURE_ENABLE_MODIFICATION);
    CIGrTexture* ptr = IGrTextureLookup(texture);
    CIGrTextureMod add;
    add.m_modType = GR_MOD_ADD_LEVEL;
    add.m_format = GR_FORMAT_RGB565;
    add.m_dims = {8, 8};
    add.m_bytes.assign(ImgCalcFormatLevelSize(GR_FORMAT_RGB565, {8, 8}, 0), 0);
    IGrTextureModify(ptr, add);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"ProcessAddLevel(): Format mismatch"));
    add.m_format = GR_FORMAT_ARGB8888;
    add.m_dims = {16, 8};
    add.m_bytes.assign(ImgCalcFormatLevelSize(GR_FORMAT_ARGB8888, {16, 8}, 0), 0);
    IGrTextureModify(ptr, add);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"ProcessAddLevel(): Dimensions mismatch"));
    add.m_dims = {8, 8};
    add.m_bytes.assign(256, 0);
    for (size_t i = 0; i < 256; i += 4)
        ByteStoreLe32(&add.m_bytes[i], 0xFF000000 | uint32_t(i));
    IGrTextureModify(ptr, add);
    CIGrTexture2dData* data = Data(texture);
    EXPECT_EQ(data->m_dims.x, 8u);
    EXPECT_EQ(data->m_levels, 4u);
    EXPECT_EQ(GrTestTexturePixels(texture)[1], 0xFF000004u);
    EXPECT_EQ(ByteLoadLe32(data->m_bits[1]), 0xFF204060u);  // the old top level follows

    CIGrTextureMod flip;
    flip.m_modType = GR_MOD_FLIP;
    flip.m_value = 1;  // left to right
    IGrTextureModify(ptr, flip);
    EXPECT_EQ(GrTestTexturePixels(texture)[0], 0xFF00001Cu);

    CIGrTextureMod scale;
    scale.m_modType = GR_MOD_SCALE_CHANNELS;
    scale.m_values[0] = 2, scale.m_values[1] = 1, scale.m_values[2] = 0.5f;  // blue, green, red
    IGrTextureModify(ptr, scale);
    EXPECT_EQ(ByteLoadLe32(data->m_bits[1]), 0xFF1040C0u);

    CIGrTextureMod bright;
    bright.m_modType = GR_MOD_CHANNEL_BRIGHTNESS;
    const float values[4] = {1, 0.25f, 0, 0};  // contrast, then red, green, blue
    std::copy(values, values + 4, bright.m_values);
    IGrTextureModify(ptr, bright);
    EXPECT_EQ(ByteLoadLe32(data->m_bits[1]), 0xFF5040C0u);
    HandleClose(texture);
}

// The pump stops for the frame once it has decoded 64 KiB of file data:
// files of 32 KiB go two a frame.
TEST_F(GrTex, GrThePumpDecodesUpTo64KiBAFrame) {
    std::vector<HGrTexture> textures;
    for (unsigned i = 0; i < 4; ++i) {
        std::u16string path =
            File("big" + std::to_string(i) + ".tga", {128, 64}, 0xFF000000 | i, true);
        textures.push_back(GrTextureCreateFromFile(path.c_str(), 0));
    }
    // Every file read (or already decoded at its creation).
    ASSERT_TRUE(TestAwait([&] {
        for (HGrTexture t : textures) {
            CIGrTexture2dData* data = Data(t);
            if (!data->m_ready && !FileIsReady(data->m_file->m_openFile))
                return false;
        }
        return true;
    }));
    auto waiting = [&] {
        unsigned n = 0;
        for (HGrTexture t : textures)
            n += !Data(t)->m_ready;
        return n;
    };
    unsigned queued = waiting();
    EndFrames(10);
    EXPECT_EQ(waiting(), queued - std::min(queued, 2u));
    EndFrames(1);  // the rest were polled longest ago
    EXPECT_EQ(waiting(), queued > 2 ? queued - std::min(queued, 4u) : 0u);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(GrTestTexturePixels(textures[i])[0], 0xFF000000 | i);
    for (HGrTexture t : textures)
        HandleClose(t);
}

}  // namespace
