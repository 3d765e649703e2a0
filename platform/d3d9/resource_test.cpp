/*
 * Drives a device through its public interface and checks which calls it accepts, which bytes come
 * back and what it records. Each test starts from its own newly created device. Effects of drawing
 * are read back as recorded draws, and arguments of calls from the trace, so no picture is
 * compared. Much of the checking is done by tables that set refused calls beside accepted ones.
 * State builds up within a test, so the order of steps inside one matters, and objects are unbound
 * and released before it ends.
 */
#include <cstring>

#include "platform/d3d9/d3dfixture.h"

namespace {

using namespace d3dtest;

class D3dResource : public D3dFixture {
protected:
    // The base set-up has to run before Create. A failed assertion here keeps the test body from
    // running, so the tests can use m_device unchecked.
    void SetUp() override {
        D3dFixture::SetUp();
        ASSERT_EQ(Create(), D3D_OK);
    }

    // The default usage is dynamic because DISCARD and NOOVERWRITE are refused on other buffers.
    // The caller owns the returned reference; after a failed creation the result may be null.
    IDirect3DVertexBuffer9* Buffer(UINT bytes,
                                   DWORD usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC) {
        IDirect3DVertexBuffer9* vb = nullptr;
        EXPECT_EQ(m_device->CreateVertexBuffer(bytes, usage, 0, D3DPOOL_DEFAULT, &vb, nullptr),
                  D3D_OK);
        return vb;
    }
    // Writes 36 bytes whatever the buffer's size, so it must be given one of at least that length.
    // A failed assertion leaves this helper, not the calling test.
    void Fill(IDirect3DVertexBuffer9* vb, uint8_t value, DWORD flags) {
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, flags), D3D_OK);
        std::memset(p, value, 36);
        vb->Unlock();
    }
};

// DISCARD gives fresh storage, NOOVERWRITE keeps it; a draw keeps the
// bytes it was given whatever the caller does after it.
TEST_F(D3dResource, LockFlagsKeepOrRenewStorage) {
    // 36 bytes hold three vertices of stride 12, exactly one triangle.
    IDirect3DVertexBuffer9* vb = Buffer(36);
    m_device->SetFVF(D3DFVF_XYZRHW);  // screen vertices: no vertex shader needed
    m_device->SetStreamSource(0, vb, 0, 12);
    m_device->BeginScene();
    Fill(vb, 0x11, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    // From here the first draw shares the storage filled with 0x11, which the locks below must not
    // disturb.
    ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);

    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 0x11);  // the same storage, its bytes kept
    // Kept to compare with the address after DISCARD. The recorded draw still holds the old
    // storage, so that memory cannot have been freed and handed out again, and a different address
    // is certain.
    void* kept = p;
    vb->Unlock();
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK), D3D_OK);
    EXPECT_NE(static_cast<uint8_t*>(p)[0], 0x11);  // fresh: the old bytes are not the caller's
    EXPECT_NE(p, kept);
    std::memset(p, 0x22, 36);
    vb->Unlock();
    ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    // A plain lock after a draw keeps the contents but not the draw's copy.
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    // The last byte is checked, not the first, to show that the copy covers the whole buffer.
    EXPECT_EQ(static_cast<uint8_t*>(p)[35], 0x22);
    // These bytes go to a third storage. If the plain lock had written in place, the second draw
    // would show 0x33 below in place of 0x22.
    std::memset(p, 0x33, 36);
    vb->Unlock();
    std::vector<D3dDraw> draws = D3dTestDraws(m_device);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ((*draws[0].vertices)[0], 0x11);
    EXPECT_EQ((*draws[1].vertices)[0], 0x22);
    EXPECT_EQ(draws[1].stride, 12u);

    // Ranges and flags a lock refuses.
    EXPECT_EQ(vb->Lock(30, 7, &p, 0), D3DERR_INVALIDCALL);
    // Offset 37 is past the 36 bytes by itself, so it fails even with size 0. The lock before it
    // fails on its sum, 30 + 7 = 37.
    EXPECT_EQ(vb->Lock(37, 0, &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE), D3DERR_INVALIDCALL);
    ASSERT_EQ(vb->Lock(30, 0, &p, 0), D3D_OK);  // size 0: to the end
    vb->Unlock();
    // The one open lock was closed by the line before, so the count is already zero.
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    IDirect3DVertexBuffer9* fixed = Buffer(36, D3DUSAGE_WRITEONLY);
    EXPECT_EQ(fixed->Lock(0, 0, &p, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
    uint64_t object = uint64_t(reinterpret_cast<uintptr_t>(fixed));
    // The refused lock is traced as well, since the trace entry is made before the checks. Its
    // arguments are the object, offset, size and flags; the out pointer is not among them.
    EXPECT_EQ(D3dTraceLast("Lock").args, (std::vector<uint64_t>{object, 0, 0, D3DLOCK_DISCARD}));
    fixed->Release();
    // The stream lets go of the buffer first, so that the Release after it can be the last one.
    m_device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
}

TEST_F(D3dResource, DrawsAreCheckedBeforeTheyAreRecorded) {
    // Room for four vertices of stride 12, numbered 0 to 3; the range checks below depend on this
    // size.
    IDirect3DVertexBuffer9* vb = Buffer(4 * 12);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(m_device->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                          &ib, nullptr),
              D3D_OK);
    void* p = nullptr;
    ib->Lock(0, 0, &p, 0);
    const uint16_t idx[6] = {1, 2, 3, 1, 3, 4};  // 4 is outside vertices 1-3
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();

    // The next calls add one missing piece at a time (scene, vertex format, stream), so that each
    // refusal has its own cause.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no scene
    m_device->BeginScene();
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no format
    m_device->SetFVF(D3DFVF_XYZ);
    m_device->SetStreamSource(0, vb, 0, 12);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1),
              D3DERR_INVALIDCALL);  // untransformed without a vertex shader
    m_device->SetStreamSource(0, nullptr, 0, 0);
    m_device->SetFVF(D3DFVF_XYZRHW);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no stream
    m_device->SetStreamSource(0, vb, 0, 12);
    // A triangle from vertex 2 needs vertices 2 to 4, which end at 5 * 12 = 60 bytes, and the
    // buffer has 48.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1),
              D3DERR_INVALIDCALL);  // past the end
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3DERR_INVALIDCALL);
    // 7 is one more than the last primitive type, the triangle fan at 6.
    EXPECT_EQ(m_device->DrawPrimitive(7, 0, 1), D3DERR_INVALIDCALL);
    // A strip of two triangles takes four vertices, which use the 48 bytes exactly. This is the
    // first draw to be recorded.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 1, 3, 0, 1),
              D3DERR_INVALIDCALL);  // no indices
    m_device->SetIndices(ib);
    // The fields follow the argument order of DrawIndexedPrimitive. The vertices a draw may touch
    // run from base + minIndex for numVertices.
    struct Indexed {
        int base;
        UINT minIndex, numVertices, startIndex, prims;
        HRESULT want;
    };
    // The index buffer holds six indices and the vertex buffer vertices 0 to 3. With base -1 and
    // minIndex 1, four vertices are 0 to 3 and fit; with minIndex 0 they would start at -1. In the
    // last row, start 3 plus two triangles asks for 3 + 6 = 9 indices.
    const Indexed indexed[] = {
        {0, 1, 3, 0, 1, D3D_OK},
        {0, 1, 3, 0, 2, D3DERR_INVALIDCALL},   // index 4 outside vertices 1-3
        {0, 1, 4, 0, 2, D3DERR_INVALIDCALL},   // vertex 4 is past the buffer
        {-1, 0, 4, 0, 2, D3DERR_INVALIDCALL},  // the range starts below vertex 0
        {-1, 1, 4, 0, 2, D3D_OK},
        {0, 1, 3, 3, 2, D3DERR_INVALIDCALL},   // indices past the index buffer
    };
    for (const Indexed& c : indexed) {
        EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, c.base, c.minIndex,
                                                 c.numVertices, c.startIndex, c.prims),
                  c.want)
            << c.base << " " << c.minIndex << " " << c.numVertices << " " << c.startIndex;
    }

    // A vertex is 7 floats, 28 bytes: four for the position, one slot for the colour and two for a
    // texture coordinate. Two of them make the one line, 56 bytes in all.
    const float up[2][7] = {{0, 0, 0, 1, 0, 0, 0}, {5, 5, 0, 1, 0, 0, 0}};
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (1 << D3DFVF_TEXCOUNT_SHIFT));
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_LINELIST, 1, up, 28), D3D_OK);
    // Starts as a non-null pointer, so the null expected below must have been written by
    // GetStreamSource.
    IDirect3DVertexBuffer9* stream = vb;
    UINT offset = 0, stride = 0;
    m_device->GetStreamSource(0, &stream, &offset, &stride);
    EXPECT_EQ(stream, nullptr);  // drawing from the caller's memory unbinds stream 0

    std::vector<D3dDraw> draws = D3dTestDraws(m_device);
    // Four draws succeeded: the strip, the two accepted rows of the table and the line. The
    // refused calls left no record, which is why the indices below can be fixed numbers.
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws[1].method, "DrawIndexedPrimitive");
    EXPECT_EQ((*draws[1].indices)[2], 2);
    EXPECT_EQ(draws[2].baseVertex, -1);
    EXPECT_EQ(draws[3].vertices->size(), 56u);
    EXPECT_EQ(draws[3].fvf & D3DFVF_XYZRHW, D3DFVF_XYZRHW);
    m_device->EndScene();
    m_device->SetIndices(nullptr);
    ib->Release();
    vb->Release();
}

TEST_F(D3dResource, DeclarationsAreCheckedElementByElement) {
    // A valid list: the offsets are multiples of 4 and no usage repeats. Its first element also
    // serves as the sound start of each bad list further down.
    const D3DVERTEXELEMENT9 good[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_BLENDINDICES, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 7},
        D3DDECL_END,
    };
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(good, &decl), D3D_OK);
    UINT count = 0;
    decl->GetDeclaration(nullptr, &count);
    // Four elements and the end marker, which is counted too.
    EXPECT_EQ(count, 5u);
    m_device->SetFVF(D3DFVF_XYZ);
    m_device->SetVertexDeclaration(decl);
    // Starts at 1 so that the 0 expected below shows GetFVF wrote it.
    DWORD fvf = 1;
    m_device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0u);  // one replaces the other
    // A draw needs every stream the declaration reads.
    IDirect3DVertexBuffer9* vb = Buffer(3 * 28);
    // The position is already transformed, as with XYZRHW, so these draws need no vertex shader
    // and the second stream is what decides the result.
    const D3DVERTEXELEMENT9 two[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITIONT, 0},
        {1, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END,
    };
    IDirect3DVertexDeclaration9* split = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(two, &split), D3D_OK);
    m_device->SetVertexDeclaration(split);
    m_device->SetStreamSource(0, vb, 0, 12);
    m_device->BeginScene();
    // Stream 1 is read by the declaration but has no buffer yet.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    // Three vertices of stride 28 take the 84 bytes exactly.
    m_device->SetStreamSource(1, vb, 0, 28);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    // From offset 4, three strides of 28 end at 88 and the buffer has 84. The last element read
    // would end at 68, so it is whole strides that must fit.
    m_device->SetStreamSource(1, vb, 4, 28);  // one byte short
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    m_device->EndScene();
    // Streams and declaration are cleared before the releases, so that the device no longer holds
    // the objects.
    m_device->SetStreamSource(0, nullptr, 0, 0);
    m_device->SetStreamSource(1, nullptr, 0, 0);
    m_device->SetVertexDeclaration(nullptr);
    split->Release();
    decl->Release();
    vb->Release();

    struct Case {
        const char* what;
        D3DVERTEXELEMENT9 e;
    };
    // Each entry has one thing wrong. Streams run from 0 to 15, offsets must be multiples of 4,
    // and type 18 and usage 14 are just past the last known values. The repeated usage clashes
    // with the position in good[0].
    const Case bad[] = {
        {"stream 16", {16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}},
        {"unaligned offset", {0, 14, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}},
        {"unknown type", {0, 32, 18, 0, D3DDECLUSAGE_NORMAL, 0}},
        {"unknown usage", {0, 32, D3DDECLTYPE_FLOAT3, 0, 14, 0}},
        {"a usage twice", {0, 32, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}},
    };
    for (const Case& c : bad) {
        // The bad element stands between a good one and a proper end marker, so the refusal can be
        // laid to that element.
        const D3DVERTEXELEMENT9 list[] = {good[0], c.e, D3DDECL_END};
        EXPECT_EQ(m_device->CreateVertexDeclaration(list, &decl), D3DERR_INVALIDCALL) << c.what;
    }
    // No end element within the longest declaration: nothing is read past it.
    std::vector<D3DVERTEXELEMENT9> endless(MAXD3DDECLLENGTH + 1);
    for (size_t i = 0; i < endless.size(); ++i)
        endless[i] = {0, WORD(i * 4), D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, BYTE(i % 16)};
    EXPECT_EQ(m_device->CreateVertexDeclaration(endless.data(), &decl), D3DERR_INVALIDCALL);
}

TEST_F(D3dResource, TextureLocksCheckLevelsRectanglesAndPools) {
    IDirect3DTexture9* dxt = nullptr;
    ASSERT_EQ(m_device->CreateTexture(16, 8, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr),
              D3D_OK);
    // Zero levels asks for the full chain: 16x8, 8x4, 4x2, 2x1 and 1x1.
    EXPECT_EQ(dxt->GetLevelCount(), 5u);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(dxt->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 32);  // 4 blocks of 8 bytes
    EXPECT_EQ(dxt->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // locked already
    dxt->UnlockRect(0);
    struct Case {
        UINT level;
        RECT r;
        HRESULT want;
    };
    // On level 0, {2,0,8,4} starts inside a block, {0,0,16,9} goes below the 8 rows and {4,4,4,8}
    // is empty. The small levels show the edge rule: level 3 is 2x1, so right 2 and bottom 1 are
    // accepted as the image's own edges. Level 5 is past the chain.
    const Case cases[] = {
        {0, {4, 4, 8, 8}, D3D_OK},    {0, {2, 0, 8, 4}, D3DERR_INVALIDCALL},
        {0, {0, 0, 16, 9}, D3DERR_INVALIDCALL}, {0, {4, 4, 4, 8}, D3DERR_INVALIDCALL},
        {0, {-4, 0, 4, 4}, D3DERR_INVALIDCALL}, {4, {0, 0, 1, 1}, D3D_OK},
        {5, {0, 0, 1, 1}, D3DERR_INVALIDCALL},  {3, {0, 0, 2, 1}, D3D_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dxt->LockRect(c.level, &lr, &c.r, 0), c.want) << c.level << " " << c.r.left;
        // Called after refused locks too, where it fails and the result is ignored. After an
        // accepted one it is needed, or the next case on that level would be refused as already
        // locked.
        dxt->UnlockRect(c.level);
    }
    // The refused calls before this must have left level 0 unlocked.
    ASSERT_EQ(dxt->LockRect(0, &lr, &cases[0].r, 0), D3D_OK);
    dxt->UnlockRect(0);
    dxt->Release();

    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
              D3D_OK);
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // device memory
    t->Release();
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, &t, nullptr),
              D3D_OK);
    // DYNAMIC is what makes a DEFAULT texture lockable, in contrast to the one before.
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
    t->UnlockRect(0);
    t->Release();
    // A render target cannot live in the managed pool.
    EXPECT_EQ(m_device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->CreateTexture(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);  // a chain of 8x8 has 4 levels
    EXPECT_EQ(m_device->CreateTexture(6, 6, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);  // conditional non-power-of-two: one level
    t->Release();
    // Zero levels asks for a full chain, which a 6x6 texture may not have; the single level above
    // was accepted.
    EXPECT_EQ(m_device->CreateTexture(6, 6, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);

    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube,
                                          nullptr),
              D3D_OK);
    // Face 5 and level 1 are the last of each, so the next two calls go one step beyond: first the
    // face, then the level.
    EXPECT_EQ(cube->LockRect(5, 1, &lr, nullptr, 0), D3D_OK);
    cube->UnlockRect(5, 1);
    EXPECT_EQ(cube->LockRect(6, 0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    IDirect3DSurface9* face = nullptr;
    EXPECT_EQ(cube->GetCubeMapSurface(2, 2, &face), D3DERR_INVALIDCALL);
    cube->Release();
}

// UpdateTexture copies what is dirty: a new texture all over, then only
// what locks (without NO_DIRTY_UPDATE) and AddDirtyRect marked.
TEST_F(D3dResource, UpdateTextureCopiesOnlyDirtyRegions) {
    // The source is in system memory, where dirty regions are kept. The two textures match in
    // size, levels and format, as an update needs.
    IDirect3DTexture9* staging = nullptr;
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging,
                                      nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateTexture(8, 8, 2, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    // Fills a whole level with one value. The flags are the test's, so each write decides for
    // itself whether it marks the level dirty. Pitch is in bytes and is divided by 4 to step
    // through 32-bit pixels.
    auto write = [&](UINT level, uint32_t v, DWORD flags) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(staging->LockRect(level, &lr, nullptr, flags), D3D_OK);
        UINT side = 8 >> level;
        for (UINT y = 0; y < side; ++y)
            for (UINT x = 0; x < side; ++x)
                static_cast<uint32_t*>(lr.pBits)[y * UINT(lr.Pitch) / 4 + x] = v;
        staging->UnlockRect(level);
    };
    // The target is a render-target texture, so it reads back through a
    // system-memory copy.
    auto read = [&](UINT level, UINT x, UINT y) {
        // Both surfaces are released before returning. The reference on the level counts on the
        // target texture, which would otherwise outlive the test's own release.
        IDirect3DSurface9* s = nullptr;
        IDirect3DSurface9* copy = nullptr;
        target->GetSurfaceLevel(level, &s);
        UINT side = 8 >> level;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(side, side, D3DFMT_A8R8G8B8,
                                                        D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->GetRenderTargetData(s, copy), D3D_OK);
        D3DLOCKED_RECT lr{};
        copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        uint32_t v = static_cast<uint32_t*>(lr.pBits)[y * UINT(lr.Pitch) / 4 + x];
        copy->UnlockRect();
        copy->Release();
        s->Release();
        return v;
    };
    // Neither write marks anything, so the copy that follows can come only from a new texture
    // being dirty all over.
    write(0, 0x01, D3DLOCK_NO_DIRTY_UPDATE);
    write(1, 0x02, D3DLOCK_NO_DIRTY_UPDATE);
    ASSERT_EQ(m_device->UpdateTexture(staging, target), D3D_OK);
    EXPECT_EQ(read(0, 7, 7), 0x01u);  // new: dirty all over
    EXPECT_EQ(read(1, 3, 3), 0x02u);

    // The source now holds 0x03 on level 0 with no region marked. These bytes stay there unseen
    // until the rectangle below covers some of them.
    write(0, 0x03, D3DLOCK_NO_DIRTY_UPDATE);
    ASSERT_EQ(m_device->UpdateTexture(staging, target), D3D_OK);
    EXPECT_EQ(read(0, 0, 0), 0x01u);  // clean: nothing copied

    // Right and bottom are exclusive: pixels 4 and 5 take the waiting 0x03, while 3 and 6 keep
    // 0x01. One level down the region halves to {2,2,3,3}, a single pixel, so (2,2) changes and
    // (1,1) does not.
    RECT r{4, 4, 6, 6};
    ASSERT_EQ(staging->AddDirtyRect(&r), D3D_OK);
    write(1, 0x04, D3DLOCK_NO_DIRTY_UPDATE);
    ASSERT_EQ(m_device->UpdateTexture(staging, target), D3D_OK);
    EXPECT_EQ(read(0, 4, 4), 0x03u);
    EXPECT_EQ(read(0, 5, 5), 0x03u);
    EXPECT_EQ(read(0, 6, 6), 0x01u);
    EXPECT_EQ(read(0, 3, 4), 0x01u);
    EXPECT_EQ(read(1, 2, 2), 0x04u);  // the same region, one level down
    EXPECT_EQ(read(1, 1, 1), 0x02u);

    // The whole level is locked, so the whole of level 0 becomes dirty, and pixel (0,0), outside
    // the earlier rectangle, is copied as well.
    write(1, 0x05, 0);  // a lock of level 1 marks its region of level 0
    ASSERT_EQ(m_device->UpdateTexture(staging, target), D3D_OK);
    EXPECT_EQ(read(1, 0, 0), 0x05u);

    // The copy goes from system memory to the device; the reverse direction is refused.
    EXPECT_EQ(m_device->UpdateTexture(target, staging), D3DERR_INVALIDCALL);
    IDirect3DTexture9* other = nullptr;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &other,
                                      nullptr),
              D3D_OK);
    // This target differs from the source in both format and number of levels.
    EXPECT_EQ(m_device->UpdateTexture(staging, other), D3DERR_INVALIDCALL);
    other->Release();
    staging->Release();
    target->Release();
}

TEST_F(D3dResource, LodAndPriorityAreForManagedTextures) {
    IDirect3DTexture9* managed = nullptr;
    IDirect3DTexture9* device = nullptr;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed,
                                      nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &device,
                                      nullptr),
              D3D_OK);
    // SetLOD returns the value it replaces, so this 0 is the starting level and not a sign of
    // failure. An 8x8 chain has levels 0 to 3.
    EXPECT_EQ(managed->SetLOD(9), 0u);
    EXPECT_EQ(managed->GetLOD(), 3u);  // clamped to the smallest level
    EXPECT_EQ(managed->SetLOD(1), 3u);
    // The zeros for the DEFAULT texture mean that the call was ignored: the level set here does
    // not show up in GetLOD.
    EXPECT_EQ(device->SetLOD(2), 0u);
    EXPECT_EQ(device->GetLOD(), 0u);
    EXPECT_EQ(managed->SetPriority(1), 0u);
    EXPECT_EQ(managed->GetPriority(), 1u);
    managed->PreLoad();
    EXPECT_EQ(D3dTraceCount("PreLoad"), 1u);
    // Textures bind per sampler, up to the vertex samplers.
    EXPECT_EQ(m_device->SetTexture(D3DVERTEXTEXTURESAMPLER0 + 3, managed), D3D_OK);
    // 16 is just past the pixel samplers, 0 to 15, and below the vertex samplers, so it names no
    // sampler.
    EXPECT_EQ(m_device->SetTexture(16, managed), D3DERR_INVALIDCALL);
    IDirect3DTexture9* staging = nullptr;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging,
                                      nullptr),
              D3D_OK);
    // A system-memory texture can feed an update but cannot be bound for drawing.
    EXPECT_EQ(m_device->SetTexture(0, staging), D3DERR_INVALIDCALL);
    staging->Release();
    managed->Release();  // still bound: alive until unbound
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(m_device->GetTexture(D3DVERTEXTEXTURESAMPLER0 + 3, &bound), D3D_OK);
    // Reading the level count shows that the object is still alive after the test gave up its own
    // reference. The pointer came from a 2-D texture, which makes the downcast valid.
    EXPECT_EQ(static_cast<IDirect3DTexture9*>(bound)->GetLevelCount(), 4u);
    bound->Release();
    // The binding was the last hold on the managed texture, so its pointers must not be used after
    // this.
    m_device->SetTexture(D3DVERTEXTEXTURESAMPLER0 + 3, nullptr);
    device->Release();
}

// Both kinds of buffer are made alike: a length within 256 MiB, a pool
// below scratch, no dynamic managed buffer, no shared handle and (for
// indices) a 16- or 32-bit format; what is made describes itself.
TEST_F(D3dResource, BothKindsOfBufferAreMadeAlike) {
    void* shared = nullptr;
    const UINT tooLong = UINT((size_t(256) << 20) + 1);
    // One row serves both kinds of buffer. Each refused row departs from an accepted one in a
    // single respect, and out = false passes a null out pointer.
    struct Case {
        UINT length;
        DWORD usage, pool;
        void** shared;
        bool out;
        HRESULT result;
    } cases[] = {
        {64, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, nullptr, true, D3D_OK},
        {64, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, nullptr, true, D3D_OK},
        {64, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, nullptr, true, D3D_OK},
        {0, 0, D3DPOOL_MANAGED, nullptr, true, D3DERR_INVALIDCALL},
        {tooLong, 0, D3DPOOL_MANAGED, nullptr, true, D3DERR_INVALIDCALL},
        {64, 0, D3DPOOL_SCRATCH, nullptr, true, D3DERR_INVALIDCALL},
        {64, D3DUSAGE_DYNAMIC, D3DPOOL_MANAGED, nullptr, true, D3DERR_INVALIDCALL},
        {64, 0, D3DPOOL_MANAGED, &shared, true, D3DERR_INVALIDCALL},
        {64, 0, D3DPOOL_MANAGED, nullptr, false, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        // Starts as a non-null dummy so that the null expected after a refusal must have been
        // written by the call. It must never be followed; the checks below leave the loop first.
        IDirect3DVertexBuffer9* vb = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
        EXPECT_EQ(m_device->CreateVertexBuffer(c.length, c.usage, D3DFVF_XYZ, c.pool,
                                               c.out ? &vb : nullptr, c.shared),
                  c.result);
        IDirect3DIndexBuffer9* ib = reinterpret_cast<IDirect3DIndexBuffer9*>(1);
        EXPECT_EQ(m_device->CreateIndexBuffer(c.length, c.usage, D3DFMT_INDEX32, c.pool,
                                              c.out ? &ib : nullptr, c.shared),
                  c.result);
        // With no out pointer there is nothing to look at or release.
        if (!c.out)
            continue;
        if (c.result != D3D_OK) {
            EXPECT_EQ(vb, nullptr);
            EXPECT_EQ(ib, nullptr);
            continue;
        }
        D3DVERTEXBUFFER_DESC vd{};
        ASSERT_EQ(vb->GetDesc(&vd), D3D_OK);
        EXPECT_EQ(vd.Type, D3DRTYPE_VERTEXBUFFER);
        EXPECT_EQ(vd.Usage, c.usage);
        EXPECT_EQ(vd.Pool, c.pool);
        EXPECT_EQ(vd.Size, c.length);
        EXPECT_EQ(vd.FVF, DWORD(D3DFVF_XYZ));
        D3DINDEXBUFFER_DESC id{};
        ASSERT_EQ(ib->GetDesc(&id), D3D_OK);
        EXPECT_EQ(id.Format, D3DFMT_INDEX32);
        EXPECT_EQ(id.Type, D3DRTYPE_INDEXBUFFER);
        EXPECT_EQ(id.Usage, c.usage);
        EXPECT_EQ(id.Pool, c.pool);
        EXPECT_EQ(id.Size, c.length);
        // Fresh buffers read as zeros.
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        // Byte 63 is the last of the 64 that each accepted row asks for.
        EXPECT_EQ(static_cast<uint8_t*>(p)[63], 0);
        vb->Unlock();
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
        EXPECT_EQ(static_cast<uint8_t*>(p)[63], 0);
        ib->Unlock();
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(ib->GetDevice(&device), D3D_OK);
        EXPECT_EQ(device, m_device);
        // GetDevice added a reference for the caller, which has to be given back here.
        device->Release();
        vb->Release();
        ib->Release();
    }
    IDirect3DIndexBuffer9* ib = nullptr;
    // Length, usage and pool are those of buffers accepted above or close to them; the colour
    // format is what index buffers refuse.
    EXPECT_EQ(m_device->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(ib, nullptr);
}

}  // namespace
