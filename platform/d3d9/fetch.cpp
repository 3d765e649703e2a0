// Vertex fetch (fetch.h).
#include "platform/d3d9/fetch.h"

#include "platform/d3d9/vshader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace win::d3d {

namespace {

// Turns a vertex format and raw stream bytes into float registers. FetchElements, falling back on
// FvfElements, lists the elements; FetchRoutes then pairs each one that is wanted with a register
// and reports which registers need defaults. For each vertex FetchRelative finds its number, and
// FetchVertex uses the routes to read it, with TypeBytes guarding the bounds and Decode converting
// the bytes. No state is kept between calls: everything passes through arrays the caller owns.
float Half(uint16_t h) {
    int e = (h >> 10) & 31, m = h & 1023;
    // Exponent 0 is zero or a subnormal, m * 2^-24; 31 is infinity or NaN. Otherwise the implicit
    // bit 1024 is added: 0x3C00 has e = 15 and m = 0, giving 1024 * 2^-10 = 1.
    float v = e == 0 ? std::ldexp(float(m), -24)
              : e == 31 ? (m ? NAN : INFINITY)
                        : std::ldexp(float(m | 1024), e - 25);
    return (h & 0x8000) ? -v : v;
}

}  // namespace

// An FVF states no offsets: they follow from the fixed order of the parts. The order of the tests
// below is therefore the memory layout, and add advances off past each part.
unsigned FvfElements(DWORD fvf, FetchEl* out) {
    unsigned n = 0;
    uint16_t off = 0;
    auto add = [&](uint8_t type, uint8_t usage, uint8_t index, uint16_t bytes) {
        out[n++] = FetchEl{0, type, usage, index, off};
        off = uint16_t(off + bytes);
    };
    DWORD pos = fvf & D3DFVF_POSITION_MASK;
    if (pos == D3DFVF_XYZRHW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16);
    } else if (pos == D3DFVF_XYZW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16);
    } else if (pos) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
        // The position codes from XYZB1 up rise in steps of 2, so XYZB1 (6) gives 1 beta and XYZB5
        // (14) gives 5.
        unsigned betas = pos >= D3DFVF_XYZB1 ? (pos - 4) / 2 : 0;
        bool last = betas && (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR));
        unsigned weights = betas - (last ? 1 : 0);
        if (weights) {
            // The float types number from 0, so the weight count less 1 is the type. At most four
            // can be read, but off must pass all of them, hence 0 bytes here and the separate step
            // below. XYZB4 with a last-beta flag has 3 weights at offset 12, indices at 24, and
            // the next part at 28.
            add(uint8_t(std::min(weights, 4u) - 1), D3DDECLUSAGE_BLENDWEIGHT, 0, 0);
            off = uint16_t(off + weights * 4);
        }
        if (last) {
            add(fvf & D3DFVF_LASTBETA_D3DCOLOR ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4,
                D3DDECLUSAGE_BLENDINDICES, 0, 4);
        }
    }
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, 4 /* PSIZE */, 0, 4);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    unsigned tex = std::min<unsigned>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
    for (unsigned i = 0; i < tex; ++i) {
        // Each texture set has two bits from bit 16 up, and code 0 means two floats, not one. The
        // table's order carries that mapping.
        static constexpr uint8_t kType[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3,
                                             D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        uint8_t type = kType[(fvf >> (16 + 2 * i)) & 3];
        add(type, D3DDECLUSAGE_TEXCOORD, uint8_t(i), uint16_t((type + 1) * 4));
    }
    return n;
}

unsigned TypeBytes(uint8_t type) {
    switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case 6: case 9: case 11: case 15: return 4;  // SHORT2, SHORT2N, USHORT2N, FLOAT16_2
    case 7: case 10: case 12: case 16: return 8;  // SHORT4, SHORT4N, USHORT4N, FLOAT16_4
    // D3DCOLOR, UBYTE4, UBYTE4N, UDEC3 and DEC3N land here, all four bytes wide.
    default: return 4;
    }
}

void Decode(uint8_t type, const uint8_t* p, float out[4]) {
    // Set before the switch, so a type with fewer components, or one with no case, keeps these
    // defaults.
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    auto i16 = [&](int k) { return int16_t(uint16_t(p[2 * k] | p[2 * k + 1] << 8)); };
    auto u16 = [&](int k) { return uint16_t(p[2 * k] | p[2 * k + 1] << 8); };
    switch (type) {
    case D3DDECLTYPE_FLOAT1: case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4:
        // Relies on FLOAT1 to FLOAT4 being 0 to 3: FLOAT3 copies 12 bytes and leaves w at 1.
        std::memcpy(out, p, size_t(type + 1) * 4);
        return;
    case D3DDECLTYPE_D3DCOLOR:  // bytes B, G, R, A
        out[0] = float(p[2]) / 255, out[1] = float(p[1]) / 255, out[2] = float(p[0]) / 255;
        out[3] = float(p[3]) / 255;
        return;
    case D3DDECLTYPE_UBYTE4:
        for (int k = 0; k < 4; ++k)
            out[k] = float(p[k]);
        return;
    case 6: case 7:  // SHORT2, SHORT4
        for (int k = 0; k < (type == 6 ? 2 : 4); ++k)
            out[k] = float(i16(k));
        return;
    case 8:  // UBYTE4N
        for (int k = 0; k < 4; ++k)
            out[k] = float(p[k]) / 255;
        return;
    case 9: case 10:  // SHORT2N, SHORT4N
        // -32768 / 32767 falls just below -1, so the clamp makes the two lowest values both read
        // as -1.
        for (int k = 0; k < (type == 9 ? 2 : 4); ++k)
            out[k] = std::max(float(i16(k)) / 32767, -1.0f);
        return;
    case 11: case 12:  // USHORT2N, USHORT4N
        for (int k = 0; k < (type == 11 ? 2 : 4); ++k)
            out[k] = float(u16(k)) / 65535;
        return;
    case 13: case 14: {  // UDEC3, DEC3N
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                     uint32_t(p[3]) << 24;
        for (int k = 0; k < 3; ++k) {
            uint32_t f = (v >> (10 * k)) & 1023;
            // For DEC3N the shift up puts the field's bit 9 in the sign bit, and the shift down
            // extends it: 1023 becomes -1, and 512 becomes -512, which clamps to -1.
            out[k] = type == 13 ? float(f) : std::max(float(int32_t(f << 22) >> 22) / 511, -1.0f);
        }
        return;
    }
    case 15: case 16:  // FLOAT16_2, FLOAT16_4
        for (int k = 0; k < (type == 15 ? 2 : 4); ++k)
            out[k] = Half(u16(k));
        return;
    default:
        return;
    }
}

unsigned FetchElements(const D3DVERTEXELEMENT9* elements, size_t count, DWORD fvf,
                       FetchEl* out) {
    if (!elements)
        return FvfElements(fvf, out);
    unsigned n = 0;
    // Three things end the list: count, the end marker on stream 0xFF, or a full out array of
    // kMaxElements.
    for (size_t i = 0; i < count && n < kMaxElements; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF)
            break;
        out[n++] = FetchEl{uint8_t(e.Stream), e.Type, e.Usage, e.UsageIndex, e.Offset};
    }
    return n;
}

unsigned FetchRoutes(const FetchEl* els, unsigned count, const VsProgram* prog, FetchRoute* out,
                     uint32_t* inputs) {
    unsigned n = 0;
    for (unsigned i = 0; i < count; ++i) {
        const FetchEl& e = els[i];
        // FetchVertex indexes the streams with this number, so higher ones are dropped here.
        if (e.stream >= 16)
            continue;
        int reg = -1;
        if (prog) {
            // The search runs on after a match, so if two declarations share a usage and index the
            // last one wins.
            for (const VsDecl& dcl : VsDecls(*prog)) {
                if (dcl.usage == e.usage && dcl.index == e.index)
                    reg = dcl.reg;
            }
        } else if (e.usage == D3DDECLUSAGE_POSITIONT && e.index == 0) {
            // Without a program only transformed positions have a slot; a plain POSITION element
            // gets no route.
            reg = FETCH_SLOT_POS;
        } else if (e.usage == D3DDECLUSAGE_COLOR && e.index < 2) {
            reg = FETCH_SLOT_D0 + e.index;
        } else if (e.usage == D3DDECLUSAGE_TEXCOORD && e.index < 8) {
            reg = FETCH_SLOT_T0 + e.index;
        }
        if (reg >= 0 && reg < 16)
            out[n++] = FetchRoute{e, reg};
    }
    // The input registers anything reads: those to start at (0, 0, 0, 1).
    *inputs = 0;
    if (prog) {
        for (const VsDecl& dcl : VsDecls(*prog))
            *inputs |= 1u << (dcl.reg & 15);
    } else {
        *inputs = (1u << FETCH_SLOT_COUNT) - 1;
    }
    return n;
}

int64_t FetchRelative(const RenderDraw& d, uint64_t i) {
    int64_t n;
    if (d.indices) {
        if (i >= d.indexCount)
            return -1;
        uint32_t idx = d.index32 ? uint32_t(d.indices[i * 4]) | uint32_t(d.indices[i * 4 + 1]) << 8 |
                                       uint32_t(d.indices[i * 4 + 2]) << 16 |
                                       uint32_t(d.indices[i * 4 + 3]) << 24
                                 : uint32_t(d.indices[i * 2]) | uint32_t(d.indices[i * 2 + 1]) << 8;
        // Signed 64-bit arithmetic lets a vertex before the range come out negative instead of
        // wrapping. With baseVertex 100 and first 104, index 7 gives 3, while index 3 gives -1 and
        // is refused below.
        n = d.baseVertex + int64_t(idx) - int64_t(d.first);
    } else {
        n = int64_t(i);
    }
    return n >= 0 && n < int64_t(d.count) ? n : -1;
}

void FetchVertex(const RenderStream* streams, const FetchRoute* routes, unsigned routeCount,
                 uint32_t inputs, uint64_t index, float (*v)[4]) {
    // Registers outside inputs are not cleared and keep what v held before the call.
    for (unsigned r = 0; r < 16; ++r) {
        if (inputs & (1u << r))
            v[r][0] = v[r][1] = v[r][2] = 0, v[r][3] = 1;
    }
    for (unsigned r = 0; r < routeCount; ++r) {
        const FetchRoute& rt = routes[r];
        const RenderStream& s = streams[rt.el.stream];
        // Computed in 64 bits so a large index cannot wrap back into range. At stride 24, vertex
        // 2's FLOAT3 at offset 12 starts at 60 and needs a stream of at least 72 bytes.
        uint64_t at = uint64_t(s.offset) + index * s.stride + rt.el.offset;
        if (!s.data || at + TypeBytes(rt.el.type) > s.size)
            continue;  // beyond the stream: zeros and w 1
        Decode(rt.el.type, s.data + at, v[rt.reg]);
    }
}

}  // namespace win::d3d
