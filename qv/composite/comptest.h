// The composite tests' recording double of the graphics and model
// operations: textures are counted handle objects with a name, the
// operations are written to a trace, and the archive is a set of file ids
// the test declares (with the dims of their images).
//
// Names: "f<id>" a file's texture, "img<w>x<h>/<levels>" one made from
// bits, "empty<w>x<h>/<format>" an empty one, "ref(<name>)" a reference
// copy, "blit<n>" the fake model's blit texture n. Models: "m<id>" from
// ModelCreate, "s<id>" skeletal, "b<id>" basic (0: an empty name).
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/file.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/model/model.h"
#include "qv/composite/comptex.h"

namespace comptest {

// Fake textures and models are real handle objects, reached through the function table
// s_fakeGrOps, so the composites create, duplicate and close them as usual. A FakeGrScope puts its
// FakeGr behind FakeGrState() and installs the table; operations then read what the test declared
// there and append lines to the trace, which Take() hands over. Models own references to their
// blit textures and links. The Live() counts rise in constructors and fall in destructors, so a
// test can tell from them whether a handle was left open. Operations that use the state need a
// scope to be alive.
class CFakeTexture : public CHandleObject {
public:
    explicit CFakeTexture(std::string name, Coord2u dims = {}, unsigned levels = 0)
        : m_name(std::move(name)), m_dims(dims), m_levels(levels) {
        ++Live();
    }
    ~CFakeTexture() override { --Live(); }
    // The counter is a function-local static, so it starts at 0 without a definition in a source
    // file, and the reference lets the constructor and destructor change it.
    static int& Live() {
        static int live;
        return live;
    }
    std::string m_name;
    Coord2u m_dims;
    // Stays 0, like the dims, for textures made by name alone, such as those from a file or a
    // reference copy.
    unsigned m_levels;
};

// Must be the same key in HandleCreate and HandleGetObject; cube textures use it too, so FakeName
// works on them.
inline constexpr uint32_t FAKE_TEXTURE_KEY = HANDLE_KEY('f', 't', 'e', 'x');

struct FakeImage {
    unsigned format;
    Coord2u dims;
    unsigned levels;
};

// A model: what the composites set and ask of it.
class CFakeModel : public CHandleObject {
public:
    explicit CFakeModel(std::string name) : m_name(std::move(name)) { ++Live(); }
    // Gives back the references the model owns. Blit slots may be null, hence HandleCloseSafe; the
    // links hold duplicates made by FakeModelLink. Without this the texture and model counts would
    // not return to their starting values.
    ~CFakeModel() override {
        for (HGrTexture& t : m_blit)
            HandleCloseSafe(t);
        for (HGrTexture& t : m_fileBlit)
            HandleCloseSafe(t);
        for (auto& link : m_links)
            HandleClose(link.second);
        --Live();
    }
    static int& Live() {
        static int live;
        return live;
    }
    std::string m_name;
    HGrTexture m_blit[MODEL_NUM_TEX_BLITIDS] = {};
    HGrTexture m_fileBlit[MODEL_NUM_TEX_BLITIDS] = {};
    // Link key and an owned duplicate of the linked model's handle. The same key may occur more
    // than once, as FakeModelLink appends without looking for it.
    std::vector<std::pair<uint32_t, HModel>> m_links;
    std::vector<uint32_t> m_geometry;
    float m_scale = 1, m_fileScale = 1, m_top = 0, m_bottom = 0;
    uint32_t m_fileFlags = 0;
    // Copied from FakeGr::modelsBuilt at creation, so changing that flag later affects new models
    // only.
    bool m_built = true;
};
inline constexpr uint32_t FAKE_MODEL_KEY = HANDLE_KEY('f', 'm', 'd', 'l');

struct FakeGr {
    std::vector<std::string> trace;
    std::map<uint32_t, FakeImage> files;  // what the archive holds
    // What models made from a file id get: its height (cylinder 0 from 0
    // up), file scale and file flags.
    std::map<uint32_t, float> modelHeight;
    std::map<uint32_t, float> modelFileScale;
    std::map<uint32_t, uint32_t> modelFileFlags;
    std::map<uint32_t, bool> modelFileBlit;  // the file gives its own blit texture 1
    bool modelsBuilt = true;
    // Presence of the id is what counts, not the bool stored with it: an entry set to false still
    // yields an image or a mask. The same holds for modelFileBlit.
    std::map<uint32_t, bool> uiImages, uiMasks;  // model files with an interface image, a mask
    bool mapLoaded = false;
};

// Returns the pointer by reference so that FakeGrScope can set it. It is null outside a scope, and
// a scope's end resets it to null rather than to an earlier value, so scopes must not overlap.
inline FakeGr*& FakeGrState() {
    static FakeGr* state;
    return state;
}

// The caller owns the returned handle. Nothing is traced here; operations that want a line write
// it themselves.
inline HGrTexture FakeMake(std::string name, Coord2u dims = {}, unsigned levels = 0) {
    return HandleCreate(new CFakeTexture(std::move(name), dims, levels), "HGrTexture", FAKE_TEXTURE_KEY);
}
// The handle must belong to a fake texture: FakeName uses the result without a null check.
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

// Does not look in FakeGr::files, so an undeclared id gets a texture too; id 5 with flags 0 traces
// "file 5 flags 0" and is named "f5".
inline HGrTexture FakeCreateFromFile(const char16_t* name, unsigned flags) {
    const uint32_t id = ExtractArchiveFileId(name, nullptr);
    FakeTrace("file " + std::to_string(id) + " flags " + std::to_string(flags));
    return FakeMake("f" + std::to_string(id));
}
inline HGrTexture FakeCreate(uint8_t** bits, unsigned format, Coord2u dims, unsigned levels, unsigned flags) {
    // With this flag the bits pass to the callee, so the double has to free them; without it they
    // remain the caller's.
    if (flags & GR_TEXTURE_TRANSFER_OWNERSHIP)
        GrImageFree(bits);
    const std::string name = "img" + FakeDims(dims) + "/" + std::to_string(levels);
    FakeTrace("create " + name + " format " + std::to_string(format) + " flags " + std::to_string(flags));
    return FakeMake(name, dims, levels);
}
inline HGrTexture FakeCreateEmpty(unsigned format, Coord2u dims, unsigned levels, unsigned flags) {
    // The format is part of the name while levels and flags appear only in the trace line, so
    // later lines on this texture can be matched by size and format.
    const std::string name = "empty" + FakeDims(dims) + "/" + std::to_string(format);
    FakeTrace("create " + name + " levels " + std::to_string(levels) + " flags " + std::to_string(flags));
    return FakeMake(name, dims, levels);
}
// Copies only the name, not a handle: the reference does not keep the original alive. Names nest,
// so a reference to "ui600" is "ref(ui600)" in later trace lines.
inline HGrTexture FakeCreateReference(HGrTexture texture) {
    return FakeMake("ref(" + FakeName(texture) + ")");
}
inline void FakeAdjust(HGrTexture texture, float a, float b, float c, float d, float e) {
    char line[160];
    // %g drops trailing zeros, so 1.0 is written as "1"; expected lines in tests must be formatted
    // the same way. A line longer than the buffer is cut off.
    std::snprintf(line, sizeof line, "adjust %s %g %g %g %g %g", FakeName(texture).c_str(), a, b, c, d, e);
    FakeTrace(line);
}
inline void FakeBlt(HGrTexture dest, Coord2u at, HGrTexture source, ImgRect r, unsigned level, uint32_t mode) {
    char line[200];
    // Field order is destination, position, source, the rectangle as x0,y0,x1,y1, then level and
    // mode.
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
    // Traced before the lookup, so attempts on undeclared files show up as well.
    FakeTrace("image " + std::to_string(id));
    auto found = FakeGrState()->files.find(id);
    // An undeclared file returns 0 and leaves the output parameters untouched.
    if (found == FakeGrState()->files.end())
        return 0;
    const FakeImage& image = found->second;
    *bits = GrImageAlloc(image.format, image.dims, image.levels, palette);
    // Fills each mip level by its own size for the format; the value is arbitrary but fixed, so
    // results are repeatable. The bits belong to the caller.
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
inline CFakeModel* FakeModelOf(HModel model) {
    auto* m = static_cast<CFakeModel*>(HandleGetObject(model, FAKE_MODEL_KEY));
    // Throwing makes a wrong handle fail the test at once instead of dereferencing null. The other
    // model operations rely on this and do not check again.
    if (!m)
        throw std::runtime_error("no fake model");
    return m;
}
inline HGrTexture FakeModelGetBlitTexture(HModel model, unsigned blitId) {
    HGrTexture texture = FakeModelOf(model)->m_blit[blitId];
    // Hands out a duplicate that the caller must close; the model keeps its own. An empty slot
    // gives null. blitId must be below MODEL_NUM_TEX_BLITIDS, as it indexes the array directly.
    return texture ? HandleDuplicate(texture) : nullptr;
}
inline HGrTexture FakeModelGetFileBlitTexture(HModel model, unsigned blitId) {
    HGrTexture texture = FakeModelOf(model)->m_fileBlit[blitId];
    return texture ? HandleDuplicate(texture) : nullptr;
}
// Shared by the three create operations; kind is the name's prefix. A null or empty file name
// gives id 0, so an empty basic model is "b0". blits may be null, otherwise it must have
// MODEL_NUM_TEX_BLITIDS entries, of which null ones are skipped.
inline HModel FakeModelMake(const char* kind, const char16_t* fileName, uint32_t flags, const HGrTexture* blits) {
    const uint32_t id = fileName && fileName[0] ? ExtractArchiveFileId(fileName, nullptr) : 0;
    std::string name = kind + std::to_string(id);
    auto* m = new CFakeModel(name);
    FakeGr& state = *FakeGrState();
    std::string line = std::string("model ") + name + " flags " + std::to_string(flags);
    for (unsigned i = 0; blits && i < MODEL_NUM_TEX_BLITIDS; ++i)
        if (blits[i]) {
            // The model takes its own reference, so the caller still closes the handles it passed
            // in.
            m->m_blit[i] = HandleDuplicate(blits[i]);
            line += " blit" + std::to_string(i) + "=" + FakeName(blits[i]);
        }
    // Checking count first leaves the model's defaults (height 0, file scale 1, file flags 0) for
    // undeclared ids, and keeps operator[] from adding entries to the maps.
    if (state.modelHeight.count(id))
        m->m_top = state.modelHeight[id];
    if (state.modelFileScale.count(id))
        m->m_fileScale = state.modelFileScale[id];
    if (state.modelFileFlags.count(id))
        m->m_fileFlags = state.modelFileFlags[id];
    // Gives two distinct textures, so a test can tell the model's current blit texture from the
    // one its file supplied. The trace line is already complete here and does not mention them.
    if (state.modelFileBlit.count(id)) {
        m->m_blit[1] = FakeMake(name + ".blit1");
        m->m_fileBlit[1] = FakeMake(name + ".file1");
    }
    m->m_built = state.modelsBuilt;
    FakeTrace(line);
    return HandleCreate(m, "HModel", FAKE_MODEL_KEY);
}
inline HModel FakeModelCreate(const char16_t* fileName, const CVector3&, uint32_t flags, const HGrTexture* blits) {
    return FakeModelMake("m", fileName, flags, blits);
}
inline HModel FakeModelCreateSkeletal(const char16_t* fileName, const CVector3&, uint32_t flags,
                                      const HGrTexture* blits) {
    return FakeModelMake("s", fileName, flags, blits);
}
// Basic models take no flags or blit textures, so their line always ends in "flags 0".
inline HModel FakeModelCreateBasic(const char16_t* fileName, const CVector3&) {
    return FakeModelMake("b", fileName, 0, nullptr);
}
// Replaces the whole list. output is optional and receives 0x100 plus the position, so a caller's
// mapping from part to flags can be checked: the third id gets 0x102.
inline void FakeModelSetGeometry(HModel model, unsigned count, const uint32_t* ids, uint32_t* output) {
    CFakeModel* m = FakeModelOf(model);
    m->m_geometry.assign(ids, ids + count);
    std::string line = "geometry " + m->m_name;
    for (unsigned i = 0; i < count; ++i) {
        line += " " + std::to_string(ids[i]);
        if (output)
            output[i] = 0x100 + i;
    }
    FakeTrace(line);
}
// Eight upper-case digits with leading zeros, so 0x1F becomes "0000001F".
inline std::string FakeHex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}
inline void FakeModelLink(HModel model, uint32_t key, HModel linked, uint32_t) {
    CFakeModel* m = FakeModelOf(model);
    // The duplicate keeps the linked model alive until FakeModelUnlink or the destructor closes
    // it, even if the caller closes its own handle first.
    m->m_links.push_back({key, HandleDuplicate(linked)});
    FakeTrace("link " + m->m_name + " " + FakeHex(key) + " " + FakeModelOf(linked)->m_name);
}
inline void FakeModelUnlink(HModel model, uint32_t key, HModel linked) {
    CFakeModel* m = FakeModelOf(model);
    for (size_t i = 0; i < m->m_links.size(); ++i)
        if (m->m_links[i].first == key && FakeModelOf(m->m_links[i].second) == FakeModelOf(linked)) {
            HandleClose(m->m_links[i].second);
            m->m_links.erase(m->m_links.begin() + long(i));
            break;
        }
    // Written even when no link matched. The caller's handle must still be open here, as the name
    // is read through it.
    FakeTrace("unlink " + m->m_name + " " + FakeHex(key) + " " + FakeModelOf(linked)->m_name);
}
// The radius is a constant and the cylinder index is ignored. The top comes from
// FakeGr::modelHeight, so a declared height of 80 gives top 80 and bottom 0.
inline bool FakeModelGetCylinder(HModel model, unsigned, float* radius, float* top, float* bottom) {
    CFakeModel* m = FakeModelOf(model);
    *radius = 10;
    *top = m->m_top;
    *bottom = m->m_bottom;
    return true;
}
inline float FakeModelGetFileScale(HModel model) {
    return FakeModelOf(model)->m_fileScale;
}
inline float FakeModelGetScale(HModel model) {
    return FakeModelOf(model)->m_scale;
}
inline void FakeModelSetScale(HModel model, float scale) {
    CFakeModel* m = FakeModelOf(model);
    // Stored as well as traced: the trace rounds to six significant digits, while
    // FakeModelGetScale returns the exact value.
    m->m_scale = scale;
    char line[96];
    std::snprintf(line, sizeof line, "scale %s %g", m->m_name.c_str(), scale);
    FakeTrace(line);
}
inline uint32_t FakeModelGetFileFlags(HModel model) {
    return FakeModelOf(model)->m_fileFlags;
}
inline bool FakeModelIsBuilt(HModel model) {
    return FakeModelOf(model)->m_built;
}
inline void FakeModelSetRenderGroup(HModel model, unsigned group) {
    FakeTrace("group " + FakeModelOf(model)->m_name + " " + std::to_string(group));
}
inline void FakeModelSetVar(HModel model, uint32_t key, int32_t value) {
    FakeTrace("var " + FakeModelOf(model)->m_name + " " + FakeHex(key) + " " + std::to_string(value));
}

inline void FakeModelSetParam(HModel model, unsigned index, const uint32_t value[4]) {
    float f[4];
    // The parameters arrive as raw 32-bit words holding floats; memcpy reinterprets their bits
    // without breaking aliasing rules, so the trace shows readable numbers.
    std::memcpy(f, value, sizeof f);
    char line[160];
    std::snprintf(line, sizeof line, "param %s %u %g %g %g %g", FakeModelOf(model)->m_name.c_str(), index, f[0], f[1],
                  f[2], f[3]);
    FakeTrace(line);
}
// A model file's interface image and mask: "ui<id>" and "mask<id>" for the
// file ids the test lists.
inline void FakeModelLoadUiTextures(const char16_t* name, HGrTexture* image, uint32_t imageFlags, HGrTexture* mask,
                                    uint32_t) {
    const uint32_t id = ExtractArchiveFileId(name, nullptr);
    FakeTrace("uiimage " + std::to_string(id) + " flags " + std::to_string(imageFlags));
    // Image and mask are looked up separately, so a test can declare a mask without its picture.
    // Both outputs are set, to null when not listed, and the caller owns what it gets.
    const FakeGr& state = *FakeGrState();
    *image = state.uiImages.count(id) ? FakeMake("ui" + std::to_string(id)) : nullptr;
    *mask = state.uiMasks.count(id) ? FakeMake("mask" + std::to_string(id)) : nullptr;
}
inline HGrTexture FakeCreateSolidColor(uint32_t argb) {
    return FakeMake("solid" + FakeHex(argb));
}
// A cube is an ordinary fake texture: it counts in CFakeTexture::Live() and, passed as a blit
// texture, appears in the model's line, for example "blit3=cube296939".
inline HHandle FakeCubeCreateFromFile(const char16_t* name, unsigned) {
    const uint32_t id = ExtractArchiveFileId(name, nullptr);
    return FakeMake("cube" + std::to_string(id));
}
inline bool FakeMapIsLoaded() {
    return FakeGrState()->mapLoaded;
}
// Makes a new handle on each call, which the caller must close; null while no map is loaded.
inline HHandle FakeMapGetEnvironmentCube(unsigned index) {
    return FakeGrState()->mapLoaded ? FakeMake("mapcube" + std::to_string(index)) : nullptr;
}

// Initialised by position, so the order must follow the fields of CompositeGrOps. Two entries with
// the same signature, such as FakeModelLink and FakeModelUnlink, would not have the same types by
// chance alone, but swapping the two blit texture getters would still compile.
inline const CompositeGrOps s_fakeGrOps = {
    FakeCreateFromFile,          FakeCreate,          FakeCreateEmpty,         FakeCreateReference,
    FakeAdjust,                  FakeBlt,             FakeBltAll,              FakeRemoveLevel,
    FakeUnpack,                  FakeImageLoadFile,   FakeFileExists,          FakeModelGetBlitTexture,
    FakeModelGetFileBlitTexture, FakeModelCreate,     FakeModelCreateSkeletal, FakeModelCreateBasic,
    FakeModelSetGeometry,        FakeModelLink,       FakeModelUnlink,         FakeModelGetCylinder,
    FakeModelGetFileScale,       FakeModelGetScale,   FakeModelSetScale,       FakeModelGetFileFlags,
    FakeModelIsBuilt,            FakeModelSetRenderGroup, FakeModelSetVar,     FakeModelSetParam,
    FakeModelLoadUiTextures,     FakeCreateSolidColor,    FakeCubeCreateFromFile, FakeMapIsLoaded,
    FakeMapGetEnvironmentCube,
};

// Installs the double for its lifetime; the fake model has blit textures
// 0-2 ("blit0" ...) unless the test drops them.
class FakeGrScope {
public:
    // The state is set before the table is installed, so an operation called through the table
    // finds it. The model is built directly, not by FakeModelMake, so the trace starts empty; it
    // accounts for the one live model and three live textures that tests expect as their baseline.
    FakeGrScope() {
        FakeGrState() = &m_state;
        auto* model = new CFakeModel("model");
        for (unsigned i = 0; i < 3; ++i)
            model->m_blit[i] = FakeMake("blit" + std::to_string(i));
        m_model = HandleCreate(model, "HModel", FAKE_MODEL_KEY);
        CompositeSetGrOps(&s_fakeGrOps);
    }
    // The cache is purged while the double and its state are still in place. The table goes next,
    // then the scope's model with its blit textures, and the state pointer last, since operations
    // read through it.
    ~FakeGrScope() {
        CompositeTexCachePurge();
        CompositeSetGrOps(nullptr);
        HandleClose(m_model);
        FakeGrState() = nullptr;
    }
    FakeGr& State() { return m_state; }
    // Takes the trace and empties it.
    std::vector<std::string> Take() { return std::exchange(m_state.trace, {}); }
    // Lends the scope's own handle; the caller must not close it, as the destructor does.
    HModel Model() const { return m_model; }
    void DropBlit(unsigned blitId) {
        // Taken by reference so the slot itself becomes null; otherwise the model's destructor
        // would close the same handle again. The slot must still be filled, so drop each of 0 to 2
        // at most once.
        HGrTexture& blit = FakeModelOf(m_model)->m_blit[blitId];
        HandleClose(blit);
        blit = nullptr;
    }

private:
    FakeGr m_state;
    HModel m_model = nullptr;
};

}  // namespace comptest
