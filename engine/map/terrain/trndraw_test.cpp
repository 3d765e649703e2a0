// The terrain drawn for real: a 2 x 2-chunk map with a hill in its middle,
// brought to its levels of detail by the update, its chunk models drawn
// through the graphics core, the Direct3D 9 back end and the software
// device, and read back from above. A chunk without its tiles or blend
// shows one solid colour by its texture level; the debug switch lays
// translucent green ridges along every chunk's upper and left edges.
#include <squish.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/mapvis.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnlod.h"
#include "engine/map/terrain/trnmtl.h"
#include "engine/map/terrain/trnmodel.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntest.h"
#include "engine/map/terrain/trnupdate.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned SIDE = 512;  // pixels; the map is 6144 units a side, 12 units a pixel
constexpr float MAP = 6144;
constexpr uint32_t BACKGROUND = 0xFF000000;
// The solid colours of texture levels 0 to 3.
constexpr uint32_t LEVEL_COLORS[4] = {0xFF4C9A3C, 0xFF7FB04A, 0xFFB8B060, 0xFFB07A50};

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

class TrnDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(SIDE, SIDE);
        if (HasFatalFailure())
            return;
        // The ground's light: lit and shadowed alike white, so that the
        // tiles show their own colours.
        const uint32_t white[4] = {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000};
        GrDeviceSetConstant(m_device, GrMaterialConstantId("lightDiffusePlusAmbient"), white);
        GrDeviceSetConstant(m_device, GrMaterialConstantId("lightAmbient"), white);
        TrnStartup();
        TrnResetModuleState();
        TrnTaskStepsReset();
        MapVisSetAll();
        // Straight down on the map from 20000 above, the map's upper edge
        // (its largest y, chunk row 0) at the top of the frame.
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{MAP / 2, MAP / 2, -20000},
                          CVector3{MAP / 2, MAP / 2, 0}, CVector3{0, 1, 0});
        const float square[4] = {-MAP / 2, -MAP / 2, MAP / 2, MAP / 2};
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 40000);
        GrTransformIdentity(GR_TRANSFORM_WORLD);

        m_terrain = TrnCreate(CRect{0, 0, MAP, MAP}, 0);
        ASSERT_TRUE(m_terrain);
        // A hill 1500 high over the corner the four chunks share.
        for (uint32_t y = 0; y <= m_terrain->dims.y; ++y)
            for (uint32_t x = 0; x <= m_terrain->dims.x; ++x) {
                const float dx = float(x) - 32, dy = float(y) - 32;
                m_terrain->mapMgr.m_heights.At(x, y) = -200 - 1500 * std::exp(-(dx * dx + dy * dy) / 200.0f);
            }
    }
    void TearDown() override {
        if (m_terrain)
            TrnDestroy(m_terrain);
        TrnResetModuleState();
        TrnTaskStepsReset();
        TrnLodReset();
        MapVisReset();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // Updates from the camera until every queue is empty.
    void Settle(const CVector3& camera) {
        m_terrain->update.m_budgetLevel = 40;
        for (int frame = 0; frame < 400 && (frame == 0 || m_terrain->tasks.m_count); ++frame) {
            TrnUpdate(m_terrain, camera, CVector3{}, 1);
            const char* broken = TrnCheckInvariants(m_terrain);
            ASSERT_EQ(broken, nullptr) << broken;
        }
        ASSERT_EQ(m_terrain->tasks.m_count, 0u);
    }
    // Draws what the terrain collects on black and reads the frame back
    // (row 0 the top). With QV_TERRAIN_SHOT set to a folder, the frame is
    // also written there as name.ppm for a person to look at.
    std::vector<uint32_t> Frame(const char* name = "terrain") {
        CArray<HHandle> models;
        TrnRender(m_terrain, 0, &models);
        return DrawAndRead(models, SIDE, BACKGROUND, "QV_TERRAIN_SHOT", name);
    }
    CTrnChunk* Chunk(uint32_t x, uint32_t y) { return TrnChunkGet(&m_terrain->chunks, TrnDims{x, y}); }

    CTerrain* m_terrain = nullptr;
};

int (*s_blendingTexture)(CTerrain*, ITerrain::TextureTask*, CTrnChunk*, int*);

// Every reduced chunk's square shows its level's colour edge to edge, and
// every full-detail chunk its tiles, whatever the hill under it and
// whatever the mix of levels around it (the reduced chunks' blend left
// out, so that they keep their solid colours).
TEST_F(TrnDraw, EachChunkSquareShowsTheColourOfItsLevel) {
    s_blendingTexture = TrnTaskSteps()->texture;
    TrnTaskSteps()->texture = [](CTerrain* t, ITerrain::TextureTask* task, CTrnChunk* c, int* units) {
        if (task->phase == 3 || task->phase == 4) {
            task->phase = 5;
            return 1;
        }
        return s_blendingTexture(t, task, c, units);
    };
    const struct {
        float x, y, lodScale;
        uint32_t quality;
    } cases[] = {
        {1000, 5000, 1.0f, 0},   // levels 0 and 1
        {1500, 4000, 0.3f, 0},   // 0, 1 and 2
        {100, 6000, 0.1f, 0},    // 0 and 3
        {1500, 4000, 0.3f, 2},   // full detail near the camera
    };
    std::set<int32_t> levels;
    unsigned fullDetail = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " scale " + std::to_string(c.lodScale));
        TrnSetPref(MAP_PREF_TEX_QUALITY, int(c.quality));
        TrnApplyTexPrefs(m_terrain);
        TrnSetLodScale(m_terrain, c.lodScale);
        Settle(CVector3{c.x, c.y, -3000});
        const std::vector<uint32_t> pixels = Frame();
        for (uint32_t cy = 0; cy < 2; ++cy)
            for (uint32_t cx = 0; cx < 2; ++cx) {
                const CTrnChunk* chunk = Chunk(cx, cy);
                ASSERT_TRUE(chunk && chunk->m_model);
                ASSERT_TRUE(chunk->m_texLevel >= 0 && chunk->m_texLevel < 4);
                levels.insert(chunk->m_texLevel);
                fullDetail += chunk->FlagTest(CHUNK_FLAG_MODEL_FULL_DETAIL) ? 1 : 0;
                // Full-detail chunks have their tiles (the white substitutes).
                const bool full = chunk->FlagTest(CHUNK_FLAG_MODEL_FULL_DETAIL);
                const uint32_t want = full ? 0xFFFFFFFF : LEVEL_COLORS[chunk->m_texLevel];
                // The square of the chunk, one pixel in from its edges.
                unsigned wrong = 0;
                uint32_t sample = 0;
                for (unsigned y = cy * SIDE / 2 + 1; y + 1 < (cy + 1) * SIDE / 2; ++y)
                    for (unsigned x = cx * SIDE / 2 + 1; x + 1 < (cx + 1) * SIDE / 2; ++x)
                        if (!Near(pixels[y * SIDE + x], want, 2)) {
                            sample = pixels[y * SIDE + x];
                            ++wrong;
                        }
                EXPECT_EQ(wrong, 0u) << "chunk " << cx << "," << cy << " level " << chunk->m_texLevel
                                     << " e.g. " << std::hex << sample;
            }
    }
    EXPECT_EQ(levels, (std::set<int32_t>{0, 1, 2, 3}));
    EXPECT_GT(fullDetail, 0u);
}

// With the blend, the reduced chunks show their tiles (here the white
// substitutes of a terrain without tile files), the full-detail chunk near
// the camera its tile layers, and every chunk has its light map.
TEST_F(TrnDraw, DistantChunksShowTheirTilesBlended) {
    TrnSetPref(MAP_PREF_TEX_QUALITY, 2);
    TrnApplyTexPrefs(m_terrain);
    TrnSetLodScale(m_terrain, 0.3f);
    Settle(CVector3{1500, 4000, -3000});
    const std::vector<uint32_t> pixels = Frame("blended");
    for (uint32_t cy = 0; cy < 2; ++cy)
        for (uint32_t cx = 0; cx < 2; ++cx) {
            const CTrnChunk* chunk = Chunk(cx, cy);
            ASSERT_TRUE(chunk && chunk->m_model);
            EXPECT_NE(chunk->m_lightTexture, nullptr);
            const bool full = chunk->FlagTest(CHUNK_FLAG_MODEL_FULL_DETAIL);
            EXPECT_EQ(full, cx == 0 && cy == 0);
            const uint32_t want = 0xFFFFFFFF;
            unsigned wrong = 0;
            for (unsigned y = cy * SIDE / 2 + 1; y + 1 < (cy + 1) * SIDE / 2; ++y)
                for (unsigned x = cx * SIDE / 2 + 1; x + 1 < (cx + 1) * SIDE / 2; ++x)
                    wrong += Near(pixels[y * SIDE + x], want, 2) ? 0 : 1;
            EXPECT_EQ(wrong, 0u) << "chunk " << cx << "," << cy;
        }
}

// The full-detail chunk lit: every pixel of its square is its tile (as the
// frame lit and shadowed alike white shows it) times
// lerp(lit, shadowed, light alpha), the light map's alphas as libsquish
// decodes them and filtered as the device filters, by numpy's reckoning
// (tools/trnlit_ref.py), within 2 a channel; the map's intensities give the
// light map its range of alphas.
TEST_F(TrnDraw, TheFullDetailChunkIsLitByItsLightMap) {
    TrnSetPref(MAP_PREF_TEX_QUALITY, 2);
    TrnApplyTexPrefs(m_terrain);
    TrnSetLodScale(m_terrain, 0.3f);
    // The map's light: an intensity rising across the chunk in x and, more
    // slowly, in y, and a band of steps.
    CTrnGrid<uint8_t>& intensity = m_terrain->mapMgr.m_intensity;
    for (uint32_t y = 0; y <= CHUNK_SIZE; ++y)
        for (uint32_t x = 0; x <= CHUNK_SIZE; ++x)
            intensity.At(x, y) = uint8_t(std::min(255u, 7 * x + 2 * y + ((y / 4) % 2 ? 40u : 0u)));
    Settle(CVector3{1500, 4000, -3000});
    const CTrnChunk* chunk = Chunk(0, 0);
    ASSERT_TRUE(chunk && chunk->m_model && chunk->m_lightTexture);
    ASSERT_TRUE(chunk->FlagTest(CHUNK_FLAG_MODEL_FULL_DETAIL));
    const float lit[3] = {0.95f, 0.85f, 0.6f}, shadowed[3] = {0.25f, 0.3f, 0.45f};
    auto constant = [](const char* name, const float rgb[3]) {
        const float value[4] = {rgb[0], rgb[1], rgb[2], 1};
        uint32_t words[4];
        std::memcpy(words, value, sizeof words);
        GrDeviceSetConstant(nullptr, GrMaterialConstantId(name), words);
    };
    // The tiles under the pixels: the frame lit and shadowed alike white.
    const float white[3] = {1, 1, 1};
    constant("lightDiffusePlusAmbient", white);
    constant("lightAmbient", white);
    const std::vector<uint32_t> tiles = Frame("tiles");
    constant("lightDiffusePlusAmbient", lit);
    constant("lightAmbient", shadowed);
    const std::vector<uint32_t> pixels = Frame("lit");

    // The light map's level 0 decoded by libsquish: one alpha a texel.
    constexpr unsigned HALF = SIDE / 2;
    const std::vector<uint8_t> blocks = GrTestTextureBlocks(chunk->m_lightTexture);
    ASSERT_EQ(blocks.size(), size_t(HALF / 4) * (HALF / 4) * 16);
    std::vector<unsigned> alpha(HALF * HALF);
    unsigned lowest = 255, highest = 0;
    for (unsigned by = 0; by < HALF / 4; ++by)
        for (unsigned bx = 0; bx < HALF / 4; ++bx) {
            uint8_t rgba[64];
            squish::Decompress(rgba, blocks.data() + 16 * (by * (HALF / 4) + bx), squish::kDxt5);
            for (unsigned k = 0; k < 16; ++k) {
                const unsigned a = rgba[4 * k + 3];
                alpha[(4 * by + k / 4) * HALF + 4 * bx + k % 4] = a;
                lowest = std::min(lowest, a);
                highest = std::max(highest, a);
            }
        }
    ASSERT_GT(highest - lowest, 64u) << "the map's light varies over the chunk: " << lowest << " to " << highest;
    std::ostringstream request;
    request << HALF << ' ' << lit[0] << ' ' << lit[1] << ' ' << lit[2] << ' ' << shadowed[0] << ' '
            << shadowed[1] << ' ' << shadowed[2] << '\n';
    for (unsigned a : alpha)
        request << a << '\n';
    char hex[16];
    for (unsigned y = 0; y < HALF; ++y)
        for (unsigned x = 0; x < HALF; ++x) {
            std::snprintf(hex, sizeof hex, "%06x\n", tiles[y * SIDE + x] & 0xFFFFFF);
            request << hex;
        }
    std::istringstream answer(TestRunReference("tools/trnlit_ref.py", request.str()));
    unsigned wrong = 0, checked = 0;
    std::string first;
    for (unsigned y = 0; y < HALF; ++y)
        for (unsigned x = 0; x < HALF; ++x) {
            std::string word;
            ASSERT_TRUE(answer >> word);
            const uint32_t want = 0xFF000000 | uint32_t(std::stoul(word, nullptr, 16));
            // One pixel in from the chunk's edges, where its neighbours meet it.
            if (x == 0 || y == 0 || x + 1 == HALF || y + 1 == HALF)
                continue;
            ++checked;
            const uint32_t got = pixels[y * SIDE + x];
            if (!Near(got, want, 2) && wrong++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "first at %u,%u: %08X, want %08X", x, y, got, want);
                first = text;
            }
        }
    EXPECT_EQ(checked, (HALF - 2) * (HALF - 2));
    EXPECT_EQ(wrong, 0u) << first;
}

// The program materials draw the picture of the embedded ones: the same
// four chunks (the full-detail one and three reduced ones, lit from a
// light map that varies) built again on a device that reports pixel
// programs (metric 19 with 0x200, 0x8000 and 0x400000) show the same
// pixels within 1 a channel, each program kind taken by the device once.
TEST_F(TrnDraw, TheProgramMaterialsDrawThePictureOfTheEmbeddedOnes) {
    TrnSetPref(MAP_PREF_TEX_QUALITY, 2);
    TrnApplyTexPrefs(m_terrain);
    TrnSetLodScale(m_terrain, 0.3f);
    CTrnGrid<uint8_t>& intensity = m_terrain->mapMgr.m_intensity;
    for (uint32_t y = 0; y <= 2 * CHUNK_SIZE; ++y)
        for (uint32_t x = 0; x <= 2 * CHUNK_SIZE; ++x)
            intensity.At(x, y) = uint8_t((5 * x + 3 * y) % 256);
    const float lit[4] = {0.95f, 0.85f, 0.6f, 1}, shadowed[4] = {0.25f, 0.3f, 0.45f, 1};
    uint32_t words[4];
    std::memcpy(words, lit, sizeof words);
    GrDeviceSetConstant(nullptr, GrMaterialConstantId("lightDiffusePlusAmbient"), words);
    std::memcpy(words, shadowed, sizeof words);
    GrDeviceSetConstant(nullptr, GrMaterialConstantId("lightAmbient"), words);
    const CVector3 camera{1500, 4000, -3000};
    Settle(camera);
    const uint32_t caps = GrDeviceGetMetric(m_device, GR_METRIC_CAPS);
    ASSERT_EQ(caps & 0x200, 0u);
    EXPECT_EQ(m_terrain->tex.m_programState[TRN_PROGRAM_FULL_DETAIL], 1u) << "not asked yet";
    const std::vector<uint32_t> embedded = Frame("embedded");

    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps | 0x200 | 0x8000 | 0x400000);
    TrnRefreshRect(m_terrain, m_terrain->update.m_window, 0);
    m_terrain->update.m_flags |= TRN_UPDATE_RESCAN;
    Settle(camera);
    EXPECT_EQ(m_terrain->tex.m_programState[TRN_PROGRAM_FULL_DETAIL], 2u);
    EXPECT_EQ(m_terrain->tex.m_programState[TRN_PROGRAM_LOW_RES], 2u);
    const std::vector<uint32_t> program = Frame("program");
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps);

    unsigned wrong = 0, litPixels = 0;
    std::string first;
    for (unsigned i = 0; i < SIDE * SIDE; ++i) {
        litPixels += (embedded[i] & 0xFFFFFF) != 0;
        if (!Near(program[i] | 0xFF000000, embedded[i] | 0xFF000000, 1) && wrong++ == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "first at %u,%u: %08X, want %08X", i % SIDE, i / SIDE, program[i],
                          embedded[i]);
            first = text;
        }
    }
    EXPECT_GT(litPixels, SIDE * SIDE / 2);
    EXPECT_EQ(wrong, 0u) << first;
}

// The debug switch: a translucent green ridge along the upper and left
// edge of every chunk, over the hill's heights, and nothing else; off
// again, the plain colours return. Seen from straight above, a ridge shows
// as the strip on the side its two full faces slope down to: here the
// pixels just left of the middle column and just above the middle row (12
// units a pixel), the ground's colour showing through by the ridge's alpha
// 0x60. The ridges along the map's own upper and left edges slope off the
// map.
TEST_F(TrnDraw, TheOverlayMarksTheChunkEdges) {
    TrnSetLodScale(m_terrain, 1.0f);
    Settle(CVector3{1000, 5000, -3000});
    const std::vector<uint32_t> plain = Frame();
    TrnToggleDebugOverlay(m_terrain);
    const std::vector<uint32_t> marked = Frame("overlay");
    constexpr unsigned MID = SIDE / 2 - 1;
    // Green 0x60 / 255 over the ground.
    auto over = [](uint32_t ground) {
        uint32_t out = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8) {
            const unsigned g = ground >> shift & 0xFF, green = shift == 8 ? 0xFF : 0;
            out |= ((0x60 * green + (255 - 0x60) * g + 127) / 255) << shift;
        }
        return out;
    };
    // Where two ridges cross (the middle, and the middle column at the
    // map's upper edge) the green lies there twice, or once where the
    // second ridge's equal depth loses the test.
    auto ridge = [&](unsigned at, bool crossing) {
        const uint32_t once = over(plain[at]);
        return Near(marked[at], once, 3) || (crossing && Near(marked[at], over(once), 3));
    };
    unsigned marks = 0, strays = 0;
    for (unsigned i = 0; i < SIDE; ++i) {
        marks += ridge(i * SIDE + MID, i == 0 || i == MID) ? 1 : 0;  // the middle column
        marks += ridge(MID * SIDE + i, i == MID) ? 1 : 0;             // the middle row
    }
    for (unsigned y = 0; y < SIDE; ++y)
        for (unsigned x = 0; x < SIDE; ++x) {
            const bool nearLine = x < 2 || y < 2 || (x >= MID - 1 && x <= MID + 2) || (y >= MID - 1 && y <= MID + 2);
            if (!nearLine && marked[y * SIDE + x] != plain[y * SIDE + x])
                ++strays;
        }
    EXPECT_EQ(marks, 2 * SIDE);
    EXPECT_EQ(strays, 0u);
    for (uint32_t cy = 0; cy < 2; ++cy)
        for (uint32_t cx = 0; cx < 2; ++cx)
            EXPECT_NE(Chunk(cx, cy)->m_debugModel, nullptr);
    TrnToggleDebugOverlay(m_terrain);
    EXPECT_EQ(Frame(), plain);
    EXPECT_EQ(Chunk(0, 0)->m_debugModel, nullptr);
}

}  // namespace
}  // namespace dx9test
