// The wall debug view: the ground's walls as vertical quads standing 100
// units below and above the ground, one model in one colour.
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "engine/gr/gr.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/path/pathint.h"

namespace pathdebug {

struct WallVertex {
    float x, y, z, u, v;
};

constexpr float WALL_REACH = 100;            // below and above the ground
constexpr unsigned GEOSET_INDEX_LIMIT = 60000;  // a geoset is closed past this

// Builds a geoset from the pending quads and empties both arrays. Indices count from the geoset's
// own vertices, so the next wall's first index restarts at 0.
HGrGeoset Close(std::vector<WallVertex>* vertices, std::vector<uint16_t>* indices) {
    HGrGeoset g = GrGeosetCreate(unsigned(vertices->size()), GR_FVF_POSITION | GR_FVF_TEXCOORDS(1),
                                 vertices->data(), unsigned(indices->size()), indices->data(), 0);
    vertices->clear();
    indices->clear();
    return g;
}

}  // namespace pathdebug

// With a model present the call just closes it, so showing changed walls or another colour takes
// two calls. The model is a snapshot of the walls collected in this call.
void PathDebugToggle(PathState* path, uint32_t color) {
    using namespace pathdebug;
    ASSERT_TEXT(path, "path");
    if (path->debugModel) {
        HandleClose(path->debugModel);
        path->debugModel = nullptr;
        return;
    }
    if (!path->staticData->map.Count())
        return;
    CArray<PathWall> walls;
    PathCollectWalls(path, &walls);
    std::vector<HGrGeoset> geosets;
    std::vector<WallVertex> vertices;
    std::vector<uint16_t> indices;
    for (const PathWall& w : walls) {
        // The ground height is taken at the two ends alone, so the quad runs straight between them
        // whatever the ground does there.
        const float za = MapGetAltitude({w.a.x, w.a.y, 0}, 0);
        const float zb = MapGetAltitude({w.b.x, w.b.y, 0}, 0);
        const uint16_t first = uint16_t(vertices.size());
        vertices.push_back({w.a.x, w.a.y, za + WALL_REACH, 0, 1});
        vertices.push_back({w.a.x, w.a.y, za - WALL_REACH, 0, 0});
        vertices.push_back({w.b.x, w.b.y, zb + WALL_REACH, 1, 1});
        vertices.push_back({w.b.x, w.b.y, zb - WALL_REACH, 1, 0});
        // Corners 0 and 1 are top and bottom at a, 2 and 3 top and bottom at b. The two triangles
        // share the diagonal from 1 to 2.
        for (uint16_t k : {0, 1, 2, 2, 1, 3})
            indices.push_back(uint16_t(first + k));
        // A wall adds 6 indices and 4 vertices, so a geoset closes at 10001 walls: 60006 indices,
        // but 40004 vertices, whose highest index, 40003, fits uint16_t.
        if (indices.size() > GEOSET_INDEX_LIMIT)
            geosets.push_back(Close(&vertices, &indices));
    }
    if (!indices.empty())
        geosets.push_back(Close(&vertices, &indices));
    if (geosets.empty())
        return;
    HGrTexture texture = GrTextureCreateSolidColor(color);
    unsigned op = 0;
    uint32_t flags = 0;
    HGrMaterial material = GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, 0, 0);
    // The model takes one material per geoset, so the single material is repeated to match.
    const std::vector<HGrMaterial> materials(geosets.size(), material);
    HGrModel model = GrModelCreate(unsigned(geosets.size()), geosets.data(), materials.data(), nullptr, nullptr);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(model, 0);
    for (HGrGeoset g : geosets)
        HandleClose(g);
    HandleClose(material);
    HandleClose(texture);
    path->debugModel = model;
}

void PathDebugDraw(const PathState* path, CArray<HGrModel>* models) {
    ASSERT_TEXT(path, "path");
    if (path->debugModel)
        models->Add(path->debugModel);
}
