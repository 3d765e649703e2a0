// Textures on the device: the format tables and their probe, lazy creation
// in the first acceptable format the device takes, upload through the
// core's conversion services, rectangle updates, the surfaces handed to the
// target code, release, and re-creation after a reset.
#include "engine/gr/dx9/dx9tex.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/img/img.h"

using namespace win;

namespace {

// Bit values tested against the adapter's compatFlags; each one removes a format or a use of it
// that the driver would otherwise be offered.
constexpr uint32_t kCompatNoDxt1Flagged = 0x200000;
constexpr uint32_t kCompatRenderTarget16NeedsDisplay16 = 0x4;
constexpr uint32_t kCompatNo32BitTextures = 0x8000;
constexpr uint32_t kCompatNoRenderTargetTextures = 0x1000;
// The probe clears and sets these two bits in devCaps itself, so their values hold only after
// Dx9TextureProbeFormats has run.
constexpr uint32_t kCapsTargetWithDepth = 0x80000;
constexpr uint32_t kCapsTargetWithAlpha = 0x100000;

struct FormatRow {
    D3DFORMAT d3d;
    bool alpha;
};
// The row index is the core's format number, so rows must stay in the order of the GR_FORMAT
// values. The index is also used as a bit position in 32-bit masks, which caps the table at 32
// rows. Rows with D3DFMT_UNKNOWN are skipped by the probe, so their bits stay clear and
// ChooseFormat passes over them. Several core formats may share one Direct3D format, as the DXT5
// rows do.
constexpr FormatRow kFormats[GR_FORMATS] = {
    {D3DFMT_A8R8G8B8, true},  {D3DFMT_X8R8G8B8, false}, {D3DFMT_A4R4G4B4, true},
    {D3DFMT_A1R5G5B5, true},  {D3DFMT_R8G8B8, false},   {D3DFMT_R5G6B5, false},
    {D3DFMT_X1R5G5B5, false}, {D3DFMT_R32F, false},     {D3DFMT_A8L8, true},
    {D3DFMT_A4L4, true},      {D3DFMT_UNKNOWN, false},  {D3DFMT_L8, false},
    {D3DFMT_A8, true},        {D3DFMT_UNKNOWN, false},  {D3DFMT_V8U8, false},
    {D3DFMT_DXT1, true},      {D3DFMT_DXT2, true},      {D3DFMT_DXT3, true},
    {D3DFMT_DXT4, true},      {D3DFMT_DXT5, true},      {D3DFMT_UNKNOWN, true},
    {D3DFMT_DXT5, false},     {D3DFMT_DXT5, false},
};

bool IsDisplay16(D3DFORMAT f) {
    return f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_A1R5G5B5 ||
           f == D3DFMT_A4R4G4B4 || f == D3DFMT_X4R4G4B4;
}

// Drops the Direct3D objects but leaves the record in texArray and in the list. The null m_texture
// is what Dx9TextureRestore later looks for.
void ReleaseObjects(DxTexture* t) {
    if (t->m_texture) {
        t->m_texture->Release();
        t->m_texture = nullptr;
    }
    if (t->m_bufferStaging) {
        t->m_bufferStaging->Release();
        t->m_bufferStaging = nullptr;
    }
}

void GrowArray(Dx9Context* context, size_t count) {
    if (context->texArray.size() < count) {
        // Grown in chunks of 64 entries, new ones empty.
        size_t chunked = (count + 63) / 64 * 64;
        // Only the capacity is rounded up; the size becomes exactly count. For count 65 this
        // reserves 128 and resizes to 65, so bounds checks against size() still reject index 65.
        context->texArray.reserve(chunked);
        context->texArray.resize(count, nullptr);
    }
}

// Asks the core for its candidates n = 0, 1, 2 and so on, in order of preference, and stops at the
// first one that passes the tests below. The loop ends on failure only when the callback returns
// false, and m_format is then GR_FORMATS, which callers use as the sign that nothing fitted.
bool ChooseFormat(DxTexture* t, Dx9Context* context) {
    const DdiCallbacks& cb = context->callbacks;
    uint32_t compat = context->adapter.compatFlags;
    bool target = t->m_flags & DDI_TEXTURE_RENDER_TARGET;
    for (uint32_t n = 0;; ++n) {
        if (!cb.textureGetFormat(t->m_textureId, n, &t->m_format, &t->m_bitsPerPixel)) {
            t->m_format = GR_FORMATS;
            t->m_bitsPerPixel = 0;
            return false;
        }
        // This has to come before the mask test, because m_format is used there as a shift count.
        if (t->m_format >= GR_FORMATS)
            continue;
        if (t->m_format == GR_FORMAT_DXT1 && (t->m_flags & DX9_TEXTURE_NO_DXT1) &&
            (compat & kCompatNoDxt1Flagged))
            continue;
        // With this compat bit, a 16-bit render target is accepted only while the device format is
        // itself a 16-bit one.
        if (target && t->m_bitsPerPixel == 16 && (compat & kCompatRenderTarget16NeedsDisplay16) &&
            !IsDisplay16(Dx9DeviceGetFormat(context)))
            continue;
        // Targets are tested against their own mask, which is narrower: the probe sets a bit there
        // only if the format also works with the current depth buffer.
        uint32_t supported =
            target ? context->texSupportedRenderTargets : context->texSupportedFormats;
        if (supported & (1u << t->m_format))
            return true;
    }
}

// Stores the new object in m_texture, or null on failure, so later code can test the pointer
// instead of the result. A cube takes its edge length from m_width alone.
HRESULT MakeTexture(DxTexture* t, IDirect3DDevice9* device, DWORD usage, D3DFORMAT format) {
    if (t->m_type == DDI_TEXTURE_2D) {
        IDirect3DTexture9* made = nullptr;
        HRESULT hr = device->CreateTexture(t->m_width, t->m_height, t->m_levels, usage, format,
                                           t->m_pool, &made, nullptr);
        t->m_texture = hr < 0 ? nullptr : made;
        return hr;
    }
    if (t->m_type == DDI_TEXTURE_CUBE) {
        IDirect3DCubeTexture9* made = nullptr;
        HRESULT hr = device->CreateCubeTexture(t->m_width, t->m_levels, usage, format, t->m_pool,
                                               &made, nullptr);
        t->m_texture = hr < 0 ? nullptr : made;
        return hr;
    }
    ErrAssert("0", __FILE__, __LINE__);
}

// Makes a system memory twin with the same size and format, since default pool textures here are
// filled and read through a copy. The table lookup needs a real format: placeholders stay in the
// managed pool and lose their render target flag, so they do not get here.
IDirect3DTexture9* MakeStaging(DxTexture* t, uint32_t levels) {
    IDirect3DTexture9* staging = nullptr;
    if (t->m_context->device->CreateTexture(t->m_width, t->m_height, levels, 0,
                                            kFormats[t->m_format].d3d, D3DPOOL_SYSTEMMEM,
                                            &staging, nullptr) < 0)
        return nullptr;
    return staging;
}

// Has the core write each level straight into locked memory, converted to m_format. For a managed
// texture that is the runtime's own system copy, which it moves to the device when needed.
void Upload(DxTexture* t) {
    Dx9Context* context = t->m_context;
    const DdiCallbacks& cb = context->callbacks;
    IDirect3DBaseTexture9* target = t->m_texture;
    if (t->m_pool == D3DPOOL_DEFAULT) {
        t->m_bufferStaging = MakeStaging(t, t->m_levels);
        if (!t->m_bufferStaging)
            return;
        target = t->m_bufferStaging;
    }
    D3DLOCKED_RECT locked{};
    if (t->m_type == DDI_TEXTURE_2D) {
        auto* tex = static_cast<IDirect3DTexture9*>(target);
        for (uint32_t level = 0; level < t->m_levels; ++level) {
            // A level that cannot be locked is skipped and the remaining ones are still filled.
            if (tex->LockRect(level, &locked, nullptr, 0) < 0)
                continue;
            // The pitch comes from the lock and not from the width, because the driver may pad
            // rows.
            cb.textureBlt(t->m_textureId, static_cast<uint8_t*>(locked.pBits), t->m_format,
                          uint32_t(locked.Pitch), level);
            tex->UnlockRect(level);
        }
    } else {
        auto* cube = static_cast<IDirect3DCubeTexture9*>(target);
        for (DWORD face = 0; face < D3DCUBEMAP_FACES; ++face)
            for (uint32_t level = 0; level < t->m_levels; ++level) {
                if (cube->LockRect(face, level, &locked, nullptr, 0) < 0)
                    continue;
                cb.textureCubeBlt(t->m_textureId, face, static_cast<uint8_t*>(locked.pBits),
                                  t->m_format, uint32_t(locked.Pitch), level);
                cube->UnlockRect(face, level);
            }
    }
    if (t->m_bufferStaging) {
        DX9_CHECK(context->device->UpdateTexture(t->m_bufferStaging, t->m_texture));
        t->m_bufferStaging->Release();
        t->m_bufferStaging = nullptr;
    }
    // This follows the loops because the blits above still need the core's image.
    if (t->m_flags & DDI_TEXTURE_TRANSFER_DEVICE)
        cb.textureReleaseBits(t->m_textureId);
}

// Rewrites one rectangle in all mip levels. The rect is left, top, right, bottom in level 0
// pixels, with right and bottom exclusive. A texture whose objects were released is skipped, since
// re-creation goes through Dx9TextureCreate anyway.
void Update(DxTexture* t, const uint32_t rect[4]) {
    if (!t->m_texture)
        return;
    ASSERT_TEXT(t->m_type == DDI_TEXTURE_2D, "m_type == DDI_TEXTURE_2D");
    if (t->m_pool == D3DPOOL_DEFAULT && !t->m_bufferStaging) {
        t->m_bufferStaging = MakeStaging(t, t->m_levels);
        if (!t->m_bufferStaging)
            return;
        ASSERT_TEXT(t->m_bufferStaging, "m_bufferStaging");
    }
    uint32_t x0 = rect[0], y0 = rect[1];
    // Only the far edges need clamping. On a 256 wide texture, 200 to 300 becomes 200 to 256,
    // while a left edge of 256 or more leaves an empty rectangle and returns below.
    uint32_t x1 = std::min(rect[2], t->m_width), y1 = std::min(rect[3], t->m_height);
    if (x0 >= x1 || y0 >= y1)
        return;
    IDirect3DTexture9* target = t->m_bufferStaging ? t->m_bufferStaging : t->Tex2d();
    // The whole chain is locked at once because textureBltRect takes the pointers and pitches of
    // all levels in a single call.
    std::vector<uint8_t*> bits(t->m_levels);
    std::vector<uint32_t> pitches(t->m_levels);
    for (uint32_t level = 0; level < t->m_levels; ++level) {
        D3DLOCKED_RECT locked{};
        // A plain lock without a rectangle would mark the whole level dirty and make the runtime
        // copy all of it. The flag suppresses that, and AddDirtyRect below then marks just the
        // changed part.
        DX9_CHECK(target->LockRect(level, &locked, nullptr, D3DLOCK_NO_DIRTY_UPDATE));
        ASSERT_TEXT(locked.pBits, "lock.pBits");
        bits[level] = static_cast<uint8_t*>(locked.pBits);
        pitches[level] = uint32_t(locked.Pitch);
    }
    const uint32_t position[2] = {x0, y0};
    const uint32_t dims[2] = {t->m_width, t->m_height};
    const uint32_t clamped[4] = {x0, y0, x1, y1};
    t->m_context->callbacks.textureBltRect(t->m_textureId, bits.data(), t->m_format, position,
                                           dims, pitches.data(), clamped, t->m_levels);
    for (uint32_t level = 0; level < t->m_levels; ++level)
        target->UnlockRect(level);
    RECT dirty{LONG(x0), LONG(y0), LONG(x1), LONG(y1)};
    // Must follow the locks above, which recorded no change; without it the new pixels might never
    // reach the device. The rectangle is in level 0 coordinates, and Direct3D applies it to the
    // smaller levels too.
    DX9_CHECK(target->AddDirtyRect(&dirty));
    // UpdateTexture copies the dirty regions of its source, so the rectangle had to be added to
    // the staging texture and not to m_texture.
    if (t->m_bufferStaging)
        DX9_CHECK(t->m_context->device->UpdateTexture(t->m_bufferStaging, t->m_texture));
}

}  // namespace

// GR_FORMATS falls out of range and gives D3DFMT_UNKNOWN, which sends Dx9TextureCreate down its
// placeholder path.
D3DFORMAT Dx9TextureD3dFormat(uint32_t format) {
    return format < GR_FORMATS ? kFormats[format].d3d : D3DFMT_UNKNOWN;
}

// The compressed formats work out per 4 x 4 block: DXT1 uses 8 bytes for 16 pixels, or 4 bits
// each, and DXT2 to DXT5 use 16 bytes, or 8 bits each. A format not listed gives 0, and so a
// surface size of 0.
uint32_t Dx9FormatBitsPerPixel(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_R8G8B8:
            return 24;
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_G16R16:
        case D3DFMT_V16U16:
            return 32;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8R3G3B2:
        case D3DFMT_X4R4G4B4:
        case D3DFMT_A8P8:
        case D3DFMT_V8U8:
            return 16;
        case D3DFMT_R3G3B2:
        case D3DFMT_A8:
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5:
            return 8;
        case D3DFMT_DXT1:
            return 4;
        default:
            return 0;
    }
}

// Estimates the memory in use once the top skip levels are left out. For 256 x 256 at 32 bits with
// a full chain and skip 1, the top is 128 x 128, or 65536 bytes, and the chain brings it to 87381.
// A placeholder has 0 bits per pixel and counts as 0 bytes.
uint32_t Dx9TextureCalcBytes(const DxTexture* t, uint32_t skip) {
    uint32_t shift = t->m_levels == 1 ? 0 : skip;
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test. A result of 0 is
    // raised to 1 below, as mip levels never shrink under one pixel.
    uint32_t w = shift < 32 ? t->m_width >> shift : 0;
    uint32_t h = shift < 32 ? t->m_height >> shift : 0;
    // The product is 64-bit because a bit count overflows early: 16384 x 16384 at 32 bits is 2 to
    // the power 33.
    uint64_t size = uint64_t(t->m_bitsPerPixel) * std::max(1u, w) * std::max(1u, h) / 8;
    // Each level holds a quarter of the pixels of the one above, so a chain sums to about 4/3 of
    // its top level.
    if (t->m_levels > 1)
        size = size * 4 / 3;
    return uint32_t(size);
}

uint32_t Dx9SurfaceCalcBytes(const D3DSURFACE_DESC& desc) {
    return uint32_t(uint64_t(Dx9FormatBitsPerPixel(desc.Format)) * desc.Width * desc.Height / 8);
}

// The list runs from least recently touched at texLruFirst to most recently touched at texLruLast.
// The record must not be linked already, as its old links are overwritten.
void Dx9TextureListAppend(Dx9Context* context, DxTexture* t) {
    t->m_next = nullptr;
    t->m_prev = context->texLruLast;
    if (context->texLruLast)
        context->texLruLast->m_next = t;
    else
        context->texLruFirst = t;
    context->texLruLast = t;
}

// A missing neighbour means t is at that end, so the context's end pointer is changed instead.
// Calling this for a record that is not linked would therefore set both ends to null and lose the
// list.
void Dx9TextureListRemove(Dx9Context* context, DxTexture* t) {
    (t->m_prev ? t->m_prev->m_next : context->texLruFirst) = t->m_next;
    (t->m_next ? t->m_next->m_prev : context->texLruLast) = t->m_prev;
    t->m_prev = t->m_next = nullptr;
}

// Rebuilds both format masks and the two target capability bits for the current display mode and
// depth buffer. ChooseFormat relies on the masks, so this must run before a texture is created and
// again after a reset.
void Dx9TextureProbeFormats(Dx9Context* context) {
    IDirect3D9* d3d = Dx9GetDirect3D();
    ASSERT_TEXT(d3d, "d3d");
    IDirect3DDevice9* device = context->device;
    IDirect3DSurface9* depthBuffer = nullptr;
    // A depth buffer must be bound at this point, since its format decides which render targets
    // are accepted.
    DX9_CHECK(device->GetDepthStencilSurface(&depthBuffer));
    ASSERT_TEXT(depthBuffer, "depthBuffer");
    D3DSURFACE_DESC depth{};
    DX9_CHECK(depthBuffer->GetDesc(&depth));
    // The getter added a reference, and an unreleased one would make a later device reset fail.
    depthBuffer->Release();
    context->adapter.devCaps &= ~(kCapsTargetWithDepth | kCapsTargetWithAlpha);
    context->texSupportedFormats = 0;
    context->texSupportedRenderTargets = 0;
    D3DDISPLAYMODE mode{};
    DX9_CHECK(device->GetDisplayMode(0, &mode));
    uint32_t compat = context->adapter.compatFlags;
    UINT ordinal = context->adapter.ordinal;
    DWORD type = context->adapter.devType;
    for (uint32_t format = 0; format < GR_FORMATS; ++format) {
        D3DFORMAT d3d9 = kFormats[format].d3d;
        if (d3d9 == D3DFMT_UNKNOWN)
            continue;
        // With this compat bit the three formats with 8 bits per colour channel count as
        // unsupported, both as textures and as targets.
        if ((compat & kCompatNo32BitTextures) &&
            (format == GR_FORMAT_ARGB8888 || format == GR_FORMAT_XRGB8888 ||
             format == GR_FORMAT_RGB888))
            continue;
        HRESULT hr = d3d->CheckDeviceFormat(ordinal, type, mode.Format, 0, D3DRTYPE_TEXTURE, d3d9);
        ASSERT_TEXT(hr == D3D_OK || hr == D3DERR_NOTAVAILABLE,
                    "(result == D3D_OK) || (result == D3DERR_NOTAVAILABLE)");
        if (hr == D3D_OK)
            context->texSupportedFormats |= 1u << format;
        if (compat & kCompatNoRenderTargetTextures)
            continue;
        hr = d3d->CheckDeviceFormat(ordinal, type, mode.Format, D3DUSAGE_RENDERTARGET,
                                    D3DRTYPE_TEXTURE, d3d9);
        ASSERT_TEXT(hr == D3D_OK || hr == D3DERR_NOTAVAILABLE,
                    "(result == D3D_OK) || (result == D3DERR_NOTAVAILABLE)");
        if (hr != D3D_OK)
            continue;
        // Being a valid target is not enough: the format must also pair with the depth format in
        // use. One that fails here keeps its texture bit but gets no target bit.
        hr = d3d->CheckDepthStencilMatch(ordinal, type, mode.Format, d3d9, depth.Format);
        ASSERT_TEXT(hr == D3D_OK || hr == D3DERR_NOTAVAILABLE,
                    "(result == D3D_OK) || (result == D3DERR_NOTAVAILABLE)");
        if (hr != D3D_OK)
            continue;
        context->texSupportedRenderTargets |= 1u << format;
        // These bits mean that at least one accepted target format exists, and one with alpha for
        // the second.
        context->adapter.devCaps |= kCapsTargetWithDepth;
        if (kFormats[format].alpha)
            context->adapter.devCaps |= kCapsTargetWithAlpha;
    }
}

// Fills a heap record and registers it in texArray and the list, which then own it:
// Dx9TextureDestroy deletes it. A failed device allocation still leaves a registered record, with
// m_texture null.
void Dx9TextureCreate(DxTexture* t, Dx9Context* context, uint32_t textureId) {
    *t = DxTexture{};
    t->m_context = context;
    t->m_detailKey = std::numeric_limits<float>::infinity();
    t->m_pool = D3DPOOL_MANAGED;
    t->m_format = GR_FORMATS;
    t->m_lastUsedFrame = context->frameCount;
    t->m_textureId = textureId;
    // The caller must have grown the array far enough, and the slot must be empty, or the earlier
    // record would be lost.
    ASSERT_TEXT(textureId < context->texArray.size() && !context->texArray[textureId],
                "!context->texArray[textureId]");
    const DdiCallbacks& cb = context->callbacks;
    IDirect3DDevice9* device = context->device;
    t->m_type = cb.textureGetType(textureId);
    uint32_t dims[2] = {};
    cb.textureGetInfo(textureId, dims, &t->m_levels, &t->m_flags);
    t->m_width = dims[0];
    t->m_height = dims[1];
    if (t->m_type == DDI_TEXTURE_CUBE && !(context->adapter.devCaps & DX9_CAPS_CUBE_MIPMAP))
        t->m_levels = 1;
    // The result can be ignored because m_format stays GR_FORMATS when nothing fits.
    ChooseFormat(t, context);
    bool target = t->m_flags & DDI_TEXTURE_RENDER_TARGET;
    if (target && t->m_format != GR_FORMATS &&
        !(context->texSupportedRenderTargets & (1u << t->m_format))) {
        LogMsg(2, "Format %u, BB format %u, Tex formats 0x%x, Rt formats 0x%x, devCaps 0x%x",
               unsigned(t->m_format), unsigned(Dx9DeviceGetFormat(context)),
               unsigned(context->texSupportedFormats),
               unsigned(context->texSupportedRenderTargets), unsigned(context->adapter.devCaps));
        ASSERT_TEXT(false, "context->texSupportedRenderTargets & (1 << m_format)");
    }
    D3DFORMAT d3dFormat = Dx9TextureD3dFormat(t->m_format);
    bool filled = d3dFormat != D3DFMT_UNKNOWN;
    if (filled) {
        DWORD usage = 0;
        if (target) {
            // Direct3D 9 allows render targets only in the default pool, so these do not survive a
            // reset and are dropped by Dx9TextureReleaseAll beforehand.
            t->m_pool = D3DPOOL_DEFAULT;
            usage = D3DUSAGE_RENDERTARGET;
        }
        // A target needs video memory right away, so a failure is answered by evicting managed
        // resources and retrying once. The buffers are shut down as well, but not while
        // drawInBatch is set. If the retry fails too, m_texture stays null and
        // Dx9TextureGetSurface reports out of video memory.
        if (MakeTexture(t, device, usage, d3dFormat) < 0 && target) {
            device->EvictManagedResources();
            if (!context->drawInBatch)
                Dx9BufferShutdown(context);
            MakeTexture(t, device, usage, d3dFormat);
        }
    } else {
        // Nothing the device takes: a 4 x 4 placeholder, never filled.
        t->m_flags &= ~DDI_TEXTURE_RENDER_TARGET;
        // With the flag and this variable cleared, the rest treats the placeholder as an ordinary
        // texture, and requests that demand a render target are refused.
        target = false;
        // It has one level, whatever the core's image has, so no mip skip
        // reaches past it.
        uint32_t width = t->m_width, height = t->m_height;
        t->m_width = t->m_height = 4;
        t->m_levels = 1;
        MakeTexture(t, device, 0, D3DFMT_A4R4G4B4);
        t->m_width = width;
        t->m_height = height;
    }
    if (t->m_texture && (t->m_flags & DX9_TEXTURE_RESIDENT)) {
        t->m_texture->SetPriority(1);
        t->m_texture->PreLoad();
    }
    // Limited to the managed pool because SetLOD has no effect elsewhere.
    if (t->m_texture && context->texQualitySkip && t->m_pool == D3DPOOL_MANAGED &&
        !(t->m_flags & DX9_TEXTURE_FULL_DETAIL) && (t->m_width > 4 || t->m_height > 4)) {
        uint32_t skip = context->texQualitySkip;
        // Cannot wrap, since the condition above requires a nonzero texQualitySkip.
        if (t->m_flags & DX9_TEXTURE_EXTRA_LEVEL)
            --skip;
        // At least one level must remain. With a quality skip of 3, a texture of 2 levels skips 1
        // and a texture of 9 levels skips 3.
        t->m_skip = std::min(skip, t->m_levels ? t->m_levels - 1 : 0);
        t->m_texture->SetLOD(t->m_skip);
    }
    // Render targets get their contents from drawing, and placeholders have no format the core
    // could convert to.
    if (t->m_texture && filled && !target)
        Upload(t);
    // Computed after m_skip is settled, so the figure leaves out the skipped levels.
    t->m_bytes = Dx9TextureCalcBytes(t, t->m_skip);
    context->texArray[textureId] = t;
    Dx9TextureListAppend(context, t);
    cb.idMark(context->deviceIndex, DDI_TEXTURE, textureId);
}

// Clears the slot, releases the device objects, unlinks and then deletes, so neither texArray nor
// the list keeps a pointer to freed memory. The caller's pointer is dead afterwards.
void Dx9TextureDestroy(DxTexture* t) {
    Dx9Context* context = t->m_context;
    ASSERT_TEXT(t->m_textureId < context->texArray.size() &&
                    t == context->texArray[t->m_textureId],
                "this == m_context->texArray[m_textureId]");
    context->texArray[t->m_textureId] = nullptr;
    // Only textures reduced beyond the general quality skip are in this count, and the second test
    // keeps it from wrapping below zero.
    if (t->m_skip > context->texQualitySkip && context->texReducedCount)
        --context->texReducedCount;
    ReleaseObjects(t);
    Dx9TextureListRemove(context, t);
    delete t;
}

// Creates the texture on first use. The record returned is never null, but its m_texture can be
// when the device had no memory.
DxTexture* Dx9TextureObtain(Dx9Context* context, uint32_t textureId) {
    GrowArray(context, size_t(textureId) + 1);
    DxTexture* t = context->texArray[textureId];
    if (!t) {
        t = new DxTexture{};
        Dx9TextureCreate(t, context, textureId);
    }
    ASSERT_TEXT(t, "texture");
    return t;
}

void Dx9TextureTouch(DxTexture* t) {
    Dx9Context* context = t->m_context;
    ASSERT_TEXT(t == context->texArray[t->m_textureId],
                "this == m_context->texArray[m_textureId]");
    // Adds the texture's bytes to the frame total at most once per frame, however often it is
    // touched.
    if (t->m_lastUsedFrame != context->frameCount) {
        t->m_lastUsedFrame = context->frameCount;
        context->frameResourceBytes += t->m_bytes;
    }
    // Moving the record to the tail keeps the list in order of use.
    Dx9TextureListRemove(context, t);
    Dx9TextureListAppend(context, t);
}

// The command carries a bitmap in which bit b of word k stands for texture 32 * k + b. Word 1 with
// value 0x80000001 asks for textures 63 and 32, in that order.
uint32_t Dx9TexturePreload(Dx9Context* context, const DdiCmdWantedTextures* cmd) {
    // The words follow the command; its size says how many there are.
    ASSERT(cmd->size >= sizeof(DdiCmdWantedTextures) &&
           (cmd->size - sizeof(DdiCmdWantedTextures)) / 4 >= cmd->count);
    // Growing once for the highest id the bitmap can name avoids repeated growth in the loop.
    GrowArray(context, size_t(cmd->count) * 32 + 1);
    auto* words = reinterpret_cast<const uint8_t*>(cmd + 1);
    for (uint32_t k = 0; k < cmd->count; ++k) {
        uint32_t word;
        // Copying the bytes avoids assuming that the data after the command is aligned for a
        // 32-bit read.
        __builtin_memcpy(&word, words + size_t(k) * 4, 4);
        for (int bit = 31; bit >= 0; --bit)
            if (word & (1u << bit))
                Dx9TextureTouch(Dx9TextureObtain(context, 32 * k + uint32_t(bit)));
    }
    return DX9_OK;
}

uint32_t Dx9TextureUpdateCmd(Dx9Context* context, const DdiCmdTextureChanged* cmd) {
    // A texture that does not exist yet needs no update, since its creation uploads the current
    // image.
    if (cmd->textureId >= context->texArray.size() || !context->texArray[cmd->textureId])
        return DX9_OK;
    if (context->devLost) {
        // Nothing can be updated on a lost device, so the record is dropped and the next
        // Dx9TextureObtain builds it afresh from the core's image.
        Dx9TextureRelease(context, cmd->textureId);
        return DX9_OK;
    }
    Update(context->texArray[cmd->textureId], cmd->rect);
    return DX9_OK;
}

void Dx9TextureRelease(Dx9Context* context, uint32_t textureId) {
    if (textureId >= context->texArray.size() || !context->texArray[textureId])
        return;
    // Freeing the current render target would leave the device code with an id whose texture is
    // gone, so callers must switch targets first.
    ASSERT_TEXT(textureId != IDxDeviceGetRenderTarget(context),
                "textureId != IDxDeviceGetRenderTarget(context)");
    Dx9TextureDestroy(context->texArray[textureId]);
    ASSERT_TEXT(!context->texArray[textureId], "!context->texArray[textureId]");
}

void Dx9TextureReleaseAll(Dx9Context* context, bool full) {
    if (full) {
        // Each destroy unlinks the head, so the loop ends when the list is empty.
        while (context->texLruFirst)
            Dx9TextureDestroy(context->texLruFirst);
        context->texArray.clear();
        context->texArray.shrink_to_fit();
        return;
    }
    // Default pool objects must be gone before the device can be reset, while managed ones survive
    // it. The records stay linked, which keeps m_next valid here and lets Dx9TextureRestore find
    // them.
    for (DxTexture* t = context->texLruFirst; t; t = t->m_next)
        if (t->m_pool == D3DPOOL_DEFAULT)
            ReleaseObjects(t);
}

// Re-creates each texture without a device object, including those whose earlier creation failed.
// The probe comes first because the display mode or depth format may differ after the reset, and
// formats are chosen anew.
void Dx9TextureRestore(Dx9Context* context) {
    Dx9TextureProbeFormats(context);
    // Collected beforehand, because destroying and creating records changes the list being walked.
    std::vector<DxTexture*> lost;
    for (DxTexture* t = context->texLruFirst; t; t = t->m_next)
        if (!t->m_texture)
            lost.push_back(t);
    // Render targets go first, then resident textures, then larger before smaller, so the ones
    // hardest to place get video memory while most of it is free. Equal entries keep their order
    // of use.
    std::stable_sort(lost.begin(), lost.end(), [](const DxTexture* a, const DxTexture* b) {
        bool ta = a->m_flags & DDI_TEXTURE_RENDER_TARGET, tb = b->m_flags & DDI_TEXTURE_RENDER_TARGET;
        if (ta != tb)
            return ta;
        bool ra = a->m_flags & DX9_TEXTURE_RESIDENT, rb = b->m_flags & DX9_TEXTURE_RESIDENT;
        if (ra != rb)
            return ra;
        return a->m_bytes > b->m_bytes;
    });
    for (DxTexture* t : lost) {
        // Read before the destroy, which deletes t.
        uint32_t id = t->m_textureId;
        Dx9TextureDestroy(t);
        Dx9TextureCreate(new DxTexture{}, context, id);
    }
}

// Looks up without creating: an unknown id gives 0 and a size of 0 x 0.
int Dx9TextureGetSize(Dx9Context* context, uint32_t textureId, uint32_t* width,
                      uint32_t* height) {
    if (textureId < context->texArray.size() && context->texArray[textureId]) {
        *width = context->texArray[textureId]->m_width;
        *height = context->texArray[textureId]->m_height;
        return 1;
    }
    *width = *height = 0;
    return 0;
}

// On success the caller receives a reference it must release. With readBack on a render target it
// is a system memory copy of the contents; otherwise it is level 0 of the texture itself.
uint32_t Dx9TextureGetSurface(DxTexture* t, int readBack, IDirect3DSurface9** out) {
    *out = nullptr;
    ASSERT_TEXT(t == t->m_context->texArray[t->m_textureId],
                "this == m_context->texArray[m_textureId]");
    ASSERT_TEXT(t->m_type == DDI_TEXTURE_2D, "m_type == DDI_TEXTURE_2D");
    if (!t->m_texture)
        return DX9_OUT_OF_VIDEO_MEMORY;
    IDirect3DSurface9* surface = nullptr;
    DX9_CHECK(t->Tex2d()->GetSurfaceLevel(0, &surface));
    ASSERT_TEXT(surface, "textureSurface");
    if (!readBack || !(t->m_flags & DDI_TEXTURE_RENDER_TARGET)) {
        *out = surface;
        return DX9_OK;
    }
    if (!t->m_bufferStaging) {
        // One level is enough for reading back the top surface. The staging texture is kept for
        // later calls and goes with the texture's other objects.
        t->m_bufferStaging = MakeStaging(t, 1);
        if (!t->m_bufferStaging) {
            surface->Release();
            return DX9_OUT_OF_VIDEO_MEMORY;
        }
    }
    ASSERT_TEXT(t->m_bufferStaging, "m_bufferStaging");
    IDirect3DSurface9* staging = nullptr;
    DX9_CHECK(t->m_bufferStaging->GetSurfaceLevel(0, &staging));
    ASSERT_TEXT(staging, "stagingSurface");
    // GetRenderTargetData needs a system memory destination of the same size and format, which
    // MakeStaging provides.
    HRESULT hr = t->m_context->device->GetRenderTargetData(surface, staging);
    surface->Release();
    if (hr >= 0) {
        *out = staging;
        return DX9_OK;
    }
    // Drops only the surface reference; m_bufferStaging remains for another attempt.
    staging->Release();
    if (hr == D3DERR_DRIVERINTERNALERROR)
        return DX9_TARGET_FAILED;
    if (hr == D3DERR_DEVICELOST)
        return DX9_DEVICE_LOST;
    if (hr == D3DERR_NOTAVAILABLE)
        return DX9_NOT_SUPPORTED;
    Dx9CheckResult(hr, __FILE__, __LINE__);
}

// Creates the texture if needed, then hands out its surface. Format and size are filled in even
// when the call is refused or fails, while the surface is then null.
uint32_t Dx9TextureGetRenderSurface(Dx9Context* context, uint32_t textureId, int readBack,
                                    int renderTargetOnly, uint32_t* format, uint32_t* width,
                                    uint32_t* height, IDirect3DSurface9** surface) {
    *surface = nullptr;
    DxTexture* t = Dx9TextureObtain(context, textureId);
    *format = t->m_format;
    *width = t->m_width;
    *height = t->m_height;
    if (renderTargetOnly && !(t->m_flags & DDI_TEXTURE_RENDER_TARGET))
        return DX9_NOT_SUPPORTED;
    uint32_t result = Dx9TextureGetSurface(t, readBack, surface);
    // An internal driver error while reading the target back is answered with a request for a
    // device reset; the other failures are just passed to the caller.
    if (result == DX9_TARGET_FAILED)
        context->needReset = 1;
    return result;
}
