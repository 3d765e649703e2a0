// The picture of a map from the mission table in a square, over the list
// background and with a caption unless the styles say otherwise.
#include <algorithm>

#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlimg.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/const/constmission.h"
#include "qv/download/download.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/controls/uictlpriv.h"

namespace {

constexpr uint32_t IMAGE_STYLES = 128, CAPTION_STYLES = 0xA4080, CAPTION_TEXT_ID = 691, CAPTION_COLOR = 0xFFE6E6E6;
constexpr uint32_t STYLE_NO_BACKGROUND = 0x1000, STYLE_NO_CAPTION = 0x2000;
constexpr uint32_t MAP_ZERO_PICTURE = 164483, NO_PICTURE_COLOR = 0xFFFF00FF;
constexpr uint32_t DOWNLOAD_PRIORITY = DOWNLOAD_FLAG_HIGH_PRIORITY;
constexpr unsigned PICTURE_OP = 7, PICTURE_LAYER_FLAGS = 402, PICTURE_MATERIAL_FLAGS = 992;
constexpr float PICTURE_SIZE = 256;

// Child 0 of the frame is the picture and child 1 the optional caption. Show finds the picture
// again by its child number, so no field holds it.
class CUiMapImage : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override {
        const uint32_t styles = FrameTestStyles(m_frameId, STYLE_NO_BACKGROUND | STYLE_NO_CAPTION);
        const uint32_t image = FrameCreate(m_frameId, IMAGE_STYLES, 0, CtlImgProc, nullptr);
        FrameSetDepth(image, 1);
        // The background is a subclass of the picture child, so with STYLE_NO_BACKGROUND that
        // child stays a plain CtlImgProc frame.
        if (!(styles & STYLE_NO_BACKGROUND))
            FrameSubclass(image, UiCtlBackgroundProc, 1);
        if (!(styles & STYLE_NO_CAPTION)) {
            const uint32_t caption = FrameCreate(m_frameId, CAPTION_STYLES, 1, CtlTextProc,
                                                 const_cast<char16_t*>(TextBuildCodedId(CAPTION_TEXT_ID)));
            FrameSetTextStyle(caption, 8);
            uint32_t color = CAPTION_COLOR;
            FrameSendMsg(caption, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
        }
        // The create parameter points to a map id, whereas UI_MAP_IMAGE_MSG_SET_MAP carries the id
        // itself in its message pointer. A null pointer or an id of MISSIONS leaves the picture
        // unset.
        const auto* mapId = static_cast<const uint32_t*>(msg->createParam);
        if (mapId && *mapId != MISSIONS)
            Show(*mapId);
        FrameSetMouseFlags(m_frameId, 0, 0xFFFFFFFF);
    }
    // The side is the lesser of the two available lengths: 300 x 200 gives 200 x 200.
    void OnMeasure(const FrameMsgMeasure* msg) override {
        const float side = std::min(msg->availWidth, msg->availHeight);
        *msg->size = FrameSize{side, side};
    }
    // Map ids come from the mission clients: beyond the table, nothing.
    void Show(uint32_t mapId) {
        const uint32_t image = FrameGetChild(m_frameId, 0);
        if (!image)
            return;
        // MISSIONS, one past the last map, stands for no map and is accepted quietly; a larger id
        // is logged first. Both send a null material instead of just returning, since an earlier
        // map may still be on show.
        if (mapId >= MISSIONS) {
            if (mapId > MISSIONS)
                LogMsg(2, "Map image: map %u out of range, nothing shown", mapId);
            CtlPicture none{nullptr, 1, 1, 0, 0, PICTURE_SIZE, PICTURE_SIZE};
            FrameSendMsg(image, CTL_MSG_IMAGE, &none, nullptr);
            return;
        }
        // Map 0 has a fixed picture and its table row is not read. In the other rows a file id of
        // 0 selects the solid colour, while a file whose texture can't be made ends in a null
        // material.
        const uint32_t fileId = mapId == 0 ? MAP_ZERO_PICTURE : ConstMissionGetClientData(mapId)->fileId;
        HGrMaterial material = fileId ? PictureMaterial(fileId) : SolidMaterial();
        CtlPicture picture{material, 1, 1, 0, 0, PICTURE_SIZE, PICTURE_SIZE};
        FrameSendMsg(image, CTL_MSG_IMAGE, &picture, nullptr);
        // This function owns one reference to the material and gives it up after the message
        // carrying the handle has returned.
        if (material)
            HandleClose(material);
    }

private:
    // Requests the file's download before opening it as a texture. Returns null when there is no
    // texture; otherwise the caller must close the material.
    static HGrMaterial PictureMaterial(uint32_t fileId) {
        DownloadRequestFiles(1, &fileId, DOWNLOAD_PRIORITY);
        HGrTexture texture = GrTextureCreateFromFile(UiCtlArtPath(fileId).path, 0);
        if (!texture)
            return nullptr;
        HGrMaterial material = GrMaterialCreate(1, &texture, &PICTURE_OP, &PICTURE_LAYER_FLAGS, nullptr, nullptr,
                                                PICTURE_MATERIAL_FLAGS, 0);
        HandleClose(texture);
        return material;
    }
    static HGrMaterial SolidMaterial() { return GrMaterialCreateSolidColorFlags(NO_PICTURE_COLOR, PICTURE_MATERIAL_FLAGS, 0); }
};

}  // namespace

int UiMapImageProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    // Without an instance the message is still answered with 1, but the map id is dropped and not
    // kept for later.
    if (hdr->msgId == UI_MAP_IMAGE_MSG_SET_MAP) {
        if (hdr->param && *hdr->param)
            static_cast<CUiMapImage*>(UiCtlInstanceGet(hdr))->Show(uint32_t(reinterpret_cast<uintptr_t>(msg)));
        return 1;
    }
    return UiCtlInstanceProc<CUiMapImage>(hdr, msg, out);
}
