// Decoration population: the scatter of a chunk's slots (see zones.h).
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnaltitude.h"
#include "engine/map/zones/zones.h"
#include "engine/model/model.h"

namespace znpopulate {

// The slot corners as fractions of a chunk's span. ScatterEntries keeps a prop's circle in a
// square 0.4 spans wide that starts at its corner, provided the radius is at most 0.2 spans. The
// corners are spaced so that these squares don't overlap, not even across chunk borders. Slot 0
// reaches from 0.8 to 1.2 in y and slot 1 from 0.8 to 1.2 in x, so both hang over into the next
// chunk, which OverlapsCoarser has to allow for.
constexpr float SLOT_X[SLOTS_PER_CHUNK] = {0.6f, 0.8f, 0.4f, 0.0f, 0.2f};
constexpr float SLOT_Y[SLOTS_PER_CHUNK] = {0.8f, 0.2f, 0.4f, 0.6f, 0.0f};
constexpr float TWO_PI = 6.2831855f;
// The two slope limits scale the squared horizontal part of a normal before it is compared with
// the squared z, which needs no square root. For the normal (0.6, 0, -0.8) the gentle test finds
// 0.36 * 2.9929 = 1.08 above 0.64 and rejects; the steep test finds 0.36 * 0.3329 = 0.12 below
// 0.64 and rejects as well.
constexpr float GENTLE_SLOPE = 2.9929001331329346f;
constexpr float STEEP_SLOPE = 0.332929f;
constexpr float LIT_MAX_RADIUS = 76.8f;
constexpr float DEEP_WATER = 120.0f;
constexpr float DRY_MARGIN = 16.0f;

// The second lattice coordinate picks the row, the first the column. The values lie between 0 and
// 1, which keeps ZnNoise in that range too.
constexpr float LATTICE[16][16] = {
    {0.0607f, 0.5044f, 0.0287f, 0.6449f, 0.9366f, 0.6452f, 0.6232f, 0.2550f, 0.4150f, 0.0197f, 0.2829f, 0.0151f, 0.8296f, 0.4967f, 0.9001f, 0.3855f},
    {0.8260f, 0.8870f, 0.5059f, 0.0007f, 0.9588f, 0.4669f, 0.3176f, 0.8010f, 0.1507f, 0.7345f, 0.3134f, 0.9681f, 0.4908f, 0.9051f, 0.4209f, 0.2831f},
    {0.8239f, 0.2238f, 0.6723f, 0.5786f, 0.1021f, 0.4450f, 0.9774f, 0.4402f, 0.0601f, 0.0001f, 0.8146f, 0.7065f, 0.2339f, 0.0603f, 0.6804f, 0.0047f},
    {0.0504f, 0.7173f, 0.3066f, 0.2297f, 0.9792f, 0.3121f, 0.9130f, 0.7358f, 0.7350f, 0.0031f, 0.4273f, 0.8366f, 0.6424f, 0.9750f, 0.7517f, 0.9394f},
    {0.4879f, 0.6982f, 0.5572f, 0.3746f, 0.9147f, 0.0665f, 0.0618f, 0.2859f, 0.6194f, 0.7753f, 0.0128f, 0.7540f, 0.8851f, 0.6702f, 0.0463f, 0.1983f},
    {0.2238f, 0.2691f, 0.7770f, 0.0006f, 0.2358f, 0.3878f, 0.5813f, 0.1606f, 0.3750f, 0.1143f, 0.8891f, 0.9503f, 0.8275f, 0.7313f, 0.2632f, 0.0203f},
    {0.4767f, 0.0162f, 0.1824f, 0.6397f, 0.6144f, 0.7920f, 0.5244f, 0.1978f, 0.2423f, 0.7357f, 0.9890f, 0.3080f, 0.8184f, 0.1633f, 0.6970f, 0.7214f},
    {0.1232f, 0.6777f, 0.9814f, 0.0371f, 0.8081f, 0.5370f, 0.9423f, 0.4055f, 0.8440f, 0.8534f, 0.0535f, 0.1396f, 0.3668f, 0.9520f, 0.1516f, 0.5431f},
    {0.7414f, 0.1613f, 0.3261f, 0.4239f, 0.9205f, 0.6285f, 0.9007f, 0.6115f, 0.3350f, 0.7022f, 0.8385f, 0.0352f, 0.6659f, 0.4445f, 0.8046f, 0.5055f},
    {0.7220f, 0.8373f, 0.2951f, 0.1888f, 0.4123f, 0.0536f, 0.5965f, 0.0102f, 0.1659f, 0.7909f, 0.9141f, 0.7990f, 0.5490f, 0.5227f, 0.2337f, 0.6504f},
    {0.0066f, 0.7916f, 0.1294f, 0.9731f, 0.0575f, 0.0015f, 0.3080f, 0.3616f, 0.6376f, 0.6362f, 0.6364f, 0.5782f, 0.9566f, 0.6150f, 0.7316f, 0.5220f},
    {0.7208f, 0.3106f, 0.4354f, 0.5064f, 0.9113f, 0.8995f, 0.0416f, 0.9726f, 0.2059f, 0.1462f, 0.1052f, 0.7022f, 0.7686f, 0.7614f, 0.0000f, 0.3824f},
    {0.9721f, 0.0099f, 0.3964f, 0.0032f, 0.4603f, 0.7563f, 0.7832f, 0.3205f, 0.6875f, 0.6340f, 0.7505f, 0.4118f, 0.4060f, 0.5276f, 0.5136f, 0.0039f},
    {0.9432f, 0.4697f, 0.0839f, 0.5478f, 0.7322f, 0.0602f, 0.1588f, 0.0335f, 0.7617f, 0.7378f, 0.5673f, 0.5659f, 0.6901f, 0.4698f, 0.0307f, 0.0386f},
    {0.8381f, 0.8615f, 0.2984f, 0.3056f, 0.7223f, 0.0037f, 0.4518f, 0.3850f, 0.4412f, 0.8482f, 0.4455f, 0.3593f, 0.8469f, 0.3103f, 0.1348f, 0.7006f},
    {0.0170f, 0.7615f, 0.9713f, 0.8771f, 0.5563f, 0.0118f, 0.5173f, 0.7998f, 0.2819f, 0.9838f, 0.5867f, 0.9075f, 0.8004f, 0.0873f, 0.6122f, 0.2420f},
};

bool s_materialLogged = false;

// Masking with 15 repeats the table after 16 steps and also maps negative coordinates into it: -1
// becomes 15.
float Lattice(int32_t a, int32_t b) {
    return LATTICE[b & 15][a & 15];
}

// The terrain's flag word of a tile's material; false when the material
// lies past the flag table. A terrain without a table reads every tile as
// material 0 of a one-word table holding 0.
bool TileFlags(const CTerrain* terrain, uint32_t tx, uint32_t ty, uint32_t* flags) {
    unsigned count = 0;
    const uint32_t* table = TrnGetSurfaceCodes(terrain, &count);
    const uint8_t material = terrain->mapMgr.m_tileIds.At(tx, ty);
    if (!count) {
        *flags = 0;
        return material == 0;
    }
    // Must come before the table is read below. ZnTerrainTest turns the false into a rejected
    // position.
    if (material >= count) {
        if (!s_materialLogged) {
            s_materialLogged = true;
            LogMsg(2, "Zones: tile material %u lies past the terrain's %u flag words", unsigned(material), count);
        }
        return false;
    }
    *flags = table[material];
    return true;
}

// Whether the terrain's light at the point is full: every corner of its
// tile at full intensity and the tile not wholly in shadow.
bool TerrainLit(const CTerrain* terrain, float px, float py) {
    // Tile rows count down from the map's upper edge y1, so fy is measured from the top.
    const float fx = (px - terrain->mapRect.x0) / ZONE_TILE, fy = (terrain->mapRect.y1 - py) / ZONE_TILE;
    // The negated comparisons also catch NaN, which must not reach the integer casts below.
    if (!(fx >= 0) || !(fy >= 0) || fx >= float(terrain->dims.x) || fy >= float(terrain->dims.y))
        return false;
    const uint32_t tx = uint32_t(fx), ty = uint32_t(fy);
    const CTrnGrid<uint8_t>& light = terrain->mapMgr.m_intensity;
    if (light.At(tx, ty) != 255 || light.At(tx + 1, ty) != 255 || light.At(tx, ty + 1) != 255 ||
        light.At(tx + 1, ty + 1) != 255)
        return false;
    const CTrnShadowStore& shadows = terrain->mapMgr.m_shadows;
    const uint32_t chunk = (ty / 32) * shadows.m_chunksPerRow + tx / 32;
    // A chunk without a shadow record or mask counts as unshadowed, so full light at the corners
    // is enough.
    if (chunk >= shadows.m_records.Count() || !shadows.m_records[chunk].mask)
        return true;
    // The mask has one bit per tile of a 32 by 32 chunk, lowest bit first. For tx 35 and ty 2 the
    // cell is 2 * 32 + 3 = 67, which is bit 3 of byte 8.
    const uint32_t cell = (ty % 32) * 32 + tx % 32;
    return !(shadows.m_records[chunk].mask[cell >> 3] & (1u << (cell & 7)));
}

// Up is negative z. Without a terrain, or where the altitude query fails, the ground counts as
// flat.
CVector3 GroundNormal(const CTerrain* terrain, float px, float py) {
    float altitude = 0;
    float n[3] = {0, 0, -1.0f};
    if (!terrain || !TrnQueryAltitude(terrain, CCircle{px, py, 0}, &altitude, n))
        return CVector3{0, 0, -1.0f};
    return CVector3{n[0], n[1], n[2]};
}

// Rejected by a coarser prop (or its neighbour) within radius + clearance.
bool OverlapsCoarser(CZones* zones, uint32_t level, int32_t x, int32_t y, float px, float py, float radius) {
    // Compares squares and lets props touch: radius 2 and clearance 3 give a reach of 5, and a
    // prop 3 and 4 units away yields 25 < 25, which is no overlap.
    auto near = [&](const ZnProp& prop) {
        const float dx = px - prop.position.x, dy = py - prop.position.y;
        const float reach = radius + prop.layer->clearance;
        return dx * dx + dy * dy < reach * reach;
    };
    for (uint32_t k = level + 1; k < ZONE_LEVEL_COUNT; ++k) {
        // Taken before the halving, since it tells which quarter of the coarser chunk the finer
        // one fills: 0 lower left, 1 lower right, 2 upper left, 3 upper right. Chunk (5, 2) is
        // quarter 1 of chunk (2, 1).
        const int32_t q = (x & 1) + 2 * (y & 1);
        x /= 2;
        y /= 2;
        ZnProp* props = nullptr;
        uint32_t slots = 0;
        const unsigned count = ZnMapGetCell(zones, k, x, y, &props, &slots);
        for (unsigned i = 0; i < count; ++i)
            if (near(props[i]))
                return true;
        const ZnCellRect& bounds = zones->levels[k].bounds;
        // Slot 0 of the chunk below hangs over its upper edge between 0.6 and 1.0 in x, which is
        // this chunk's lower right quarter. The bounds test keeps y - 1 inside the level's window.
        if (q == 1 && y > bounds.y0) {
            const unsigned n = ZnMapGetCell(zones, k, x, y - 1, &props, &slots);
            if (n && (slots & 1) && near(props[0]))
                return true;
        } else if (q == 0 && x > bounds.x0) {
            // Slot 1 of the chunk to the left hangs over its right edge from 0.2 in y upward, so
            // it reaches into the lower left quarter.
            const unsigned n = ZnMapGetCell(zones, k, x - 1, y, &props, &slots);
            if (n && (slots & 2)) {
                const unsigned index = (slots & 1) ? 1 : 0;
                if (index < n && near(props[index]))
                    return true;
            }
        }
    }
    return false;
}

// Sets an upright pose with the random heading first, so the early returns leave usable vectors.
// ZONE_MODEL_STEEP wins over the tilt flags, and ZONE_MODEL_TILT over ZONE_MODEL_TILT_SOME.
void Orient(uint32_t flags, float angle, const CVector3& normal, CVector3* forward, CVector3* up) {
    *up = {0, 0, -1.0f};
    *forward = {std::cos(angle), std::sin(angle), 0};
    if (flags & ZONE_MODEL_STEEP) {
        // The horizontal part of the normal points away from the slope, so the prop faces outward
        // and stays upright. On flat ground that part is zero and has no direction, so the random
        // heading stays.
        if (normal.x != 0 || normal.y != 0) {
            MathVec3Normalize(forward, CVector3{normal.x, normal.y, 0});
        }
        return;
    }
    if (!(flags & (ZONE_MODEL_TILT | ZONE_MODEL_TILT_SOME)))
        return;
    CVector3 n = normal;
    const bool approximate = !(flags & ZONE_MODEL_TILT);
    // Blends 35 percent of the ground normal with 65 percent of straight up: (0.6, 0, -0.8)
    // becomes (0.21, 0, -0.93) before it is normalised.
    if (approximate)
        MathVec3Normalize(&n, CVector3{0.35f * normal.x, 0.35f * normal.y, 0.35f * normal.z - 0.65f});
    const CVector3 d{std::cos(angle), std::sin(angle), 0};
    CVector3 t, f;
    MathCross(&t, n, d);
    if (approximate)
        MathVec3Normalize(&t, t);
    else
        MathNormalize3(&t, t);
    // The cross product vanishes when the normal is parallel to the heading; the upright pose set
    // above then stays.
    if (t.x == 0 && t.y == 0 && t.z == 0)
        return;
    MathCross(&f, t, n);
    if (approximate)
        MathVec3Normalize(&f, f);
    else
        MathNormalize3(&f, f);
    *forward = {f.y, t.y, n.y};
    *up = {f.z, t.z, n.z};
}

// Packs the three numbers into one key: level 2, x 3, y 4 gives 0x020304. Keys are distinct while
// x and y lie in 0 to 255.
uint32_t ChunkKey(uint32_t level, int32_t x, int32_t y) {
    return ((level << 8) ^ uint32_t(x)) << 8 ^ uint32_t(y);
}

// What stays fixed while one chunk is scattered; x0 and y0 are the world position of its lower
// left corner, span its edge length.
struct Scatter {
    CZones* zones;
    uint32_t level;
    int32_t x, y;
    float x0, y0, span;
    bool exported;  // export mode: the chunk was exported before
};

// Places the slot's prop into the chunk's list.
void Place(const Scatter& s, CRandomMinStd* random, const ZnPopEntry& entry, unsigned modelIndex, float px,
           float py, int lit, const CVector3& testNormal) {
    CZones* zones = s.zones;
    const ZnLayer& layer = *entry.layer;
    ZnLayerModel& model = entry.zone->def->models[layer.firstModel + modelIndex];
    const uint32_t flags = model.flags;
    ZnProp prop{};
    prop.position.x = px;
    prop.position.y = py;
    if (flags & ZONE_MODEL_FLOATS) {
        prop.position.z = entry.zone->height;
    } else {
        float altitude = 0;
        if (zones->terrain)
            TrnQueryAltitude(zones->terrain, CCircle{px, py, 0}, &altitude, nullptr);
        prop.position.z = altitude;
    }
    prop.fadeTimer = 1.5f;
    prop.opacity = 1.0f;
    prop.mipLevel = uint8_t(layer.level);
    // The index is stored in 8 bits, so a larger one would wrap to a different model.
    ASSERT_TEXT(modelIndex < 256, "modelIndex < 256");
    prop.modelIndex = uint8_t(modelIndex);
    prop.layer = &layer;
    prop.def = entry.zone->def;
    prop.frameStamp = -1;
    prop.scale = 1.0f;
    prop.nextFree = -1;
    // Export mode creates no scene models but makes the same random draws as normal mode, so props
    // get the same heading and scale in both.
    const bool exporting = zones->exportArray != nullptr;
    const bool needsNormal = flags & (ZONE_MODEL_STEEP | ZONE_MODEL_TILT | ZONE_MODEL_TILT_SOME);
    // ZnTerrainTest zeroes its normal and fills it in just for the slope tests. A z of 0 therefore
    // means that none was read yet, and it is queried here.
    const CVector3 normal =
        !needsNormal ? CVector3{0, 0, -1.0f} : testNormal.z != 0 ? testNormal : GroundNormal(zones->terrain, px, py);
    if (layer.level > 0) {
        if (!exporting) {
            prop.model = ModelCreate(model.name, prop.position, lit == 1 ? 0x40 : 0, nullptr);
            ModelSetRenderGroup(prop.model, ZONE_RENDER_GROUP);
        }
        // The generator goes on to serve the later slots of the same entry. Adding, dropping or
        // reordering a draw here moves their props too.
        const float angle = random->NextFloat() * TWO_PI;
        Orient(flags, angle, normal, &prop.forward, &prop.up);
        if (layer.scale != 0) {
            const float d = random->NextFloat();
            const float t = (flags & ZONE_MODEL_SHRINK_ONLY) ? d - 1.0f : 2.0f * d - 1.0f;
            // Rounds the scale to steps of 1/250. With layer.scale 0.2 and d 0.75, t is 0.5 and
            // 250 * 1.1 = 275 gives 1.1. With ZONE_MODEL_SHRINK_ONLY a d of 0.5 gives t = -0.5 and
            // a scale of 0.9.
            prop.scale = float(MathRoundToInt(250.0f * (1.0f + layer.scale * t))) * 0.004f;
        }
        ZnMapFadeByDistance(zones, &prop);
        if (!exporting) {
            ModelSetPosition(prop.model, prop.position, prop.forward, prop.up);
            ModelSetScale(prop.model, prop.scale);
            ModelSetImpostorDistance(prop.model, model.impostorDistance);
            ModelSetOpacity(prop.model, uint32_t(MathRoundToInt(prop.opacity * 255.0f)));
        }
    } else {
        const float angle = random->NextFloat() * TWO_PI;
        Orient(flags, angle, normal, &prop.forward, &prop.up);
        prop.coverId = model.cover ? model.cover->id : 0;
    }
    if (exporting && !s.exported && !(flags & ZONE_MODEL_NOT_EXPORTED)) {
        // ResolveModel sets no entry at level 0, so ground cover has size 0 and is left out of a
        // size-only export.
        const float size = model.entry ? prop.scale * model.entry->radius : 0;
        if (!(zones->exportSizeOnly && size == 0))
            zones->exportArray->Add(ZnPlacement{model.name, prop.position, prop.forward, prop.up, size, prop.scale});
    }
    zones->chunkProps.Add(prop);
}

// Marks the model before the lookup, so the name is looked up once however many props use it.
// Place reads the cover, entry and impostor distance set here and so must run afterwards.
void ResolveModel(CZones* zones, const ZnLayer& layer, ZnLayerModel* model) {
    if (model->resolved)
        return;
    model->resolved = true;
    if (layer.level == 0) {
        model->cover = ZnTextureFind(zones, model->name);
        return;
    }
    model->entry = ZnModelGet(zones, model->name);
    model->impostorDistance =
        layer.fadeStart < model->entry->impostorDistance ? layer.fadeStart : model->entry->impostorDistance;
}

// Takes the entries in the order they were collected. Earlier ones get first choice of the slots,
// and later ones share what is still free.
void ScatterEntries(const Scatter& s) {
    CZones* zones = s.zones;
    uint32_t used = 0;
    for (const ZnPopEntry& entry : zones->popEntries) {
        const ZnLayer& layer = *entry.layer;
        // Built from chunk, level and zone seed alone, so a chunk gets the same random numbers
        // each time it is populated. For x 1, y 2, level 3 and zone seed 5 it is 0x1203005. Layers
        // of one zone start from the same seed here.
        const uint32_t seed = ((((uint32_t(s.x) << 4) ^ uint32_t(s.y)) << 8 ^ s.level) << 12) ^ entry.zone->seed;
        CRandomMinStd random(seed);
        const float radius = layer.radius;
        // Leaves room for the radius on both sides: with a span of 100 and a radius of 5 the
        // jitter is 30, the centre lies 5 to 35 from the slot corner and the circle stays within 0
        // to 40.
        const float jitter = s.span * 0.4f - 2.0f * radius;
        // The noise depends on the chunk, not on the slot, so patterns 1 to 3 thicken or thin a
        // chunk as a whole.
        const int32_t nx = s.x ^ int32_t(entry.zone->seed), ny = s.y ^ int32_t(entry.zone->seed);
        for (unsigned i = 0; i < SLOTS_PER_CHUNK; ++i) {
            if (used & (1u << i))
                continue;
            float v = 0;
            switch (layer.pattern) {
                case 0: v = random.NextFloat(); break;
                case 1: v = ZnNoise(nx, ny, 0.5f) + ZnNoise(nx, ny, 0.125f); break;
                case 2: v = 2.0f * ZnNoise(nx, ny, 0.5f); break;
                case 3: v = 2.5f * ZnNoise(nx, ny, 0.5f); break;
                case 4: v = 1.0f; break;
                default:
                    ErrAssert("No valid case for switch variable 'pattern'", __FILE__, __LINE__);
            }
            // Patterns 1 to 3 can exceed 1, and such chunks stay bare: in pattern 3 a noise of 0.5
            // gives 1.25 and is skipped, while 0.3 gives 0.75 and goes on.
            if (v > 1.0f)
                continue;
            float jx, jy;
            if (layer.pattern == 4) {
                // Pattern 4 has no density test and no random offset; the full jitter pushes the
                // circle against the far sides of its square.
                jx = jy = jitter;
            } else {
                const float r = random.NextFloat();
                // Keeps the slot with a chance of density * v, so density 0.5 and v 0.6 fill about
                // 3 in 10.
                if (layer.density * v < r)
                    continue;
                jx = random.NextFloat() * jitter;
                jy = random.NextFloat() * jitter;
            }
            const float px = s.x0 + s.span * SLOT_X[i] + (radius + jx);
            const float py = s.y0 + s.span * SLOT_Y[i] + (radius + jy);
            if (entry.coverage != ZONE_COVER_INSIDE &&
                !ZnZoneInsideCircle(zones, entry.zone, CVector2{px, py}, radius))
                continue;
            if (s.level <= 3 && OverlapsCoarser(zones, s.level, s.x, s.y, px, py, radius))
                continue;
            if (!layer.modelCount)
                continue;
            const float pick = random.NextFloat();
            ZnLayerModel* models = entry.zone->def->models.Ptr() + layer.firstModel;
            // Thresholds must rise from model to model, since the first one that reaches pick
            // wins. With 0.2, 0.7 and 1.0 a pick of 0.5 takes model 1, whose share is 0.5. The
            // last model is the fallback when none reaches it.
            unsigned m = layer.modelCount - 1;
            for (unsigned k = 0; k < layer.modelCount; ++k)
                if (models[k].threshold >= pick) {
                    m = k;
                    break;
                }
            CVector3 normal{};
            // Needs the chosen model's flags, so it can't come before the pick. After a rejection
            // no other model of the layer is tried for this slot.
            const int lit = ZnTerrainTest(zones, px, py, radius, entry.zone->height, models[m].flags, &normal);
            if (lit == 2)
                continue;
            ResolveModel(zones, layer, &models[m]);
            Place(s, &random, entry, m, px, py, lit, normal);
            // Set after a prop is placed, so a slot refused by one entry stays open to the next.
            used |= 1u << i;
        }
    }
    if (zones->exportArray && !s.exported)
        zones->exportedChunks.insert(ChunkKey(s.level, s.x, s.y));
    if (zones->chunkProps.Count())
        ZnMapStoreCell(zones, s.level, s.x, s.y, zones->chunkProps.Count(), used, zones->chunkProps.Ptr());
    zones->chunkProps.Clear();
}

}  // namespace znpopulate

// Blends the four lattice values around the scaled point. For cx 1, cy 0 and frequency 0.5 the
// point is (0.5, 0), halfway between 0.0607 and 0.5044, which gives 0.28255.
float ZnNoise(int32_t cx, int32_t cy, float frequency) {
    using znpopulate::Lattice;
    const float fx = float(cx) * frequency, fy = float(cy) * frequency;
    // Unlike a plain cast, floor keeps tx and ty between 0 and 1 for negative coordinates as well.
    const int32_t ix = int32_t(std::floor(fx)), iy = int32_t(std::floor(fy));
    const float tx = fx - float(ix), ty = fy - float(iy);
    const float top = Lattice(ix, iy) + (Lattice(ix + 1, iy) - Lattice(ix, iy)) * tx;
    const float bottom = Lattice(ix, iy + 1) + (Lattice(ix + 1, iy + 1) - Lattice(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

// Returns 2 when the prop may not stand there, 1 when it may and the spot is fully lit, and 0 when
// it may without that light.
int ZnTerrainTest(CZones* zones, float px, float py, float r, float b, uint32_t mf, CVector3* normal) {
    using namespace znpopulate;
    *normal = {};
    const MapRect& m = zones->rect;
    if (!(px >= m.x0 && px < m.x1 && py >= m.y0 && py < m.y1))
        return 2;
    const CTerrain* terrain = zones->terrain;
    if (!terrain)
        return 2;
    const float left = px - r > m.x0 ? px - r : m.x0;
    // The extra tile makes the exclusive end take in the vertex beyond the circle. With 10-unit
    // tiles, a map edge at 0, px 25 and r 3, left is 22 and right 38, so columns 2 and 3 are read
    // and the vertices at 20 and 30 enclose the circle.
    const float right = px + r + ZONE_TILE < m.x1 ? px + r + ZONE_TILE : m.x1;
    const float top = py + r < m.y1 ? py + r : m.y1;
    const float bottom = py - r - ZONE_TILE > m.y0 ? py - r - ZONE_TILE : m.y0;
    int64_t xs0 = int64_t(std::floor((left - m.x0) / ZONE_TILE));
    int64_t xs1 = int64_t(std::ceil((right - m.x0) / ZONE_TILE));
    int64_t ys0 = int64_t(std::floor((m.y1 - top) / ZONE_TILE));
    int64_t ys1 = int64_t(std::ceil((m.y1 - bottom) / ZONE_TILE));
    if (xs0 >= xs1 || ys0 >= ys1)
        return 0;
    // The terrain's own grids bound the rectangle: tiles below dims,
    // vertices one further.
    xs0 = xs0 < 0 ? 0 : xs0;
    ys0 = ys0 < 0 ? 0 : ys0;
    const int64_t tileX1 = xs1 < int64_t(terrain->dims.x) ? xs1 : int64_t(terrain->dims.x);
    const int64_t tileY1 = ys1 < int64_t(terrain->dims.y) ? ys1 : int64_t(terrain->dims.y);
    for (int64_t ty = ys0; ty < tileY1; ++ty)
        for (int64_t tx = xs0; tx < tileX1; ++tx) {
            uint32_t flags = 0;
            if (!TileFlags(terrain, uint32_t(tx), uint32_t(ty), &flags))
                return 2;
            if ((flags & 0x2) && !(mf & ZONE_MODEL_ON_TILE_0x2))
                return 2;
            if ((mf & ZONE_MODEL_ONLY_TILE_0x40) && !(flags & 0x40))
                return 2;
        }
    if (!(mf & ZONE_MODEL_NO_WATER_TEST)) {
        const int64_t vx1 = xs1 < int64_t(terrain->dims.x) + 1 ? xs1 : int64_t(terrain->dims.x) + 1;
        const int64_t vy1 = ys1 < int64_t(terrain->dims.y) + 1 ? ys1 : int64_t(terrain->dims.y) + 1;
        for (int64_t vy = ys0; vy < vy1; ++vy)
            for (int64_t vx = xs0; vx < vx1; ++vx) {
                const float u = terrain->mapMgr.m_heights.At(uint32_t(vx), uint32_t(vy));
                // Heights grow downward, so a larger u is a lower vertex. With b at 0, deep water
                // models need a u of at least 120, floating and water models at least 0, and the
                // rest at most -16. A single vertex that fails rejects the spot.
                if (mf & ZONE_MODEL_DEEP_WATER) {
                    if (u < b + DEEP_WATER)
                        return 2;
                } else if (mf & (ZONE_MODEL_FLOATS | ZONE_MODEL_WATER)) {
                    if (u < b)
                        return 2;
                } else if (u > b - DRY_MARGIN) {
                    return 2;
                }
            }
    }
    if (mf & (ZONE_MODEL_GENTLE | ZONE_MODEL_STEEP)) {
        const CVector3 n = GroundNormal(terrain, px, py);
        *normal = n;
        const float horizontal = n.x * n.x + n.y * n.y;
        if (mf & ZONE_MODEL_GENTLE) {
            if (horizontal * GENTLE_SLOPE > n.z * n.z)
                return 2;
        } else if (horizontal * STEEP_SLOPE < n.z * n.z) {
            return 2;
        }
    }
    // Light is read around the centre alone; a radius above LIT_MAX_RADIUS gives 0 whatever the
    // light.
    return r <= LIT_MAX_RADIUS && TerrainLit(terrain, px, py) ? 1 : 0;
}

void ZnPopulateChunk(CZones* zones, uint32_t level, int32_t x, int32_t y) {
    using namespace znpopulate;
    // Both arrays are scratch space shared through zones, so they must be empty on entry and the
    // function can't be re-entered while it runs.
    ASSERT_TEXT(!zones->popEntries.Count(), "!m_reusableZoneArray.Count()");
    ASSERT_TEXT(!zones->chunkProps.Count(), "!m_reusableLayerArray.Count()");
    if (!zones->hasPartition || !zones->zones.Count())
        return;
    const ZnLevelWindow& w = zones->levels[level];
    // Partition rows count down from the top of the window: with y1 at 8, row y = 7 becomes 0.
    const int32_t ax = x - w.bounds.x0, ay = w.bounds.y1 - y - 1;
    if (ax < 0 || ay < 0)
        return;
    // A partition cell covers one chunk of the coarsest level. One level finer the shift is 1, and
    // column 5 falls in cell 2.
    const int32_t shift = int32_t(ZONE_LEVEL_COUNT - 1 - level);
    const CPartitionRect cell{ax >> shift, ay >> shift, (ax >> shift) + 1, (ay >> shift) + 1};
    if (cell.x0 >= int32_t(zones->partition.m_dims[0]) || cell.y0 >= int32_t(zones->partition.m_dims[1]))
        return;
    zones->partition.Query(cell);
    zones->popZones.Clear();
    zones->partition.Collect(&zones->popZones);
    for (void* object : zones->popZones) {
        const ZnZone* zone = static_cast<const ZnZone*>(object);
        if (!zone->def)
            continue;
        const uint32_t coverage = ZnZoneChunkCoverage(zones, zone, level, x, y);
        if (!coverage)
            continue;
        for (const ZnLayer& layer : zone->def->layers)
            if (layer.level == level)
                zones->popEntries.Add(ZnPopEntry{zone, &layer, coverage});
    }
    zones->popZones.Clear();
    if (!zones->popEntries.Count())
        return;
    // A level 0 chunk is one tile wide, and the width doubles with each level.
    const float span = ZONE_TILE * float(1u << level);
    Scatter s{zones, level, x, y, float(x) * span, float(y) * span, span, false};
    if (zones->exportArray)
        s.exported = zones->exportedChunks.count(ChunkKey(level, x, y)) != 0;
    ScatterEntries(s);
    zones->popEntries.Clear();
}

// The array is kept by pointer and must outlive the export. Passing null ends it and forgets which
// chunks were exported; changing from one array to another keeps that record.
void ZnSetExport(CZones* zones, CArray<ZnPlacement>* array, bool sizeOnly) {
    zones->exportArray = array;
    zones->exportSizeOnly = sizeOnly;
    if (!array)
        zones->exportedChunks = {};
}
