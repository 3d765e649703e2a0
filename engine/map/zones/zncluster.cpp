// Ground-cover clusters: level-0 decoration drawn as one merged renderer
// model per 4 x 4 block of level-0 cells, textured from one atlas of every
// ground-cover texture of the map and faded as a whole by distance.
//
// A cluster over a terrain chunk with a light texture is lit by it on
// devices with vertex and pixel shaders (the built-in material images, or
// the program pair where the device has material programs) and sways when
// its models do; elsewhere it takes the plain atlas material.
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapvis.h"
#include "engine/map/zones/zones.h"
#include "engine/model/model.h"

namespace zncluster {

// Cells are 96 units wide, so a cluster covers 384 x 384 units and matches one visibility cell at
// VIS_LEVEL. ZnClusterCollectVisible maps each block to a single bit on that basis, so BLOCK and
// VIS_LEVEL have to change together.
constexpr int32_t BLOCK = 4;  // level-0 cells a side of a cluster
constexpr float CELL = ZONE_TILE;
constexpr int32_t VIS_LEVEL = 1;  // 384-unit visibility cells, as a block
constexpr int32_t VIS_CAMERA_BLOCK = 12, VIS_SCALE = 8;
constexpr unsigned PLAIN_TEXOP = 7, PLAIN_TEXFLAGS = 18, PLAIN_MATERIAL_FLAGS = 0x10080, PLAIN_SORT = 10;
// Set 1 (the sway weight in y) kept from models that have it and cleared
// (weight 0) for those that do not; set 2 the prop's x and y.
constexpr unsigned SWAY_TEXCOORDS = 288;
// Width in world units of the ring inside the outer radius over which ZnClusterFade takes a
// cluster from opaque to gone.
constexpr float FADE_BAND = 768.0f;
// The single-precision value of two pi widened to double, so the wrap in ZnClusterSway agrees with
// a phase stored as float.
constexpr double TWO_PI = 6.2831854820251465;
// A vertex of weight 1 moves up to 16 units, and the wave advances 0.2 radians per world unit, so
// neighbouring tufts are out of step.
constexpr float AFS_AMPLITUDE = 16.0f, AFS_FREQUENCY = 0.2f;

constexpr uint32_t CAPS_PROGRAMS = 0x200, CAPS_PIXEL_SHADERS = 0x8000, CAPS_VERTEX_SHADERS = 0x800000;
constexpr uint32_t MAP_FLAG_PRODUCT_BLEND = 0x20;
constexpr unsigned PROGRAM_MATERIAL_FLAGS = 0x810080;
// One terrain chunk is 32 cells of 96 units; ZnClusterBuildLit repeats the 32 as chunkCells and
// the two must agree.
constexpr float CHUNK_SIDE = 3072.0f;

#include "engine/map/zones/znclusterbuiltin.inc"

struct Image {
    const uint8_t* bytes;
    unsigned size;
};
// [sways][product blend]
constexpr Image IMAGES[2][2] = {
    {{s_znClusterLit, sizeof s_znClusterLit}, {s_znClusterLitV, sizeof s_znClusterLitV}},
    {{s_znClusterLitSway, sizeof s_znClusterLitSway}, {s_znClusterLitSwayV, sizeof s_znClusterLitSwayV}},
};

// Rounds towards minus infinity, where plain division rounds towards zero: cell -1 gives -((1 + 3)
// / 4) = -1 and cell -5 gives -2. With plain division, cells -3 to 3 would all fall into block 0
// and two blocks would share a key. The divisor must be positive.
int32_t FloorDiv(int32_t v, int32_t d) {
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// Both halves go through uint32_t first. Without that a negative by would be sign-extended to 64
// bits and overwrite bx in the upper half.
uint64_t Key(int32_t bx, int32_t by) {
    return uint64_t(uint32_t(bx)) << 32 | uint32_t(by);
}

// The white quad of a ground-cover model that could not be read: 32 wide
// and 32 tall, standing on its origin.
HGrGeoset SubstituteQuad() {
    struct Vertex {
        float position[3], normal[3], uv[2];
    };
    const Vertex vertices[4] = {
        {{-16, 0, 0}, {0, 0, -1}, {0, 1}},
        {{-16, 0, -32}, {0, 0, -1}, {0, 0}},
        {{16, 0, 0}, {0, 0, -1}, {1, 1}},
        {{16, 0, -32}, {0, 0, -1}, {1, 0}},
    };
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    return GrGeosetCreate(4, GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORDS(1), vertices, 6, indices, 0);
}

// An opaque white DXT3 texture of the size: every block alike.
HGrTexture WhiteTexture(uint32_t width, uint32_t height) {
    // DXT3 stores 4 x 4 texels in 16 bytes, and partial blocks count as whole: a 10 x 4 texture
    // needs 3 x 1 blocks, or 48 bytes.
    const uint32_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
    std::vector<uint8_t> bits(size_t(blocks) * 16);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* block = &bits[size_t(b) * 16];
        std::memset(block, 0xFF, 8);             // alpha 15 everywhere
        block[8] = block[9] = block[10] = block[11] = 0xFF;  // both colours white
        std::memset(block + 12, 0, 4);            // every texel colour 0
    }
    uint8_t* level[1] = {bits.data()};
    return GrTextureCreate(level, GR_FORMAT_DXT3, {width, height}, 1, GR_TEXTURE_NO_MIPS);
}

// Looks up without inserting, so asking for an empty block leaves the map as it was.
ZnCluster* Find(CZones* zones, int32_t bx, int32_t by) {
    auto it = zones->clusters.find(Key(bx, by));
    return it == zones->clusters.end() ? nullptr : &it->second;
}

// After a removal the index stays put, because another element has moved into that place and still
// has to be compared.
void Forget(CArray<ZnCluster*>& list, const ZnCluster* cluster) {
    for (unsigned i = 0; i < list.Count();)
        if (list[i] == cluster)
            list.RemoveAt(i);
        else
            ++i;
}

// Clearing both flags keeps the cluster consistent with its material: ZnClusterRender then sets no
// light transform, and ZnClusterBuildLit asks the merge for no sway coordinates.
HGrMaterial PlainMaterial(CZones* zones, uint8_t* flags) {
    *flags &= uint8_t(~(ZONE_CLUSTER_MULTITEXTURED | ZONE_CLUSTER_SWAYS));
    const unsigned texOp = PLAIN_TEXOP;
    const uint32_t texFlags = PLAIN_TEXFLAGS;
    HGrTexture atlas = zones->coverAtlas;
    return GrMaterialCreate(1, &atlas, &texOp, &texFlags, nullptr, nullptr, PLAIN_MATERIAL_FLAGS, PLAIN_SORT);
}

void SetConstant(const char* name, const uint32_t (&bits)[4]) {
    GrDeviceSetConstant(nullptr, GrMaterialConstantId(name), bits);
}

// The program pair's material, or none when the device refused it (then
// for the rest of the zones' life).
HGrMaterial ProgramMaterial(CZones* zones, HGrTexture light, bool sways, uint8_t* flags) {
    // Both programs are created on first use and shared by later clusters; the pixel program's
    // handle alone tells whether that has happened.
    if (!zones->clusterPixelProgram) {
        const unsigned names = sizeof s_znClusterConstants / sizeof *s_znClusterConstants;
        zones->clusterPixelProgram = GrMaterialProgramCreate(0, sizeof s_znClusterPixelProgram,
                                                             s_znClusterPixelProgram, names, s_znClusterConstants);
        zones->clusterVertexProgram = GrMaterialProgramCreate(1, sizeof s_znClusterVertexProgram,
                                                              s_znClusterVertexProgram, names, s_znClusterConstants);
    }
    const HGrTexture textures[2] = {light, zones->coverAtlas};
    const unsigned textureCount = 2;
    const HGrMaterialProgram pixel = zones->clusterPixelProgram, vertex = zones->clusterVertexProgram;
    // A still cluster passes no vertex program, so only swaying ones run the code that displaces
    // vertices.
    HGrMaterial material = GrMaterialCreateWithProgram(1, &pixel, sways ? &vertex : nullptr, &textureCount,
                                                       textures, nullptr, nullptr, nullptr, nullptr,
                                                       PROGRAM_MATERIAL_FLAGS, PLAIN_SORT);
    // The trial runs once, on the first material. Its verdict stays in clusterShaderState, and
    // after a refusal ChooseMaterial no longer comes here. The constants are device-wide, so
    // setting them once at that point is enough.
    if (zones->clusterShaderState & ZONE_CLUSTER_PROGRAM_UNTRIED) {
        zones->clusterShaderState &= uint8_t(~ZONE_CLUSTER_PROGRAM_UNTRIED);
        if (material && GrDeviceValidateMaterial(nullptr, material)) {
            zones->clusterShaderState |= ZONE_CLUSTER_PROGRAM_VALID;
            SetConstant("znConst1", s_znConst1);
            SetConstant("znConst2", s_znConst2);
            SetConstant("znConst3", s_znConst3);
            // Zero amplitude and phase hold swaying clusters still until the first ZnClusterSway
            // writes real values.
            SetConstant("znAfs", {0, 0, 0, 0});
        } else {
            zones->clusterShaderState &= uint8_t(~ZONE_CLUSTER_PROGRAM_VALID);
            HandleCloseSafe(material);
            return nullptr;
        }
    }
    // A later creation failure affects this cluster alone: the caller falls back to the plain
    // material, and the verdict stands for the next one.
    if (!material)
        return nullptr;
    *flags |= ZONE_CLUSTER_MULTITEXTURED;
    if (sways)
        *flags |= ZONE_CLUSTER_SWAYS;
    else
        *flags &= uint8_t(~ZONE_CLUSTER_SWAYS);
    return material;
}

// The cluster's material: lit by the light texture where the device can,
// else the plain atlas.
HGrMaterial ChooseMaterial(CZones* zones, HGrTexture light, uint32_t clusterFlags, uint8_t* flags) {
    // Three outcomes: shaders without material programs take a built-in image, shaders with them
    // take the program pair unless it was refused, and the rest, including a cluster with no light
    // texture, take the plain atlas. The flags written here must describe the material returned,
    // since later steps read them instead of the material.
    const uint32_t caps = GrDeviceGetMetric(nullptr, GR_METRIC_CAPS);
    const bool shaders = (caps & CAPS_PIXEL_SHADERS) && (caps & CAPS_VERTEX_SHADERS);
    const bool sways = clusterFlags & 1;
    if (light && shaders && !(caps & CAPS_PROGRAMS)) {
        *flags |= ZONE_CLUSTER_MULTITEXTURED;
        if (sways)
            *flags |= ZONE_CLUSTER_SWAYS;
        else
            *flags &= uint8_t(~ZONE_CLUSTER_SWAYS);
        const Image& image = IMAGES[sways][(zones->mapFlags & MAP_FLAG_PRODUCT_BLEND) ? 1 : 0];
        const HGrTexture textures[2] = {light, zones->coverAtlas};
        // The files' light coordinate reads the model's texture transform 0.
        const uint32_t lightTransform = 0;
        return GrMaterialCreateFromData(image.size, image.bytes, 2, textures, 1, &lightTransform, 0);
    }
    if (light && shaders &&
        (zones->clusterShaderState & (ZONE_CLUSTER_PROGRAM_UNTRIED | ZONE_CLUSTER_PROGRAM_VALID)))
        if (HGrMaterial material = ProgramMaterial(zones, light, sways, flags))
            return material;
    return PlainMaterial(zones, flags);
}

// Whether the device would light a cluster that has a light texture.
bool LightsClusters() {
    const uint32_t caps = GrDeviceGetMetric(nullptr, GR_METRIC_CAPS);
    return (caps & CAPS_PIXEL_SHADERS) && (caps & CAPS_VERTEX_SHADERS);
}

// The light texture of the terrain chunk under a block, or none.
HGrTexture BlockLight(const CZones* zones, const ZnCellRect& block) {
    const ZnLevelWindow& w = zones->levels[0];
    // Light cells count from the top left, so y runs down from the window's upper bound to the
    // block's upper edge: with bounds.y1 at 64, a block covering rows 56 to 60 gives y = 4.
    const int32_t x = block.x0 - w.bounds.x0, y = w.bounds.y1 - block.y1;
    // The terrain lookup takes no map argument and works on the current map, so zones that do not
    // belong to it get no light. A texture that is returned must be closed by the caller.
    if (x < 0 || y < 0 || !MapCurrentGet() || MapCurrentGet()->zones != zones)
        return nullptr;
    return MapGetTerrainLight(uint32_t(x), uint32_t(y));
}

}  // namespace zncluster

// Gathers the registered ground covers, replaces unreadable ones, packs their textures into one
// atlas and records for each cover id its geoset and its rectangle in the atlas. Clusters can be
// built only afterwards, because both build functions return at once while coverAtlas is null. All
// earlier clusters and records are freed first, even if no new atlas follows.
void ZnClusterAtlasBuild(CZones* zones) {
    using namespace zncluster;
    ZnClusterFreeAll(zones);
    CArray<const char16_t*> names;
    ZnDefListGroundCover(zones, true, &names);
    if (!names.Count() || !GrDeviceExists())
        return;
    // Records are indexed by the props' ground-cover ids: the registered
    // entries' ids. A name the chunk did not register has no props.
    std::vector<const ZnGroundCover*> covers;
    // Kept in step with covers, so index i means the same cover in each array below, while the
    // records themselves are indexed by id.
    std::vector<const char16_t*> known;
    for (const char16_t* name : names)
        if (const ZnGroundCover* cover = ZnTextureFind(zones, name)) {
            covers.push_back(cover);
            known.push_back(name);
        }
    const unsigned n = unsigned(known.size());
    if (!n)
        return;
    std::vector<HGrGeoset> geosets(n);
    std::vector<uint32_t> textureIndices(n), flags(n);
    std::vector<HGrTexture> textures(n);
    unsigned textureCount = 0;
    GetClusterInfo(n, known.data(), geosets.data(), &textureCount, textureIndices.data(), textures.data(),
                   flags.data());

    std::vector<uint32_t> sizes(2 * n), positions(2 * n);
    std::vector<HGrTexture> own(n);  // the substitutes' textures
    for (unsigned i = 0; i < n; ++i) {
        sizes[2 * i] = covers[i]->width;
        sizes[2 * i + 1] = covers[i]->height;
        // A texture index past the list gets the substitute as a model that
        // cannot be read does.
        if (geosets[i] && textureIndices[i] >= textureCount) {
            LogMsgW(2, u"Ground cover '%s': texture index %u of %u", known[i], textureIndices[i], textureCount);
            HandleClose(geosets[i]);
            geosets[i] = nullptr;
        }
        if (!geosets[i]) {
            geosets[i] = SubstituteQuad();
            own[i] = WhiteTexture(covers[i]->width, covers[i]->height);
            // A substitute quad carries no sway weights, so the flags of the model it replaces
            // must not reach the cluster.
            flags[i] = 0;
        }
    }
    uint32_t width = 0, height = 0;
    ZnAtlasPack(n, sizes.data(), positions.data(), &width, &height);
    zones->coverAtlas = GrTextureCreateEmpty(GR_FORMAT_DXT3, {width, height}, 0, 0);
    for (unsigned i = 0; i < n; ++i) {
        // Through the registered size: a larger texture never reaches its
        // neighbours.
        HGrTexture source = own[i] ? own[i] : textures[textureIndices[i]];
        GrTextureBlt(zones->coverAtlas, {positions[2 * i], positions[2 * i + 1]}, source,
                     {0, 0, sizes[2 * i], sizes[2 * i + 1]}, 0, 0);
    }
    // One more than the number of covers, because ids start at 1 and a prop's id 0 means it has no
    // cover.
    zones->coverRecords.SetCount(zones->covers.Count() + 1);
    for (ZnCoverRecord& record : zones->coverRecords)
        record = ZnCoverRecord{};
    for (unsigned i = 0; i < n; ++i) {
        ZnCoverRecord& record = zones->coverRecords[covers[i]->id];
        HandleCloseSafe(record.geoset);  // a name listed twice keeps the last
        // The record takes over the geoset handle. Clusters only borrow it while merging, and
        // ZnClusterFreeAll closes it.
        record.geoset = geosets[i];
        // Offset and scale map a model's 0 to 1 coordinates into its atlas rectangle. A 64 x 64
        // texture at (128, 0) in a 256 x 128 atlas gets offset (0.5, 0) and scale (0.25, 0.5), so
        // u = 1 lands on 0.75.
        record.uOffset = float(positions[2 * i]) / float(width);
        record.vOffset = float(positions[2 * i + 1]) / float(height);
        record.uScale = float(sizes[2 * i]) / float(width);
        record.vScale = float(sizes[2 * i + 1]) / float(height);
        record.clusterFlags = flags[i];
    }
    // The pixels have been copied into the atlas, so substitutes and source textures are both
    // released here.
    for (HGrTexture t : own)
        HandleCloseSafe(t);
    for (unsigned i = 0; i < textureCount; ++i)
        HandleCloseSafe(textures[i]);
}

void ZnClusterBuild(CZones* zones, const ZnCellRect& block) {
    using namespace zncluster;
    if (!zones->coverAtlas)
        return;
    HGrTexture light = BlockLight(zones, block);
    ZnClusterBuildLit(zones, block, light);
    HandleCloseSafe(light);
}

// Replaces the cluster of one block: it drops the old one, collects the cover props of its cells,
// and merges them into a single model already placed in the world. The light is borrowed and may
// be null; the caller still closes it. The new cluster joins no draw list until the next
// ZnClusterCollectVisible.
void ZnClusterBuildLit(CZones* zones, const ZnCellRect& block, HGrTexture light) {
    using namespace zncluster;
    if (!zones->coverAtlas)
        return;
    const int32_t bx = FloorDiv(block.x0, BLOCK), by = FloorDiv(block.y0, BLOCK);
    // Done before the props are read, so a block that has lost its last cover prop ends with no
    // cluster instead of a stale one.
    ZnClusterRelease(zones, block.x0, block.y0);

    std::vector<HGrGeoset> geosets;
    std::vector<std::array<float, 4>> rows[3];
    std::vector<std::array<float, 3>> u, v;
    uint32_t clusterFlags = 0;
    for (int32_t y = block.y0; y < block.y1; ++y) {
        for (int32_t x = block.x0; x < block.x1; ++x) {
            ZnProp* props = nullptr;
            uint32_t slots = 0;
            const unsigned count = ZnMapGetCell(zones, 0, x, y, &props, &slots);
            for (unsigned i = 0; i < count; ++i) {
                const ZnProp& prop = props[i];
                if (!prop.coverId || prop.coverId >= zones->coverRecords.Count())
                    continue;
                const ZnCoverRecord& record = zones->coverRecords[prop.coverId];
                if (!record.geoset)
                    continue;
                const CVector3 &f = prop.forward, &up = prop.up;
                // The third axis is forward x up. The rows below negate the x and z parts of each
                // axis: an upright prop with forward (0, 1, 0) and up (0, 0, -1) gives r = (-1, 0,
                // 0), and its rows become the identity. The fourth number in each row is the
                // position.
                const CVector3 r{f.y * up.z - f.z * up.y, f.z * up.x - f.x * up.z, f.x * up.y - f.y * up.x};
                geosets.push_back(record.geoset);
                rows[0].push_back({-r.x, r.y, -r.z, prop.position.x});
                rows[1].push_back({-f.x, f.y, -f.z, prop.position.y});
                rows[2].push_back({-up.x, up.y, -up.z, prop.position.z});
                u.push_back({record.uScale, 0, record.uOffset});
                v.push_back({0, record.vScale, record.vOffset});
                // One swaying cover makes the whole merged model sway; covers without weights stay
                // still because the merge gives them weight 0.
                clusterFlags |= record.clusterFlags;
            }
        }
    }
    if (geosets.empty())
        return;
    ZnCluster cluster{};
    cluster.block = block;
    cluster.centre = {CELL * float(block.x0) + 2 * CELL, CELL * float(block.y0) + 2 * CELL};
    const int32_t chunkCells = 32;
    // Chunks are counted from the map's left and top edges, not from the origin.
    const int32_t left = int32_t(std::floor(zones->rect.x0 / CELL)), top = int32_t(std::floor(zones->rect.y1 / CELL));
    const int32_t lowX = left + FloorDiv(block.x0 - left, chunkCells) * chunkCells;
    // Rows run downwards, so the chunk index comes from the distance to the top edge. With top =
    // 64, y0 = 32 gives 31 / 32 = 0 and lowY = 32, while y0 = 0 gives 63 / 32 = 1 and lowY = 0.
    // Without the -1, the block at 32 would be counted in the chunk below.
    const int32_t lowY = top - (FloorDiv(top - block.y0 - 1, chunkCells) + 1) * chunkCells;
    cluster.lightOffset = {-CELL * float(lowX), -CELL * float(lowY)};

    // Set only if light would change the material, so ZnClusterRetryLight does not keep rebuilding
    // clusters on a device that cannot light them.
    cluster.awaitsLight = !light && LightsClusters();
    HGrMaterial material = ChooseMaterial(zones, light, clusterFlags, &cluster.flags);
    const unsigned n = unsigned(geosets.size());
    cluster.model = GrModelCreateMerged(n, geosets.data(), material,
                                        reinterpret_cast<const float(*)[4]>(rows[0].data()),
                                        reinterpret_cast<const float(*)[4]>(rows[1].data()),
                                        reinterpret_cast<const float(*)[4]>(rows[2].data()),
                                        reinterpret_cast<const float(*)[3]>(u.data()),
                                        reinterpret_cast<const float(*)[3]>(v.data()),
                                        (cluster.flags & ZONE_CLUSTER_SWAYS) ? SWAY_TEXCOORDS : 0);
    HandleClose(material);
    // Too many vertices for one model: the core said so; no cluster.
    if (!cluster.model)
        return;
    // Full opacity here has to match the stored 255 below: ZnClusterFade skips the colour update
    // when the opacity has not changed.
    GrModelSetSubmodelColor(cluster.model, 0, 0xFFFFFFFF);
    // The merge has already put the vertices in world space, so the model gets an identity
    // transform. Push and pop preserve the caller's world matrix.
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(cluster.model, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    GrModelSetRenderGroup(cluster.model, ZONE_RENDER_GROUP);
    cluster.opacity = 255;
    zones->clusters[Key(bx, by)] = cluster;
}

void ZnClusterRelease(CZones* zones, int32_t x, int32_t y) {
    using namespace zncluster;
    auto it = zones->clusters.find(Key(FloorDiv(x, BLOCK), FloorDiv(y, BLOCK)));
    if (it == zones->clusters.end())
        return;
    // Both draw lists point into the map's entries, so they must let go of this one before it is
    // erased.
    Forget(zones->clusterMain, &it->second);
    Forget(zones->clusterReflect, &it->second);
    HandleCloseSafe(it->second.model);
    zones->clusters.erase(it);
}

void ZnClusterFade(const CZones* zones, ZnCluster* cluster) {
    using namespace zncluster;
    const float d0 = ZnLevelDistance(0, zones->detail);
    // With d0 = 1000, R is (10 + 3) x 96 = 1248 and F is 480. A cluster 864 units away gets 1 -
    // 384 / 768 = 0.5, stored as 128. Only ground distance counts, and the root is taken only
    // inside the fading band.
    const float R = (std::floor(d0 / CELL) + 3) * CELL;
    const float F = R - FADE_BAND;
    const float dx = cluster->centre.x - zones->eye.x, dy = cluster->centre.y - zones->eye.y;
    const float d2 = dx * dx + dy * dy;
    uint8_t opacity = 0;
    if (d2 <= R * R) {
        float o = 1.0f;
        if (d2 > F * F) {
            o = 1.0f - (std::sqrt(d2) - F) / (R - F);
            if (o < 0)
                o = 0;
        }
        opacity = uint8_t(std::lround(o * 255.0f));
    }
    if (opacity == cluster->opacity)
        return;
    cluster->opacity = opacity;
    if (cluster->model)
        GrModelSetSubmodelColor(cluster->model, 0, uint32_t(opacity) << 24 | 0xFFFFFF);
}

void ZnClusterSetLightTransform(ZnCluster* cluster) {
    using namespace zncluster;
    ASSERT_TEXT(cluster->flags & ZONE_CLUSTER_MULTITEXTURED, "cluster->flags & CLUSTER_FLAG_MULTITEXTURED");
    // Starting from identity keeps an earlier cluster's transform out of this one. The scale makes
    // a 384-unit block span 1/8 of the light texture, and its negative y turns upward world y into
    // downward texture v.
    GrTransformIdentity(GR_TRANSFORM_TEXTURE);
    GrTransformScale(GR_TRANSFORM_TEXTURE, {1.0f / CHUNK_SIDE, -1.0f / CHUNK_SIDE, 1.0f});
    GrTransformTranslate(GR_TRANSFORM_TEXTURE, {0, 1.0f, 0});
    GrTransformTranslate(GR_TRANSFORM_TEXTURE, {cluster->lightOffset.x, cluster->lightOffset.y, 0});
    GrModelSetTextureTransform(cluster->model, 0);
}

bool ZnClusterRetryLight(CZones* zones) {
    using namespace zncluster;
    if (!GrDeviceExists())
        return false;
    // Blocks are copied out first because ZnClusterBuild removes the old cluster from clusterMain,
    // the list being walked. Only clusters visible in the main view are tried.
    std::vector<ZnCellRect> lit;
    for (const ZnCluster* cluster : zones->clusterMain)
        if (cluster->awaitsLight)
            if (HGrTexture light = BlockLight(zones, cluster->block)) {
                // This handle only shows that the light has arrived; ZnClusterBuild fetches its
                // own.
                HandleClose(light);
                lit.push_back(cluster->block);
            }
    for (const ZnCellRect& block : lit)
        ZnClusterBuild(zones, block);
    // True means that rebuilt clusters have dropped out of both draw lists, so they must be
    // collected again before they can be drawn.
    return !lit.empty();
}

void ZnClusterCollectVisible(CZones* zones) {
    using namespace zncluster;
    zones->clusterMain.Clear();
    zones->clusterReflect.Clear();
    const ZnLevelWindow& w = zones->levels[0];
    if (zones->clusters.empty() || w.window.x0 >= w.window.x1 || w.window.y0 >= w.window.y1)
        return;
    const uint32_t *mainEnd = nullptr, *reflectEnd = nullptr;
    const uint32_t* mainBits = MapVisGetLevelBits(0, VIS_LEVEL, &mainEnd);
    const uint32_t* reflectBits = MapVisGetLevelBits(1, VIS_LEVEL, &reflectEnd);
    const int32_t columns = int32_t(MAP_CX >> VIS_LEVEL);
    // Each row starts on a new 32-bit word, so the word count is rounded up.
    const int32_t rowWords = (columns + 31) >> 5;
    // Block rows from the window's top edge down, blocks left to right.
    const int32_t top = FloorDiv(w.window.y1 - 1, BLOCK), bottom = FloorDiv(w.window.y0, BLOCK);
    const int32_t left = FloorDiv(w.window.x0, BLOCK), right = FloorDiv(w.window.x1 - 1, BLOCK);
    for (int32_t by = top; by >= bottom; --by) {
        // Turns a block row into a row of the visibility grid. With bounds.y1 = 64 and visBlockY =
        // 12, block row 15 is grid row 0; each step of visBlockY shifts the result by 8. Blocks
        // outside the grid count as not visible.
        const int32_t row = (FloorDiv(w.bounds.y1, BLOCK) - 1 - by) + (VIS_CAMERA_BLOCK - zones->visBlockY) * VIS_SCALE;
        if (row < 0 || row >= columns)
            continue;
        for (int32_t bx = left; bx <= right; ++bx) {
            const int32_t col = (bx - FloorDiv(w.bounds.x0, BLOCK)) + (VIS_CAMERA_BLOCK - zones->visBlockX) * VIS_SCALE;
            if (col < 0 || col >= columns)
                continue;
            // Column 37 is bit 5 of the row's second word. Each view's end pointer is checked
            // before reading, and a view without bits shows nothing.
            const int32_t index = row * rowWords + (col >> 5);
            const uint32_t bit = 1u << (col & 31);
            const bool main = mainBits && mainBits + index < mainEnd && (mainBits[index] & bit);
            const bool reflect = reflectBits && reflectBits + index < reflectEnd && (reflectBits[index] & bit);
            if (!main && !reflect)
                continue;
            ZnCluster* cluster = Find(zones, bx, by);
            if (!cluster || !cluster->model)
                continue;
            if (main)
                zones->clusterMain.Add(cluster);
            if (reflect)
                zones->clusterReflect.Add(cluster);
        }
    }
}

void ZnClusterRender(CZones* zones, unsigned pass, CArray<HGrModel>* models) {
    for (ZnCluster* cluster : pass ? zones->clusterReflect : zones->clusterMain) {
        // The fade must come first, since the opacity it stores decides whether the model is drawn
        // at all.
        ZnClusterFade(zones, cluster);
        if (cluster->flags & ZONE_CLUSTER_MULTITEXTURED)
            ZnClusterSetLightTransform(cluster);
        if (cluster->opacity)
            models->Add(cluster->model);
    }
}

void ZnClusterSway(CZones* zones, float elapsed, float windSway) {
    using namespace zncluster;
    // Wrapping keeps the phase small enough for float precision without a visible jump: 6.0 plus
    // 0.5 becomes about 0.217, which has the same sine. The phase advances even when there is no
    // device.
    zones->swayPhase = float(std::fmod(double(elapsed * windSway + zones->swayPhase), TWO_PI));
    if (!GrDeviceExists())
        return;
    static const unsigned s_afs = GrMaterialConstantId("znAfs");
    // The order is what the program reads: amplitude, frequency, an unused zero and the phase. One
    // device constant drives every swaying cluster, so none needs rebuilding as the wind moves.
    const float values[4] = {AFS_AMPLITUDE, AFS_FREQUENCY, 0, zones->swayPhase};
    uint32_t bits[4];
    std::memcpy(bits, values, sizeof bits);
    GrDeviceSetConstant(nullptr, s_afs, bits);
}

void ZnClusterFreeAll(CZones* zones) {
    // The lists go first because they point into the cluster map emptied below.
    zones->clusterMain.Clear();
    zones->clusterReflect.Clear();
    for (auto& entry : zones->clusters)
        HandleCloseSafe(entry.second.model);
    zones->clusters.clear();
    for (unsigned i = 1; i < zones->coverRecords.Count(); ++i)
        HandleCloseSafe(zones->coverRecords[i].geoset);
    zones->coverRecords.Clear();
    HandleCloseSafe(zones->coverAtlas);
    zones->coverAtlas = nullptr;
    HandleCloseSafe(zones->clusterPixelProgram);
    HandleCloseSafe(zones->clusterVertexProgram);
    // Null handles make the next ProgramMaterial create the pair again, while the verdict in
    // clusterShaderState survives and the trial is not repeated.
    zones->clusterPixelProgram = zones->clusterVertexProgram = nullptr;
    zones->propsInvalid = true;
}
