/*
 * Runs the loading screen from its frame messages. Creation sets the frame rate metric, builds the
 * background, restarts the downloads and adds the texts and the progress bar; each tick then polls
 * the connection address and the download progress and refreshes what changed. LOADING_MSG_END
 * starts a fade and stops the refreshing, and destruction puts the metric back and ends the
 * tracking. The state lives in statics shared by these steps, so only one screen may exist at a
 * time, which s_count asserts.
 */
#include "qv/ui/loading/loading.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/time.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/map/map.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/const/constmission.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictlprogress.h"
#include "qv/ui/uiart.h"

namespace {

constexpr uint32_t BAND_FILE_ID = 205453;
constexpr uint32_t NO_SNAPSHOT_MISSION = 855;
constexpr unsigned METRIC_FRAME_RATE = 3;  // graphics metric kept at 60 while loading
constexpr uint32_t LOADING_RATE = 60;

constexpr int32_t SERVER_TEXT_STYLE = 2;
constexpr int32_t MISSION_TEXT_STYLE = 8;
constexpr uint32_t ALL_MOUSE_FLAGS = 0xFFFFFFFF;
constexpr uint32_t GR_CAPS_READ_FRAME = 0x80000;  // the rendered frame can be read back
constexpr float SNAPSHOT_FOV = 1.3089970f;        // 75 degrees
constexpr float SNAPSHOT_DISTANCE = 48000.0f;
constexpr uint32_t SNAPSHOT_TEXTURE_MAX = 1024;

// FLAG_BUILT holds from Create to Destroy and lets LOADING_MSG_END start the fade; FLAG_CLOSING is
// set by that message and makes Tick return at once.
enum : uint32_t { FLAG_BUILT = 1, FLAG_CLOSING = 2 };

unsigned s_count;
uint32_t s_frame;
uint32_t s_flags;
uint32_t s_missionId;
bool s_missionValid;  // s_missionId names a mission
// The frame rate metric as Create found it, for Destroy to put back.
uint32_t s_savedMetric;
// The signature of the progress last shown; while it stays the same, Tick leaves the bar and the
// texts alone.
uint32_t s_lastSignature;
uint32_t s_lastUpdateMs;

uint32_t Child(uint32_t code) {
    return FrameGetChild(s_frame, code);
}

// A material of one textured layer; null (logged) when the picture cannot
// be read.
HGrMaterial PictureMaterial(uint32_t fileId, unsigned textureFlags, unsigned layerFlags) {
    HGrMaterial material = UiArtMaterial(fileId, textureFlags, layerFlags);
    if (!material)
        LogMsg(2, "Loading: picture %u cannot be read", fileId);
    return material;
}

// The next power of two at or above v (v itself when it is one), at most
// SNAPSHOT_TEXTURE_MAX.
uint32_t SnapshotSide(uint32_t v) {
    // For 800 the highest bit is 9, so the side is 1 << 10 = 1024; 512 is a power of two and
    // stays; 1920 would give 2048 and is cut to 1024.
    uint32_t side = (v & (v - 1)) ? 1u << (MathHighBitPos(v) + 1) : v;
    return side < SNAPSHOT_TEXTURE_MAX ? side : SNAPSHOT_TEXTURE_MAX;
}

// Draws the map from its stored view into the device's frame, reads the
// frame back and makes a texture of it. False (and nothing made) when the
// device cannot read frames back or has no screen size.
bool TakeSnapshot(HGrTexture* texture, CtlPicture* picture) {
    if (!(GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) & GR_CAPS_READ_FRAME))
        return false;
    CVector3 eye, target;
    MapGetCameraStart(&eye, &target);
    const uint32_t w = GrDeviceGetMetric(nullptr, GR_METRIC_WIDTH);
    const uint32_t h = GrDeviceGetMetric(nullptr, GR_METRIC_HEIGHT);
    // Tested before anything is hidden or allocated, so this return has nothing to undo; it also
    // keeps the aspect ratio below from dividing by zero.
    if (!w || !h)
        return false;
    const CVector3 up{0, 0, -1};
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspective(GR_TRANSFORM_PROJECTION, SNAPSHOT_FOV, SNAPSHOT_DISTANCE,
                           float(w) / float(h), GR_PERSPECTIVE_VERTICAL);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, up);
    // Keeps the agents out of the picture. No return may be added between here and AvAgentsShow,
    // or they would stay hidden.
    AvAgentsHide();
    MapRenderSnapshot(eye, target, up, nullptr);
    // The flush stands between the drawing and the read-back so that the frame read holds what was
    // just drawn.
    GrDeviceFlush(nullptr);
    uint8_t** frame = GrImageAlloc(GR_FORMAT_ARGB8888, {w, h}, 1, nullptr);
    GrDeviceReadFrame(nullptr, GR_FORMAT_ARGB8888, {w, h}, reinterpret_cast<uint32_t*>(frame[0]));
    // A 1920 x 1080 screen becomes a 1024 x 1024 texture. The picture still reports 1920 x 1080 as
    // its size, so the proportions survive the scaling.
    const uint32_t tw = SnapshotSide(w), th = SnapshotSide(h);
    uint8_t** scaled = GrImageAlloc(GR_FORMAT_ARGB8888, {tw, th}, 1, nullptr);
    GrImageScale(scaled[0], nullptr, GR_FORMAT_ARGB8888, {tw, th}, frame[0], nullptr,
                 GR_FORMAT_ARGB8888, {w, h}, 1.0f);
    // The scaled image is handed over (its layout is the texture's own).
    *texture = GrTextureCreate(scaled, GR_FORMAT_ARGB8888, {tw, th}, 1,
                               0x30 | GR_TEXTURE_TRANSFER_OWNERSHIP);
    // Only the screen-sized copy is freed: the scaled one now belongs to the texture, and freeing
    // it here would release it twice.
    GrImageFree(frame);
    AvAgentsShow();
    *picture = CtlPicture{nullptr, 1.0f, 1.0f, 0.0f, 0.0f, float(w), float(h)};
    return *texture != nullptr;
}

// Replaces the background child and gives it a snapshot of the map or, where none is wanted or
// none could be made, the region's picture.
void BuildBackground(bool snapshot) {
    if (uint32_t old = Child(LOADING_CHILD_BACKGROUND))
        FrameDestroy(old);
    uint32_t id = FrameCreate(s_frame, 0x2080, LOADING_CHILD_BACKGROUND, CtlImgProc, nullptr);
    FrameSetDepth(id, -1);
    FrameSetHideWithInterface(id, 0);
    HGrTexture texture = nullptr;
    CtlPicture picture{};
    // Mission 855 gets the region's picture even when a snapshot is requested. For any other
    // mission the snapshot draws the map, which must therefore be loaded already.
    if (snapshot && s_missionId != NO_SNAPSHOT_MISSION) {
        ASSERT_TEXT(MapIsLoaded(), "MapIsLoaded()");
        // The result can be ignored: the texture is written only in the last step, so after an
        // early return it is still null and the region's picture is used.
        TakeSnapshot(&texture, &picture);
    }
    if (!texture) {
        // The region's picture: a 1024 x 768 image in a 1024 x 512 texture.
        uint32_t region = s_missionValid ? ConstMissionGetClientData(s_missionId)->region : 0;
        texture = UiArtTexture(LoadingRegionPicture(region), 0x10);
        // The frame made above stays without a picture, and the rest of the screen is built as
        // usual.
        if (!texture) {
            LogMsg(2, "Loading: picture %u cannot be read", LoadingRegionPicture(region));
            return;
        }
        // The picture starts half a texel in and spans one texel less than the texture, so across
        // it runs from 0.5 / 1024 to 1023.5 / 1024, half a texel inside either edge.
        picture = CtlPicture{nullptr, 1.0f - 1.0f / 1024.0f, 1.0f - 1.0f / 512.0f, 0.5f / 1024.0f,
                             0.5f / 512.0f, 1024.0f, 768.0f};
    }
    static const unsigned s_bufferOp = 7, s_stageCount = 1, s_stageValue = 9, s_colorOp = 0,
                          s_alphaOp = 0, s_stageWord = 0x20612;
    // Built from the texture itself and not through PictureMaterial, which needs a file id that a
    // snapshot does not have.
    picture.material = GrMaterialCreatePasses(1, &s_bufferOp, &s_stageCount, 1, &s_stageValue, &texture,
                                              &s_colorOp, &s_alphaOp, &s_stageWord, nullptr, nullptr,
                                              0x3E0, 0);
    // Whichever branch made the texture, one reference is held here. It is dropped only once the
    // material has been made from it, and the material's own only after the image frame has been
    // sent the picture.
    HandleClose(texture);
    ASSERT_TEXT(GrDeviceValidateMaterial(nullptr, picture.material),
                "GrDeviceValidateMaterial(NULL, img.material)");
    FrameSendMsg(id, CTL_MSG_IMAGE, &picture, nullptr);
    HandleClose(picture.material);
}

// Adds the children that lie over the background. The form is applied last, when all of them
// exist.
void BuildScreen() {
    // The mission's data is looked up only for a valid id; otherwise the name is null and the
    // child is created without text.
    const char16_t* name =
        s_missionValid ? TextBuildCodedId(ConstMissionGetClientData(s_missionId)->nameTextId) : nullptr;
    uint32_t mission = FrameCreate(s_frame, 0x24000, LOADING_CHILD_MISSION, CtlTextProc,
                                   const_cast<char16_t*>(name), u"Mission");
    FrameSetDepth(mission, 1);
    FrameSetTextStyle(mission, MISSION_TEXT_STYLE);
    uint32_t white = 0xFFFFFFFF;
    FrameSendMsg(mission, CTLTEXT_MSG_SET_COLOR, &white, nullptr);
    uint32_t bar = FrameCreate(s_frame, 0x2100, LOADING_CHILD_PROGRESS, UiCtlProgressActionProc, nullptr);
    FrameSetDepth(bar, 1);
    FrameSendMsg(bar, UI_CTL_PROGRESS_MSG_ACTION_SKIN, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    static const uint32_t s_textStyles[2] = {0x80100, 0x8100};
    // The second text gets the code LOADING_CHILD_PHASE + 1, which has to equal
    // LOADING_CHILD_FILES, the code Layout and Tick find it by. Both texts start with 680, the one
    // Tick uses for the connecting phase.
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t text = FrameCreate(s_frame, s_textStyles[i], LOADING_CHILD_PHASE + i, CtlTextProc,
                                    const_cast<char16_t*>(TextBuildCodedId(680)));
        FrameSetDepth(text, 1);
        CtlSendValue75(text, 8);
    }
    FrameCreate(s_frame, 0x80, LOADING_CHILD_BANNER, LoadingBannerProc, nullptr);
    HGrMaterial band = PictureMaterial(BAND_FILE_ID, 0x30, 0x112);
    CtlPicture picture{band, 1.0f, 1.0f, 0.0f, 0.0f, 8.0f, 32.0f};
    // Created even when its picture is missing, because Layout positions this child in any case.
    FrameCreate(s_frame, 0x100, LOADING_CHILD_BAND, CtlImgProc, band ? &picture : nullptr);
    if (band)
        HandleClose(band);
    FrameApplyForm(s_frame, u"Loading");
}

void Create(const FrameMsgHdr* hdr, const LoadingRequest* request) {
    ASSERT_TEXT(!s_count, "!count++");
    ++s_count;
    ASSERT(request);
    // The screen takes no mouse input: what lies under it keeps none either.
    FrameSetMouseFlags(hdr->frameId, 0, ALL_MOUSE_FLAGS);
    // Has to be read before the two writes below, or Destroy would put the loading rate back
    // instead of the earlier one.
    s_savedMetric = GrDeviceGetModeMetric(nullptr, 2, METRIC_FRAME_RATE);
    GrDeviceSetModeMetric(nullptr, 0, METRIC_FRAME_RATE, LOADING_RATE);
    GrDeviceSetModeMetric(nullptr, 2, METRIC_FRAME_RATE, LOADING_RATE);
    // Starts hidden; Tick fills it in and shows it once there is an address.
    uint32_t server = FrameCreate(hdr->frameId, FRAME_STYLE_HIDDEN, LOADING_CHILD_SERVER, CtlTextProc,
                                  nullptr, u"ServerIp");
    FrameSetDepth(server, 2);
    FrameSetTextStyle(server, SERVER_TEXT_STYLE);
    uint32_t grey = 0xFF7F7F7F;
    FrameSendMsg(server, CTLTEXT_MSG_SET_COLOR, &grey, nullptr);
    // Child and both build functions work on s_frame, so it must be set before the first of them
    // is called.
    s_frame = hdr->frameId;
    s_flags = FLAG_BUILT;
    s_missionId = request->missionId;
    // The id comes from the game server: one that names no mission shows
    // no name over region 0's picture.
    s_missionValid = ConstMissionIsValid(s_missionId);
    if (!s_missionValid)
        LogMsg(2, "Loading: mission %u does not exist", s_missionId);
    BuildBackground(request->snapshot != 0);
    FrameRegisterMsg(s_frame, FRAME_MSG_TICK);
    // Cancelling comes first: done after the request, it would take the new manifest download with
    // it.
    DownloadCancelAll();
    DownloadRequestManifestBase();
    s_lastSignature = 0;
    // Paired with DownloadTrackEnd in Destroy.
    DownloadTrackBegin(request->frozen != 0, true);
    BuildScreen();
}

// Undoes what Create set up outside the frame: the metric, the download tracking and the tick
// registration.
void Destroy() {
    ASSERT_TEXT(s_count == 1, "!--count");
    --s_count;
    GrDeviceSetModeMetric(nullptr, 0, METRIC_FRAME_RATE, s_savedMetric);
    GrDeviceSetModeMetric(nullptr, 2, METRIC_FRAME_RATE, s_savedMetric);
    DownloadTrackEnd();
    FrameUnregisterMsg(s_frame, FRAME_MSG_TICK);
    // Cleared only now, since unregistering the tick still needs the frame id.
    s_frame = 0;
    s_flags = 0;
}

// Places the children in proportion to the client area. With a height of 768 the bar starts at y =
// 16 and the band covers 0 to 100; the bar is offered 80 percent of the width and centred by the
// size it answers with.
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
    // Phase text and file count share one row, at the left and right ends of the bar. With x =
    // 100, a bar of 800 and a phase text of 500, a count of 250 fits (600 <= 650), while one of
    // 350 would overlap (600 > 550) and is hidden.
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
    // The shown state doubles as the "done" mark: the address is asked for on every tick until the
    // text is shown, and not again after that.
    if (!FrameIsShown(server)) {
        SocketAddr addr;
        MissionCliGetConnectAddress(&addr);
        // A first byte of 0 is taken as no address yet, and the next tick tries again.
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
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 5 it gives 21
    // ms. A change that comes too soon is not lost, because s_lastSignature is left as it was and
    // a later tick still sees the difference.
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
            // The amount is rounded down and the rate to the nearest: 1535 bytes give a rate of 1,
            // 1536 give 2.
            uint32_t kb = bytes >> 10, kbRate = (rate + 512) >> 10;
            // From 1000 KB on, the amount is split into a whole part and one decimal, cut and not
            // rounded: 2600000 bytes are 2539 KB, passed as 2 and 5.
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
    // 0xFFFFFFFF is not a count to display; text 1 takes its place.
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
    // An index past the table falls back to the first picture: region 26 gives 369352, region 27
    // gives 134761.
    return region < 27 ? s_pictures[region] : s_pictures[0];
}

// Connects the frame's messages to the functions above. The statics are valid only between the
// create and destroy messages.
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
            // Set ahead of the fade, so the texts and the bar stand still while the screen
            // disappears. The frame itself is not destroyed here.
            s_flags |= FLAG_CLOSING;
            if (s_flags & FLAG_BUILT)
                FrameFadeOpacity(hdr->frameId, 1.0f, 0.0f, LOADING_FADE_SECONDS, 1);
            break;
        default:
            break;
    }
    return 0;
}

// The banner keeps no state of its own: each request to draw its background passes the size from
// that message on to the banner model, so a resized banner gets a model that fits.
int LoadingBannerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    (void)out;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            FrameSetMouseFlags(hdr->frameId, 0, ALL_MOUSE_FLAGS);
            break;
        case FRAME_MSG_DRAW_BACKGROUND: {
            const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            UiArtSetBannerModel(hdr->frameId, rebuild->width, rebuild->height, 0);
            break;
        }
        default:
            break;
    }
    return 0;
}
