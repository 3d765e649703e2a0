// Transform stacks (see grtransform.h for the rules A and B, the inverse
// stack and when the snapshot is dropped).
//
// State: s_stacks, the five transforms and the inverse of the projection
// (index INVERSE), each with its push slots and its entry store. They are
// static state of the interactive thread and live for the process: callers
// pair pushes with pops and start each pass with an identity or look-at.
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grpriv.h"

namespace {

constexpr unsigned PUSH_COUNT = 30;
constexpr unsigned MATRIX_COUNT = 96;
constexpr unsigned INVERSE = GR_TRANSFORMS;  // the sixth stack

// Push slots rise or stay equal from the base up, and the current entry is at or above the one
// saved by the open push. Entries past the current one therefore belong to no open level, which is
// why NewAfterCurrent may overwrite them without looking.
struct GrTransformStack {
    uint32_t m_pushStack[PUSH_COUNT];  // slot k: the entry saved by the k-th open push
    uint32_t m_pushIndex;              // the top push level; 0 = none open
    GrMatrix m_matrices[MATRIX_COUNT];
    uint32_t m_matrixIndex;            // the current entry

    GrMatrix& Current() { return m_matrices[m_matrixIndex]; }
    // True right after a push, pop or revert lands on a saved entry, and at the base level while
    // nothing is built: slot 0 holds 0, so entry 0 counts as saved and stays the identity.
    bool CurrentIsSaved() const { return m_matrixIndex == m_pushStack[m_pushIndex]; }
    // Rule A: a new entry after the current one.
    GrMatrix& NewAfterCurrent() { return Take(m_matrixIndex + 1); }
    // Rule B: a new entry after the one saved by the open push.
    GrMatrix& NewAfterSaved() { return Take(m_pushStack[m_pushIndex] + 1); }
    GrMatrix& Take(uint32_t index) {
        m_matrixIndex = index;
        // An equality test is enough because both callers pass an existing index plus one, so the
        // index can reach 96 but not jump over it.
        ASSERT(m_matrixIndex != MATRIX_COUNT);
        return m_matrices[index];
    }
    // The current entry, copied into a new one first when the enclosing
    // level still sees it.
    GrMatrix& Writable() {
        if (!CurrentIsSaved())
            return Current();
        // Copied by value before NewAfterCurrent moves the index. The saved entry keeps its
        // matrix, so a later pop finds it unchanged.
        const GrMatrix copy = Current();
        return NewAfterCurrent() = copy;
    }
    void Push() {
        ++m_pushIndex;
        // Checked before the slot is written. Slot 0 is the base level, so 29 pushes can be open
        // at once.
        ASSERT(m_pushIndex != PUSH_COUNT);
        m_pushStack[m_pushIndex] = m_matrixIndex;
    }
    // The slot just above the new top belongs to the outermost popped push and holds the entry
    // that was current before it. With slot 1 = 3 and slot 2 = 5, popping two leaves level 0 and
    // entry 3, while popping one leaves level 1 and entry 5.
    void Pop(unsigned popCount) {
        ASSERT(popCount);
        // The level is unsigned, so popping more than is open would wrap around instead of going
        // negative.
        ASSERT(m_pushIndex >= popCount);
        m_pushIndex -= popCount;
        m_matrixIndex = m_pushStack[m_pushIndex + 1];
    }
    // The push comes first so that one subtraction serves each count. From level 2, popCount 1
    // goes 2, 3, 2 and reloads slot 2; popCount 2 ends on level 1 and reloads slot 1. At the base
    // level popCount 1 gives back the identity. The passing push needs a free slot, even when the
    // level ends no higher.
    void Revert(unsigned popCount) {
        Push();
        ASSERT(m_pushIndex >= popCount);
        m_pushIndex -= popCount;
        m_matrixIndex = m_pushStack[m_pushIndex];
    }
    // Writing entry 0 is enough: the other entries are filled when Take hands them out, before
    // they become readable as the current matrix.
    void Reset() {
        m_pushStack[0] = 0;
        m_pushIndex = 0;
        m_matrixIndex = 0;
        GrMatrixIdentity(&m_matrices[0]);
    }
};

// Each projection operation moves the sixth stack's push level and entry index exactly as it moves
// the projection's. A new operation on transform 0 must do the same, or a later pop would pair a
// projection with the inverse of a different one.
GrTransformStack s_stacks[GR_TRANSFORMS + 1];  // the transforms and the inverse projection

// Runs the reset during static initialisation. The object must stay declared below s_stacks, since
// statics of one translation unit are initialised in order of declaration.
struct StackInit {
    StackInit() { IGrTransformResetStacks(); }
} s_stackInit;

GrTransformStack& Stack(unsigned transform) {
    ASSERT(transform < GR_TRANSFORMS);
    return s_stacks[transform];
}

// Every change of the projection or the view makes the snapshot stale.
GrTransformStack& Changing(unsigned transform) {
    GrTransformStack& stack = Stack(transform);
    if (transform <= GR_TRANSFORM_VIEW)
        IGrFrustumDropCurrent();
    return stack;
}

// Rule A: current x factor; on the projection, inverse x old inverse on
// the sixth stack.
void Multiply(unsigned transform, const float (&factor)[3][4], uint32_t flags,
              const float (*inverse)[4]) {
    GrTransformStack& stack = Changing(transform);
    // Taken before NewAfterCurrent moves the index; afterwards Current() would name the entry
    // about to be written.
    const GrMatrix current = stack.Current();
    GrMatrixMultiplyRows(&stack.NewAfterCurrent(), current, factor[0], factor[1], factor[2],
                         flags);
    if (transform == GR_TRANSFORM_PROJECTION) {
        GrTransformStack& inv = s_stacks[INVERSE];
        const GrMatrix old = inv.Current();
        GrMatrixPreMultiplyRows(&inv.NewAfterCurrent(), inverse[0], inverse[1], inverse[2], flags,
                                old);
    }
}

// The inverse of a rigid factor: the transposed 3x3 part, translation
// -(transposed part . translation).
void TransposeInverse(const float (&f)[3][4], float (&out)[3][4]) {
    for (unsigned i = 0; i < 3; ++i) {
        for (unsigned j = 0; j < 3; ++j)
            out[i][j] = f[j][i];
        out[i][3] = -(f[0][i] * f[0][3] + f[1][i] * f[1][3] + f[2][i] * f[2][3]);
    }
}

void MultiplyRigid(unsigned transform, const float (&factor)[3][4], uint32_t flags) {
    float inverse[3][4];
    TransposeInverse(factor, inverse);
    Multiply(transform, factor, flags, inverse);
}

// Close to equal counts as uniform: (1, 1, 1.005) gives 0.000025 and passes, (1, 1, 1.02) gives
// 0.0004 and does not. The tolerance is absolute, not relative to the scale.
// GrTransformPopRelative picks its inversion method by this flag.
uint32_t TransformScaleFlags(const CVector3& s) {
    const float dxy = s.x - s.y, dyz = s.y - s.z;
    return dxy * dxy + dyz * dyz < 0.0001f ? GR_MATRIX_SCALE
                                           : GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE;
}

void AssertPositive(const CVector3& s) {
    ASSERT_TEXT(s.x > 0, "scale.x > 0");
    ASSERT_TEXT(s.y > 0, "scale.y > 0");
    ASSERT_TEXT(s.z > 0, "scale.z > 0");
}

void AssertNonZero(const CVector3& s) {
    ASSERT_TEXT(s.x != 0, "scale.x");
    ASSERT_TEXT(s.y != 0, "scale.y");
    ASSERT_TEXT(s.z != 0, "scale.z");
}

// Guards operations that would put scale or shear into the view. GrTransformMultiplyInverseView
// takes the fast inverse of the view without looking at its flags.
void AssertNotView(unsigned transform) {
    ASSERT(transform != GR_TRANSFORM_VIEW);
}

// The unreachable mark tells the compiler that control ends in ErrAssert, so the default cases of
// the two switches need neither a value for the extents nor a return.
[[noreturn]] void NoPerspectiveCase() {
    ErrAssert("No valid case for switch variable 'EGrPerspectiveType'", __FILE__, __LINE__);
    __builtin_unreachable();
}

float TransformDot(const CVector3& a, const CVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

// Rule B returns to the entry after the saved one, so repeating this within a level uses no
// further entries. At the base level it writes entry 1 and leaves entry 0 alone.
void GrTransformIdentity(unsigned transform) {
    GrMatrixIdentity(&Changing(transform).NewAfterSaved());
    if (transform == GR_TRANSFORM_PROJECTION)
        GrMatrixIdentity(&s_stacks[INVERSE].NewAfterSaved());
}

void GrTransformSet(unsigned transform, const GrMatrix& matrix) {
    // Goes through Stack, not Changing, and leaves the sixth stack alone, which is right only for
    // transforms that have neither snapshot nor inverse.
    ASSERT(transform >= GR_TRANSFORM_WORLD);
    Stack(transform).NewAfterSaved() = matrix;
}

const GrMatrix& GrTransformGetCurrent(unsigned transform) {
    return Stack(transform).Current();
}

void GrTransformPush(unsigned transform) {
    Changing(transform).Push();
    if (transform == GR_TRANSFORM_PROJECTION)
        s_stacks[INVERSE].Push();
}

// 29 at the base level (30 - 1 - 0) and 0 when the next push would assert.
unsigned GrTransformPushesLeft(unsigned transform) {
    return PUSH_COUNT - 1 - Stack(transform).m_pushIndex;
}

void GrTransformPop(unsigned transform, unsigned popCount) {
    Changing(transform).Pop(popCount);
    if (transform == GR_TRANSFORM_PROJECTION)
        s_stacks[INVERSE].Pop(popCount);
}

void GrTransformRevert(unsigned transform, unsigned popCount) {
    Changing(transform).Revert(popCount);
    if (transform == GR_TRANSFORM_PROJECTION)
        s_stacks[INVERSE].Revert(popCount);
}

// If the level only multiplied factors F onto the restored R, then M = R x F and inverse(M) x R is
// inverse(F). A level that translated by 3 thus leaves a translation by -3, whatever R was.
void GrTransformPopRelative(unsigned transform) {
    GrTransformStack& stack = Changing(transform);
    // A copy is needed because the result may land on M's own entry: push at entry 3, build M in
    // entry 4, pop to 3, and the new entry is 4 again. M is still wanted afterwards for the sixth
    // stack.
    const GrMatrix m = stack.Current();
    GrMatrix inverse;
    if (transform == GR_TRANSFORM_PROJECTION) {
        inverse = s_stacks[INVERSE].Current();
    } else {
        inverse = m;
        // The fast inversion is kept for matrices without non-uniform scale or shear; the flags
        // gathered by earlier products decide.
        if (m.flags & (GR_MATRIX_NON_UNIFORM_SCALE | GR_MATRIX_SHEAR))
            GrMatrixInvert(&inverse);
        else
            GrMatrixInvertFast(&inverse);
    }
    stack.Pop(1);
    const GrMatrix restored = stack.Current();
    GrMatrixMultiply(&stack.NewAfterCurrent(), inverse, restored);
    // The new projection is inverse(M) x R, so its inverse is inverse(R) x
    // M: the restored inverse times M, in that order, or the sixth stack
    // would stop being the inverse whenever R and M do not commute.
    if (transform == GR_TRANSFORM_PROJECTION) {
        GrTransformStack& inv = s_stacks[INVERSE];
        inv.Pop(1);
        const GrMatrix old = inv.Current();
        GrMatrixMultiply(&inv.NewAfterCurrent(), old, m);
    }
}

void GrTransformMultiplyInverseView(unsigned transform) {
    const GrMatrix view = Stack(GR_TRANSFORM_VIEW).Current();
    GrMatrix inverseView = view;
    GrMatrixInvertFast(&inverseView);
    // The inverse of the inverse view is the view itself, so its rows serve as the factor for the
    // sixth stack without another inversion.
    Multiply(transform, inverseView.m, inverseView.flags, view.m);
}

void GrTransformTranslate(unsigned transform, const CVector3& vector) {
    GrTransformStack& stack = Changing(transform);
    // On a saved entry the result goes straight into a new one, which spares the copy Writable
    // would make. Otherwise the matrix is both source and destination, and a run of translations
    // in one level takes a single entry.
    if (stack.CurrentIsSaved()) {
        const GrMatrix current = stack.Current();
        GrMatrixTranslate(&stack.NewAfterCurrent(), current, vector);
    } else {
        GrMatrixTranslate(&stack.Current(), stack.Current(), vector);
    }
    if (transform == GR_TRANSFORM_PROJECTION) {
        // Writable makes a new entry in the same cases as the branch above, so both stacks stay at
        // the same index.
        GrMatrix& inv = s_stacks[INVERSE].Writable();
        GrMatrixPreTranslate(&inv, {-vector.x, -vector.y, -vector.z}, inv);
    }
}

void GrTransformScale(unsigned transform, const CVector3& scale) {
    if (transform != GR_TRANSFORM_TEXTURE && transform != GR_TRANSFORM_PERTURB)
        AssertPositive(scale);
    AssertNotView(transform);
    const float factor[3][4] = {{scale.x, 0, 0, 0}, {0, scale.y, 0, 0}, {0, 0, scale.z, 0}};
    // Stays zero for the other transforms, where Multiply does not read it; the divisions are done
    // for the projection alone.
    float inverse[3][4] = {};
    if (transform == GR_TRANSFORM_PROJECTION) {
        AssertNonZero(scale);
        inverse[0][0] = 1 / scale.x;
        inverse[1][1] = 1 / scale.y;
        inverse[2][2] = 1 / scale.z;
    }
    Multiply(transform, factor, TransformScaleFlags(scale), inverse);
}

void GrTransformScaleUniform(unsigned transform, float scale) {
    if (transform != GR_TRANSFORM_TEXTURE) {
        ASSERT(scale > 0);
        ASSERT(scale < 10000.0f);
    }
    AssertNotView(transform);
    const float factor[3][4] = {{scale, 0, 0, 0}, {0, scale, 0, 0}, {0, 0, scale, 0}};
    float inverse[3][4] = {};
    if (transform == GR_TRANSFORM_PROJECTION) {
        ASSERT(scale);
        inverse[0][0] = inverse[1][1] = inverse[2][2] = 1 / scale;
    }
    Multiply(transform, factor, GR_MATRIX_SCALE, inverse);
}

void GrTransformScaleTranslate(unsigned transform, const CVector3& scale,
                               const CVector3& translation) {
    if (transform != GR_TRANSFORM_TEXTURE)
        AssertPositive(scale);
    AssertNotView(transform);
    const float factor[3][4] = {{scale.x, 0, 0, translation.x},
                                {0, scale.y, 0, translation.y},
                                {0, 0, scale.z, translation.z}};
    float inverse[3][4] = {};
    if (transform == GR_TRANSFORM_PROJECTION) {
        AssertNonZero(scale);
        const float s[3] = {scale.x, scale.y, scale.z};
        const float t[3] = {translation.x, translation.y, translation.z};
        // The factor maps p to s p + t, so the inverse is p / s - t / s. With s = 2 and t = 6, 1
        // goes to 8, and 8 x 0.5 - 3 gives 1 again.
        for (unsigned i = 0; i < 3; ++i) {
            inverse[i][i] = 1 / s[i];
            inverse[i][3] = -t[i] / s[i];
        }
    }
    Multiply(transform, factor, TransformScaleFlags(scale), inverse);
}

// The tolerance is on the squared length, so about one percent on the length; the axis is used as
// given, not normalised. A quarter turn about z makes the rows {0, 1, 0} and {-1, 0, 0}, which
// send (1, 0, 0) to (0, -1, 0).
void GrTransformRotate(unsigned transform, float angle, const CVector3& axis) {
    const float magSq = MathMagnitudeSq(axis);
    ASSERT(fabs(magSq - 1.0f) < 0.02f);
    const float c = std::cos(angle), s = std::sin(angle), u = 1 - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    const float factor[3][4] = {
        {c + u * x * x, u * x * y + s * z, u * x * z - s * y, 0},
        {u * x * y - s * z, c + u * y * y, u * y * z + s * x, 0},
        {u * x * z + s * y, u * y * z - s * x, c + u * z * z, 0},
    };
    MultiplyRigid(transform, factor, GR_MATRIX_ROTATION);
}

void GrTransformAxes(unsigned transform, const float row0[4], const float row1[4],
                     const float row2[4]) {
    float factor[3][4];
    for (unsigned j = 0; j < 4; ++j) {
        factor[0][j] = row0[j];
        factor[1][j] = row1[j];
        factor[2][j] = row2[j];
    }
    MultiplyRigid(transform, factor, GR_MATRIX_ROTATION);
}

void GrTransformAxesScaleTranslate(unsigned transform, const float (*rows)[4], const CVector3* scale,
                                   const CVector3* translation) {
    // Required because the snapshot and the sixth stack are left untouched here.
    ASSERT(transform >= GR_TRANSFORM_WORLD);
    uint32_t scaleFlags = 0;
    if (scale) {
        // The negated test also catches NaN; AssertPositive then names the failing axis.
        if (transform == GR_TRANSFORM_WORLD && !(scale->x > 0 && scale->y > 0 && scale->z > 0))
            AssertPositive(*scale);
        scaleFlags = TransformScaleFlags(*scale);
    }
    GrTransformStack& stack = Stack(transform);
    // The reference stays good while the product is made: it is bound before the index moves, and
    // the new entry is the next slot, not this one.
    const GrMatrix& current = stack.Current();
    GrMatrixMultiplyRowsScaleTranslate(&stack.NewAfterCurrent(), current, rows, GR_MATRIX_ROTATION, scale,
                                       scaleFlags, translation);
}

// Rule A applies: the camera matrix is multiplied onto the current one and does not replace it.
// With the eye at (0, 0, -10), target at the origin and up +y, the axes come out as x, y, z and
// the depth translation as 10, so the origin lies 10 ahead. The eye must differ from the target
// and up must not be parallel to the view direction, or a normalised vector has no direction.
void GrTransformLookAt(unsigned transform, const CVector3& eye, const CVector3& target,
                       const CVector3& up) {
    const float upMag = std::sqrt(MathMagnitudeSq(up));
    ASSERT(fabs(upMag - 1.0f) < 0.01f);
    CVector3 f, s, v;
    MathNormalize3InPlace(MathVec3Sub(&f, target, eye));
    MathNormalize3InPlace(MathCross(&s, up, f));
    MathNormalize3InPlace(MathCross(&v, f, s));
    const float factor[3][4] = {{s.x, s.y, s.z, -TransformDot(s, eye)},
                                {v.x, v.y, v.z, -TransformDot(v, eye)},
                                {f.x, f.y, f.z, -TransformDot(f, eye)}};
    MultiplyRigid(transform, factor, GR_MATRIX_ROTATION);
}

// Depth becomes z / d, and the off-centre terms sit in the z column so they grow with distance.
// With x0 = -1, x1 = 3 and d = 10, a is -0.05: at z = 10, x = 3 gives 1.5 - 0.5 = 1 and x = -1
// gives -1. Dividing by the third coordinate then yields the screen position.
void GrTransformFrustum(unsigned transform, const float rect[4], float farDistance) {
    AssertNotView(transform);
    const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3], d = farDistance;
    const float a = -(x1 + x0) / ((x1 - x0) * d), c = -(y1 + y0) / ((y1 - y0) * d);
    const float factor[3][4] = {
        {2 / (x1 - x0), 0, a, 0}, {0, 2 / (y1 - y0), c, 0}, {0, 0, 1 / d, 0}};
    const float m = (x1 - x0) / 2, n = (y1 - y0) / 2;
    const float inverse[3][4] = {{m, 0, -m * a * d, 0}, {0, n, -n * c * d, 0}, {0, 0, d, 0}};
    uint32_t flags = GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE;
    // A centred rectangle gives zero for both terms and so avoids the shear flag.
    if (a != 0 || c != 0)
        flags |= GR_MATRIX_SHEAR;
    Multiply(transform, factor, flags, inverse);
}

// The offsets sit in the translation column, so x and y do not depend on depth. For x from 0 to
// 800, x = 800 gives 2 - 1 = 1 and x = 0 gives -1; the inverse is 400 x' + 400.
void GrTransformOrtho(unsigned transform, const float rect[4], float depthRange) {
    const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3], d = depthRange;
    const float factor[3][4] = {{2 / (x1 - x0), 0, 0, -(x1 + x0) / (x1 - x0)},
                                {0, 2 / (y1 - y0), 0, -(y1 + y0) / (y1 - y0)},
                                {0, 0, 1 / d, 0}};
    const float m = (x1 - x0) / 2, n = (y1 - y0) / 2;
    const float inverse[3][4] = {
        {m, 0, 0, (x1 + x0) / 2}, {0, n, 0, (y1 + y0) / 2}, {0, 0, d, 0}};
    Multiply(transform, factor,
             GR_MATRIX_ORTHO | GR_MATRIX_NON_UNIFORM_SCALE | GR_MATRIX_SCALE, inverse);
}

void GrTransformPerspective(unsigned transform, float fov, float farDistance, float aspect,
                            EGrPerspectiveType type) {
    float h, g;
    switch (type) {
    // k is half the diagonal at the far distance. At aspect 4/3 the root is 5/3, so g = 0.6 k and
    // h = 0.8 k. Past 1.777778 the height stops shrinking and only the width grows: at 2.4, g is
    // about 0.49 k and h about 1.18 k.
    case GR_PERSPECTIVE_DIAGONAL: {
        const float k = farDistance * std::tan(fov / 2);
        const float split = aspect < 1.777778f ? aspect : 1.777778f;
        g = k / std::sqrt(split * split + 1);
        h = g * aspect;
        break;
    }
    case GR_PERSPECTIVE_HORIZONTAL:
        h = farDistance * std::tan(fov / 2);
        g = h / aspect;
        break;
    case GR_PERSPECTIVE_VERTICAL:
        g = farDistance * std::tan(fov / 2);
        h = g * aspect;
        break;
    default:
        NoPerspectiveCase();
    }
    const float rect[4] = {-h, -g, h, g};
    GrTransformFrustum(transform, rect, farDistance);
}

void GrTransformPerspectiveDevice(unsigned transform, float fov, float farDistance,
                                  EGrPerspectiveType type) {
    const uint32_t w = GrDeviceGetMetric(nullptr, GR_METRIC_WIDTH);
    const uint32_t h = GrDeviceGetMetric(nullptr, GR_METRIC_HEIGHT);
    // Converted to float before dividing, as an integer quotient would turn 1920 / 1080 into 1. A
    // zero width or height falls back to 1.
    const float aspect = w && h ? float(w) / float(h) : 1.0f;
    GrTransformPerspective(transform, fov, farDistance, aspect, type);
}

void GrTransformRectToRect(unsigned transform, const float from[4], const float to[4],
                           const float offset[2], const float scale[2], int projective) {
    AssertNotView(transform);
    const float sx = (to[2] - to[0]) / (from[2] - from[0]) * scale[0];
    const float sy = (to[3] - to[1]) / (from[3] - from[1]) * scale[1];
    const float tx = ((to[2] + to[0]) - (from[2] + from[0])) / 2 + offset[0];
    const float ty = ((to[3] + to[1]) - (from[3] + from[1])) / 2 + offset[1];
    // In column 2 the offset is multiplied by the third coordinate, so a later division by that
    // coordinate leaves it constant on screen. The third row is the identity, so -t / s inverts
    // the offset in either column.
    const unsigned column = projective ? 2 : 3;
    float factor[3][4] = {{sx, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, 1, 0}};
    float inverse[3][4] = {{1 / sx, 0, 0, 0}, {0, 1 / sy, 0, 0}, {0, 0, 1, 0}};
    factor[0][column] = tx;
    factor[1][column] = ty;
    inverse[0][column] = -tx / sx;
    inverse[1][column] = -ty / sy;
    // With both scales exactly 1 and no projective offset the factor is a plain translation and
    // sets no flags.
    uint32_t flags = 0;
    if (sx != 1 || sy != 1)
        flags = sx == sy ? GR_MATRIX_SCALE : GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE;
    if (projective && (tx != 0 || ty != 0))
        flags |= GR_MATRIX_SHEAR;
    Multiply(transform, factor, flags, inverse);
}

// Writable keeps the change inside the open level. Both stacks get the same flags.
void GrTransformStrip(unsigned transform, uint32_t stripFlags) {
    GrMatrixStrip(&Changing(transform).Writable(), stripFlags);
    if (transform == GR_TRANSFORM_PROJECTION)
        GrMatrixStrip(&s_stacks[INVERSE].Writable(), stripFlags);
}

void GrTransformPoints(unsigned transform, int inverse, unsigned count, CVector3* points) {
    const GrMatrix& m = Stack(transform).Current();
    // The projection's inverse is read from the sixth stack as an ordinary forward transform; the
    // other transforms go through the inverse function on their own matrix.
    if (!inverse || transform == GR_TRANSFORM_PROJECTION) {
        const GrMatrix& forward = inverse ? s_stacks[INVERSE].Current() : m;
        for (unsigned i = 0; i < count; ++i)
            GrMatrixTransformPoint(&points[i], forward, points[i]);
        return;
    }
    for (unsigned i = 0; i < count; ++i)
        GrMatrixInverseTransformPoint(&points[i], m, points[i]);
}

void GrTransformVectors(unsigned transform, int inverse, unsigned count, CVector3* vectors) {
    const GrMatrix& m = Stack(transform).Current();
    if (!inverse || transform == GR_TRANSFORM_PROJECTION) {
        // Same choice as in GrTransformPoints, but with the functions for directions.
        const GrMatrix& forward = inverse ? s_stacks[INVERSE].Current() : m;
        for (unsigned i = 0; i < count; ++i)
            GrMatrixTransformVector(&vectors[i], forward, vectors[i]);
        return;
    }
    for (unsigned i = 0; i < count; ++i)
        GrMatrixInverseTransformVector(&vectors[i], m, vectors[i]);
}

void GrTransformProject(unsigned count, float (*points)[4]) {
    float p[16];
    GrProjectionTo4x4(p, s_stacks[GR_TRANSFORM_PROJECTION].Current());
    for (unsigned i = 0; i < count; ++i) {
        // Copied first, because each result component overwrites an input that the later ones
        // still need.
        const float v[4] = {points[i][0], points[i][1], points[i][2], points[i][3]};
        for (unsigned c = 0; c < 4; ++c)
            points[i][c] = v[0] * p[c] + v[1] * p[4 + c] + v[2] * p[8 + c] + v[3] * p[12 + c];
    }
}

void GrTransformScreenToWorld(CVector3* out, float x, float y, int farPlane) {
    // In projection space the third coordinate is depth over the far distance, and x and y are the
    // screen position times it. The near plane is thus 1/1024: with a far distance of 1024 the
    // point comes back at depth 1, and on the far plane at 1024.
    const float w = farPlane ? 1.0f : 1.0f / 1024.0f;
    CVector3 camera;
    GrMatrixTransformPoint(&camera, s_stacks[INVERSE].Current(), {x * w, y * w, w});
    GrMatrixInverseTransformPoint(out, s_stacks[GR_TRANSFORM_VIEW].Current(), camera);
}

CVector3* GrTransformScreenToRay(const GrScreenRay& ray) {
    CVector3 camera;
    // Transformed as a direction, so the eye's position drops out; any positive depth would give
    // the same ray once normalised, and 1 is used.
    GrMatrixTransformVector(&camera, s_stacks[INVERSE].Current(), {ray.x, ray.y, 1});
    GrMatrixInverseTransformVector(ray.out, s_stacks[GR_TRANSFORM_VIEW].Current(), camera);
    return MathVec3Normalize(ray.out, *ray.out);
}

void GrTransformGetViewExtents(float out[2]) {
    const GrMatrix& p = s_stacks[GR_TRANSFORM_PROJECTION].Current();
    // For a frustum made by GrTransformFrustum, m[2][2] is 1 / d and m[0][0] is 2 / width, so the
    // quotient is width / 2d. A view 20 wide and 10 high at distance 10 gives 1 and 0.5.
    out[0] = p.m[2][2] / p.m[0][0];
    out[1] = p.m[2][2] / p.m[1][1];
}

float GrTransformConvertFov(float fov, float aspect, EGrPerspectiveType from,
                            EGrPerspectiveType to) {
    // Equal kinds have no case below, so they must return here; equal values outside the enum go
    // on to the assert.
    if (from == to && from <= GR_PERSPECTIVE_VERTICAL)
        return fov;
    const float diagonal = std::sqrt(aspect * aspect + 1);
    const float t = std::tan(fov / 2);
    // Scales the half-angle tangent by r / p, the ratio of the two half extents for a half height
    // of 1. From 90 degrees horizontal at aspect 2, t is 1 and the vertical result is 2 atan(1 /
    // 2), about 53 degrees.
    auto q = [t](float p, float r) { return 2 * std::atan2(r, p / t); };
    // One key per pair of kinds, as each is below 3: horizontal to vertical is 1 * 3 + 2 = 5.
    switch (from * 3 + to) {
    case GR_PERSPECTIVE_DIAGONAL * 3 + GR_PERSPECTIVE_HORIZONTAL:
        return q(diagonal, aspect);
    case GR_PERSPECTIVE_DIAGONAL * 3 + GR_PERSPECTIVE_VERTICAL:
        return q(diagonal, 1);
    case GR_PERSPECTIVE_HORIZONTAL * 3 + GR_PERSPECTIVE_DIAGONAL:
        return q(aspect, diagonal);
    case GR_PERSPECTIVE_HORIZONTAL * 3 + GR_PERSPECTIVE_VERTICAL:
        return q(aspect, 1);
    case GR_PERSPECTIVE_VERTICAL * 3 + GR_PERSPECTIVE_DIAGONAL:
        return q(1, diagonal);
    case GR_PERSPECTIVE_VERTICAL * 3 + GR_PERSPECTIVE_HORIZONTAL:
        return q(1, aspect);
    default:
        NoPerspectiveCase();
    }
}

// Swapping p0 and p2 flips the normal. Points (1, 0, 0), (0, 0, 0), (0, 1, 0) give (0, 0, -1). The
// offset makes p0 satisfy the plane equation; points on one line leave no normal to scale.
void GrPlaneFromPoints(CPlane* out, const CVector3& p0, const CVector3& p1, const CVector3& p2) {
    CVector3 a, b, n;
    MathVec3Sub(&a, p2, p1);
    MathVec3Sub(&b, p0, p1);
    MathVec3Normalize(&n, *MathCross(&n, a, b));
    *out = {n.x, n.y, n.z, -TransformDot(n, p0)};
}

const GrMatrix& IGrTransformGetInverseProjection() {
    return s_stacks[INVERSE].Current();
}

// Leaves the frustum snapshot as it is, unlike the operations that go through Changing, so code
// that resets while a snapshot is current has to drop it separately.
void IGrTransformResetStacks() {
    for (GrTransformStack& stack : s_stacks)
        stack.Reset();
}
