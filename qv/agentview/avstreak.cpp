/*
 * Draws fading ribbons of quads behind moving models, each streak writing its vertices into one
 * dynamic vertex set. AvStreakCreate samples the model's two action points, sets up the object and
 * hands it to the global list. AvStreakUpdateAll then steps each listed streak: Update fades the
 * existing quads, collects the spent slots, samples the source again when quads are due and lets
 * AddQuad join them to the previous edge. The scratch arrays in State are shared by all streaks,
 * so updates must run one after another. Quad slots are reused, so a slot's index says nothing
 * about its age.
 */
#include "qv/agentview/avstreak.h"

#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdyn.h"
#include "engine/gr/grtransform.h"
#include "qv/agentview/av.h"
#include "qv/const/constskill.h"
#include "qv/ui/game/gm.h"

namespace avstreak {

inline constexpr uint32_t VERTEX_FVF = 0x109;  // position, colour, one texture set
inline constexpr unsigned TEXTURE_FLAGS = 64;
inline constexpr unsigned TEXTURE_OP = 7;
inline constexpr uint32_t LAYER_FLAGS = 66;
inline constexpr uint32_t MATERIAL_FLAGS = 194;
inline constexpr unsigned RENDER_GROUP = 2;
inline constexpr float HUE_STEP = 0.06283186f;  // radians per hue unit: 100 a turn
inline constexpr float U_STEP = 0.1f;
inline constexpr unsigned ALPHA_OFFSET = 15;    // the colour's top byte, little-endian
inline constexpr unsigned U_OFFSET = 16;
inline constexpr unsigned V_OFFSET = 20;
inline constexpr unsigned NONE = ~0u;

class CAvStreak : public CHandleObject {
public:
    ~CAvStreak() override {
        HandleCloseSafe(m_model);
        HandleCloseSafe(m_dynaset);
        HandleCloseSafe(m_source);
    }
    float m_age = 0;
    AvStreakClass m_class = {};
    float m_createRate = 0;  // quads per second
    float m_fadeRate = 0;    // alpha units per second
    HGrDynaset m_dynaset = nullptr;
    HGrModel m_model = nullptr;
    HModel m_source = nullptr;  // kept alive while the streak samples it
    // Edges at the two most recent samples, 0 the older and 1 the newer. With the fresh sample
    // they give GmCamCurvePoint its three points.
    CVector3 m_a0, m_b0, m_a1, m_b1;
    // Slot whose new edge the next quad continues from. NONE before the first quad and after that
    // slot has faded.
    unsigned m_lastQuad = NONE;
    // The box starts inside out, so the first point given to ExtendBounds sets both corners. It
    // never shrinks when quads fade.
    CVector3 m_min = {INFINITY, INFINITY, INFINITY};
    CVector3 m_max = {-INFINITY, -INFINITY, -INFINITY};
    unsigned m_quadCount = 0;  // quads in the vertex set
    unsigned m_created = 0;    // quads made so far
    CListLink m_link;
};

struct StreakState {
    CListDecl<CAvStreak, &CAvStreak::m_link> list;  // one reference each
    CArray<unsigned> freeQuads;  // faded quads of the streak being updated
    CArray<CVector3> points;     // the sampled action points
};

StreakState& State() {
    static StreakState s_streakState;
    return s_streakState;
}

// Byte address of one vertex; quad 2, vertex 5 lies at (2 * 6 + 5) * 24 = 408.
uint8_t* Vertex(uint8_t* vertices, unsigned quad, unsigned vertex) {
    return vertices + (size_t(quad) * AV_STREAK_QUAD_VERTICES + vertex) * AV_STREAK_VERTEX_SIZE;
}

// Of the colour only the alpha byte is written; bytes 12 to 14 stay as the vertex set holds them.
void WriteVertex(uint8_t* v, const CVector3& p, uint8_t alpha, float u, float vCoord) {
    std::memcpy(v, &p, 12);
    v[ALPHA_OFFSET] = alpha;
    std::memcpy(v + U_OFFSET, &u, 4);
    std::memcpy(v + V_OFFSET, &vCoord, 4);
}

CVector3 ReadPosition(const uint8_t* v) {
    CVector3 p;
    std::memcpy(&p, v, 12);
    return p;
}

void ExtendBounds(CAvStreak* s, const CVector3& p) {
    ASSERT_TEXT(p.x != HUGE_VALF, "position.x != (float)HUGE_VAL");
    s->m_min = {std::fmin(s->m_min.x, p.x), std::fmin(s->m_min.y, p.y), std::fmin(s->m_min.z, p.z)};
    s->m_max = {std::fmax(s->m_max.x, p.x), std::fmax(s->m_max.y, p.y), std::fmax(s->m_max.z, p.z)};
}

// Vertex order of a quad: old B, old A, new A, old B, new A, new B.
void AddQuad(CAvStreak* s, uint8_t* vertices, unsigned quad, const CVector3& sa, const CVector3& sb, float f) {
    // Without a previous quad to join, the ribbon starts at the last sample with the full class
    // alpha.
    CVector3 oldA = s->m_a1, oldB = s->m_b1;
    uint8_t oldAlphaA = s->m_class.alpha, oldAlphaB = s->m_class.alpha;
    if (s->m_lastQuad != NONE) {
        // Vertices 2 and 5 are the previous quad's new A and new B. Copying their alpha as well as
        // their position, after this frame's fade, keeps the shared edge free of a visible step.
        const uint8_t* prevA = Vertex(vertices, s->m_lastQuad, 2);
        const uint8_t* prevB = Vertex(vertices, s->m_lastQuad, 5);
        oldA = ReadPosition(prevA);
        oldB = ReadPosition(prevB);
        oldAlphaA = prevA[ALPHA_OFFSET];
        oldAlphaB = prevB[ALPHA_OFFSET];
    }
    CVector3 newA = sa, newB = sb;
    uint8_t newAlphaA = s->m_class.alpha, newAlphaB = s->m_class.alpha;
    // At f = 1 the sample and the class alpha are taken unchanged, so the edge has no rounding
    // from the curve.
    if (f < 1) {
        newA = GmCamCurvePoint(f, s->m_a0, s->m_a1, sa);
        newB = GmCamCurvePoint(f, s->m_b0, s->m_b1, sb);
        newAlphaA = AvStreakBlendAlpha(oldAlphaA, s->m_class.alpha, f);
        newAlphaB = AvStreakBlendAlpha(oldAlphaB, s->m_class.alpha, f);
    }
    // The texture runs on by quads made, not by slot: the fourth quad spans u 0.3 to 0.4 wherever
    // it is stored.
    const float u0 = float(s->m_created) * U_STEP, u1 = u0 + U_STEP;
    WriteVertex(Vertex(vertices, quad, 0), oldB, oldAlphaB, u0, 0);
    WriteVertex(Vertex(vertices, quad, 1), oldA, oldAlphaA, u0, 1);
    WriteVertex(Vertex(vertices, quad, 2), newA, newAlphaA, u1, 1);
    WriteVertex(Vertex(vertices, quad, 3), oldB, oldAlphaB, u0, 0);
    WriteVertex(Vertex(vertices, quad, 4), newA, newAlphaA, u1, 1);
    WriteVertex(Vertex(vertices, quad, 5), newB, newAlphaB, u1, 0);
    ExtendBounds(s, newA);
    ExtendBounds(s, newB);
}

// Fills a and b from the first two points found and ignores further ones. On failure neither is
// written.
bool Sample(HModel model, CVector3* a, CVector3* b) {
    CArray<CVector3>& points = State().points;
    points.SetCount(0);
    AvFindActionPoints(model, AV_STREAK_KEY, &points);
    if (points.Count() < 2)
        return false;
    *a = points[0];
    *b = points[1];
    return true;
}

// Finished: every quad has faded after the last was made, or the source
// lost its points while quads were due.
bool Update(CAvStreak* s, float t) {
    // Assumed finished until something speaks against it: a quad still visible, no quad made yet,
    // or new quads made below.
    bool finished = true;
    CArray<unsigned>& freeQuads = State().freeQuads;
    freeQuads.SetCount(0);
    uint8_t* vertices = nullptr;
    if (s->m_quadCount) {
        // One whole alpha step for the entire frame: alpha 128 over 0.3 s is about 426.7 a second,
        // so 0.1 s takes off 43.
        const unsigned d = MathRoundToUnsigned(t * s->m_fadeRate);
        vertices = static_cast<uint8_t*>(GrDynasetLockVertices(s->m_dynaset, s->m_quadCount * AV_STREAK_QUAD_VERTICES));
        for (unsigned q = 0; q < s->m_quadCount; ++q) {
            for (unsigned v = 0; v < AV_STREAK_QUAD_VERTICES; ++v) {
                uint8_t* alpha = Vertex(vertices, q, v) + ALPHA_OFFSET;
                *alpha = AvStreakFadeAlpha(*alpha, d);
            }
            // Testing the new edge is enough. Its alpha was blended from the old edge's toward the
            // class alpha, which is never lower, and both lose the same amount each frame, so the
            // old edge reaches 0 no later.
            if (!Vertex(vertices, q, 2)[ALPHA_OFFSET] && !Vertex(vertices, q, 5)[ALPHA_OFFSET]) {
                freeQuads.Add(q);
                // The slot may be overwritten below, so it must not serve as the previous edge any
                // more.
                if (q == s->m_lastQuad)
                    s->m_lastQuad = NONE;
            } else {
                finished = false;
            }
        }
    }
    // A streak still waiting for its first quad must stay listed. A class with a quad count of 0
    // therefore stays for good.
    if (!s->m_created)
        finished = false;
    s->m_age += t;
    ASSERT_TEXT(s->m_age >= 0.0f, "m_age >= 0.0f");
    ASSERT_TEXT(s->m_createRate >= 0.0f, "m_createRate >= 0.0f");
    // Due is worked out from the total age, so fractions carry over between frames: at 256 quads a
    // second, 0.1 s gives 25.6, thus 25, and 0.2 s gives 51.2, thus 26 more. The cap ends
    // production at the class's count.
    const float wanted = std::fmin(s->m_age * s->m_createRate, float(s->m_class.quadCount));
    const unsigned due = unsigned(std::floor(wanted));
    if (s->m_created < due) {
        CVector3 sa, sb;
        ASSERT_TEXT(Sample(s->m_source, &sa, &sb), "result");
        // A second point at infinity means no usable sample. The streak then ends even if older
        // quads are still visible.
        if (sb.x == HUGE_VALF) {
            finished = true;
        } else {
            finished = false;
            if (!s->m_created) {
                ExtendBounds(s, sa);
                ExtendBounds(s, sb);
            }
            // Spreads this frame's quads evenly over the curve; 25 due from none made gives steps
            // of 1/25. The test above rules out a division by zero.
            const float step = 1.0f / float(due - s->m_created);
            float f = step;
            while (s->m_created < due) {
                unsigned quad;
                if (freeQuads.Count()) {
                    quad = freeQuads[freeQuads.Count() - 1];
                    freeQuads.SetCount(freeQuads.Count() - 1);
                } else {
                    // Growing needs a new lock for the larger count, so the current one is
                    // released first. AddQuad must use the new pointer, through which it also
                    // reads the previous quad; the earlier vertices have to survive the relock.
                    quad = s->m_quadCount++;
                    if (vertices)
                        GrDynasetUnlockVertices(s->m_dynaset, s->m_min, s->m_max);
                    vertices = static_cast<uint8_t*>(
                        GrDynasetLockVertices(s->m_dynaset, s->m_quadCount * AV_STREAK_QUAD_VERTICES));
                }
                // The last quad of the frame ends on the sampled points
                // exactly, whatever the steps' rounding summed to.
                AddQuad(s, vertices, quad, sa, sb, s->m_created + 1 == due ? 1.0f : f);
                // Counted only after AddQuad, which derives the texture coordinate from the number
                // made before this quad.
                ++s->m_created;
                s->m_lastQuad = quad;
                f += step;
            }
            // The samples move on only in frames that made quads, so m_a1 and m_b1 stay where the
            // ribbon ends. A frame with nothing due leaves its movement to be covered by the next
            // quads.
            s->m_a0 = s->m_a1;
            s->m_b0 = s->m_b1;
            s->m_a1 = sa;
            s->m_b1 = sb;
        }
    }
    // Reached on the finished paths too, so a set locked for fading is not left locked. The
    // pointer is null only when there were no quads and none were added.
    if (vertices)
        GrDynasetUnlockVertices(s->m_dynaset, s->m_min, s->m_max);
    return finished;
}

// Expects a duration above 0, which AvStreakCreate checks before dividing here.
void Init(CAvStreak* s, uint32_t streakClass, HModel model, float duration, const CVector3& a, const CVector3& b) {
    s->m_class = AvStreakClassGet(streakClass);
    s->m_createRate = float(s->m_class.quadCount) / duration;
    // A fade time of 0 or less gives rate 0, so the quads keep their alpha and nothing is divided
    // by zero.
    s->m_fadeRate = s->m_class.fadeTime > 0 ? float(s->m_class.alpha) / s->m_class.fadeTime : 0;
    // Both samples start at the same place, so the first curve begins at rest where the streak was
    // created.
    s->m_a0 = s->m_a1 = a;
    s->m_b0 = s->m_b1 = b;
    s->m_source = HandleDuplicate(model);
    s->m_dynaset = GrDynasetCreate(VERTEX_FVF, 0);
    HGrTexture texture;
    if (s->m_class.textureFileId) {
        char16_t path[16];
        FileMakeArchivePathId(s->m_class.textureFileId, path);
        texture = GrTextureCreateFromFile(path, TEXTURE_FLAGS);
    } else {
        texture = GrTextureCreateSolidColorFlags(AV_STREAK_SOLID_COLOR, TEXTURE_FLAGS);
    }
    // Negative hues wrap into one turn of 100 units: -25 becomes 75, about 4.71 radians.
    const int hue = s->m_class.hue < 0 ? s->m_class.hue + 100 : s->m_class.hue;
    GrTextureAdjust(texture, 0, 1, float(hue) * HUE_STEP, 1 + float(s->m_class.saturation) * 0.01f,
                    1 + float(s->m_class.brightness) * 0.01f);
    const unsigned op = TEXTURE_OP;
    const uint32_t layerFlags = LAYER_FLAGS;
    HGrMaterial material = GrMaterialCreate(1, &texture, &op, &layerFlags, nullptr, nullptr, MATERIAL_FLAGS, 0);
    s->m_model = GrModelCreate(1, &s->m_dynaset, &material, nullptr, nullptr);
    // The vertices hold the sampled points unchanged, so the model gets an identity world
    // transform. Push and pop keep the caller's matrix intact.
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(s->m_model, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    GrModelSetRenderGroup(s->m_model, RENDER_GROUP);
    HandleClose(material);
    HandleClose(texture);
}

CAvStreak* FromHandle(HStreak streak) {
    return static_cast<CAvStreak*>(HandleGetObject(streak, 0));
}

}  // namespace avstreak

AvStreakClass AvStreakClassGet(uint32_t streakClass) {
    const ConstStreakClass* record = ConstStreakGet(streakClass);
    // For example 0x800AF6E7 gives hue -25, saturation -10, brightness 10 and alpha 128.
    const uint32_t c = record->color;
    return {record->flags, record->size, record->textureFileId, int8_t(c & 0xff), int8_t((c >> 8) & 0xff),
            int8_t((c >> 16) & 0xff), uint8_t(c >> 24)};
}

uint8_t AvStreakBlendAlpha(uint8_t oldAlpha, uint8_t classAlpha, float fraction) {
    // The difference is taken in float because it can be negative: 200 toward 128 at 0.5 gives
    // 164.
    return uint8_t(MathRoundToUnsigned(float(oldAlpha) + fraction * (float(classAlpha) - float(oldAlpha))));
}

uint8_t AvStreakFadeAlpha(uint8_t alpha, unsigned d) {
    // Compared before subtracting, since d can exceed 255 and the result would wrap: 20 less 300
    // gives 0.
    return alpha > d ? uint8_t(alpha - d) : 0;
}

HStreak AvStreakCreate(uint32_t streakClass, HModel model, float duration, uint32_t flags) {
    ASSERT_TEXT(streakClass < CONST_STREAK_CLASSES, "streakClass < STREAK_CLASSES");
    // A flight time or an attack's time left from the server: a streak that
    // long is a bad report, not a reason to stop.
    if (!(duration < AV_STREAK_DURATION_MAX)) {
        LogMsg(2, "Streak of %g s refused", double(duration));
        return nullptr;
    }
    if (!model || !(duration > 0))
        return nullptr;
    CVector3 a, b;
    // Sampled before anything is allocated, so a refusal has nothing to undo.
    if (!avstreak::Sample(model, &a, &b) || b.x == HUGE_VALF)
        return nullptr;
    auto* streak = new avstreak::CAvStreak;
    avstreak::Init(streak, streakClass, model, duration, a, b);
    // This reference belongs to the list and is released by AvStreakUpdateAll or
    // AvStreakDestroyAll.
    streak->AddRef();
    avstreak::State().list.InsertTail(streak);
    if (flags & AV_STREAK_FLAG_NO_HANDLE)
        return nullptr;
    return HandleCreate(streak, "HStreak", 0);
}

bool AvStreakUpdateAll(float elapsed, CArray<HGrModel>* list) {
    avstreak::StreakState& s = avstreak::State();
    const unsigned before = list->Count();
    avstreak::CAvStreak* next = nullptr;
    for (avstreak::CAvStreak* streak = s.list.Head(); streak; streak = next) {
        // Fetched first, because releasing the streak may destroy it together with its link.
        next = s.list.Next(streak);
        if (avstreak::Update(streak, elapsed)) {
            streak->m_link.Unlink();
            streak->Release();
            continue;
        }
        list->Add(streak->m_model);
    }
    // The caller's list may already hold models; only those appended here have their transforms
    // captured.
    if (list->Count() > before)
        GrModelCaptureTransformsList(list->Count() - before, list->Ptr() + before);
    return list->Count() > before;
}

void AvStreakDestroyAll() {
    avstreak::StreakState& s = avstreak::State();
    while (avstreak::CAvStreak* streak = s.list.Head()) {
        streak->m_link.Unlink();
        streak->Release();
    }
    s.freeQuads.Free();
    s.points.Free();
}

// Counts listed streaks only; one that has ended but is still held by a handle is left out.
unsigned AvStreakCount() {
    unsigned n = 0;
    for (auto* s = avstreak::State().list.Head(); s; s = avstreak::State().list.Next(s))
        ++n;
    return n;
}

unsigned AvStreakGetCreated(HStreak streak) {
    return avstreak::FromHandle(streak)->m_created;
}

unsigned AvStreakGetQuadCount(HStreak streak) {
    return avstreak::FromHandle(streak)->m_quadCount;
}

// The index is a slot in the vertex set, so after reuse a lower index can hold a newer quad.
AvStreakQuadInfo AvStreakGetQuad(HStreak streak, unsigned index) {
    avstreak::CAvStreak* s = avstreak::FromHandle(streak);
    ASSERT(index < s->m_quadCount);
    const CIGrDynaset* set = IGrDynasetFromHandle(s->m_dynaset);
    const uint8_t* vertices = set->m_vertices.Ptr();
    using avstreak::ALPHA_OFFSET;
    AvStreakQuadInfo info;
    // Follows AddQuad's vertex order: 1 and 0 are old A and old B, 2 and 5 new A and new B. The
    // casts only satisfy Vertex's signature; nothing is written.
    info.oldAlphaA = avstreak::Vertex(const_cast<uint8_t*>(vertices), index, 1)[ALPHA_OFFSET];
    info.oldAlphaB = avstreak::Vertex(const_cast<uint8_t*>(vertices), index, 0)[ALPHA_OFFSET];
    info.newAlphaA = avstreak::Vertex(const_cast<uint8_t*>(vertices), index, 2)[ALPHA_OFFSET];
    info.newAlphaB = avstreak::Vertex(const_cast<uint8_t*>(vertices), index, 5)[ALPHA_OFFSET];
    std::memcpy(&info.oldU, avstreak::Vertex(const_cast<uint8_t*>(vertices), index, 0) + avstreak::U_OFFSET, 4);
    info.newA = avstreak::ReadPosition(avstreak::Vertex(const_cast<uint8_t*>(vertices), index, 2));
    info.newB = avstreak::ReadPosition(avstreak::Vertex(const_cast<uint8_t*>(vertices), index, 5));
    return info;
}
