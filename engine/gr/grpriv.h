// The graphics core's object records, shared by its files.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"

inline constexpr uint32_t GR_KEY_DEVICE = HANDLE_KEY('g', 'r', 'd', 'v');
inline constexpr uint32_t GR_KEY_TEXTURE = HANDLE_KEY('g', 'r', 't', 'x');
inline constexpr uint32_t GR_KEY_MATERIAL = HANDLE_KEY('g', 'r', 'm', 't');
inline constexpr uint32_t GR_KEY_GEOSET = HANDLE_KEY('g', 'r', 'g', 's');
inline constexpr uint32_t GR_KEY_MODEL = HANDLE_KEY('g', 'r', 'm', 'd');
inline constexpr uint32_t GR_KEY_FONT = HANDLE_KEY('g', 'r', 'f', 'o');

// Live objects by kind (GrTestObjectCounts).
extern std::atomic<unsigned> g_grTextures, g_grMaterials, g_grGeosets, g_grModels, g_grFonts;

// Keeps a kind's live count.
template <std::atomic<unsigned>& Count>
struct CGrCounted : CHandleObject {
    CGrCounted() { Count.fetch_add(1); }
    ~CGrCounted() override { Count.fetch_sub(1); }
};

struct CGrTexture : CGrCounted<g_grTextures> {
    ~CGrTexture() override;
    uint32_t m_color = 0;       // solid-colour textures
    std::u16string m_path;      // file textures: shared by path
    unsigned m_flags = 0;
    unsigned m_serial = 0;      // created textures: a name for tests
    unsigned m_width = 1, m_height = 1;
    std::vector<uint32_t> m_pixels;  // created textures only
    std::vector<GrTestBlit> m_blits;
};

struct CGrMaterial : CGrCounted<g_grMaterials> {
    ~CGrMaterial() override;
    std::vector<CGrTexture*> m_textures;  // one reference each
    uint32_t m_color = 0xFFFFFFFF;        // solid-colour materials
    unsigned m_flags = 0;
    int m_sortOrder = 0;
};

struct CGrGeoset : CGrCounted<g_grGeosets> {
    std::vector<float> m_vertices;
    std::vector<uint16_t> m_indices;
    unsigned m_layout = 0;
};

struct CGrModel : CGrCounted<g_grModels> {
    ~CGrModel() override;
    std::vector<CGrGeoset*> m_geosets;     // one reference each
    std::vector<CGrMaterial*> m_materials;  // one reference each
    uint32_t m_tag = 0;
    unsigned m_renderGroup = 0;
    unsigned m_alpha = 255;           // the submodels' colour alpha
    uint32_t m_rgb = 0xFFFFFF;        // and the rest of their colour
    std::vector<float> m_texTransforms;  // 16 floats per texture transform
    unsigned m_enabled = 1;
    unsigned m_cached = 0;
    float m_transforms[2][16] = {};
    std::u16string m_text;  // font models
    uint32_t m_textColor = 0;
};

// Looks a handle up; a handle of another kind or a dead one is an assertion.
CGrTexture* GrTextureLookup(HGrTexture texture);
CGrMaterial* GrMaterialLookup(HGrMaterial material);
CGrModel* GrModelLookup(HGrModel model);
// The current transforms (GrModelSetTransform, GrModelSetTextureTransform).
const float* GrTransformGetWorld();
const float* GrTransformGetTexture();
