#include "engine/gr/grcombine.h"

#include <cmath>
#include <cstring>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grtransform.h"

namespace {

constexpr uint32_t END = 0xFFFFFFFF;

std::vector<uint32_t> Words(const CArray<uint32_t>& a) {
    return std::vector<uint32_t>(a.begin(), a.end());
}

GrMatrix Translation(float x, float y = 0, float z = 0, uint32_t flags = 0) {
    GrMatrix m;
    GrMatrixIdentity(&m);
    m.m[0][3] = x;
    m.m[1][3] = y;
    m.m[2][3] = z;
    m.flags = flags;
    return m;
}

class GrCombine : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        GrCombinerTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        for (HGrGeoset g : m_geosets)
            HandleClose(g);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        GrCombinerTestReset();
        GrCore::TearDown();
    }
    // A geoset whose group g has the transforms groups[g] and two vertices,
    // (10 g, 0, 0) and (10 g + 2, 0, 0): a bound of centre 10 g + 1 and
    // radius 1.
    GrSubmodel Geoset(const std::vector<std::vector<uint32_t>>& groups) {
        std::vector<float> v;
        std::vector<uint32_t> counts, list;
        for (uint32_t g = 0; g < groups.size(); ++g) {
            float word;
            std::memcpy(&word, &g, 4);
            v.insert(v.end(), {10.0f * g, 0, 0, word, 10.0f * g + 2, 0, 0, word});
            counts.push_back(uint32_t(groups[g].size()));
            list.insert(list.end(), groups[g].begin(), groups[g].end());
        }
        HGrGeoset h = GrGeosetCreateGroups(
            unsigned(2 * groups.size()), GR_FVF_POSITION | GR_FVF_GROUP, v.data(), 0, nullptr,
            unsigned(groups.size()), counts.data(), unsigned(list.size()), list.data(), 0);
        m_geosets.push_back(h);
        GrSubmodel s;
        s.m_geoset = IGrGeosetFromHandle(h);
        return s;
    }
    void Set(GrCombiner& c, unsigned index, const GrMatrix& m) {
        GrTransformSet(GR_TRANSFORM_WORLD, m);
        c.SetTransform(index, 0x1234);
    }
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }
    unsigned LogCount(const char16_t* text) {
        unsigned n = 0;
        for (const auto& line : Log())
            n += line.second.find(text) != std::u16string::npos;
        return n;
    }

    LogQueueNode* m_log = nullptr;
    std::vector<HGrGeoset> m_geosets;
};

}  // namespace

TEST_F(GrCombine, OneGroupIsADirectPlacementWithAnEmptyList) {
    GrSubmodel s = Geoset({{0}});
    GrCombiner c;
    c.Build(1, &s);
    EXPECT_EQ(Words(c.m_instructions), (std::vector<uint32_t>{END, END, END, END}));
    EXPECT_EQ(Words(c.m_worldToCombined), (std::vector<uint32_t>{0}));
    EXPECT_EQ(c.m_combined.Count(), 1u);
    EXPECT_EQ(c.m_combinedDirty, 1u);

    // The owner writes straight into the bone matrix; Update only moves the
    // bounds: the sphere and the submodel's box by the translation.
    Set(c, 0, Translation(5, 0, 3));
    c.Update(1, &s, 0x1234);
    EXPECT_EQ(c.m_combinedDirty, 0u);
    EXPECT_EQ(c.m_combined[0].m[0][3], 5.0f);
    EXPECT_EQ(c.m_combinedTransformedBound[0].v[0], 6.0f);
    EXPECT_EQ(c.m_combinedTransformedBound[0].v[2], 3.0f);
    EXPECT_EQ(s.m_bound.m_centre.x, 6.0f);
    EXPECT_EQ(s.m_bound.m_boxExtent.x, 1.0f);
    unsigned count;
    const GrMatrix* first;
    c.GetSubmodelRange(0, &count, &first);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(first, &c.m_combined[0]);

    GrCombiner none;
    EXPECT_ASSERT(none.Build(0, nullptr), "combinedTransformRange");
}

TEST_F(GrCombine, SharedTransformsAreAveragedFromTheirOwnSlots) {
    // Group 0 uses {0}, group 1 {0, 1}: transform 0 lives in group 0's
    // slot, transform 1 in an extra slot of its own after the two groups.
    GrSubmodel s = Geoset({{0}, {0, 1}});
    GrCombiner c;
    c.Build(1, &s);
    EXPECT_EQ(Words(c.m_worldToCombined), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(Words(c.m_instructions), (std::vector<uint32_t>{END, END, 1, 0, 2, END, END}));
    EXPECT_EQ(c.m_combined.Count(), 3u);

    const GrMatrix a = Translation(2, 0, 0), b = Translation(4, 8, 0, GR_MATRIX_ROTATION);
    Set(c, 0, a);
    Set(c, 1, b);
    c.Update(1, &s, 0);
    EXPECT_EQ(c.m_combined[1].m[0][3], 3.0f);
    EXPECT_EQ(c.m_combined[1].m[1][3], 4.0f);
    EXPECT_EQ(c.m_combined[1].m[0][0], 1.0f);
    EXPECT_EQ(c.m_combined[1].flags, uint32_t(GR_MATRIX_ROTATION));

    // Updating again without setting transform 1 averages the same two
    // matrices: the bone does not drift towards transform 0.
    Set(c, 0, a);
    c.Update(1, &s, 0);
    EXPECT_EQ(c.m_combined[1].m[0][3], 3.0f);
    EXPECT_EQ(c.m_combined[1].m[1][3], 4.0f);
    // And what is saved across a rebuild is what was set.
    CArray<GrMatrix> saved;
    c.SaveTransforms(&saved);
    ASSERT_EQ(saved.Count(), 2u);
    EXPECT_EQ(saved[0].m[0][3], 2.0f);
    EXPECT_EQ(saved[1].m[0][3], 4.0f);
    EXPECT_EQ(saved[1].m[1][3], 8.0f);
}

TEST_F(GrCombine, TheFewestTransformsAndTheHighestGroupWin) {
    // Groups {0}, {0}, {0, 1, 2, 3}, {1, 2, 3}: group 1 holds transform 0
    // and group 0 copies it; 3, 2 and 1 get slots 4, 5 and 6.
    GrSubmodel s = Geoset({{0}, {0}, {0, 1, 2, 3}, {1, 2, 3}});
    GrCombiner c;
    c.Build(1, &s);
    EXPECT_EQ(Words(c.m_worldToCombined), (std::vector<uint32_t>{1, 6, 5, 4}));
    EXPECT_EQ(Words(c.m_instructions),
              (std::vector<uint32_t>{2, 1, 6, 5, 4, END, 3, 6, 5, 4, END, END, 0, 1, END}));

    Set(c, 0, Translation(1));
    Set(c, 1, Translation(2));
    Set(c, 2, Translation(4, 0, 0, GR_MATRIX_SCALE));
    Set(c, 3, Translation(8));
    c.Update(1, &s, 0);
    EXPECT_EQ(c.m_combined[0].m[0][3], 1.0f);
    EXPECT_EQ(c.m_combined[1].m[0][3], 1.0f);
    EXPECT_FLOAT_EQ(c.m_combined[2].m[0][3], 15.0f / 4);
    EXPECT_FLOAT_EQ(c.m_combined[3].m[0][3], 14.0f / 3);
    EXPECT_FLOAT_EQ(c.m_combined[3].m[1][1], 1.0f);
    EXPECT_EQ(c.m_combined[3].flags, uint32_t(GR_MATRIX_SCALE));
    EXPECT_EQ(c.m_combined[0].flags, 0u);

    // Bounds: each group's sphere moved by its bone matrix; the submodel's
    // bound covers the spheres.
    EXPECT_EQ(c.m_combinedTransformedBound[0].v[0], 2.0f);
    EXPECT_EQ(c.m_combinedTransformedBound[1].v[0], 12.0f);
    // (Radii come from the approximate square roots.)
    EXPECT_NEAR(c.m_combinedTransformedBound[3].v[0], 31 + 14.0f / 3, 1e-4);
    EXPECT_NEAR(s.m_bound.m_centre.x - s.m_bound.m_boxExtent.x, 1.0f, 0.01);
    EXPECT_NEAR(s.m_bound.m_centre.x + s.m_bound.m_boxExtent.x, 32 + 14.0f / 3, 0.01);
}

TEST_F(GrCombine, UnusedTransformsGetExtraSlots) {
    // One group using transform 2: transforms 1 and 0 are nobody's.
    GrSubmodel s = Geoset({{2}});
    GrCombiner c;
    c.Build(1, &s);
    EXPECT_EQ(Words(c.m_worldToCombined), (std::vector<uint32_t>{2, 1, 0}));
    Set(c, 2, Translation(7));
    Set(c, 1, Translation(100));
    c.Update(1, &s, 0);
    EXPECT_EQ(c.m_combined[0].m[0][3], 7.0f);
    EXPECT_EQ(c.m_combined[1].m[0][3], 100.0f);
    EXPECT_EQ(s.m_bound.m_centre.x, 8.0f);
    EXPECT_ASSERT(Set(c, 3, Translation(1)), "index < m_worldToCombined.Count()");
}

TEST_F(GrCombine, BadTransformsBecomeTheIdentityAndTheFirstEightAreLogged) {
    GrSubmodel s = Geoset({{0}});
    GrCombiner c;
    c.Build(1, &s);
    Set(c, 0, Translation(0, 999999.0f));
    EXPECT_EQ(c.m_combined[0].m[1][3], 999999.0f);
    Set(c, 0, Translation(0, 0, -1000000.0f));
    EXPECT_EQ(c.m_combined[0].m[2][3], 0.0f);
    EXPECT_EQ(c.m_combined[0].m[2][2], 1.0f);
    EXPECT_EQ(c.m_combined[0].flags, 0u);
    const auto lines = Log();
    EXPECT_TRUE(TestLogHas(lines, 2, u"Bad transform (index 0) set on model 0x1234. (1.000000"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"(0.000000, 0.000000, 1.000000, -1000000.000000)"));

    // A row of infinite length is bad; numbers that are not numbers are not.
    GrMatrix huge = Translation(0);
    huge.m[0][0] = 1e20f;
    Set(c, 0, huge);
    EXPECT_EQ(c.m_combined[0].m[0][0], 1.0f);
    GrMatrix nan = Translation(NAN);
    Set(c, 0, nan);
    EXPECT_TRUE(std::isnan(c.m_combined[0].m[0][3]));

    // Two bad ones so far; six more are logged, the ninth and later not.
    Log();
    for (unsigned i = 0; i < 8; ++i)
        Set(c, 0, Translation(2e6f));
    EXPECT_EQ(LogCount(u"Bad transform"), 6u);
    Set(c, 0, Translation(2e6f));
    EXPECT_EQ(LogCount(u"Bad transform"), 0u);
    EXPECT_EQ(c.m_combined[0].m[0][3], 0.0f);

    GrMatrix shear = Translation(0, 0, 0, GR_MATRIX_SHEAR);
    EXPECT_ASSERT(Set(c, 0, shear), "!(m.flags & GR_MATRIX_SHEAR)");
}

TEST_F(GrCombine, ABadRecordIsLoggedWithItsWordsAndTheListRebuilt) {
    GrSubmodel s = Geoset({{0}, {0}, {0, 1, 2, 3}, {1, 2, 3}});
    GrCombiner c;
    c.Build(1, &s);
    const std::vector<uint32_t> list = Words(c.m_instructions);
    s.m_bound.m_centre.x = 77;

    // A source beyond the matrices in the second section's record: at most
    // eight words from it on are logged, the bounds are left alone, and the
    // combiner is rebuilt (dirty again with its list whole).
    c.m_instructions[7] = 99;
    c.Update(1, &s, 0xBEEF);
    auto lines = Log();
    EXPECT_TRUE(TestLogHas(lines, 2,
                           u"GrCombiner: Invalid combine instruction at 6 of 15 for model 0xbeef"));
    EXPECT_TRUE(TestLogHas(lines, 2,
                           u"GrCombiner: Instructions: 00000003 00000063 00000005 00000004 "
                           u"ffffffff ffffffff 00000000 00000001 "));
    EXPECT_EQ(s.m_bound.m_centre.x, 77.0f);
    EXPECT_EQ(Words(c.m_instructions), list);
    EXPECT_EQ(c.m_combinedDirty, 1u);
    c.Update(1, &s, 0xBEEF);
    EXPECT_NE(s.m_bound.m_centre.x, 77.0f);

    // A list shorter than eight words is logged whole; a record that runs
    // past the end (its terminator lost) is bad too.
    GrSubmodel t = Geoset({{0}, {0, 1}});
    GrCombiner d;
    d.Build(1, &t);
    d.m_instructions[2] = 5;
    d.Update(1, &t, 1);
    EXPECT_TRUE(TestLogHas(Log(), 2,
                           u"GrCombiner: All instructions: ffffffff ffffffff 00000005 00000000 "
                           u"00000002 ffffffff ffffffff "));
    d.m_instructions[6] = 0;
    d.Update(1, &t, 1);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"Invalid combine instruction at 6 of 7"));
    d.Update(1, &t, 1);
    EXPECT_EQ(Words(d.m_instructions), (std::vector<uint32_t>{END, END, 1, 0, 2, END, END}));
}

TEST_F(GrCombine, SubmodelsDynamicBoundsAndRebuilds) {
    // Submodel 0 a geoset of one group on transform 1, submodel 1 a dynaset
    // on transform 0, submodel 2 a geoset of two groups.
    HGrDynaset dyn = GrDynasetCreate(GR_FVF_POSITION, 0);
    GrDynasetLockVertices(dyn, 1);
    GrDynasetUnlockVertices(dyn, {-1, -1, -1}, {1, 1, 1});
    GrSubmodel s[3] = {Geoset({{1}}), {}, Geoset({{0}, {1}})};
    s[1].m_dynamic = IGrDynasetFromHandle(dyn);
    GrCombiner c;
    c.Build(3, s);
    EXPECT_EQ(Words(c.m_groupOffset), (std::vector<uint32_t>{0, 1, 2, 4}));
    EXPECT_EQ(c.m_dynasetToBound.Count(), 1u);
    unsigned count;
    const GrMatrix* first;
    c.GetSubmodelRange(2, &count, &first);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(first, &c.m_combined[2]);

    // A rotation and a scale of 2 on transform 1: the spheres turn and grow.
    GrMatrix turn = Translation(0, 0, 5, GR_MATRIX_ROTATION | GR_MATRIX_SCALE);
    turn.m[0][0] = 0, turn.m[0][1] = -2, turn.m[1][0] = 2, turn.m[1][1] = 0, turn.m[2][2] = 2;
    Set(c, 0, Translation(3));
    Set(c, 1, turn);
    c.Update(3, s, 0);
    EXPECT_EQ(s[0].m_bound.m_centre.y, 2.0f);
    EXPECT_EQ(s[0].m_bound.m_centre.z, 5.0f);
    EXPECT_NEAR(c.m_combinedTransformedBound[0].v[3], 2.0f, 0.02f);
    EXPECT_EQ(s[1].m_bound.m_centre.x, 3.0f);
    EXPECT_EQ(c.m_combinedTransformedBound[3].v[1], 22.0f);
    EXPECT_NEAR(s[2].m_bound.m_centre.x + s[2].m_bound.m_boxExtent.x, 5.0f, 0.02f);

    // Clean, but the dynaset's bound is read again on every update.
    GrDynasetLockVertices(dyn, 1);
    GrDynasetUnlockVertices(dyn, {9, 9, 9}, {11, 11, 11});
    c.Update(3, s, 0);
    EXPECT_EQ(s[1].m_bound.m_centre.x, 13.0f);

    // A copy's pairs name its own bounds.
    GrCombiner copy = c;
    EXPECT_EQ(copy.m_dynasetToBound[0].group, 1u);

    // New geometry: the world matrices come back into their new slots.
    CArray<GrMatrix> saved;
    c.SaveTransforms(&saved);
    s[2] = Geoset({{0, 1}});
    c.Build(3, s);
    c.RestoreTransforms(saved.Count(), saved.Ptr());
    EXPECT_EQ(c.m_combinedDirty, 1u);
    c.Update(3, s, 0);
    EXPECT_EQ(c.m_combined[2].m[0][3], 1.5f);
    EXPECT_EQ(c.m_combined[2].m[0][1], -1.0f);

    GrCombiner clean = c;
    clean.m_dynasetToBound.Clear();
    clean.m_combinedDirty = 0;
    EXPECT_ASSERT(clean.Update(3, s, 0), "m_combinedDirty || m_dynasetToBound.Count()");
    HandleClose(dyn);
}

TEST_F(GrCombine, ModelFileCountsBeyondTheListLeaveOneGroup) {
    // Group transform counts that pass the end of the list, or exceed four,
    // come from a broken model file: the geoset keeps one group on
    // transform 0, and the combiner reads nothing beyond the list.
    std::vector<float> v;
    for (uint32_t g = 0; g < 2; ++g) {
        float word;
        std::memcpy(&word, &g, 4);
        v.insert(v.end(), {float(g), 0, 0, word});
    }
    const uint32_t pastEnd[] = {2, 3}, fiveOfThem[] = {5, 1};
    const uint32_t list[] = {0, 1, 2, 3, 4, 5};
    for (const uint32_t* counts : {pastEnd, fiveOfThem}) {
        const unsigned listCount = counts == pastEnd ? 4 : 6;
        HGrGeoset h = GrGeosetCreateGroups(2, GR_FVF_POSITION | GR_FVF_GROUP, v.data(), 0,
                                           nullptr, 2, counts, listCount, list, 0);
        m_geosets.push_back(h);
        GrSubmodel s;
        s.m_geoset = IGrGeosetFromHandle(h);
        GrCombiner c;
        c.Build(1, &s);
        EXPECT_EQ(Words(c.m_groupOffset), (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(Words(c.m_instructions), (std::vector<uint32_t>{END, END, END, END}));
    }
    const auto lines = Log();
    EXPECT_TRUE(TestLogHas(lines, 2, u"Geoset groups use 5 transforms of a list of 4"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"Geoset groups use 6 transforms of a list of 6"));
}
