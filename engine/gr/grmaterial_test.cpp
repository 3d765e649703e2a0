/*
 * Exercises materials built from layers, explicit passes, file data and solid colours, and checks
 * what the draw info, the texture set and the device's validation report for them. The tests share
 * a fixture that makes four small textures, opens a log queue and counts the materials still alive
 * at the end. A test creates a material by handle or by counted reference, looks it up, and can
 * follow the ids in its draw info into the DDI callbacks that the back end uses. Whatever a test
 * creates it must close or release itself before it returns.
 */
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmatfile.h"
#include "engine/gr/grmattest.h"
#include "engine/gr/grtex.h"

namespace {

// Holds the inputs the tests share. m_handles keeps the textures open for the length of a test,
// and m_textures holds the looked-up pointers in the same order, so index i means the same texture
// in both.
class GrMaterial : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        m_log = LogQueueOpen(0);
        // The colours differ so that no two textures have the same content; 16 texels fill the
        // single 4 x 4 level.
        for (uint32_t color : {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u}) {
            std::vector<uint32_t> texels(16, color);
            uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
            m_handles.push_back(GrTextureCreate(level, GR_FORMAT_ARGB8888, {4, 4}, 1, 0));
            m_textures.push_back(IGrTextureLookup(m_handles.back()));
        }
    }
    void TearDown() override {
        for (HGrTexture h : m_handles)
            HandleClose(h);
        LogQueueClose(m_log);
        // Counted after the test body and before the base class tears down, so a HandleClose or
        // Release forgotten in a test fails here.
        EXPECT_EQ(GrTestObjectCounts().materials, 0u) << "a material left alive";
        GrCore::TearDown();
    }
    // Returns the lines logged since the last call. Tests also call it just to drop earlier lines,
    // so that the next read covers one step only.
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }
    // Layer i uses texture i, so ops may hold at most four entries. No per-layer flags, slots or
    // transforms are passed. The caller owns the reference that comes back and must Release it.
    CGrMaterial* Layers(std::vector<unsigned> ops, uint32_t flags, unsigned sort) {
        return GrMaterialCreateRef(unsigned(ops.size()), m_textures.data(), ops.data(), nullptr,
                                   nullptr, nullptr, flags, sort);
    }

    LogQueueNode* m_log = nullptr;
    std::vector<HGrTexture> m_handles;
    std::vector<CIGrTexture*> m_textures;
};

}  // namespace

// A later load starts the material afresh: the layers below it go with
// their textures, flags, slots and transforms, and need no texture. Only
// the layer that ends up first may carry an effect op.
TEST_F(GrMaterial, GrLayersBelowTheTopmostLoadAreDropped) {
    // Op 0 is the load, in the middle layer, so layer 0 with its op 3 is dropped and layers 1 and
    // 2 remain.
    const unsigned ops[] = {3, 0, 13};
    const uint32_t flags[] = {0x1 | 0x08, 0, 0x2 | 0x20};
    const int slots[] = {7, 0, 1};
    // The dropped layer has no texture at all, which must not trip the texture assertion checked
    // further down.
    const HGrTexture textures[] = {nullptr, m_handles[1], m_handles[2]};
    HGrMaterial dropped = GrMaterialCreate(3, textures, ops, flags, slots, nullptr, 0, 0);
    // The same arrays from index 1 on describe just the two surviving layers, so both creations
    // must resolve to one material.
    HGrMaterial two =
        GrMaterialCreate(2, textures + 1, ops + 1, flags + 1, slots + 1, nullptr, 0, 0);
    CGrMaterial* material = GrMaterialLookup(dropped);
    EXPECT_EQ(material, GrMaterialLookup(two)) << "equal creations share";
    EXPECT_EQ(material->m_set->m_textures,
              (std::vector<CIGrTexture*>{m_textures[1], m_textures[2]}));
    // The surviving slots are 0 and 1, so the range is 2. Had the dropped layer's slot 7 counted,
    // it would be 8.
    EXPECT_EQ(GrMaterialGetTexArrayRange(material), 2u);
    EXPECT_TRUE(GrMaterialGetDrawInfo(material).dataFlags & GR_DATA_VERTEX_COLOR);
    // Only the flags 0x2 | 0x20 of the last layer survive; the 0x1 | 0x08 of layer 0 must leave no
    // trace in the data flags.
    EXPECT_FALSE(GrMaterialGetDrawInfo(material).dataFlags & GR_DATA_CONSTANT_COLOR);
    EXPECT_EQ(GrDeviceValidateMaterial(m_device, dropped), 1);
    HandleClose(dropped);
    HandleClose(two);

    // Ops 16 and 23 count as effects and 13 does not. {16, 13} has no load above the effect, so
    // both layers stay. In {0, 16} the load itself ends up first, which leaves the effect in
    // second place, where it is refused.
    const struct {
        std::vector<unsigned> ops;
        const char* assertion;  // none: accepted
        size_t layers;
    } cases[] = {
        {{16, 13}, nullptr, 2},
        {{0, 16, 0}, nullptr, 1},  // the effect lies below the load
        {{0, 16}, "texOp[layer] < GR_TEXOP_FIRST_EFFECT", 0},
        {{0, 13, 23}, "texOp[layer] < GR_TEXOP_FIRST_EFFECT", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ops.size());
        const unsigned n = unsigned(c.ops.size());
        if (c.assertion) {
            EXPECT_ASSERT(
                GrMaterialCreate(n, m_handles.data(), c.ops.data(), nullptr, nullptr, nullptr, 0, 0),
                c.assertion);
            // A refused creation yields no handle, so there is nothing to look up or close.
            continue;
        }
        HGrMaterial h =
            GrMaterialCreate(n, m_handles.data(), c.ops.data(), nullptr, nullptr, nullptr, 0, 0);
        EXPECT_EQ(GrMaterialLookup(h)->m_set->m_textures.size(), c.layers);
        HandleClose(h);
    }
    const unsigned load[] = {0, 13};
    // Here the layer without a texture lies above the load and is kept, so its texture is
    // required.
    const HGrTexture missing[] = {m_handles[0], nullptr};
    EXPECT_ASSERT(GrMaterialCreate(2, missing, load, nullptr, nullptr, nullptr, 0, 0),
                  "texturePtr[layer]");
    EXPECT_ASSERT(GrMaterialCreate(0, m_handles.data(), load, nullptr, nullptr, nullptr, 0, 0),
                  "layerCount");
    // Order 16 is accepted in GrSortOrdersFitTheMaterial, so 17 is the first value past the end.
    EXPECT_ASSERT(GrMaterialCreate(1, m_handles.data(), load, nullptr, nullptr, nullptr, 0, 17),
                  "sortOrder < GR_SORTS");
}

// Explicit passes: stages without a texture sample none, the others' textures
// form the set in stage order.
TEST_F(GrMaterial, GrPassMaterialsTakeStagesWithoutTextures) {
    // One pass of three stages. The per-stage arrays hold three entries each, while buffer and
    // counts hold one entry per pass.
    const unsigned buffer[] = {7}, counts[] = {3}, color[] = {0, 13, 13}, alpha[] = {0, 16, 16};
    const uint32_t args[] = {0x3, 0x4, 0x1};
    const HGrTexture textures[] = {m_handles[2], nullptr, m_handles[0]};
    HGrMaterial handle = GrMaterialCreatePasses(1, buffer, counts, 3, args, textures, color, alpha,
                                                nullptr, nullptr, nullptr, 0x3E0, 0);
    CGrMaterial* material = GrMaterialLookup(handle);
    EXPECT_EQ(material->m_set->m_textures,
              (std::vector<CIGrTexture*>{m_textures[2], m_textures[0]}));
    GrMaterialDrawInfo info = GrMaterialGetDrawInfo(material);
    EXPECT_EQ(info.sortOrder, 11u) << "a blended pass is translucent";
    EXPECT_TRUE(info.dataFlags & GR_DATA_CONSTANT_COLOR);
    // limits goes in as the number of records the caller can take and comes back as the number
    // written.
    uint32_t limits[1] = {7}, flags = 0, last = 0;
    const void* stages = nullptr;
    ASSERT_EQ(GrDdiGetCallbacks()->materialGetPass(info.dataId, 0, limits, &stages, &flags, &last),
              1);
    // Three stages and one closing record make 4, which fits the limit of 7.
    ASSERT_EQ(limits[0], 4u);
    const auto* records = static_cast<const GrStageRecord*>(stages);
    // texLayer indexes the texture set, not the stages. Stage 1 has no texture and gets -1, so
    // stage 2 takes set entry 1.
    EXPECT_EQ(records[0].texLayer, 0);
    EXPECT_EQ(records[1].texLayer, -1);
    EXPECT_EQ(records[2].texLayer, 1);
    // The closing record carries the 7 given in buffer.
    EXPECT_EQ(records[3].colorOp, 7u);
    EXPECT_EQ(GrDeviceValidateMaterial(m_device, handle), 1);
    HandleClose(handle);
    // Without a texture array no stage samples anything, and that is refused.
    EXPECT_ASSERT(GrMaterialCreatePasses(1, buffer, counts, 3, args, nullptr, color, alpha,
                                         nullptr, nullptr, nullptr, 0, 0),
                  "texture");
}

// Sort orders: a choice for 0, the caller's when it fits the material,
// else a logged replacement.
TEST_F(GrMaterial, GrSortOrdersFitTheMaterial) {
    // A given order of 0 asks for a choice: 2 for opaque and 11 for translucent. Flag 0x200000
    // turns either choice into 13, and 0x100000 with it gives 12. Orders 13 and 16 show values
    // that are kept as given, without a message.
    const struct {
        std::vector<unsigned> ops;  // {0} opaque, {13} translucent
        uint32_t flags;
        unsigned given, expected;
        const char16_t* message;
    } cases[] = {
        {{0}, 0, 5, 2, u"Sort order 5 not valid for opaque material"},
        {{0}, 0, 13, 13, nullptr},
        {{13}, 0, 2, 11, u"Sort order 2 not valid for translucent material"},
        {{13}, 0, 16, 16, nullptr},
        {{0}, 0x200000, 0, 13, nullptr},
        {{13}, 0x200000, 0, 13, nullptr},
        {{13}, 0, 0, 11, nullptr},
        {{0}, 0, 0, 2, nullptr},
        {{0}, 0x100000 | 0x200000, 0, 12, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Drops what creating the previous material may have logged, since an accepted order must
        // leave the log empty.
        Log();
        CGrMaterial* material = Layers(c.ops, c.flags, c.given);
        EXPECT_EQ(GrMaterialGetDrawInfo(material).sortOrder, c.expected);
        auto lines = Log();
        if (c.message) {
            EXPECT_TRUE(TestLogHas(lines, 2, c.message));
        } else {
            EXPECT_TRUE(lines.empty());
        }
        material->Release();
    }
}

// Equal creations share every part; the back end reads the set's ids
// through slot 0.
TEST_F(GrMaterial, GrEqualMaterialsShare) {
    // c differs from a in one op only, and d in the sort order only. So c shares the texture set
    // but not the material, and d shares the shader but not the material.
    CGrMaterial* a = Layers({0, 13}, 0x8, 2);
    CGrMaterial* b = Layers({0, 13}, 0x8, 2);
    CGrMaterial* c = Layers({0, 3}, 0x8, 2);
    CGrMaterial* d = Layers({0, 13}, 0x8, 3);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a->m_set, c->m_set);
    EXPECT_NE(a, d);
    EXPECT_EQ(a->m_shader, d->m_shader);
    GrMaterialDrawInfo info = GrMaterialGetDrawInfo(a);
    uint32_t count = 0;
    const uint32_t* ids = nullptr;
    GrDdiGetCallbacks()->textureSetGetTextures(info.textureSetId, &count, &ids);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ids[0], IGrTextureGetId(m_textures[0]));
    EXPECT_EQ(ids[1], IGrTextureGetId(m_textures[1]));
    EXPECT_TRUE(GrMaterialIsReady(a));
    // a and b are the same pointer, yet each creation took its own reference, so it is released
    // twice.
    for (CGrMaterial* m : {a, b, c, d})
        m->Release();
}

// A material file's summary against what the material was given.
TEST_F(GrMaterial, GrFileMaterialsCheckTheirTextures) {
    // The summary asks for a slot range of 1, three textures, no transforms and sort code 7. The
    // layer's transform 0xFFFFFFFF means that it uses none.
    auto bytes = GrTestMatFile().Summary(1, 3, 0, 7).Layers({{0, 0, 0xFFFFFFFF, 0, 0}}).Bytes();
    const struct {
        unsigned textures;
        bool valid;
    } cases[] = {{2, false}, {3, true}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textures);
        Log();
        HGrMaterial handle = GrMaterialCreateFromData(unsigned(bytes.size()), bytes.data(),
                                                      c.textures, m_handles.data(), 0, nullptr, 0);
        CGrMaterial* material = GrMaterialLookup(handle);
        EXPECT_EQ(GrMaterialIsValid(material), c.valid);
        EXPECT_EQ(GrMaterialIsReady(handle), c.valid);
        auto lines = Log();
        // The message appears for any count other than 3, so four textures give a valid material
        // and a log line as well.
        EXPECT_EQ(TestLogHas(lines, 0, u"Material expected 3 textures but got"), c.textures != 3);
        if (c.valid) {
            GrMaterialDrawInfo info = GrMaterialGetDrawInfo(material);
            // IGrMaterialFileSortOrder maps code 7 to order 10.
            EXPECT_EQ(info.sortOrder, 10u) << "sort code 7";
            EXPECT_EQ(GrMaterialGetTexArrayRange(material), 1u);
            EXPECT_EQ(GrDdiGetCallbacks()->materialIsBinary(info.dataId), 1);
        }
        HandleClose(handle);
    }
    // A file of its header alone loads, but without a summary the
    // material is invalid.
    auto header = GrTestMatFile().Bytes();
    HGrMaterial bare = GrMaterialCreateFromData(unsigned(header.size()), header.data(), 0, nullptr,
                                                0, nullptr, 0);
    EXPECT_FALSE(GrMaterialIsValid(GrMaterialLookup(bare)));
    EXPECT_EQ(GrDeviceValidateMaterial(m_device, bare), 0);
    HandleClose(bare);
    // A file that is not there: the material stays, invalid, and its
    // record leaves the registry.
    std::u16string missing = u"/nonexistent/qv-material.kmat";
    HGrMaterial gone = GrMaterialCreateFromFile(missing.c_str(), 0, nullptr, 0, nullptr, 0);
    // The message comes from GrMaterialFileLoad, which treats a plain path that cannot be opened
    // as final.
    EXPECT_TRUE(TestLogHas(Log(), 2, u"file not found"));
    EXPECT_EQ(IGrMaterialFileFind(missing.c_str()), nullptr);
    EXPECT_FALSE(GrMaterialIsValid(GrMaterialLookup(gone)));
    HandleClose(gone);
}

// Residency: a file material marks the textures of its summary's mask for
// the quality, any other material all of its textures.
TEST_F(GrMaterial, GrMarkedTexturesFollowTheQualitysMask) {
    // One mask per quality, with bit i standing for texture i. Quality 2 has 0x5, which marks
    // textures 0 and 2 but not 1.
    const uint32_t masks[4] = {0x1, 0x3, 0x5, 0x7};
    auto bytes = GrTestMatFile().Summary(0, 3, 0, 0, 0, 0, masks).Bytes();
    HGrMaterial file = GrMaterialCreateFromData(unsigned(bytes.size()), bytes.data(), 3,
                                                m_handles.data(), 0, nullptr, 0);
    const struct {
        unsigned quality;
        std::vector<bool> wanted;
    } cases[] = {{0, {true, false, false}}, {2, {true, false, true}}, {9, {true, true, true}}};
    // Quality 9 lies past the four masks and must act like the last one, 0x7, which marks all
    // three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        GrTestFlush(m_device);  // the wanted set lives for one flush
        GrMaterialMarkTextures(GrMaterialLookup(file), m_id, c.quality, 1.0f);
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(GrIdIsWanted(m_id, IGrTextureGetId(m_textures[i])), c.wanted[i]) << i;
    }
    // Clears the marks of quality 9, which included texture 1; otherwise the check on the layered
    // material would pass without its own marking.
    GrTestFlush(m_device);
    CGrMaterial* layered = Layers({0, 13}, 0, 0);
    GrMaterialMarkTextures(layered, m_id, 0, 0);
    EXPECT_TRUE(GrIdIsWanted(m_id, IGrTextureGetId(m_textures[1])));
    // Depth 0 was accepted just above, so only negative values are refused.
    EXPECT_ASSERT(GrMaterialMarkTextures(layered, m_id, 0, -1), "depth >= 0");
    layered->Release();
    HandleClose(file);
}

// The device's check of a material: the back end asks slot 23 pass by
// pass, lowering its limit until a pass fits its device.
TEST_F(GrMaterial, GrTheDeviceAsksForPassesThatFit) {
    const unsigned chain[] = {0, 13, 13, 13};
    HGrMaterial handle =
        GrMaterialCreate(4, m_handles.data(), chain, nullptr, nullptr, nullptr, 0, 2);
    // The fake device now takes at most 3 records per pass, closing record included, which is two
    // stages.
    GrFakeSetStageRecords(3);
    EXPECT_EQ(GrDeviceValidateMaterial(m_device, handle), 1);
    EXPECT_EQ(Sent(DDI_CMD_VALIDATE_MATERIAL).size(), 1u);
    // Pass 0 plans 4 stages at first, then fits in 3 records (two stages);
    // pass 1 holds the other two layers the same way.
    EXPECT_EQ(GrFakeMaterialTrace(m_id),
              (std::vector<std::string>{"0:8:5", "0:7:5", "0:6:5", "0:5:5", "0:4:4", "0:3:3",
                                        "1:8:3"}));

    // A file material whose layers break their bounds: the fallback pass.
    auto bytes = GrTestMatFile().Summary(0, 0, 0, 0).Layers({{0, 0, 5, 0, 0}}).Bytes();
    HGrMaterial file = GrMaterialCreateFromData(unsigned(bytes.size()), bytes.data(), 0, nullptr,
                                                0, nullptr, 0);
    GrFakeClearRecord();
    // The trace is compared by growth: the fallback fits at the first limit, so exactly one entry
    // is added.
    const size_t before = GrFakeMaterialTrace(m_id).size();
    EXPECT_EQ(GrDeviceValidateMaterial(m_device, file), 1);
    EXPECT_EQ(GrFakeMaterialTrace(m_id).back(), "0:8:fallback:2");
    EXPECT_EQ(GrFakeMaterialTrace(m_id).size(), before + 1);

    // Not valid: not sent.
    auto wrong = GrTestMatFile().Summary(0, 2, 0, 0).Bytes();
    HGrMaterial invalid = GrMaterialCreateFromData(unsigned(wrong.size()), wrong.data(), 0,
                                                   nullptr, 0, nullptr, 0);
    GrFakeClearRecord();
    EXPECT_EQ(GrDeviceValidateMaterial(m_device, invalid), 0);
    EXPECT_TRUE(Sent(DDI_CMD_VALIDATE_MATERIAL).empty());
    // Between sub-frames only, ready or not; a material it must have.
    GrDeviceClear(m_device, 0, 0);
    EXPECT_ASSERT(GrDeviceValidateMaterial(m_device, invalid), "!ptr->InSubFrame()");
    GrDeviceFlush(m_device);
    EXPECT_ASSERT(GrDeviceValidateMaterial(m_device, nullptr), "materialPtr");
    for (HGrMaterial h : {handle, file, invalid})
        HandleClose(h);
}

// A solid colour is one layer over a 4 x 4 texture of the colour, which
// the material holds alone.
TEST_F(GrMaterial, GrSolidColoursAreOneTexturedLayer) {
    // The baseline takes in the fixture's own four textures, so the later counts measure only what
    // the solid colours add.
    const unsigned textures = GrTestObjectCounts().textures;
    HGrMaterial a = GrMaterialCreateSolidColorFlags(0xFF808080, 0x3E0, 0);
    HGrMaterial c = GrMaterialCreateSolidColorFlags(0xFF000000, 0x3E0, 0);
    EXPECT_NE(GrMaterialLookup(a), GrMaterialLookup(c));
    uint32_t made = 0;
    EXPECT_TRUE(GrTestMaterialSolidColor(c, &made));
    EXPECT_EQ(made, 0xFF000000u);
    // Two colours, two textures.
    EXPECT_EQ(GrTestObjectCounts().textures, textures + 2);
    GrTestMaterial info = GrTestMaterialInfo(a);
    ASSERT_EQ(info.textures.size(), 1u);
    EXPECT_EQ(info.sizes, (std::vector<unsigned>{4, 4}));
    GrMaterialDrawInfo draw = GrMaterialGetDrawInfo(GrMaterialLookup(a));
    uint32_t counts[1] = {8}, flags = 0, last = 0;
    const void* stages = nullptr;
    ASSERT_EQ(GrDdiGetCallbacks()->materialGetPass(draw.dataId, 0, counts, &stages, &flags, &last),
              1);
    const auto* records = static_cast<const GrStageRecord*>(stages);
    EXPECT_EQ(records[0].texLayer, 0);
    for (HGrMaterial h : {a, c})
        HandleClose(h);
    // Closing the materials brings the count back to the baseline, so nothing else kept their
    // textures alive.
    EXPECT_EQ(GrTestObjectCounts().textures, textures);
}
