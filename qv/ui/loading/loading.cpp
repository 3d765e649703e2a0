#include "qv/ui/loading/loading.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "engine/text/text.h"
#include "qv/const/constmission.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"

namespace {

constexpr uint32_t BAND_FILE_ID = 205453;
constexpr uint32_t NO_SNAPSHOT_MISSION = 855;
constexpr unsigned METRIC_FRAME_RATE = 3;  // graphics metric kept at 60 while loading
constexpr uint32_t LOADING_RATE = 60;

enum : uint32_t { FLAG_BUILT = 1, FLAG_CLOSING = 2 };

unsigned s_count;
uint32_t s_frame;
uint32_t s_flags;
uint32_t s_missionId;
uint32_t s_savedMetric;
uint32_t s_lastSignature;
uint32_t s_lastUpdateMs;

uint32_t Child(uint32_t code) {
    return FrameGetChild(s_frame, code);
}

// A material of one textured layer; null (logged) when the texture cannot
// be made.
HGrMaterial PictureMaterial(uint32_t fileId, unsigned textureFlags, unsigned layerFlags) {
    char16_t path[4];
    FileMakeArchivePath(fileId, 0, path);
    HGrTexture texture = GrTextureCreateFromFile(path, textureFlags);
    if (!texture) {
        LogMsg(2, "Loading: picture %u cannot be read", fileId);
        return nullptr;
    }
    static const unsigned s_op = 7;
    HGrMaterial material = GrMaterialCreate(1, &texture, &s_op, &layerFlags, nullptr, nullptr, 0x3E0, 0);
    HandleClose(texture);
    return material;
}

void BuildBackground() {
    if (uint32_t old = Child(LOADING_CHILD_BACKGROUND))
        FrameDestroy(old);
    uint32_t id = FrameCreate(s_frame, 0x2080, LOADING_CHILD_BACKGROUND, CtlImgProc, nullptr);
    FrameSetDepth(id, -1);
    FrameSetHideWithInterface(id, 0);
    // A snapshot of the map needs the map, which cannot be drawn yet: every
    // screen shows its region's picture.
    const uint32_t* data = ConstMissionGetClientData(s_missionId);
    HGrMaterial material = PictureMaterial(LoadingRegionPicture(data[2]), 0x10, 0x20612);
    if (!material)
        return;
    CtlPicture picture{material, 1.0f - 1.0f / 1024.0f, 1.0f - 1.0f / 512.0f, 0.5f / 1024.0f,
                       0.5f / 512.0f, 1024.0f, 768.0f};
    FrameSendMsg(id, CTL_MSG_IMAGE, &picture, nullptr);
    HandleClose(material);
}

void BuildScreen() {
    const uint32_t* data = ConstMissionGetClientData(s_missionId);
    uint32_t mission = FrameCreate(s_frame, 0x24000, LOADING_CHILD_MISSION, CtlTextProc,
                                   const_cast<char16_t*>(TextBuildCodedId(data[29])), u"Mission");
    FrameSetDepth(mission, 1);
    uint32_t white = 0xFFFFFFFF;
    FrameSendMsg(mission, CTLTEXT_MSG_SET_COLOR, &white, nullptr);
    uint32_t bar = FrameCreate(s_frame, 0x2100, LOADING_CHILD_PROGRESS, UiCtlProgressProc, nullptr);
    FrameSetDepth(bar, 1);
    FrameSendMsg(bar, UICTL_MSG_SKIN, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    static const uint32_t s_textStyles[2] = {0x80100, 0x8100};
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t text = FrameCreate(s_frame, s_textStyles[i], LOADING_CHILD_PHASE + i, CtlTextProc,
                                    const_cast<char16_t*>(TextBuildCodedId(680)));
        FrameSetDepth(text, 1);
        CtlSendValue75(text, 8);
    }
    FrameCreate(s_frame, 0x80, LOADING_CHILD_BANNER, LoadingBannerProc, nullptr);
    HGrMaterial band = PictureMaterial(BAND_FILE_ID, 0x30, 0x112);
    CtlPicture picture{band, 1.0f, 1.0f, 0.0f, 0.0f, 8.0f, 32.0f};
    FrameCreate(s_frame, 0x100, LOADING_CHILD_BAND, CtlImgProc, band ? &picture : nullptr);
    if (band)
        HandleClose(band);
    FrameApplyForm(s_frame, u"Loading");
}

void Create(const FrameMsgHdr* hdr, const LoadingRequest* request) {
    ASSERT_TEXT(!s_count, "!count++");
    ++s_count;
    ASSERT(request);
    s_savedMetric = GrDeviceGetModeMetric(nullptr, 2, METRIC_FRAME_RATE);
    GrDeviceSetModeMetric(nullptr, 0, METRIC_FRAME_RATE, LOADING_RATE);
    GrDeviceSetModeMetric(nullptr, 2, METRIC_FRAME_RATE, LOADING_RATE);
    uint32_t server = FrameCreate(hdr->frameId, FRAME_STYLE_HIDDEN, LOADING_CHILD_SERVER, CtlTextProc,
                                  nullptr, u"ServerIp");
    FrameSetDepth(server, 2);
    uint32_t grey = 0xFF7F7F7F;
    FrameSendMsg(server, CTLTEXT_MSG_SET_COLOR, &grey, nullptr);
    s_frame = hdr->frameId;
    s_flags = FLAG_BUILT;
    s_missionId = request->missionId;
    if (request->snapshot && s_missionId != NO_SNAPSHOT_MISSION)
        ASSERT_TEXT(MapIsCreated(), "MapIsCreated()");
    BuildBackground();
    FrameRegisterMsg(s_frame, FRAME_MSG_TICK);
    DownloadCancelAll();
    DownloadRequestManifestBase();
    s_lastSignature = 0;
    DownloadTrackBegin(request->frozen != 0, true);
    BuildScreen();
}

void Destroy() {
    ASSERT_TEXT(s_count == 1, "!--count");
    --s_count;
    GrDeviceSetModeMetric(nullptr, 0, METRIC_FRAME_RATE, s_savedMetric);
    GrDeviceSetModeMetric(nullptr, 2, METRIC_FRAME_RATE, s_savedMetric);
    DownloadTrackEnd();
    FrameUnregisterMsg(s_frame, FRAME_MSG_TICK);
    s_frame = 0;
    s_flags = 0;
}

void Layout(const FrameMsgRectChanged* r) {
    float w = r->clientWidth, h = r->clientHeight;
    uint32_t bar = Child(LOADING_CHILD_PROGRESS);
    FrameSize b = FrameCalcSize(bar, {0.8f * w, 0.0f});
    float x = (w - b.w) * 0.5f;
    float y = h * 0.020833334f;
    FrameSetPosition(bar, {x, y}, b);
    float top = y + b.h;
    uint32_t phase = Child(LOADING_CHILD_PHASE), files = Child(LOADING_CHILD_FILES);
    FrameSize s4 = FrameCalcSize(phase, {w, h});
    FrameSize s5 = FrameCalcSize(files, {w, h});
    FrameMove(phase, {x, top + 4});
    if (x + s4.w <= x + b.w - s5.w) {
        FrameShow(files, 1);
        FrameMove(files, {x + b.w - s5.w, top + 4});
    } else {
        FrameShow(files, 0);
    }
    FrameSetPosition(Child(LOADING_CHILD_BAND), {0, 0}, {w, h * 0.13020833f});
}

void Tick() {
    if (s_flags & FLAG_CLOSING)
        return;
    uint32_t server = Child(LOADING_CHILD_SERVER);
    if (!FrameIsShown(server)) {
        SocketAddr addr;
        MissionCliGetServerAddress(&addr);
        if (reinterpret_cast<const uint8_t*>(&addr)[0]) {
            char16_t text[32];
            SocketAddrFormat(&addr, text, 32, 0);
            CtlTextSetCodedText(server, TextBuildCoded(8, {TextParam(TEXT_PARAM_STR1, text)}));
            FrameShow(server, 1);
        }
    }
    uint32_t signature, percent, phase, bytes, rate, filesLeft;
    DownloadGetProgressDetail(&signature, &percent, &phase, &bytes, &rate, &filesLeft);
    uint32_t now = TimeGetMs();
    if (now - s_lastUpdateMs < LOADING_UPDATE_MS || signature == s_lastSignature)
        return;
    s_lastUpdateMs = now;
    s_lastSignature = signature;
    CtlSendValue75(Child(LOADING_CHILD_PROGRESS), percent);
    const char16_t* text = nullptr;
    switch (phase) {
        case DOWNLOAD_PHASE_CONNECTING:
            text = TextBuildCodedId(680);
            break;
        case DOWNLOAD_PHASE_DOWNLOADING: {
            uint32_t kb = bytes >> 10, kbRate = (rate + 512) >> 10;
            text = kb < 1000 ? TextBuildCoded(681, {TextParam(1, kb), TextParam(2, kbRate)})
                             : TextBuildCoded(682, {TextParam(1, kb / 1000), TextParam(2, (kb / 100) % 10),
                                                    TextParam(3, kbRate)});
            break;
        }
        case DOWNLOAD_PHASE_EXPANDING:
            text = TextBuildCodedId(683);
            break;
        case DOWNLOAD_PHASE_DONE:
            text = TextBuildCodedId(684);
            break;
        case DOWNLOAD_PHASE_FAILED:
            text = TextBuildCodedId(685);
            break;
        default:
            ErrAssert("No valid case for switch variable 'progress'", __FILE__, __LINE__);
    }
    CtlTextSetCodedText(Child(LOADING_CHILD_PHASE), text);
    CtlTextSetCodedText(Child(LOADING_CHILD_FILES), filesLeft == 0xFFFFFFFF
                                                        ? TextBuildCodedId(1)
                                                        : TextBuildCoded(686, {TextParam(1, filesLeft)}));
}

}  // namespace

uint32_t LoadingRegionPicture(uint32_t region) {
    static const uint32_t s_pictures[27] = {
        134761, 134767, 134771, 134773, 134769, 134763, 134775, 134765, 164522,
        164516, 164520, 164518, 205497, 205495, 205491, 205493, 205499, 283969,
        283975, 283971, 283973, 293929, 337363, 337357, 337361, 337359, 369352,
    };
    return region < 27 ? s_pictures[region] : s_pictures[0];
}

int LoadingFrameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    (void)out;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            Create(hdr, static_cast<const LoadingRequest*>(static_cast<FrameMsgCreate*>(msg)->createParam));
            break;
        case FRAME_MSG_DESTROY:
            Destroy();
            break;
        case FRAME_MSG_RECT_CHANGED:
            Layout(static_cast<const FrameMsgRectChanged*>(msg));
            break;
        case FRAME_MSG_TICK:
            Tick();
            break;
        case LOADING_MSG_END:
            s_flags |= FLAG_CLOSING;
            if (s_flags & FLAG_BUILT)
                FrameFadeOpacity(hdr->frameId, 1.0f, 0.0f, LOADING_FADE_SECONDS, 1);
            break;
        default:
            break;
    }
    return 0;
}

int LoadingBannerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    (void)hdr, (void)msg, (void)out;
    // The banner art belongs to the client shell's art helpers, which are
    // not built yet: the frame only holds the banner's place.
    return 0;
}
