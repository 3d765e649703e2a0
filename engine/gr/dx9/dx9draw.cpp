// Draw batches: the core's models become draw calls. A batch's draws are
// uploaded and re-linked so that, within a run of equal sequence numbers,
// draws of one vertex format follow each other; then each material is
// applied pass by pass over its run of consecutive draws, and every draw
// sets only the device state that differs from what `selected` says the
// device holds.
//
// The constants of a draw (camera, world and bone matrices, lights,
// texture transforms, pixel-shader constants) go through setters that
// compare with shadow copies of the constant registers, so unchanged
// constants cost no device call.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "base/rtl/time.h"
#include "engine/gr/dx9/dx9buffer.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/dx9/dx9shader.h"
#include "engine/gr/dx9/dx9tex.h"

using namespace win;

namespace dx9 {

// Optional replacement for the clock. While it is null, FileTime falls back to TimeGetFileTime, so
// setting it lets a caller decide what time the shaders see.
Dx9FileTimeProc s_fileTime;
// Optional replacement for the source of group matrices. While it is null,
// GrModelGetBoneMatrices3x4 is called, and a replacement must give the same layout of three rows
// of four floats per group.
Dx9GroupMatricesProc s_groupMatrices;

}  // namespace dx9

namespace {

// Bits of a material's dataFlags, which the draw loop passes on as materialFlags. They are a
// different word from a draw's own materialFlags, so the two sets of bits must not be mixed.
constexpr uint32_t kMatDepthTestOff = 0x80;
constexpr uint32_t kMatDepthWriteOff = 0x100;
constexpr uint32_t kMatFactorColor = 0x20000;
constexpr uint32_t kMatFactorZero = 0x40000;
constexpr uint32_t kMatLit = 0x80000;
// The next three masks decide depth writes in SetDepthState. One set bit of kMatWriteOffAny is
// enough to turn writes off. kMatWriteSorted turns them off too, unless kMatWriteRule is also set
// and the draw has no bit of DX9_DRAW_SORT_MASK.
constexpr uint32_t kMatWriteRule = 0x400000;
constexpr uint32_t kMatWriteOffAny = 0x3800000;
constexpr uint32_t kMatWriteSorted = 0x4000000;
// From the second pass on, shifts depth by -1/65535 per pass; see the end of SetDepthState.
constexpr uint32_t kMatBias = 0x40000000;

// Bits of a draw's own materialFlags. SetDepthState receives them as drawFlags, beside the
// material's bits.
constexpr uint32_t kDrawEqual = 0x4;
constexpr uint32_t kDrawLessEqual = 0x40;
// Has two sources: the draw may carry it, and the draw loop adds it while haze is disabled on the
// context.
constexpr uint32_t kDrawNoFog = 0x100;
constexpr uint32_t kDrawNoMsaa = 0x200;
constexpr uint32_t kDrawNoDirectional = 0x1000;

// Bits of the pass flags that Dx9ShaderApplyPass reports. Either the material or the pass can
// switch the depth test or depth writes off.
constexpr uint32_t kPassDepthTestOff = 0x20;
constexpr uint32_t kPassDepthWriteOff = 0x40;

// Comparison functions of D3DRS_ZFUNC.
constexpr uint32_t kCmpEqual = 3;
constexpr uint32_t kCmpLessEqual = 4;
constexpr uint32_t kCmpAlways = 8;

// Eight hours are 28800 s, or 288000000000 units. Wrapping the clock there keeps the seconds below
// 28800, where neighbouring floats are still at most about 2 ms apart; the full file time would
// lose far more than that.
constexpr uint64_t kEightHours = 0x430E234000ull;  // in 100-ns units
const float kByteScale = 1.0f / 255.0f;

// One draw of the batch being built. The item, material and shader pointers lead into the batch's
// own command memory, so a record is of no use once that batch is gone.
struct DxDrawRecord {
    const DdiCmdDraw* item;
    const DdiCmdBatchTextureSet* material;
    const DdiCmdBatchMaterial* shader;
    // Nonzero when the uploaded vertices need no world matrix. SetTransforms then keeps the
    // identity as world and sends no bone matrices.
    uint32_t transformed;
    DxBufferAlloc* vertices;
    DxBufferAlloc* indices;
    uint32_t vertexCount;
    // Index of the next draw in drawing order, -1 at the end. It is an index and not a pointer
    // because s_records may move its elements while it grows.
    int32_t next;
};

// Shared by every context and batch; the back end runs on one thread.
std::vector<DxDrawRecord> s_records;
// Index of the first record to draw, which need not be record 0 of a later group's bucket order;
// -1 while the chain is empty.
int32_t s_first = -1;
using dx9::s_fileTime;
using dx9::s_groupMatrices;

uint64_t FileTime() {
    return s_fileTime ? s_fileTime() : TimeGetFileTime();
}

// Yields the matrices of one submodel as a count and a pointer, with twelve floats per matrix and
// the translation in the fourth float of each row.
void GroupMatrices(uint32_t model, uint32_t submodel, uint32_t* count, const float** matrices) {
    (s_groupMatrices ? s_groupMatrices : GrModelGetBoneMatrices3x4)(model, submodel, count,
                                                                     matrices);
}

// The draw's material constants: the core's {constant id, four floats}
// entries, sorted by id.
const Dx9MaterialConstant* DrawConstants(const DdiCmdDraw* item) {
    return static_cast<const Dx9MaterialConstant*>(item->constants);
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The matrices here work on row vectors, with translation in the last row, while a constant
// register is sent one column at a time. Transposing turns columns into rows: the x translation in
// m[12] lands in out[3]. out must not overlap m.
void Transposed(float* out, const float* m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] = m[4 * c + r];
}

// ---------------------------------------------------------------- records

struct Bucket {
    // Bucket of draws that share a vertex format within one sequence group, kept as a linked run
    // through DxDrawRecord::next. head and tail are indices into s_records, and head is -1 when
    // the bucket is empty.
    uint32_t fvf;
    int32_t head;
    int32_t tail;
};

// Appends the buckets in order to the chain that ends at chainEnd, then empties them for the next
// group. The first bucket of a batch has no predecessor to link from, so its head becomes s_first.
void Flush(Bucket (&buckets)[4], int32_t* chainEnd) {
    for (Bucket& b : buckets) {
        if (b.head == -1)
            continue;
        if (*chainEnd == -1)
            s_first = b.head;
        else
            s_records[size_t(*chainEnd)].next = b.head;
        *chainEnd = b.tail;
        b = Bucket{0, -1, -1};
    }
}

// Walks the batch's commands, uploads the geometry of each draw and links the records into drawing
// order. A material or texture set stays in force for the draws after it until another replaces
// it. With formats A, B, A under one sequence number, the records 0, 1, 2 are chained as 0, 2, 1.
void BuildRecords(Dx9Context* context, const DdiCmdDrawBatch* batch) {
    if (s_records.capacity() < 256)
        s_records.reserve(256);
    s_records.clear();
    s_first = -1;
    Bucket buckets[4];
    for (Bucket& b : buckets)
        b = Bucket{0, -1, -1};
    int32_t chainEnd = -1;
    uint32_t group = 0;
    const DdiCmdBatchMaterial* shader = nullptr;
    const DdiCmdBatchTextureSet* material = nullptr;
    // batch->size covers the header alone and byteCount the whole batch, so the commands lie
    // between curr and term.
    auto* start = reinterpret_cast<const uint8_t*>(batch);
    const uint8_t* curr = start + batch->size;
    const uint8_t* term = start + batch->byteCount;
    auto step = [&](const DdiCmdHdr* cmd) {
        // A command smaller than its header could have size 0, and the walk would then stay on the
        // same command forever.
        ASSERT_TEXT(cmd->size >= sizeof(DdiCmdHdr), "cmd->size >= sizeof(DdiCmdHdr)");
        curr += cmd->size;
        ASSERT_TEXT(curr <= term, "curr <= term");
    };
    while (curr < term) {
        auto* cmd = reinterpret_cast<const DdiCmdHdr*>(curr);
        if (cmd->type == DDI_CMD_BATCH_MATERIAL) {
            shader = static_cast<const DdiCmdBatchMaterial*>(cmd);
            step(cmd);
            // A material or texture set must be followed by another command, because the header at
            // curr is read next without a further test against term.
            ASSERT_TEXT(curr != term, "curr != term");
            cmd = reinterpret_cast<const DdiCmdHdr*>(curr);
        }
        if (cmd->type == DDI_CMD_BATCH_TEXTURE_SET) {
            material = static_cast<const DdiCmdBatchTextureSet*>(cmd);
            step(cmd);
            ASSERT_TEXT(curr != term, "curr != term");
            cmd = reinterpret_cast<const DdiCmdHdr*>(curr);
        }
        if (cmd->type == DDI_CMD_DRAW_GEOMETRY || cmd->type == DDI_CMD_DRAW_GEOSET) {
            ASSERT_TEXT(cmd->size >= sizeof(DdiCmdDraw), "cmd->size >= sizeof(draw)");
            auto* draw = static_cast<const DdiCmdDraw*>(cmd);
            // Draws may be reordered within one sequence number but not across a change of it.
            // Flushing here fixes all earlier draws ahead of this one.
            if (draw->sequence != group) {
                Flush(buckets, &chainEnd);
                group = draw->sequence;
            }
            ASSERT_TEXT(shader, "curr->shader");
            s_records.push_back(DxDrawRecord{draw, material, shader, 0, nullptr, nullptr, 0, -1});
            Dx9DrawGeometry geometry{draw->modelId, draw->submodel, draw->geometryId,
                                     draw->frustumId, draw->materialFlags};
            // Starts zeroed; a record whose vertices stay null is passed over by the draw loop.
            Dx9Upload upload{};
            if (cmd->type == DDI_CMD_DRAW_GEOSET)
                Dx9BufferLoadGeoset(context, shader->dataFlags, geometry, &upload);
            else
                Dx9BufferLoadDynaset(context, geometry, &upload);
            auto index = int32_t(s_records.size() - 1);
            DxDrawRecord& record = s_records.back();
            record.transformed = upload.transformed;
            record.vertices = upload.vertices;
            record.indices = upload.indices;
            record.vertexCount = upload.vertexCount;
            // The first three buckets take one format each and the fourth takes whatever is left.
            // With formats A, B, C, D, E, both D and E go to the fourth, in their submitted order.
            // Buckets fill from the front, so an empty one is met only after those in use have
            // failed to match.
            Bucket* bucket = &buckets[3];
            for (unsigned b = 0; b < 3; ++b) {
                if (buckets[b].fvf == upload.fvf || buckets[b].head == -1) {
                    bucket = &buckets[b];
                    break;
                }
            }
            // In the fourth bucket this just records the latest format; the search above does not
            // compare it.
            bucket->fvf = upload.fvf;
            if (bucket->head == -1)
                bucket->head = index;
            else
                s_records[size_t(bucket->tail)].next = index;
            bucket->tail = index;
        }
        step(cmd);
    }
    // The last group has no following sequence change to flush it.
    Flush(buckets, &chainEnd);
    if (chainEnd != -1)
        s_records[size_t(chainEnd)].next = -1;
}

// ---------------------------------------------------------------- per draw

void GatherLights(Dx9Context* context, Dx9Selected& sel) {
    // Sorts the draw's lights into directional and point slots, from the highest bit down: a mask
    // of 0xA gives slot 3 first and then slot 1. Up to eight of each kind are kept, and the counts
    // later help to choose the vertex shader.
    uint32_t mask = sel.item->lightMask;
    sel.dirCount = sel.pointCount = 0;
    // Slots beyond the counts hold -1, so readers must go by dirCount and pointCount.
    std::fill(std::begin(sel.dirSlots), std::end(sel.dirSlots), -1);
    std::fill(std::begin(sel.pointSlots), std::end(sel.pointSlots), -1);
    std::fill(std::begin(sel.ambient), std::end(sel.ambient), 0.0f);
    while (mask) {
        unsigned n = MathHighBitPos(mask);
        mask &= ~(1u << n);
        const Dx9Light& light = context->lights[n];
        if (light.type == GR_LIGHT_DIRECTIONAL) {
            // When the draw refuses directional lights, or eight are already taken, the light
            // loses its slot but still adds its ambient colour below.
            if (sel.dirCount < 8 && !(sel.item->materialFlags & kDrawNoDirectional))
                sel.dirSlots[sel.dirCount++] = int32_t(n);
        } else if (light.type == GR_LIGHT_OMNI) {
            if (sel.pointCount < 8)
                sel.pointSlots[sel.pointCount++] = int32_t(n);
        } else {
            ASSERT_TEXT(false,
                        "(light.type == GR_LIGHT_DIRECTIONAL) || (light.type == GR_LIGHT_OMNI)");
        }
        for (unsigned c = 0; c < 3; ++c)
            sel.ambient[c] += light.ambientColor[c];
    }
}

void SetLightConstants(Dx9Context* context, Dx9Selected& sel) {
    // Needs both the slots from GatherLights and the registers filled by
    // Dx9ShaderBindVertexShader, so it runs after the two. Constants which the shader does not use
    // have register -1 and are dropped by the setter.
    Dx9SetVertexConstant(context, sel.registers[DX9_CONST_LIGHT_AMBIENT], sel.ambient);
    for (uint32_t i = 0; i < sel.dirCount; ++i) {
        auto slot = uint32_t(sel.dirSlots[i]);
        ASSERT_TEXT(slot < DX9_LIGHT_SLOTS, "lightIndex < arrsize(context->lights)");
        const Dx9Light& light = context->lights[slot];
        float dir[4] = {0, 0, 0, 0};
        // For a directional light the position field holds the direction. Copying 12 bytes leaves
        // w at 0.
        std::memcpy(dir, light.position, 12);
        Dx9SetVertexConstant(context, sel.registers[DX9_CONST_LIGHT_DIR_DIR0 + i], dir);
        Dx9SetVertexConstant(context, sel.registers[DX9_CONST_LIGHT_DIR_DIFFUSE0 + i],
                             light.diffuseColor);
    }
    for (uint32_t j = 0; j < sel.pointCount; ++j) {
        auto slot = uint32_t(sel.pointSlots[j]);
        ASSERT_TEXT(slot < DX9_LIGHT_SLOTS, "lightIndex < arrsize(context->lights)");
        const Dx9Light& light = context->lights[slot];
        float pos[4];
        std::memcpy(pos, light.position, 12);
        // The spare fourth components carry the range data: w of the position is the reciprocal of
        // rangeScale, and w of the diffuse colour is the range.
        pos[3] = 1.0f / light.rangeScale;
        float diffuse[4] = {light.diffuseColor[0], light.diffuseColor[1], light.diffuseColor[2],
                            light.range};
        Dx9SetVertexConstant(context, sel.registers[DX9_CONST_LIGHT_PT_POS0 + j], pos);
        Dx9SetVertexConstant(context, sel.registers[DX9_CONST_LIGHT_PT_DIFFUSE0 + j], diffuse);
    }
    // Registers keep their contents from draw to draw. Without these zeros a shader that reads the
    // first directional light would still see the one of an earlier draw.
    if (!sel.dirCount) {
        const float zero[4] = {0, 0, 0, 0};
        Dx9SetVertexConstant(context, sel.registers[DX9_CONST_LIGHT_DIR_DIR0], zero);
        Dx9SetVertexConstant(context, sel.registers[DX9_CONST_LIGHT_DIR_DIFFUSE0], zero);
    }
}

void SetDepthState(Dx9Context* context, Dx9Selected& sel, uint32_t materialFlags,
                   uint32_t passFlags, uint32_t drawFlags) {
    // Works out function, write and enable from the context, material, pass and draw, then sends
    // those that changed. Later tests override earlier ones, so their order matters: kDrawEqual
    // comes last and wins even over the ALWAYS of a context with depth disabled.
    IDirect3DDevice9* device = context->device;
    uint32_t enable = 1, func, write;
    if (context->depthDisabled) {
        func = kCmpAlways;
        write = 0;
    } else {
        // The first pass lays down depth with LESSEQUAL. Later passes use EQUAL, so they touch
        // just the pixels the first one left visible, unless the pass or the draw asks for
        // LESSEQUAL.
        func = (sel.pass == 0 || (passFlags & DX9_PASS_LESSEQUAL) || (drawFlags & kDrawLessEqual))
                   ? kCmpLessEqual
                   : kCmpEqual;
        // For example, kMatWriteSorted alone turns writes off. Together with kMatWriteRule it
        // leaves them on for a draw without sort bits and turns them off for a draw with one.
        bool off = (materialFlags & kMatWriteOffAny) ||
                   ((materialFlags & kMatWriteSorted) &&
                    (!(materialFlags & kMatWriteRule) || (drawFlags & DX9_DRAW_SORT_MASK)));
        write = off ? 0 : 1;
    }
    if ((materialFlags & kMatDepthWriteOff) || (passFlags & kPassDepthWriteOff))
        write = 0;
    if ((materialFlags & kMatDepthTestOff) || (passFlags & kPassDepthTestOff))
        enable = 0;
    if (drawFlags & kDrawEqual)
        func = kCmpEqual;
    if (func != sel.depthFunc) {
        sel.depthFunc = func;
        DX9_CHECK(device->SetRenderState(D3DRS_ZFUNC, func));
    }
    if (write != sel.depthWrite) {
        sel.depthWrite = write;
        DX9_CHECK(device->SetRenderState(D3DRS_ZWRITEENABLE, write));
    }
    if (enable != sel.depthEnable) {
        sel.depthEnable = enable;
        DX9_CHECK(device->SetRenderState(D3DRS_ZENABLE, enable));
    }
    // Pulls later passes slightly towards the viewer: pass 2 gets -2/65535, about -0.00003. Pass 0
    // and materials without the bit get exactly 0, which also takes back the bias of an earlier
    // draw.
    float bias = (sel.pass && (materialFlags & kMatBias)) ? -float(sel.pass) / 65535.0f : 0.0f;
    // The render state takes the float's bit pattern as an integer, so the bits are both compared
    // and sent.
    uint32_t bits;
    std::memcpy(&bits, &bias, 4);
    if (bits != sel.depthBias) {
        sel.depthBias = bits;
        DX9_CHECK(device->SetRenderState(D3DRS_DEPTHBIAS, bits));
    }
}

void SetTransforms(Dx9Context* context, Dx9Selected& sel, const DxDrawRecord& record) {
    const DdiCmdDraw* item = record.item;
    // The camera matrices are fetched again only when the frustum id changes. Dx9DrawBatch clears
    // the remembered id when it ends, so a new batch does not go on with matrices of the last one.
    if (item->frustumId != sel.frustum) {
        sel.frustum = item->frustumId;
        const float *view = nullptr, *projection = nullptr, *eye = nullptr;
        context->callbacks.frustumGetMatrices(item->frustumId, &view, &projection, &eye);
        std::memcpy(sel.cameraPosition, eye, 12);
        std::memcpy(sel.view, view, sizeof sel.view);
        std::memcpy(sel.projection, projection, sizeof sel.projection);
        bool inShader = context->adapter.compatFlags & COMPAT_USER_CLIP_IN_SHADER;
        // Where the adapter needs user clipping in the shader, the one plane is folded into the
        // projection. This must come before viewProj is computed, or the combined matrix would not
        // clip.
        if (context->clipPlanes && inShader) {
            ASSERT_TEXT(context->clipPlanes == 1, "context->clipPlanes == 1");
            ASSERT_TEXT(context->clipPlaneArray.size() >= 4, "index < m_count");
            Dx9DrawFoldClipPlane(sel.projection, sel.view, context->clipPlaneArray.data());
        }
        Dx9MatrixMultiply(sel.viewProj, sel.view, sel.projection);
        // Otherwise the device clips. Planes transform by the inverse transpose of the matrix that
        // transforms points, so it is built from a copy and viewProj itself stays intact. The id
        // test avoids setting the planes again for the same frustum.
        if (context->clipPlanes && !inShader && Dx9GetFrustumId(context) != item->frustumId) {
            float m[16];
            std::memcpy(m, sel.viewProj, sizeof m);
            Dx9MatrixInverse(m);
            Dx9MatrixTranspose(m);
            Dx9ClipSetFrustum(context, m, item->frustumId);
        }
    }
    // These are sent for each draw, even with an unchanged camera, because a newly bound vertex
    // shader may expect them in other registers. The setter drops what is already there.
    float t[16];
    Transposed(t, sel.view);
    Dx9SetVertexConstants(context, sel.registers[DX9_CONST_VIEW], t, 4);
    Transposed(t, sel.projection);
    Dx9SetVertexConstants(context, sel.registers[DX9_CONST_PROJECTION], t, 4);
    Transposed(t, sel.viewProj);
    Dx9SetVertexConstants(context, sel.registers[DX9_CONST_VIEW_PROJ], t, 4);

    float world[16];
    std::memcpy(world, kIdentity, sizeof world);
    // Untransformed vertices take their world matrix from the first group. With several groups,
    // the full set goes to the bone registers.
    if (!record.transformed) {
        uint32_t groupCount = 0;
        const float* groups = nullptr;
        GroupMatrices(item->modelId, item->submodel, &groupCount, &groups);
        // A register word has the first register in its low 16 bits and a register count in the
        // high 16. The count is replaced by three per group: with first register 20 and two groups
        // the word becomes 0x00060014, six registers from 20. The groups already lie in rows as
        // the shader reads them and need no transposing.
        if (sel.registers[DX9_CONST_BONES] != -1)
            Dx9SetVertexConstants(
                context,
                int32_t((uint32_t(sel.registers[DX9_CONST_BONES]) & 0xFFFF) | 3 * groupCount << 16),
                groups, 3 * groupCount);
        ASSERT_TEXT(groupCount, "groupCount");
        // Turns the 3x4 matrix into the 4x4 row-vector form used here: groups[3], the x
        // translation, goes to world[12]. The fourth column is 0, 0, 0, 1.
        for (int r = 0; r < 4; ++r) {
            world[4 * r + 0] = groups[r];
            world[4 * r + 1] = groups[4 + r];
            world[4 * r + 2] = groups[8 + r];
            world[4 * r + 3] = r == 3 ? 1.0f : 0.0f;
        }
    }
    Dx9SetVertexConstant(context, sel.registers[DX9_CONST_CAMERA_POSITION], sel.cameraPosition);
    Transposed(t, world);
    Dx9SetVertexConstants(context, sel.registers[DX9_CONST_WORLD], t, 4);
    float product[16];
    // With row vectors the transform applied first stands on the left: world, then view, then
    // projection.
    Dx9MatrixMultiply(product, world, sel.view);
    Transposed(t, product);
    Dx9SetVertexConstants(context, sel.registers[DX9_CONST_WORLD_VIEW], t, 4);
    Dx9MatrixMultiply(product, world, sel.viewProj);
    Transposed(t, product);
    Dx9SetVertexConstants(context, sel.registers[DX9_CONST_WORLD_VIEW_PROJ], t, 4);
}

void ColorVector(float* out, uint32_t color) {
    // Unpacks alpha, red, green, blue from the top byte down and reorders them to red, green,
    // blue, alpha. 0x80FF0000 becomes (1, 0, 0, 0.502).
    const float v[4] = {float(color >> 16 & 0xFF), float(color >> 8 & 0xFF), float(color & 0xFF),
                        float(color >> 24)};
    Dx9Vec4Scale(out, v, kByteScale);
}

// Fills the pixel-shader constants that the pass lists as pairs of id and register word. Only the
// low 16 bits of the word are used, as the register number. A value found nowhere is sent as zero,
// so nothing of an earlier draw shows through.
void SetPixelConstants(Dx9Context* context, Dx9Selected& sel, const Dx9ShaderConstList& list) {
    uint32_t deviceCount = 0;
    const DdiConstant* deviceValues = nullptr;
    context->callbacks.deviceGetConstants(context->deviceIndex, &deviceCount, &deviceValues);
    const DdiCmdDraw* item = sel.item;
    const float zero[4] = {0, 0, 0, 0};
    for (size_t k = 0; k + 1 < list.size(); k += 2) {
        uint32_t id = list[k], reg = list[k + 1] & 0xFFFF;
        float value[4];
        std::memcpy(value, zero, sizeof value);
        // Ids from DX9_CONST_BUILTINS up number the material constants. The draw's own entry comes
        // first, then the device-wide value, then zero. With draw entries 2 and 9, a search for 5
        // stops at 9, the index does not match, and the device's value 5 is used if there is one.
        if (id >= DX9_CONST_BUILTINS) {
            uint32_t index = id - DX9_CONST_BUILTINS;
            const Dx9MaterialConstant* first = DrawConstants(item);
            const Dx9MaterialConstant* end = first + item->constantCount;
            const Dx9MaterialConstant* found =
                std::lower_bound(first, end, index,
                                 [](const Dx9MaterialConstant& c, uint32_t i) { return c.index < i; });
            if (found != end && found->index == index)
                std::memcpy(value, found->value, sizeof value);
            else if (index < deviceCount && deviceValues)
                std::memcpy(value, deviceValues[index].words, sizeof value);
        } else if (id == DX9_CONST_LIGHT_AMBIENT) {
            std::memcpy(value, sel.ambient, sizeof value);
        } else if (id == DX9_CONST_LIGHT_DIR_DIFFUSE0) {
            if (sel.dirCount && !(item->materialFlags & kDrawNoDirectional))
                std::memcpy(value, context->lights[sel.dirSlots[0]].diffuseColor, sizeof value);
        } else if (id == DX9_CONST_LIGHT_DIR_DIR0) {
            if (sel.dirCount)
                std::memcpy(value, context->lights[sel.dirSlots[0]].position, 12);
        } else if (id == DX9_CONST_MODEL_COLOR) {
            ColorVector(value, item->color);
        } else if (id == DX9_CONST_HAZE_COLOR) {
            std::memcpy(value, context->hazeColorVec, sizeof value);
        } else {
            // Other ids have no value here and their register is left as it is.
            continue;
        }
        Dx9SetPixelConstant(context, reg, value);
    }
}

void SetTexTransforms(Dx9Context* context, Dx9Selected& sel, const DxDrawRecord& record,
                      const uint32_t* codes, const uint32_t* words) {
    // Sends the texture matrices of a pass. codes and words hold one entry per texture coordinate;
    // a word of 0xFFFFFFFF means that the coordinate has no transform.
    ASSERT_TEXT(sel.texCoordCount <= 7, "selected->texCoordCount <= arrsize(sourceCoords3d)");
    // One bit per coordinate that needs a 3D matrix: coordinates 0 and 2 give 5.
    uint32_t flags3d = 0;
    for (uint32_t i = 0; i < sel.texCoordCount; ++i)
        if (codes[i] & DX9_TEXGEN_MATRIX_3D)
            flags3d |= 1u << i;
    const float* matrices = nullptr;
    context->callbacks.modelGetTextureMatrices(record.item->modelId, sel.texCoordCount, words,
                                               flags3d, &matrices);
    for (uint32_t i = 0; i < sel.texCoordCount; ++i) {
        // Coordinates are skipped without closing the gap, so the matrix of coordinate i is at 16
        // * i whether or not those before it were used.
        int32_t word = sel.registers[DX9_CONST_TEX_TRANS0 + i];
        if (words[i] == 0xFFFFFFFF || word == -1)
            continue;
        float t[16];
        Transposed(t, matrices + 16 * size_t(i));
        Dx9SetVertexConstants(context, word, t, 4);
    }
}

float Clamped(float v) {
    // The negated comparison is true for NaN as well as for values below -1, so both are sorted
    // out here: -3 gives -1 and NaN gives 0. A value of 2.5 reaches the last line and gives 1.
    if (!(v >= -1.0f))
        return v != v ? 0.0f : -1.0f;  // NaN: no perturbation
    return v > 1.0f ? 1.0f : v;
}

void SetPerturbMatrices(Dx9Context* context, const DxDrawRecord& record, uint32_t count,
                        const uint32_t* words) {
    // Sends the 2x2 bump matrices straight to the texture stages, with no shadow copy to compare.
    // Words that are 0xFFFFFFFF or lack bit 0x100 have no such matrix.
    const float* m = nullptr;
    context->callbacks.modelGetPerturbMatrices(record.item->modelId, count, words, &m);
    IDirect3DDevice9* device = context->device;
    for (uint32_t j = 0; j < count; ++j) {
        if (words[j] == 0xFFFFFFFF || !(words[j] & 0x100))
            continue;
        const float* p = m + 4 * size_t(j);
        uint32_t first;
        std::memcpy(&first, p, 4);
        // This bit pattern is a NaN, which Clamped would quietly turn into 0, so it has to be
        // tested before the clamping.
        ASSERT_TEXT(first != 0xFFFFFFFF, "*(const dword *)&perturbMatrix[coord][0][0] != (dword)-1");
        // Model data may hold anything: the device takes [-1, 1].
        for (uint32_t k = 0; k < 4; ++k) {
            float v = Clamped(p[k]);
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            // The four matrix entries are consecutive stage states, so k steps through 00, 01, 10
            // and 11 in the order of the floats.
            DX9_CHECK(device->SetTextureStageState(j, D3DTSS_BUMPENVMAT00 + k, bits));
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- constants

void Dx9SetVertexConstant(Dx9Context* context, int32_t word, const float* value) {
    // The bound shader has no such constant. Callers can therefore pass entries of the register
    // table without testing them.
    if (word == -1)
        return;
    uint32_t r = uint32_t(word) & 0xFFFF;
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    // Precompiled shaders name their own registers: one outside the
    // shadowed range is sent as it is.
    if (r >= SHADER_MAX_VS_CONST) {
        context->device->SetVertexShaderConstantF(r, value, 1);
        return;
    }
    // Compares bits, so a -0 in place of +0 is sent and an unchanged NaN is not. The shadow is
    // right only as long as these registers are written through these setters.
    if (std::memcmp(s->vsConstShadow[r], value, 16) == 0)
        return;
    std::memcpy(s->vsConstShadow[r], value, 16);
    context->device->SetVertexShaderConstantF(r, value, 1);
}

void Dx9SetVertexConstants(Dx9Context* context, int32_t word, const float* values,
                           uint32_t available) {
    if (word == -1)
        return;
    uint32_t r = uint32_t(word) & 0xFFFF;
    // The shader may declare fewer registers than the caller has. A word of 0x00030008 with four
    // available sends registers 8 to 10; the fourth row of a transposed matrix is then left out.
    uint32_t n = std::min(uint32_t(word) >> 16, available);
    if (!n)
        return;
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    if (r >= SHADER_MAX_VS_CONST || r + n > SHADER_MAX_VS_CONST) {
        context->device->SetVertexShaderConstantF(r, values, n);
        return;
    }
    // The run is compared as a whole: one changed float sends all n registers again.
    if (std::memcmp(s->vsConstShadow[r], values, 16 * size_t(n)) == 0)
        return;
    std::memcpy(s->vsConstShadow[r], values, 16 * size_t(n));
    context->device->SetVertexShaderConstantF(r, values, n);
}

void Dx9SetPixelConstant(Dx9Context* context, uint32_t reg, const float* value) {
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    // Only the first eight pixel constants have a shadow. Higher ones go to the device on every
    // call.
    if (reg >= 8) {
        context->device->SetPixelShaderConstantF(reg, value, 1);
        return;
    }
    float* shadow = s->psConstShadow[reg];
    bool same = true;
    for (unsigned c = 0; c < 4; ++c)
        same = same && shadow[c] == value[c];  // -0 equals +0, a NaN differs
    if (same)
        return;
    std::memcpy(shadow, value, 16);
    context->device->SetPixelShaderConstantF(reg, value, 1);
}

// ---------------------------------------------------------------- matrices

void Dx9MatrixMultiply(float* out, const float* a, const float* b) {
    // Row-major product of a and b. out must not overlap either input, because its elements are
    // written while the inputs are still being read; callers go through a temporary where they
    // need the result in place.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * r + k] * b[4 * k + c];
            out[4 * r + c] = sum;
        }
}

void Dx9MatrixTranspose(float* m) {
    // Swaps above the diagonal only. Visiting both halves would swap each pair twice and change
    // nothing.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(m[4 * r + c], m[4 * c + r]);
}

void Dx9Vec4Scale(float* out, const float* v, float s) {
    // Works element by element, so out may be the same array as v.
    for (int i = 0; i < 4; ++i)
        out[i] = v[i] * s;
}

void Dx9MatrixInverse(float* m) {
    // Cofactors in double precision; the adjugate is their transpose.
    double a[16], inv[16];
    // Inverts m in place. There is no error result: a singular matrix comes back as all zeros.
    for (int i = 0; i < 16; ++i)
        a[i] = m[i];
    // Determinant of the 3x3 matrix that is left when one row and one column are struck out,
    // gathered in row order.
    auto minor3 = [&](int row, int col) {
        double s[9];
        int k = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (r != row && c != col)
                    s[k++] = a[4 * r + c];
        return s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) +
               s[2] * (s[3] * s[7] - s[4] * s[6]);
    };
    double det = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // The sign alternates like a chessboard, so (0, 1) gets -1. Storing at [c][r]
            // transposes at the same time, and the first row's cofactors also give the
            // determinant.
            double cof = ((r + c) & 1 ? -1.0 : 1.0) * minor3(r, c);
            inv[4 * c + r] = cof;
            if (r == 0)
                det += a[c] * cof;
        }
    // Singular relative to the matrix's own scale: the determinant against
    // the product of its row lengths (1 for a rotation, whatever the sign;
    // a large orthographic projection keeps its small determinant).
    double scale = 1;
    // A diagonal of 0.001, 0.001, 0.001, 1 has a determinant of 1e-9, but its row lengths multiply
    // to 1e-9 too. The ratio is 1 and the matrix is inverted.
    for (int r = 0; r < 4; ++r)
        scale *= std::sqrt(a[4 * r] * a[4 * r] + a[4 * r + 1] * a[4 * r + 1] +
                           a[4 * r + 2] * a[4 * r + 2] + a[4 * r + 3] * a[4 * r + 3]);
    // Written as a negated comparison so that a NaN determinant, and a zero row with 0 against 0,
    // count as singular as well.
    if (!(std::fabs(det) > 1e-7 * scale) || !std::isfinite(det)) {
        std::fill(m, m + 16, 0.0f);
        return;
    }
    for (int i = 0; i < 16; ++i)
        m[i] = float(inv[i] / det);
}

void Dx9DrawFoldClipPlane(float* projection, const float* view, const float* plane) {
    // Changes projection so that the near plane cuts along the given plane. The plane is carried
    // into clip space by the inverse transpose of view times projection, giving q. projection must
    // be the plain one on entry, since a second call would fold on top of the first.
    float m[16];
    Dx9MatrixMultiply(m, view, projection);
    Dx9MatrixInverse(m);
    Dx9MatrixTranspose(m);
    float q[4];
    for (int c = 0; c < 4; ++c)
        q[c] = plane[0] * m[c] + plane[1] * m[4 + c] + plane[2] * m[8 + c] + plane[3] * m[12 + c];
    // An identity whose third column is q leaves x, y and w alone and makes z the dot product of
    // the clip position with q. Direct3D drops what has z below 0, which is the far side of the
    // plane. Depth values change with it, so passes compared by EQUAL must share the same folded
    // projection.
    float k[16];
    std::memcpy(k, kIdentity, sizeof k);
    for (int r = 0; r < 4; ++r)
        k[4 * r + 2] = q[r];
    float folded[16];
    Dx9MatrixMultiply(folded, projection, k);
    std::memcpy(projection, folded, sizeof folded);
}

// ---------------------------------------------------------------- the batch

void Dx9DrawResetState(Dx9Context* context) {
    // Sets the remembered state without touching the device, so it belongs where the device itself
    // holds these values, or where the remembered value forces a new setting.
    Dx9Selected& sel = context->selected;
    Dx9Selected fresh{};
    fresh.cameraPosition[3] = 1;
    // Matches none of the masks 0, 8 and 15 that a draw can ask for, so the first draw sets the
    // mask.
    fresh.colorWrite = 0xFFFFFFFF;
    fresh.textureFactor = 0xFFFFFFFF;
    fresh.depthFunc = kCmpLessEqual;
    fresh.depthWrite = 1;
    fresh.depthEnable = 1;
    // No draw should match this id, so the first one fetches its camera matrices.
    fresh.frustum = 0xFFFFFFFF;
    std::fill(std::begin(fresh.dirSlots), std::end(fresh.dirSlots), -1);
    std::fill(std::begin(fresh.pointSlots), std::end(fresh.pointSlots), -1);
    std::fill(std::begin(fresh.registers), std::end(fresh.registers), -1);
    sel = fresh;
    context->lastAmbient = 0;
}

void Dx9DrawForgetVertexFormat(Dx9Context* context) {
    // The shader state may not exist yet, and then there is no format to forget.
    if (context->shaderState)
        context->shaderState->curVertexFormat = 0;
}

// Draws one batch. It opens the scene if needed, uploads everything, then runs the passes and
// unbinds what it bound. It returns DX9_OK, the error of Dx9BeginScene, DX9_DEVICE_LOST, or
// DX9_TARGET_FAILED when a reset is pending.
uint32_t Dx9DrawBatch(Dx9Context* context, const DdiCmdDrawBatch* batch) {
    ASSERT_TEXT(context && context->device, "context->device");
    if (!context->inScene) {
        uint32_t result = Dx9BeginScene(context);
        if (result)
            return result;
    }
    if (context->devLost)
        return DX9_DEVICE_LOST;
    IDirect3DDevice9* device = context->device;
    if (batch->ambient != context->lastAmbient) {
        context->lastAmbient = batch->ambient;
        DX9_CHECK(device->SetRenderState(D3DRS_AMBIENT, batch->ambient));
    }
    BuildRecords(context, batch);
    // Tested before needReset, so a batch without draws succeeds even while a reset is pending.
    if (s_records.empty())
        return DX9_OK;
    if (context->needReset)
        return DX9_TARGET_FAILED;

    Dx9ShaderState* state = Dx9ShaderStateOf(context);
    Dx9Selected& sel = context->selected;
    // Stays raised until the loop is over. The loop is left by break or by its condition, not by
    // return, so the flag and the bindings are cleared on each way out.
    context->drawInBatch = 1;
    uint32_t drawCalls = 0, firstPassBindings = 0, bindings = 0;
    // Starts true so that the first record opens a new run.
    bool passDone = true;
    uint32_t pass = 0;
    int32_t runStart = -1;
    int32_t current = s_first;
    Dx9PassOutputs out{};
    while (!context->devLost) {
        const DxDrawRecord* record = current >= 0 ? &s_records[size_t(current)] : nullptr;
        sel.item = record ? record->item : nullptr;
        if (record) {
            ASSERT_TEXT(sel.item, "!curr || selected->item");
            ASSERT_TEXT(record->shader, "!curr || curr->shader");
        }
        bool passChanged = false;
        bool skip = false;
        // A run ends at a record with another material command or at the end of the chain. For two
        // draws and two passes the loop goes 0, 1, end, back to 0 with pass 1, then 1, end, and
        // stops. Materials are compared by pointer, so equal contents in two commands still make
        // two runs.
        if (!record || record->shader != sel.shader) {
            passChanged = true;
            if (passDone) {
                if (!record)
                    break;
                sel.shader = record->shader;
                pass = 0;
                runStart = current;
            } else {
                // The material has passes left: go back to the first draw of the run and take the
                // record from there, because the one just reached belongs to the next run or is
                // null.
                ++pass;
                current = runStart;
                record = &s_records[size_t(current)];
                sel.item = record->item;
            }
            ASSERT_TEXT(sel.shader, "selected->shader");
            ASSERT_TEXT(sel.item, "selected->item");
            uint32_t last = 0;
            out = Dx9PassOutputs{};
            if (!Dx9ShaderApplyPass(context, sel.shader->materialDataId, pass, &out, &last)) {
                passDone = true;
                sel.shader = nullptr;
                skip = true;
            } else {
                // last is set by the shader code on the material's final pass, and decides what
                // happens when the run ends.
                passDone = last != 0;
                sel.samplerCount = out.samplerCount;
                sel.texCoordCount = out.texCoordCount;
            }
        }
        if (!skip && record->vertices) {
            const DdiCmdDraw* item = record->item;
            const uint32_t materialFlags = sel.shader->dataFlags;
            // Textures.
            if (passChanged || record->material != sel.material || pass != sel.pass) {
                sel.pass = pass;
                sel.material = record->material;
                ASSERT_TEXT(record->material, "curr->material");
                uint32_t layerCount = 0;
                const uint32_t* layers = nullptr;
                context->callbacks.textureSetGetTextures(record->material->textureSetId,
                                                         &layerCount, &layers);
                uint32_t ids[DX9_SAMPLER_STAGES];
                ASSERT_TEXT(sel.samplerCount <= DX9_SAMPLER_STAGES,
                            "samplerCount <= SHADER_MAX_STAGES");
                for (uint32_t i = 0; i < sel.samplerCount; ++i) {
                    // The pass names its textures by layer, and the draw's texture set turns a
                    // layer into a texture id. With layers {7, 9}, a sampler that asks for layer 1
                    // gets id 9. 0xFFFFFFFF leaves the sampler without a texture.
                    uint32_t layer = out.textures[i];
                    if (layer == 0xFFFFFFFF) {
                        ids[i] = DDI_INVALID_ID;
                        continue;
                    }
                    ASSERT_TEXT(layer < layerCount, "layer < layerCount");
                    ids[i] = layers[layer];
                }
                Dx9TextureBindSamplers(context, sel.samplerCount, ids, record->material->depth);
                ++bindings;
                if (pass == 0)
                    ++firstPassBindings;
            }
            // Lights.
            uint32_t code = Dx9BufferGetFvf(record->vertices);
            // Vertices that carry their own diffuse colour are not lit, even if the material asks
            // for it.
            bool lit = (materialFlags & kMatLit) && !(code & D3DFVF_DIFFUSE);
            if (lit) {
                GatherLights(context, sel);
            } else {
                sel.dirCount = sel.pointCount = 0;
            }
            // The order is fixed from both sides: the light counts take part in choosing the
            // shader, so lights are gathered before, and sel.registers is filled here, so the
            // vertex constants are set after.
            Dx9ShaderBindVertexShader(context, sel.shader->materialDataId, item->materialFlags, pass, code,
                                      sel.dirCount, sel.pointCount, DrawConstants(item),
                                      item->constantCount, sel.registers);
            if (lit)
                SetLightConstants(context, sel);
            // Colour writes and the texture factor.
            uint32_t colorWrite = (out.passFlags & DX9_PASS_NO_COLOR)     ? 0
                                  : (out.passFlags & DX9_PASS_ALPHA_ONLY) ? 8
                                                                          : 15;
            if (colorWrite != sel.colorWrite) {
                sel.colorWrite = colorWrite;
                device->SetRenderState(D3DRS_COLORWRITEENABLE, colorWrite);
            }
            // The zero factor takes precedence over the draw's colour. A material with neither bit
            // leaves the factor as it is.
            if (materialFlags & kMatFactorZero) {
                if (sel.textureFactor != 0) {
                    sel.textureFactor = 0;
                    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0);
                }
            } else if ((materialFlags & kMatFactorColor) && item->color != sel.textureFactor) {
                sel.textureFactor = item->color;
                device->SetRenderState(D3DRS_TEXTUREFACTOR, item->color);
            }
            if (sel.registers[DX9_CONST_MODEL_COLOR] != -1) {
                float color[4];
                ColorVector(color, item->color);
                Dx9SetVertexConstant(context, sel.registers[DX9_CONST_MODEL_COLOR], color);
            }
            // Fog and multisampling.
            uint32_t fog = item->materialFlags | (context->hazeEnabled ? 0u : kDrawNoFog);
            if (fog != sel.fogFlags) {
                uint32_t changed = fog ^ sel.fogFlags;
                sel.fogFlags = fog;
                if (changed & kDrawNoFog)
                    DX9_CHECK(device->SetRenderState(D3DRS_FOGENABLE, (fog & kDrawNoFog) ? 0 : 1));
                if ((changed & kDrawNoMsaa) && context->msaaType)
                    DX9_CHECK(device->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS,
                                                     (fog & kDrawNoMsaa) ? 0 : 1));
            }
            SetDepthState(context, sel, materialFlags, out.passFlags, item->materialFlags);
            Dx9SetVertexConstant(context, sel.registers[DX9_CONST_HAZE_COLOR],
                                 context->hazeColorVec);
            Dx9SetVertexConstant(context, sel.registers[DX9_CONST_HAZE_HEIGHT],
                                 context->hazeHeightParams);
            Dx9SetVertexConstant(context, sel.registers[DX9_CONST_HAZE_PARAMS],
                                 context->hazeParams);
            SetTransforms(context, sel, *record);
            if (out.pixelConstants)
                SetPixelConstants(context, sel, *out.pixelConstants);
            if (sel.registers[DX9_CONST_TIME] != -1) {
                // The remainder is taken on the integer, before the conversion to float, so no
                // precision is lost there. The division gives seconds.
                float t = float(FileTime() % kEightHours) / 10000000.0f;
                const float time[4] = {t, t, t, t};
                Dx9SetVertexConstant(context, sel.registers[DX9_CONST_TIME], time);
            }
            if (out.passFlags & DX9_PASS_TEX_TRANSFORMS)
                SetTexTransforms(context, sel, *record, out.texCoordCodes, out.texTransforms);
            if (out.passFlags & DX9_PASS_PERTURB)
                SetPerturbMatrices(context, *record, sel.texCoordCount, out.texTransforms);
            Dx9BufferSelectVertices(context, &sel, record->vertices);
            HRESULT hr;
            if (record->indices) {
                Dx9BufferSelectIndices(context, &sel, record->indices);
                uint32_t startIndex = 0, indexCount = 0, baseVertex = 0, elements = 0;
                Dx9BufferGetRange(record->indices, &startIndex, &indexCount);
                // Indices count from the start of the draw's own vertices; the device adds
                // baseVertex to reach their place in the shared buffer.
                Dx9BufferGetRange(record->vertices, &baseVertex, &elements);
                hr = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, int(baseVertex), 0,
                                                  record->vertexCount, startIndex,
                                                  indexCount / 3);
            } else {
                // Without indices, every three vertices in a row form a triangle.
                uint32_t start = 0, count = 0;
                Dx9BufferGetRange(record->vertices, &start, &count);
                hr = device->DrawPrimitive(D3DPT_TRIANGLELIST, start, count / 3);
            }
            // Noted here and acted on after the record is done: the loop ends and the caller gets
            // DX9_TARGET_FAILED.
            if (hr == D3DERR_DRIVERINTERNALERROR)
                context->needReset = 1;
            ++drawCalls;
        }
        current = record->next;
        if (context->needReset)
            break;
    }

    // The device keeps references to what is bound, so buffers, textures and shaders are let go
    // here. The remembered pointers are cleared with them, or the next batch would take them for
    // still bound.
    DX9_CHECK(device->SetStreamSource(0, nullptr, 0, 0));
    DX9_CHECK(device->SetIndices(nullptr));
    context->drawInBatch = 0;
    Dx9TextureUnbindAll(context);
    device->SetPixelShader(nullptr);
    device->SetVertexShader(nullptr);
    // material and shader point into this batch's commands. A later batch could lie at the same
    // address and would wrongly compare as unchanged.
    sel.material = nullptr;
    sel.indexBuffer = nullptr;
    sel.shader = nullptr;
    sel.vertexBuffer = nullptr;
    state->curVertexShader = nullptr;
    state->curPixelShader = nullptr;
    sel.frustum = 0xFFFFFFFF;
    // Reported even if the loop broke off early. Texture bindings of first passes are counted as
    // materials, those of all passes as material passes.
    context->callbacks.perfCounterAdd(GR_COUNTER_DRAW_CALLS, drawCalls);
    context->callbacks.perfCounterAdd(GR_COUNTER_MATERIALS, firstPassBindings);
    context->callbacks.perfCounterAdd(GR_COUNTER_MATERIAL_PASSES, bindings);
    return context->needReset ? DX9_TARGET_FAILED : DX9_OK;
}
