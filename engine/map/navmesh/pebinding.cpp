// The navigation library's binding (see pebinding.h).
#include "engine/map/navmesh/pebinding.h"

#include <cmath>
#include <cstdlib>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "platform/module/module.h"
#include "platform/pathnav/pnapi.h"

namespace pebinding {

// Every snap onto the mesh, for a start, a goal or the spot after a hit, passes this same range.
constexpr int32_t kRange = 50000;
// The agent shape: a hexagon 20 units across.
constexpr int32_t kShape[12] = {0, 10, 10, 3, 10, -3, 0, -10, -10, -3, -10, 3};
// Coordinates and moves beyond this are off any mesh (their sums must
// still round exactly).
constexpr float kLimit = 1000000.0f;

class ErrorLog final : public IPnErrorHandler {
public:
    // Either string may come as null, and null must not reach a %s, so empty text stands in for
    // it.
    int Handle(const char* type, const char* description, const char* const*) override {
        LogMsg(2, "Path error (%s): %s", type ? type : "", description ? description : "");
        return 0;
    }
};

// NaN fails both comparisons and so is refused along with infinities. Start plus move then stays
// within 2000000, below 2^24, where a float still holds every whole number.
bool Rounds(float x, float y) {
    return std::fabs(x) <= kLimit && std::fabs(y) <= kLimit;
}

}  // namespace pebinding

// The members fill in order, and each needs the ones before it. A load that stops early leaves the
// rest null, so the queries need to test only the mesh.
struct PeBinding {
    win::HMODULE library = nullptr;
    PnEntryProc entry = nullptr;
    IPnRoot* root = nullptr;
    IPnShape* shape = nullptr;
    IPnMesh* mesh = nullptr;
    pebinding::ErrorLog* errors = nullptr;
};

namespace pebinding {

void Load(PeBinding* b) {
    b->library = win::LoadLibraryA(PN_LIBRARY_NAME);
    if (!b->library)
        return;
    // The entry point is looked up by ordinal: the number travels in the pointer argument in place
    // of a name.
    b->entry = reinterpret_cast<PnEntryProc>(
        win::GetProcAddress(b->library, reinterpret_cast<const char*>(uintptr_t(PN_ENTRY_ORDINAL))));
    // Clearing the handle after freeing it keeps PeDestroy from freeing the library a second time.
    if (!b->entry) {
        win::FreeLibrary(b->library);
        b->library = nullptr;
        return;
    }
    // The handler must exist before the entry call, which takes its pointer; the binding keeps
    // ownership and deletes it after the root is released.
    b->errors = new ErrorLog;
    b->root = b->entry(b->errors);
    if (b->root)
        b->shape = b->root->NewShape(6, kShape);
}

// Needs a loaded mesh and coordinates that passed Rounds. Halves round to even, so (2.5, 3.5) asks
// for (2, 4). A cell of -1 in the result means off the mesh.
PnPosition Near(PeBinding* b, float x, float y) {
    return b->mesh->PositionNear(MathRoundToInt(x), MathRoundToInt(y), kRange);
}

// Moves a point right of the directed wall a -> b one unit back across it.
void Correct(const int32_t wall[4], int32_t* x, int32_t* y) {
    // The sign of the cross product tells the side: negative is right of the wall, zero on it. The
    // 64-bit differences keep the products from overflowing.
    const int64_t ex = int64_t(wall[2]) - wall[0], ey = int64_t(wall[3]) - wall[1];
    if (ex * (int64_t(*y) - wall[1]) - ey * (int64_t(*x) - wall[0]) >= 0)
        return;
    // The step goes along the axis the wall runs least along, so one unit is enough to cross back.
    // For the wall (50, 100) to (0, 0) the point (30, 61) gives 1950 - 2000 = -50, and x becomes
    // 31.
    if (std::llabs(ex) < std::llabs(ey))
        *x += ey < 1 ? 1 : -1;
    else
        *y += ex < 0 ? -1 : 1;
}

}  // namespace pebinding

PeBinding* PeCreate() {
    auto* b = new PeBinding;
    pebinding::Load(b);
    return b;
}

// The old mesh is released before the new one is tried, so a refused load leaves the binding
// without a mesh but still usable for another load.
bool PeLoadMesh(PeBinding* b, unsigned bytes, const void* data) {
    ASSERT_TEXT(b, "binding");
    ASSERT_TEXT(data || !bytes, "data || !dataLength");
    if (b->mesh) {
        // The old mesh goes; the root stays until the binding does.
        b->mesh->Release();
        b->mesh = nullptr;
    }
    if (!bytes || !b->root || !b->shape)
        return true;
    b->mesh = b->root->LoadMesh("tok", static_cast<const char*>(data), bytes, nullptr);
    if (!b->mesh)
        return false;
    // Both preparations use the same shape that the collision and route queries pass later.
    b->mesh->PrepareCollision(b->shape, nullptr);
    b->mesh->PreparePathfind(b->shape, nullptr);
    return true;
}

PeBinding* PeBloat(unsigned bytes, const void* data) {
    PeBinding* b = PeCreate();
    if (!PeLoadMesh(b, bytes, data)) {
        PeDestroy(b);
        return nullptr;
    }
    return b;
}

// Accepts null. The order matters: mesh, shape and root are the library's objects, so they are
// released while it is still loaded, and the error handler outlives the root that was given it.
void PeDestroy(PeBinding* b) {
    if (!b)
        return;
    if (b->mesh)
        b->mesh->Release();
    if (b->shape)
        b->shape->Release();
    if (b->root)
        b->root->Release();
    delete b->errors;
    if (b->library)
        win::FreeLibrary(b->library);
    delete b;
}

bool PeIsLoaded(const PeBinding* b) {
    return b && b->mesh;
}

// The output is zeroed before the first test, so each refusal leaves 0. A mesh height of 15 comes
// back as -15.
bool PeQueryAltitude(PeBinding* b, const AgentPoint& point, float* altitude) {
    ASSERT_TEXT(b, "binding");
    *altitude = 0;
    if (!b->mesh || !pebinding::Rounds(point.x, point.y))
        return false;
    const PnPosition p = pebinding::Near(b, point.x, point.y);
    if (p.cell == -1)
        return false;
    *altitude = -b->mesh->HeightAt(p);
    return true;
}

void PeFindPath(PeBinding* b, const AgentPoint& start, const CVector2& movement, unsigned stop, unsigned maxCount,
                unsigned* count, AgentPoint* points) {
    ASSERT_TEXT(b, "binding");
    *count = 0;
    if (!b->mesh || !pebinding::Rounds(start.x, start.y) || !pebinding::Rounds(movement.x, movement.y))
        return;
    PnPosition position = pebinding::Near(b, start.x, start.y);
    if (position.cell == -1)
        return;
    double mx = movement.x, my = movement.y;
    // Points past maxCount are dropped silently; the count never exceeds the caller's array.
    auto write = [&](int32_t x, int32_t y) {
        if (*count < maxCount)
            points[(*count)++] = AgentPoint{float(x), float(y), 0, 0};
    };
    int32_t wall[4] = {};
    bool slide = false;
    for (int pass = 0; pass < 2; ++pass) {
        // The sum is formed in double and rounded once, so the fraction of the movement counts: 20
        // + 5.6 gives 26.
        int32_t tx = MathRoundToInt(float(position.x + mx)), ty = MathRoundToInt(float(position.y + my));
        // Rounding the slid target may put it just behind the wall of the first pass, which would
        // hit that wall again.
        if (slide)
            pebinding::Correct(wall, &tx, &ty);
        int32_t cell = -1;
        IPnCollision* hit = b->mesh->FirstCollision(b->shape, nullptr, position, tx, ty, &cell);
        if (!hit) {
            write(tx, ty);
            break;
        }
        // The line is copied out first, since the collision is released right after.
        hit->GetLine(wall);
        hit->Release();
        const double ax = wall[0], ay = wall[1], ex = double(wall[2]) - ax, ey = double(wall[3]) - ay;
        const double dx = double(tx) - position.x, dy = double(ty) - position.y;
        const double denom = dx * ey - dy * ex;
        // When the move is parallel to the wall, or either has no length, there is no crossing to
        // solve for and the hit stays at the start of the pass.
        int32_t hx = position.x, hy = position.y;
        if (denom != 0) {
            // Here s is the fraction along the wall where the move crosses it. From (60, 61)
            // moving -50 in x against the wall (50, 100) to (0, 0), s = 1950 / 5000 = 0.39, giving
            // (30.5, 61). Truncation makes that (30, 61), and Correct moves it to (31, 61).
            const double s = (dx * (position.y - ay) - dy * (position.x - ax)) / denom;
            hx = int32_t(ax + s * ex);
            hy = int32_t(ay + s * ey);
            pebinding::Correct(wall, &hx, &hy);
        }
        write(hx, hy);
        if (stop)
            break;
        // The second pass needs a position with a valid cell, so the hit point is snapped to the
        // mesh again.
        position = b->mesh->PositionNear(hx, hy, pebinding::kRange);
        if (position.cell == -1)
            break;
        const double lengthSq = ex * ex + ey * ey;
        // Projects the whole movement, not just the part left after the hit, onto the wall. In the
        // same example 2500 / 12500 = 0.2 gives (-10, -20), so the slide aims from (31, 61) at
        // (21, 41). A wall without length gives no movement.
        const double along = lengthSq > 0 ? (mx * ex + my * ey) / lengthSq : 0;
        mx = along * ex;
        my = along * ey;
        slide = true;
    }
}

void PeFindRoute(PeBinding* b, const AgentPoint& start, const AgentPoint& goal, unsigned smooth, unsigned maxCount,
                 unsigned* count, AgentPoint* points) {
    ASSERT_TEXT(b, "binding");
    *count = 0;
    if (!b->mesh || !pebinding::Rounds(start.x, start.y) || !pebinding::Rounds(goal.x, goal.y))
        return;
    const PnPosition from = pebinding::Near(b, start.x, start.y);
    const PnPosition to = pebinding::Near(b, goal.x, goal.y);
    if (from.cell == -1 || to.cell == -1)
        return;
    IPnRoute* route = b->mesh->ShortestRoute(b->shape, nullptr, from, to);
    if (!route)
        return;
    if (smooth) {
        // The shortest route is released only once a smoothed one exists; otherwise it stays as
        // the answer.
        if (IPnRoute* smoothed = b->mesh->SmoothRoute(b->shape, route, nullptr, 0, 0, 20, 0.3f, 0.4f)) {
            route->Release();
            route = smoothed;
        }
    }
    const uint32_t n = route->Size() < maxCount ? route->Size() : maxCount;
    const PnPosition* p = route->Points();
    for (uint32_t i = 0; i < n; ++i)
        points[i] = AgentPoint{float(p[i].x), float(p[i].y), 0, 0};
    *count = n;
    // The points belong to the route, so it is released only after they are copied.
    route->Release();
}
