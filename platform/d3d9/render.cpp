// The renderer's front half (render.h): vertex fetch, vertex processing,
// primitive assembly, clipping, and the hand-out of tiles to threads.
//
// Clipping happens in homogeneous screen space: a clip-space vertex
// (x, y, z, w) becomes (hx, hy, z, w) with hx / w and hy / w its pixel
// position, which is linear in x, y and w, so clipping there is clipping
// in clip space; an XYZRHW vertex (sx, sy, sz, rhw) becomes
// (sx w, sy w, sz w, w) with w = 1 / rhw. The planes are the guard band's
// four sides, 0 <= z <= w (not for XYZRHW vertices, which Direct3D 9 does
// not clip in depth) and w > 0. A vertex that lies inside every plane
// keeps its exact screen position; only the new ones are divided.
#include "platform/d3d9/render.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include <sched.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/d3d9/fetch.h"
#include "platform/d3d9/internal.h"
#include "platform/d3d9/pshader.h"
#include "platform/d3d9/raster.h"
#include "platform/d3d9/vshader.h"

namespace win {

namespace {

std::mutex s_hookLock;                       // guards the two below
D3dThreadHooks s_threadHooks;                // start null: no threads
void (*s_log)(int, const char*) = nullptr;   // the program's log

}  // namespace

void D3dSetThreadHooks(const D3dThreadHooks* hooks) {
    std::lock_guard<std::mutex> l(s_hookLock);
    s_threadHooks = hooks ? *hooks : D3dThreadHooks{};
}

void D3dSetLogProc(void (*log)(int, const char*)) {
    std::lock_guard<std::mutex> l(s_hookLock);
    s_log = log;
}

namespace d3d {

void RenderLog(int severity, const char* text) {
    void (*log)(int, const char*);
    {
        std::lock_guard<std::mutex> l(s_hookLock);
        log = s_log;
    }
    if (log)
        log(severity, text);
}

const char* RenderResultName(RenderResult r) {
    switch (r) {
    case RENDER_DRAWN: return "drawn";
    case RENDER_POINTS: return "points";
    case RENDER_FIXED_FUNCTION: return "untransformed vertices without a vertex shader";
    case RENDER_PIXEL_SHADER: return "a pixel shader";
    case RENDER_SHADER_VERSION: return "a vertex shader the renderer does not run";
    case RENDER_TARGET_FORMAT: return "a render target format the renderer does not write";
    default: return "?";
    }
}

// --- the tile threads ---

// A job is `items` numbered pieces of work, taken one at a time by the
// caller and the workers alike; the caller returns when all are done. A
// worker joins a job only while it is open, so the caller waits for the
// workers that took part, never for one that has not woken yet (on a
// busy machine that can take a scheduler's time slice).
struct TilePool {
    D3dThreadHooks hooks{};
    std::vector<void*> threads;
    std::mutex lock;
    std::condition_variable wake;  // workers: a job or the end
    std::condition_variable done;  // the caller: the last worker in the job left it
    uint64_t generation = 0;       // bumped per job
    void (*job)(void* context, int32_t item) = nullptr;  // null: no job open
    void* context = nullptr;
    int32_t items = 0;
    std::atomic<int32_t> next{0};  // the next item to take
    std::atomic<uint64_t> posted{0};  // the generation, read without the lock
    std::atomic<unsigned> active{0};  // workers inside the open job (changed under the lock)
    std::atomic<int> awake{0};        // holds on the workers' wakefulness (TilePoolStayAwake)
    unsigned sleeping = 0;            // workers waiting on `wake`
    bool stop = false;
};

namespace {

// How long a worker looks for the next job before it sleeps: a moment, or
// while a frame holds it awake, the usual gap between two of a frame's
// jobs (the caller setting up a draw). Longer looks won nothing measurable
// on a busy machine and cost the game view about a tenth more processor
// time a frame, the looking threads taking turns from the drawing ones.
constexpr std::chrono::microseconds kSpin{50}, kHeldSpin{300};

void RunItems(TilePool& p) {
    for (;;) {
        int32_t i = p.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= p.items)
            return;
        p.job(p.context, i);
    }
}

void Worker(void* arg) {
    auto& p = *static_cast<TilePool*>(arg);
    uint64_t seen = 0;
    for (;;) {
        // A draw's jobs follow each other closely: a worker looks for the
        // next one for a moment before it sleeps, as waking a sleeping
        // thread can take longer than the job, and all through a frame
        // that holds it awake (on a busy machine a sleeper wakes late, and
        // the caller pays for every wake-up).
        const auto start = std::chrono::steady_clock::now();
        bool yielding = false;
        for (unsigned k = 1; p.posted.load(std::memory_order_acquire) == seen; ++k) {
            if (yielding || !(k & 63)) {
                const auto spun = std::chrono::steady_clock::now() - start;
                const bool held = p.awake.load(std::memory_order_relaxed) > 0;
                if (spun >= (held ? kHeldSpin : kSpin))
                    break;
                // Held, it gives way to any thread that waits for the
                // processor (the caller among them) while it looks.
                yielding = held && spun >= kSpin;
            }
            if (yielding) {
                sched_yield();
                continue;
            }
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        {
            std::unique_lock<std::mutex> l(p.lock);
            if (p.generation == seen) {
                ++p.sleeping;
                p.wake.wait(l, [&] { return p.stop || p.generation != seen; });
                --p.sleeping;
            }
            if (p.stop)
                return;
            // A job posted since the last look; closed already when the
            // worker came too late for it: it looks out for the next.
            seen = p.generation;
            if (!p.job)
                continue;
            ++p.active;
        }
        RunItems(p);
        std::lock_guard<std::mutex> l(p.lock);
        if (--p.active == 0)
            p.done.notify_one();
    }
}

void PoolFree(TilePool* p) {
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> l(p->lock);
        p->stop = true;
    }
    p->wake.notify_all();
    for (void* t : p->threads)
        p->hooks.join(t);
    delete p;
}


unsigned PoolThreads(const TilePool* pool) {
    return pool ? unsigned(pool->threads.size()) + 1 : 1;
}

// f(0) .. f(items - 1), on the pool's threads when there are and more than
// one item; in any order, so each item must stand alone.
template <class F>
void RunJobs(TilePool* pool, int32_t items, F&& f) {
    if (items <= 0)
        return;
    if (!pool || pool->threads.empty() || items == 1) {
        for (int32_t i = 0; i < items; ++i)
            f(i);
        return;
    }
    using Fn = std::remove_reference_t<F>;
    TilePool& p = *pool;
    bool sleepers = false;
    {
        std::lock_guard<std::mutex> l(p.lock);
        p.job = [](void* context, int32_t i) { (*static_cast<Fn*>(context))(i); };
        p.context = const_cast<void*>(static_cast<const void*>(&f));
        p.items = items;
        p.next.store(0, std::memory_order_relaxed);
        ++p.generation;
        p.posted.store(p.generation, std::memory_order_release);
        sleepers = p.sleeping > 0;
    }
    if (sleepers)  // a worker that looks out for jobs needs no wake-up
        p.wake.notify_all();
    RunItems(p);
    // Every item is taken; those the workers took are done once no worker
    // is inside the job. The last ones are moments away: the caller waits
    // for them awake for a while, as going to sleep and being woken can
    // take longer than their items (a frame of many draws holds hundreds
    // of jobs). Closed under the lock, so none joins it late.
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    for (unsigned k = 1; p.active.load(std::memory_order_acquire) != 0; ++k) {
        if (!(k & 63) && std::chrono::steady_clock::now() >= until)
            break;
#if defined(__SSE2__)
        _mm_pause();
#endif
    }
    std::unique_lock<std::mutex> l(p.lock);
    p.done.wait(l, [&] { return p.active == 0; });
    p.job = nullptr;
    p.context = nullptr;
}

constexpr int32_t kTile = 64;

// The primitives of one list on each tile, in draw order: tile t's are
// items[start[t]] .. items[start[t + 1] - 1]. A cache line of its own, as
// threads bin lists side by side.
struct alignas(64) Bins {
    std::vector<uint32_t> start;
    std::vector<uint32_t> items;
    std::vector<uint32_t> at;
    int32_t tx0, ty0, tx1, ty1;  // the tiles any primitive touches (none: tx0 > tx1)
};

struct TileGrid {
    int32_t tilesX, tiles;
};

TileGrid GridOf(const RasterBatch& b) {
    int32_t w = b.sx1 - b.sx0, h = b.sy1 - b.sy0;
    int32_t tx = (w + kTile - 1) / kTile;
    return TileGrid{tx, tx * ((h + kTile - 1) / kTile)};
}

// The tile of the i-th piece of work: down the columns, so that the tiles
// the threads draw at one time lie one above another. Two side by side
// would share the cache lines where their rows meet (an image's rows need
// not start on a line), and every write there would take the line from
// the other thread.
int32_t TileOfItem(const TileGrid& g, int32_t i) {
    const int32_t tilesY = g.tiles / g.tilesX;
    return i % tilesY * g.tilesX + i / tilesY;
}

void BinPrims(const RasterBatch& b, const TileGrid& g, const PrimList& l, Bins& bins) {
    bins.start.assign(size_t(g.tiles) + 1, 0);
    bins.tx0 = bins.ty0 = INT32_MAX;
    bins.tx1 = bins.ty1 = -1;
    for (const Prim& pr : l.prims) {
        bins.tx0 = std::min(bins.tx0, (pr.x0 - b.sx0) / kTile);
        bins.ty0 = std::min(bins.ty0, (pr.y0 - b.sy0) / kTile);
        bins.tx1 = std::max(bins.tx1, (pr.x1 - b.sx0) / kTile);
        bins.ty1 = std::max(bins.ty1, (pr.y1 - b.sy0) / kTile);
    }
    auto each = [&](auto&& f) {
        for (size_t i = 0; i < l.prims.size(); ++i) {
            const Prim& pr = l.prims[i];
            int32_t tx0 = (pr.x0 - b.sx0) / kTile, tx1 = (pr.x1 - b.sx0) / kTile;
            int32_t ty0 = (pr.y0 - b.sy0) / kTile, ty1 = (pr.y1 - b.sy0) / kTile;
            for (int32_t ty = ty0; ty <= ty1; ++ty)
                for (int32_t tx = tx0; tx <= tx1; ++tx)
                    f(size_t(ty * g.tilesX + tx), uint32_t(i));
        }
    };
    each([&](size_t t, uint32_t) { ++bins.start[t + 1]; });
    for (int32_t t = 0; t < g.tiles; ++t)
        bins.start[size_t(t) + 1] += bins.start[size_t(t)];
    bins.items.resize(bins.start.back());
    bins.at.assign(bins.start.begin(), bins.start.end() - 1);
    each([&](size_t t, uint32_t i) { bins.items[bins.at[t]++] = i; });
}

}  // namespace

unsigned TileThreadCount() {
    const char* env = std::getenv("QV_D3D_THREADS");
    long n = env && *env ? std::strtol(env, nullptr, 10) : 0;
    if (n <= 0) {
        // The processors this process may run on: a program pinned to a
        // few of them (taskset, a container's limit) would otherwise start
        // workers that only take turns.
        cpu_set_t allowed;
        n = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                ? long(CPU_COUNT(&allowed))
                : long(std::thread::hardware_concurrency());
        n = std::min(n, 8L);
    }
    return unsigned(std::clamp(n, 1L, 16L));
}

std::unique_ptr<TilePool, void (*)(TilePool*)> TilePoolMake() {
    std::unique_ptr<TilePool, void (*)(TilePool*)> none(nullptr, PoolFree);
    D3dThreadHooks hooks;
    {
        std::lock_guard<std::mutex> l(s_hookLock);
        hooks = s_threadHooks;
    }
    unsigned n = TileThreadCount();
    if (!hooks.start || !hooks.join || n < 2)
        return none;
    std::unique_ptr<TilePool, void (*)(TilePool*)> pool(new TilePool, PoolFree);
    pool->hooks = hooks;
    for (unsigned i = 1; i < n; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "D3dTiles%u", i % 100);
        void* t = hooks.start(Worker, pool.get(), name);
        if (!t)
            break;
        pool->threads.push_back(t);
    }
    return pool;
}

void TilePoolStayAwake(TilePool* pool, bool awake) {
    if (pool)
        pool->awake.fetch_add(awake ? 1 : -1, std::memory_order_relaxed);
}

void TilePoolRun(TilePool* pool, int32_t items, void (*f)(void* context, int32_t item),
                 void* context) {
    RunJobs(pool, items, [&](int32_t i) { f(context, i); });
}

// --- vertex fetch ---

namespace {

struct Vertex {
    float h[4];      // homogeneous screen position (hx, hy, hz, w)
    ScreenV s;       // exact screen position, when `inside`; its values always
    bool valid;      // a finite position with w > 0 or clip-space w anything finite
    bool inside;     // inside every plane
    uint8_t outMask; // the planes it lies outside
};

struct Planes {
    float p[7][4];
    unsigned count;
    bool rhw;
    float minZ, maxZ;
};

inline float Dist(const float pl[4], const float h[4]) {
    return pl[0] * h[0] + pl[1] * h[1] + pl[2] * h[2] + pl[3] * h[3];
}

constexpr float kGuard = 4096;  // pixels beyond the viewport before clipping bites
constexpr float kMinW = 1e-20f;

Planes MakePlanes(const D3DVIEWPORT9& vp, bool rhw) {
    Planes P{};
    float x0 = float(vp.X) - kGuard, x1 = float(vp.X) + float(vp.Width) + kGuard;
    float y0 = float(vp.Y) - kGuard, y1 = float(vp.Y) + float(vp.Height) + kGuard;
    float planes[7][4] = {
        {1, 0, 0, -x0}, {-1, 0, 0, x1}, {0, 1, 0, -y0}, {0, -1, 0, y1},
        {0, 0, 0, 1},   // w > 0 (with the offset below)
        {0, 0, 1, 0},   // z >= 0
        {0, 0, -1, 1},  // z <= w
    };
    P.count = rhw ? 5 : 7;
    std::memcpy(P.p, planes, sizeof planes);
    P.rhw = rhw;
    P.minZ = vp.MinZ;
    P.maxZ = vp.MaxZ;
    return P;
}

inline float PlaneDist(const Planes& P, unsigned k, const float h[4]) {
    float d = Dist(P.p[k], h);
    return k == 4 ? d - kMinW : d;
}

uint8_t Outside(const Planes& P, const float h[4]) {
    uint8_t m = 0;
    for (unsigned k = 0; k < P.count; ++k) {
        if (!(PlaneDist(P, k, h) >= 0))
            m = uint8_t(m | 1u << k);
    }
    return m;
}

// A vertex made by clipping: its screen position from its homogeneous one.
ScreenV Project(const Planes& P, const float h[4], const float* var) {
    ScreenV s;
    double w = h[3];
    s.x = double(h[0]) / w;
    s.y = double(h[1]) / w;
    double zn = double(h[2]) / w;
    s.z = P.rhw ? zn : double(P.minZ) + zn * (double(P.maxZ) - double(P.minZ));
    s.rhw = 1.0 / w;
    std::memcpy(s.var, var, sizeof s.var);
    return s;
}

struct ClipV {
    float h[4];
    float var[kVars];
    const ScreenV* exact;  // an original vertex keeps its screen position
};

// Sutherland-Hodgman over the planes the polygon's vertices lie outside.
unsigned ClipPolygon(const Planes& P, uint8_t planes, ClipV* poly, unsigned n) {
    ClipV tmp[16];
    for (unsigned k = 0; k < P.count && n; ++k) {
        if (!(planes & (1u << k)))
            continue;
        unsigned m = 0;
        for (unsigned i = 0; i < n; ++i) {
            const ClipV& a = poly[i];
            const ClipV& b = poly[(i + 1) % n];
            float da = PlaneDist(P, k, a.h), db = PlaneDist(P, k, b.h);
            if (da >= 0 && m < 16)
                tmp[m++] = a;
            if ((da >= 0) != (db >= 0) && m < 16) {
                // From the inside end, so the neighbour sharing this edge
                // (which walks it the other way) makes the same vertex.
                const ClipV& in = da >= 0 ? a : b;
                const ClipV& out = da >= 0 ? b : a;
                float di = da >= 0 ? da : db, dout = da >= 0 ? db : da;
                float t = di / (di - dout);
                ClipV& c = tmp[m++];
                for (int j = 0; j < 4; ++j)
                    c.h[j] = in.h[j] + (out.h[j] - in.h[j]) * t;
                for (int j = 0; j < kVars; ++j)
                    c.var[j] = in.var[j] + (out.var[j] - in.var[j]) * t;
                c.exact = nullptr;
            }
        }
        n = m;
        std::memcpy(poly, tmp, sizeof(ClipV) * n);
    }
    return n;
}

// The clipped line's two ends, false when nothing is left.
bool ClipLine(const Planes& P, uint8_t planes, ClipV& a, ClipV& b) {
    float t0 = 0, t1 = 1;
    for (unsigned k = 0; k < P.count; ++k) {
        if (!(planes & (1u << k)))
            continue;
        float da = PlaneDist(P, k, a.h), db = PlaneDist(P, k, b.h);
        if (da < 0 && db < 0)
            return false;
        if (da < 0)
            t0 = std::max(t0, da / (da - db));
        else if (db < 0)
            t1 = std::min(t1, da / (da - db));
    }
    if (!(t0 <= t1))
        return false;
    ClipV na = a, nb = b;
    auto lerp = [&](ClipV& out, float t) {
        for (int j = 0; j < 4; ++j)
            out.h[j] = a.h[j] + (b.h[j] - a.h[j]) * t;
        for (int j = 0; j < kVars; ++j)
            out.var[j] = a.var[j] + (b.var[j] - a.var[j]) * t;
        out.exact = nullptr;
    };
    if (t0 > 0)
        lerp(na, t0);
    if (t1 < 1)
        lerp(nb, t1);
    a = na;
    b = nb;
    return true;
}

}  // namespace

// --- the draw ---

namespace {

constexpr int32_t kMaxLists = 64;
// Small enough that a chunk of ground (a few thousand triangles, one draw
// of many in a frame) keeps every tile thread busy: a frame of such draws
// waits at every draw's end for its slowest job.
constexpr size_t kPrimsPerList = 64;  // primitives set up per job, at least
constexpr size_t kVertsPerJob = 32;
// Below these a draw's vertices or set-up stay on the calling thread: a
// frame holds hundreds of small draws, and waking the workers for a few
// dozen vertices or primitives costs more than the work.
constexpr size_t kVertsToShare = 8 * kVertsPerJob;
constexpr size_t kPrimsToShare = 4 * kPrimsPerList;

// A draw's pixel state and primitives, set up and (when binned) binned
// to tiles: what its tiles draw.
struct alignas(64) DrawWork {
    RasterBatch batch;
    PrimList lists[kMaxLists];
    Bins bins[kMaxLists];
    int32_t count = 0;           // lists
    int32_t tx0, ty0, tx1, ty1;  // the tiles its binned primitives touch
    // Its vertices, and the vertex shader's constants as the draw found them.
    std::vector<int32_t> slotOf;
    std::vector<uint32_t> order;
    std::vector<Vertex> verts;
    std::vector<float> consts;
    size_t slots = 0;         // vertices
    int32_t vertexRuns = 0;   // runs of them shaded before the lists
    // A queued draw's set-up, left for the flush: setUp(setUpStore, step,
    // item) makes its steps (null: made).
    void (*setUp)(void* store, int step, int32_t item) = nullptr;
    alignas(64) unsigned char setUpStore[2048];
};

// A rectangle of one image set to one pixel value: its row made once.
struct Fill {
    Image* image;
    D3DRECT rect;
    std::vector<uint8_t> row;  // the rectangle's row of pixels
    uint32_t keep;             // bits of each 32-bit pixel that stay (0: none)
};

// Fills the rows [y0, y1) of the fill's rectangle, from column x0 to x1
// (clipped to it).
void FillRows(const Fill& f, LONG x0, LONG y0, LONG x1, LONG y1) {
    const Image& im = *f.image;
    const size_t px = im.info->bits / 8;
    x0 = std::max(x0, f.rect.x1), x1 = std::min(x1, f.rect.x2);
    y0 = std::max(y0, f.rect.y1), y1 = std::min(y1, f.rect.y2);
    if (x0 >= x1 || y0 >= y1)
        return;
    const uint8_t* from = f.row.data() + size_t(x0 - f.rect.x1) * px;
    const size_t bytes = size_t(x1 - x0) * px;
    uint8_t* to = f.image->bytes.data() + size_t(x0) * px;
    if (!f.keep) {
        for (LONG y = y0; y < y1; ++y)
            std::memcpy(to + size_t(y) * im.pitch, from, bytes);
        return;
    }
    uint32_t set;
    std::memcpy(&set, from, 4);
    set &= ~f.keep;
    for (LONG y = y0; y < y1; ++y) {
        uint8_t* p = to + size_t(y) * im.pitch;
        for (size_t at = 0; at < bytes; at += 4) {
            uint32_t w;
            std::memcpy(&w, p + at, 4);
            w = (w & f.keep) | set;
            std::memcpy(p + at, &w, 4);
        }
    }
}

// The fill on its own: a large one in bands of rows on the pool's threads.
void FillNow(const Fill& f, TilePool* pool) {
    constexpr LONG kBand = 32;
    const LONG y0 = f.rect.y1, y1 = f.rect.y2;
    const bool large = f.row.size() * size_t(y1 - y0) >= (size_t(1) << 18);
    RunJobs(large ? pool : nullptr, int32_t((y1 - y0 + kBand - 1) / kBand), [&](int32_t band) {
        const LONG from = y0 + LONG(band) * kBand;
        FillRows(f, f.rect.x1, from, f.rect.x2, std::min(from + kBand, y1));
    });
}

// The queued draws of a frame wait at most this many before their tiles
// are drawn: each holds its pixel state (the samplers' level tables).
constexpr size_t kMaxQueued = 128;

// What a draw works in, kept between draws so that a draw allocates
// nothing unless it is larger than every draw before it on its thread.
struct RenderScratch {
    DrawWork now;  // a draw whose tiles are drawn before it returns
    // Draws whose tiles wait for RenderFlush: [0, queued) of `waiting`,
    // all into one target and depth surface through one scissor, on one
    // pool's threads.
    std::vector<std::unique_ptr<DrawWork>> waiting;
    std::vector<DrawWork*> setUps;  // those whose set-up waits (at the flush)
    struct Run {
        DrawWork* work;
        int32_t item;
    };
    std::vector<Run> runs;  // one step's runs of theirs
    size_t queued = 0;
    TilePool* pool = nullptr;
    const Image* target = nullptr;
    const Image* depth = nullptr;
    // Fills that wait for the next draw (only while none is queued), and
    // those the queued draws' tiles make first.
    std::vector<Fill> fills;
    size_t folded = 0;  // fills [0, folded) belong to the queue
    TilePool* fillPool = nullptr;
    // The read-back the flushes make (RenderReadBackBegin), and what the
    // last one left.
    const Image* readFrom = nullptr;
    Image* readTo = nullptr;
    bool read = false;
    uint64_t readFromVersion = 0, readToVersion = 0;
};

RenderScratch& Scratch() {
    thread_local RenderScratch s_renderScratch;
    return s_renderScratch;
}

// Draws the draw's part of tile t of the grid (of its scissor), list
// after list.
void DrawTile(const TileGrid& g, int32_t t, const DrawWork& w) {
    const int32_t gx = t % g.tilesX, gy = t / g.tilesX;
    if (gx < w.tx0 || gx > w.tx1 || gy < w.ty0 || gy > w.ty1)
        return;
    const RasterBatch& b = w.batch;
    const int32_t tx = b.sx0 + gx * kTile, ty = b.sy0 + gy * kTile;
    for (int32_t i = 0; i < w.count; ++i) {
        const Bins& bins = w.bins[i];
        uint32_t s = bins.start[size_t(t)], e = bins.start[size_t(t) + 1];
        if (s < e)
            RasterTile(b, w.lists[i], bins.items.data() + s, e - s, tx, ty, tx + kTile, ty + kTile);
    }
}

// The tiles the draw's binned primitives touch, from its lists'.
void TouchedTiles(DrawWork& w) {
    w.tx0 = w.ty0 = INT32_MAX;
    w.tx1 = w.ty1 = -1;
    for (int32_t i = 0; i < w.count; ++i) {
        const Bins& bins = w.bins[i];
        w.tx0 = std::min(w.tx0, bins.tx0);
        w.ty0 = std::min(w.ty0, bins.ty0);
        w.tx1 = std::max(w.tx1, bins.tx1);
        w.ty1 = std::max(w.ty1, bins.ty1);
    }
}

// Draws the lists' primitives, list after list, on every tile; on the
// pool's threads when it pays. binned: the lists' bins are made.
void Dispatch(TilePool* pool, DrawWork& w, bool binned, bool threads) {
    const RasterBatch& b = w.batch;
    size_t total = 0;
    for (int32_t i = 0; i < w.count; ++i)
        total += w.lists[i].prims.size();
    if (!total)
        return;
    if (!binned) {
        for (int32_t i = 0; i < w.count; ++i)
            RasterTile(b, w.lists[i], nullptr, 0, b.sx0, b.sy0, b.sx1, b.sy1);
        return;
    }
    // Tile by tile, so a tile's target and depth stay in the cache while
    // its primitives draw.
    TouchedTiles(w);
    TileGrid g = GridOf(b);
    RunJobs(threads ? pool : nullptr, g.tiles,
            [&](int32_t i) { DrawTile(g, TileOfItem(g, i), w); });
}

// Draws the queued draws' tiles: on every tile the draws in order, so a
// pixel meets them as one at a time would draw them.
void FlushQueue(RenderScratch& sc) {
    const size_t n = sc.queued;
    if (!n) {
        // Fills that found no draw to wait with.
        for (const Fill& f : sc.fills)
            FillNow(f, sc.fillPool);
        sc.fills.clear();
        sc.folded = 0;
        return;
    }
    sc.queued = 0;
    // The queued draws' set-ups, side by side: each step of all of them
    // in one hand-out to the threads.
    sc.setUps.clear();
    for (size_t k = 0; k < n; ++k) {
        if (sc.waiting[k]->setUp)
            sc.setUps.push_back(sc.waiting[k].get());
    }
    RunJobs(sc.pool, int32_t(sc.setUps.size()), [&](int32_t i) {
        DrawWork& w = *sc.setUps[size_t(i)];
        w.setUp(w.setUpStore, 0, 0);
    });
    for (int step = 1; step < 3; ++step) {
        sc.runs.clear();
        for (DrawWork* w : sc.setUps) {
            const int32_t runs = step == 1 ? w->vertexRuns : w->count;
            for (int32_t r = 0; r < runs; ++r)
                sc.runs.push_back({w, r});
        }
        RunJobs(sc.pool, int32_t(sc.runs.size()), [&](int32_t i) {
            const RenderScratch::Run& r = sc.runs[size_t(i)];
            r.work->setUp(r.work->setUpStore, step, r.item);
        });
    }
    for (DrawWork* w : sc.setUps) {
        w->setUp = nullptr;
        TouchedTiles(*w);
    }
    const RasterBatch& b = sc.waiting[0]->batch;
    const TileGrid g = GridOf(b);
    const size_t fills = sc.folded;
    // The read-back, when the tiles cover its whole image.
    const Image* from = sc.readFrom;
    Image* to = sc.readTo;
    const bool read = to && from == sc.target && b.sx0 == 0 && b.sy0 == 0 &&
                      b.sx1 == int32_t(from->width) && b.sy1 == int32_t(from->height) &&
                      to->pitch == from->pitch && to != from;
    if (read)
        to->bytes.resize(from->bytes.size());
    RunJobs(sc.pool, g.tiles, [&](int32_t i) {
        const int32_t t = TileOfItem(g, i);
        const int32_t x0 = b.sx0 + t % g.tilesX * kTile, y0 = b.sy0 + t / g.tilesX * kTile;
        const int32_t x1 = std::min(x0 + kTile, b.sx1), y1 = std::min(y0 + kTile, b.sy1);
        for (size_t k = 0; k < fills; ++k)
            FillRows(sc.fills[k], x0, y0, x1, y1);
        for (size_t k = 0; k < n; ++k)
            DrawTile(g, t, *sc.waiting[k]);
        if (read) {
            const size_t px = from->info->bits / 8, bytes = size_t(x1 - x0) * px;
            for (int32_t y = y0; y < y1; ++y) {
                const size_t at = size_t(y) * from->pitch + size_t(x0) * px;
                std::memcpy(to->bytes.data() + at, from->bytes.data() + at, bytes);
            }
        }
    });
    sc.fills.clear();
    sc.folded = 0;
    if (read) {
        ++to->version;
        sc.read = true;
        sc.readFromVersion = from->version;
        sc.readToVersion = to->version;
    }
}

// Whether the draw samples the image.
bool Samples(const RenderDraw& d, const Image* image) {
    for (const CBaseTexture* t : d.textures) {
        if (!t)
            continue;
        for (unsigned f = 0; f < t->m_faces; ++f) {
            for (unsigned l = 0; l < t->m_levels; ++l) {
                if (&t->Level(f, l)->m_image == image)
                    return true;
            }
        }
    }
    return false;
}

// Whether the draw samples a surface the queued draws write: its texels
// are decoded when the draw is set up, so those draws go first.
bool SamplesQueued(const RenderScratch& sc, const RenderDraw& d) {
    return Samples(d, sc.target) || (sc.depth && Samples(d, sc.depth));
}

}  // namespace

void RenderFlush() {
    FlushQueue(Scratch());
}

void RenderFill(Image& image, const D3DRECT& r, const uint8_t* pixel, TilePool* pool, bool wait,
                uint32_t keep) {
    const size_t px = image.info->bits / 8;
    const D3DRECT rect{std::max(r.x1, LONG(0)), std::max(r.y1, LONG(0)),
                       std::min(r.x2, LONG(image.width)), std::min(r.y2, LONG(image.height))};
    if (rect.x1 >= rect.x2 || rect.y1 >= rect.y2 || px > 16 || !px || (keep && px != 4))
        return;
    ++image.version;
    Fill f{&image, rect, std::vector<uint8_t>(size_t(rect.x2 - rect.x1) * px), keep};
    for (size_t i = 0; i < f.row.size(); i += px)
        std::memcpy(&f.row[i], pixel, px);
    RenderScratch& sc = Scratch();
    if (!wait || PoolThreads(pool) < 2) {
        FillNow(f, pool);
        return;
    }
    // Waiting fills come only while no draw is queued.
    if (sc.queued)
        FlushQueue(sc);
    if (!sc.fills.empty() && sc.fillPool != pool) {
        for (const Fill& w : sc.fills)
            FillNow(w, sc.fillPool);
        sc.fills.clear();
    }
    sc.fillPool = pool;
    sc.fills.push_back(std::move(f));
}

void RenderReadBackBegin(const Image& from, Image& to) {
    RenderScratch& sc = Scratch();
    sc.readFrom = &from;
    sc.readTo = &to;
    sc.read = false;
}

namespace {

constexpr size_t kCopyBand = size_t(1) << 17;

// Copies one image's bytes over another's (of the same size); a large one
// in bands on the tile threads.
void CopyImage(const Image& from, Image& to, TilePool* pool) {
    to.bytes.resize(from.bytes.size());
    struct Copy {
        const uint8_t* from;
        uint8_t* to;
        size_t bytes;
    } c{from.bytes.data(), to.bytes.data(), from.bytes.size()};
    TilePoolRun(c.bytes >= 2 * kCopyBand ? pool : nullptr,
                int32_t((c.bytes + kCopyBand - 1) / kCopyBand),
                [](void* context, int32_t band) {
                    const Copy& c = *static_cast<const Copy*>(context);
                    const size_t at = size_t(band) * kCopyBand;
                    std::memcpy(c.to + at, c.from + at, std::min(kCopyBand, c.bytes - at));
                },
                &c);
}


}  // namespace

void RenderReadBackEnd(TilePool* pool, bool tilesMayHaveCopied) {
    RenderScratch& sc = Scratch();
    const Image& from = *sc.readFrom;
    Image& to = *sc.readTo;
    const bool read = tilesMayHaveCopied && sc.read && from.version == sc.readFromVersion &&
                      to.version == sc.readToVersion;
    sc.readFrom = nullptr;
    sc.readTo = nullptr;
    sc.read = false;
    if (!read)
        CopyImage(from, to, pool);
}

bool RenderCoversTarget(const RenderDraw& d) {
    const State& st = *d.state;
    const DWORD* rs = st.rs;
    const Image& t = *d.target;
    const bool list = d.primitive == D3DPT_TRIANGLELIST, strip = d.primitive == D3DPT_TRIANGLESTRIP;
    if (d.primitiveCount != 2 || (!list && !strip && d.primitive != D3DPT_TRIANGLEFAN))
        return false;
    if ((t.format != D3DFMT_A8R8G8B8 && t.format != D3DFMT_X8R8G8B8) || !t.width || !t.height)
        return false;
    if (rs[D3DRS_FILLMODE] != 3 || rs[D3DRS_ALPHABLENDENABLE] || rs[D3DRS_ALPHATESTENABLE] ||
        rs[D3DRS_STENCILENABLE] || (d.depth && rs[D3DRS_ZENABLE]) ||
        (rs[D3DRS_COLORWRITEENABLE] & 0xF) != 0xF)
        return false;
    if (d.pixelShader && (!d.pixelProgram || PsKills(*d.pixelProgram)))
        return false;
    const D3DVIEWPORT9& vp = st.viewport;
    if (vp.X || vp.Y || vp.Width < t.width || vp.Height < t.height)
        return false;
    FetchEl els[kMaxElements];
    const unsigned elCount = FetchElements(d.elements, d.elementCount, st.fvf, els);
    bool pretransformed = false;
    for (unsigned i = 0; i < elCount; ++i)
        pretransformed |= els[i].usage == D3DDECLUSAGE_POSITIONT;
    const VsProgram* prog = d.vertexShader ? d.program : nullptr;
    if (d.vertexShader ? !prog : !pretransformed)
        return false;
    FetchRoute routes[kMaxElements];
    uint32_t inputs = 0;
    const unsigned routeCount = FetchRoutes(els, elCount, prog, routes, &inputs);
    VsFlowConsts flow;
    std::memcpy(flow.i, st.vsInt, sizeof flow.i);
    std::memcpy(flow.b, st.vsBool, sizeof flow.b);
    // The two triangles' corners on the screen, in their drawing order.
    static constexpr unsigned kList[6] = {0, 1, 2, 3, 4, 5}, kStrip[6] = {0, 1, 2, 1, 3, 2},
                              kFan[6] = {0, 1, 2, 0, 2, 3};
    const unsigned* order = list ? kList : strip ? kStrip : kFan;
    double x[6], y[6];
    const double halfW = double(vp.Width) * 0.5, halfH = double(vp.Height) * 0.5;
    for (unsigned k = 0; k < 6; ++k) {
        const int64_t n = FetchRelative(d, order[k]);
        if (n < 0)
            return false;
        VsIo io;
        FetchVertex(d.streams, routes, routeCount, inputs, uint64_t(d.first) + uint64_t(n), io.v);
        if (prog) {
            VsRun(*prog, st.vsConst.data(), st.vsConst.size() / 4, io, &flow);
            const float* p = io.pos;
            // Inside the depth range without clipping, in front of the eye.
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) ||
                !(p[3] > kMinW) || !(p[2] >= 0) || !(p[2] <= p[3]))
                return false;
            x[k] = double(vp.X) + (1.0 + double(p[0]) / p[3]) * halfW;
            y[k] = double(vp.Y) + (1.0 - double(p[1]) / p[3]) * halfH;
        } else {
            const float* p = io.v[FETCH_SLOT_POS];
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !(p[3] > 0))
                return false;
            x[k] = p[0], y[k] = p[1];
        }
    }
    // Every corner a corner of one rectangle; each triangle three of its
    // corners, the one each leaves out opposite the other's: together
    // they fill it, split along one diagonal.
    const double x0 = *std::min_element(x, x + 6), x1 = *std::max_element(x, x + 6);
    const double y0 = *std::min_element(y, y + 6), y1 = *std::max_element(y, y + 6);
    unsigned missing[2];
    for (unsigned tri = 0; tri < 2; ++tri) {
        unsigned seen = 0;
        for (unsigned k = 3 * tri; k < 3 * tri + 3; ++k) {
            if ((x[k] != x0 && x[k] != x1) || (y[k] != y0 && y[k] != y1))
                return false;
            seen |= 1u << (unsigned(x[k] == x1) | unsigned(y[k] == y1) << 1);
        }
        if (std::popcount(seen) != 3)
            return false;
        missing[tri] = unsigned(std::countr_zero(~seen & 15u));
        // Facing: clockwise on the screen (y down) has a positive area;
        // CULL_CW (2) drops those, CULL_CCW (3) the others.
        const unsigned a = 3 * tri;
        const double area = (x[a + 1] - x[a]) * (y[a + 2] - y[a]) - (x[a + 2] - x[a]) * (y[a + 1] - y[a]);
        if ((rs[D3DRS_CULLMODE] == 2 && area > 0) || (rs[D3DRS_CULLMODE] == 3 && area < 0))
            return false;
    }
    if ((missing[0] ^ missing[1]) != 3)
        return false;
    // Pixel centres sit at integers; one on the rectangle's left or upper
    // edge is inside it, one on its right or lower edge outside.
    return x0 <= 0 && y0 <= 0 && x1 > double(t.width - 1) && y1 > double(t.height - 1);
}

RenderResult RenderPrimitives(const RenderDraw& d) {
    const State& st = *d.state;
    const DWORD* rs = st.rs;
    if (d.primitive == D3DPT_POINTLIST || rs[D3DRS_FILLMODE] == 1)
        return RENDER_POINTS;
    if (d.pixelShader && !d.pixelProgram)
        return RENDER_PIXEL_SHADER;

    // The vertex format.
    FetchEl els[kMaxElements];
    const unsigned elCount = FetchElements(d.elements, d.elementCount, st.fvf, els);
    bool pretransformed = false;
    for (unsigned i = 0; i < elCount; ++i)
        pretransformed |= els[i].usage == D3DDECLUSAGE_POSITIONT;

    const VsProgram* prog = nullptr;
    if (d.vertexShader) {
        prog = d.program;
        if (!prog)
            return RENDER_SHADER_VERSION;
    } else if (!pretransformed) {
        return RENDER_FIXED_FUNCTION;
    }

    RenderScratch& sc = Scratch();
    // A draw that may queue is set up in the queue's next free slot; its
    // tiles wait for the flush.
    const bool queue = d.queue && PoolThreads(d.pool) > 1;
    if (queue && sc.queued == sc.waiting.size())
        sc.waiting.push_back(std::make_unique<DrawWork>());
    DrawWork& work = queue ? *sc.waiting[sc.queued] : sc.now;
    RasterBatch& batch = work.batch;
    if (!batch.Begin(st, d.target, d.depth))
        return RENDER_TARGET_FORMAT;
    // Whether its tiles can wait with those queued; if not, those are drawn
    // first (before its textures are decoded: they may be their target).
    const int64_t area = int64_t(batch.sx1 - batch.sx0) * (batch.sy1 - batch.sy0);
    const bool tileThreads = PoolThreads(d.pool) > 1 && area >= 4 * kTile * kTile;
    const bool joins = queue && tileThreads;
    if (sc.queued) {
        const RasterBatch& first = sc.waiting[0]->batch;
        bool same = joins && sc.queued < kMaxQueued && d.pool == sc.pool &&
                    d.target == sc.target && d.depth == sc.depth && first.sx0 == batch.sx0 &&
                    first.sy0 == batch.sy0 && first.sx1 == batch.sx1 && first.sy1 == batch.sy1 &&
                    !SamplesQueued(sc, d);
        if (!same) {
            const size_t slot = sc.queued;
            FlushQueue(sc);
            if (queue)  // this draw's slot becomes the first
                std::swap(sc.waiting[0], sc.waiting[slot]);
        }
    }
    if (!sc.fills.empty()) {
        // Fills wait with the first queued draw when its tiles cover them,
        // into its target or depth surface, and it does not sample them.
        bool fold = joins && d.pool == sc.fillPool;
        for (const Fill& f : sc.fills) {
            fold = fold && (f.image == d.target || f.image == d.depth) && !Samples(d, f.image) &&
                   f.rect.x1 >= batch.sx0 && f.rect.y1 >= batch.sy0 && f.rect.x2 <= batch.sx1 &&
                   f.rect.y2 <= batch.sy1;
        }
        if (fold) {
            sc.folded = sc.fills.size();
        } else {
            FlushQueue(sc);  // no draw queued: the fills alone
        }
    }
    if (d.pixelProgram)
        batch.BeginShader(st, *d.pixelProgram, d.textures, d.pool);
    else
        batch.BeginStages(st, d.textures, d.pool);
    // The coordinate sets the stages read, in var order.
    int nv = batch.Vars();
    int setOfVar[kVars];
    std::fill(std::begin(setOfVar), std::end(setOfVar), -1);
    for (unsigned i = 0; i < D3DSTAGES; ++i) {
        int v = StageCoordVar(batch, i);
        if (v >= VAR_TEX && v + 4 <= nv)
            setOfVar[v] = int(st.tss[i][D3DTSS_TEXCOORDINDEX] & 0xFFFF);
    }
    RasterVarSources(batch, setOfVar);
    if (d.pixelProgram && !prog) {
        // A pixel shader's t(n) is oT(n) of a vertex shader; without one,
        // the set stage n's TEXCOORDINDEX names.
        for (int v = VAR_TEX; v + 4 <= nv; v += 4) {
            if (setOfVar[v] >= 0 && setOfVar[v] < int(D3DSTAGES)) {
                DWORD set = st.tss[setOfVar[v]][D3DTSS_TEXCOORDINDEX] & 0xFFFF;
                setOfVar[v] = set < 8 ? int(set) : -1;
            }
        }
    }

    // Routes: elements to v registers (shader) or to slots.
    FetchRoute routes[kMaxElements];
    uint32_t inputs = 0;
    const unsigned routeCount = FetchRoutes(els, elCount, prog, routes, &inputs);
    bool hasD0 = false, hasD1 = false;
    for (unsigned i = 0; i < routeCount; ++i) {
        hasD0 |= !prog && routes[i].reg == FETCH_SLOT_D0;
        hasD1 |= !prog && routes[i].reg == FETCH_SLOT_D1;
    }

    // What the set-up reads of the draw's states, copied: a queued draw is
    // set up at the flush, when the states have moved on.
    const D3DVIEWPORT9 vp = st.viewport;
    const bool flat = rs[D3DRS_SHADEMODE] == 1;
    const DWORD cull = rs[D3DRS_CULLMODE];
    const bool wire = rs[D3DRS_FILLMODE] == 2;
    const bool lastPixel = rs[16 /* LASTPIXEL */] != 0;
    VsFlowConsts flow;
    static_assert(sizeof flow.i == sizeof st.vsInt && sizeof flow.b == sizeof st.vsBool);
    std::memcpy(flow.i, st.vsInt, sizeof flow.i);
    std::memcpy(flow.b, st.vsBool, sizeof flow.b);
    if (prog)
        work.consts.assign(st.vsConst.begin(), st.vsConst.end());
    else
        work.consts.clear();
    // How the primitives are set up: below.
    const UINT prims = d.primitiveCount;
    const bool binned = tileThreads || (prims >= 32 && (batch.sx1 - batch.sx0 > kTile ||
                                                  batch.sy1 - batch.sy0 > kTile));
    int32_t lists = 1;
    if (PoolThreads(d.pool) > 1 && binned && prims >= kPrimsToShare) {
        size_t want = std::min<size_t>(8 * PoolThreads(d.pool), kMaxLists);
        lists = int32_t(std::clamp<size_t>(prims / kPrimsPerList, 1, want));
    }
    // Triangles or lines of a list that share no vertex: each run shades
    // the vertices of its own primitives, one hand-out to the threads
    // fewer. Otherwise vertices stand alone: shaded in runs first.
    const size_t perPrim = d.primitive == D3DPT_TRIANGLELIST ? 3
                           : d.primitive == D3DPT_LINELIST   ? 2
                                                             : 0;
    const bool ownVertices = !d.indices && perPrim && (lists > 1 || PoolThreads(d.pool) == 1);
    // The set-up in three steps: the vertices an indexed draw reads (0);
    // run `item` of the vertices fetched, shaded and placed (1); list
    // `item` of the primitives assembled, clipped, set up and binned (2),
    // shading its own vertices where they are its alone.
    auto setup = [=, &work](int step, int32_t item) {
        RasterBatch& batch = work.batch;
        // Vertices [first, first + count): fetched, shaded, placed.
        Planes planes = MakePlanes(vp, !prog);
        // The i-th vertex of the primitive stream, relative to `first`; -1 outside.
        auto relativeOf = [&](uint64_t i) { return FetchRelative(d, i); };
        // An indexed draw processes only the vertices its indices name, each
        // once, whatever range it declares: slots in order of first use.
        std::vector<int32_t>& slotOf = work.slotOf;
        std::vector<uint32_t>& order = work.order;
        std::vector<Vertex>& verts = work.verts;
        if (step == 0) {
            order.clear();
            if (d.indices) {
                slotOf.assign(d.count, -1);
                for (size_t i = 0; i < d.indexCount; ++i) {
                    int64_t n = relativeOf(i);
                    if (n >= 0 && slotOf[size_t(n)] < 0) {
                        slotOf[size_t(n)] = int32_t(order.size());
                        order.push_back(uint32_t(n));
                    }
                }
            }
            work.slots = d.indices ? order.size() : d.count;
            if (verts.size() < work.slots)
                verts.resize(work.slots);
            work.vertexRuns = ownVertices ? 0 : int32_t((work.slots + kVertsPerJob - 1) / kVertsPerJob);
            return;
        }
        const size_t slots = work.slots;
        auto vertexOf = [&](uint64_t i) -> int64_t {
            int64_t n = relativeOf(i);
            return n < 0 || !d.indices ? n : slotOf[size_t(n)];
        };
        const float* consts = work.consts.data();
        size_t constCount = work.consts.size() / 4;
        float halfW = float(vp.Width) * 0.5f, halfH = float(vp.Height) * 0.5f;
        // Flat shading gives every vertex the first one's colours: oD0, and oD1
        // where a pixel shader reads it.
        int specularVar = -1;
        for (int k = VAR_TEX; k + 4 <= nv; k += 4)
            specularVar = setOfVar[k] == kVarSpecular ? k : specularVar;
        auto flatten = [&](float* var, const float* first) {
            std::memcpy(var, first, 4 * sizeof(float));
            if (specularVar >= 0)
                std::memcpy(var + specularVar, first + specularVar, 4 * sizeof(float));
        };
        auto shadeVertex = [&](size_t k) {
            VsIo io;
            FetchVertex(d.streams, routes, routeCount, inputs,
                        uint64_t(d.first) + (d.indices ? order[k] : k), io.v);
            Vertex& v = verts[k];
            float* var = v.s.var;
            std::fill(var, var + kVars, 0.0f);
            if (prog) {
                VsRun(*prog, consts, constCount, io, &flow);
                const float* p = io.pos;
                v.valid = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
                          std::isfinite(p[3]);
                v.h[0] = (float(vp.X) + halfW) * p[3] + p[0] * halfW;
                v.h[1] = (float(vp.Y) + halfH) * p[3] - p[1] * halfH;
                v.h[2] = p[2];
                v.h[3] = p[3];
                if (v.valid && p[3] > 0) {
                    double w = p[3];
                    v.s.x = double(vp.X) + (1.0 + double(p[0]) / w) * halfW;
                    v.s.y = double(vp.Y) + (1.0 - double(p[1]) / w) * halfH;
                    v.s.z = double(vp.MinZ) + double(p[2]) / w * (double(vp.MaxZ) - double(vp.MinZ));
                    v.s.rhw = 1.0 / w;
                }
                std::memcpy(var, io.d[0], 4 * sizeof(float));
                var[VAR_FOG] = io.fog;
                for (int c = VAR_TEX; c < nv; c += 4) {
                    if (setOfVar[c] == kVarSpecular)
                        std::memcpy(var + c, io.d[1], 4 * sizeof(float));
                    else if (setOfVar[c] >= 0)
                        std::memcpy(var + c, io.t[setOfVar[c]], 4 * sizeof(float));
                }
            } else {
                const float* p = io.v[FETCH_SLOT_POS];
                float rhw = p[3];
                v.valid = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
                          std::isfinite(rhw) && rhw > 0;
                float w = v.valid ? 1.0f / rhw : 0.0f;
                v.valid = v.valid && std::isfinite(w);
                v.h[0] = p[0] * w, v.h[1] = p[1] * w, v.h[2] = p[2] * w, v.h[3] = w;
                v.s.x = p[0], v.s.y = p[1], v.s.z = p[2], v.s.rhw = rhw;
                v.s.z = v.s.z > 0 ? (v.s.z < 1 ? v.s.z : 1.0) : 0.0;
                static constexpr float kWhite[4] = {1, 1, 1, 1};
                std::memcpy(var, hasD0 ? io.v[FETCH_SLOT_D0] : kWhite, 4 * sizeof(float));
                var[VAR_FOG] = hasD1 ? io.v[FETCH_SLOT_D1][3] : 1.0f;
                for (int c = 0; c < VAR_TEX; ++c)
                    var[c] = var[c] > 0 ? (var[c] < 1 ? var[c] : 1.0f) : 0.0f;
                for (int g = VAR_TEX; g < nv; g += 4) {
                    if (setOfVar[g] == kVarSpecular) {
                        for (int c = 0; c < 4; ++c) {
                            float f = hasD1 ? io.v[FETCH_SLOT_D1][c] : 0.0f;
                            var[g + c] = f > 0 ? (f < 1 ? f : 1.0f) : 0.0f;
                        }
                    } else if (setOfVar[g] >= 0) {
                        std::memcpy(var + g, io.v[FETCH_SLOT_T0 + setOfVar[g]], 4 * sizeof(float));
                    }
                }
            }
            v.valid = v.valid && std::isfinite(v.h[0]) && std::isfinite(v.h[1]) &&
                      std::isfinite(v.h[2]) && std::isfinite(v.h[3]);
            v.outMask = v.valid ? Outside(planes, v.h) : 0xFF;
            v.inside = v.valid && !v.outMask;
        };
        if (step == 1) {
            size_t k0 = size_t(item) * kVertsPerJob, k1 = std::min(slots, k0 + kVertsPerJob);
            for (size_t k = k0; k < k1; ++k)
                shadeVertex(k);
            return;
        }

        // Assembly.

        auto addLine = [&](PrimList& list, ClipV a, ClipV b, uint8_t out, bool last) {
            if (out && !ClipLine(planes, out, a, b))
                return;
            ScreenV sa = a.exact ? *a.exact : Project(planes, a.h, a.var);
            ScreenV sb = b.exact ? *b.exact : Project(planes, b.h, b.var);
            RasterAddLine(batch, list, sa, sb, last);
        };
        auto toClip = [&](int64_t i, const float* var) {
            ClipV c;
            const Vertex& v = verts[size_t(i)];
            std::memcpy(c.h, v.h, sizeof c.h);
            std::memcpy(c.var, var, sizeof c.var);
            c.exact = v.inside ? &v.s : nullptr;
            return c;
        };
        auto triangle = [&](PrimList& list, int64_t i0, int64_t i1, int64_t i2) {
            if (i0 < 0 || i1 < 0 || i2 < 0)
                return;
            const Vertex* v[3] = {&verts[size_t(i0)], &verts[size_t(i1)], &verts[size_t(i2)]};
            if (!v[0]->valid || !v[1]->valid || !v[2]->valid)
                return;
            if (v[0]->outMask & v[1]->outMask & v[2]->outMask)
                return;  // wholly outside one plane
            uint8_t out = v[0]->outMask | v[1]->outMask | v[2]->outMask;
            if (!out && !flat && !wire) {
                // The usual triangle: its vertices as they are.
                RasterAddTriangle(batch, list, v[0]->s, v[1]->s, v[2]->s, cull);
                return;
            }
            int64_t ids[3] = {i0, i1, i2};
            ClipV poly[16];
            ScreenV exact[3];
            for (int k = 0; k < 3; ++k) {
                float var[kVars];
                std::memcpy(var, verts[size_t(ids[k])].s.var, sizeof var);
                if (flat)
                    flatten(var, verts[size_t(i0)].s.var);
                poly[k] = toClip(ids[k], var);
                if (poly[k].exact) {
                    exact[k] = *poly[k].exact;
                    std::memcpy(exact[k].var, var, sizeof var);
                    poly[k].exact = &exact[k];
                }
            }
            unsigned n = out ? ClipPolygon(planes, out, poly, 3) : 3;
            if (n < 3)
                return;
            ScreenV sv[16];
            for (unsigned k = 0; k < n; ++k)
                sv[k] = poly[k].exact ? *poly[k].exact : Project(planes, poly[k].h, poly[k].var);
            if (!wire) {
                RasterAddPolygon(batch, list, sv, n, cull);
                return;
            }
            // Wire frames: the polygon's winding decides, then its edges.
            double area = 0;
            for (unsigned k = 0; k < n; ++k) {
                const ScreenV& a = sv[k];
                const ScreenV& b = sv[(k + 1) % n];
                area += a.x * b.y - b.x * a.y;
            }
            if (area == 0 || (cull == 2 && area > 0) || (cull == 3 && area < 0))
                return;
            for (unsigned k = 0; k < n; ++k)
                RasterAddLine(batch, list, sv[k], sv[(k + 1) % n], false);
        };
        auto line = [&](PrimList& list, int64_t i0, int64_t i1, bool last) {
            if (i0 < 0 || i1 < 0)
                return;
            const Vertex& a = verts[size_t(i0)];
            const Vertex& b = verts[size_t(i1)];
            if (!a.valid || !b.valid || (a.outMask & b.outMask))
                return;
            float va[kVars], vb[kVars];
            std::memcpy(va, a.s.var, sizeof va);
            std::memcpy(vb, b.s.var, sizeof vb);
            if (flat)
                flatten(vb, va);
            ClipV ca = toClip(i0, va), cb = toClip(i1, vb);
            ScreenV ea, eb;
            if (ca.exact) {
                ea = *ca.exact;
                std::memcpy(ea.var, va, sizeof va);
                ca.exact = &ea;
            }
            if (cb.exact) {
                eb = *cb.exact;
                std::memcpy(eb.var, vb, sizeof vb);
                cb.exact = &eb;
            }
            addLine(list, ca, cb, a.outMask | b.outMask, last);
        };

        // Primitives in runs, each set up into a list of its own (on the
        // pool's threads for a large draw) and binned to tiles there; every
        // tile then draws list after list, so each pixel sees the primitives
        // in draw order whichever thread set them up.
        auto assemble = [&](PrimList& list, UINT p0, UINT p1) {
            switch (d.primitive) {
            case D3DPT_TRIANGLELIST:
                for (UINT p = p0; p < p1; ++p)
                    triangle(list, vertexOf(3ull * p), vertexOf(3ull * p + 1), vertexOf(3ull * p + 2));
                break;
            case D3DPT_TRIANGLESTRIP:
                for (UINT p = p0; p < p1; ++p) {
                    // Every other triangle swaps its last two to keep the winding.
                    if (p & 1)
                        triangle(list, vertexOf(p), vertexOf(p + 2ull), vertexOf(p + 1ull));
                    else
                        triangle(list, vertexOf(p), vertexOf(p + 1ull), vertexOf(p + 2ull));
                }
                break;
            case D3DPT_TRIANGLEFAN:
                for (UINT p = p0; p < p1; ++p)
                    triangle(list, vertexOf(p + 1ull), vertexOf(p + 2ull), vertexOf(0));
                break;
            case D3DPT_LINELIST:
                for (UINT p = p0; p < p1; ++p)
                    line(list, vertexOf(2ull * p), vertexOf(2ull * p + 1), lastPixel);
                break;
            case D3DPT_LINESTRIP:
                // Inner joints are drawn once: by the segment that starts there.
                for (UINT p = p0; p < p1; ++p)
                    line(list, vertexOf(p), vertexOf(p + 1ull), lastPixel && p + 1 == prims);
                break;
            default:
                break;
            }
        };
        TileGrid grid = GridOf(batch);
        {
            const int32_t i = item;
            UINT p0 = UINT(uint64_t(prims) * uint64_t(i) / uint64_t(lists));
            UINT p1 = UINT(uint64_t(prims) * uint64_t(i + 1) / uint64_t(lists));
            if (ownVertices) {
                size_t k1 = std::min<size_t>(slots, size_t(p1) * perPrim);
                for (size_t k = size_t(p0) * perPrim; k < k1; ++k)
                    shadeVertex(k);
            }
            PrimList& list = work.lists[i];
            list.Clear();
            assemble(list, p0, p1);
            if (binned)
                BinPrims(batch, grid, list, work.bins[i]);
        }
    };
    work.count = lists;
    if (joins) {
        // Its set-up waits for the flush, where the queue's draws are set
        // up together: each step of theirs in one hand-out to the threads,
        // not two hand-outs a draw, and the small draws one after another
        // on the caller while the threads wait.
        using Setup = decltype(setup);
        static_assert(sizeof(Setup) <= sizeof work.setUpStore && alignof(Setup) <= 64 &&
                      std::is_trivially_destructible_v<Setup>);
        new (work.setUpStore) Setup(setup);
        work.setUp = [](void* store, int step, int32_t item) {
            (*static_cast<Setup*>(store))(step, item);
        };
    } else {
        work.setUp = nullptr;
        setup(0, 0);
        RunJobs(work.slots >= kVertsToShare ? d.pool : nullptr, work.vertexRuns,
                [&](int32_t j) { setup(1, j); });
        RunJobs(d.pool, lists, [&](int32_t i) { setup(2, i); });
    }
    if (joins) {
        if (!sc.queued) {
            sc.pool = d.pool;
            sc.target = d.target;
            sc.depth = d.depth;
        }
        ++sc.queued;
    } else {
        Dispatch(d.pool, work, binned, tileThreads);
    }
    ++d.target->version;
    return RENDER_DRAWN;
}

}  // namespace d3d
}  // namespace win
