// The frame system's event side: its start on a graphics device, the tick
// (smoothed elapsed time), the render sequence, and the handlers that pass
// the cursor, text-input, posted-message and window-size events on.
//
// Tick smoothing: ticks under 0.25 s move a running average by 1/8 of the
// difference, and the elapsed time handed to the frames is that average
// plus 1/8 of a carry, the carry keeping what the smoothed times still owe
// the real ones; so the smoothed times sum to the real time less the
// carry. A longer tick passes through with the whole carry.
//
// The render sequence, in this order: broadcast FRAME_MSG_UPDATE, the
// frame timers, (nothing further while the window has no usable size: the
// time accumulates for the first render once it has one) the layout pass,
// the mouse re-test, device validation, broadcast FRAME_MSG_RENDER, content
// fades and rebuilds, the hardware cursor, a pending depth clear, the
// render cache's draw, the software cursor, the playback capture,
// broadcast FRAME_MSG_RENDER_DONE and the device's end of frame.
//
// Capture: a playback run with a "Capture" folder beside the current
// directory renders at 640 x 480 (mode 1) and writes every rendered frame
// as "Capture/%08u.bmp", numbered from 0.
//
// Handlers are registered only when the frame system starts inside an
// event context; started outside one (tests of the tree alone) it is driven
// by plain calls.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"

namespace {

constexpr Coord2u CAPTURE_DIMS{640, 480};
constexpr char16_t CAPTURE_FOLDER[] = u"Capture";

float s_average = 0.03f;    // the running average of short ticks
float s_carry;              // what the smoothed times still owe the real ones
float s_elapsed;            // the smoothed elapsed seconds of the last tick
float s_raw;                // the raw elapsed seconds of the last tick
float s_renderAccum;        // render time gathered while the window had no size
bool s_rootSizeValid;
bool s_depthClearPending;
uint8_t** s_captureBits;    // ARGB 8888, 640 x 480
uint8_t** s_bufferBits;     // RGB 888, 640 x 480
uint32_t s_captureCounter;

template <class T>
bool SysReadPayload(const EventHdr* hdr, const void* data, T* out) {
    if (hdr->bytes != sizeof(T) || !data) {
        LogMsg(2, "Frame: event %u with %u bytes ignored", hdr->id, hdr->bytes);
        return false;
    }
    std::memcpy(out, data, sizeof(T));
    return true;
}

void Capture(HGrDevice device) {
    char16_t name[32];
    StrPrintf(name, 32, u"%08u.bmp", s_captureCounter++);
    char16_t path[MAX_PATH];
    PathCombine(path, CAPTURE_FOLDER, name, MAX_PATH);
    GrDeviceReadFrame(device, GR_FORMAT_ARGB8888, CAPTURE_DIMS,
                      reinterpret_cast<uint32_t*>(s_captureBits[0]));
    GrImageBlt(s_bufferBits, nullptr, GR_FORMAT_RGB888, s_captureBits, nullptr,
               GR_FORMAT_ARGB8888, CAPTURE_DIMS, 1, 0);
    CArray<uint8_t> file;
    char host[OS_HOST_PATH_BYTES];
    if (!ImgBmpSave(s_bufferBits, nullptr, GR_FORMAT_RGB888, CAPTURE_DIMS, 1, &file) ||
        !OsHostPath(host, path, sizeof host)) {
        LogMsg(2, "Frame: capture %u not written", s_captureCounter - 1);
        return;
    }
    FILE* out = std::fopen(host, "wbe");
    bool written = out && std::fwrite(file.Ptr(), 1, file.Count(), out) == file.Count();
    if (out && std::fclose(out) != 0)
        written = false;
    if (!written)
        LogMsg(2, "Frame: capture file %s not written", host);
}

}  // namespace

void FrameSysOnTick(const EventHdr* hdr, const void* data) {
    uint32_t ms;
    if (!SysReadPayload(hdr, data, &ms))
        return;
    float raw = float(ms) / 1000.0f;
    s_raw = raw;
    float elapsed;
    if (raw < 0.25f) {
        s_average = s_average + (raw - s_average) * 0.125f;
        elapsed = s_average + s_carry * 0.125f;
        s_carry = s_carry + (raw - elapsed);
    } else {
        elapsed = raw + s_carry;
        s_carry = 0;
    }
    s_elapsed = elapsed;
    if (elapsed <= 0)
        return;
    FrameTickReleaseIds();
    FrameMsgTick msg{elapsed, raw};
    FrameBroadcastInternal(FRAME_MSG_TICK, &msg, nullptr);
}

void FrameSysOnRender(const EventHdr* hdr, const void*) {
    ASSERT_TEXT(hdr->param, "param");
    if (s_elapsed <= 0 || !FrameIsInitialized())
        return;
    FrameMsgUpdate update{s_elapsed, s_raw, hdr->param};
    FrameBroadcastInternal(FRAME_MSG_UPDATE, &update, nullptr);
    FrameTimerUpdate(s_raw);
    if (!s_rootSizeValid) {
        s_renderAccum += s_elapsed;
        return;
    }
    float renderElapsed = s_renderAccum != 0 ? s_renderAccum : s_elapsed;
    s_renderAccum = 0;
    ASSERT_TEXT(renderElapsed >= 0, "renderElapsed >= 0");
    renderElapsed = std::fmin(renderElapsed, 1.0f);
    HGrDevice device = FrameGetDevice();
    FrameLayoutPass();
    FrameMouseRetest();
    GrDeviceValidate(device);
    FrameMsgRender render{renderElapsed};
    FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    FrameContentUpdate(renderElapsed);
    FrameCursorUpdate();
    if (s_depthClearPending) {
        GrDeviceClear(device, GR_CLEAR_DEPTH, 0);
        s_depthClearPending = false;
    }
    FrameCacheDraw(device, renderElapsed);
    FrameCursorDraw(device);
    if (s_captureBits)
        Capture(device);
    FrameBroadcastInternal(FRAME_MSG_RENDER_DONE, nullptr, nullptr);
    GrDeviceEndFrame(device);
}

void FrameSysOnCursorShow(const EventHdr* hdr, const void* data) {
    uint32_t show;
    if (SysReadPayload(hdr, data, &show))
        FrameShowCursor(show != 0);
}

void FrameSysOnImeStatus(const EventHdr* hdr, const void* data) {
    uint32_t words[3];  // x, mode, language
    if (!SysReadPayload(hdr, data, &words))
        return;
    HGrDevice device = FrameGetDevice();
    if (words[2] == 3 && words[0] == 0 &&
        GrDeviceGetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_DIALOG_MODE) == 0) {
        GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_DIALOG_MODE, 1);
        GrDeviceSetModeMetric(device, GR_MODE_FULLSCREEN, GR_METRIC_MULTISAMPLE, 0);
    }
    FrameKeyImeStatus(words[1], words[2]);
}

void FrameSysOnPosted(const EventHdr* hdr, const void* data) {
    EventDataMessage head;
    if (hdr->bytes < sizeof head || !data) {
        LogMsg(2, "Frame: posted event with %u bytes ignored", hdr->bytes);
        return;
    }
    std::memcpy(&head, data, sizeof head);
    if (head.bytes > hdr->bytes - sizeof head) {
        LogMsg(2, "Frame: posted event %u claims %u bytes, has %u", head.code, head.bytes,
               unsigned(hdr->bytes - sizeof head));
        return;
    }
    FrameMsgPosted msg{head.code, head.source, head.bytes,
                       static_cast<const uint8_t*>(data) + sizeof head};
    FrameBroadcastInternal(FRAME_MSG_EVENT_66, &msg, nullptr);
}

void FrameSysOnClientSize(const EventHdr* hdr, const void* data) {
    uint32_t size[2];
    if (!SysReadPayload(hdr, data, &size))
        return;
    // Any window with both sides is drawn, however tall against its width.
    bool valid = size[0] && size[1];
    if (s_rootSizeValid && !valid)
        s_renderAccum = 0;
    s_rootSizeValid = valid;
    if (!valid)
        return;
    FrameSetWindowSize(size[0], size[1]);
    FrameCursorWindowSized();
    s_depthClearPending = true;
}

namespace {

bool CaptureFolderExists() {
    return OsGetFileAttributes(CAPTURE_FOLDER) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

void FrameSysStart(HGrDevice device) {
    s_rootSizeValid = false;
    FrameRectSetRoot(1024, 768);
    if (!PropContextGet() || !EventContextGetActive())
        return;
    if (EventIsPlayback()) {
        FrameShowCursor(0);
        if (CaptureFolderExists()) {
            GrDeviceSetModeMetric(device, GR_MODE_HIDDEN, GR_METRIC_WIDTH, CAPTURE_DIMS.x);
            GrDeviceSetModeMetric(device, GR_MODE_HIDDEN, GR_METRIC_HEIGHT, CAPTURE_DIMS.y);
            GrDeviceSetMode(device, GR_MODE_HIDDEN);
            ASSERT(!s_captureBits);
            ASSERT(!s_bufferBits);
            s_captureBits = GrImageAlloc(GR_FORMAT_ARGB8888, CAPTURE_DIMS, 1, nullptr);
            s_bufferBits = GrImageAlloc(GR_FORMAT_RGB888, CAPTURE_DIMS, 1, nullptr);
        }
    }
    EventGrSetDevice(device);
    const struct {
        uint32_t id;
        EventHandler handler;
    } handlers[] = {
        {EVENT_TICK, FrameSysOnTick},
        {EVENT_FRAME, FrameSysOnRender},
        {EVENT_CHAR, FrameKeyOnChar},
        {EVENT_MOUSE_LOOK, FrameSysOnCursorShow},
        {EVENT_IME_CAND_OPEN, FrameKeyOnIme},
        {EVENT_IME_CAND_CLOSE, FrameKeyOnIme},
        {EVENT_IME_CAND_CHANGE, FrameKeyOnIme},
        {EVENT_IME_CHAR, FrameKeyOnIme},
        {EVENT_IME_STATUS, FrameSysOnImeStatus},
        {EVENT_IME_READING, FrameKeyOnIme},
        {EVENT_IME_READING_CLOSE, FrameKeyOnIme},
        {EVENT_IME_SELECTION, FrameKeyOnIme},
        {EVENT_IME_COMPOSITION, FrameKeyOnIme},
        {EVENT_KEY_DOWN, FrameKeyOnKeyDown},
        {EVENT_KEY_UP, FrameKeyOnKeyUp},
        {EVENT_MOUSE_RELATIVE, FrameMouseOnRelative},
        {EVENT_BUTTON_DOWN, FrameMouseOnButtonDown},
        {EVENT_MOUSE_LEAVE, FrameMouseOnLeave},
        {EVENT_MOUSE_MOVE, FrameMouseOnMove},
        {EVENT_BUTTON_UP, FrameMouseOnButtonUp},
        {EVENT_WHEEL, FrameMouseOnWheel},
        {EVENT_MESSAGE, FrameSysOnPosted},
        {EVENT_CLIENT_SIZE, FrameSysOnClientSize},
    };
    for (const auto& entry : handlers)
        EventRegisterHandler(entry.id, entry.handler, 0);
    uint32_t width, height;
    EventGetClientSize(&width, &height);
    if (width && height) {
        FrameRectSetRoot(width, height);
        s_rootSizeValid = true;
    }
}

void FrameSysStop() {
    if (s_captureBits) {
        ASSERT_TEXT(s_bufferBits, "s_bufferBits");
        GrImageFree(s_captureBits);
        GrImageFree(s_bufferBits);
        s_captureBits = s_bufferBits = nullptr;
    }
}

void FrameSysReset() {
    s_average = 0.03f;
    s_carry = 0;
    s_elapsed = s_raw = 0;
    s_renderAccum = 0;
    s_rootSizeValid = false;
    s_depthClearPending = false;
    s_captureCounter = 0;
}
