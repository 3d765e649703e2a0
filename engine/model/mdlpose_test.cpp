#include "engine/model/mdlpose.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/gr/grcoretest.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlanim.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlkey.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "testing/testing.h"

namespace {

// A 3 x 4 affine matrix of the test's own: the reference the renderer
// model's bone matrices are held to.
struct MdlPoseM {
    float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    MdlPoseM operator*(const MdlPoseM& b) const {
        MdlPoseM r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                float v = j == 3 ? m[i][3] : 0.0f;
                for (int k = 0; k < 3; ++k)
                    v += m[i][k] * b.m[k][j];
                r.m[i][j] = v;
            }
        return r;
    }
    static MdlPoseM T(float x, float y, float z) {
        MdlPoseM r;
        r.m[0][3] = x, r.m[1][3] = y, r.m[2][3] = z;
        return r;
    }
    static MdlPoseM S(float s) {
        MdlPoseM r;
        r.m[0][0] = r.m[1][1] = r.m[2][2] = s;
        return r;
    }
};

// The quarter turn about z of the keys (0, 0, sqrt 0.5, sqrt 0.5): x goes
// to -y and y to x (scipy's rotation, transposed).
MdlPoseM MdlPoseQuarterTurn() {
    MdlPoseM r;
    r.m[0][0] = 0, r.m[0][1] = 1, r.m[1][0] = -1, r.m[1][1] = 0;
    return r;
}

void MdlPoseExpectMatrix(const GrMatrix& got, const MdlPoseM& want, const char* what) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(got.m[i][j], want.m[i][j], 1e-4) << what << " [" << i << "][" << j << "]";
}

const GrMatrix& MdlPoseBoneMatrix(HModel model, unsigned index) {
    return IGrModelGetCombinedTransform(IGrModelLookup(ModelFromHandle(model)->m_grModel), index);
}

GrSubmodel& MdlPoseSubmodel(HModel model, unsigned index) {
    return IGrModelLookup(ModelFromHandle(model)->m_grModel)->m_submodel[index];
}

// One triangle per group of its own, skinned by transforms 0 .. n - 1.
std::string MdlPoseGeoset(unsigned transforms, unsigned material = 0) {
    std::string groups, list, vertices;
    for (unsigned i = 0; i < transforms; ++i) {
        groups += (i ? ", " : "") + std::string("1");
        list += (i ? ", " : "") + std::to_string(i);
    }
    for (unsigned v = 0; v < 3; ++v)
        vertices += std::string(v ? ", " : "") + R"({"p": [)" + std::to_string(v) + ".0, " +
                    std::to_string(v == 2) + R"(.0, 0.0], "g": )" + std::to_string(v % transforms) + "}";
    return R"({"material": )" + std::to_string(material) + R"(, "indices": [[0, 1, 2]], "vertexFlags": 7, "groups": [)" +
           groups + R"(], "transforms": [)" + list + R"(], "vertices": [)" + vertices + "]}";
}

class MdlPose : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
    }
    void TearDown() override {
        for (HModel model : m_models)
            HandleClose(model);
        ModelSetKeepFiles(0);
        ModelTestReset();
        m_archive.Close();
        GrCore::TearDown();
    }
    HModel Make(uint32_t fileId, const std::string& desc) {
        const std::u16string name = MdlTestPutArchive(fileId, MdlTestGenerate(desc));
        HModel model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE, nullptr);
        m_models.push_back(model);
        EXPECT_TRUE(ModelIsBuilt(model));
        return model;
    }
    // One frame of dt ticks.
    void Render(HModel model, int32_t dt, uint32_t renderFlags = 0) {
        m_list.SetCount(0);
        // Half a tick over, so the truncation to ticks gives dt.
        ModelRender(model, float((dt + 0.5) * 0.00001), &m_list, renderFlags);
    }
    MdlTestArchive m_archive;
    std::vector<HModel> m_models;
    CArray<HGrModel> m_list;
};

}  // namespace

// The walk: a child continues from its parent's matrix, a sibling from the
// matrix its predecessor started from, a bone without a matrix takes no
// renderer transform, and the final pop leaves the world matrix as it was.
// Each stored matrix is parent x T(pivot + t) x R x S x T(-pivot); the
// attachment point on a bone sits at its position through the bone before
// the pivot is removed.
TEST_F(MdlPose, MdlPoseWalkChildSiblingAndFinalPop) {
    const float s = std::sqrt(0.5f);
    char bones[1024];
    std::snprintf(bones, sizeof bones, R"([
        {"pivot": [1.0, 0.0, 0.0], "flags": 0, "trans": [[0, 0.0, 0.0, 0.0], [1000, 10.0, 0.0, 0.0]]},
        {"pivot": [1.0, 0.0, -5.0], "flags": 0, "rot": [[0, 0.0, 0.0, %.9f, %.9f], [1000, 0.0, 0.0, %.9f, %.9f]]},
        {"pivot": [3.0, 0.0, -5.0], "flags": 257, "scale": [[0, 1.0, 1.0, 1.0], [1000, 2.0, 2.0, 2.0]]},
        {"pivot": [0.0, 0.0, 0.0], "flags": 268435457},
        {"pivot": [0.0, 0.0, 0.0], "flags": 1, "trans": [[0, 0.0, 7.0, 0.0], [1000, 0.0, 7.0, 0.0]]}])",
                  double(s), double(s), double(s), double(s));
    HModel model = Make(0x7001, std::string(R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}], "boneWord": 2,
                     "attach": [[4660, 1.0, 2.0, 3.0, 0, 0]], "bones": )") + bones + R"(},
        "geometry": {"geosets": [)" + MdlPoseGeoset(4) + R"(], "layered": [{"layers": [{"op": 1}]}]}})");
    ModelSetPositionOnly(model, {100, 200, 300});
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    Render(model, 500);
    ASSERT_EQ(m_list.Count(), 1u);
    EXPECT_TRUE(ModelIsAnimated(model));

    const MdlPoseM W = MdlPoseM::T(100, 200, 300);
    const MdlPoseM M0 = W * MdlPoseM::T(5, 0, 0);
    MdlPoseExpectMatrix(MdlPoseBoneMatrix(model, 0), M0, "hips");
    MdlPoseExpectMatrix(MdlPoseBoneMatrix(model, 1),
                        M0 * MdlPoseM::T(1, 0, -5) * MdlPoseQuarterTurn() * MdlPoseM::T(-1, 0, 5), "child");
    MdlPoseExpectMatrix(MdlPoseBoneMatrix(model, 2),
                        M0 * MdlPoseM::T(3, 0, -5) * MdlPoseM::S(1.5f) * MdlPoseM::T(-3, 0, 5), "sibling");
    // The bone without a matrix leaves index 3 to the next one.
    MdlPoseExpectMatrix(MdlPoseBoneMatrix(model, 3), M0 * MdlPoseM::T(0, 7, 0), "after the matrixless bone");
    MdlPoseExpectMatrix(GrTransformGetCurrent(GR_TRANSFORM_WORLD), W, "world after the walk");

    CArray<CVector3> positions, directions;
    ModelFindAttachPoints(model, 4660, &positions, &directions);
    ASSERT_EQ(positions.Count(), 1u);
    EXPECT_NEAR(positions[0].x, 109.5f, 1e-4);
    EXPECT_NEAR(positions[0].y, 203.0f, 1e-4);
    EXPECT_NEAR(positions[0].z, 299.5f, 1e-4);
    ASSERT_EQ(directions.Count(), 1u);
    EXPECT_NEAR(directions[0].y, 1.5f, 1e-5);
    EXPECT_EQ(ModelFromHandle(model)->m_actionPoints[0].key, 4660u);
}

// With a blend weight of 0.25 a bone whose current track gives (4, 0, 0)
// and whose blend track gives (8, 0, 0) sits at pivot + (5, 0, 0); a
// deformer replaces the blend on its bone only, and once removed the bone
// follows the blend again.
TEST_F(MdlPose, MdlPoseBlendAndDeformers) {
    HModel model = Make(0x7002, R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}, {"id": 2, "start": 2000, "end": 3000},
                                   {"id": 3, "start": 4000, "end": 5000}], "boneWord": 1,
                     "bones": [
            {"pivot": [1.0, 1.0, 1.0], "flags": 0,
             "trans": [[0, 4.0, 0.0, 0.0], [999, 4.0, 0.0, 0.0], [2000, 8.0, 0.0, 0.0], [2999, 8.0, 0.0, 0.0]]},
            {"pivot": [2.0, 2.0, 2.0], "flags": 1,
             "trans": [[0, 4.0, 0.0, 0.0], [999, 4.0, 0.0, 0.0], [2000, 8.0, 0.0, 0.0], [2999, 8.0, 0.0, 0.0],
                       [4000, 0.0, 0.0, 16.0], [4999, 0.0, 0.0, 16.0]]}]},
        "geometry": {"geosets": [)" + MdlPoseGeoset(2) + R"(], "layered": [{"layers": [{"op": 1}]}]}})");
    ModelInstance* m = ModelFromHandle(model);
    const ModelSequence* seqs = m->m_skel->m_sequences.Ptr();
    m->m_current = {MODEL_PLAY_NO_SEAM, 500, &seqs[0]};
    m->m_blend = {0, 2500, &seqs[1]};
    m->m_flags |= MODEL_FLAG_BLENDING;
    m->m_blendTime = 100000;
    m->m_blendRatio = 0.25f;
    m->m_deformers.Add({{0, 4500, &seqs[2]}, 1, 0.5f});
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    Render(model, 1);
    MdlPoseExpectMatrix(MdlPoseBoneMatrix(model, 0), MdlPoseM::T(5, 0, 0), "blended");
    MdlPoseExpectMatrix(MdlPoseBoneMatrix(model, 1), MdlPoseM::T(2, 0, 8), "deformed");

    m->m_deformers.SetCount(0);
    Render(model, 1);
    MdlPoseExpectMatrix(MdlPoseBoneMatrix(model, 1), MdlPoseM::T(5, 0, 0), "blended again");
}

// A camera-facing bone takes the view's facing basis in place of its
// chain's rotation and keeps the chain's scale; an upright one the
// upright basis.
TEST_F(MdlPose, MdlPoseBillboardsTurnToTheView) {
    HModel model = Make(0x7003, R"({"texturePaths": ["a.dds"],
        "skeleton": {"scale": 1.0, "boneWord": 1, "bones": [
            {"pivot": [0.0, 0.0, 0.0], "flags": 1073741824},
            {"pivot": [0.0, 0.0, 0.0], "flags": 2147483649}]},
        "geometry": {"geosets": [)" + MdlPoseGeoset(2) + R"(], "layered": [{"layers": [{"op": 1}]}]}})");
    ModelSetPosition(model, {10, 20, 30}, {1, 0, 0}, {0, 0, -1});
    ModelSetScale(model, 2);
    ModelViewSetCamera({0, 0, 0}, {0.6f, 0.8f, 0});
    float eye[3], facing[3][4], upright[3][4];
    ModelViewGetTop(eye, facing, upright);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    Render(model, 100);
    const GrMatrix& a = MdlPoseBoneMatrix(model, 0);
    const GrMatrix& b = MdlPoseBoneMatrix(model, 1);
    const float position[3] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The strip measures the axes with the fast square root.
            EXPECT_NEAR(a.m[i][j], 2 * facing[i][j], 0.02) << i << j;
            EXPECT_NEAR(b.m[i][j], 2 * upright[i][j], 0.02) << i << j;
        }
        EXPECT_NEAR(a.m[i][3], position[i], 1e-4);
    }
}

// Visibility: a track with initial state 1 and keys at 100, 300 and 500 is
// on before 300, off from 300 and on again from 500; a child of it follows
// its parent off; a track without keys is always off (here a submodel).
TEST_F(MdlPose, MdlPoseVisibilityTracks) {
    HModel model = Make(0x7004, R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}], "boneWord": 1,
                     "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 512}],
                     "attach": [[1, 0.0, 0.0, 0.0, 0, 0], [2, 0.0, 0.0, 0.0, 0, 0]],
                     "vis": [{"parent": 31, "times": [100, 300, 500], "initial": 1},
                             {"parent": 0, "times": [0, 100000], "initial": 1},
                             {"parent": 31, "times": []}]},
        "geometry": {"geosets": [)" + MdlPoseGeoset(1) + R"(], "layered": [{"layers": [{"op": 1}]}],
                     "section100": [[[3, 0]], [[3, 1]], [[0, 0]]]}})");
    ModelInstance* m = ModelFromHandle(model);
    const struct {
        int32_t dt;
        int32_t track0, track1;
    } steps[] = {{50, 1, 1}, {200, 1, 1}, {50, 0, 0}, {100, 0, 0}, {100, 1, 1}, {100, 1, 1}};
    for (const auto& step : steps) {
        Render(model, step.dt);
        EXPECT_EQ(m->m_actionPoints[0].visible, step.track0) << m->m_current.time;
        EXPECT_EQ(m->m_actionPoints[1].visible, step.track1) << m->m_current.time;
        EXPECT_EQ(MdlPoseSubmodel(model, 0).visible, 0u) << m->m_current.time;
    }
}

// Texture transforms: the base offset plus the translation track at the
// sequence time, the scale track on the model clock (clock mod its last
// key), and the projection remap; each after the half-texel move.
TEST_F(MdlPose, MdlPoseTextureAnimations) {
    HModel model = Make(0x7005, R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}],
                     "texAnims": [{"base": [0.25, 0.0, 0.0], "trans": [[0, 0.0, 0.0, 0.0], [1000, 0.5, 0.0, 0.0]]},
                                  {"flags": 134217728, "scale": [[0, 1.0, 1.0, 1.0], [2000, 3.0, 3.0, 3.0]]},
                                  {"base": [0.1, 0.2, 0.0], "flags": 536870912}]},
        "geometry": {"geosets": [)" + MdlPoseGeoset(1) + R"(], "layered": [{"layers": [{"op": 1}]}]}})");
    ModelAdvanceTime(0.025f);  // clock 2500: 500 into the scale track
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    Render(model, 500);
    const std::vector<GrMatrix> t = GrTestModelTextureTransforms(ModelFromHandle(model)->m_grModel);
    ASSERT_GE(t.size(), 3u);
    MdlPoseExpectMatrix(t[0], MdlPoseM::T(0, -0.5f, 0), "translated");
    MdlPoseM scaled = MdlPoseM::S(1.5f) * MdlPoseM::T(-0.5f, -0.5f, 0);
    scaled.m[2][2] = 1.5f;
    MdlPoseExpectMatrix(t[1], scaled, "scaled on the clock");
    MdlPoseM remap = MdlPoseM::T(0.1f, 0.2f, 0);
    remap.m[1][1] = -0.5f, remap.m[0][0] = 0.5f;
    MdlPoseExpectMatrix(t[2], remap, "projection remap");
}

// Colours: a material bound to a colour track takes the track at the
// sequence time (each byte truncated, alpha times opacity); one without a
// track takes the tint and opacity when they changed; material constants
// follow their track.
TEST_F(MdlPose, MdlPoseColorsFollowTracks) {
    HModel model = Make(0x7006, R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}],
                     "colorAnims": [{"key": 77, "keys": [[0, 4278190080], [1000, 2164228160]]}]},
        "geometry": {"geosets": [)" + MdlPoseGeoset(1, 0) + ", " + MdlPoseGeoset(1, 1) +
                                        R"(], "layered": [{"flags": 16, "key": 77, "layers": [{"op": 1}]},
                                            {"layers": [{"op": 1}]}]}})");
    ModelSetOpacity(model, 128);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    Render(model, 500);
    // 0xFF000000 to 0x80FF8040 half way: blue 0x20, green 0x40, red 0x7F,
    // alpha trunc(191.5 x 128 / 255).
    EXPECT_EQ(MdlPoseSubmodel(model, 0).color, uint32_t(int32_t(191.5f * (128.0f / 255.0f))) << 24 | 0x7F4020u);
    // The tint (0.4, 0.4, 0.5) at opacity 128.
    EXPECT_EQ(MdlPoseSubmodel(model, 1).color, 0x8066667Fu);
    MdlPoseSubmodel(model, 1).color = 1;
    Render(model, 100);
    EXPECT_EQ(MdlPoseSubmodel(model, 1).color, 1u);  // nothing changed: left alone
}

// A colour track without keys loads and counts as no track: the material
// bound to it takes the tint, as an unbound one does.
TEST_F(MdlPose, MdlPoseAColourTrackWithoutKeysGivesTheTint) {
    HModel model = Make(0x700B, R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}],
                     "colorAnims": [{"key": 77, "keys": []}]},
        "geometry": {"geosets": [)" + MdlPoseGeoset(1, 0) + ", " + MdlPoseGeoset(1, 1) +
                                        R"(], "layered": [{"flags": 16, "key": 77, "layers": [{"op": 1}]},
                                            {"layers": [{"op": 1}]}]}})");
    if (!ModelIsBuilt(model))
        return;
    ModelSetOpacity(model, 128);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    Render(model, 500);
    EXPECT_EQ(MdlPoseSubmodel(model, 0).color, 0x8066667Fu);
    EXPECT_EQ(MdlPoseSubmodel(model, 1).color, 0x8066667Fu);
}

// Hiding: render flag 0x10 hides the geosets and drawing without it shows
// them again; 0x4 hides the clouds likewise.
TEST_F(MdlPose, MdlPoseHideRequests) {
    HModel model = Make(0x7007, R"({"texturePaths": ["a.dds"], "skeleton": {},
        "geometry": {"geosets": [)" + MdlPoseGeoset(1) + R"(], "layered": [{"layers": [{"op": 1}]}]}})");
    Render(model, 10, MODEL_RENDER_HIDE_GEOSETS);
    EXPECT_EQ(MdlPoseSubmodel(model, 0).visible, 0u);
    EXPECT_TRUE(ModelFromHandle(model)->m_renderState & MODEL_RENDER_STATE_GEOSETS_HIDDEN);
    Render(model, 10);
    EXPECT_EQ(MdlPoseSubmodel(model, 0).visible, 1u);
    EXPECT_FALSE(ModelFromHandle(model)->m_renderState & MODEL_RENDER_STATE_GEOSETS_HIDDEN);
}

// A bone scaled to nothing by its track (or mirrored) takes the smallest
// positive scale: the model collapses instead of stopping the program.
TEST_F(MdlPose, MdlPoseBonesScaledToNothing) {
    HModel model = Make(0x700A, R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}], "bones": [
            {"pivot": [0.0, 0.0, 0.0], "flags": 0, "scale": [[0, 0.0, -1.0, 1.0], [1000, 0.0, -1.0, 1.0]]}],
                     "boneWord": 1},
        "geometry": {"geosets": [)" + MdlPoseGeoset(1) + R"(], "layered": [{"layers": [{"op": 1}]}]}})");
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    Render(model, 100);
    const GrMatrix& bone = MdlPoseBoneMatrix(model, 0);
    EXPECT_FLOAT_EQ(bone.m[0][0], 1e-4f);
    EXPECT_FLOAT_EQ(bone.m[1][1], 1e-4f);
    EXPECT_FLOAT_EQ(bone.m[2][2], 1);
}

// The world rows of a placement carry the scale on their rotation.
TEST(MdlPoseRows, MdlPoseWorldRowsScaleTheRotation) {
    float rows[3][4];
    ModelBuildWorldRows({1, 2, 3}, {0, 1, 0}, {0, 0, -1}, 2, rows);
    const float want[3][4] = {{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ(rows[i][j], want[i][j]) << i << j;
}

// Material constants: each animated constant of a binary material reads
// its list by its flags (f32, vec4, byte, colour as red, green, blue,
// alpha), at the sequence time or on the model clock; one without a track
// is zero.
TEST_F(MdlPose, MdlPoseMaterialConstantsFollowTracks) {
    HModel model = Make(0x7008, R"({"materialFiles": ["m.kmat"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}],
                     "const800": [{"key": 11, "keys": [[0, 0.0], [1000, 2.0]]}],
                     "const1000": [{"key": 12, "keys": [[0, 1.0, 2.0, 3.0, 4.0], [1000, 3.0, 4.0, 5.0, 6.0]]}],
                     "const2000": [{"key": 13, "keys": [[0, 0], [1000, 255]]}],
                     "colorAnims": [{"key": 14, "keys": [[0, 0], [1000, 4286595104]]}]},
        "geometry": {"geosets": [)" + MdlPoseGeoset(1) + R"(],
                     "binary": [{"kmat": 0, "consts": [{"flags": 3, "key": 11, "name": "mdlPoseF"},
                                                        {"flags": 2, "key": 11, "name": "mdlPoseClock"},
                                                        {"flags": 1, "key": 12, "name": "mdlPoseV"},
                                                        {"flags": 7, "key": 13, "name": "mdlPoseB"},
                                                        {"flags": 5, "key": 14, "name": "mdlPoseC"},
                                                        {"flags": 3, "key": 99, "name": "mdlPoseNone"}]}]}})");
    ModelAdvanceTime(float(250.5e-5));  // clock 250
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    Render(model, 500);
    const GrSubmodel& s = MdlPoseSubmodel(model, 0);
    auto constant = [&s](const char* name) {
        const uint32_t id = GrMaterialConstantId(name);
        for (const GrSubmodelConstant& c : s.constants)
            if (c.id == id)
                return std::vector<float>(c.value, c.value + 4);
        return std::vector<float>{};
    };
    const float b = 127.0f / 255;
    EXPECT_EQ(constant("mdlPoseF"), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(constant("mdlPoseClock"), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(constant("mdlPoseV"), (std::vector<float>{2, 3, 4, 5}));
    EXPECT_EQ(constant("mdlPoseB"), (std::vector<float>{b, b, b, b}));
    EXPECT_EQ(constant("mdlPoseC"), (std::vector<float>{64.0f / 255, 32.0f / 255, 16.0f / 255, 127.0f / 255}));
    EXPECT_EQ(constant("mdlPoseNone"), (std::vector<float>{0, 0, 0, 0}));
}

// A light on a bone sits at its record's position through the bone's
// matrix; a directional light with a far distance in its record builds and
// turns without a range.
TEST_F(MdlPose, MdlPoseLightsRideOnBones) {
    HModel model = Make(0x7009, R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}], "boneWord": 1, "bones": [
            {"pivot": [0.0, 0.0, 0.0], "flags": 67108864, "trans": [[0, 0.0, 0.0, 0.0], [1000, 0.0, 10.0, 0.0]]},
            {"pivot": [0.0, 0.0, 0.0], "flags": 67108865}]},
        "geometry": {"geosets": [)" + MdlPoseGeoset(2) + R"(], "layered": [{"layers": [{"op": 1}]}],
                     "lights": [[4294967040, 1.0, 0.0, 100.0, 1.0, 2.0, 3.0], [4294967041, 1.0, 0.0, 100.0, 0.0, 1.0, 0.0]]}})");
    ModelSetPositionOnly(model, {100, 0, 0});
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    Render(model, 500);
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_EQ(m->m_lights.Count(), 2u);
    const GrTestLight point = GrTestLightInfo(m->m_lights[0]);
    EXPECT_NEAR(point.position[0], 101, 1e-4);
    EXPECT_NEAR(point.position[1], 7, 1e-4);
    EXPECT_NEAR(point.position[2], 3, 1e-4);
}

namespace {

// The bone walk made one transform call per step (the rotation's rows, the
// billboard, the scale, the move back by the pivot), as the posing first
// did: the reference the merged products are held to bit for bit.
struct MdlPoseStepwise {
    static const uint8_t* Track(const ModelBoneTrack& b, unsigned k) {
        const uint8_t* p = b.keys + 6;
        const unsigned sizes[3] = {16, 20, 16};
        for (unsigned i = 0; i < k; ++i)
            p += size_t(b.keyCounts[i]) * sizes[i];
        return p;
    }
    static CVector3 Clamped(const CVector3& s) {
        auto one = [](float v) { return v > 1e-4f ? v : 1e-4f; };
        return {one(s.x), one(s.y), one(s.z)};
    }
    static void Rotate(const float q[4], const CVector3& p) {
        float rows[3][4];
        ModelQuatToMatrix(q, p, rows);
        GrTransformAxes(GR_TRANSFORM_WORLD, rows[0], rows[1], rows[2]);
    }
    static void Billboard(uint32_t flags) {
        if (!(flags & (MODEL_BONE_FACING | MODEL_BONE_UPRIGHT)))
            return;
        GrTransformStrip(GR_TRANSFORM_WORLD, GR_STRIP_ROTATION);
        float eye[3], facing[3][4], upright[3][4];
        ModelViewGetTop(eye, facing, upright);
        const float (*basis)[4] = (flags & MODEL_BONE_UPRIGHT) ? upright : facing;
        GrTransformAxes(GR_TRANSFORM_WORLD, basis[0], basis[1], basis[2]);
    }
    static void Single(const ModelBoneTrack& b, int32_t t) {
        const unsigned n[3] = {b.keyCounts[0], b.keyCounts[1], b.keyCounts[2]};
        CVector3 p{b.pivot[0], b.pivot[1], b.pivot[2]};
        if (n[0]) {
            const CVector3 d = ModelKeyLerpVec3(Track(b, 0), n[0], t);
            p = {p.x + d.x, p.y + d.y, p.z + d.z};
        }
        if (n[1]) {
            float q[4];
            ModelKeyLerpQuat(Track(b, 1), n[1], t, q);
            Rotate(q, p);
        } else {
            GrTransformTranslate(GR_TRANSFORM_WORLD, p);
        }
        Billboard(b.flags);
        if (n[2])
            GrTransformScale(GR_TRANSFORM_WORLD, Clamped(ModelKeyLerpVec3(Track(b, 2), n[2], t)));
    }
    static void Blend(const ModelBoneTrack& a, int32_t t1, const ModelBoneTrack& b, int32_t t2, float w) {
        CVector3 p{a.pivot[0], a.pivot[1], a.pivot[2]};
        if (a.keyCounts[0]) {
            const CVector3 d = ModelKeyLerpVec3(Track(a, 0), a.keyCounts[0], t1);
            p = {p.x + (1 - w) * d.x, p.y + (1 - w) * d.y, p.z + (1 - w) * d.z};
        }
        if (b.keyCounts[0]) {
            const CVector3 d = ModelKeyLerpVec3(Track(b, 0), b.keyCounts[0], t2);
            p = {p.x + w * d.x, p.y + w * d.y, p.z + w * d.z};
        }
        if (a.keyCounts[1] || b.keyCounts[1]) {
            float q1[4] = {0, 0, 0, 1}, q2[4] = {0, 0, 0, 1}, q[4];
            if (a.keyCounts[1])
                ModelKeyLerpQuat(Track(a, 1), a.keyCounts[1], t1, q1);
            if (b.keyCounts[1])
                ModelKeyLerpQuat(Track(b, 1), b.keyCounts[1], t2, q2);
            ModelQuatBlend(q1, q2, w, q);
            Rotate(q, p);
        } else {
            GrTransformTranslate(GR_TRANSFORM_WORLD, p);
        }
        Billboard(a.flags);
        if (a.keyCounts[2] || b.keyCounts[2]) {
            const CVector3 s1 = a.keyCounts[2] ? ModelKeyLerpVec3(Track(a, 2), a.keyCounts[2], t1) : CVector3{1, 1, 1};
            const CVector3 s2 = b.keyCounts[2] ? ModelKeyLerpVec3(Track(b, 2), b.keyCounts[2], t2) : CVector3{1, 1, 1};
            GrTransformScale(GR_TRANSFORM_WORLD, Clamped({(1 - w) * s1.x + w * s2.x, (1 - w) * s1.y + w * s2.y,
                                                          (1 - w) * s1.z + w * s2.z}));
        }
    }
    static const ModelSkeletonFile* Record(const ModelInstance* m, const ModelSequence* seq) {
        const ModelSkeletonFile* rec = ModelSeqRecord(m, seq);
        return rec->m_boneTracks.Count() == m->m_skel->m_boneTracks.Count() ? rec : m->m_skel;
    }
    // The matrices of the bones that have one, from the world transform as
    // it stands.
    static std::vector<GrMatrix> Walk(const ModelInstance* m, float w) {
        const ModelSkeletonFile* skel1 = Record(m, m->m_current.sequence);
        const ModelSkeletonFile* skel2 = w != 0 ? Record(m, m->m_blend.sequence) : skel1;
        std::vector<GrMatrix> out;
        unsigned depth = 0, deformer = 0;
        for (unsigned b = 0; b < m->m_skel->m_boneTracks.Count(); ++b) {
            const uint32_t flags = m->m_skel->m_boneTracks[b].flags;
            GrTransformRevert(GR_TRANSFORM_WORLD, flags & 0xFF);
            depth = depth + 1 - (flags & 0xFF);
            const ModelBoneTrack& B = skel1->m_boneTracks[b];
            bool deformed = false;
            for (; deformer < m->m_deformers.Count() && m->m_deformers[deformer].bone == b; ++deformer) {
                const ModelDeformer& d = m->m_deformers[deformer];
                Blend(B, m->m_current.time, Record(m, d.slot.sequence)->m_boneTracks[b], d.slot.time, d.weight);
                deformed = true;
            }
            if (!deformed && w == 0)
                Single(B, m->m_current.time);
            else if (!deformed)
                Blend(B, m->m_current.time, skel2->m_boneTracks[b], m->m_blend.time, w);
            GrTransformTranslate(GR_TRANSFORM_WORLD, {-B.pivot[0], -B.pivot[1], -B.pivot[2]});
            if (!(flags & MODEL_BONE_NO_MATRIX))
                out.push_back(GrTransformGetCurrent(GR_TRANSFORM_WORLD));
        }
        if (depth)
            GrTransformPop(GR_TRANSFORM_WORLD, depth);
        return out;
    }
};

// Poses the instance at its slots' times with weight w from the world
// matrix `world`, and the same walk step by step; every bone matrix (and
// its flags) must be the same bits.
void MdlPoseExpectStepwise(HModel model, const GrMatrix& world, float w, const std::string& where) {
    ModelInstance* m = ModelFromHandle(model);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformSet(GR_TRANSFORM_WORLD, world);
    ModelPoseBones(m, w);
    EXPECT_EQ(std::memcmp(&GrTransformGetCurrent(GR_TRANSFORM_WORLD), &world, sizeof world), 0) << where;
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformSet(GR_TRANSFORM_WORLD, world);
    const std::vector<GrMatrix> want = MdlPoseStepwise::Walk(m, w);
    for (unsigned i = 0; i < want.size(); ++i) {
        const GrMatrix& got = MdlPoseBoneMatrix(model, i);
        EXPECT_EQ(std::memcmp(&got, &want[i], sizeof got), 0)
            << where << " bone matrix " << i << ": " << got.m[0][0] << " " << got.m[0][3] << " flags " << got.flags
            << " against " << want[i].m[0][0] << " " << want[i].m[0][3] << " flags " << want[i].flags;
    }
}

// A world matrix with rotation, uniform scale and translation, its zero
// terms negative zeros as an instance's world rows (-s c) can hold them.
GrMatrix MdlPoseWorld(float angle, float scale) {
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformTranslate(GR_TRANSFORM_WORLD, {10, -20, 30});
    GrTransformRotate(GR_TRANSFORM_WORLD, angle, {0, 0, 1});
    if (scale != 1)
        GrTransformScaleUniform(GR_TRANSFORM_WORLD, scale);
    GrMatrix world = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
    for (auto& row : world.m)
        for (unsigned c = 0; c < 3; ++c)
            if (row[c] == 0)
                row[c] = -0.0f;
    return world;
}

}  // namespace

// Random bones: tracks of 0 or 2 to 6 keys whose times the bone's tracks
// share, share but for one key, or keep apart; rotations of any length and
// sign, scales that shrink, mirror and grow; pop counts of every depth;
// bones that carry a light or an attachment point, bones without a matrix,
// billboards; the blend and deformers (two on one bone). The walk merges
// each bone's products and shares key lookups between its tracks; every
// matrix must be the bits of the walk made one call per step.
TEST_F(MdlPose, MdlPoseMergedProductsKeepTheStepwiseBits) {
    std::mt19937 rng(0x5EED);
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto pick = [&rng](unsigned n) { return unsigned(rng() % n); };
    constexpr unsigned kBones = 24;
    std::string bones;
    unsigned depth = 0, matrices = 0, attach = 0, lights = 0;
    for (unsigned b = 0; b < kBones; ++b) {
        const unsigned pops = b ? pick(depth + 1) : 0;
        depth = depth + 1 - pops;
        uint32_t flags = pops;
        switch (pick(8)) {
            case 0: flags |= 1u << 8, ++attach; break;  // an attachment point
            case 1: flags |= 0x4000000, ++lights; break;
            case 2: flags |= MODEL_BONE_NO_MATRIX; break;
            case 3: flags |= pick(2) ? MODEL_BONE_FACING : MODEL_BONE_UPRIGHT; break;
            default: break;
        }
        matrices += !(flags & MODEL_BONE_NO_MATRIX);
        std::vector<int> base;
        for (int t = pick(300) - 100; base.size() < 2 + pick(5); t += 1 + pick(700))
            base.push_back(t);
        char text[4096];
        int at = std::snprintf(text, sizeof text, R"(%s{"pivot": [%.9g, %.9g, %.9g], "flags": %u)", b ? ", " : "",
                               double(uniform(-20, 20)), double(uniform(-20, 20)), double(uniform(-20, 20)),
                               unsigned(flags));
        const char* names[3] = {"trans", "rot", "scale"};
        for (unsigned k = 0; k < 3; ++k) {
            if (pick(5) == 0)
                continue;  // no keys
            std::vector<int> times = base;
            if (const unsigned how = pick(3); how == 1) {
                const unsigned i = pick(unsigned(times.size()));
                const int lo = i ? times[i - 1] + 1 : times[i] - 200;
                const int hi = i + 1 < times.size() ? times[i + 1] - 1 : times[i] + 200;
                if (hi > lo)
                    times[i] = lo + int(pick(unsigned(hi - lo + 1)));
            } else if (how == 2) {
                times.clear();
                for (int t = pick(300) - 100; times.size() < 2 + pick(5); t += 1 + pick(700))
                    times.push_back(t);
            }
            at += std::snprintf(text + at, sizeof text - at, R"(, "%s": [)", names[k]);
            for (size_t i = 0; i < times.size(); ++i) {
                at += std::snprintf(text + at, sizeof text - at, "%s[%d", i ? ", " : "", times[i]);
                for (unsigned c = 0; c < (k == 1 ? 4u : 3u); ++c) {
                    const float v = k == 0 ? uniform(-30, 30) : k == 1 ? uniform(-1, 1) : uniform(-0.5f, 2.5f);
                    at += std::snprintf(text + at, sizeof text - at, ", %.9g", double(v));
                }
                at += std::snprintf(text + at, sizeof text - at, "]");
            }
            at += std::snprintf(text + at, sizeof text - at, "]");
        }
        bones += std::string(text) + "}";
    }
    std::string points, lightList;
    for (unsigned i = 0; i < attach; ++i)
        points += (i ? ", " : "") + std::string("[") + std::to_string(100 + i) + ", 1.0, 2.0, 3.0, 0, 0]";
    for (unsigned i = 0; i < lights; ++i)
        lightList += (i ? ", " : "") + std::string("[4294967040, 1.0, 0.0, 100.0, 1.0, 2.0, 3.0]");
    HModel model = Make(0x700B, R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1500}, {"id": 2, "start": 1500, "end": 3000},
                                   {"id": 3, "start": 0, "end": 3000}],
                     "boneWord": )" + std::to_string(depth) + R"(, "attach": [)" + points + R"(],
                     "bones": [)" + bones + R"(]},
        "geometry": {"geosets": [)" + MdlPoseGeoset(matrices) + R"(], "layered": [{"layers": [{"op": 1}]}],
                     "lights": [)" + lightList + "]}}");
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_EQ(m->m_skel->m_boneTracks.Count(), kBones);
    ASSERT_EQ(m->m_lights.Count(), lights);
    ModelViewSetCamera({0, 0, 0}, {0.6f, 0.8f, 0});
    const ModelSequence* seqs = m->m_skel->m_sequences.Ptr();
    const float weights[] = {0, 0, 0.25f, 0.5f, 0.9f};
    for (unsigned round = 0; round < 60; ++round) {
        // Times on and between keys, before the first and after the last.
        const int32_t t1 = int32_t(pick(4000)) - 300, t2 = int32_t(pick(4000)) - 300;
        const float w = weights[round % 5];
        m->m_current = {MODEL_PLAY_NO_SEAM, t1, &seqs[pick(3)]};
        m->m_blend = {0, t2, &seqs[pick(3)]};
        m->m_deformers.SetCount(0);
        if (round % 3 == 2) {
            const uint32_t bone = pick(kBones - 1);
            m->m_deformers.Add({{0, int32_t(pick(3000)), &seqs[0]}, bone, uniform(0, 1)});
            m->m_deformers.Add({{0, int32_t(pick(3000)), &seqs[1]}, bone, uniform(0, 1)});
            m->m_deformers.Add({{0, int32_t(pick(3000)), &seqs[2]}, bone + 1, uniform(0, 1)});
        }
        MdlPoseExpectStepwise(model, MdlPoseWorld(uniform(-3, 3), round % 2 ? 1.0f : 2.5f), w,
                              "round " + std::to_string(round));
        if (HasFailure())
            break;
    }
    m->m_deformers.SetCount(0);
}

// The data set's walker, posed by its animation file's idle, walk and run
// alone and blended into one another at times across their spans.
TEST_F(MdlPose, MdlPoseWalkerKeepsTheStepwiseBits) {
    const uint32_t walker = 164377, anims = 0x4000125;  // the data set's walker and its animation file
    MdlTestPutArchive(anims, TestRunReference("tools/dataset/models.py", "walker_anims stored"), MDL_STREAM_STORED);
    const std::u16string name = MdlTestPutArchive(
        walker, TestRunReference("tools/dataset/models.py", "walker stored"), MDL_STREAM_STORED);
    HModel model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_BUILD_SOUNDS | MODEL_FLAG_NO_FADE, nullptr);
    m_models.push_back(model);
    ASSERT_TRUE(ModelIsBuilt(model));
    ModelInstance* m = ModelFromHandle(model);
    std::vector<const ModelSequence*> seqs;
    for (uint32_t id : {0x3712868au, 0x337c96c1u, 0x34d2901fu})  // idle, walk, run
        for (const ModelSequence& seq : m->m_skel->m_sequences)
            if (seq.id == id)
                seqs.push_back(&seq);
    ASSERT_EQ(seqs.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        for (unsigned step = 0; step <= 20; ++step) {
            const ModelSequence& a = *seqs[i];
            const ModelSequence& b = *seqs[(i + 1) % 3];
            m->m_current = {0, int32_t(a.start + (a.end - a.start) * step / 20), &a};
            m->m_blend = {0, int32_t(b.start + (b.end - b.start) * (20 - step) / 20), &b};
            const std::string where = std::to_string(i) + " at " + std::to_string(step);
            MdlPoseExpectStepwise(model, MdlPoseWorld(0.3f * float(step), 1), 0, where);
            MdlPoseExpectStepwise(model, MdlPoseWorld(0.3f * float(step), 1), float(step) / 20, where + " blended");
        }
    }
}
