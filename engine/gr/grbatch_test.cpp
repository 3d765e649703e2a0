#include "engine/gr/grbatch.h"

#include <algorithm>
#include <set>

#include "engine/gr/grcoretest.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmodel.h"

namespace {

// Draw batches as FAKE-DDI reads them. The camera looks at the unit square
// through an orthographic projection: world z from -1 (near) to 1 (far).
class GrBatch : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        const float square[4] = {0, 0, 1, 1};
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformTranslate(GR_TRANSFORM_VIEW, {0, 0, 1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 2);
    }
    void TearDown() override {
        GrTestFlush(m_device);
        for (HGrModel model : m_models)
            HandleClose(model);
        for (HGrMaterial material : m_materials)
            HandleClose(material);
        for (HHandle handle : m_others)
            HandleClose(handle);
        GrCore::TearDown();
    }
    // A material over a texture of colour: op 0 is opaque (sort orders 1 to
    // 3, 12 to 14), op 7 translucent (the others).
    HGrMaterial Material(uint32_t color, unsigned sortOrder, uint32_t materialFlags = 0,
                         unsigned op = 0, uint32_t layerFlags = 0) {
        HGrTexture texture = GrTextureCreateSolidColorFlags(color, 0);
        const uint32_t flags = layerFlags | (op ? 18 : 0);
        m_materials.push_back(
            GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, materialFlags, sortOrder));
        HandleClose(texture);
        return m_materials.back();
    }
    // A quad of the square at depth z, captured.
    HGrModel Quad(HGrMaterial material, float z = 0) {
        const float v[] = {0, 0, z, 1, 0, z, 1, 1, z, 0, 1, z};
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        HGrGeoset geoset = GrGeosetCreate(4, GR_FVF_POSITION, v, 6, indices, 0);
        m_models.push_back(GrModelCreate(1, &geoset, &material, nullptr, nullptr));
        HandleClose(geoset);
        GrModelSetTransform(m_models.back(), 0);
        GrModelCaptureTransforms(m_models.back());
        return m_models.back();
    }
    uint32_t Id(HGrModel model) { return IGrModelLookup(model)->m_id; }
    std::vector<uint32_t> DrawnIds() {
        std::vector<uint32_t> ids;
        for (const GrTestDraw& d : GrTestDrawn(m_device))
            ids.push_back(d.modelId);
        return ids;
    }

    std::vector<HGrModel> m_models;
    std::vector<HGrMaterial> m_materials;
    std::vector<HHandle> m_others;
};

// Sub-command types of a recorded batch, in order; checks that each size
// leads to the next and the byte count to the batch's end.
std::vector<uint32_t> SubTypes(const GrFakeCommand& batch) {
    std::vector<uint32_t> types;
    uint32_t byteCount;
    std::memcpy(&byteCount, batch.bytes.data() + 12, 4);
    EXPECT_EQ(byteCount, batch.bytes.size());
    size_t offset = 16;
    while (offset + 8 <= batch.bytes.size()) {
        uint32_t size, type;
        std::memcpy(&size, batch.bytes.data() + offset, 4);
        std::memcpy(&type, batch.bytes.data() + offset + 4, 4);
        types.push_back(type);
        EXPECT_EQ(size, type == DDI_CMD_DRAW_GEOSET || type == DDI_CMD_DRAW_GEOMETRY ? 52u : 16u);
        offset += size;
    }
    EXPECT_EQ(offset, batch.bytes.size());
    return types;
}

}  // namespace

TEST_F(GrBatch, NothingQueuedWritesNoBatch) {
    GrDeviceDrawModels(m_device, 0, nullptr, 0);
    HGrModel hidden = Quad(Material(0xFF00FF00, 2));
    GrModelSetVisible(hidden, 0);
    HGrModel away = Quad(Material(0xFF00FF00, 2), 5);  // beyond the far plane
    const HGrModel both[] = {hidden, away};
    GrDeviceDrawModels(m_device, 2, both, 0);
    GrTestFlush(m_device);
    EXPECT_TRUE(Sent(DDI_CMD_DRAW_BATCH).empty());
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_MODEL_CALLS, GR_PERIOD_CURRENT), 2u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_MODELS, GR_PERIOD_CURRENT), 2u);
}

TEST_F(GrBatch, FarFirstGroupsDrawTheFarOneFirstInItsOwnSequence) {
    HGrMaterial m = Material(0x80FFFFFF, 5, 0, 7);
    HGrModel nearModel = Quad(m, -0.5f), farModel = Quad(m, 0.5f);
    const HGrModel models[] = {nearModel, farModel};
    GrDeviceDrawModels(m_device, 2, models, 0);
    const auto& drawn = GrTestDrawn(m_device);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].modelId, Id(farModel));
    EXPECT_EQ(drawn[1].sequence, drawn[0].sequence + 1);
    // One material and texture set: one 25 and one 22 lead the draws.
    auto batches = Sent(DDI_CMD_DRAW_BATCH);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(SubTypes(batches[0]),
              (std::vector<uint32_t>{DDI_CMD_BATCH_MATERIAL, DDI_CMD_BATCH_TEXTURE_SET,
                                     DDI_CMD_DRAW_GEOSET, DDI_CMD_DRAW_GEOSET}));
    EXPECT_EQ(batches[0].bytes.size(), 16u + 16 + 16 + 2 * 52);
}

TEST_F(GrBatch, TheRulesOrderBySharedStateDepthAndIds) {
    // Rule 2 on records: the larger depth first, equal depths by ids.
    std::vector<GrSubmodel> records(4);
    const float depths[] = {10, 20, 20, 10};
    const uint32_t data[] = {1, 2, 1, 1};
    for (unsigned i = 0; i < 4; ++i) {
        records[i].depth = depths[i];
        records[i].materialDataId = data[i];
        records[i].index = i;
    }
    records[3].textureSetId = 1;
    std::vector<GrSubmodel*> order;
    for (GrSubmodel& r : records)
        order.push_back(&r);
    IGrSortSubmodels(2, order.data(), order.size());
    std::vector<uint32_t> indexes;
    for (GrSubmodel* r : order)
        indexes.push_back(r->index);
    EXPECT_EQ(indexes, (std::vector<uint32_t>{2, 1, 0, 3}));
    IGrSortSubmodels(3, order.data(), order.size());  // state alone: data, set
    indexes.clear();
    for (GrSubmodel* r : order)
        indexes.push_back(r->index);
    EXPECT_EQ(indexes[3], 1u);
    EXPECT_EQ(indexes[2], 3u);
    EXPECT_ASSERT(IGrSortSubmodels(4, order.data(), order.size()),
                  "No valid case for switch variable 's_sortType[rule]'");

    // Rule 1 through a draw: material B is nearer (B before A) although A's
    // models come first and A's data id may be the smaller.
    HGrMaterial a = Material(0xFF0000FF, 2), b = Material(0xFF00FF00, 2, 0, 0, 0x200000 | 0x2 | 0x20 | 0x40);  // the vertex colour
    HGrModel a1 = Quad(a, 0.2f), b1 = Quad(b, -0.6f), a2 = Quad(a, 0.4f), b2 = Quad(b, 0.6f);
    const HGrModel models[] = {a1, a2, b1, b2};
    GrDeviceDrawModels(m_device, 4, models, 0);
    std::vector<uint32_t> ids = DrawnIds();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.begin() + 2),
              (std::set<uint32_t>{Id(b1), Id(b2)}));
    const auto& drawn = GrTestDrawn(m_device);
    EXPECT_NE(drawn[0].materialDataId, drawn[3].materialDataId);
    EXPECT_LT(drawn[0].setDepth, drawn[3].setDepth);
}

TEST_F(GrBatch, KeptDepthTablesGiveNewSetsDepthZeroAndColoursHalve) {
    HGrMaterial halved = Material(0xFFFFFFFF, 2, 0x2000);
    HGrModel model = Quad(halved, 0.5f);
    GrModelSetColor(model, 0xFF804020);
    GrDeviceDrawModels(m_device, 1, &model, 1);
    const auto& drawn = GrTestDrawn(m_device);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].setDepth, 0.0f);
    EXPECT_EQ(drawn[0].drawColor, 0x7F402010u);
    EXPECT_EQ(drawn[0].materialFlags & 0x2000, 0x2000u);
    // Without bit 0 the table holds the set's nearest depth.
    GrTestClearDrawn(m_device);
    GrModelCaptureTransforms(model);
    GrDeviceDrawModels(m_device, 1, &model, 0);
    EXPECT_GT(GrTestDrawn(m_device)[0].setDepth, 0.0f);
}

TEST_F(GrBatch, PassFlagsChooseSortOrder16) {
    HGrModel last = Quad(Material(0x80FFFFFF, 16, 0, 7)), plain = Quad(Material(0xFFFFFFFF, 2));
    const HGrModel models[] = {last, plain};
    GrDeviceDrawModels(m_device, 2, models, 0);
    EXPECT_EQ(DrawnIds(), (std::vector<uint32_t>{Id(plain)}));
    GrTestClearDrawn(m_device);
    GrModelCaptureTransformsList(2, models);
    GrDeviceDrawModels(m_device, 2, models, 2);
    EXPECT_EQ(DrawnIds(), (std::vector<uint32_t>{Id(last)}));
}

TEST_F(GrBatch, TheLightThatFindsNoSlotStartsANewBatch) {
    GrDeviceSetDebugMode(m_device, 2);  // every submodel is lit
    HGrLightZone zones[2] = {GrLightZoneCreate(GR_LIGHTZONE_EXCLUSIVE),
                             GrLightZoneCreate(GR_LIGHTZONE_EXCLUSIVE)};
    for (HGrLightZone zone : zones) {
        m_others.push_back(zone);
        for (unsigned i = 0; i < 20; ++i)
            m_others.push_back(GrLightCreate(zone, GR_LIGHT_DIRECTIONAL, i, 1));
    }
    HGrMaterial m = Material(0xFFFFFFFF, 2);
    HGrModel first = Quad(m), second = Quad(m), third = Quad(m);
    GrModelSetLightZone(1, &first, zones[0]);
    GrModelSetLightZone(1, &second, zones[1]);
    GrModelSetLightZone(1, &third, zones[0]);
    GrModelCaptureTransforms(first);
    GrModelCaptureTransforms(second);
    GrModelCaptureTransforms(third);
    const HGrModel models[] = {first, second, third};
    GrDeviceDrawModels(m_device, 3, models, 0);
    const auto& drawn = GrTestDrawn(m_device);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(Sent(DDI_CMD_DRAW_BATCH).size(), 3u);
    EXPECT_EQ(__builtin_popcount(drawn[0].lightMask), 20);
    EXPECT_EQ(drawn[0].call, 1u);
    EXPECT_EQ(drawn[1].call, 2u);  // 20 + 20 lights do not fit in 32 slots
    EXPECT_EQ(__builtin_popcount(drawn[1].lightMask), 20);
    // The second took 8 of the first zone's slots: the third runs out again.
    EXPECT_EQ(drawn[2].call, 3u);
    EXPECT_EQ(__builtin_popcount(drawn[2].lightMask), 20);
    // Each claim sent its light once: 20, then 12 + 8, then 12 of the third
    // in the cut-off attempt and 8 more in its own batch.
    EXPECT_EQ(Sent(DDI_CMD_LIGHT).size(), 60u);
}
