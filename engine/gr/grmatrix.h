// Matrices: the graphics core's one matrix type.
//
// A GrMatrix is three rows of four floats applied to column vectors:
// x' = m[0][0] x + m[0][1] y + m[0][2] z + m[0][3], and so on; column 3 is
// the translation and the fourth row is implied (0, 0, 0, 1). (A
// perspective projection uses row 2 as the homogeneous w.) The flag word
// says which kinds of terms the matrix may hold, so inverses and point
// mappings take the cheap path for rigid and uniformly scaled matrices and
// assert where the cheap path would be wrong.
//
// Flags are a record of history, not a measurement: a product carries the
// OR of its operands' flags and nothing recomputes them, so a bit once set
// stays until GrMatrixStrip clears it. Only GrMatrixFromRows and
// GrMatrixFrom2dRows derive flags from the terms (with 0.01 tolerances on
// squared row lengths). Every routine works in single precision in a fixed
// order of operations, so equal inputs give equal bits.
//
// Output records may be the same as an input record.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"

enum : uint32_t {
    GR_MATRIX_ROTATION = 1,           // the 3x3 part has off-diagonal terms
    GR_MATRIX_SCALE = 2,              // rows of the 3x3 part are not of unit length
    GR_MATRIX_NON_UNIFORM_SCALE = 4,  // the scale differs between axes
    GR_MATRIX_SHEAR = 8,              // shear or projective terms: no cheap inverse
    GR_MATRIX_ORTHO = 16,             // an orthographic projection
};

// Strip flags of GrMatrixStrip.
enum : uint32_t {
    GR_STRIP_TRANSLATION = 1,
    GR_STRIP_ROTATION = 2,
    GR_STRIP_SCALE = 4,
};

struct GrMatrix {
    float m[3][4];
    uint32_t flags;
};

void GrMatrixIdentity(GrMatrix* out);
// out = a x b; flags a | b.
void GrMatrixMultiply(GrMatrix* out, const GrMatrix& a, const GrMatrix& b);
// out = m x R and out = R x m, R the three rows given; flags | m.flags.
void GrMatrixMultiplyRows(GrMatrix* out, const GrMatrix& m, const float row0[4],
                          const float row1[4], const float row2[4], uint32_t flags);
void GrMatrixPreMultiplyRows(GrMatrix* out, const float row0[4], const float row1[4],
                             const float row2[4], uint32_t flags, const GrMatrix& m);
// out = m x R x S x translation(v), R the three rows (flags | rowFlags)
// and S the diagonal scale (flags | scaleFlags), each step with the
// arithmetic of GrMatrixMultiplyRows and GrMatrixTranslate, so the result
// is theirs bit for bit; a null factor is left out.
void GrMatrixMultiplyRowsScaleTranslate(GrMatrix* out, const GrMatrix& m, const float (*rows)[4],
                                        uint32_t rowFlags, const CVector3* scale, uint32_t scaleFlags,
                                        const CVector3* v);
// out = m x translation(v), and out = translation(v) x m; flags kept.
void GrMatrixTranslate(GrMatrix* out, const GrMatrix& m, const CVector3& v);
void GrMatrixPreTranslate(GrMatrix* out, const CVector3& v, const GrMatrix& m);
// The general inverse in place. A determinant not above 1e-8 (mirrors
// included) gives all twelve terms 0; flags are kept either way.
void GrMatrixInvert(GrMatrix* m);
// The inverse of a rotation with uniform scale and translation, in place;
// asserts the matrix has neither non-uniform scale nor shear.
void GrMatrixInvertFast(GrMatrix* m);
void GrMatrixStrip(GrMatrix* m, uint32_t stripFlags);
// 1 without GR_MATRIX_SCALE; else the approximate length of row 0, or of
// the longest row with GR_MATRIX_NON_UNIFORM_SCALE.
float GrMatrixGetMaxScale(const GrMatrix& m);
void GrMatrixFromRows(GrMatrix* out, const float row0[4], const float row1[4],
                      const float row2[4]);
// Rows of {a, b, translation} of a 2-D mapping.
void GrMatrixFrom2dRows(GrMatrix* out, const float row0[3], const float row1[3]);
// A view from eye looking along forward (used as given, not normalised).
void GrMatrixLookTo(GrMatrix* out, const CVector3& eye, const CVector3& forward,
                    const CVector3& up);
// m (p, 1) and the 3x3 part times v.
void GrMatrixTransformPoint(CVector3* out, const GrMatrix& m, const CVector3& p);
void GrMatrixTransformVector(CVector3* out, const GrMatrix& m, const CVector3& v);
// The inverse mapping of a rigid or uniformly scaled matrix: the transposed
// 3x3 part, divided by the squared length of column 0 when the matrix is
// scaled; a non-uniformly scaled one asserts.
void GrMatrixInverseTransformPoint(CVector3* out, const GrMatrix& m, const CVector3& p);
void GrMatrixInverseTransformVector(CVector3* out, const GrMatrix& m, const CVector3& v);

// Device forms: 4x4 row-major matrices that take row vectors. GrMatrixTo4x4
// is the transpose with (0, 0, 0, 1) as last column. GrProjectionTo4x4
// takes a perspective projection whose row 2 is w (1 on the far plane) and
// gives depth z / w from 0 at w = 1/1024 (the near plane) to 1 at w = 1.
void GrMatrixTo4x4(float out[16], const GrMatrix& m);
void GrProjectionTo4x4(float out[16], const GrMatrix& m);
