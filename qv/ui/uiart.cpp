#include "qv/ui/uiart.h"

#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"

namespace {

constexpr unsigned BANNER_TEXTURE_FLAGS = 0x20;
constexpr unsigned BANNER_TEXTURE_OP = 7;
constexpr unsigned BANNER_LAYER_FLAGS = 18;
constexpr unsigned BANNER_MATERIAL_FLAGS = 0x3E0;
constexpr float CAP_SPAN = 0.75f;  // of the texture's width, for a 384-wide cap

}  // namespace

void UiArtSetBannerModel(uint32_t frameId, float width, float height, unsigned layer) {
    char16_t path[4];
    FileMakeArchivePath(UI_ART_BANNER_FILE_ID, 0, path);
    HGrTexture texture = GrTextureCreateFromFile(path, BANNER_TEXTURE_FLAGS);
    if (!texture) {
        LogMsg(2, "UiArt: the banner art %u cannot be read", UI_ART_BANNER_FILE_ID);
        return;
    }
    HGrMaterial material = GrMaterialCreate(1, &texture, &BANNER_TEXTURE_OP, &BANNER_LAYER_FLAGS,
                                            nullptr, nullptr, BANNER_MATERIAL_FLAGS, 0);
    HandleClose(texture);
    if (!material)
        return;

    float cap = UI_ART_BANNER_CAP, span = CAP_SPAN;
    if (width - UI_ART_BANNER_CAP < UI_ART_BANNER_CAP) {
        // A narrow banner: the caps meet in the middle and keep the art's
        // scale, so they show only the part of it that fits.
        cap = width / 2;
        span = CAP_SPAN * cap / UI_ART_BANNER_CAP;
    }
    const float xs[4] = {FrameRoundToPixel(0), cap, width - cap, FrameRoundToPixel(width)};
    const float us[4] = {1.0f / 1024.0f, span, span, 0.0f};
    const float top = FrameRoundToPixel(height);
    const float bottom = FrameRoundToPixel(height - UI_ART_BANNER_HEIGHT);
    float vertices[8 * 5];
    for (unsigned column = 0; column < 4; ++column) {
        float* v = vertices + column * 10;
        const float row[2][5] = {{xs[column], top, 0, us[column], 1.0f / 256.0f},
                                 {xs[column], bottom, 0, us[column], 255.0f / 256.0f}};
        for (unsigned i = 0; i < 10; ++i)
            v[i] = row[i / 5][i % 5];
    }
    static const uint16_t s_indices[18] = {0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3, 4, 6, 7, 4, 7, 5};
    HGrGeoset geoset = GrGeosetCreate(8, GR_VERTEX_POS_UV, vertices, 18, s_indices, 0);
    HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
    HandleClose(geoset);
    HandleClose(material);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(model, 0);
    FrameContentSetModels(frameId, 1, &model, layer);
    HandleClose(model);
}
