// Matrix routines. Products, inverses and mappings keep the order of
// operations written here (the build forbids contraction), so the same
// inputs give the same bits on every run; tools/grmatrix_ref.py checks them
// against independent computations.
//
// Products and fast inverses work on whole rows as four-float vectors (the
// compilers' vector extension): each lane does exactly the scalar
// operations of its term in the same order, so the results are those of
// the written formulas, only four at a time.
#include "engine/gr/grmatrix.h"

#include <cmath>
#include <cstring>

namespace {

// The flags that GrMatrixFromRows derives from three squared row lengths.
uint32_t ScaleFlags(float q0, float q1, float q2) {
    // A NaN length fails these comparisons and so passes as unit length. For lengths 1.02, 1.005,
    // 1.02 the first is 0.02 away from 1, which gives scale, and 0.015 away from the second, which
    // gives non-uniform scale. The second and third are compared only with the first, so 4, 4.009,
    // 3.991 still counts as uniform.
    if (!(std::fabs(q0 - 1) > 0.01f || std::fabs(q1 - 1) > 0.01f || std::fabs(q2 - 1) > 0.01f))
        return 0;
    if (std::fabs(q0 - q1) > 0.01f || std::fabs(q0 - q2) > 0.01f)
        return GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE;
    return GR_MATRIX_SCALE;
}

float RowLengthSq(const float* row) {
    return row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
}

typedef float Row __attribute__((vector_size(16)));

// Copies rather than casts, because a row of floats need not have the 16-byte alignment of Row.
inline Row LoadRow(const float* row) {
    Row r;
    std::memcpy(&r, row, sizeof r);
    return r;
}

inline void StoreRow(float* row, Row r) {
    std::memcpy(row, &r, sizeof r);
}

// One row of a product: row a times the three rows b (their translation
// column taken with a's own).
inline Row MultiplyRow(Row a, Row b0, Row b1, Row b2) {
    // Added last, as in the written formula. The other three lanes add 0, which changes nothing
    // but a -0 sum into 0.
    const Row w = {0, 0, 0, a[3]};
    return a[0] * b0 + a[1] * b1 + a[2] * b2 + w;
}

// out = a x b over raw rows. b's implied fourth row (0, 0, 0, 1) adds a's
// translation to the last lane only.
inline void MultiplyTerms(float out[3][4], const float (&a)[3][4], const float (&b)[3][4]) {
    // b is read whole before the first store, and row i of a before row i of out is stored, so out
    // may be either operand.
    const Row b0 = LoadRow(b[0]), b1 = LoadRow(b[1]), b2 = LoadRow(b[2]);
    Row r[3];
    for (unsigned i = 0; i < 3; ++i)
        r[i] = MultiplyRow(LoadRow(a[i]), b0, b1, b2);
    for (unsigned i = 0; i < 3; ++i)
        StoreRow(out[i], r[i]);
}

// Fires only when both bits are set. The non-uniform bit alone passes, in line with the caller,
// which divides only under GR_MATRIX_SCALE.
void AssertUniform(const GrMatrix& m) {
    if ((m.flags & GR_MATRIX_SCALE) && (m.flags & GR_MATRIX_NON_UNIFORM_SCALE))
        ASSERT(!(m.flags & GR_MATRIX_NON_UNIFORM_SCALE));
}

// For a rotation times s this is s squared, the same as a row's squared length up to rounding.
float Column0LengthSq(const GrMatrix& m) {
    return m.m[0][0] * m.m[0][0] + m.m[1][0] * m.m[1][0] + m.m[2][0] * m.m[2][0];
}

}  // namespace

void GrMatrixIdentity(GrMatrix* out) {
    *out = GrMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, 0};
}

void GrMatrixMultiply(GrMatrix* out, const GrMatrix& a, const GrMatrix& b) {
    uint32_t flags = a.flags | b.flags;
    MultiplyTerms(out->m, a.m, b.m);
    out->flags = flags;
}

void GrMatrixMultiplyRows(GrMatrix* out, const GrMatrix& m, const float row0[4],
                          const float row1[4], const float row2[4], uint32_t flags) {
    // MultiplyTerms wants one 3x4 array, while the caller's rows may lie apart; the copy also lets
    // them point into out.
    float rows[3][4];
    std::memcpy(rows[0], row0, sizeof rows[0]);
    std::memcpy(rows[1], row1, sizeof rows[1]);
    std::memcpy(rows[2], row2, sizeof rows[2]);
    flags |= m.flags;
    MultiplyTerms(out->m, m.m, rows);
    out->flags = flags;
}

void GrMatrixPreMultiplyRows(GrMatrix* out, const float row0[4], const float row1[4],
                             const float row2[4], uint32_t flags, const GrMatrix& m) {
    float rows[3][4];
    std::memcpy(rows[0], row0, sizeof rows[0]);
    std::memcpy(rows[1], row1, sizeof rows[1]);
    std::memcpy(rows[2], row2, sizeof rows[2]);
    flags |= m.flags;
    MultiplyTerms(out->m, rows, m.m);
    out->flags = flags;
}

// Carries the three rows of m through up to three steps in locals and stores them at the end, so
// m, the rows and both vectors may lie inside out. A skipped factor adds no flags either.
void GrMatrixMultiplyRowsScaleTranslate(GrMatrix* out, const GrMatrix& m, const float (*rows)[4],
                                        uint32_t rowFlags, const CVector3* scale, uint32_t scaleFlags,
                                        const CVector3* v) {
    // Each product as MultiplyTerms makes it, row by row; the rows stay in
    // registers from one step to the next.
    Row r0 = LoadRow(m.m[0]), r1 = LoadRow(m.m[1]), r2 = LoadRow(m.m[2]);
    uint32_t flags = m.flags;
    if (rows) {
        const Row b0 = LoadRow(rows[0]), b1 = LoadRow(rows[1]), b2 = LoadRow(rows[2]);
        r0 = MultiplyRow(r0, b0, b1, b2);
        r1 = MultiplyRow(r1, b0, b1, b2);
        r2 = MultiplyRow(r2, b0, b1, b2);
        flags |= rowFlags;
    }
    if (scale) {
        // Written as full rows, not as a plain multiply of three columns: the products with 0 and
        // their sums are part of the arithmetic that must match, and they decide signs of zero and
        // what an infinity turns into.
        const Row b0 = {scale->x, 0, 0, 0}, b1 = {0, scale->y, 0, 0}, b2 = {0, 0, scale->z, 0};
        r0 = MultiplyRow(r0, b0, b1, b2);
        r1 = MultiplyRow(r1, b0, b1, b2);
        r2 = MultiplyRow(r2, b0, b1, b2);
        flags |= scaleFlags;
    }
    if (v) {
        // Only the translation lane changes, and its old value is the last term added. Row (2, 0,
        // 0, 8) with v = (1, 0, 0) gives 2 x 1 + 8 = 10.
        r0[3] = r0[0] * v->x + r0[1] * v->y + r0[2] * v->z + r0[3];
        r1[3] = r1[0] * v->x + r1[1] * v->y + r1[2] * v->z + r1[3];
        r2[3] = r2[0] * v->x + r2[1] * v->y + r2[2] * v->z + r2[3];
    }
    StoreRow(out->m[0], r0);
    StoreRow(out->m[1], r1);
    StoreRow(out->m[2], r2);
    out->flags = flags;
}

void GrMatrixTranslate(GrMatrix* out, const GrMatrix& m, const CVector3& v) {
    // Brings over the 3x3 part and the flags; in place they are already there.
    if (out != &m)
        *out = m;
    for (unsigned i = 0; i < 3; ++i)
        out->m[i][3] = m.m[i][0] * v.x + m.m[i][1] * v.y + m.m[i][2] * v.z + m.m[i][3];
}

void GrMatrixPreTranslate(GrMatrix* out, const CVector3& v, const GrMatrix& m) {
    if (out != &m)
        *out = m;
    // Here v is applied after m, so it is added as it stands, where GrMatrixTranslate first runs
    // it through the 3x3 part.
    out->m[0][3] += v.x;
    out->m[1][3] += v.y;
    out->m[2][3] += v.z;
}

void GrMatrixInvert(GrMatrix* m) {
    const float (&a)[3][4] = m->m;
    // The determinant of the 3x3 part, expanded along column 2.
    float det = a[2][2] * (a[0][0] * a[1][1] - a[1][0] * a[0][1]) -
                a[1][2] * (a[0][0] * a[2][1] - a[0][1] * a[2][0]) +
                a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // Written as a negation so that a NaN determinant also lands here. The determinant goes with
    // the cube of the scale, so a clean uniform scale of 0.002 (8e-9) is zeroed as well.
    if (!(det > 1e-8f)) {
        std::memset(m->m, 0, sizeof m->m);
        return;
    }
    // Cofactors over the determinant. They are gathered in r because a refers to m itself, and
    // later terms still need the values that earlier ones would overwrite.
    float r[3][4];
    r[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    r[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    r[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    r[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    r[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    r[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    r[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    r[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    r[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    // The inverse translation is minus the inverted 3x3 part times the old translation, so the
    // nine terms above must be finished first.
    for (unsigned i = 0; i < 3; ++i)
        r[i][3] = -(r[i][0] * a[0][3] + r[i][1] * a[1][3] + r[i][2] * a[2][3]);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 4; ++j)
            m->m[i][j] = r[i][j];
}

// The inverse of a rotation times s is its transpose divided by s squared. With scale 2 and
// translation (2, 0, 0), the squared row length is 4, lane 0 of t is 2 x 2 = 4, and row 0 becomes
// (2, 0, 0, -4) / 4 = (0.5, 0, 0, -1).
void GrMatrixInvertFast(GrMatrix* m) {
    // Row 0 alone supplies the scale below, which is right only if the other axes share it. The
    // check reads the flags, not the terms.
    ASSERT(!(m->flags & (GR_MATRIX_NON_UNIFORM_SCALE | GR_MATRIX_SHEAR)));
    const float (&a)[3][4] = m->m;
    const float s2 = RowLengthSq(a[0]);
    // Rows and squared length are taken before the loop starts to overwrite m.
    const Row a0 = LoadRow(a[0]), a1 = LoadRow(a[1]), a2 = LoadRow(a[2]);
    // Lane i: column i of the 3x3 part dotted with the translation.
    const Row t = a0 * a[0][3] + a1 * a[1][3] + a2 * a[2][3];
    const Row scale = {s2, s2, s2, s2};
    for (unsigned i = 0; i < 3; ++i) {
        const Row row = {a0[i], a1[i], a2[i], -t[i]};
        StoreRow(m->m[i], row / scale);
    }
}

// Without rotation the 3x3 part becomes diagonal: row lengths if the scale stays, ones if it goes
// too. With only the scale removed, rows are divided by their lengths and keep their directions.
// Shear and ortho bits are left as they are.
void GrMatrixStrip(GrMatrix* m, uint32_t stripFlags) {
    float (&a)[3][4] = m->m;
    if (stripFlags & GR_STRIP_ROTATION) {
        // These ones are final when the scale is stripped too, so that case gives an exact
        // identity with no approximate root.
        float length[3] = {1, 1, 1};
        if (!(stripFlags & GR_STRIP_SCALE)) {
            for (unsigned i = 0; i < 3; ++i) {
                length[i] = RowLengthSq(a[i]);
                // Works in place: row (0, -2, 0) has squared length 4, which becomes about 2.
                MathFastSqrt(length[i]);
            }
        }
        for (unsigned i = 0; i < 3; ++i)
            for (unsigned j = 0; j < 3; ++j)
                a[i][j] = i == j ? length[i] : 0.0f;
    } else if (stripFlags & GR_STRIP_SCALE) {
        for (unsigned i = 0; i < 3; ++i) {
            float recip = RowLengthSq(a[i]);
            MathFastRecipSqrt(recip);
            for (unsigned j = 0; j < 3; ++j)
                a[i][j] *= recip;
        }
    }
    if (stripFlags & GR_STRIP_TRANSLATION)
        a[0][3] = a[1][3] = a[2][3] = 0;
    if (stripFlags & GR_STRIP_SCALE)
        m->flags &= ~(GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);
    if (stripFlags & GR_STRIP_ROTATION)
        m->flags &= ~GR_MATRIX_ROTATION;
}

float GrMatrixGetMaxScale(const GrMatrix& m) {
    if (!(m.flags & GR_MATRIX_SCALE))
        return 1.0f;
    // Compares squared lengths and takes one root at the end. Rows of length 1, 5 and 2 give 1,
    // then 25, and a result near 5.
    float q = RowLengthSq(m.m[0]);
    if (m.flags & GR_MATRIX_NON_UNIFORM_SCALE) {
        float q1 = RowLengthSq(m.m[1]), q2 = RowLengthSq(m.m[2]);
        if (q1 > q)
            q = q1;
        if (q2 > q)
            q = q2;
    }
    return MathFastSqrt(q);
}

void GrMatrixFromRows(GrMatrix* out, const float row0[4], const float row1[4],
                      const float row2[4]) {
    std::memcpy(out->m[0], row0, sizeof out->m[0]);
    std::memcpy(out->m[1], row1, sizeof out->m[1]);
    std::memcpy(out->m[2], row2, sizeof out->m[2]);
    const float (&a)[3][4] = out->m;
    uint32_t flags = 0;
    // Compared with exact 0, unlike the lengths below: a term of 1e-6 is enough to set the bit.
    // Shear and ortho are not derived here.
    if (a[0][1] != 0 || a[0][2] != 0 || a[1][0] != 0 || a[1][2] != 0 || a[2][0] != 0 ||
        a[2][1] != 0)
        flags |= GR_MATRIX_ROTATION;
    flags |= ScaleFlags(RowLengthSq(a[0]), RowLengthSq(a[1]), RowLengthSq(a[2]));
    out->flags = flags;
}

void GrMatrixFrom2dRows(GrMatrix* out, const float row0[3], const float row1[3]) {
    *out = GrMatrix{{{row0[0], row0[1], 0, row0[2]}, {row1[0], row1[1], 0, row1[2]}, {0, 0, 1, 0}},
                    0};
    if (row0[1] != 0 || row1[0] != 0)
        out->flags |= GR_MATRIX_ROTATION;
    // The implied z row of length 1 takes no part: a 2-D scale by 2 has q0 = q1 = 4 and counts as
    // uniform.
    float q0 = row0[0] * row0[0] + row0[1] * row0[1];
    float q1 = row1[0] * row1[0] + row1[1] * row1[1];
    if (std::fabs(q0 - 1) > 0.01f || std::fabs(q1 - 1) > 0.01f) {
        out->flags |= GR_MATRIX_SCALE;
        if (std::fabs(q0 - q1) > 0.01f)
            out->flags |= GR_MATRIX_NON_UNIFORM_SCALE;
    }
}

// Builds the view's rows as side, corrected up and forward. up need not be perpendicular to
// forward but must not be parallel to it, or the first cross product is zero and has no direction.
// With forward (0, 0, 1) and up (0, 1, 0) the side is (1, 0, 0).
void GrMatrixLookTo(GrMatrix* out, const CVector3& eye, const CVector3& forward,
                    const CVector3& up) {
    CVector3 s, v;
    MathNormalize3InPlace(MathCross(&s, up, forward));
    MathNormalize3InPlace(MathCross(&v, forward, s));
    const CVector3* rows[3] = {&s, &v, &forward};
    for (unsigned i = 0; i < 3; ++i) {
        const CVector3& r = *rows[i];
        out->m[i][0] = r.x;
        out->m[i][1] = r.y;
        out->m[i][2] = r.z;
        // Minus the row dotted with eye, so that eye itself maps to the origin.
        out->m[i][3] = -(r.x * eye.x + r.y * eye.y + r.z * eye.z);
    }
    // Set without looking at the terms and with no scale bit, so the later cheap inverses are
    // right only for a forward of unit length.
    out->flags = GR_MATRIX_ROTATION;
}

void GrMatrixTransformPoint(CVector3* out, const GrMatrix& m, const CVector3& p) {
    const float (&a)[3][4] = m.m;
    *out = {a[0][0] * p.x + a[0][1] * p.y + a[0][2] * p.z + a[0][3],
            a[1][0] * p.x + a[1][1] * p.y + a[1][2] * p.z + a[1][3],
            a[2][0] * p.x + a[2][1] * p.y + a[2][2] * p.z + a[2][3]};
}

void GrMatrixTransformVector(CVector3* out, const GrMatrix& m, const CVector3& v) {
    const float (&a)[3][4] = m.m;
    *out = {a[0][0] * v.x + a[0][1] * v.y + a[0][2] * v.z,
            a[1][0] * v.x + a[1][1] * v.y + a[1][2] * v.z,
            a[2][0] * v.x + a[2][1] * v.y + a[2][2] * v.z};
}

void GrMatrixInverseTransformVector(CVector3* out, const GrMatrix& m, const CVector3& v) {
    AssertUniform(m);
    const float (&a)[3][4] = m.m;
    // Kept in a local because out may be v.
    CVector3 r = {a[0][0] * v.x + a[1][0] * v.y + a[2][0] * v.z,
                  a[0][1] * v.x + a[1][1] * v.y + a[2][1] * v.z,
                  a[0][2] * v.x + a[1][2] * v.y + a[2][2] * v.z};
    // The transpose of a rotation times s is s squared times its inverse, hence the division. It
    // hangs on the flag: a scaled matrix without the bit is not divided.
    if (m.flags & GR_MATRIX_SCALE) {
        float q = Column0LengthSq(m);
        r = {r.x / q, r.y / q, r.z / q};
    }
    *out = r;
}

void GrMatrixInverseTransformPoint(CVector3* out, const GrMatrix& m, const CVector3& p) {
    // The translation is taken off first, the reverse of the order in which the forward mapping
    // applies it.
    const CVector3 d = {p.x - m.m[0][3], p.y - m.m[1][3], p.z - m.m[2][3]};
    GrMatrixInverseTransformVector(out, m, d);
}

void GrMatrixTo4x4(float out[16], const GrMatrix& m) {
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 3; ++c)
            out[r * 4 + c] = m.m[c][r];
        out[r * 4 + 3] = r == 3 ? 1.0f : 0.0f;
    }
}

void GrProjectionTo4x4(float out[16], const GrMatrix& m) {
    // With w in row 2, depth is k (w - 1/1024) / w. At w = 1 that is k x 1023/1024 = 1, and at w =
    // 1/512 it is already about 0.5, so half the range lies within twice the near distance.
    const float k = 1024.0f / 1023.0f;
    for (unsigned r = 0; r < 4; ++r) {
        out[r * 4 + 0] = m.m[0][r];
        out[r * 4 + 1] = m.m[1][r];
        out[r * 4 + 2] = k * (r == 3 ? m.m[2][3] - 1.0f / 1024.0f : m.m[2][r]);
        out[r * 4 + 3] = m.m[2][r];
    }
    // Scales the matrix until w equals z. A common factor on the sixteen terms cancels in the
    // division by w, so the mapped points stay the same.
    if (out[2 * 4 + 3] != 1.0f) {
        ASSERT_TEXT(out[2 * 4 + 3] != 0, "m[2][3]");
        const float scale = 1.0f / out[2 * 4 + 3];
        for (unsigned i = 0; i < 16; ++i)
            out[i] *= scale;
        // x times 1/x can round to just beside 1, and the check below compares exactly.
        out[2 * 4 + 3] = 1.0f;
    }
    // Together these demand that w is z and nothing else, with no share of x, y or a constant.
    ASSERT_TEXT(out[0 * 4 + 3] == 0, "m[0][3] == 0");
    ASSERT_TEXT(out[1 * 4 + 3] == 0, "m[1][3] == 0");
    ASSERT_TEXT(out[2 * 4 + 3] == 1, "m[2][3] == 1");
    ASSERT_TEXT(out[3 * 4 + 3] == 0, "m[3][3] == 0");
}
