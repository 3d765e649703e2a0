#include "engine/map/terrain/trnmodel.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "engine/gr/gr.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtransform.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnstitch.h"
#include "engine/map/terrain/trntables.h"

namespace trnmodel {

// Scratch space refilled from the start for each chunk, so two builds must not overlap. The
// largest case is one box of size 32 at its finest: 2 * 32 * 32 = 2048 triangles, or 6144 indices.
uint16_t s_indices[TRN_QUAD_INDICES]; // the largest list: 2048 triangles

} // namespace trnmodel

// Walks the box's two triangle trees depth first with an explicit stack and writes three indices
// for each node that is not split. The caller must leave room at the cursor, since no limit is
// checked here.
uint16_t *TrnBoxEmitTriangles(const CTrnChunk *chunk, unsigned box,
                              uint16_t *cursor) {
  const unsigned s = s_boxSize[box];
  const TrnTriView view = TrnBoxTriView(chunk->m_boxes.m_triMap, box);
  // Nodes are numbered level by level: 0 and 1 are the roots, and n has children 2n + 2 and 2n +
  // 3. The finest level has 2 * s * s nodes and starts at 2 * s * s - 2, so for s = 4 it holds 32
  // nodes from number 30 on.
  const unsigned finest = 2 * s * s - 2,
                 shift = CHUNK_SIZE_LOG2 - MathHighBitPos(s);
  const TrnLatticePoint origin = s_boxOrigin[box];
  // A split pops one entry and pushes two, so the depth grows by one per level. A box of size 32
  // has 11 levels, and its 10 splits raise the initial 2 entries to 12 at most.
  uint16_t stack[2 * 11 + 2];
  unsigned depth = 0;
  stack[depth++] = 1;
  stack[depth++] = 0;
  while (depth) {
    const unsigned n = stack[--depth];
    // Nodes of the finest level have no children, so the comparison comes first and the split
    // state is not looked up for them.
    if (n < finest && TrnTriIsSplit(view, n)) {
      // The higher child is pushed first so that the lower one is popped and drawn first, as with
      // roots 1 and 0 above.
      stack[depth++] = uint16_t(2 * n + 3);
      stack[depth++] = uint16_t(2 * n + 2);
      continue;
    }
    for (unsigned k = 0; k < 3; ++k) {
      const TrnLatticePoint p = s_vertexCoord[s_nodeCorners[n][k]];
      // Corner coordinates are stored at whole-chunk scale; the shift shrinks them to the box
      // before its origin is added. A box of size 8 in a 32-wide chunk shifts by 2, so corner 16
      // becomes 4.
      const unsigned x = origin.x + (p.x >> shift),
                     y = origin.y + (p.y >> shift);
      *cursor++ = s_vertexIndex[TRN_LATTICE * y + x];
    }
  }
  return cursor;
}

// Needs a chunk that awaits modelling and holds no earlier list, because the pointer is
// overwritten below and an old array would leak.
void TrnChunkBuildIndexList(CTerrain *, CTrnChunk *chunk) {
  ASSERT_TEXT(chunk->FlagTest(CHUNK_FLAG_AWAITING_MODELING),
              "FlagTest(CHUNK_FLAG_AWAITING_MODELING)");
  ASSERT_TEXT(!chunk->m_indexBuffer.indices, "!m_indexBuffer.indices");
  chunk->m_flags &= ~CHUNK_FLAG_AWAITING_MODELING;
  if (chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL)) {
    // Only the count is set. With the pointer still null, TrnChunkInstall passes over the list and
    // the geoset keeps its own indices.
    chunk->m_indexBuffer.count = TRN_FULL_DETAIL_VERTICES;
    return;
  }
  uint16_t leaves[1024];
  const unsigned n = TrnChainRead(&chunk->m_boxes.m_leaves, leaves, 1024);
  uint16_t *end = trnmodel::s_indices;
  for (unsigned i = 0; i < n; ++i)
    end = TrnBoxEmitTriangles(chunk, leaves[i], end);
  const unsigned count = unsigned(end - trnmodel::s_indices);
  ASSERT(count <= TRN_QUAD_INDICES);
  // The highest index gives the length of the vertex prefix that is drawn: if it is 80, the first
  // 81 vertices are enough. An empty list gets 0 instead of 1.
  uint16_t largest = 0;
  for (unsigned i = 0; i < count; ++i)
    largest =
        trnmodel::s_indices[i] > largest ? trnmodel::s_indices[i] : largest;
  // The chunk owns this copy until TrnChunkInstall gives it to the geoset or frees it.
  chunk->m_indexBuffer.indices =
      static_cast<uint16_t *>(MEMALLOC(count * sizeof(uint16_t), 0));
  std::memcpy(chunk->m_indexBuffer.indices, trnmodel::s_indices,
              count * sizeof(uint16_t));
  chunk->m_indexBuffer.count = count;
  chunk->m_indexBuffer.vertexCount = count ? largest + 1u : 0u;
}

namespace trnmodel {

// Moves ownership: the old handle is closed, the pending one takes its place, and the emptied
// pending slot keeps the next install from taking it again.
void Take(HHandle *slot, HHandle *pending) {
  HandleCloseSafe(*slot);
  *slot = *pending;
  *pending = nullptr;
}

bool Differ(const CTrnChunk *chunk, uint32_t a, uint32_t b) {
  return chunk->FlagTest(a) != chunk->FlagTest(b);
}

// Colours of the solid-colour material by texture level (full detail first).
const uint32_t s_levelColors[4] = {0xFF4C9A3C, 0xFF7FB04A, 0xFFB8B060,
                                   0xFFB07A50};

} // namespace trnmodel

void TrnChunkInstall(CTerrain *terrain, CTrnChunk *chunk) {
  using trnmodel::Differ;
  bool rebuild = false;
  // The ridges were built from the previous ground, so they go as soon as a new geoset is pending;
  // TrnChunkUpdateDebugModel makes them again when it finds none.
  if (chunk->m_pendingGeoset) {
    HandleCloseSafe(chunk->m_debugModel);
    chunk->m_debugModel = nullptr;
    // A geoset can be swapped into the existing model only if both are of the same detail kind;
    // otherwise it stays pending for a rebuild.
    if (!chunk->m_model || Differ(chunk, CHUNK_FLAG_GEOSET_FULL_DETAIL,
                                  CHUNK_FLAG_MODEL_FULL_DETAIL)) {
      rebuild = true;
    } else {
      trnmodel::Take(&chunk->m_geoset, &chunk->m_pendingGeoset);
      GrModelSetSubmodelGeoset(chunk->m_model, 0, chunk->m_geoset);
    }
  }
  if (chunk->m_pendingMaterial) {
    if (!chunk->m_model || Differ(chunk, CHUNK_FLAG_MATERIAL_FULL_DETAIL,
                                  CHUNK_FLAG_MODEL_FULL_DETAIL)) {
      rebuild = true;
    } else {
      trnmodel::Take(&chunk->m_material, &chunk->m_pendingMaterial);
      GrModelSetSubmodelMaterial(chunk->m_model, 0, chunk->m_material);
    }
  }
  // Both halves must be pending and agree. If a reduced model gets only a full-detail geoset,
  // nothing is replaced: the old model goes on drawing until a later install also finds a
  // full-detail material.
  if (rebuild && chunk->m_pendingGeoset && chunk->m_pendingMaterial &&
      !Differ(chunk, CHUNK_FLAG_GEOSET_FULL_DETAIL,
              CHUNK_FLAG_MATERIAL_FULL_DETAIL)) {
    HandleCloseSafe(chunk->m_model);
    trnmodel::Take(&chunk->m_geoset, &chunk->m_pendingGeoset);
    trnmodel::Take(&chunk->m_material, &chunk->m_pendingMaterial);
    chunk->m_model = GrModelCreate(1, &chunk->m_geoset, &chunk->m_material,
                                   nullptr, nullptr);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(chunk->m_model, 0);
    GrModelSetRenderGroup(chunk->m_model, 5);
    // The geoset's kind can stand for the whole model because the material was just checked to
    // match it.
    if (chunk->FlagTest(CHUNK_FLAG_GEOSET_FULL_DETAIL))
      chunk->m_flags |= CHUNK_FLAG_MODEL_FULL_DETAIL;
    else
      chunk->m_flags &= ~CHUNK_FLAG_MODEL_FULL_DETAIL;
  }
  CTrnIndexList &list = chunk->m_indexBuffer;
  if (list.indices) {
    if (chunk->FlagTest(CHUNK_FLAG_FULL_DETAIL |
                        CHUNK_FLAG_MODEL_FULL_DETAIL) ||
        !chunk->m_geoset) {
      MemFree(list.indices);
    } else {
      // The geoset adopts the array, so it must not be freed here; the other branch frees it.
      // Either way the pointer is cleared below, which the next TrnChunkBuildIndexList asserts.
      GrGeosetSetIndices(chunk->m_geoset, list.count, list.indices,
                         list.vertexCount, GR_GEOSET_ADOPT_INDICES);
      chunk->m_triangleCount = list.count / 3;
    }
    list.indices = nullptr;
  }
  // Cleared even when a mismatched pair is still pending, so that pair needs another install to be
  // taken in.
  chunk->m_flags &=
      ~(CHUNK_FLAG_WANT_FULL_DETAIL | CHUNK_FLAG_AWAITING_INSTALL);
  if (chunk->m_model && terrain->tex.m_displayMode == 1) {
    // Gives the chunk its share of one texture laid over the whole terrain. With 4 chunks across,
    // chunk 1 has scale 0.25 and offset 0.25 - 0.25 / 64, about 0.246; the 1/64 is half of one of
    // the chunk's 32 intervals.
    const float sx = 1.0f / float(terrain->chunkDims.x),
                sy = 1.0f / float(terrain->chunkDims.y);
    GrTransformIdentity(GR_TRANSFORM_TEXTURE);
    GrTransformTranslate(GR_TRANSFORM_TEXTURE,
                         CVector3{float(chunk->m_coord.x) * sx - sx / 64,
                                  float(chunk->m_coord.y) * sy - sy / 64, 0});
    GrTransformScale(GR_TRANSFORM_TEXTURE, CVector3{sx, sy, 0});
    GrModelSetTextureTransform(chunk->m_model, 0);
  }
}

int TrnChunkSolidMaterial(CTerrain *, CTrnChunk *chunk, int *) {
  const int32_t level = chunk->m_texLevel;
  // A level outside 0 to 3, negative ones included, takes the last colour.
  const uint32_t color =
      trnmodel::s_levelColors[level >= 0 && level < 4 ? level : 3];
  // Real texels: a solid-colour texture reads as white inside programs.
  uint8_t **bits = GrImageAlloc(GR_FORMAT_ARGB8888, {4, 4}, 1, nullptr);
  auto *texels = reinterpret_cast<uint32_t *>(bits[0]);
  for (unsigned i = 0; i < 16; ++i)
    texels[i] = color;
  // The texture takes over the image memory, so the texels must be filled before this call and are
  // not freed here.
  HGrTexture texture = GrTextureCreate(bits, GR_FORMAT_ARGB8888, {4, 4}, 1,
                                       GR_TEXTURE_TRANSFER_OWNERSHIP);
  unsigned op = 0;
  uint32_t flags = 0;
  HGrMaterial material =
      GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, 0, 0);
  HandleClose(texture);
  TrnChunkSetPendingMaterial(chunk, material);
  HandleClose(material);
  return 1;
}

namespace trnmodel {

// Five packed floats, in the order the geoset's vertex format names them: position, then one pair
// of texture coordinates.
struct OverlayVertex {
  float x, y, z, u, v;
};

struct RidgeLine {
  unsigned x0, y0, dx,
      dy; // first sample of the chunk and the step along the line
};

// Ridges over the 32 sample intervals of each line: each interval's two
// surface points and, 12 units to either side across the line, two points
// 50 units higher.
HHandle RidgeModelPart(const CTerrain *terrain, const CTrnChunk *chunk,
                       const RidgeLine *lines, unsigned lineCount,
                       uint32_t color, HHandle *material) {
  OverlayVertex vertices[2 * CHUNK_SIZE * 6];
  uint16_t indices[2 * CHUNK_SIZE * 12];
  const uint16_t fan[12] = {4, 2, 1, 4, 5, 2, 4, 3, 5, 4, 0, 3};
  ASSERT(lineCount <= 2);
  // The interval counter i runs on from one line to the next, so the second line starts at
  // interval 32, vertex 192, and does not overwrite the first.
  for (unsigned line = 0, i = 0; line < lineCount; ++line) {
    const unsigned x0 = lines[line].x0, y0 = lines[line].y0,
                   dx = lines[line].dx, dy = lines[line].dy;
    const float sideX = float(dy) * 12,
                sideY = float(dx) * 12; // across the line
    for (unsigned k = 0; k < CHUNK_SIZE; ++k, ++i) {
      for (unsigned end = 0; end < 2; ++end) {
        // An interval spans samples k and k + 1, so the last one reads sample 32, on the chunk's
        // far border.
        const unsigned lx = x0 + dx * (k + end), ly = y0 + dy * (k + end);
        const float x = chunk->m_origin.x + float(XY_DIST * lx),
                    y = chunk->m_origin.y - float(XY_DIST * ly);
        // Heights are addressed by terrain-wide sample: in chunk 3, local sample 5 is 32 * 3 + 5 =
        // 101.
        const float z =
            terrain->mapMgr.m_heights.At(CHUNK_SIZE * chunk->m_coord.x + lx,
                                         CHUNK_SIZE * chunk->m_coord.y + ly);
        OverlayVertex *v = vertices + 6 * i + 3 * end;
        // The first side point lies toward larger x and y, so that the
        // ridge's faces turn up toward a camera above.
        v[0] = {x + sideX, y + sideY, z - 50, 0, 0};
        v[1] = {x, y, z, 0, 0};
        v[2] = {x - sideX, y - sideY, z - 50, 0, 0};
      }
      for (unsigned f = 0; f < 12; ++f)
        indices[12 * i + f] = uint16_t(6 * i + fan[f]);
    }
  }
  // The ridges are translucent: the texture's alpha blends them over the
  // ground.
  HGrTexture texture = GrTextureCreateSolidColor(color);
  unsigned op = 7;
  uint32_t flags = 0;
  *material =
      GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, 0, 0);
  HandleClose(texture);
  // Only the filled part of the arrays is passed: one line gives 192 vertices and 384 indices, two
  // lines twice that.
  return GrGeosetCreate(lineCount * CHUNK_SIZE * 6,
                        GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices,
                        lineCount * CHUNK_SIZE * 12, indices, 0);
}

} // namespace trnmodel

// Only flips the switch; a chunk's ridges appear or go at its next TrnChunkUpdateDebugModel.
void TrnToggleDebugOverlay(CTerrain *terrain) {
  terrain->debugEdges = !terrain->debugEdges;
}

void TrnChunkUpdateDebugModel(CTrnChunk *chunk, CTerrain *terrain) {
  if (!terrain->debugEdges) {
    HandleCloseSafe(chunk->m_debugModel);
    chunk->m_debugModel = nullptr;
    return;
  }
  // An existing model is kept as it is, so changed heights show only after TrnChunkInstall has
  // dropped it.
  if (chunk->m_debugModel)
    return;
  HHandle geosets[3], materials[3];
  unsigned count = 0;
  using trnmodel::RidgeLine;
  const RidgeLine edges[2] = {{0, 0, 1, 0}, {0, 0, 0, 1}};
  const RidgeLine across = {0, CHUNK_SIZE / 2, 1, 0},
                  down = {CHUNK_SIZE / 2, 0, 0, 1};
  geosets[count] = trnmodel::RidgeModelPart(terrain, chunk, edges, 2,
                                            0x6000FF00, &materials[count]);
  ++count;
  const TrnDims &dims = terrain->chunkDims;
  const uint32_t x = chunk->m_coord.x, y = chunk->m_coord.y;
  // With 8 chunks this picks 1 and 6. Writing v + 2 == n instead of v == n - 2 avoids unsigned
  // wrap when n is below 2.
  auto secondFromEdge = [](uint32_t v, uint32_t n) {
    return v == 1 || v + 2 == n;
  };
  // Leaves out the outermost chunks: with 8 across, 1 to 6 pass. Chunk (1, 1) meets both
  // conditions below and gets all three parts.
  auto offRing = [](uint32_t v, uint32_t n) { return v > 0 && v + 1 < n; };
  if (secondFromEdge(y, dims.y) && offRing(x, dims.x)) {
    geosets[count] = trnmodel::RidgeModelPart(terrain, chunk, &across, 1,
                                              0x600F0FFF, &materials[count]);
    ++count;
  }
  if (secondFromEdge(x, dims.x) && offRing(y, dims.y)) {
    geosets[count] = trnmodel::RidgeModelPart(terrain, chunk, &down, 1,
                                              0x600F0FFF, &materials[count]);
    ++count;
  }
  chunk->m_debugModel =
      GrModelCreate(count, geosets, materials, nullptr, nullptr);
  for (unsigned i = 0; i < count; ++i) {
    HandleClose(geosets[i]);
    HandleClose(materials[i]);
  }
  // The ridge vertices already include the chunk's origin, so an identity world transform puts
  // them in place.
  GrTransformIdentity(GR_TRANSFORM_WORLD);
  GrModelSetTransform(chunk->m_debugModel, 0);
}
