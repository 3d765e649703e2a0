// The data set's model effects drawn for real: the walker (the figure the
// characters walk as) with the effects the character views add, through
// the model system, the graphics core, the Direct3D 9 back end and the
// software device, read back as pixels and compared with the figure drawn
// without them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdleffects.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned kFxSide = 64;
// A green that the red to blue figure never shows, with or without effects.
constexpr uint32_t kFxClear = 0xFF00C000;
// tools/dataset/layout.py and models.py: the walker, its animation file,
// the model effects file and the walker's four textures.
constexpr uint32_t kWalkerFileId = 164377, kWalkerAnimsFileId = 0x4000125, kEffectsFileId = 206255;
constexpr uint32_t kWalkerTextureIds[] = {0x4000145, 0x4000146, 0x4000144, 0x4000148};

struct Rgb {
    int r, g, b;
};

Rgb Channels(uint32_t argb) {
    return {int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF)};
}

class MdlEffectsDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(kFxSide, kFxSide);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        m_log = LogQueueOpen(0);
        MdlTestPutArchive(kEffectsFileId, TestRunReference("tools/dataset/models.py", "effects kmet"), 0);
        ModelEffectsLoad(kEffectsFileId, nullptr);
        // Every texture a red to blue gradient, so that each channel of the
        // figure takes many values below the effect.
        const std::string gradient = TestReadFile(TestDataPath("engine/model/testdata/dxt1_64.dds"));
        for (uint32_t id : kWalkerTextureIds)
            MdlTestPutArchive(id, gradient, 0);
        MdlTestPutArchive(kWalkerAnimsFileId,
                          TestRunReference("tools/dataset/models.py", "walker_anims stored"), MDL_STREAM_STORED);
        const std::u16string name = MdlTestPutArchive(
            kWalkerFileId, TestRunReference("tools/dataset/models.py", "walker stored"), MDL_STREAM_STORED);
        m_model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE | MODEL_FLAG_NO_BUILD_SOUNDS, nullptr);
        ASSERT_TRUE(ModelIsBuilt(m_model));
        // From the side, the figure (72 high, standing on z = 0, z down)
        // filling the frame.
        const float square[4] = {-45, -45, 45, 45};
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, {0, -1000, -36}, {0, 0, -36}, {0, 0, -1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 2000);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        // Posed once: every frame below draws the same geometry (the cape
        // and the sparks move only when the model is rendered again).
        ModelRender(m_model, 0.01f, &m_list, 0);
        ASSERT_GT(m_list.Count(), 0u);
    }
    void TearDown() override {
        if (m_model)
            HandleClose(m_model);
        ModelEffectsClear(MODEL_EFFECTS_ARCHIVE_TABLE);
        ModelEffectsClear(MODEL_EFFECTS_DISK_TABLE);
        ModelTestReset();
        if (m_log)
            LogQueueClose(m_log);
        m_archive.Close();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    std::vector<uint32_t> Frame(const std::string& name) {
        CArray<HHandle> models;
        for (HGrModel model : m_list)
            models.Add(model);
        return DrawAndRead(models, kFxSide, kFxClear, "QV_EFFECT_SHOTS", name);
    }

    HModel m_model = nullptr;
    CArray<HGrModel> m_list;
    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

}  // namespace

// Each effect the character views add changes every pixel of the figure
// as a player should see it, and most of them plainly (and covers the same pixels: the error
// material's white wireframe would not): the hit flash lays a hot red over it, the
// highlight brightens, the status tints blue and the team colour
// multiplies the figure by the instance's colour value. Taking the effect
// away gives the figure back as it was.
TEST_F(MdlEffectsDraw, MdlEffectsTheViewsEffectsRecolourTheWalker) {
    const float green[4] = {0.25f, 1.0f, 0.5f, 1.0f};
    uint32_t greenWords[4];
    std::memcpy(greenWords, green, sizeof greenWords);
    const struct Case {
        const char* name;
        unsigned id;
        const uint32_t* colour;  // the colour value the view sets, or none
        Rgb (*expect)(Rgb base);
    } cases[] = {
        {"hit flash", 8, nullptr,
         [](Rgb c) {
             const auto over = [](int below, int red) { return (below * (255 - 0xC0) + red * 0xC0) / 255; };
             return Rgb{over(c.r, 0xFF), over(c.g, 0x28), over(c.b, 0x18)};
         }},
        {"highlight", 5, nullptr,
         [](Rgb c) { return Rgb{std::min(255, c.r + 0x48), std::min(255, c.g + 0x48), std::min(255, c.b + 0x48)}; }},
        {"status", 3, nullptr,
         [](Rgb c) {
             return Rgb{std::min(255, c.r * 0x58 * 2 / 255), std::min(255, c.g * 0x78 * 2 / 255),
                        std::min(255, c.b * 0xD0 * 2 / 255)};
         }},
        {"team colour", 10, greenWords, [](Rgb c) { return Rgb{c.r / 4, c.g, c.b / 2}; }},
    };
    const std::vector<uint32_t> plain = Frame("plain");
    unsigned covered = 0;
    for (uint32_t p : plain)
        covered += p != kFxClear;
    ASSERT_GT(covered, 400u);  // the figure stands 72 high in a frame 90 across
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelEffectAdd(m_model, c.id);
        if (c.colour)
            ModelSetParam(m_model, 0, c.colour);
        const std::vector<uint32_t> shown = Frame(std::string("effect") + std::to_string(c.id));
        unsigned wrong = 0, visible = 0;  // pixels off, pixels the effect plainly changes
        for (size_t i = 0; i < plain.size(); ++i) {
            if (plain[i] == kFxClear) {
                wrong += shown[i] != kFxClear;
                continue;
            }
            const Rgb base = Channels(plain[i]), got = Channels(shown[i]), want = c.expect(base);
            visible += std::abs(want.r - base.r) + std::abs(want.g - base.g) + std::abs(want.b - base.b) > 24;
            if (std::abs(got.r - want.r) > 4 || std::abs(got.g - want.g) > 4 || std::abs(got.b - want.b) > 4) {
                if (++wrong <= 3)
                    ADD_FAILURE() << "pixel " << i << " of " << std::hex << plain[i] << " shows " << shown[i];
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(visible, covered / 2);
        ModelEffectRemove(m_model, c.id);
        EXPECT_EQ(Frame("removed"), plain);
    }
    for (const auto& [severity, line] : TestLogRead(m_log))
        ADD_FAILURE() << "logged at " << severity << ": " << std::string(line.begin(), line.end());
}

}  // namespace dx9test
