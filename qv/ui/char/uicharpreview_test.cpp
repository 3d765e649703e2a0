// The character preview over player composites of the data set's parts:
// references, fading, the idle sequences and their phase, rebuilds that
// keep the animation's time, starter items and their dye, the height range
// and the effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "engine/gr/gr.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "qv/char/chardata.h"
#include "qv/composite/compbase.h"
#include "qv/composite/composite.h"
#include "qv/const/constcolor.h"
#include "qv/const/constitem.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/char/uicharpreviewtest.h"
#include "testing/testing.h"

namespace {

class UiCharPreview : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        m_log = LogQueueOpen(0);
        ModelTestReset();
        ASSERT_TRUE(m_files.Open());
        RandomSeed(PREVIEW_SEED_W, PREVIEW_SEED_Z);
        m_random.Seed(PREVIEW_SEED_W, PREVIEW_SEED_Z);
        // The textures load in the background: figures are shown without
        // waiting for them, so what a frame yields does not depend on it.
        ModelSetPlainRender(1);
    }
    void TearDown() override {
        for (UiCharSelectModel* preview : m_previews)
            preview->Release();
        ModelSetPlainRender(0);
        CompositeSetControlledPlayer(nullptr);
        EXPECT_EQ(CompositeGetCount(), 0u);
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        m_files.Close();
        ModelTestReset();
        LogQueueClose(m_log);
        GrCore::TearDown();
    }
    // One frame as the stage runs it: the model clock, then the figure.
    static void Frame(UiCharSelectModel* preview, float seconds, CArray<HGrModel>* models = nullptr) {
        ModelAdvanceTime(seconds);
        preview->Update(seconds, models);
    }
    // A preview of the word, built and brought up to date; the fixture
    // releases it.
    UiCharSelectModel* Preview(uint32_t word = PreviewWord()) {
        UiCharSelectModel* preview = UiCharSelectModel::Create();
        m_previews.push_back(preview);
        preview->SetAppearance(word);
        CompositePollPending();
        Frame(preview, 0);  // the model starts its own fade-in
        return preview;
    }
    // The index the model plays now.
    static unsigned Playing(const UiCharSelectModel* preview) {
        const ModelInstance* m = ModelFromHandle(preview->Model());
        return unsigned(m->m_current.sequence - m->m_skel->m_sequences.Ptr());
    }
    static std::pair<unsigned, unsigned> Range(const UiCharSelectModel* preview, uint32_t id) {
        unsigned count = 0, first = 0;
        ModelGetSequenceRange(preview->Model(), id, &count, &first);
        return {count, first};
    }

    UiCharPreviewFiles m_files;
    LogQueueNode* m_log = nullptr;
    CRandom m_random;  // the preview's draws, made again
    std::vector<UiCharSelectModel*> m_previews;
};

// The preview's draws start again from the seed, and so do the test's.
void UiCharPreviewReseed(CRandom* random) {
    RandomSeed(PREVIEW_SEED_W, PREVIEW_SEED_Z);
    random->Seed(PREVIEW_SEED_W, PREVIEW_SEED_Z);
}

// The item component wearing a composite id, null when none does.
const CompositeComponent* UiCharPreviewWorn(const CICompositePlayer* player, uint32_t id) {
    for (const CompositeComponent& part : player->m_componentItem)
        if (part.m_id == id)
            return &part;
    return nullptr;
}

TEST_F(UiCharPreview, ReferencesGoInAnyOrderAndOnlyTheLastDestroys) {
    for (const bool creatorFirst : {true, false}) {
        SCOPED_TRACE(creatorFirst);
        UiCharSelectModel* preview = UiCharSelectModel::Create();
        preview->SetAppearance(PreviewWord());
        preview->AddRef();
        preview->AddRef();
        EXPECT_EQ(preview->RefCount(), 3u);
        preview->Release();
        if (creatorFirst)
            preview->Release();
        EXPECT_GT(ModelGetInstanceCount(), 0u);  // still alive: ASan would see a freed one
        Frame(preview, 0.1f);
        preview->Release();
        if (!creatorFirst)
            preview->Release();
        EXPECT_EQ(CompositeGetCount(), 0u);
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
    }
    auto* held = new UiCharSelectModel;
    held->AddRef();
    EXPECT_ASSERT(delete held, "!m_refCount");
}

TEST_F(UiCharPreview, TheDataSetsPartsDressABuiltFigure) {
    UiCharSelectModel* preview = Preview();
    ASSERT_TRUE(ModelIsBuilt(preview->Model()));
    CArray<HGrModel> models;
    Frame(preview, 0.1f, &models);
    ASSERT_GT(models.Count(), 0u);
    CVector3 min, max;
    EXPECT_TRUE(GrModelGetExtent(models.Count(), models.Ptr(), &min, &max));
    // From the soles (0) to the hair's top (-74) of the data set's figure,
    // at the figure's scale.
    EXPECT_NEAR(max.z - min.z, 74 * preview->GetAnimScale(), 2);
    // The models of the last update again, each once.
    CArray<HGrModel> again;
    preview->GetModels(&again);
    ASSERT_EQ(again.Count(), models.Count());
    for (unsigned i = 0; i < models.Count(); ++i)
        EXPECT_EQ(again[i], models[i]);
}

// Slot lists and the sequence they play: a random id of the list and a
// random variant of it; an empty list plays slot 1's first id; an id the
// model lacks, or no id at all, the model's first sequence.
TEST_F(UiCharPreview, SequencesComeFromTheSlotsListElseSlotOnesElseTheFirst) {
    UiCharSelectModel* preview = Preview();
    // A fresh figure plays a variant of slot 1's id.
    const auto [stances, firstStance] = Range(preview, UI_CHAR_MODEL_ANIM_HASH);
    ASSERT_GT(stances, 0u);
    EXPECT_GE(Playing(preview), firstStance);
    EXPECT_LT(Playing(preview), firstStance + stances);
    const uint32_t idleWalk[] = {PREVIEW_IDLE, PREVIEW_WALK}, idle[] = {PREVIEW_IDLE}, missing[] = {0x5EED};
    struct Case {
        const char* what;
        unsigned slot1Count;  // of idle[]
        unsigned slot, count;  // of idleWalk[] into slot
        bool drawId;           // the id comes from a draw over the slot's list
        uint32_t id;           // else this id, 0 for none
    } cases[] = {
        {"two ids: one drawn", 1, 3, 2, true, 0},
        {"an empty slot: slot 1's first", 1, 0, 0, false, PREVIEW_IDLE},
        {"slot 1 itself", 1, 1, 1, true, 0},
        {"both empty: the first sequence", 0, 2, 0, false, 0},
    };
    ASSERT_EQ(Range(preview, missing[0]).first, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        preview->SetSequence(1, c.slot1Count, idle);
        preview->SetSequence(c.slot, c.count, idleWalk);
        UiCharPreviewReseed(&m_random);
        Frame(preview, 0.2f);
        preview->PlaySequence(c.slot, 0);
        uint32_t id = c.id;
        if (c.drawId)
            id = c.slot == 1 ? idle[m_random.Unsigned() % 1] : idleWalk[m_random.Unsigned() % c.count];
        unsigned expected = 0;
        if (id) {
            const auto [count, first] = Range(preview, id);
            ASSERT_GT(count, 0u);
            expected = first + m_random.Unsigned() % count;
        }
        EXPECT_EQ(preview->m_sequenceIndex, expected);
        EXPECT_EQ(Playing(preview), expected);
        ModelSequenceInfo info{};
        ModelGetSequenceInfo(preview->Model(), expected, &info);
        EXPECT_EQ(preview->m_sequenceLength, info.duration);
        EXPECT_GT(info.duration, 0);
        EXPECT_EQ(preview->m_time, 0);
    }
    // An id the model lacks: its first sequence.
    preview->SetSequence(4, 1, missing);
    Frame(preview, 0.2f);
    preview->PlaySequence(4, 0);
    EXPECT_EQ(preview->m_sequenceIndex, 0u);
    EXPECT_EQ(Playing(preview), 0u);
    EXPECT_ASSERT(preview->SetSequence(7, 0, nullptr), "sequence < arrsize(m_sequence)");
}

// From 1 to 0 at 4 a second: a quarter of a second, the model's opacity
// following; faded out the figure yields nothing while its clock runs, and
// it comes back when the target rises again.
TEST_F(UiCharPreview, AFadeOutTakesAQuarterSecondAndLeavesNoModels) {
    UiCharSelectModel* preview = Preview();
    Frame(preview, 1);  // the model's own fade-in done
    const ModelInstance* model = ModelFromHandle(preview->Model());
    preview->m_fadeTarget = 0;
    CArray<HGrModel> models;
    const struct {
        float seconds, fade;
        int32_t opacity;
        bool models;
    } steps[] = {{0.1f, 0.6f, 153, true}, {0.1f, 0.2f, 51, true}, {0.1f, 0, 0, false}, {0.5f, 0, 0, false}};
    float clock = preview->m_time;
    for (const auto& step : steps) {
        models.Clear();
        Frame(preview, step.seconds, &models);
        clock += step.seconds;
        EXPECT_NEAR(preview->m_fade, step.fade, 1e-6);
        EXPECT_EQ(model->m_targetOpacity, step.opacity);
        EXPECT_EQ(models.Count() != 0, step.models);
        EXPECT_FLOAT_EQ(preview->m_time, clock);
    }
    CArray<HGrModel> none;
    preview->GetModels(&none);
    EXPECT_EQ(none.Count(), 0u);
    preview->m_fadeTarget = 1;
    Frame(preview, 0.125f, &models);
    EXPECT_EQ(preview->m_fade, 0.5f);
    EXPECT_EQ(model->m_targetOpacity, 128);  // 127.5 to the nearest
    EXPECT_GT(models.Count(), 0u);
}

// A character stepping onto the stage fades in from nothing over a quarter
// of a second, and every frame of it reaches what the renderer draws: the
// figure's colour carries the opacity on the fading materials, and at full
// opacity it is back on its own.
TEST_F(UiCharPreview, AFadeInReachesTheRenderedFigureFrameByFrame) {
    UiCharSelectModel* preview = Preview();
    Frame(preview, 1);  // the model's own fade-in done
    const ModelInstance* model = ModelFromHandle(preview->Model());
    ASSERT_EQ(GrTestModelAlpha(model->m_grModel), 255u);
    preview->m_fade = 0;
    preview->m_fadeTarget = 1;
    const struct {
        unsigned alpha;
        uint32_t rebind;
    } frames[] = {{51, MODEL_REBIND_FADE},
                  {102, MODEL_REBIND_FADE},
                  {153, MODEL_REBIND_FADE},
                  {204, MODEL_REBIND_FADE},
                  {255, MODEL_REBIND_MAIN}};
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.alpha);
        CArray<HGrModel> models;
        Frame(preview, 0.05f, &models);
        ASSERT_GT(models.Count(), 0u);
        // The figure comes first in what the frame hands the renderer.
        EXPECT_NEAR(double(GrTestModelAlpha(models[0])), double(frame.alpha), 1.0);
        EXPECT_EQ(GrTestModelColor(models[0]), GrTestModelColor(model->m_grModel));
        EXPECT_EQ(model->m_lastRebind, frame.rebind);
    }
}

// The phase: (draw mod 50) hundredths of the sequence, in place of the
// update's seconds, once.
TEST_F(UiCharPreview, ARandomPhaseStartsTheSequenceAtADrawnHundredth) {
    UiCharSelectModel* preview = Preview();
    const uint32_t walk = PREVIEW_WALK;
    preview->SetSequence(1, 1, &walk);
    preview->PlaySequence(1, 0);
    ASSERT_GT(preview->m_sequenceLength, 0);
    preview->RandomizePhase();
    UiCharPreviewReseed(&m_random);
    Frame(preview, 0.01f);
    const float phase = float(m_random.Unsigned() % 50) * 0.01f * preview->m_sequenceLength;
    EXPECT_FLOAT_EQ(preview->m_time, phase);
    Frame(preview, 0.01f);
    EXPECT_FLOAT_EQ(preview->m_time, phase + 0.01f);
}

// A word the composite follows in place keeps the model; one it cannot
// (another sex) rebuilds it, the animation going on from the same time and
// the controlled composite following when the preview is the current one.
TEST_F(UiCharPreview, ARebuildKeepsTheAnimationTime) {
    UiCharSelectModel* preview = Preview();
    preview->MakeCurrent();
    Frame(preview, 0.3f);
    const HModel before = preview->Model();
    EXPECT_EQ(preview->SetAppearance(PreviewWord(3)), 1);
    EXPECT_EQ(preview->Model(), before);
    Frame(preview, 0.2f);
    const float time = preview->m_time;
    const uint32_t other = PreviewWord() | CharCliAppearanceSetSlot(6, 1);
    EXPECT_EQ(preview->SetAppearance(other), 0);
    EXPECT_NE(preview->Model(), before);
    EXPECT_FLOAT_EQ(preview->m_time, time);
    EXPECT_EQ(ModelFromHandle(preview->Model())->m_current.playFlags, 2u);
    CompositeSummary summary;
    ASSERT_EQ(CompositeGetSummary(nullptr, &summary), 1);
    EXPECT_EQ(summary.appearance, other);
    CArray<HGrModel> models;
    Frame(preview, 0);  // the new model's fade-in
    Frame(preview, 0.5f, &models);
    EXPECT_GT(models.Count(), 0u);
}

// The current preview's composite is the controlled one until the preview
// goes.
TEST_F(UiCharPreview, TheCurrentPreviewHoldsTheControlledComposite) {
    UiCharSelectModel* first = UiCharSelectModel::Create();
    first->SetAppearance(PreviewWord(1));
    UiCharSelectModel* second = Preview(PreviewWord(2));
    first->MakeCurrent();
    CompositeSummary summary;
    ASSERT_EQ(CompositeGetSummary(nullptr, &summary), 1);
    EXPECT_EQ(summary.appearance, PreviewWord(1));
    second->MakeCurrent();
    ASSERT_EQ(CompositeGetSummary(nullptr, &summary), 1);
    EXPECT_EQ(summary.appearance, PreviewWord(2));
    first->Release();  // not the current one: the controlled composite stays
    EXPECT_EQ(CompositeGetSummary(nullptr, &summary), 1);
    m_previews.clear();
    second->Release();
    EXPECT_EQ(CompositeGetSummary(nullptr, &summary), 0);
}

// The dye of starter items: the wanted one when it is one of the eight,
// else a drawn one.
TEST_F(UiCharPreview, StarterItemsTakeTheWantedDyeElseADrawnOne) {
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t dye = ConstItemColorGetChoice(i);
        EXPECT_EQ(UiCharModelStarterDye(dye), dye);
    }
    for (uint32_t unknown : {0u, 1u, 10u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unknown);
        UiCharPreviewReseed(&m_random);
        const uint32_t got = UiCharModelStarterDye(unknown);
        EXPECT_EQ(got, ConstItemColorGetChoice(m_random.Unsigned() % 8));
        EXPECT_NE(got, 0u);
    }
}

// The campaign's starter item for the appearance's profession is worn,
// and refreshing takes it off; a profession or campaign past the table
// dresses in nothing, logged.
TEST_F(UiCharPreview, StarterItemsDressTheFigureOfTheirProfession) {
    uint32_t value = 0;
    ASSERT_EQ(ConstItemGetStarter(1, PREVIEW_PROFESSION, 0, &value), PREVIEW_STARTER);
    EXPECT_EQ(value, PREVIEW_STARTER_VALUE);
    UiCharSelectModel* preview = Preview();
    preview->MakeCurrent();
    const CICompositePlayer* player = CompositeTestGetControlledPlayer();
    ASSERT_NE(player, nullptr);
    preview->SetStarterItems(1, 9);
    EXPECT_NE(UiCharPreviewWorn(player, PREVIEW_STARTER), nullptr);
    preview->RefreshComposite();
    EXPECT_EQ(UiCharPreviewWorn(player, PREVIEW_STARTER), nullptr);

    const struct {
        uint32_t campaign, profession;
    } outside[] = {{0, PREVIEW_PROFESSION}, {6, PREVIEW_PROFESSION}, {1, 11}, {1, 15}};
    for (const auto& c : outside) {
        SCOPED_TRACE(testing::Message() << c.campaign << "/" << c.profession);
        UiCharSelectModel* odd = Preview(CharCliAppearanceSetSlot(3, c.profession));
        odd->MakeCurrent();
        TestLogRead(m_log);
        odd->SetStarterItems(c.campaign, 9);
        EXPECT_EQ(UiCharPreviewWorn(CompositeTestGetControlledPlayer(), PREVIEW_STARTER), nullptr);
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"no starter items"));
    }
}

// The heights at the smallest and largest body size are those figures of
// those sizes stand at; nothing before the first update.
TEST_F(UiCharPreview, TheHeightRangeIsThatOfTheSmallestAndLargestFigures) {
    auto extentOf = [this](uint32_t bodyScale) {
        UiCharSelectModel* preview = Preview(PreviewWord(bodyScale));
        CArray<HGrModel> models;
        Frame(preview, 1, &models);
        CVector3 min, max;
        EXPECT_TRUE(GrModelGetExtent(models.Count(), models.Ptr(), &min, &max));
        return max.z - min.z;
    };
    const float smallest = extentOf(8), largest = extentOf(7);  // -8 and 7
    UiCharSelectModel* preview = UiCharSelectModel::Create();
    m_previews.push_back(preview);
    preview->SetAppearance(PreviewWord(2));
    CompositePollPending();
    float heights[2] = {1, 1}, height = 1;
    preview->GetHeightRange(heights, &height);
    EXPECT_EQ(heights[0], 0);
    EXPECT_EQ(heights[1], 0);
    EXPECT_EQ(height, 0);
    Frame(preview, 0);
    const float scale = preview->GetAnimScale();
    preview->GetHeightRange(heights, &height);
    EXPECT_NEAR(heights[0], smallest, 0.01f * smallest);
    EXPECT_NEAR(heights[1], largest, 0.01f * largest);
    EXPECT_LT(heights[0], height);
    EXPECT_GT(heights[1], height);
    EXPECT_EQ(preview->GetAnimScale(), scale);  // its own word again
}

TEST_F(UiCharPreview, TheEffectFollowsTheOwnersSwitch) {
    UiCharSelectModel* preview = Preview();
    const ModelInstance* model = ModelFromHandle(preview->Model());
    auto shown = [&] { return std::count(model->m_effects, model->m_effects + 4, UI_CHAR_MODEL_EFFECT) == 1; };
    preview->m_effectOn = 1;
    preview->UpdateEffect();
    EXPECT_TRUE(shown());
    preview->m_effectOn = 0;
    preview->UpdateEffect();
    EXPECT_FALSE(shown());
}

}  // namespace

namespace {

// A model file linked onto the figure hangs on the point its file names,
// moves with a rebuild onto the new figure and goes with the preview; one
// that is not there is let go at once, and a second link is a fault.
TEST_F(UiCharPreview, ALinkedModelHangsOnTheFigureUntilThePreviewGoes) {
    constexpr uint32_t kLinked = 0x3201, kMissing = 0x3202;
    const std::vector<std::string> files = MdlTestGenerateMany(
        {R"({"texturePaths": ["a.dds"],
             "skeleton": {"sequences": [{"id": 1, "end": 20000}], "linkKey": 39456},
             "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2]],
                                       "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]},
                                                    {"p": [0.0, 1.0, 0.0]}]}],
                          "layered": [{"layers": [{"op": 1}]}]}})"});
    MdlTestPutArchive(kLinked, files[0]);
    UiCharSelectModel* preview = Preview();
    const unsigned before = ModelGetInstanceCount();
    preview->LinkModelFile(kMissing);
    EXPECT_EQ(ModelFromHandle(preview->Model())->m_linkCount, 0);
    EXPECT_EQ(ModelGetInstanceCount(), before);
    preview->LinkModelFile(kLinked);
    EXPECT_EQ(ModelFromHandle(preview->Model())->m_linkCount, 1);
    EXPECT_ASSERT(preview->LinkModelFile(kLinked), "!m_linked");
    EXPECT_EQ(preview->SetAppearance(PreviewWord() | CharCliAppearanceSetSlot(6, 1)), 0);
    EXPECT_EQ(ModelFromHandle(preview->Model())->m_linkCount, 1);
}

}  // namespace
