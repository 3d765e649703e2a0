// The device's resources: surfaces, 2-D and cube textures, vertex and
// index buffers, vertex declarations and shader objects.
//
// Dirty regions: a MANAGED or SYSTEMMEM texture keeps, per face, the
// rectangle of level 0 that changed since it was last copied to the device
// (a new texture is dirty all over). A lock that may write adds its
// rectangle, scaled up from its level, unless D3DLOCK_NO_DIRTY_UPDATE;
// AddDirtyRect adds one; UpdateTexture copies only the dirty part of each
// level and cleans the source; PreLoad cleans a managed texture.
//
// Buffer storage is shared with the draws recorded from it: DISCARD gives
// the buffer fresh storage (its old bytes stay with the draws), a plain
// lock copies the storage first when a draw still holds it, NOOVERWRITE
// writes into the storage the draws hold, as the caller promised not to
// touch what they use.
#include <algorithm>
#include <cstring>

#include "platform/d3d9/frame.h"
#include "platform/d3d9/internal.h"

namespace win::d3d {

// An unknown format leaves info null, so pitch is 0 and no storage is made; DoLock refuses such an
// image before it touches the bytes. Otherwise the storage is zero-filled, one pitch for each row
// the format stores. For a block format a row is a row of blocks, so a 16-wide DXT1 image has
// pitch 32.
void Image::Make(D3DFORMAT f, UINT w, UINT h) {
    format = f;
    info = D3dFormatFind(f);
    width = w;
    height = h;
    pitch = info ? D3dFormatPitch(*info, w) : 0;
    bytes.assign(info ? pitch * D3dFormatRows(*info, h) : 0, 0);
}

// --- surfaces ---

CSurface::CSurface(CDevice* device, CBaseTexture* container, D3DFORMAT format, UINT w, UINT h,
                   DWORD usage, DWORD pool, DWORD ms, DWORD quality, bool lockable)
    : m_container(container), m_usage(usage), m_pool(pool), m_multiSample(ms),
      m_quality(quality), m_lockable(lockable) {
    m_device = device;
    m_image.Make(format, w, h);
    if (container)
        m_owned = true;
}

// A texture level or an implicit surface skips this step; a standalone surface takes itself off
// the device's list, unless its device pointer is null.
CSurface::~CSurface() {
    if (!m_container && !m_implicit && m_device)
        m_device->RemoveResource(this);
}

// A texture's level counts as its texture: the call is the caller's, the
// texture's count is the one that moves.
ULONG CSurface::AddRef() {
    if (!m_container)
        return TCounted::AddRef();
    CTraceCall call("AddRef", {P(this)});
    return call.Count(m_container->Iface()->AddRef());
}

ULONG CSurface::Release() {
    if (!m_container)
        return TCounted::Release();
    CTraceCall call("Release", {P(this)});
    return call.Count(m_container->Iface()->Release());
}

// Bindings follow the same rule as references. The texture owns its levels through unique_ptr, so
// a bound level stays valid by keeping the whole texture alive.
void CSurface::Bind() {
    if (m_container)
        m_container->BindRef();
    else
        TCounted::Bind();
}

void CSurface::Unbind() {
    if (m_container)
        m_container->UnbindRef();
    else
        TCounted::Unbind();
}

// A level reads the texture's device pointer, not its own copy, so it sees a null there as soon as
// the texture does.
CDevice* CSurface::Dev() const {
    return m_container ? m_container->CountsOf()->m_device : m_device;
}

namespace {

// Every resource names its device alike: with a reference for the caller,
// while the device lives.
HRESULT OwnerDevice(CTraceCall& call, CDevice* owner, IDirect3DDevice9** device) {
    // The caller gets a counted reference and must release it. A null owner is refused, and the
    // out pointer is then left as it was.
    if (!device || !owner)
        return call.Ret(D3DERR_INVALIDCALL);
    owner->AddRef();
    *device = owner;
    return call.Ret(D3D_OK);
}

}  // namespace

HRESULT CSurface::GetDevice(IDirect3DDevice9** device) {
    CTraceCall call("GetDevice", {P(this)});
    return OwnerDevice(call, Dev(), device);
}

HRESULT CSurface::GetDesc(D3DSURFACE_DESC* desc) {
    CTraceCall call("GetDesc", {P(this)});
    if (!desc)
        return call.Ret(D3DERR_INVALIDCALL);
    *desc = D3DSURFACE_DESC{m_image.format, D3DRTYPE_SURFACE, m_usage, m_pool, m_multiSample,
                            m_quality, m_image.width, m_image.height};
    return call.Ret(D3D_OK);
}

namespace {
// Picks one edge of the rectangle for the trace: 0 left, 1 top, 2 right, 3 bottom. A null
// rectangle traces as zeros. The cast through uint32_t stops sign extension, so -4 is traced as
// 0xFFFFFFFC and not as a 64-bit value with its upper half set.
uint64_t R(const RECT* r, int i) {
    if (!r)
        return 0;
    LONG v[4] = {r->left, r->top, r->right, r->bottom};
    return uint64_t(uint32_t(v[i]));
}
}  // namespace

HRESULT CSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    CTraceCall call("LockRect", {P(this), R(rect, 0), R(rect, 1), R(rect, 2), R(rect, 3), flags});
    if (call.Faulted())
        return call.Ret(call.Fault());
    return call.Ret(DoLock(locked, rect, flags));
}

HRESULT CSurface::UnlockRect() {
    CTraceCall call("UnlockRect", {P(this)});
    return call.Ret(DoUnlock());
}

// Common path for a surface's own LockRect and for TTexture::Lock. One lock may be open per
// surface. The flags go unread here; the texture uses them for its dirty region. The out structure
// is written after the last check, so a refused lock changes neither it nor m_locked.
HRESULT CSurface::DoLock(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
    if (!Dev() || !locked || m_locked || !m_lockable || !m_image.info)
        return D3DERR_INVALIDCALL;
    // Recorded draws that read or write these pixels are made first.
    if (FrameRecorder* frames = Dev()->Frames())
        frames->FlushFor(this);
    // This must come after the flush and before bytes.data() is taken below, so that the address
    // handed out belongs to the storage as the fetch leaves it.
    m_image.Fetch();
    const Image& im = m_image;
    LONG left = 0, top = 0;
    if (rect) {
        // Right and bottom are exclusive, so {4,4,4,8} is empty and refused. The size is cast to
        // LONG to keep these comparisons signed.
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
            rect->top >= rect->bottom || rect->right > LONG(im.width) ||
            rect->bottom > LONG(im.height))
            return D3DERR_INVALIDCALL;
        if (im.info->block) {
            // Blocks are 4x4 pixels, so a rectangle must start on a block. It may end on a block
            // or at the image's own edge: in a 2x1 level {0,0,2,1} passes because 2 and 1 are the
            // full size, while {2,0,8,4} fails on its left edge.
            auto edge = [](LONG v, UINT size) { return v % 4 == 0 || v == LONG(size); };
            if (rect->left % 4 || rect->top % 4 || !edge(rect->right, im.width) ||
                !edge(rect->bottom, im.height))
                return D3DERR_INVALIDCALL;
            // From here left and top count blocks, not pixels, to match a pitch that spans one row
            // of blocks.
            left = rect->left / 4;
            top = rect->top / 4;
        } else {
            left = rect->left;
            top = rect->top;
        }
    }
    // The pitch of a 4-pixel width is the size of one block. For {4,4,8,8} in a 16x8 DXT1 level,
    // left and top are 1, a block is 8 bytes and the pitch 32, so the address lies 32 + 8 = 40
    // bytes in. For 32-bit pixels a left edge of 3 gives 12 bytes.
    size_t column = im.info->block ? D3dFormatPitch(*im.info, 4) * size_t(left)
                                   : size_t(left) * im.info->bits / 8;
    locked->Pitch = int(im.pitch);
    locked->pBits = m_image.bytes.data() + size_t(top) * im.pitch + column;
    m_locked = true;
    return D3D_OK;
}

HRESULT CSurface::DoUnlock() {
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    // The version goes up on each successful unlock, even after a read-only lock, since the lock's
    // flags are not kept. Copies decoded from an older version are then known to be stale.
    m_locked = false;
    ++m_image.version;
    return D3D_OK;
}

// --- textures ---

void CBaseTexture::MarkDirty(unsigned face, const RECT* rect) {
    // The rectangle is clipped to level 0 and merged into one bounding box per face. Clipping is
    // what lets ScaleUp pass huge edges for a whole level. The box can cover pixels nobody
    // changed: {0,0,2,2} and then {4,4,6,6} give {0,0,6,6}.
    const Image& top = Level(face, 0)->m_image;
    RECT all{0, 0, LONG(top.width), LONG(top.height)};
    RECT r = rect ? *rect : all;
    r.left = std::max(r.left, LONG(0));
    r.top = std::max(r.top, LONG(0));
    r.right = std::min(r.right, all.right);
    r.bottom = std::min(r.bottom, all.bottom);
    if (r.left >= r.right || r.top >= r.bottom)
        return;
    RECT& d = m_dirty[face];
    // An empty box means the face is clean, so it is replaced and not merged. Merging {4,4,6,6}
    // into {0,0,0,0} would stretch the region back to the corner and give {0,0,6,6}.
    if (d.left >= d.right || d.top >= d.bottom) {
        d = r;
        return;
    }
    d.left = std::min(d.left, r.left);
    d.top = std::min(d.top, r.top);
    d.right = std::max(d.right, r.right);
    d.bottom = std::max(d.bottom, r.bottom);
}

namespace {

// A texture's surfaces are lockable in the pools the processor may write.
bool LevelsLockable(DWORD usage, DWORD pool) {
    // Render targets and depth surfaces are refused whatever their pool, so this test comes before
    // the pool is looked at. DEFAULT textures need DYNAMIC.
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))
        return false;
    return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
}

// A rectangle of level `level` in level-0 coordinates.
RECT ScaleUp(const RECT* rect, unsigned level) {
    // A null rectangle means the whole level. The large edges are returned unshifted, as a shift
    // would overflow them, and MarkDirty cuts them down to level 0.
    if (!rect)
        return RECT{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    // {1,1,2,2} of level 2 becomes {4,4,8,8}. Small levels can overshoot: {0,0,1,1} of level 4 in
    // a 16x8 texture becomes {0,0,16,16}, which MarkDirty clips to 16x8.
    return RECT{rect->left << level, rect->top << level, rect->right << level,
                rect->bottom << level};
}

// Holds what 2-D and cube textures share. The derived classes trace their calls and pass a face
// and level to the protected helpers, which do the range checks. Reference counts live in
// TCounted, levels and dirty boxes in CBaseTexture.
template <class I>
class TTexture : public TCounted<I>, public CBaseTexture {
public:
    // The levels are destroyed after this body, with the base class. They have a container, so
    // they do not try to unregister themselves.
    ~TTexture() override {
        if (this->m_device)
            this->m_device->RemoveResource(this);
    }
    // These four hooks let CSurface, which knows its container as a CBaseTexture, reach the counts
    // kept in TCounted<I>.
    IDirect3DBaseTexture9* Iface() override { return this; }
    Counts* CountsOf() override { return this; }
    void BindRef() override { this->Bind(); }
    void UnbindRef() override { this->Unbind(); }

    HRESULT GetDevice(IDirect3DDevice9** device) override {
        CTraceCall call("GetDevice", {P(this)});
        if (!device || !this->m_device)
            return call.Ret(D3DERR_INVALIDCALL);
        this->m_device->AddRef();
        *device = this->m_device;
        return call.Ret(D3D_OK);
    }
    // The result is the previous priority, not an error code. Outside the managed pool nothing is
    // stored and 0 comes back.
    DWORD SetPriority(DWORD priority) override {
        CTraceCall call("SetPriority", {P(this), priority});
        if (m_pool != D3DPOOL_MANAGED)
            return 0;
        DWORD old = m_priority;
        m_priority = priority;
        return old;
    }
    DWORD GetPriority() override { return m_pool == D3DPOOL_MANAGED ? m_priority : 0; }
    void PreLoad() override {
        CTraceCall call("PreLoad", {P(this)});
        if (m_pool != D3DPOOL_MANAGED)
            return;
        ++m_preloads;
        // Value-initialised rectangles are empty, which MarkDirty reads as clean, so this resets
        // all faces at once.
        m_dirty = {};
    }
    DWORD GetType() override { return m_cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE; }
    DWORD SetLOD(DWORD lod) override {
        CTraceCall call("SetLOD", {P(this), lod});
        if (m_pool != D3DPOOL_MANAGED)
            return 0;
        DWORD old = m_lod;
        // The level is clamped, not refused: with 4 levels a request for 9 stores 3. This relies
        // on m_levels being at least 1.
        m_lod = std::min<DWORD>(lod, m_levels - 1);
        return old;
    }
    DWORD GetLOD() override { return m_pool == D3DPOOL_MANAGED ? m_lod : 0; }
    DWORD GetLevelCount() override { return m_levels; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
        CTraceCall call("GetLevelDesc", {P(this), level});
        if (level >= m_levels || !desc)
            return call.Ret(D3DERR_INVALIDCALL);
        // Face 0 can answer for the others, because NewTexture gives a level the same size on each
        // face.
        const Image& im = Level(0, level)->m_image;
        *desc = D3DSURFACE_DESC{m_format, D3DRTYPE_SURFACE, m_usage, m_pool, 0, 0, im.width,
                                im.height};
        return call.Ret(D3D_OK);
    }

protected:
    HRESULT Surface(DWORD face, UINT level, IDirect3DSurface9** out) {
        if (!out || face >= m_faces || level >= m_levels)
            return D3DERR_INVALIDCALL;
        // The reference goes to the texture, since a level has no count of its own in use; the
        // caller's Release on the surface comes back to the same count. It is taken after the
        // checks, so a refused call leaves the count alone.
        this->AddRef();
        *out = Level(face, level);
        return D3D_OK;
    }
    HRESULT Lock(DWORD face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
        if (face >= m_faces || level >= m_levels || !this->m_device)
            return D3DERR_INVALIDCALL;
        // The lock comes first because it also validates the rectangle; a refused lock must not
        // mark anything dirty. DEFAULT textures keep no dirty region here.
        HRESULT hr = Level(face, level)->DoLock(locked, rect, flags);
        if (hr == D3D_OK && m_pool != D3DPOOL_DEFAULT &&
            !(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) {
            RECT r = ScaleUp(rect, level);
            MarkDirty(face, &r);
        }
        return hr;
    }
    HRESULT Unlock(DWORD face, UINT level) {
        // Unlike Lock, this does not ask for a device, so an open lock can still be closed when
        // the device pointer is null.
        if (face >= m_faces || level >= m_levels)
            return D3DERR_INVALIDCALL;
        return Level(face, level)->DoUnlock();
    }
    HRESULT Dirty(DWORD face, const RECT* rect) {
        if (face >= m_faces)
            return D3DERR_INVALIDCALL;
        // Equal edges are accepted, and MarkDirty then adds nothing. Edges beyond the level are
        // accepted too and clipped there.
        if (rect && (rect->left < 0 || rect->top < 0 || rect->left > rect->right ||
                     rect->top > rect->bottom))
            return D3DERR_INVALIDCALL;
        MarkDirty(face, rect);
        // The caller says the bytes changed: the decoded copies are stale.
        for (unsigned l = 0; l < m_levels; ++l)
            ++Level(face, l)->m_image.version;
        return D3D_OK;
    }
};

// The one-face case: each call passes face 0 to the shared helpers.
class CTexture2D : public TTexture<IDirect3DTexture9> {
public:
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** out) override {
        CTraceCall call("GetSurfaceLevel", {P(this), level});
        return call.Ret(Surface(0, level, out));
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
        CTraceCall call("LockRect", {P(this), level, R(rect, 0), R(rect, 1), R(rect, 2),
                                     R(rect, 3), flags});
        if (call.Faulted())
            return call.Ret(call.Fault());
        return call.Ret(Lock(0, level, locked, rect, flags));
    }
    HRESULT UnlockRect(UINT level) override {
        CTraceCall call("UnlockRect", {P(this), level});
        return call.Ret(Unlock(0, level));
    }
    HRESULT AddDirtyRect(const RECT* rect) override {
        CTraceCall call("AddDirtyRect", {P(this), R(rect, 0), R(rect, 1), R(rect, 2), R(rect, 3)});
        return call.Ret(Dirty(0, rect));
    }
};

// The face comes from the caller and is checked in the helpers against m_faces, so 0 to 5 are
// accepted and 6 is refused.
class CCubeTexture : public TTexture<IDirect3DCubeTexture9> {
public:
    HRESULT GetCubeMapSurface(DWORD face, UINT level, IDirect3DSurface9** out) override {
        CTraceCall call("GetCubeMapSurface", {P(this), face, level});
        return call.Ret(Surface(face, level, out));
    }
    HRESULT LockRect(DWORD face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override {
        CTraceCall call("LockRect", {P(this), face, level, R(rect, 0), R(rect, 1), R(rect, 2),
                                     R(rect, 3), flags});
        if (call.Faulted())
            return call.Ret(call.Fault());
        return call.Ret(Lock(face, level, locked, rect, flags));
    }
    HRESULT UnlockRect(DWORD face, UINT level) override {
        CTraceCall call("UnlockRect", {P(this), face, level});
        return call.Ret(Unlock(face, level));
    }
    HRESULT AddDirtyRect(DWORD face, const RECT* rect) override {
        CTraceCall call("AddDirtyRect",
                        {P(this), face, R(rect, 0), R(rect, 1), R(rect, 2), R(rect, 3)});
        return call.Ret(Dirty(face, rect));
    }
};

}  // namespace

// The interface and CBaseTexture are separate bases of TTexture, so the cast has to go across the
// object and needs run-time type information. A null pointer gives null.
CBaseTexture* TextureOf(IDirect3DBaseTexture9* t) {
    return dynamic_cast<CBaseTexture*>(t);
}

// The arguments must be checked beforehand. In particular, levels is the real count and not the 0
// that asks for a full chain: with no level 0, MarkDirty would have nothing to read.
CBaseTexture* NewTexture(CDevice* device, unsigned faces, UINT width, UINT height, UINT levels,
                         DWORD usage, D3DFORMAT format, DWORD pool) {
    CBaseTexture* t;
    if (faces == 6) {
        auto* c = new CCubeTexture();
        // Set through the concrete type, because m_device belongs to the counted base and not to
        // CBaseTexture.
        c->m_device = device;
        t = c;
    } else {
        auto* c = new CTexture2D();
        c->m_device = device;
        t = c;
    }
    t->m_cube = faces == 6;
    t->m_faces = faces;
    t->m_levels = levels;
    t->m_format = format;
    t->m_usage = usage;
    t->m_pool = pool;
    bool lockable = LevelsLockable(usage, pool);
    // Levels are made face by face, each side halving but never below 1: 16x8, 8x4, 4x2, 2x1, 1x1.
    // MarkDirty follows the inner loop because it reads the size of that face's level 0.
    for (unsigned f = 0; f < faces; ++f) {
        for (unsigned l = 0; l < levels; ++l) {
            t->m_surfaces.push_back(std::make_unique<CSurface>(
                device, t, format, std::max(width >> l, 1u), std::max(height >> l, 1u), usage,
                pool, D3DMULTISAMPLE_NONE, 0, lockable));
        }
        if (pool != D3DPOOL_DEFAULT)
            t->MarkDirty(f, nullptr);
    }
    return t;
}

size_t TextureBytes(const CBaseTexture& t) {
    size_t n = 0;
    for (const auto& s : t.m_surfaces)
        n += s->m_image.bytes.size();
    return n;
}

// --- buffers ---

HRESULT BufferCore::Lock(UINT offset, UINT size, void** out, DWORD flags) {
    // Testing the offset first keeps length - offset from wrapping, and offset + size, which could
    // overflow, is never formed. In 36 bytes, offset 30 with size 7 fails as 7 > 6. Size 0 passes
    // and leaves the caller the rest of the buffer.
    if (!out || offset > length || size > length - offset)
        return D3DERR_INVALIDCALL;
    bool dynamic = usage & D3DUSAGE_DYNAMIC;
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !dynamic)
        return D3DERR_INVALIDCALL;
    if ((flags & D3DLOCK_DISCARD) && (flags & D3DLOCK_NOOVERWRITE))
        return D3DERR_INVALIDCALL;
    if (flags & D3DLOCK_DISCARD) {
        // Fresh storage: what was there is not the caller's any more, so it
        // reads as a pattern, never as the old bytes.
        data = std::make_shared<std::vector<uint8_t>>(length, uint8_t(0xCD));
    } else if (!(flags & (D3DLOCK_NOOVERWRITE | D3DLOCK_READONLY)) && data.use_count() > 1) {
        // The contents are copied so that a caller who rewrites a part keeps the rest. With no
        // other holder the buffer is written in place, and a read-only lock needs no copy because
        // it changes nothing.
        data = std::make_shared<std::vector<uint8_t>>(*data);
    }
    // Locks are counted, so a buffer, unlike a surface, may be locked again while locked; each
    // lock needs its own Unlock.
    ++locks;
    *out = data->data() + offset;
    return D3D_OK;
}

namespace {

// Both kinds of buffer lock alike, while their device lives.
HRESULT LockBuffer(CTraceCall& call, CDevice* owner, BufferCore& core, UINT offset, UINT size,
                   void** data, DWORD flags) {
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (!owner)
        return call.Ret(D3DERR_INVALIDCALL);
    return call.Ret(core.Lock(offset, size, data, flags));
}

}  // namespace

HRESULT BufferCore::Unlock() {
    // Besides reporting the unmatched call, this keeps the count from going below zero.
    if (!locks)
        return D3DERR_INVALIDCALL;
    --locks;
    return D3D_OK;
}

CVertexBuffer::~CVertexBuffer() {
    if (m_device)
        m_device->RemoveResource(this);
}

HRESULT CVertexBuffer::GetDevice(IDirect3DDevice9** device) {
    CTraceCall call("GetDevice", {P(this)});
    return OwnerDevice(call, m_device, device);
}

// Buffers keep no dirty region, so there is nothing to clean and the call is just traced.
void CVertexBuffer::PreLoad() {
    CTraceCall call("PreLoad", {P(this)});
}

HRESULT CVertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    CTraceCall call("Lock", {P(this), offset, size, flags});
    return LockBuffer(call, m_device, m_core, offset, size, data, flags);
}

HRESULT CVertexBuffer::Unlock() {
    CTraceCall call("Unlock", {P(this)});
    return call.Ret(m_core.Unlock());
}

HRESULT CVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    CTraceCall call("GetDesc", {P(this)});
    if (!desc)
        return call.Ret(D3DERR_INVALIDCALL);
    *desc = D3DVERTEXBUFFER_DESC{D3DFMT_UNKNOWN /* vertex data */, D3DRTYPE_VERTEXBUFFER,
                                 m_core.usage, m_core.pool, m_core.length, m_fvf};
    return call.Ret(D3D_OK);
}

CIndexBuffer::~CIndexBuffer() {
    if (m_device)
        m_device->RemoveResource(this);
}

HRESULT CIndexBuffer::GetDevice(IDirect3DDevice9** device) {
    CTraceCall call("GetDevice", {P(this)});
    return OwnerDevice(call, m_device, device);
}

void CIndexBuffer::PreLoad() {
    CTraceCall call("PreLoad", {P(this)});
}

HRESULT CIndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    CTraceCall call("Lock", {P(this), offset, size, flags});
    return LockBuffer(call, m_device, m_core, offset, size, data, flags);
}

HRESULT CIndexBuffer::Unlock() {
    CTraceCall call("Unlock", {P(this)});
    return call.Ret(m_core.Unlock());
}

HRESULT CIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    CTraceCall call("GetDesc", {P(this)});
    if (!desc)
        return call.Ret(D3DERR_INVALIDCALL);
    *desc = D3DINDEXBUFFER_DESC{m_format, D3DRTYPE_INDEXBUFFER, m_core.usage, m_core.pool,
                                m_core.length};
    return call.Ret(D3D_OK);
}

// --- declarations and shaders ---

CVertexDecl::~CVertexDecl() {
    if (m_device)
        m_device->RemoveResource(this);
}

template <class I>
CShaderObj<I>::~CShaderObj() {
    if (this->m_device)
        this->m_device->RemoveResource(this);
}

// Callers ask twice: with null elements for the count, then with an array. The incoming count is
// not read, so the array must already have room for the whole list, end element included.
HRESULT CVertexDecl::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
    CTraceCall call("GetDeclaration", {P(this)});
    if (!count)
        return call.Ret(D3DERR_INVALIDCALL);
    if (elements)
        std::copy(m_elements.begin(), m_elements.end(), elements);
    *count = UINT(m_elements.size());
    return call.Ret(D3D_OK);
}

template <class I>
HRESULT CShaderObj<I>::GetFunction(void* data, UINT* bytes) {
    CTraceCall call("GetFunction", {P(this)});
    if (!bytes)
        return call.Ret(D3DERR_INVALIDCALL);
    // Each token is 4 bytes. The incoming *bytes is the caller's capacity and has to be read
    // before it is overwritten with the real size. A buffer that is too small fails with nothing
    // copied and *bytes unchanged; null data just asks for the size.
    UINT size = UINT(m_tokens.size() * 4);
    if (data) {
        if (*bytes < size)
            return call.Ret(D3DERR_INVALIDCALL);
        std::memcpy(data, m_tokens.data(), size);
    }
    *bytes = size;
    return call.Ret(D3D_OK);
}

// The template's destructor and GetFunction are defined in this file, so both shader kinds must be
// instantiated here for other files to link against them. A further interface would need its own
// line.
template class CShaderObj<IDirect3DVertexShader9>;
template class CShaderObj<IDirect3DPixelShader9>;

}  // namespace win::d3d
