// The back end's textures: one record per texture id and device, holding
// the Direct3D texture, created on first use and filled through the core's
// conversion services; the memory budget and the sampler stages.
#pragma once

#include <cstdint>

#include "engine/gr/dx9/dx9priv.h"

// Texture flags the back end reads (the core's; the two DDI_TEXTURE_* bits
// are in grddi.h).
enum : uint32_t {
    DX9_TEXTURE_EXTRA_LEVEL = 0x8,   // keeps one level more than the quality says
    DX9_TEXTURE_FULL_DETAIL = 0x10,  // never skips; outside the budget
    DX9_TEXTURE_NO_BUDGET = 0x20,    // outside the budget
    DX9_TEXTURE_NO_DXT1 = 0x80,      // avoids DXT1 where the adapter needs it
    DX9_TEXTURE_RESIDENT = 0x200,    // made resident; restored early
};

class DxTexture {
public:
    win::IDirect3DBaseTexture9* m_texture;  // a 2-D or cube texture, by m_type
    win::IDirect3DTexture9* m_bufferStaging;
    Dx9Context* m_context;
    float m_detailKey;
    uint32_t m_pool;
    uint32_t m_width, m_height;
    uint32_t m_flags;
    uint32_t m_format;
    uint32_t m_bitsPerPixel;
    uint32_t m_lastUsedFrame;
    uint32_t m_levels;
    uint32_t m_skip;
    uint32_t m_textureId;
    uint32_t m_type;
    uint32_t m_bytes;
    DxTexture* m_prev;  // the context's list, least recently used first
    DxTexture* m_next;

    win::IDirect3DTexture9* Tex2d() const { return static_cast<win::IDirect3DTexture9*>(m_texture); }
};

// The Direct3D format of an image-library format (D3DFMT_UNKNOWN: none),
// and the bits per pixel of a Direct3D surface format.
win::D3DFORMAT Dx9TextureD3dFormat(uint32_t format);
uint32_t Dx9FormatBitsPerPixel(win::D3DFORMAT format);
uint32_t Dx9TextureCalcBytes(const DxTexture* texture, uint32_t skip);
uint32_t Dx9SurfaceCalcBytes(const win::D3DSURFACE_DESC& desc);

void Dx9TextureCreate(DxTexture* texture, Dx9Context* context, uint32_t textureId);
void Dx9TextureDestroy(DxTexture* texture);
// The record of an id, made (and its texture created) when there is none.
DxTexture* Dx9TextureObtain(Dx9Context* context, uint32_t textureId);
void Dx9TextureTouch(DxTexture* texture);
void Dx9TextureProbeFormats(Dx9Context* context);

// The texture list, in use order.
void Dx9TextureListAppend(Dx9Context* context, DxTexture* texture);
void Dx9TextureListRemove(Dx9Context* context, DxTexture* texture);

// --- the budget and the sampler stages (dx9texbudget.cpp) ---
void Dx9TextureBindSamplers(Dx9Context* context, uint32_t samplerCount,
                            const uint32_t* textureIds, float detailKey);
void Dx9TextureUnbindAll(Dx9Context* context);
int Dx9TextureSetSkip(DxTexture* texture, uint32_t skip);
void Dx9TextureSetQuality(Dx9Context* context, uint32_t skip);
void Dx9TextureBudgetUpkeep(Dx9Context* context, uint32_t renderTargetBytes);
