// The composite tests' recording double of the graphics and model
// operations: textures are counted handle objects with a name, the
// operations are written to a trace, and the archive is a set of file ids
// the test declares (with the dims of their images).
//
// Names: "f<id>" a file's texture, "img<w>x<h>/<levels>" one made from
// bits, "empty<w>x<h>/<format>" an empty one, "ref(<name>)" a reference
// copy, "blit<n>" the fake model's blit texture n.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/file.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "qv/composite/comptex.h"

namespace comptest {

class CFakeTexture : public CHandleObject {
public:
    explicit CFakeTexture(std::string name, Coord2u dims = {}, unsigned levels = 0)
        : m_name(std::move(name)), m_dims(dims), m_levels(levels) {
        ++Live();
    }
    ~CFakeTexture() override { --Live(); }
    static int& Live() {
        static int live;
        return live;
    }
    std::string m_name;
    Coord2u m_dims;
    unsigned m_levels;
};

inline constexpr uint32_t FAKE_TEXTURE_KEY = HANDLE_KEY('f', 't', 'e', 'x');

struct FakeImage {
    unsigned format;
    Coord2u dims;
    unsigned levels;
};

struct FakeGr {
    std::vector<std::string> trace;
    std::map<uint32_t, FakeImage> files;  // what the archive holds
    HGrTexture blit[MODEL_NUM_TEX_BLITIDS] = {};
};

inline FakeGr*& FakeGrState() {
    static FakeGr* state;
    return state;
}

inline HGrTexture FakeMake(std::string name, Coord2u dims = {}, unsigned levels = 0) {
    return HandleCreate(new CFakeTexture(std::move(name), dims, levels), "HGrTexture", FAKE_TEXTURE_KEY);
}
inline CFakeTexture* FakeOf(HGrTexture texture) {
    return static_cast<CFakeTexture*>(HandleGetObject(texture, FAKE_TEXTURE_KEY));
}
inline const std::string& FakeName(HGrTexture texture) {
    return FakeOf(texture)->m_name;
}
inline void FakeTrace(const std::string& line) {
    FakeGrState()->trace.push_back(line);
}
inline std::string FakeDims(Coord2u dims) {
    return std::to_string(dims.x) + "x" + std::to_string(dims.y);
}

inline HGrTexture FakeCreateFromFile(const char16_t* name, unsigned flags) {
    const uint32_t id = ExtractArchiveFileId(name, nullptr);
    FakeTrace("file " + std::to_string(id) + " flags " + std::to_string(flags));
    return FakeMake("f" + std::to_string(id));
}
inline HGrTexture FakeCreate(uint8_t** bits, unsigned format, Coord2u dims, unsigned levels, unsigned flags) {
    if (flags & GR_TEXTURE_TRANSFER_OWNERSHIP)
        GrImageFree(bits);
    const std::string name = "img" + FakeDims(dims) + "/" + std::to_string(levels);
    FakeTrace("create " + name + " format " + std::to_string(format) + " flags " + std::to_string(flags));
    return FakeMake(name, dims, levels);
}
inline HGrTexture FakeCreateEmpty(unsigned format, Coord2u dims, unsigned levels, unsigned flags) {
    const std::string name = "empty" + FakeDims(dims) + "/" + std::to_string(format);
    FakeTrace("create " + name + " levels " + std::to_string(levels) + " flags " + std::to_string(flags));
    return FakeMake(name, dims, levels);
}
inline HGrTexture FakeCreateReference(HGrTexture texture) {
    return FakeMake("ref(" + FakeName(texture) + ")");
}
inline void FakeAdjust(HGrTexture texture, float a, float b, float c, float d, float e) {
    char line[160];
    std::snprintf(line, sizeof line, "adjust %s %g %g %g %g %g", FakeName(texture).c_str(), a, b, c, d, e);
    FakeTrace(line);
}
inline void FakeBlt(HGrTexture dest, Coord2u at, HGrTexture source, ImgRect r, unsigned level, uint32_t mode) {
    char line[200];
    std::snprintf(line, sizeof line, "blt %s %u,%u %s %u,%u,%u,%u level %u mode %u", FakeName(dest).c_str(), at.x,
                  at.y, FakeName(source).c_str(), r.x0, r.y0, r.x1, r.y1, level, mode);
    FakeTrace(line);
}
inline void FakeBltAll(HGrTexture dest, Coord2u at, HGrTexture source, uint32_t mode) {
    char line[200];
    std::snprintf(line, sizeof line, "bltall %s %u,%u %s mode %u", FakeName(dest).c_str(), at.x, at.y,
                  FakeName(source).c_str(), mode);
    FakeTrace(line);
}
inline void FakeRemoveLevel(HGrTexture texture, int invalidate) {
    FakeTrace("removelevel " + FakeName(texture) + " " + std::to_string(invalidate));
}
inline void FakeUnpack(HGrTexture texture, unsigned key) {
    FakeTrace("unpack " + FakeName(texture) + " " + std::to_string(key));
}
// Real bits of the declared dims, so the caller's scaling runs.
inline int FakeImageLoadFile(const char16_t* name, uint8_t*** bits, uint32_t** palette, unsigned* format,
                             Coord2u* dims, unsigned* levels) {
    const uint32_t id = ExtractArchiveFileId(name, nullptr);
    FakeTrace("image " + std::to_string(id));
    auto found = FakeGrState()->files.find(id);
    if (found == FakeGrState()->files.end())
        return 0;
    const FakeImage& image = found->second;
    *bits = GrImageAlloc(image.format, image.dims, image.levels, palette);
    for (unsigned level = 0; level < image.levels; ++level)
        std::memset((*bits)[level], 0x40, ImgCalcFormatLevelSize(image.format, image.dims, level));
    *format = image.format;
    *dims = image.dims;
    *levels = image.levels;
    return 1;
}
inline bool FakeFileExists(uint32_t fileId) {
    return FakeGrState()->files.count(fileId) != 0;
}
inline HGrTexture FakeModelGetBlitTexture(HModel, unsigned blitId) {
    HGrTexture texture = FakeGrState()->blit[blitId];
    return texture ? HandleDuplicate(texture) : nullptr;
}

inline const CompositeGrOps s_fakeGrOps = {
    FakeCreateFromFile, FakeCreate, FakeCreateEmpty,   FakeCreateReference, FakeAdjust,
    FakeBlt,            FakeBltAll, FakeRemoveLevel,   FakeUnpack,          FakeImageLoadFile,
    FakeFileExists,     FakeModelGetBlitTexture,
};

// Installs the double for its lifetime; the fake model has blit textures
// 0-2 ("blit0" ...) unless the test drops them.
class FakeGrScope {
public:
    FakeGrScope() {
        FakeGrState() = &m_state;
        for (unsigned i = 0; i < 3; ++i)
            m_state.blit[i] = FakeMake("blit" + std::to_string(i));
        m_model = FakeMake("model");
        CompositeSetGrOps(&s_fakeGrOps);
    }
    ~FakeGrScope() {
        CompositeTexCachePurge();
        CompositeSetGrOps(nullptr);
        for (HGrTexture& texture : m_state.blit)
            HandleCloseSafe(texture);
        HandleClose(m_model);
        FakeGrState() = nullptr;
    }
    FakeGr& State() { return m_state; }
    // Takes the trace and empties it.
    std::vector<std::string> Take() { return std::exchange(m_state.trace, {}); }
    HModel Model() const { return m_model; }
    void DropBlit(unsigned blitId) {
        HandleClose(m_state.blit[blitId]);
        m_state.blit[blitId] = nullptr;
    }

private:
    FakeGr m_state;
    HModel m_model = nullptr;
};

}  // namespace comptest
