// The geometry load: chunk 4000 and the geometry's name lists into a
// geometry record. Sections follow the 84-byte header in a fixed order,
// each with its error number; bytes left after the last one are error 4
// (section 0x400 among them: nothing here reads it).
#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "base/rtl/log.h"
#include "base/services/riff.h"
#include "engine/gr/gr.h"
#include "engine/gr/grcloth.h"
#include "engine/gr/greffect.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/grgeo.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlpriv.h"

namespace {

// Every u16 index of a list below count.
bool MdlGeomIndicesBelow(const uint8_t* indices, uint64_t n, uint32_t count) {
    // The length is 64-bit so that callers can pass products such as 2 * edges or 3 * transitions
    // without a wrap. An empty list passes with any count, while a list with entries fails when
    // count is 0, which is how cloths without a coarse mesh are held to empty lists.
    for (uint64_t i = 0; i < n; ++i)
        if (ByteLoadLe16(indices + 2 * i) >= count)
            return false;
    return true;
}

// Seconds to model ticks, in place; false for a time no tick count holds.
bool MdlGeomTicks(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        // The four bytes are read as f32 and written back as i32 in the same place, so a track may
        // be converted only once.
        CByteReader r(p + 4 * i, 4);
        const double ticks = double(r.F32()) * 100000.0;
        // Written as a negated less-than so that NaN fails too. The limit is about 21474.8
        // seconds; 0.5 seconds becomes 50000 ticks.
        if (!(std::fabs(ticks) < 2147483647.0))
            return false;
        // The cast drops the fraction: 0.000019 seconds is 1.9 ticks and is stored as 1.
        ByteStoreLe32(p + 4 * i, uint32_t(int32_t(ticks)));
    }
    // The order is tested on the ticks, not on the seconds, because two times less than a tick
    // apart can land on the same count.
    return MdlKeysIncrease(p, n);
}

// Reads count animation records, each a head followed by four tracks, and rewrites the key times
// in the cursor's buffer. The const_cast holds only because ModelGeometryLoad runs the cursor over
// the geometry's own copy of the chunk. The first bad record ends the load.
uint32_t MdlGeomLightAnims(ModelGeometryFile* geom, MdlCursor& c, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        uint8_t* head = const_cast<uint8_t*>(c.Block(1, MDL_LIGHT_ANIM_HEAD_BYTES));
        if (!head)
            return MODEL_ERROR_LIGHTS;
        // Light ids count from 1: 0 is refused and m_lightCount itself is the last valid id.
        // MdlGeomParse therefore has to set m_lightCount before calling this.
        const uint32_t lightId = ByteLoadLe32(head);
        if (!lightId || lightId > geom->m_lightCount)
            return MODEL_ERROR_LIGHTS;
        // Colour keys: times, then 3-byte colours; then three f32 tracks.
        static const unsigned s_valueBytes[4] = {3, 4, 4, 4};
        for (unsigned t = 0; t < 4; ++t) {
            // The four key counts sit side by side in the head from byte 8, so track 3 has its
            // count at byte 20.
            const uint32_t n = ByteLoadLe32(head + 8 + 4 * t);
            uint8_t* times = const_cast<uint8_t*>(c.Block(n, 4));
            // The values block is claimed here only to move the cursor past it and prove that it
            // is there. The times are converted last, once both blocks and the count have passed.
            if (!times || !c.Block(n, s_valueBytes[t]) || !MdlKeyCountUsable(n) ||
                !MdlGeomTicks(times, n))
                return MODEL_ERROR_LIGHTS;
        }
        // Added only after all four tracks passed, so the list never holds a record with
        // unconverted times.
        geom->m_lightAnims.Add(head);
    }
    return MODEL_ERROR_NONE;
}

// Reads the layered materials and their per-layer arrays. The file stores each layer field as one
// array over all layers, and the materials take consecutive runs of them. Works on the texture
// path list, which must be loaded already, and may set a reserve flag on the geometry.
uint32_t MdlGeomLayered(ModelGeometryFile* geom, MdlCursor& c, const uint8_t* h) {
    auto& m = geom->m_layeredMtls;
    m.mtlCount = h[MDL_GEOM_LAYERED_MTLS];
    m.layerCount = h[MDL_GEOM_LAYERED_LAYERS];
    m.variant = ByteLoadLe32(h + MDL_GEOM_MTL_VARIANT);
    // Without materials no layer bytes are read, whatever the layer count says; if the file held
    // some, the sections after this one would start at the wrong place.
    if (!m.mtlCount)
        return MODEL_ERROR_NONE;
    // These limits keep L at 127 or less, so the layer counters and SetCount calls below work with
    // small numbers.
    if (m.mtlCount == 255 || m.layerCount >= 128 || m.variant > 7)
        return MODEL_ERROR_MATERIALS;
    const unsigned L = m.layerCount;
    // The blocks have to be taken in this order, which is the file's. The slot array is stored
    // only for a nonzero variant, and taking it for variant 0 would swallow the bytes of the next
    // section.
    const uint8_t* records = c.Block(m.mtlCount, MDL_LAYERED_MTL_BYTES);
    const uint8_t* flags = c.Block(L, 2);
    const uint8_t* arrays = c.Block(L, 1);
    const uint8_t* hashes = c.Block(L, 4);
    const uint8_t* ops = c.Block(L, 1);
    const uint8_t* paths = c.Block(L, 1);
    const uint8_t* slots = m.variant ? c.Block(L, 1) : nullptr;
    // One test covers all the blocks above, so none of their pointers is used before it.
    if (c.Error())
        return MODEL_ERROR_MATERIALS;
    ModelLayerArrays& s = m.shaders;
    for (CArray<uint32_t>* a : {&s.blitSlot, &s.texFlags, &s.texTransformHash, &s.texTransform,
                                &s.texOp, &s.texPathIndex})
        a->SetCount(L);
    s.texArray.SetCount(L);
    m.mtls.SetCount(m.mtlCount);
    // Runs on across the materials and is never reset. Shader counts 2, 1 and 3 give firstLayer 0,
    // 2 and 3 and leave layer at 6, which must equal L.
    unsigned layer = 0;
    for (unsigned i = 0; i < m.mtlCount; ++i) {
        const uint8_t* rec = records + i * MDL_LAYERED_MTL_BYTES;
        ModelLayeredMtl& mtl = m.mtls[i];
        ModelConvertMtlFlags(rec[0], &mtl.flags, &mtl.extraFlags);
        mtl.sort = ModelConvertSort(rec[1]);
        mtl.key = ByteLoadLe32(rec + 2);
        mtl.pixelShaderId = rec[6];
        mtl.shaderCount = rec[7];
        mtl.animBinding = 0;
        mtl.firstLayer = layer;
        // Only plain layers (0) and the two shader kinds exist.
        if (mtl.pixelShaderId > 2 || mtl.shaderCount >= MDL_MAX_MTL_SHADERS ||
            layer + mtl.shaderCount > L) {
            ModelLogBadData(geom->Name(), "layered material", i);
            return MODEL_ERROR_MATERIALS;
        }
        for (unsigned k = 0; k < mtl.shaderCount; ++k, ++layer) {
            // The tests below use the converted flags, not the stored 16 bits: 0x200000 would not
            // even fit in the stored value.
            const uint32_t texFlags = ModelConvertLayerFlags(ByteLoadLe16(flags + 2 * layer));
            // The byte is signed: 0xFF is -1 and 0xFD is -3, the lowest value accepted; 0xFC is -4
            // and fails.
            const int32_t texArray = int8_t(arrays[layer]);
            const uint32_t hash = ByteLoadLe32(hashes + 4 * layer);
            const uint32_t path = paths[layer];
            // A negative texture array without flag 0x800 may not carry a transform hash as well;
            // with the flag, or with an array of 0 or more, any hash is allowed.
            if (texArray < -3 || (texArray < 0 && !(texFlags & 0x800) && hash)) {
                ModelLogBadData(geom->Name(), "layer texture array", layer);
                return MODEL_ERROR_MATERIALS;
            }
            // Only the low seven bits index the path list, so 0x83 means path 3. Flag 0x200000
            // lifts the bound. The whole byte, top bit included, is what gets stored and handed to
            // the blit slot conversion.
            if ((path & 0x7F) >= geom->m_texturePaths.Count() && !(texFlags & 0x200000))
                return MODEL_ERROR_MATERIALS;
            // One such layer is enough to set the flag for the whole geometry. MdlGeomParse can
            // also set it from the class flags, so it is only ever added with OR.
            if (texArray < 0 && !(texFlags & 0x800))
                geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_RESERVE_TEX_PROJECTION_TRANSFORM;
            // Either of the two bits on any one layer marks the whole material. Binary materials
            // get the same mark without a condition.
            if (texFlags & 0x60)
                mtl.extraFlags |= 0x1;
            s.texFlags[layer] = texFlags;
            s.texArray[layer] = texArray;
            s.texTransformHash[layer] = hash;
            s.texTransform[layer] = 0;
            s.texOp[layer] = ModelConvertTexOp(ops[layer]);
            s.texPathIndex[layer] = path;
            s.blitSlot[layer] = ModelConvertBlitSlot(slots ? slots[layer] : 0, path, m.variant);
        }
        // The layers' flags keep the renderer's rules.
        if (GrStageLayerFlagsFault(mtl.shaderCount, s.texFlags.Ptr() + mtl.firstLayer))
            return MODEL_ERROR_MATERIALS;
    }
    // Layers that no material took are an error too: the counts must use up L exactly.
    return layer == L ? MODEL_ERROR_NONE : MODEL_ERROR_MATERIALS;
}

// Reads the materials that name a material file. Their textures, constants and transforms are
// shared arrays, of which each material gets a consecutive range. The material file list must be
// loaded first, since every material's index is checked against it.
uint32_t MdlGeomBinary(ModelGeometryFile* geom, MdlCursor& c, const uint8_t* h) {
    auto& b = geom->m_binaryMtls;
    b.mtlCount = h[MDL_GEOM_BINARY_MTLS];
    b.texCount = h[MDL_GEOM_BINARY_TEXTURES];
    b.constCount = ByteLoadLe16(h + MDL_GEOM_BINARY_CONSTS);
    b.transformCount = ByteLoadLe16(h + MDL_GEOM_BINARY_TRANSFORMS);
    b.variant = ByteLoadLe32(h + MDL_GEOM_MTL_VARIANT);
    // As with the layered materials, a count of 0 means that nothing of this section is read, even
    // if the other counts are not 0.
    if (!b.mtlCount)
        return MODEL_ERROR_NONE;
    if (b.mtlCount == 255 || b.variant > 7)
        return MODEL_ERROR_MATERIALS;
    const uint8_t* records = c.Block(b.mtlCount, MDL_BINARY_MTL_BYTES);
    const uint8_t* texFlags = c.Block(b.texCount, 2);
    const uint8_t* texPaths = c.Block(b.texCount, 1);
    // Stored only for a nonzero variant; left null otherwise, which the texture loop reads as slot
    // 0.
    const uint8_t* texSlots = b.variant ? c.Block(b.texCount, 1) : nullptr;
    const uint8_t* constFlags = c.Block(b.constCount, 4);
    const uint8_t* constKeys = c.Block(b.constCount, 4);
    // The name loop moves the cursor by what it finds, so the fixed-size blocks before it must be
    // known to be good first.
    if (c.Error())
        return MODEL_ERROR_MATERIALS;
    b.consts.SetCount(b.constCount);
    for (unsigned i = 0; i < b.constCount; ++i) {
        const size_t start = c.Offset();
        size_t len = 0;
        // The names lie one after another, each ended by a zero byte. The length is tested before
        // the byte is read, so the scan stops at the chunk's end. With no bytes remaining len
        // stays 0 and the test below fails the load.
        while (len < c.Remaining() && c.At(start)[len])
            ++len;
        if (len == c.Remaining())
            return MODEL_ERROR_MATERIALS;  // a name running past the chunk
        // Claims the ending zero along with the name, which puts the cursor on the next name or,
        // after the last one, on the transform flags.
        const char* name = reinterpret_cast<const char*>(c.Block(len + 1, 1));
        ModelBinaryConst& k = b.consts[i];
        k.flags = ByteLoadLe32(constFlags + 4 * i);
        k.key = ByteLoadLe32(constKeys + 4 * i);
        k.listBinding = 0;
        k.constantId = GrMaterialConstantId(name);
        k.name = name;
    }
    // These can be taken only now, because their place depends on the total length of the names.
    const uint8_t* xfFlags = c.Block(b.transformCount, 4);
    const uint8_t* xfHashes = c.Block(b.transformCount, 4);
    if (c.Error())
        return MODEL_ERROR_MATERIALS;
    b.textures.SetCount(b.texCount);
    for (unsigned i = 0; i < b.texCount; ++i) {
        ModelBinaryTexture& t = b.textures[i];
        // Only the low byte of the stored flags carries meaning.
        t.texFlags = ModelConvertLayerFlags(ByteLoadLe16(texFlags + 2 * i) & 0xFF);
        t.pathByte = texPaths[i];
        t.blitSlot = ModelConvertBlitSlot(texSlots ? texSlots[i] : 0, t.pathByte, b.variant);
    }
    b.transforms.SetCount(b.transformCount);
    for (unsigned i = 0; i < b.transformCount; ++i) {
        ModelBinaryTransform& x = b.transforms[i];
        x.flags = ByteLoadLe32(xfFlags + 4 * i);
        x.slot = 0;
        x.hash = ByteLoadLe32(xfHashes + 4 * i);
        // A single transform with hash 0 sets this for the whole geometry.
        if (!x.hash)
            geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM;
    }
    // The materials consume the texture, constant and transform records in
    // order: their counts must add up to the totals exactly.
    b.mtls.SetCount(b.mtlCount);
    // Running totals that also serve as each material's start. Texture counts 2, 1 and 3 give
    // firstTexture 0, 2 and 3 and a total of 6. With at most 254 materials of at most 255 records
    // each, the sums stay far below 32 bits.
    uint32_t textures = 0, consts = 0, transforms = 0;
    for (unsigned i = 0; i < b.mtlCount; ++i) {
        const uint8_t* rec = records + i * MDL_BINARY_MTL_BYTES;
        ModelBinaryMtl& mtl = b.mtls[i];
        ModelConvertMtlFlags(rec[0], &mtl.flags, &mtl.extraFlags);
        mtl.extraFlags |= 0x1;
        mtl.kmatPathIndex = rec[1];
        mtl.key = ByteLoadLe32(rec + 2);
        mtl.texCount = rec[6];
        mtl.animBinding = 0;
        // The constants are kept as a half-open range, first to end, while textures and transforms
        // keep a start and a count.
        mtl.firstConst = consts;
        consts += rec[7];
        mtl.endConst = consts;
        mtl.transformCount = rec[8];
        mtl.firstTexture = textures;
        mtl.firstTransform = transforms;
        textures += mtl.texCount;
        transforms += mtl.transformCount;
        // The ranges are not checked one by one here; they are known to lie inside the arrays only
        // after the totals test below the loop.
        if (mtl.kmatPathIndex >= geom->m_materialFiles.Count()) {
            ModelLogBadData(geom->Name(), "material file index", mtl.kmatPathIndex);
            return MODEL_ERROR_MATERIALS;
        }
    }
    // The totals only grow, so when the last equals the array size no earlier range can reach past
    // it. A total below the size fails as well.
    if (consts != b.constCount || textures != b.texCount || transforms != b.transformCount) {
        ModelLogBadData(geom->Name(), "binary material totals", consts);
        return MODEL_ERROR_MATERIALS;
    }
    return MODEL_ERROR_NONE;
}

// One expanded cloth record (its layout is the cloth decoder's): checked
// whole, so the cloth builders index it without further checks.
bool MdlGeomCloth(MdlCursor& c, ModelCloth* cloth) {
    // Kept so that the record's full length can be worked out once everything has been read.
    const size_t start = c.Offset();
    const uint8_t* headBytes = c.Block(1, MDL_CLOTH_HEAD_BYTES);
    if (!headBytes)
        return false;
    CByteReader hr(headBytes, MDL_CLOTH_HEAD_BYTES);
    MdlClothHead& h = cloth->head;
    MdlRead(hr, &h);
    const uint32_t n = h.vertexCount, l = h.lockCount;
    // Flag 0x2 means there is no coarse mesh. The head's coarse counts are then ignored, and the
    // sizes derived from them below become 0.
    const bool coarse = !(h.flags & 0x2);
    const uint32_t cverts = coarse ? h.coarseVertexCount : 0;
    // The weight divides the wind and scales gravity: a positive number.
    if (!(h.weight > 0) || !std::isfinite(h.weight))
        return false;
    // Locked vertices are at most all of them, and soft locks are given for every unlocked vertex
    // or for none: with 100 vertices and 20 locks the count is 80 or 0. The test of cverts against
    // n must come before the subtraction that gives transitions, which would wrap otherwise.
    if (l > n || (h.softLockCount && h.softLockCount != n - l) || h.rigidness < 1 ||
        h.rigidness > 31 || h.indexCount % 3 || cverts > n || (coarse && h.coarseIndexCount % 3))
        return false;
    // What the graphics cloth is made of: one to four texture sets, and at
    // least one vertex with a transform reference (its first gives the
    // cloth's root).
    const uint32_t refs = (h.flags & 0x40) ? n : l;
    if (h.texCoordSets < 1 || h.texCoordSets > GR_CLOTH_MAX_TEXTURE_SETS || !refs)
        return false;
    // Three f32 and two more for each texture set: 28 bytes with two sets.
    const uint32_t vertexSize = 12 + 8 * h.texCoordSets;
    const uint8_t* groups = cloth->groups = c.Block(h.groupCount, 4);
    cloth->transforms = c.Block(h.transCount, 4);
    cloth->vertexRefs = c.Block(refs, 4);
    cloth->vertices = c.Block(n, vertexSize);
    const uint8_t* indices = cloth->indices = c.Block(h.indexCount, 2);
    // The springs follow the indices; a read that failed gives none.
    const uint8_t* springBlock = c.Block(h.springCount, MDL_CLOTH_SPRING_BYTES);
    // Null whenever the count is 0, so the pointer alone tells whether there are springs.
    const uint8_t* springs = cloth->springs = h.springCount ? springBlock : nullptr;
    cloth->softLocks = c.Block(h.softLockCount, 4);
    const uint8_t* edges0 = cloth->edges[0] = c.Block(h.edgeCount[0], 4);
    cloth->edgeLengths[0] = c.Block(h.edgeCount[0], 4);
    const uint8_t* edges1 = cloth->edges[1] = c.Block(h.edgeCount[1], 4);
    cloth->edgeLengths[1] = c.Block(h.edgeCount[1], 4);
    const uint32_t coarseIndices = coarse ? h.coarseIndexCount : 0;
    const uint8_t* cindices = cloth->coarseIndices = c.Block(coarseIndices, 2);
    // One record for each fine vertex beyond the coarse count: 100 vertices and 40 coarse ones
    // give 60, each with 12 bytes of weights and three u16 coarse vertex numbers.
    const uint32_t transitions = coarse ? n - cverts : 0;
    cloth->weights = c.Block(transitions, 12);
    const uint8_t* bary = cloth->bary = c.Block(transitions, 6);
    // Covers every block since the head; the loops below follow these pointers.
    if (c.Error())
        return false;
    // Each group uses at least one transform, together no more than the
    // cloth lists.
    uint64_t groupSum = 0;
    for (uint32_t i = 0; i < h.groupCount; ++i) {
        const uint32_t used = ByteLoadLe32(groups + 4 * i);
        if (!used)
            return false;
        groupSum += used;
    }
    if (groupSum > h.transCount)
        return false;
    // Transform indices widened from a byte, as the geosets' are: the
    // renderer sizes its tables by the largest.
    for (uint32_t i = 0; i < h.transCount; ++i)
        if (ByteLoadLe32(cloth->transforms + 4 * i) > 0xFF)
            return false;
    // The first edge list indexes the fine vertices and the second the coarse ones. Without a
    // coarse mesh the bound is 0, so the second list has to be empty.
    if (!MdlGeomIndicesBelow(indices, h.indexCount, n) ||
        !MdlGeomIndicesBelow(edges0, 2 * uint64_t(h.edgeCount[0]), n) ||
        !MdlGeomIndicesBelow(edges1, 2 * uint64_t(h.edgeCount[1]), coarse ? cverts : 0) ||
        !MdlGeomIndicesBelow(cindices, coarseIndices, cverts) ||
        !MdlGeomIndicesBelow(bary, 3 * uint64_t(transitions), cverts))
        return false;
    for (uint32_t i = 0; i < h.springCount; ++i) {
        // A spring starts with two u32 vertex numbers, both among the fine vertices.
        const uint8_t* spring = springs + i * MDL_CLOTH_SPRING_BYTES;
        if (ByteLoadLe32(spring) >= n || ByteLoadLe32(spring + 4) >= n)
            return false;
    }
    cloth->record = headBytes;
    // From the head to the last barycentric entry, with everything between: the whole record as
    // stored.
    cloth->bytes = uint32_t(c.Offset() - start);
    return true;
}

// Reads the cloth block through a cursor of its own, so a record with bad counts cannot reach into
// the section after it. A count that is too large needs no check beforehand, as the read of the
// next head fails once the block is used up.
uint32_t MdlGeomCloths(ModelGeometryFile* geom, MdlCursor& c) {
    const uint8_t* head = c.Block(1, MDL_CLOTH_BLOCK_HEAD_BYTES);
    if (!head)
        return MODEL_ERROR_CLOTHS;
    const uint32_t size = ByteLoadLe32(head), count = ByteLoadLe32(head + 4);
    if (size > c.Remaining())
        return MODEL_ERROR_CLOTHS;
    // The records must end exactly at the block's end.
    MdlCursor block(c.Take(size), size);
    for (uint32_t i = 0; i < count; ++i) {
        ModelCloth cloth;
        if (!MdlGeomCloth(block, &cloth)) {
            ModelLogBadData(geom->Name(), "cloth", i);
            return MODEL_ERROR_CLOTHS;
        }
        // Added one by one, so after a failure the cloths before the bad one are still in the
        // list.
        geom->m_cloths.Add(cloth);
    }
    return block.AtEnd() ? MODEL_ERROR_NONE : MODEL_ERROR_CLOTHS;
}

// The numbers the renderer takes as they are: a range's minimum
// not above its maximum, and a positive value (neither holds for NaN).
float MdlGeomF32(const uint8_t* p) {
    // Built from bytes, so p needs no alignment.
    return std::bit_cast<float>(ByteLoadLe32(p));
}
bool MdlGeomRange(const uint8_t* p) {
    // Two f32 side by side, minimum first; equal ends make a valid range.
    return MdlGeomF32(p) <= MdlGeomF32(p + 4);
}
bool MdlGeomPositive(const uint8_t* p) {
    return MdlGeomF32(p) > 0;
}

// Reads each geoset's head and blocks, checks the indices and raises m_transformCount to cover the
// transforms used. The geosets keep pointers into the chunk's copy, except for the head, which is
// decoded and partly rewritten.
uint32_t MdlGeomGeosets(ModelGeometryFile* geom, MdlCursor& c, uint32_t count) {
    // Tested before SetCount, so that a damaged count does not turn into a huge allocation.
    if (count > MDL_MAX_GEOSETS)
        return MODEL_ERROR_GEOSETS;
    geom->m_geosets.SetCount(count);
    for (uint32_t i = 0; i < count; ++i) {
        ModelGeoset& g = geom->m_geosets[i];
        MdlRead(c, &g.head);
        if (c.Error())
            return MODEL_ERROR_GEOSETS;
        MdlGeosetHead& h = g.head;
        // Only level 0 must have indices; levels 1 and 2 may be empty.
        if (!h.indexCount[0] || !h.vertexCount || !h.groupCount || !h.transformCount)
            return MODEL_ERROR_GEOSETS;
        g.indices[0] = c.Block(h.indexCount[0], 2);
        // A level with the same index count as the one before has no bytes of its own and shares
        // its pointer. Counts 300, 300 and 120 store two lists: levels 0 and 1 share the first,
        // level 2 has the second.
        g.indices[1] = h.indexCount[1] != h.indexCount[0] ? c.Block(h.indexCount[1], 2) : g.indices[0];
        g.indices[2] = h.indexCount[2] != h.indexCount[1] ? c.Block(h.indexCount[2], 2) : g.indices[1];
        // The converted flags replace the stored ones in the head, so the stride, the position
        // offset and later readers all go by the graphics layout.
        h.vertexFlags = MdlVertexFlagsToGraphics(h.vertexFlags) & 0xFFFF;
        if (!(h.vertexFlags & GR_FVF_POSITION))
            return MODEL_ERROR_GEOSETS;  // nothing to place: the renderer needs positions
        // The stride comes from the flags, not from the file; wrong flags would shift the vertex
        // block and all that follows it.
        g.stride = GrFvfComputeVertexSize(h.vertexFlags);
        g.vertices = c.Block(h.vertexCount, g.stride);
        g.groupTransformCounts = c.Block(h.groupCount, 4);
        g.transformIndices = c.Block(h.transformCount, 4);
        g.seams = c.Block(h.seamCount, 12);
        if (c.Error())
            return MODEL_ERROR_GEOSETS;
        // Positions are numbers: the renderer bounds the geoset by them.
        const uint32_t position = GrFvfGetOffset(h.vertexFlags, GR_FVF_POSITION);
        // The offset is widened to size_t before the multiplication, so a large vertex block does
        // not wrap in 32 bits.
        for (uint32_t v = 0; v < h.vertexCount; ++v)
            for (unsigned k = 0; k < 3; ++k)
                if (!std::isfinite(MdlGeomF32(g.vertices + size_t(v) * g.stride + position + 4 * k)))
                    return MODEL_ERROR_GEOSETS;
        // A level that shares its list with the one before is skipped, as it was checked there.
        // The others must be whole triangles with indices below the vertex count.
        for (unsigned level = 0; level < 3; ++level)
            if ((level == 0 || g.indices[level] != g.indices[level - 1]) &&
                (h.indexCount[level] % 3 ||
                 !MdlGeomIndicesBelow(g.indices[level], h.indexCount[level], h.vertexCount))) {
                ModelLogBadData(geom->Name(), "geoset indices", i);
                return MODEL_ERROR_GEOSETS;
            }
        // Each group uses at least one transform, together no more than the
        // geoset lists; several groups need the group word in the vertices.
        uint64_t groupSum = 0;
        for (uint32_t k = 0; k < h.groupCount; ++k) {
            const uint32_t n = ByteLoadLe32(g.groupTransformCounts + 4 * k);
            if (!n)
                return MODEL_ERROR_GEOSETS;
            // The sum is 64-bit because the counts are not yet bounded; in 32 bits, large ones
            // could wrap to a small total and pass.
            groupSum += n;
        }
        if (groupSum > h.transformCount || (h.groupCount > 1 && !(h.vertexFlags & GR_FVF_GROUP)))
            return MODEL_ERROR_GEOSETS;
        for (uint32_t k = 0; k < h.transformCount; ++k) {
            const uint32_t index = ByteLoadLe32(g.transformIndices + 4 * k);
            if (index > 0xFF)
                return MODEL_ERROR_GEOSETS;  // widened from a byte
            // Kept as the largest index plus one over all geosets, so index 12 asks for 13
            // transforms. Clouds and streaks raise the same number later and never lower it.
            geom->m_transformCount = std::max(geom->m_transformCount, index + 1);
        }
    }
    // Set last, so it stays untouched when a geoset fails, though m_geosets already has its new
    // size.
    geom->m_geoCount = count;
    return MODEL_ERROR_NONE;
}

// Reads the collision layers, each with its two counts, indices and positions, and creates a
// graphics geoset from each. Failures share the geosets' error number.
uint32_t MdlGeomCollision(ModelGeometryFile* geom, MdlCursor& c, uint32_t count) {
    // Each layer needs at least its two u32 counts, so this bounds the count by the bytes present
    // before the array is sized.
    if (uint64_t(count) * 8 > c.Remaining())
        return MODEL_ERROR_GEOSETS;
    geom->m_collision.SetCount(count);
    // All layers are cleared before the first is read, so an early return leaves the rest empty
    // instead of undefined.
    for (uint32_t i = 0; i < count; ++i)
        geom->m_collision[i] = {};
    for (uint32_t i = 0; i < count; ++i) {
        ModelCollisionLayer& layer = geom->m_collision[i];
        layer.indexCount = c.U32();
        layer.vertexCount = c.U32();
        layer.indices = c.Block(layer.indexCount, 2);
        layer.vertices = c.Block(layer.vertexCount, 12);
        // A u16 index reaches 65535, so 0x10000 vertices is the most a layer can address. The
        // cursor's error is tested first, before the index list is followed.
        if (c.Error() || !layer.indexCount || !layer.vertexCount || layer.vertexCount > 0x10000 ||
            layer.indexCount % 3 || !MdlGeomIndicesBelow(layer.indices, layer.indexCount, layer.vertexCount))
            return MODEL_ERROR_GEOSETS;
        // The file's bytes are little-endian and may be unaligned, so the indices are unpacked
        // into a native array, which lives only for this pass of the loop.
        CArray<uint16_t> indices;
        indices.SetCount(layer.indexCount);
        for (uint32_t k = 0; k < layer.indexCount; ++k)
            indices[k] = ByteLoadLe16(layer.indices + 2 * k);
        layer.geoset = GrGeosetCreate(layer.vertexCount, GR_FVF_POSITION, layer.vertices,
                                      layer.indexCount, indices.Ptr(), 0);
    }
    geom->m_collisionCount = count;
    return MODEL_ERROR_NONE;
}

// Counts, then emitters claimed in cloud order and reordered by their byte
// 16, key kinds made safe, and the clouds' materials marked.
uint32_t MdlGeomClouds(ModelGeometryFile* geom, MdlCursor& c, const uint8_t* h) {
    const uint32_t size = ByteLoadLe32(h + MDL_GEOM_CLOUD_BYTES);
    // A size of 0 means no clouds; the other three counts are then not looked at.
    if (!size)
        return MODEL_ERROR_NONE;
    ModelClouds& cl = geom->m_sClouds;
    const uint32_t count = ByteLoadLe32(h + MDL_GEOM_CLOUDS);
    const uint32_t emitters = ByteLoadLe32(h + MDL_GEOM_CLOUD_EMITTERS);
    const uint32_t keys = ByteLoadLe32(h + MDL_GEOM_CLOUD_KEYS);
    // The stated size must match the counts to the byte. The 8 added to each key are its 4-byte
    // value and 4-byte kind, stored in blocks of their own. The products are 64-bit so that large
    // counts cannot wrap into a match.
    if (!count || !emitters ||
        uint64_t(size) != uint64_t(count) * MDL_CLOUD_BYTES + uint64_t(emitters) * MDL_CLOUD_EMITTER_BYTES +
                              uint64_t(keys) * (MDL_CLOUD_KEY_BYTES + 8) ||
        size > c.Remaining())
        return MODEL_ERROR_CLOUDS;
    // The two emitter tables hold bytes.
    if (count > 256 || emitters > 0x10000)
        return MODEL_ERROR_CLOUDS;
    cl.clouds = c.Block(count, MDL_CLOUD_BYTES);
    const uint8_t* emitterRecords = c.Block(emitters, MDL_CLOUD_EMITTER_BYTES);
    cl.keys = c.Block(keys, MDL_CLOUD_KEY_BYTES);
    cl.keyValues = c.Block(keys, 4);
    const uint8_t* kinds = c.Block(keys, 4);
    if (c.Error())
        return MODEL_ERROR_CLOUDS;
    // Particle lifetimes, emission periods and masses above 0, every range
    // in order.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* cloud = cl.clouds + size_t(i) * MDL_CLOUD_BYTES;
        if (!MdlGeomPositive(cloud + 4 * MDL_CLOUD_LIFETIME) || !MdlGeomRange(cloud + 4 * MDL_CLOUD_LIFETIME))
            return MODEL_ERROR_CLOUDS;
    }
    for (uint32_t e = 0; e < emitters; ++e) {
        const uint8_t* emitter = emitterRecords + size_t(e) * MDL_CLOUD_EMITTER_BYTES;
        // The offsets are counted in 4-byte words, hence the factor 4. Mass is tested twice: its
        // minimum must be above 0 and its two ends must be in order.
        bool ok = MdlGeomPositive(emitter + 4 * MDL_EMITTER_PERIOD) && MdlGeomPositive(emitter + 4 * MDL_EMITTER_MASS);
        for (unsigned range : {MDL_EMITTER_SIZE, MDL_EMITTER_INHERITED, MDL_EMITTER_RADIAL, MDL_EMITTER_RANDOM,
                               MDL_EMITTER_MASS})
            ok = ok && MdlGeomRange(emitter + 4 * range);
        if (!ok)
            return MODEL_ERROR_CLOUDS;
    }
    // Clouds number the materials through both lists, layered first: with 3 layered and 2 binary
    // ones, material 4 is binary material 1. Both lists must be complete before this runs.
    const unsigned mtlTotal = geom->m_layeredMtls.mtlCount + geom->m_binaryMtls.mtlCount;
    CArray<uint8_t> claimedBy;
    claimedBy.SetCount(emitters);
    uint64_t claimed = 0, keyTotal = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* cloud = cl.clouds + i * MDL_CLOUD_BYTES;
        const int32_t transform = int32_t(ByteLoadLe32(cloud + 4));
        // Any negative number means no transform here, where streak systems accept only -1. The
        // geometry then still needs one transform.
        if (transform < 0) {
            geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_UNTRANSFORMED;
            geom->m_transformCount = std::max(geom->m_transformCount, 1u);
        } else if (transform > 0xFF) {
            return MODEL_ERROR_CLOUDS;
        } else {
            geom->m_transformCount = std::max(geom->m_transformCount, uint32_t(transform) + 1);
        }
        const uint32_t own = ByteLoadLe32(cloud + 80);
        // At most 256 emitters for each cloud, so that an emitter's number in its cloud fits a
        // byte. The second test keeps the writes to claimedBy inside the array.
        if (own > 256 || claimed + own > emitters) {
            ModelLogBadData(geom->Name(), "cloud emitters", i);
            return MODEL_ERROR_CLOUDS;
        }
        // Emitters belong to clouds by position: if the clouds own 2 and 3, emitters 0 and 1 go to
        // cloud 0 and emitters 2 to 4 to cloud 1. This must be noted before the sort moves them.
        for (uint32_t e = 0; e < own; ++e)
            claimedBy[unsigned(claimed + e)] = uint8_t(i);
        claimed += own;
        keyTotal += ByteLoadLe32(cloud + 84);
        const uint32_t mtl = ByteLoadLe32(cloud + 8);
        if (mtl >= mtlTotal) {
            ModelLogBadData(geom->Name(), "cloud material", mtl);
            return MODEL_ERROR_CLOUDS;
        }
        CByteReader scale(cloud + 16, 4);
        // Zero is allowed; the negated form refuses NaN along with negative numbers.
        if (!(scale.F32() >= 0)) {
            ModelLogBadData(geom->Name(), "cloud scale", i);
            return MODEL_ERROR_CLOUDS;
        }
    }
    // Every emitter belongs to a cloud, and the clouds' keys are there.
    if (claimed != emitters || keyTotal > keys)
        return MODEL_ERROR_CLOUDS;
    // A second pass, so the materials are changed only after all clouds have passed.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t mtl = ByteLoadLe32(cl.clouds + i * MDL_CLOUD_BYTES + 8);
        if (mtl < geom->m_layeredMtls.mtlCount) {
            ModelLayeredMtl& m = geom->m_layeredMtls.mtls[mtl];
            m.extraFlags |= 0x8;
            // Only sort values 0 and 11 are moved to 15; any other keeps the material's own
            // choice.
            if (m.sort == 0 || m.sort == 11)
                m.sort = 15;
        } else {
            geom->m_binaryMtls.mtls[mtl - geom->m_layeredMtls.mtlCount].extraFlags |= 0x8;
        }
    }
    // Emitters ordered by byte 16, stably; each keeps its cloud, and its
    // number within that cloud is counted in the new order.
    CArray<uint32_t> order;
    order.SetCount(emitters);
    for (uint32_t e = 0; e < emitters; ++e)
        order[e] = e;
    // Sorts numbers rather than records, so that the old position still leads to the owning cloud.
    // Bytes 5, 1, 5, 1 give the order 1, 3, 0, 2.
    std::stable_sort(order.begin(), order.end(), [emitterRecords](uint32_t a, uint32_t b) {
        return emitterRecords[a * MDL_CLOUD_EMITTER_BYTES + 16] <
               emitterRecords[b * MDL_CLOUD_EMITTER_BYTES + 16];
    });
    // The emitters are copied because their order changes; the clouds, keys and key values remain
    // pointers into the chunk's copy.
    cl.emitters.SetCount(emitters * MDL_CLOUD_EMITTER_BYTES);
    cl.emitterCloud.SetCount(emitters);
    cl.emitterNumber.SetCount(emitters);
    CArray<uint32_t> numbers;
    numbers.SetCount(count);
    for (uint32_t i = 0; i < count; ++i)
        numbers[i] = 0;
    // Continuing the example with clouds 0, 0, 1, 1: the new order has clouds 0, 1, 0, 1 and
    // numbers 0, 0, 1, 1, so the emitter stored first in cloud 0 becomes its number 1.
    for (uint32_t e = 0; e < emitters; ++e) {
        std::memcpy(cl.emitters.Ptr() + e * MDL_CLOUD_EMITTER_BYTES,
                    emitterRecords + order[e] * MDL_CLOUD_EMITTER_BYTES, MDL_CLOUD_EMITTER_BYTES);
        const uint8_t cloud = claimedBy[order[e]];
        cl.emitterCloud[e] = cloud;
        cl.emitterNumber[e] = uint8_t(numbers[cloud]++);
    }
    cl.keyKinds.SetCount(keys);
    for (uint32_t k = 0; k < keys; ++k) {
        const uint32_t kind = ByteLoadLe32(kinds + 4 * k);
        // An unknown kind does not fail the load; it is read as kind 0.
        cl.keyKinds[k] = kind <= 3 ? kind : 0;
    }
    // Set last, since MdlGeomParse goes by the count to tell whether the geometry has clouds.
    cl.count = count;
    cl.emitterCount = emitters;
    cl.keyCount = keys;
    return MODEL_ERROR_NONE;
}

// Walks the sections in file order and returns the first error. The order also carries
// dependencies: light animations need the light count, and clouds need both material lists. After
// an error the geometry stays partly filled.
uint32_t MdlGeomParse(ModelGeometryFile* geom, MdlCursor& c) {
    const uint8_t* h = c.Block(1, MDL_GEOM_HEADER_BYTES);
    if (!h)
        return MODEL_ERROR_HEADER;
    const uint32_t sections = ByteLoadLe32(h + MDL_GEOM_SECTION_FLAGS);

    geom->m_lightCount = h[MDL_GEOM_LIGHTS];
    geom->m_lights = c.Block(geom->m_lightCount, MDL_LIGHT_BYTES);
    // The cursor's error is tested rather than the pointer, since a geometry without lights is
    // valid.
    if (c.Error())
        return MODEL_ERROR_LIGHTS;
    if (uint32_t error = MdlGeomLightAnims(geom, c, ByteLoadLe16(h + MDL_GEOM_LIGHT_ANIMS)))
        return error;
    if (uint32_t error = MdlGeomLayered(geom, c, h))
        return error;
    if (uint32_t error = MdlGeomBinary(geom, c, h))
        return error;
    if (sections & MDL_GEOM_FLAG_CLOTHS)
        if (uint32_t error = MdlGeomCloths(geom, c))
            return error;

    // Lightning: the systems, then all their sources and all their targets.
    const uint32_t lightnings = ByteLoadLe16(h + MDL_GEOM_LIGHTNINGS);
    if (lightnings) {
        geom->m_lightnings = c.Block(lightnings, MDL_LIGHTNING_BYTES);
        if (!geom->m_lightnings)
            return MODEL_ERROR_LIGHTNING;
        uint64_t sources = 0, targets = 0;
        for (uint32_t i = 0; i < lightnings; ++i) {
            // A bolt of at least one segment, and one bolt's vertices must
            // fit in an effect's buffer.
            const uint32_t segments = ByteLoadLe32(geom->m_lightnings + i * MDL_LIGHTNING_BYTES + 20);
            // A strip of bolt has two vertices at each segment end, so 10 segments need 22. The
            // 64-bit sum keeps the largest segment count from wrapping to 0.
            if (!segments || (uint64_t(segments) + 1) * 2 > GR_EFFECT_MAX_VERTICES)
                return MODEL_ERROR_LIGHTNING;
            sources += ByteLoadLe32(geom->m_lightnings + i * MDL_LIGHTNING_BYTES + 40);
            targets += ByteLoadLe32(geom->m_lightnings + i * MDL_LIGHTNING_BYTES + 44);
        }
        // The lightning as a whole needs a source and a target. The sums are kept as u32 below, so
        // anything larger is refused before the casts.
        if (!sources || !targets || sources > 0xFFFFFFFF || targets > 0xFFFFFFFF)
            return MODEL_ERROR_LIGHTNING;
        geom->m_lightningSources = c.Block(sources, MDL_LIGHTNING_SOURCE_BYTES);
        geom->m_lightningTargets = c.Block(targets, MDL_LIGHTNING_TARGET_BYTES);
        if (c.Error())
            return MODEL_ERROR_LIGHTNING;
        // Bolt lifetimes and the ends' sizes are ranges.
        for (uint32_t i = 0; i < lightnings; ++i)
            if (!MdlGeomRange(geom->m_lightnings + i * MDL_LIGHTNING_BYTES + 8))
                return MODEL_ERROR_LIGHTNING;
        for (uint64_t i = 0; i < sources; ++i)
            if (!MdlGeomRange(geom->m_lightningSources + i * MDL_LIGHTNING_SOURCE_BYTES + 12))
                return MODEL_ERROR_LIGHTNING;
        for (uint64_t i = 0; i < targets; ++i)
            if (!MdlGeomRange(geom->m_lightningTargets + i * MDL_LIGHTNING_TARGET_BYTES + 8))
                return MODEL_ERROR_LIGHTNING;
        // The counts are stored only once every record has passed, while the pointers were set
        // earlier.
        geom->m_lightningSystemCount = lightnings;
        geom->m_lightningSourceCount = uint32_t(sources);
        geom->m_lightningTargetCount = uint32_t(targets);
        geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_UNTRANSFORMED;
    }

    if (uint32_t error = MdlGeomGeosets(geom, c, ByteLoadLe32(h + MDL_GEOM_GEOSETS)))
        return error;
    if (uint32_t error = MdlGeomCollision(geom, c, ByteLoadLe16(h + MDL_GEOM_COLLISION_LAYERS)))
        return error;

    // Streaks: systems name a transform or none; records name a system.
    const uint32_t systems = h[MDL_GEOM_STREAK_SYSTEMS], streaks = h[MDL_GEOM_STREAKS];
    // Without systems the streak count is ignored and no streak bytes are read.
    if (systems) {
        geom->m_streakSystems = c.Block(systems, MDL_STREAK_SYSTEM_BYTES);
        geom->m_streaks = c.Block(streaks, MDL_STREAK_BYTES);
        if (!streaks || c.Error())
            return MODEL_ERROR_STREAKS;
        for (uint32_t i = 0; i < systems; ++i) {
            const int32_t transform = int32_t(ByteLoadLe32(geom->m_streakSystems + i * MDL_STREAK_SYSTEM_BYTES + 8));
            if (transform == -1)
                geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_UNTRANSFORMED;
            else if (transform < 0 || transform > 0xFF)
                return MODEL_ERROR_STREAKS;
            else
                geom->m_transformCount = std::max(geom->m_transformCount, uint32_t(transform) + 1);
        }
        // Each names a system, and drops points for a while at a period.
        // A system gets one emitter for each record that names it, in
        // order: the emitter number a record updates must be one of them.
        std::vector<uint32_t> emitters(systems);
        for (uint32_t i = 0; i < streaks; ++i) {
            const uint8_t* streak = geom->m_streaks + i * MDL_STREAK_BYTES;
            if (ByteLoadLe32(streak + 4) >= systems || !MdlGeomPositive(streak + 17 * 4) ||
                !MdlGeomPositive(streak + 18 * 4))
                return MODEL_ERROR_STREAKS;
            ++emitters[ByteLoadLe32(streak + 4)];
        }
        // A second pass is needed because a record may name an emitter that a later record adds.
        // If three records name system 0, its valid emitter numbers are 0, 1 and 2.
        for (uint32_t i = 0; i < streaks; ++i) {
            const uint8_t* streak = geom->m_streaks + i * MDL_STREAK_BYTES;
            if (ByteLoadLe32(streak + 8) >= emitters[ByteLoadLe32(streak + 4)])
                return MODEL_ERROR_STREAKS;
        }
        geom->m_streakSystemCount = systems;
        geom->m_streakCount = streaks;
    }

    const uint32_t section100 = ByteLoadLe32(h + MDL_GEOM_SECTION100);
    // Each record is at least its own 4-byte count, which bounds the number of records by the
    // bytes present.
    if (uint64_t(section100) * 4 > c.Remaining())
        return MODEL_ERROR_SECTION100;
    for (uint32_t i = 0; i < section100; ++i) {
        const uint8_t* rec = c.Block(1, 4);
        // A record is a u32 count followed by that many 8-byte entries; the entries are claimed
        // only to step over them.
        if (!rec || !c.Block(ByteLoadLe32(rec), 8))
            return MODEL_ERROR_SECTION100;
        geom->m_section100.Add(rec);
    }

    if (uint32_t error = MdlGeomClouds(geom, c, h))
        return error;
    // Reached only when every section has read its bytes, so this also catches a count that was
    // too small.
    if (!c.AtEnd())
        return MODEL_ERROR_LEFTOVER;

    if (geom->m_sClouds.count || geom->m_cloths.Count() || geom->m_lightningSystemCount)
        geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_EFFECTS;
    geom->m_classFlags = ByteLoadLe32(h + MDL_GEOM_CLASS_FLAGS);
    // The class flags only add geometry flags; those the sections have set already stay, even if
    // the matching class bit is clear.
    if (geom->m_classFlags & MDL_GEOM_CLASS_CLUSTER)
        geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_CLUSTER;
    if (geom->m_classFlags & MDL_GEOM_CLASS_RESERVE_PROJECTION)
        geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_RESERVE_TEX_PROJECTION_TRANSFORM;
    if (geom->m_classFlags & MDL_GEOM_CLASS_RESERVE_IDENTITY)
        geom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM;
    geom->m_modelSignature = ByteLoadLe32(h + MDL_GEOM_MODEL_SIGNATURE);
    geom->m_visSignature = ByteLoadLe32(h + MDL_GEOM_VIS_SIGNATURE);
    return MODEL_ERROR_NONE;
}

void MdlGeomReadNames(HRiff riff, uint32_t id, ModelNameList* list) {
    unsigned bytes = 0;
    const void* data = RiffChunkRead(riff, id, &bytes);
    // Called even when the chunk is absent, with null data, so the list's Read has to cope with
    // that. It also has to finish before the chunk is released below.
    list->Read(data, bytes);
    if (data)
        RiffChunkReadEnd(riff, id);
}

}  // namespace

// Loads the name lists first, because the material sections check their indices against them, then
// copies and parses the geometry chunk. Returns a model error number. Expects a fresh geometry:
// the chunk is appended to m_data, yet parsing starts at its first byte.
uint32_t ModelGeometryLoad(ModelGeometryFile* geom, HRiff riff) {
    MdlGeomReadNames(riff, MDL_CHUNK_TEXTURE_PATHS, &geom->m_texturePaths);
    MdlGeomReadNames(riff, MDL_CHUNK_MATERIAL_FILES, &geom->m_materialFiles);
    unsigned bytes = 0;
    const void* data = RiffChunkRead(riff, MDL_CHUNK_GEOMETRY, &bytes);
    if (!data)
        return MODEL_ERROR_NONE;  // absent or empty: no geometry, no error
    // Stays the result when the chunk is too short to hold a version word or holds another
    // version.
    uint32_t error = MODEL_ERROR_VERSION;
    if (bytes >= 4 && ByteLoadLe32(data) == MDL_FORMAT_VERSION) {
        // The parsed records point into this copy, which outlives the chunk's read, and light key
        // times are rewritten in it. m_data must not be resized while those pointers are in use.
        // The version word is copied too, as the header's offsets count from it.
        geom->m_data.Append(static_cast<const uint8_t*>(data), bytes);
        MdlCursor c(geom->m_data.Ptr(), geom->m_data.Count());
        error = MdlGeomParse(geom, c);
    }
    // Reached whether or not the parse succeeded, so that each successful read is paired with its
    // end.
    RiffChunkReadEnd(riff, MDL_CHUNK_GEOMETRY);
    return error;
}
