// Test support for the interface's art: what a frame's content layer holds,
// read from its models (the archive art a model shows, the rectangle its
// vertices span, the corner of the image it shows).
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/file.h"
#include "engine/frame/frame.h"
#include "engine/gr/grmatrix.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"

struct UiTestExtent {
    float x0, y0, x1, y1;
    bool operator==(const UiTestExtent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const UiTestExtent& e) {
    return os << "{" << e.x0 << "," << e.y0 << "," << e.x1 << "," << e.y1 << "}";
}

// The frame system's name of an archive art file.
inline std::u16string UiTestArtName(uint32_t fileId) {
    char16_t path[4];
    FileMakeArchivePath(fileId, 0, path);
    return path;
}

inline std::vector<HGrModel> UiTestLayerModels(uint32_t frameId, unsigned layer) {
    const HGrModel* models = nullptr;
    const unsigned n = FrameContentGetModels(frameId, layer, &models);
    return std::vector<HGrModel>(models, models + n);
}

// The x and y extent of a model's vertices.
inline UiTestExtent UiTestModelBounds(HGrModel model) {
    const std::vector<float> v = GrTestModelVertices(model);
    UiTestExtent e{1e9f, 1e9f, -1e9f, -1e9f};
    for (size_t i = 0; i + 4 < v.size(); i += 5)
        e = {std::min(e.x0, v[i]), std::min(e.y0, v[i + 1]), std::max(e.x1, v[i]), std::max(e.y1, v[i + 1])};
    return e;
}

// The x and y extent of a model's vertices where its transform 0 puts them
// (for a frame's content: in the root frame).
inline UiTestExtent UiTestModelPlacedBounds(HGrModel model) {
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrModelApplyTransform(model, 0);
    const GrMatrix m = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    const std::vector<float> v = GrTestModelVertices(model);
    UiTestExtent e{1e9f, 1e9f, -1e9f, -1e9f};
    for (size_t i = 0; i + 4 < v.size(); i += 5) {
        const float x = m.m[0][0] * v[i] + m.m[0][1] * v[i + 1] + m.m[0][2] * v[i + 2] + m.m[0][3];
        const float y = m.m[1][0] * v[i] + m.m[1][1] * v[i + 1] + m.m[1][2] * v[i + 2] + m.m[1][3];
        e = {std::min(e.x0, x), std::min(e.y0, y), std::max(e.x1, x), std::max(e.y1, y)};
    }
    return e;
}

// The smallest texture coordinates of a model (its image's corner).
inline std::pair<float, float> UiTestTexCorner(HGrModel model) {
    const std::vector<float> v = GrTestModelVertices(model);
    float u = 1e9f, w = 1e9f;
    for (size_t i = 0; i + 4 < v.size(); i += 5)
        u = std::min(u, v[i + 3]), w = std::min(w, v[i + 4]);
    return {u, w};
}

// The corner of an image list's image, as UiTestTexCorner reads it.
inline std::pair<float, float> UiTestImageCorner(HFrameImageList list, unsigned index) {
    FramePoint dims{}, pos{};
    HandleClose(FrameImageListGetImage(list, index, &dims, &pos));
    return {pos.x, pos.y};
}
