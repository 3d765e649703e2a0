// Vertex codes, their conversion and the registry of fast paths.
//
// One routine converts one vertex for any pair of codes. The general loop
// calls it with codes known only at run time; each fast path is the same
// routine instantiated with its codes as constants, so the compiler folds
// the element tests and offsets away and the two cannot disagree on a
// single byte.
#include "engine/gr/grfvf.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"

// The float array handed to DdiVertexConvert is reinterpreted as an array of GrMatrix, so the
// record size is part of that interface: twelve floats of m plus the flags word, 52 bytes. A field
// added to GrMatrix would make the second and later matrices be read from the wrong place.
static_assert(sizeof(GrMatrix) == 52, "transform records are 13 words");

namespace {

// Sizes by lookup, indexed by groups of code bits: SIZE_LOW by bits 0-3, SIZE_MID by bits 4-6,
// SIZE_SETS by four texture set bits at a time. The entries must agree with ElementBytes, or
// strides and element offsets drift apart: SIZE_LOW[7] is position 12 + group 4 + normal 12 = 28.
constexpr uint8_t SIZE_LOW[16] = {0, 12, 4, 16, 12, 24, 16, 28, 4, 16, 8, 20, 16, 28, 20, 32};
constexpr uint8_t SIZE_MID[8] = {0, 12, 12, 24, 12, 24, 24, 36};
constexpr uint8_t SIZE_SETS[16] = {0, 8, 8, 16, 8, 16, 16, 24, 8, 16, 16, 24, 16, 24, 24, 32};

// Valid for bits 0-6 only. A texture set takes 8 bytes and is handled apart.
constexpr uint32_t ElementBytes(uint32_t bit) {
    return (bit == GR_FVF_GROUP || bit == GR_FVF_DIFFUSE) ? 4 : 12;
}

// Elements lie in ascending order of their bits, so an offset is the sum of the sizes of the
// present elements below the bit. For the normal (bit 4) in 0x107 that is position 12 + group 4 =
// 16. The bit itself need not be set; the result is then where the element would go.
constexpr uint32_t OffsetOf(uint32_t code, uint32_t bit) {
    uint32_t offset = 0;
    for (uint32_t b = 1; b < bit; b <<= 1)
        if (code & b)
            offset += ElementBytes(b);
    return offset;
}

// These helpers go through memcpy because vertices are plain bytes: a cast to float* would break
// aliasing rules and could assume an alignment the buffer lacks.
inline float LoadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

inline void StoreFloat(uint8_t* p, float f) {
    std::memcpy(p, &f, 4);
}

inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline void StoreWord(uint8_t* p, uint32_t w) {
    std::memcpy(p, &w, 4);
}

inline CVector3 LoadVector(const uint8_t* p) {
    return {LoadFloat(p), LoadFloat(p + 4), LoadFloat(p + 8)};
}

inline void StoreVector(uint8_t* p, const CVector3& v) {
    StoreFloat(p, v.x);
    StoreFloat(p + 4, v.y);
    StoreFloat(p + 8, v.z);
}

inline CVector3 TurnPoint(const GrMatrix& m, const CVector3& p) {
    return {m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z + m.m[0][3],
            m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z + m.m[1][3],
            m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z + m.m[2][3]};
}

// Leaves out the translation column, which must not move a direction. The result is not
// normalised, so a scaling matrix changes its length.
inline CVector3 TurnDirection(const GrMatrix& m, const CVector3& v) {
    return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z,
            m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
            m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}

// The two codes of a conversion with their element offsets, worked out once
// per run (at compile time for a fast path).
struct Layout {
    uint32_t d, s;
    uint32_t dest[8], source[8];  // bits 0-6, then texture set 0
};

// Maps a code bit to its index in the Layout arrays: bits 0-6 by position, the first texture set
// to 7. The later sets have no slot and are reached by adding 8 bytes each.
constexpr unsigned Slot(uint32_t bit) {
    return bit == GR_FVF_TEXCOORD0 ? 7 : unsigned(__builtin_ctz(bit));
}

// Offsets are filled in for absent elements too, so an entry means something only if its bit is
// set in the code. ConvertVertex and its helpers test the bit first.
constexpr Layout MakeLayout(uint32_t d, uint32_t s) {
    Layout layout{d, s, {}, {}};
    for (unsigned i = 0; i < 7; ++i) {
        layout.dest[i] = OffsetOf(d, 1u << i);
        layout.source[i] = OffsetOf(s, 1u << i);
    }
    layout.dest[7] = OffsetOf(d, GR_FVF_TEXCOORD0);
    layout.source[7] = OffsetOf(s, GR_FVF_TEXCOORD0);
    return layout;
}

// A direction or colour element present in d.
[[gnu::always_inline]] inline void ConvertElement(const Layout& L, uint32_t bit,
                                                  bool transforming, uint8_t* dst,
                                                  const uint8_t* src, const GrMatrix* m) {
    if (!(L.d & bit))
        return;
    uint8_t* out = dst + L.dest[Slot(bit)];
    uint32_t bytes = ElementBytes(bit);
    // An element the source lacks becomes zeros, so each byte of the destination element is
    // defined whatever the buffer held before.
    if (!(L.s & bit))
        std::memset(out, 0, bytes);
    else if (transforming)
        StoreVector(out, TurnDirection(*m, LoadVector(src + L.source[Slot(bit)])));
    else
        std::memcpy(out, src + L.source[Slot(bit)], bytes);
}

// One packed word of the tangent frame from a source direction.
[[gnu::always_inline]] inline void PackElement(const Layout& L, uint32_t bit, bool transforming,
                                               uint8_t* out, const uint8_t* src,
                                               const GrMatrix* m) {
    // The caller must have checked that the source holds this direction. It is turned before
    // packing because the packed bytes can no longer be multiplied by a matrix.
    CVector3 v = LoadVector(src + L.source[Slot(bit)]);
    if (transforming)
        v = TurnDirection(*m, v);
    StoreWord(out, GrFvfPackVector(v));
}

// One vertex of source code s into dest code d; the strides are the
// callers'. With constant codes every test folds away.
[[gnu::always_inline]] inline void ConvertVertex(const Layout& L, bool transforming,
                                                 uint8_t* dst, const uint8_t* src,
                                                 const GrMatrix* transforms) {
    const uint32_t d = L.d, s = L.s;
    const GrMatrix* m = nullptr;
    // A grouped source picks its matrix by the low byte of the group word, so at most 256 can be
    // addressed; without groups matrix 0 serves the whole run. When not transforming, m stays null
    // and nothing below reads it.
    if (transforming)
        m = (s & GR_FVF_GROUP)
                ? &transforms[LoadWord(src + L.source[Slot(GR_FVF_GROUP)]) & 0xFF]
                : &transforms[0];
    if (d & GR_FVF_POSITION) {
        uint8_t* out = dst + L.dest[Slot(GR_FVF_POSITION)];
        if (s & GR_FVF_POSITION) {
            const uint8_t* in = src + L.source[Slot(GR_FVF_POSITION)];
            if (transforming)
                StoreVector(out, TurnPoint(*m, LoadVector(in)));
            else
                std::memcpy(out, in, 12);
        } else {
            std::memset(out, 0, 12);
        }
    }
    if (d & GR_FVF_GROUP) {
        uint8_t* out = dst + L.dest[Slot(GR_FVF_GROUP)];
        if (s & GR_FVF_GROUP)
            std::memcpy(out, src + L.source[Slot(GR_FVF_GROUP)], 4);
        else
            std::memset(out, 0, 4);
    }
    ConvertElement(L, GR_FVF_NORMAL, transforming, dst, src, m);
    ConvertElement(L, GR_FVF_DIFFUSE, false, dst, src, m);
    ConvertElement(L, GR_FVF_TANGENT, transforming, dst, src, m);
    ConvertElement(L, GR_FVF_BITANGENT, transforming, dst, src, m);
    if (d & GR_FVF_TANGENT_FRAME) {
        uint8_t* out = dst + L.dest[Slot(GR_FVF_TANGENT_FRAME)];
        constexpr uint32_t FRAME_PARTS = GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT;
        // A frame that is already packed takes precedence. Otherwise it is built only if normal,
        // tangent and bitangent are all there, one word each in that order; with any of them
        // missing the whole frame is zero.
        if (s & GR_FVF_TANGENT_FRAME) {
            std::memcpy(out, src + L.source[Slot(GR_FVF_TANGENT_FRAME)], 12);
        } else if ((s & FRAME_PARTS) == FRAME_PARTS) {
            PackElement(L, GR_FVF_NORMAL, transforming, out, src, m);
            PackElement(L, GR_FVF_TANGENT, transforming, out + 4, src, m);
            PackElement(L, GR_FVF_BITANGENT, transforming, out + 8, src, m);
        } else {
            std::memset(out, 0, 12);
        }
    }
#pragma GCC unroll 8
    for (unsigned t = 0; t < GR_FVF_TEXCOORD_SETS; ++t) {
        uint32_t bit = GR_FVF_TEXCOORD0 << t;
        if (!(d & bit))
            continue;
        // Set t is placed 8 * t bytes after the first, which presumes that the sets below it are
        // present as well: codes must fill their sets from 0 upwards.
        uint8_t* out = dst + L.dest[Slot(GR_FVF_TEXCOORD0)] + 8 * t;
        if (s & bit)
            std::memcpy(out, src + L.source[Slot(GR_FVF_TEXCOORD0)] + 8 * t, 8);
        else
            std::memset(out, 0, 8);
    }
}

// D and S are the destination and source codes, T is 1 if matrices are applied. Constructing an
// instance registers it through the base class, so an instance must live as long as lookups can
// return it.
template <uint32_t D, uint32_t S, uint32_t T>
class CFastPath final : public CIGrFvfFastPath {
public:
    CFastPath() : CIGrFvfFastPath(D, S, T) {}
    void Convert(uint8_t* dest, uint8_t* destTerm, const uint8_t* source, unsigned count,
                 const GrMatrix* transforms) const override {
        constexpr uint32_t DEST_SIZE = GrFvfComputeVertexSize(D);
        constexpr uint32_t SOURCE_SIZE = GrFvfComputeVertexSize(S);
        static constexpr Layout LAYOUT = MakeLayout(D, S);
        for (unsigned i = 0; i < count; ++i) {
            ConvertVertex(LAYOUT, T != 0, dest, source, transforms);
            dest += DEST_SIZE;
            source += SOURCE_SIZE;
        }
        // destTerm was computed by the caller from the lookup tables, while the loop advanced by
        // GrFvfComputeVertexSize. The check therefore catches a disagreement between the two ways
        // of sizing a vertex.
        ASSERT_TEXT(dest == destTerm, "dest == destTerm");
    }
};

// The table serves lookup by key, the array enumeration by index in order of registration. A count
// of 0 also means that the table has not been initialised yet.
struct Registry {
    CHashTable<CIGrFvfFastPath> table;
    const CIGrFvfFastPath* paths[64] = {};
    unsigned count = 0;
};

// Built on first use, which is inside the constructor of the first path. Being complete before
// that path is, it is also destroyed after it at exit.
Registry& GetRegistry() {
    static Registry s_registry;
    return s_registry;
}

// Each set of template arguments has its own static, so a path is constructed once and keeps its
// address until exit, as the pointers in the registry require.
template <uint32_t D, uint32_t S, uint32_t T>
void FvfRegister() {
    static CFastPath<D, S, T> s_path;
}

}  // namespace

// For 0x305 this adds 24 for position and normal, 0 for the middle bits and 16 for two texture
// sets: 40 bytes.
uint32_t GrFvfGetVertexSize(uint32_t code) {
    return SIZE_LOW[code & 0xF] + SIZE_MID[(code >> 4) & 7] + SIZE_SETS[(code >> 8) & 0xF] +
           SIZE_SETS[(code >> 12) & 0xF];
}

uint32_t GrFvfGetOffset(uint32_t code, uint32_t bit) {
    ASSERT(bit && bit <= GR_FVF_TANGENT_FRAME && !(bit & (bit - 1)));
    return OffsetOf(code, bit);
}

uint32_t GrFvfGetTexCoordOffset(uint32_t code, unsigned texCoord) {
    ASSERT(texCoord < GR_FVF_TEXCOORD_SETS);
    return OffsetOf(code, GR_FVF_TEXCOORD0) + 8 * texCoord;
}

// A group word is added only for more than one group: with one, matrix 0 is used without an index.
// Normals, one texture set and two groups give 12 + 4 + 12 + 8 = 36 bytes.
void GrFvfMake(int withNormals, unsigned texCount, unsigned groupCount, uint32_t* code,
               uint32_t* size) {
    ASSERT(texCount <= GR_FVF_TEXCOORD_SETS);
    uint32_t fvf = GR_FVF_POSITION | GR_FVF_TEXCOORDS(texCount);
    if (withNormals)
        fvf |= GR_FVF_NORMAL;
    if (groupCount > 1)
        fvf |= GR_FVF_GROUP;
    *code = fvf;
    *size = GrFvfGetVertexSize(fvf);
}

uint32_t GrFvfPackVector(const CVector3& v) {
    // The product is exact in double; the sum is rounded once to double and
    // then to single precision, and bits 15-22 of that single are the byte.
    auto pack = [](float c) {
        // Maps -1..1 into the range from just above 1 to just below 2, where the exponent of a
        // single is constant and the top mantissa bits count evenly: -1 gives 0, 0 gives 128, 1
        // gives 255. The factor is slightly under a half to keep 1 from reaching 2.0, where the
        // byte would wrap to 0; components just above 1 do wrap, so pass unit vectors.
        float biased = float(double(c) * 0.4999995231628418 + 1.5);
        uint32_t bits;
        std::memcpy(&bits, &biased, 4);
        return (bits >> 15) & 0xFF;
    };
    // x is in bits 16-23, y in 8-15, z in 0-7 and the top byte is 0: (0, 0, 1) packs to 0x8080FF.
    return pack(v.x) << 16 | pack(v.y) << 8 | pack(v.z);
}

CIGrFvfFastPath::CIGrFvfFastPath(uint32_t destFvf, uint32_t sourceFvf, uint32_t transform)
    : GrFvfPathKey{destFvf, sourceFvf, transform} {
    // Dropping the groups without applying matrices is refused: Convert turns transforming on for
    // such a pair, so a path registered under 0 would not be found.
    ASSERT_TEXT(transform || (destFvf & GR_FVF_GROUP) || !(sourceFvf & GR_FVF_GROUP),
                "transform || (destFvf & GR_FVF_GROUP) || !(sourceFvf & GR_FVF_GROUP)");
    Registry& registry = GetRegistry();
    // The first registration sets up the table, telling it where the link lies inside a path. This
    // has to precede Find and Add below.
    if (!registry.count)
        registry.table.Init(MemberOffset(&CIGrFvfFastPath::m_link));
    ASSERT(registry.count < 64);
    ASSERT_TEXT(!registry.table.Find(static_cast<const GrFvfPathKey&>(*this)), "unique fast path");
    registry.table.Add(this, GetHash());
    registry.paths[registry.count++] = this;
}

// Call before converting to have the fast paths; without it conversions still work through the
// general loop. The order of the lines fixes the indices of GrFvfGetFastPath. A new line needs a
// unique triple, and with a last argument of 1 a destination without the group bit, since Convert
// asserts that before it looks for a path. The registry holds 64.
void GrFvfStartup() {
    static bool s_done;
    if (s_done)
        return;
    s_done = true;
    FvfRegister<0x1, 0x5, 0>();
    FvfRegister<0x5, 0x1, 0>();
    FvfRegister<0x5, 0x7, 1>();
    FvfRegister<0x101, 0x105, 0>();
    FvfRegister<0x105, 0x101, 0>();
    FvfRegister<0x105, 0x105, 1>();
    FvfRegister<0x101, 0x103, 1>();
    FvfRegister<0x105, 0x107, 1>();
    FvfRegister<0x301, 0x305, 0>();
    FvfRegister<0x305, 0x301, 0>();
    FvfRegister<0x305, 0x305, 1>();
    FvfRegister<0x305, 0x307, 1>();
    FvfRegister<0x701, 0x705, 0>();
    FvfRegister<0x705, 0x701, 0>();
    FvfRegister<0x705, 0x705, 1>();
    FvfRegister<0x705, 0x707, 1>();
    FvfRegister<0xF01, 0xF05, 0>();
    FvfRegister<0xF05, 0xF01, 0>();
    FvfRegister<0xF05, 0xF05, 1>();
    FvfRegister<0xF05, 0xF07, 1>();
    FvfRegister<0x5, 0x105, 0>();
    FvfRegister<0x5, 0x305, 0>();
    FvfRegister<0x5, 0x705, 0>();
    FvfRegister<0x5, 0xF05, 0>();
    FvfRegister<0x5, 0x107, 1>();
    FvfRegister<0x5, 0x307, 1>();
    FvfRegister<0x5, 0x707, 1>();
    FvfRegister<0x5, 0xF07, 1>();
    FvfRegister<0x705, 0x105, 0>();
    FvfRegister<0x705, 0x305, 0>();
    FvfRegister<0x105, 0x305, 0>();
    FvfRegister<0x705, 0x105, 1>();
    FvfRegister<0x705, 0x305, 1>();
    FvfRegister<0x105, 0x305, 1>();
    FvfRegister<0x141, 0x135, 0>();
    FvfRegister<0x341, 0x335, 0>();
    FvfRegister<0x341, 0x337, 1>();
    FvfRegister<0x343, 0x337, 0>();
    FvfRegister<0x741, 0x735, 0>();
    FvfRegister<0x741, 0x737, 1>();
    FvfRegister<0x743, 0x737, 0>();
    FvfRegister<0xF41, 0xF37, 1>();
    FvfRegister<0xF43, 0xF37, 0>();
    FvfRegister<0xF41, 0xF35, 0>();
}

const CIGrFvfFastPath* GrFvfFindFastPath(uint32_t destFvf, uint32_t sourceFvf,
                                         uint32_t transform) {
    Registry& registry = GetRegistry();
    // With nothing registered the table is uninitialised and must not be searched.
    if (!registry.count)
        return nullptr;
    return registry.table.Find(GrFvfPathKey{destFvf, sourceFvf, transform});
}

unsigned GrFvfGetFastPathCount() {
    return GetRegistry().count;
}

const CIGrFvfFastPath* GrFvfGetFastPath(unsigned index) {
    ASSERT(index < GetRegistry().count);
    return GetRegistry().paths[index];
}

namespace {

enum class PathChoice { ANY, GENERAL };

// destStart counts vertices, not bytes, and shifts the destination only; source points at the
// first vertex to read. The public entry points differ just in choice.
void Convert(void* dest, unsigned destStart, uint32_t destFvf, const void* source,
             uint32_t sourceFvf, unsigned count, const GrMatrix* transforms, int transform,
             PathChoice choice) {
    uint32_t destSize = GrFvfGetVertexSize(destFvf);
    uint32_t sourceSize = GrFvfGetVertexSize(sourceFvf);
    auto* out = static_cast<uint8_t*>(dest) + size_t(destStart) * destSize;
    uint8_t* term = out + size_t(count) * destSize;
    auto* in = static_cast<const uint8_t*>(source);
    // Equal codes and no transform need no work per vertex. Being a memcpy, this requires that the
    // buffers do not overlap; the test of count avoids calling it for an empty run.
    if (!transform && destFvf == sourceFvf) {
        if (count)
            std::memcpy(out, in, size_t(count) * destSize);
        return;
    }
    // If the destination has no room for the group index, the matrices must be applied now, even
    // when the caller did not ask: 0x107 to 0x105 with transform 0 is looked up as (0x105, 0x107,
    // 1). The reverse is asserted below: transformed output may not keep a group index.
    bool transforming = transform || ((sourceFvf & GR_FVF_GROUP) && !(destFvf & GR_FVF_GROUP));
    ASSERT_TEXT(!transforming || !(destFvf & GR_FVF_GROUP),
                "!transform || !(destFvf & GR_FVF_GROUP)");
    ASSERT(!transforming || transforms);
    if (choice == PathChoice::ANY) {
        if (const CIGrFvfFastPath* path =
                GrFvfFindFastPath(destFvf, sourceFvf, transforming ? 1 : 0)) {
            path->Convert(out, term, in, count, transforms);
            return;
        }
    }
    const Layout layout = MakeLayout(destFvf, sourceFvf);
    for (unsigned i = 0; i < count; ++i) {
        ConvertVertex(layout, transforming, out, in, transforms);
        out += destSize;
        in += sourceSize;
    }
}

}  // namespace

void ConvertFvf(void* dest, unsigned destStart, uint32_t destFvf, const void* source,
                uint32_t sourceFvf, unsigned count, const GrMatrix* transforms, int transform) {
    Convert(dest, destStart, destFvf, source, sourceFvf, count, transforms, transform,
            PathChoice::ANY);
}

// Bypasses the registered paths, so its output can be compared with that of ConvertFvf byte for
// byte. Equal codes without a transform still take the plain copy.
void ConvertFvfGeneral(void* dest, unsigned destStart, uint32_t destFvf, const void* source,
                       uint32_t sourceFvf, unsigned count, const GrMatrix* transforms,
                       int transform) {
    Convert(dest, destStart, destFvf, source, sourceFvf, count, transforms, transform,
            PathChoice::GENERAL);
}

void GrFvfTransformTexCoords(void* buffer, unsigned start, uint32_t code, unsigned texCoord,
                             unsigned count, const GrMatrix& matrix) {
    ASSERT_TEXT(texCoord < GR_FVF_TEXCOORD_COUNT(code),
                "texCoord < GR_FVF_TEXCOORD_COUNT(destFvf)");
    const float m03 = matrix.m[0][3], m13 = matrix.m[1][3];
    // Zero flags mean that the matrix has at most a translation, so with both offsets zero the
    // coordinates would not change and the buffer is left alone.
    if (!matrix.flags && m03 == 0.0f && m13 == 0.0f)
        return;
    uint32_t size = GrFvfGetVertexSize(code);
    uint8_t* p = static_cast<uint8_t*>(buffer) + size_t(start) * size +
                 GrFvfGetTexCoordOffset(code, texCoord);
    for (unsigned i = 0; i < count; ++i, p += size) {
        float u = LoadFloat(p), v = LoadFloat(p + 4);
        // Both results are computed before either is stored, as the general case needs the old u
        // and v for each. Only the upper left 2x2 part and the translation of the first two rows
        // are used. With a scale of 2 and an offset of 0.5, u = 0.25 becomes 1.0.
        float nu, nv;
        if (!matrix.flags) {
            nu = u + m03;
            nv = v + m13;
        } else if (matrix.flags == GR_MATRIX_SCALE) {
            nu = matrix.m[0][0] * u + m03;
            nv = matrix.m[1][1] * v + m13;
        } else {
            nu = matrix.m[0][0] * u + matrix.m[0][1] * v + m03;
            nv = matrix.m[1][0] * u + matrix.m[1][1] * v + m13;
        }
        StoreFloat(p, nu);
        StoreFloat(p + 4, nv);
    }
}

// Writes one value per vertex: the plane's normal times the position plus its fourth float, a true
// distance only if the normal has unit length. Planes are four floats each, the layout
// GrFrustumGetBoneDepthPlanes fills per bone, and must cover the highest group in the vertices.
void DdiVertexPlaneDistances(float* values, const void* vertices, uint32_t fvf, uint32_t count,
                             const float* planes) {
    uint32_t size = GrFvfGetVertexSize(fvf);
    auto* p = static_cast<const uint8_t*>(vertices);
    for (uint32_t i = 0; i < count; ++i, p += size) {
        // The whole group word picks the plane here, unlike the conversion.
        const float* plane =
            (fvf & GR_FVF_GROUP) ? planes + 4 * size_t(LoadWord(p + OffsetOf(fvf, GR_FVF_GROUP)))
                                 : planes;
        // Position is the lowest code bit and so lies at offset 0; the code must contain it.
        CVector3 pos = LoadVector(p);
        values[i] = plane[0] * pos.x + plane[1] * pos.y + plane[2] * pos.z + plane[3];
    }
}

// Passes transform 0, so matrices are used only when the source has groups and the destination
// does not. In other cases transforms is not read.
void DdiVertexConvert(void* dest, uint32_t destFvf, const void* source, uint32_t sourceFvf,
                      uint32_t count, const float* transforms) {
    ConvertFvf(dest, 0, destFvf, source, sourceFvf, count,
               reinterpret_cast<const GrMatrix*>(transforms), 0);
}
