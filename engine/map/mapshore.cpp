#include "engine/map/mapshore.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/grimage.h"

namespace mapshore {

constexpr uint32_t SIGNATURE = 0x53484F52, VERSION = 3;
constexpr uint8_t END_TAG = 255;
constexpr unsigned MAX_POINTS = 1u << 20;  // a bound on what a record may make us hold
constexpr float TILE = 96.0f, TEXTURE_TILE = 112.0f;

bool Finite(float v) { return std::isfinite(v); }

}  // namespace mapshore

bool ShoreReadChunk(unsigned bytes, const void* data, const char16_t* names, std::vector<ShoreChain>* chains) {
    using namespace mapshore;
    ASSERT_TEXT(!bytes || data, "!bloatDataLength || bloatData");
    chains->clear();
    std::vector<const char16_t*> nameList;
    for (const char16_t* name = names; name && *name;) {
        nameList.push_back(name);
        while (*name)
            ++name;
        ++name;
    }
    CByteReader in(data, bytes);
    if (in.U32() != SIGNATURE || in.U32() != VERSION || in.Error()) {
        LogMsg(2, "Shore chunk: not a version %u chunk", VERSION);
        return false;
    }
    const uint32_t count = in.U32();
    for (uint32_t c = 0; c < count && !in.Error(); ++c) {
        ShoreChain chain;
        const uint32_t flags = in.U32();
        chain.height = in.F32();
        chain.opacity = in.F32();
        chain.frequency = in.F32();
        // A NaN passes a range test: every value must be a number.
        if (!(chain.opacity >= 0 && chain.opacity <= 1) || !Finite(chain.height) || !Finite(chain.frequency)) {
            LogMsg(2, "Shore chunk: chain %u has opacity %g, height %g, frequency %g", c, chain.opacity,
                   chain.height, chain.frequency);
            return false;
        }
        const uint32_t n = in.U32();
        if (n > MAX_POINTS || size_t(n) * 8 > in.Remaining()) {
            LogMsg(2, "Shore chunk: chain %u claims %u points past the end", c, n);
            return false;
        }
        chain.points.resize(n);
        for (CVector2& p : chain.points) {
            p.x = in.F32();
            p.y = in.F32();
            if (!Finite(p.x) || !Finite(p.y)) {
                LogMsg(2, "Shore chunk: chain %u has a point that is not a number", c);
                return false;
            }
        }
        const uint32_t nameIndex = in.U32();
        if (in.Error())
            break;
        if (nameIndex >= nameList.size()) {
            LogMsg(2, "Shore chunk: chain %u names texture %u of %zu", c, nameIndex, nameList.size());
            return false;
        }
        if (n < 2) {
            LogMsg(2, "Shore chunk: chain %u has %u points and no band", c, n);
            continue;
        }
        chain.loop = flags & 1;
        chain.texture = nameList[nameIndex];
        chain.rect[0] = chain.rect[2] = chain.points[0].x;
        chain.rect[1] = chain.rect[3] = chain.points[0].y;
        for (const CVector2& p : chain.points) {
            chain.rect[0] = std::fmin(chain.rect[0], p.x);
            chain.rect[1] = std::fmin(chain.rect[1], p.y);
            chain.rect[2] = std::fmax(chain.rect[2], p.x);
            chain.rect[3] = std::fmax(chain.rect[3], p.y);
        }
        chains->push_back(std::move(chain));
    }
    const uint8_t tag = in.U8();
    const uint32_t size = in.U32();
    if (in.Error() || tag != END_TAG || size != 0) {
        LogMsg(2, "Shore chunk: runs past its end or lacks its end record");
        chains->clear();
        return false;
    }
    return true;
}

CVector2 ShorePointNormal(const CVector2* points, unsigned count, bool loop, unsigned k) {
    ASSERT_TEXT(loop || k < count, "loop || index < pointCount");
    const int w = loop && count < 8 ? 1 : 2;
    const int n = int(count);
    CVector2 sum{0, 0};
    for (int c = int(k) - w; c <= int(k) + w - 1; ++c) {
        int a = c, b = c + 1;
        if (loop) {
            a = ((a % n) + n) % n;
            b = ((b % n) + n) % n;
        } else if (a < 0 || b >= n) {
            continue;
        }
        sum.x += -(points[b].y - points[a].y);
        sum.y += points[b].x - points[a].x;
    }
    CVector2 out;
    MathNormalize2(&out, sum);
    return out;
}

void ShoreBuildStrip(const float rect[4], const CVector2* points, unsigned count, float height, bool loop,
                     unsigned textureWidth, unsigned textureHeight, float opacity,
                     std::vector<ShoreVertex>* vertices, std::vector<uint16_t>* indices) {
    using namespace mapshore;
    ASSERT_TEXT(points, "points");
    ASSERT_TEXT(count >= 2, "pointCount >= 2");
    vertices->clear();
    indices->clear();
    const float width = float(textureHeight) * TILE / TEXTURE_TILE;
    const float innerZ = height - 1.0f, outerZ = (height - 1.0f) / 2;
    const uint32_t inner = uint32_t(std::floor(std::fmin(std::fmax(opacity, 0.0f), 1.0f) * 255.0f)) << 24 | 0xFFFFFF;
    constexpr uint32_t OUTER = 0x00FFFFFF;
    const float uStep = textureWidth ? TEXTURE_TILE / float(textureWidth) : 1.0f;
    float u = 0;
    const unsigned segments = loop ? count : count - 1;
    auto inCell = [rect](const CVector2& p) { return rect[0] <= p.x && p.x < rect[2] && rect[1] <= p.y && p.y < rect[3]; };
    auto add = [vertices](const CVector2& p, const CVector2& n, float k, float z, uint32_t color, float u, float v) {
        vertices->push_back({p.x + k * n.x, p.y + k * n.y, z, color, u, v});
    };
    for (unsigned i = 0; i < segments; ++i) {
        ASSERT_TEXT(i + 1 < count || loop, "(i + 1 < pointCount) || loop");
        const CVector2& p = points[i];
        const unsigned next = (i + 1) % count;
        const CVector2& q = points[next];
        if (!inCell(p))
            continue;
        // The segment's four vertices must stay within 16-bit indices.
        if (vertices->size() + 4 > 0x10000) {
            LogMsg(2, "Shore band of %u points cut at point %u: past 65536 vertices in one cell", count, i);
            break;
        }
        const size_t base = vertices->size();
        const CVector2 normal = ShorePointNormal(points, count, loop, i);
        add(p, normal, width, outerZ, OUTER, u, 1.0f);
        add(p, normal, 0, innerZ, loop || i > 0 ? inner : OUTER, u, 0);
        float length = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
        MathFastSqrt(length);
        u += length / TILE * uStep;
        const uint16_t b = uint16_t(base);
        for (uint16_t index : {b, uint16_t(b + 3), uint16_t(b + 1), b, uint16_t(b + 2), uint16_t(b + 3)})
            indices->push_back(index);
        if (i + 1 == segments || !inCell(q)) {
            const unsigned k = loop ? next : std::min(i + 1, count - 1);
            const CVector2 normalQ = k == i ? normal : ShorePointNormal(points, count, loop, k);
            add(q, normalQ, width, outerZ, OUTER, u, 1.0f);
            add(q, normalQ, 0, innerZ, !loop && i + 1 == segments ? OUTER : inner, u, 0);
        }
    }
    // Every triangle faces up (its normal's z below 0, z pointing down):
    // a group whose second triangle faces down has both reversed by their
    // index order, so the vertices the next segment shares stay as they are.
    for (size_t g = 0; g + 6 <= indices->size(); g += 6) {
        uint16_t* t = indices->data() + g;
        const ShoreVertex &v1 = (*vertices)[t[3]], &v2 = (*vertices)[t[4]], &v3 = (*vertices)[t[5]];
        const CVector3 a{v1.x - v2.x, v1.y - v2.y, v1.z - v2.z}, c{v3.x - v2.x, v3.y - v2.y, v3.z - v2.z};
        CVector3 cross;
        MathCross(&cross, a, c);
        if (cross.z >= 0) {
            std::swap(t[1], t[2]);
            std::swap(t[4], t[5]);
        }
    }
}

CShore* ShoreCreate(const MapRect& rect) {
    CShore* shore = new CShore;
    shore->rect = rect;
    return shore;
}

bool ShoreImport(CShore* shore, unsigned bytes, const void* data, const char16_t* names) {
    ASSERT_TEXT(shore, "shore");
    shore->loaded = true;
    return ShoreReadChunk(bytes, data, names, &shore->chains);
}

void ShoreDestroy(CShore* shore) { delete shore; }

void ShoreChainGetTextureSize(ShoreChain* chain, unsigned* width, unsigned* height) {
    ASSERT_TEXT(!chain->texture.empty(), "m_texture");
    if (!chain->textureWidth) {
        Coord2u dims{0, 0};
        if (!GrImageLoadFile(chain->texture.c_str(), nullptr, nullptr, nullptr, &dims, nullptr) || !dims.x) {
            LogMsg(2, "Could not get texture dimensions for shore texture.\n");
            dims = {128, 128};
        }
        chain->textureWidth = dims.x;
        chain->textureHeight = dims.y;
    }
    *width = chain->textureWidth;
    *height = chain->textureHeight;
}

ShoreWave ShoreWaveAt(float c) {
    constexpr float PI = 3.14159265f;
    float alpha, rise;
    if (c < 0.5f) {
        alpha = std::pow(2 * c, 8.0f) * 0.4f + 0.5f;
        rise = std::sin(c * PI);
    } else {
        alpha = std::cos((c - 0.5f) * PI) * 0.9f;
        rise = std::cos((c - 0.5f) * PI * 0.5f);
    }
    const float byte = std::fmin(std::fmax(alpha * 255.0f, 0.0f), 255.0f);
    return {uint32_t(std::floor(byte)), rise * 1.0625f - 1.0f};
}

void ShorePhases(double time, float period, float* phaseA, float* phaseB) {
    if (period == 0 || !std::isfinite(period)) {
        *phaseA = *phaseB = 0.5f;
        return;
    }
    *phaseA = float(std::fmod(time / period, 1.0));
    *phaseB = float(std::fmod((0.5 * period + time) / period, 1.0));
}

void ShoreLightColor(float lightZ, const uint8_t sunBgr[3], float sunIntensity, const uint8_t secondaryBgr[3],
                     float secondaryIntensity, uint8_t out[3]) {
    for (unsigned k = 0; k < 3; ++k) {
        const float d = float(sunBgr[k]) * sunIntensity / 255.0f;
        const float e = float(secondaryBgr[k]) * secondaryIntensity / 255.0f;
        const float v = std::floor(255.0f * (lightZ * d + e));
        out[k] = uint8_t(v >= 255.0f ? 255.0f : v > 0 ? v : 0.0f);
    }
}
