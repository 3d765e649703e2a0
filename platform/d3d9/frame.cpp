// The device's frames: recorded, then drawn, kept or spared (frame.h).
//
// The log is a byte string of entries, each an op byte and its fields in
// native order; it is both what a frame replays and what two frames are
// compared by, so an entry holds everything the renderer reads through it
// and nothing else (a draw's vertices, not the buffer offset they came from).
#include "platform/d3d9/frame.h"

#include <algorithm>
#include <cstring>

#include "platform/winsys/surface.h"

namespace win::d3d {

namespace {

// Depth comparisons under which the later of two equal depths wins.
constexpr DWORD kFrameCmpLessEqual = 4, kFrameCmpGreaterEqual = 7, kFrameCmpAlways = 8;

enum FrameOp : uint8_t { FOP_STATE, FOP_VSCONST, FOP_BIND, FOP_CLEAR, FOP_DRAW, FOP_DISCARD };

// The largest vertex of a flexible vertex format: position with 5 blend
// weights, normal, point size, two colours and 8 sets of 4 coordinates.
constexpr size_t kFvfVertexBytes = 32 + 12 + 4 + 8 + 8 * 16;

// Every call of a frame appends a few bytes at a time: a plain copy past the
// end, not the vector's general insert, which showed in a waiting client's
// profile. A draw's vertices go in whole, without zeroing them first.
void FrameAppend(std::vector<uint8_t>& b, const void* p, size_t n) {
    if (!n)
        return;
    const auto* from = static_cast<const uint8_t*>(p);
    if (n >= 4096) {
        b.insert(b.end(), from, from + n);
        return;
    }
    size_t at = b.size();
    b.resize(at + n);
    std::memcpy(b.data() + at, p, n);
}

template <class T>
void Put(std::vector<uint8_t>& b, const T& v) {
    FrameAppend(b, &v, sizeof v);
}

void PutBytes(std::vector<uint8_t>& b, const void* p, size_t n) {
    Put(b, uint64_t(n));
    FrameAppend(b, p, n);
}

struct FrameReader {
    const uint8_t* p;
    template <class T>
    T Get() {
        T v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    const uint8_t* Bytes(size_t* n) {
        *n = size_t(Get<uint64_t>());
        const uint8_t* at = p;
        p += *n;
        return at;
    }
};

// The state's fixed part, field by field (padding never compared).
bool SameState(const State& a, const State& b) {
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return same(a.rs, b.rs) && same(a.samp, b.samp) && same(a.tss, b.tss) &&
           same(a.transforms, b.transforms) && same(a.material, b.material) &&
           same(a.viewport, b.viewport) && a.fvf == b.fvf && a.vsConst == b.vsConst &&
           same(a.vsInt, b.vsInt) && same(a.vsBool, b.vsBool) && same(a.psConst, b.psConst);
}

// What decides which pixels a draw writes and the depths it leaves there
// (the colours may differ: stages, textures, material).
bool SameShape(const State& a, const State& b) {
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return same(a.rs, b.rs) && same(a.transforms, b.transforms) && same(a.viewport, b.viewport) &&
           a.fvf == b.fvf && a.vsConst == b.vsConst && same(a.vsInt, b.vsInt) &&
           same(a.vsBool, b.vsBool);
}

}  // namespace

bool FrameBindings::operator==(const FrameBindings& o) const {
    return target == o.target && depth == o.depth && decl == o.decl && vs == o.vs &&
           ps == o.ps && std::equal(std::begin(textures), std::end(textures), o.textures);
}

// A rectangle of a surface's pixels, [x0, x1) x [y0, y1); empty when x0 >= x1.
struct FrameRect {
    DWORD x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
    bool Contains(const FrameRect& r) const {
        return r.Empty() || (x0 <= r.x0 && y0 <= r.y0 && r.x1 <= x1 && r.y1 <= y1);
    }
};

FrameRect WholeOf(const CSurface* s) {
    return {0, 0, s->m_image.width, s->m_image.height};
}

// The pixels of s inside the viewport: all that a clear without rectangles
// or a draw through that viewport can reach.
FrameRect ViewportOn(const D3DVIEWPORT9& vp, const CSurface* s) {
    return {vp.X, vp.Y, std::min<DWORD>(vp.X + vp.Width, s->m_image.width),
            std::min<DWORD>(vp.Y + vp.Height, s->m_image.height)};
}

struct FrameLog {
    // Surfaces the frame touches, in the order it first touches them.
    struct Touch {
        CSurface* surface;
        // What the frame has cleared of it so far (grown only to a
        // rectangle that holds the one before): pixels that no longer
        // depend on an earlier frame.
        FrameRect defined;
        // Something read or drew over pixels of it outside `defined`: the
        // frame depends on what an earlier one left there.
        bool stale;
        bool written;
        // A depth surface's stencil: cleared whole before any draw used it,
        // and used by a draw. Depth cleared whole with the stencil kept and
        // never used leaves the stencil as it was, read by nothing.
        bool stencilWhole;
        bool stencilUsed;
    };
    struct Held {
        void* object;
        void (*unbind)(void*);
    };
    std::unique_ptr<State> start;
    FrameBindings startBindings;
    FrameBindings bindings;  // as the log last set them
    std::vector<uint8_t> bytes;
    std::vector<Held> held;
    std::vector<Touch> touched;
    std::vector<const CBaseTexture*> sampled;
    std::vector<std::pair<const Image*, uint64_t>> after;  // versions once drawn
    bool clean = true;  // nothing of it was drawn before its present
    bool work = false;  // it clears or draws
    HWND window = nullptr;

    void Hold(CSurface* s) {
        if (!s)
            return;
        s->Bind();
        held.push_back({s, [](void* p) { static_cast<CSurface*>(p)->Unbind(); }});
    }
    void Hold(CBaseTexture* t) {
        if (!t)
            return;
        t->BindRef();
        held.push_back({t, [](void* p) { static_cast<CBaseTexture*>(p)->UnbindRef(); }});
    }
    template <class T>
    void Hold(T* o) {
        if (!o)
            return;
        o->Bind();
        held.push_back({o, [](void* p) { static_cast<T*>(p)->Unbind(); }});
    }
    void HoldAll(const FrameBindings& b) {
        Hold(b.target);
        Hold(b.depth);
        Hold(b.decl);
        Hold(b.vs);
        Hold(b.ps);
        for (CBaseTexture* t : b.textures)
            Hold(t);
    }
    Touch* Find(const CSurface* s) {
        for (Touch& t : touched) {
            if (t.surface == s)
                return &t;
        }
        return nullptr;
    }
    Touch& Get(CSurface* s) {
        if (Touch* t = Find(s))
            return *t;
        touched.push_back({s, {}, false, false, false, false});
        return touched.back();
    }
    // A clear sets the pixels of `r` (every channel the surface's `defined`
    // stands for when `defines`), whatever was there.
    void Clear(CSurface* s, const FrameRect& r, bool defines, bool stencilWhole = false) {
        if (!s)
            return;
        Touch& t = Get(s);
        t.written = true;
        t.stencilWhole = t.stencilWhole || (stencilWhole && !t.stencilUsed);
        if (defines && r.Contains(t.defined))
            t.defined = r;
    }
    // A draw reads or draws over the pixels of `r`.
    void Use(CSurface* s, const FrameRect& r, bool writes) {
        if (!s)
            return;
        Touch& t = Get(s);
        t.written = t.written || writes;
        if (!t.defined.Contains(r))
            t.stale = true;
    }
    // A draw covers s whole and leaves nothing of what was there.
    void Cover(CSurface* s) {
        Touch& t = Get(s);
        t.written = true;
        t.defined = WholeOf(s);
    }
    // A draw tests or writes the stencil of its depth surface.
    void UseStencil(CSurface* s) {
        Touch* t = Find(s);
        if (!t->stencilWhole)
            t->stale = true;  // it reads what an earlier frame left
        t->stencilUsed = true;
    }
    void Sample(const CBaseTexture* t) {
        if (!t || std::find(sampled.begin(), sampled.end(), t) != sampled.end())
            return;
        sampled.push_back(t);
        for (unsigned f = 0; f < t->m_faces; ++f) {
            for (unsigned l = 0; l < t->m_levels; ++l) {
                CSurface* s = t->Level(f, l);
                Use(s, WholeOf(s), false);
            }
        }
    }
    // Every surface it draws into is set whole by it, and nothing it reads
    // of one is what an earlier frame left there: what it leaves does not
    // depend on what was there before.
    bool SelfContained() const {
        return std::all_of(touched.begin(), touched.end(), [](const Touch& t) {
            return !t.written || (!t.stale && t.defined.Contains(WholeOf(t.surface)));
        });
    }
};

FrameRecorder::FrameRecorder(CDevice* device)
    : m_device(device), m_replay(std::make_unique<State>()) {
    StartFrame();
}

FrameRecorder::~FrameRecorder() {
    Release(m_pending);
    Release(m_current);
    Release(m_last);
}

void FrameRecorder::Release(std::unique_ptr<FrameLog>& f) {
    if (!f)
        return;
    if (f == m_pending && f->window)
        WinSurfaceSetSource(f->window, nullptr, nullptr);
    std::vector<FrameLog::Held> held;
    held.swap(f->held);
    if (f->bytes.capacity() > m_spareBytes.capacity()) {
        f->bytes.clear();
        m_spareBytes.swap(f->bytes);
    }
    f.reset();
    // Last: an unbind may destroy an object whose owner is in the middle
    // of nothing here any more.
    for (const FrameLog::Held& h : held)
        h.unbind(h.object);
}

void FrameRecorder::StartFrame() {
    auto f = std::make_unique<FrameLog>();
    f->bytes.swap(m_spareBytes);  // a frame as large as the last grows no log
    f->start = std::make_unique<State>(m_device->CurrentState());
    f->startBindings = m_device->CurrentBindings();
    f->bindings = f->startBindings;
    f->HoldAll(f->startBindings);
    m_current = std::move(f);
}

void FrameRecorder::StateChanged(const void* field, size_t bytes) {
    const State& live = m_device->CurrentState();
    size_t offset = size_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&live));
    std::vector<uint8_t>& b = m_current->bytes;
    Put(b, uint8_t(FOP_STATE));
    Put(b, uint32_t(offset));
    PutBytes(b, field, bytes);
    Bound();
}

void FrameRecorder::VsConstsChanged(UINT start, UINT count) {
    const State& live = m_device->CurrentState();
    std::vector<uint8_t>& b = m_current->bytes;
    Put(b, uint8_t(FOP_VSCONST));
    Put(b, uint32_t(start));
    PutBytes(b, live.vsConst.data() + size_t(start) * 4, size_t(count) * 4 * sizeof(float));
    Bound();
}

namespace {
void BindInto(FrameLog& f, const FrameBindings& b) {
    if (b == f.bindings)
        return;
    // Only what changed is held again: what stays is held already.
    FrameBindings fresh;
    const FrameBindings& o = f.bindings;
    fresh.target = b.target != o.target ? b.target : nullptr;
    fresh.depth = b.depth != o.depth ? b.depth : nullptr;
    fresh.decl = b.decl != o.decl ? b.decl : nullptr;
    fresh.vs = b.vs != o.vs ? b.vs : nullptr;
    fresh.ps = b.ps != o.ps ? b.ps : nullptr;
    for (unsigned i = 0; i < D3DSTAGES; ++i)
        fresh.textures[i] = b.textures[i] != o.textures[i] ? b.textures[i] : nullptr;
    f.HoldAll(fresh);
    f.bindings = b;
    Put(f.bytes, uint8_t(FOP_BIND));
    Put(f.bytes, b);
}
}  // namespace

void FrameRecorder::Clear(const FrameBindings& b, const FrameClear& c) {
    FrameLog& f = *m_current;
    BindInto(f, b);
    Put(f.bytes, uint8_t(FOP_CLEAR));
    Put(f.bytes, c.count);
    Put(f.bytes, c.flags);
    Put(f.bytes, c.color);
    Put(f.bytes, c.z);
    Put(f.bytes, c.stencil);
    for (DWORD i = 0; i < c.count; ++i)
        Put(f.bytes, c.rects[i]);
    f.work = true;
    // Without rectangles a clear sets everything inside the viewport; with
    // them, only some of it.
    const D3DVIEWPORT9& vp = m_device->CurrentState().viewport;
    if ((c.flags & D3DCLEAR_TARGET) && b.target)
        f.Clear(b.target, ViewportOn(vp, b.target), !c.count);
    if ((c.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && b.depth) {
        bool stencil = (c.flags & D3DCLEAR_STENCIL) || !b.depth->m_image.info->stencilBits;
        const FrameRect r = ViewportOn(vp, b.depth);
        f.Clear(b.depth, r, !c.count && (c.flags & D3DCLEAR_ZBUFFER),
                stencil && !c.count && r.Contains(WholeOf(b.depth)));
    }
    Bound();
}

void FrameRecorder::Draw(const FrameBindings& b, const FrameDraw& d) {
    FrameLog& f = *m_current;
    BindInto(f, b);
    std::vector<uint8_t>& out = f.bytes;
    Put(out, uint8_t(FOP_DRAW));
    Put(out, d.type);
    Put(out, d.prims);
    Put(out, d.count);
    Put(out, uint8_t(d.index32));
    // Relative to the first vertex read: the same draw from another place
    // in its buffers is the same entry.
    Put(out, int64_t(d.baseVertex - int64_t(d.first)));
    // The streams the vertex format reads, and how far past a vertex's
    // start its elements reach.
    uint16_t used = 0;
    size_t reach[kStreams] = {};
    if (b.decl) {
        for (const D3DVERTEXELEMENT9& e : b.decl->m_elements) {
            if (e.Stream < kStreams) {
                used = uint16_t(used | 1u << e.Stream);
                reach[e.Stream] = std::max(reach[e.Stream], size_t(e.Offset) + 16);
            }
        }
    } else {
        used = 1;
        reach[0] = kFvfVertexBytes;
    }
    Put(out, used);
    for (unsigned s = 0; s < kStreams; ++s) {
        if (!(used & (1u << s)))
            continue;
        const RenderStream& st = d.streams[s];
        Put(out, uint32_t(st.stride));
        if (!st.data) {
            Put(out, uint8_t(0));
            continue;
        }
        Put(out, uint8_t(1));
        // Reads past the stream's end give zeros: the copy ends where the
        // stream does, or past the last vertex's farthest element.
        uint64_t from = uint64_t(st.offset) + uint64_t(d.first) * st.stride;
        uint64_t to = std::min<uint64_t>(st.size, from + uint64_t(d.count) * st.stride + reach[s]);
        if (from >= to)
            PutBytes(out, nullptr, 0);
        else
            PutBytes(out, st.data + from, size_t(to - from));
    }
    size_t indexBytes = d.indices ? d.indexCount * (d.index32 ? 4 : 2) : 0;
    Put(out, uint8_t(d.indices != nullptr));
    Put(out, uint64_t(d.indexCount));
    PutBytes(out, d.indices, indexBytes);
    f.work = true;
    // A draw reaches the pixels inside the viewport and its target. One
    // that covers its target whole (a full-screen pass) leaves nothing of
    // what was there, as a clear of all of it would.
    const State& st = m_device->CurrentState();
    FrameRect area;
    if (b.target) {
        area = ViewportOn(st.viewport, b.target);
        const FrameLog::Touch* t = f.Find(b.target);
        if (!(t && t->defined.Contains(WholeOf(b.target))) && m_device->DrawCovers(b, d))
            f.Cover(b.target);
        else
            f.Use(b.target, area, true);
    }
    // The depth surface is read (and maybe written) only where the draw
    // tests depth or stencil; otherwise only its size bounds the pixels.
    const DWORD* rs = st.rs;
    if (b.depth && (rs[D3DRS_ZENABLE] || rs[D3DRS_STENCILENABLE])) {
        FrameRect r = b.target ? area : ViewportOn(st.viewport, b.depth);
        r.x1 = std::min<DWORD>(r.x1, b.depth->m_image.width);
        r.y1 = std::min<DWORD>(r.y1, b.depth->m_image.height);
        f.Use(b.depth, r, true);
        if (rs[D3DRS_STENCILENABLE])
            f.UseStencil(b.depth);
    }
    for (const CBaseTexture* t : b.textures)
        f.Sample(t);
    Bound();
}

void FrameRecorder::Discard(CSurface* backBuffer) {
    FrameLog& f = *m_current;
    f.Hold(backBuffer);
    Put(f.bytes, uint8_t(FOP_DISCARD));
    Put(f.bytes, backBuffer);
    f.work = true;
    f.Cover(backBuffer);
    Bound();
}

size_t FrameRecorder::LogCost() const {
    // An object held or touched counts as a small entry of its own.
    const FrameLog& f = *m_current;
    return f.bytes.size() + 64 * (f.held.size() + f.touched.size() + f.sampled.size());
}

void FrameRecorder::Bound() {
    if (m_executing || LogCost() <= m_limit)
        return;
    if (m_current->work) {
        Flush();
        return;
    }
    // State changes alone: the state as it is now starts a fresh log.
    bool clean = m_current->clean;
    Release(m_current);
    StartFrame();
    m_current->clean = clean;
}

void FrameRecorder::Execute(FrameLog& f) {
    m_executing = true;
    m_device->HoldTiles(true);  // the frame's jobs follow each other closely
    State& st = *m_replay;
    st = *f.start;
    FrameBindings b = f.startBindings;
    FrameReader r{f.bytes.data()};
    const uint8_t* end = f.bytes.data() + f.bytes.size();
    while (r.p < end) {
        switch (r.Get<uint8_t>()) {
        case FOP_STATE: {
            size_t offset = r.Get<uint32_t>(), n = 0;
            const uint8_t* bytes = r.Bytes(&n);
            std::memcpy(reinterpret_cast<uint8_t*>(&st) + offset, bytes, n);
            break;
        }
        case FOP_VSCONST: {
            size_t start = r.Get<uint32_t>(), n = 0;
            const uint8_t* bytes = r.Bytes(&n);
            std::memcpy(st.vsConst.data() + start * 4, bytes, n);
            break;
        }
        case FOP_BIND: b = r.Get<FrameBindings>(); break;
        case FOP_CLEAR: {
            FrameClear c{};
            c.count = r.Get<DWORD>();
            c.flags = r.Get<DWORD>();
            c.color = r.Get<D3DCOLOR>();
            c.z = r.Get<float>();
            c.stencil = r.Get<DWORD>();
            std::vector<D3DRECT> rects(c.count);
            for (D3DRECT& rect : rects)
                rect = r.Get<D3DRECT>();
            c.rects = rects.data();
            m_device->DoClear(b, st, c);
            break;
        }
        case FOP_DRAW: {
            const uint8_t* record = r.p;
            FrameDraw d{};
            d.type = r.Get<DWORD>();
            d.prims = r.Get<UINT>();
            d.count = r.Get<UINT>();
            d.index32 = r.Get<uint8_t>() != 0;
            d.baseVertex = r.Get<int64_t>();
            d.first = 0;
            uint16_t used = r.Get<uint16_t>();
            for (unsigned s = 0; s < kStreams; ++s) {
                if (!(used & (1u << s)))
                    continue;
                RenderStream& rs = d.streams[s];
                rs.stride = r.Get<uint32_t>();
                if (!r.Get<uint8_t>())
                    continue;
                size_t n = 0;
                rs.data = r.Bytes(&n);
                rs.size = n;
                // A bound stream that holds nothing still reads as bound.
                static const uint8_t s_none = 0;
                if (!rs.data || !n)
                    rs.data = &s_none, rs.size = 0;
            }
            bool indexed = r.Get<uint8_t>() != 0;
            d.indexCount = size_t(r.Get<uint64_t>());
            size_t n = 0;
            const uint8_t* idx = r.Bytes(&n);
            static const uint8_t s_noIndices = 0;
            d.indices = indexed ? (n ? idx : &s_noIndices) : nullptr;
            if (Overdrawn(record, r.p, end, st, b)) {
                ++m_overdrawn;
                break;
            }
            m_device->DoDraw(b, st, d);
            break;
        }
        case FOP_DISCARD: m_device->DoDiscard(r.Get<CSurface*>()); break;
        default: r.p = end; break;
        }
    }
    RenderFlush();  // the draws' tiles wait for the frame's end, or a clear
    m_device->HoldTiles(false);
    f.after.clear();
    for (const FrameLog::Touch& t : f.touched)
        f.after.emplace_back(&t.surface->m_image, t.surface->m_image.version);
    ++m_drawn;
    m_executing = false;
}

bool FrameRecorder::Overdrawn(const uint8_t* record, const uint8_t* recordEnd,
                              const uint8_t* end, const State& st, const FrameBindings& b) {
    // Drawn again, a draw of this kind leaves every pixel it wrote to the
    // last of its fragments there of the nearest depth (the depth test
    // passes equal depths, or there is none), with the same depth: only the
    // later draw's colours remain.
    const DWORD* rs = st.rs;
    DWORD zfunc = rs[D3DRS_ZFUNC];
    if (b.ps || rs[D3DRS_ALPHABLENDENABLE] || rs[D3DRS_ALPHATESTENABLE] ||
        rs[D3DRS_STENCILENABLE] ||
        (rs[D3DRS_ZENABLE] && zfunc != kFrameCmpLessEqual && zfunc != kFrameCmpGreaterEqual &&
         zfunc != kFrameCmpAlways))
        return false;
    // The next draw, before any clear: the same record (primitives, vertex
    // and index bytes), bound alike but for the textures.
    size_t length = size_t(recordEnd - record);
    FrameReader r{recordEnd};
    FrameBindings next = b;
    bool changes = false;
    while (r.p < end) {
        switch (r.Get<uint8_t>()) {
        case FOP_STATE:
        case FOP_VSCONST: {
            size_t n = 0;
            r.Get<uint32_t>();
            r.Bytes(&n);
            changes = true;
            break;
        }
        case FOP_BIND: next = r.Get<FrameBindings>(); break;
        case FOP_DRAW: {
            if (size_t(end - r.p) < length || std::memcmp(r.p, record, length) != 0 ||
                next.target != b.target || next.depth != b.depth || next.decl != b.decl ||
                next.vs != b.vs || next.ps)
                return false;
            if (!changes)
                return true;
            // The state at the next draw, from this one's and the changes.
            if (!m_ahead)
                m_ahead = std::make_unique<State>();
            State& ahead = *m_ahead;
            ahead = st;
            FrameReader c{recordEnd};
            while (c.p < r.p - 1) {
                uint8_t op = c.Get<uint8_t>();
                if (op == FOP_BIND) {
                    c.Get<FrameBindings>();
                    continue;
                }
                size_t at = c.Get<uint32_t>(), n = 0;
                const uint8_t* bytes = c.Bytes(&n);
                if (op == FOP_STATE)
                    std::memcpy(reinterpret_cast<uint8_t*>(&ahead) + at, bytes, n);
                else
                    std::memcpy(ahead.vsConst.data() + at * 4, bytes, n);
            }
            return SameShape(st, ahead);
        }
        default:
            return false;
        }
    }
    return false;
}

bool FrameRecorder::SameAsLast(const FrameLog& f) const {
    const FrameLog* l = m_last.get();
    if (!l || !f.clean || !l->clean || !f.SelfContained() || f.window != l->window ||
        f.bytes != l->bytes || !(f.startBindings == l->startBindings) ||
        !SameState(*f.start, *l->start))
        return false;
    // What the last frame left is still there, untouched since.
    return std::all_of(l->after.begin(), l->after.end(),
                       [](const auto& a) { return a.first->version == a.second; });
}

void FrameRecorder::ShowPending() {
    if (!m_pending)
        return;
    HWND window = m_pending->window;
    WinSurfaceSetSource(window, nullptr, nullptr);
    Execute(*m_pending);
    m_device->ShowBackBuffer(window);
    Release(m_pending);
}

void FrameRecorder::FillWindow(void* self) {
    static_cast<FrameRecorder*>(self)->ShowPending();
}

void FrameRecorder::Present(HWND window) {
    m_current->window = window;
    if (WinSurfacesShown() || !m_current->clean) {
        ShowPending();
        if (WinSurfacesShown() && SameAsLast(*m_current)) {
            ++m_spared;
            Release(m_current);
            m_device->ShowAgain(window);
        } else {
            Execute(*m_current);
            m_device->ShowBackBuffer(window);
            Release(m_last);
            if (m_current->clean)
                m_last = std::move(m_current);
            else
                Release(m_current);
        }
        StartFrame();
        return;
    }
    // No display: nobody sees the frame until the window's pixels are read.
    Release(m_last);
    if (m_pending) {
        // Dropped unseen when this frame clears whole everything it drew.
        FrameLog& next = *m_current;
        bool covered = next.SelfContained() && next.window == m_pending->window;
        for (const FrameLog::Touch& t : m_pending->touched) {
            const FrameLog::Touch* n = t.written ? next.Find(t.surface) : nullptr;
            if (t.written && !(n && n->written))
                covered = false;
        }
        if (covered) {
            ++m_spared;
            Release(m_pending);
        } else {
            ShowPending();
        }
    }
    m_pending = std::move(m_current);
    WinSurfaceSetSource(window, &FrameRecorder::FillWindow, this);
    StartFrame();
}

bool FrameRecorder::Touches(const FrameLog& f, const void* object) const {
    return std::any_of(f.held.begin(), f.held.end(),
                       [&](const FrameLog::Held& h) { return h.object == object; });
}

void FrameRecorder::Flush() {
    if (m_executing)
        return;
    ShowPending();
    m_device->SettleWindow(nullptr);
    if (!m_current->work)
        return;
    Execute(*m_current);
    // The rest of the frame goes on from the state as it is now.
    Release(m_current);
    StartFrame();
    m_current->clean = false;
}

void FrameRecorder::FlushFor(const CSurface* surface) {
    // A texture's level is held as itself (a target) or as its texture.
    if (surface->m_container) {
        FlushFor(surface->m_container);
        return;
    }
    m_device->SettleWindow(surface);
    if (m_pending && Touches(*m_pending, surface))
        ShowPending();
    if (Touches(*m_current, surface))
        Flush();
}

void FrameRecorder::FlushFor(const CBaseTexture* texture) {
    auto touches = [&](const FrameLog& f) {
        if (Touches(f, texture))
            return true;
        for (unsigned face = 0; face < texture->m_faces; ++face) {
            for (unsigned l = 0; l < texture->m_levels; ++l) {
                if (Touches(f, texture->Level(face, l)))
                    return true;
            }
        }
        return false;
    };
    // The frame kept for the window first: a present may have closed it
    // before this frame ever touched the texture.
    if (m_pending && touches(*m_pending))
        ShowPending();
    if (touches(*m_current))
        Flush();
}

void FrameRecorder::Close() {
    ShowPending();
    m_device->SettleWindow(nullptr);
    Release(m_current);
    Release(m_last);
}

void FrameRecorder::Restart() {
    if (m_executing)
        return;
    if (m_current) {
        ShowPending();
        m_device->SettleWindow(nullptr);
        if (m_current->work)
            Execute(*m_current);
        Release(m_current);
    }
    Release(m_last);
    StartFrame();
}

}  // namespace win::d3d
