// The device transforms: the current projection, view, world and texture
// matrices that models and text are placed with.
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grpriv.h"

namespace {

float s_transforms[GR_TRANSFORMS][16];  // the current transforms

void SetIdentity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1;
}

}  // namespace

void GrTransformIdentity(unsigned transform) {
    ASSERT(transform < GR_TRANSFORMS);
    SetIdentity(s_transforms[transform]);
}

void GrTransformScaleTranslate(unsigned transform, const float scale[3], const float translate[3]) {
    ASSERT(transform < GR_TRANSFORMS);
    float* m = s_transforms[transform];
    SetIdentity(m);
    m[0] = scale[0];
    m[5] = scale[1];
    m[10] = scale[2];
    m[12] = translate[0];
    m[13] = translate[1];
    m[14] = translate[2];
}

void GrTransformTranslate(unsigned transform, const float translate[3]) {
    ASSERT(transform < GR_TRANSFORMS);
    float* m = s_transforms[transform];
    m[12] += translate[0];
    m[13] += translate[1];
    m[14] += translate[2];
}

void GrTransformAxes(unsigned transform, const float xAxis[4], const float yAxis[4],
                     const float zAxis[4]) {
    ASSERT(transform < GR_TRANSFORMS);
    const float* rows[3] = {xAxis, yAxis, zAxis};
    // Row vectors: the factor's column i is row i's terms, its last row the
    // translations.
    float factor[16] = {};
    for (unsigned i = 0; i < 3; ++i) {
        for (unsigned j = 0; j < 3; ++j)
            factor[j * 4 + i] = rows[i][j];
        factor[12 + i] = rows[i][3];
    }
    factor[15] = 1;
    float* m = s_transforms[transform];
    float product[16];
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) {
            float sum = 0;
            for (unsigned k = 0; k < 4; ++k)
                sum += factor[r * 4 + k] * m[k * 4 + c];
            product[r * 4 + c] = sum;
        }
    std::memcpy(m, product, sizeof product);
}

void GrTransformPerspective(unsigned transform, float fovY, float farDistance, float aspect) {
    ASSERT(transform < GR_TRANSFORMS);
    ASSERT(aspect > 0 && farDistance > 1 && fovY > 0 && fovY < 3.1415927f);
    const float nearDistance = 1.0f;
    const float yScale = 1.0f / std::tan(fovY / 2);
    float* m = s_transforms[transform];
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = yScale / aspect;
    m[5] = yScale;
    m[10] = farDistance / (farDistance - nearDistance);
    m[11] = 1;
    m[14] = -nearDistance * farDistance / (farDistance - nearDistance);
}

void GrTransformLookAt(unsigned transform, const float eye[3], const float target[3],
                       const float up[3]) {
    ASSERT(transform < GR_TRANSFORMS);
    auto normalize = [](float v[3]) {
        float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length <= 0)
            return false;
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
        return true;
    };
    auto cross = [](const float a[3], const float b[3], float out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const float a[3], const float b[3]) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    float x[3], y[3];
    if (!normalize(z))
        return;
    cross(up, z, x);
    if (!normalize(x))
        return;
    cross(z, x, y);
    float* m = s_transforms[transform];
    const float rows[4][4] = {{x[0], y[0], z[0], 0},
                              {x[1], y[1], z[1], 0},
                              {x[2], y[2], z[2], 0},
                              {-dot(x, eye), -dot(y, eye), -dot(z, eye), 1}};
    std::memcpy(m, rows, sizeof rows);
}

const float* GrTransformGet(unsigned transform) {
    ASSERT(transform < GR_TRANSFORMS);
    return s_transforms[transform];
}

const float* GrTransformGetWorld() {
    return s_transforms[GR_TRANSFORM_WORLD];
}

const float* GrTransformGetTexture() {
    return s_transforms[GR_TRANSFORM_TEXTURE];
}
