/*
 * Runs the download indicator from three frame messages: the tick follows the downloads and shows
 * or hides the icon, the one-second timer reads the pings, and the background draw adds the ping
 * picture. Tick and timer both end in UpdateTip, which rebuilds the tip from the values kept in
 * the Instance and asks for a redraw when the picture changes. Downloads are reached only through
 * s_downloads, and the tracking flags are shared by all controls. Each trackBegin is paired with
 * one trackEnd through s_tracking, whichever path ends it.
 */
#include "qv/ui/uidnstat.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uiart.h"

namespace {

constexpr uint32_t TEXT_LINE_BREAK = 2;
constexpr uint32_t TEXT_WRAP = 8;  // %str1% as its text
constexpr uint32_t TIMER_TIP = 0;
// Hidden at first to agree with iconShown = false: Tick calls FrameShow only when the wanted state
// differs from iconShown.
constexpr uint32_t ICON_STYLES = FRAME_STYLE_HIDDEN | FRAME_STYLE_PARENT_LAYOUT;
constexpr float SIZE = 16;

// Made by Create and kept as a pointer in the frame's param until FRAME_MSG_DESTROY frees it and
// sets the param to 0.
struct Instance {
    uint32_t frameId;
    Ui::CLayout layout;
    uint32_t averagePing, latestPing;
    uint32_t bytes;       // the progress last seen
    bool iconShown;
    unsigned pingImage;   // 0-2, DNSTAT_PING_NONE
    float idle;           // seconds since the progress last changed
};

HFrameImageList s_pingImages;  // the class image list
bool s_enabled;                // tracking enabled (DnStatSetEnabled)
bool s_tracking;               // the download manager tracks for us

const DnStatDownloads s_manager = {
    [] { return DownloadIsBusy(); },
    [] {
        uint32_t bytes = 0;
        DownloadGetProgress(&bytes);
        return bytes;
    },
    [] { DownloadTrackBegin(false, false); },
    [] { DownloadTrackEnd(); },
};
const DnStatDownloads* s_downloads = &s_manager;

Instance* Get(const FrameMsgHdr* hdr) {
    return reinterpret_cast<Instance*>(*hdr->param);
}

// Hiding the icon, disabling and destroying can each get here for the same tracking; the flag lets
// only the first call trackEnd.
void EndTracking() {
    if (s_tracking) {
        s_tracking = false;
        s_downloads->trackEnd();
    }
}

// The caller closes the material. A missing icon is logged and gives null, and the control is
// still created.
HGrMaterial IconMaterial() {
    HGrMaterial material = UiArtMaterial(DNSTAT_ICON_FILE_ID, 0x10, 0x180);
    if (!material)
        LogMsg(2, "DnStat: the icon %u cannot be read", DNSTAT_ICON_FILE_ID);
    return material;
}

void UpdateTip(Instance* in) {
    SocketAddr server;
    MissionCliGetConnectAddress(&server);
    CArray<char16_t> tip;
    DnStatBuildTip(&tip, GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_WINDOW), in->latestPing,
                   in->averagePing, &server, in->bytes);
    const unsigned image = DnStatPingImage(in->latestPing, in->averagePing);
    // The tip is set again on each call, but a redraw is requested only when another picture is
    // needed.
    if (image != in->pingImage) {
        in->pingImage = image;
        FrameInvalidate(in->frameId);
    }
    if (!tip.Count() || !tip[0]) {
        FrameClearTooltip(in->frameId);
        return;
    }
    // The size is in bytes, hence the factor for the 16-bit characters.
    FrameSetTooltip(in->frameId, 0, UiTipProc, tip.Ptr(), uint32_t(tip.Count() * sizeof(char16_t)));
    FrameSetTooltipPlacement(in->frameId, FRAME_TIP_ANCHOR_DEFAULT, FRAME_TIP_ALIGN_DEFAULT, {0, 0});
}

void Create(const FrameMsgHdr* hdr) {
    // An infinite idle time means "no recent progress", so a new control does not show its icon
    // for the first three seconds. The placement new is matched by the explicit destructor call
    // and MemFree on destroy.
    auto* in = ::new (MEMALLOC(sizeof(Instance), 0)) Instance{hdr->frameId, {}, 0, 0, 0, false,
                                                              DNSTAT_PING_NONE, INFINITY};
    *hdr->param = reinterpret_cast<uintptr_t>(in);
    in->layout.SetFrame(hdr->frameId);
    FrameSetMouseFlags(hdr->frameId, FRAME_MOUSE_MOTION, FRAME_MOUSE_DROP | FRAME_MOUSE_WHEEL);
    // Taken as the starting point, so that progress made before the control existed does not count
    // as a change.
    in->bytes = s_downloads->bytes();
    FrameRegisterMsg(hdr->frameId, FRAME_MSG_TICK);
    CtlPicture picture{IconMaterial(), 1, 1, 0, 0, SIZE, SIZE};
    FrameCreate(hdr->frameId, ICON_STYLES, 0, CtlImgProc, &picture);
    if (picture.material)
        HandleClose(picture.material);
    // Each timer message sets the timer again; without that the tip would be refreshed only once.
    FrameSetTimer(hdr->frameId, TIMER_TIP, 1.0f);
    UpdateTip(in);
    in->layout.BeginColumn(Ui::CLayout::H_FILL, Ui::CLayout::V_FILL, false);
    in->layout.AddFrame(0, Ui::CLayout::H_CENTER, Ui::CLayout::V_CENTER, false);
    in->layout.End();
}

void Tick(Instance* in, float elapsed) {
    in->idle += elapsed;
    bool wanted = false;
    bool changed = false;
    uint32_t bytes = in->bytes;
    if (s_enabled) {
        const bool busy = s_downloads->isBusy();
        if (!s_tracking && busy) {
            // Starts the three seconds anew, so the icon stays for a while even if the download
            // ends before any progress is seen.
            in->idle = 0;
            s_tracking = true;
            s_downloads->trackBegin();
        }
        if (s_tracking) {
            // Read after trackBegin, so the tick that starts tracking already compares the new
            // count. Any difference counts as progress, also a count that has become smaller.
            bytes = s_downloads->bytes();
            changed = bytes != in->bytes;
            wanted = changed || in->idle <= DNSTAT_IDLE_SECONDS || busy;
        }
    }
    if (wanted != in->iconShown) {
        in->iconShown = wanted;
        FrameShow(FrameGetChild(in->frameId, 0), wanted);
        if (!wanted)
            EndTracking();
    }
    // Comes after the visibility check, and the idle time restarts at 0: with steady progress the
    // icon never reaches the limit.
    if (changed) {
        in->idle = 0;
        in->bytes = bytes;
        UpdateTip(in);
    }
}

}  // namespace

unsigned DnStatPingImage(uint32_t latest, uint32_t average) {
    // A latest ping of 0 with an average above 0 still gets picture 0.
    if (!latest && !average)
        return DNSTAT_PING_NONE;
    return latest < 250 ? 0 : latest < 750 ? 1 : 2;
}

void DnStatBuildTip(CArray<char16_t>* buf, uint32_t frames, uint32_t latest, uint32_t average,
                    const SocketAddr* server, uint32_t bytes) {
    // The buffer may hold an earlier tip; the text is built from the start, not appended to it.
    buf->SetCount(0);
    TextAppendCodedBuf(buf, DNSTAT_TEXT_FRAMES, {TextParam(TEXT_PARAM_NUM1, frames)});
    auto paragraph = [&] {
        TextAppendCodedBufId(buf, TEXT_LINE_BREAK);
        TextAppendCodedBufId(buf, TEXT_LINE_BREAK);
    };
    if (latest || average) {
        paragraph();
        TextAppendCodedBuf(buf, DNSTAT_TEXT_PING, {TextParam(1, latest), TextParam(2, average)});
    }
    if (server && reinterpret_cast<const uint8_t*>(server)[0]) {
        char16_t text[32];
        // The address alone, without the port.
        SocketAddrFormat(server, text, 32, SOCKET_ADDR_FORMAT_ADDRESS);
        paragraph();
        TextAppendCodedBuf(buf, DNSTAT_TEXT_SERVER, {TextParam(TEXT_PARAM_STR1, text)});
    }
    if (bytes) {
        // Whole units, rounded down: 1023 bytes give 0 KB and 1023999 give 999 KB. From 1000 KB
        // on, megabytes are counted in thousands of KB with one digit cut off, not rounded: 12345
        // KB give 12 and 3.
        const uint32_t k = bytes / 1024;
        const char16_t* line = k < 1000 ? TextBuildCoded(DNSTAT_TEXT_KB, {TextParam(1, k)})
                                        : TextBuildCoded(DNSTAT_TEXT_MB, {TextParam(1, k / 1000),
                                                                          TextParam(2, (k / 100) % 10)});
        paragraph();
        TextAppendCodedBuf(buf, TEXT_WRAP, {TextParam(TEXT_PARAM_CODED1, line)});
    }
}

void DnStatSetDownloads(const DnStatDownloads* downloads) {
    s_downloads = downloads ? downloads : &s_manager;
}

// Disabling ends the tracking at once, but the icon goes only with the next tick. Enabling starts
// nothing by itself; a tick has to find downloads outstanding.
void DnStatSetEnabled(bool enabled) {
    s_enabled = enabled;
    if (!enabled)
        EndTracking();
}

bool DnStatIsTracking() {
    return s_tracking;
}

int DnStatEntryProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return DnStatProc(hdr, msg, out);
}

// Apart from FRAME_MSG_MEASURE, which is answered here, all messages go on to FrameDefProc after
// their own handling.
int DnStatProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CLASS_REGISTER: {
        char16_t path[4];
        FileMakeArchivePath(DNSTAT_PING_FILE_ID, 0, path);
        ASSERT_TEXT(!s_pingImages, "!s_imageList");
        s_pingImages = FrameImageListCreate(0, 7, 0, {16, 16}, {64, 16}, path, 3);
        break;
    }
    case FRAME_MSG_CLASS_UNREGISTER:
        if (s_pingImages)
            HandleClose(s_pingImages);
        // Cleared so that the class can be registered again without failing the assertion above.
        s_pingImages = nullptr;
        break;
    case FRAME_MSG_CREATE:
        Create(hdr);
        break;
    case FRAME_MSG_DESTROY:
        if (Instance* in = Get(hdr)) {
            // The tracking it started would otherwise outlive it.
            if (in->iconShown)
                EndTracking();
            *hdr->param = 0;
            in->~Instance();
            MemFree(in);
        }
        break;
    case FRAME_MSG_DRAW_BACKGROUND: {
        Instance* in = Get(hdr);
        auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        // pingImage doubles as the index into the image list, so DNSTAT_PING_NONE must be kept
        // out. Only a rebuild that includes layer bit 0 adds the picture.
        if (in && in->pingImage < DNSTAT_PING_NONE && (rebuild->layers & 1))
            FrameContentAddImage(hdr->frameId, &rebuild->frameRect, s_pingImages, in->pingImage, 0,
                                 nullptr);
        break;
    }
    case FRAME_MSG_RECT_CHANGED:
        if (Instance* in = Get(hdr)) {
            auto* rc = static_cast<const FrameMsgRectChanged*>(msg);
            FrameRectF rect{0, 0, rc->clientWidth, rc->clientHeight};
            in->layout.Arrange(&rect);
        }
        break;
    case FRAME_MSG_MEASURE:
        *static_cast<FrameMsgMeasure*>(msg)->size = FrameSize{SIZE, SIZE};
        return 0;
    case FRAME_MSG_TIMER:
        if (Instance* in = Get(hdr)) {
            FrameSetTimer(hdr->frameId, TIMER_TIP, 1.0f);
            // Read before UpdateTip, which takes both the tip's pings and the picture from the
            // Instance.
            GcGetPingStats(&in->latestPing, &in->averagePing);
            UpdateTip(in);
        }
        break;
    case FRAME_MSG_TICK:
        if (Instance* in = Get(hdr))
            Tick(in, static_cast<const FrameMsgTick*>(msg)->elapsed);
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
