#include "engine/model/mdlpose.h"

#include <cmath>
#include <string>
#include <vector>

#include "engine/gr/grcoretest.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlanim.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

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
