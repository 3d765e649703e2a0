// Target cycling (see avselect.h).
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/list.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avselect.h"

namespace avcycle {

constexpr float TWO_PI = 6.2831853f;
constexpr float PI = 3.1415927f;

// The shared state of one cycle. visited links the views already stepped through, in the order the
// next and previous steps walk them, and current is one of those links or null. origin and facing
// are refreshed by Begin, and ManagerCycleScore measures against them.
struct CycleState {
    CAvAgent* current = nullptr;
    uint32_t mask = 0;
    CVector2 origin{};
    float facing = 0;
    CListDecl<CAvAgent, &CAvAgent::m_selectLink> visited;
};
CycleState s_cycle;

// fmod keeps the sign of its input, so a negative remainder is lifted by one turn: -1.57 becomes
// about 4.71.
float Positive(float angle) {
    angle = std::fmod(angle, TWO_PI);
    return angle < 0 ? angle + TWO_PI : angle;
}

// Unlinks view by view rather than dropping the list, because Unvisited reads IsLinked on each
// view as its mark of having been visited. The mask stays as it is.
void Empty() {
    s_cycle.current = nullptr;
    while (CAvAgent* v = s_cycle.visited.Head())
        s_cycle.visited.Unlink(v);
}

// The controlled view as origin and facing; false without one.
bool Begin(uint32_t mask) {
    CAvAgent* self = ManagerFindAgent(ManagerGetControlledAgent());
    if (!self)
        return false;
    s_cycle.origin = {self->GetPosition().x, self->GetPosition().y};
    s_cycle.facing = Positive(std::atan2(self->GetFacing().y, self->GetFacing().x));
    // The history belongs to one mask. Another mask admits other views, so the cycle starts over
    // without a current view.
    if (mask != s_cycle.mask) {
        Empty();
        s_cycle.mask = mask;
    }
    return true;
}

void Candidates(CArray<CAvAgent*>* out) {
    CArray<uint32_t> ids;
    ManagerCollectAgents(s_cycle.mask, &ids);
    // An id that no longer resolves to a view is skipped, so out never holds null.
    for (uint32_t id : ids)
        if (CAvAgent* v = ManagerFindAgent(id))
            out->Add(v);
}

// The score itself is dropped here; what counts is that the filter and the score limit both let
// the view through.
bool Accepted(CAvAgent* v) {
    float score;
    return ManagerCycleScore(v, &score);
}

CAvAgent* MakeCurrent(CAvAgent* v) {
    s_cycle.current = v;
    return v;
}

// Walks from v (included) by `step`, dropping rejected entries: the first
// accepted one, or none.
template <class Step>
CAvAgent* WalkFrom(CAvAgent* v, Step step) {
    while (v) {
        // The neighbour is fetched before the Unlink below, which would take v's links away.
        CAvAgent* following = step(v);
        if (Accepted(v))
            return v;
        s_cycle.visited.Unlink(v);
        v = following;
    }
    return nullptr;
}

// Starts one step beyond from, so from itself is neither tested nor unlinked.
template <class Step>
CAvAgent* Walk(CAvAgent* from, Step step) {
    return from ? WalkFrom(step(from), step) : nullptr;
}

// The unvisited accepted view of the lowest (or highest) score; a later
// view wins a tie.
CAvAgent* Unvisited(bool lowest) {
    CArray<CAvAgent*> views;
    Candidates(&views);
    CAvAgent* best = nullptr;
    float bestScore = 0;
    for (CAvAgent* v : views) {
        float score;
        // A linked view is in visited already and is left to the walks.
        if (v->m_selectLink.IsLinked() || !ManagerCycleScore(v, &score))
            continue;
        if (!best || (lowest ? score <= bestScore : score >= bestScore)) {
            best = v;
            bestScore = score;
        }
    }
    return best;
}

// Clip-space x / w and y / w of a view's position; false behind the eye.
bool Project(const CAvAgent* v, float* sx, float* sy, float* w) {
    CVector3 p = v->GetPosition();
    GrTransformPoints(GR_TRANSFORM_VIEW, 0, 1, &p);
    float clip[1][4] = {{p.x, p.y, p.z, 1.0f}};
    GrTransformProject(1, clip);
    *w = clip[0][3];
    // A zero w cannot be divided by. A negative w still returns true, so callers test the sign
    // themselves.
    if (*w == 0)
        return false;
    *sx = clip[0][0] / *w;
    *sy = clip[0][1] / *w;
    return true;
}

}  // namespace avcycle

using avcycle::s_cycle;

// Lower is better: the turn away from the facing, the distance and the filter's penalty are added
// up. It needs mask, origin and facing set beforehand. On a refusal by the filter score is not
// written; above the limit it is written but the result is false.
bool ManagerCycleScore(CAvAgent* view, float* score) {
    using namespace avcycle;
    float penalty = 0;
    if (!view->Filter(s_cycle.mask, &penalty))
        return false;
    const float dx = view->GetPosition().x - s_cycle.origin.x, dy = view->GetPosition().y - s_cycle.origin.y;
    const float a = Positive(std::atan2(dy, dx));
    // The smaller of the two turns, whichever side the view is on. Facing 0.1 and angle 6.2 give
    // -6.1, lifted to 0.18; facing 6.2 and angle 0.1 give 6.1, which is over PI and folds to 0.18
    // as well.
    float diff = Positive(s_cycle.facing - a);
    if (diff > PI)
        diff = TWO_PI - diff;
    *score = diff * AV_CYCLE_ANGLE_SCALE + std::sqrt(dx * dx + dy * dy) + penalty * AV_CYCLE_PENALTY;
    return *score <= AV_CYCLE_SCORE_LIMIT;
}

CAvAgent* ManagerCycleNearest(uint32_t mask) {
    using namespace avcycle;
    // Begins a new cycle even under the same mask. Setting the mask here means Begin finds no
    // change, and with no controlled view the old current is gone all the same.
    Empty();
    s_cycle.mask = mask;
    if (!Begin(mask))
        return nullptr;
    CArray<CAvAgent*> views;
    Candidates(&views);
    CAvAgent* best = nullptr;
    float bestScore = AV_CYCLE_SCORE_LIMIT;
    for (CAvAgent* v : views) {
        float score;
        // Strictly below, so the first of equal views wins and one exactly at the limit is not
        // taken.
        if (ManagerCycleScore(v, &score) && score < bestScore) {
            best = v;
            bestScore = score;
        }
    }
    if (best)
        s_cycle.visited.InsertTail(best);
    return MakeCurrent(best);
}

// Tries three sources in turn: the views after current in the history, then the best view not yet
// visited, then the history from its start. Without a controlled view it returns null and leaves
// the cycle untouched.
CAvAgent* ManagerCycleNext(uint32_t mask) {
    using namespace avcycle;
    if (!Begin(mask))
        return nullptr;
    auto next = [](CAvAgent* v) { return s_cycle.visited.Next(v); };
    if (CAvAgent* v = Walk(s_cycle.current, next))
        return MakeCurrent(v);
    if (CAvAgent* v = Unvisited(true)) {
        s_cycle.visited.InsertTail(v);
        return MakeCurrent(v);
    }
    // Everything acceptable has been visited, so the oldest entry moves to the tail and becomes
    // current. With A B C and current C this gives A and the list B C A, so the next call gives B.
    if (s_cycle.current) {
        CAvAgent* head = s_cycle.visited.Head();
        CAvAgent* v = WalkFrom(head, next);
        if (v) {
            s_cycle.visited.Unlink(v);
            s_cycle.visited.InsertTail(v);
        }
        return MakeCurrent(v);
    }
    return MakeCurrent(nullptr);
}

// The mirror of ManagerCycleNext: new views are the highest scored and go to the head. With A B C,
// current A and nothing unvisited, C moves to the head and the list is C A B.
CAvAgent* ManagerCyclePrevious(uint32_t mask) {
    using namespace avcycle;
    if (!Begin(mask))
        return nullptr;
    auto prev = [](CAvAgent* v) { return s_cycle.visited.Prev(v); };
    if (CAvAgent* v = Walk(s_cycle.current, prev))
        return MakeCurrent(v);
    if (CAvAgent* v = Unvisited(false)) {
        s_cycle.visited.InsertHead(v);
        return MakeCurrent(v);
    }
    if (s_cycle.current) {
        CAvAgent* tail = s_cycle.visited.Tail();
        CAvAgent* v = WalkFrom(tail, prev);
        if (v) {
            s_cycle.visited.Unlink(v);
            s_cycle.visited.InsertHead(v);
        }
        return MakeCurrent(v);
    }
    return MakeCurrent(nullptr);
}

CAvAgent* ManagerCycleSide(uint32_t mask, bool right) {
    using namespace avcycle;
    if (!Begin(mask))
        return nullptr;
    float currentX = 0, sy = 0, w = 0;
    // A current view behind the eye has no usable screen position, so the search starts from the
    // centre.
    if (s_cycle.current && !(Project(s_cycle.current, &currentX, &sy, &w) && w >= 0))
        currentX = 0;
    const float dir = right ? 1.0f : -1.0f;
    CArray<CAvAgent*> views;
    Candidates(&views);
    CAvAgent *side = nullptr, *wrap = nullptr;
    // Both bests start at the screen edge in the direction of travel, and candidates must lie
    // short of them.
    float sideBest = dir, wrapBest = dir;
    for (CAvAgent* v : views) {
        float sx;
        if (v == s_cycle.current || !Accepted(v) || !Project(v, &sx, &sy, &w) || w <= 0)
            continue;
        if (sx < -1.0f || sx > 1.0f || sy < -1.0f || sy > 1.0f)
            continue;
        // side is the nearest view beyond current, wrap the farthest on the other side. Going
        // right from 0.2 with views at -0.6, 0.1, 0.5 and 0.8, side is 0.5; without the last two,
        // wrap gives -0.6.
        if (dir * (sx - currentX) > 0) {
            if (dir * (sx - sideBest) < 0) {
                side = v;
                sideBest = sx;
            }
        } else if (dir * (sx - wrapBest) < 0) {
            // The far opposite edge first: the leftmost when going right.
            wrap = v;
            wrapBest = sx;
        }
    }
    CAvAgent* chosen = side ? side : wrap;
    if (!chosen)
        return s_cycle.current;
    // The chosen view ends up last in the history, so a following next step goes on to unvisited
    // views. It has to leave its old place before it can be inserted again.
    if (chosen->m_selectLink.IsLinked())
        s_cycle.visited.Unlink(chosen);
    s_cycle.visited.InsertTail(chosen);
    return MakeCurrent(chosen);
}

void ManagerCycleRemove(CAvAgent* view) {
    using namespace avcycle;
    ASSERT_TEXT(view->m_selectLink.IsLinked(), "agent->m_selectLink.IsLinked()");
    // The replacement is sought while view is still linked, since both walks start from its links:
    // first the later entries, then the earlier ones. They are judged by the origin and facing of
    // the last Begin.
    if (view == s_cycle.current) {
        CAvAgent* v = Walk(view, [](CAvAgent* x) { return s_cycle.visited.Next(x); });
        if (!v)
            v = Walk(view, [](CAvAgent* x) { return s_cycle.visited.Prev(x); });
        s_cycle.current = v;
    }
    s_cycle.visited.Unlink(view);
}

void ManagerCycleReset() {
    avcycle::Empty();
    s_cycle.mask = 0;
}

CAvAgent* ManagerCycleGetCurrent() {
    return s_cycle.current;
}

namespace avcycle {

// A cycle that found nothing passes id 0 on to AvSelectAgent.
uint32_t Select(CAvAgent* v) {
    const uint32_t id = v ? v->GetAgentId() : 0;
    AvSelectAgent(id);
    return id;
}

}  // namespace avcycle

uint32_t AvTargetNearest(uint32_t mask) {
    return avcycle::Select(ManagerCycleNearest(mask));
}
uint32_t AvTargetNext(uint32_t mask) {
    return avcycle::Select(ManagerCycleNext(mask));
}
uint32_t AvTargetPrevious(uint32_t mask) {
    return avcycle::Select(ManagerCyclePrevious(mask));
}
uint32_t AvTargetLeft(uint32_t mask) {
    return avcycle::Select(ManagerCycleSide(mask, false));
}
uint32_t AvTargetRight(uint32_t mask) {
    return avcycle::Select(ManagerCycleSide(mask, true));
}
