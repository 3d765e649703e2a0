// The game view's screen flash and its performance overlay: a line of the
// renderer's, the network's and the game server's figures, refreshed each
// second, and a graph of the sound engine's figures fed on every render.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <list>
#include <map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "base/rtl/str.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "net/msg/msgqueue.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/game/gmhud.h"
#include "qv/ui/game/gmoverlay.h"

namespace gmperf {

// The flash: a solid colour over the whole view.
constexpr uint32_t FLASH_MATERIAL_FLAGS = 7;
constexpr uint32_t FLASH_TEXTURE_FLAGS = 18;
constexpr unsigned FLASH_LAYER = 8;
// One material per live flash frame, keyed by frame id; the create message adds the entry and the
// destroy message closes the handle before erasing it, so the map owns what it holds.
std::map<uint32_t, HGrMaterial> s_flashes;

// The overlay's line.
constexpr uint32_t TEXT_FIGURES = 1115;
constexpr uint32_t TEXT_NAMED_VALUE = 1864;
constexpr unsigned TEXT_LAYER = 6;
constexpr uint32_t TEXT_COLOR = 0xFFFFFFFF;
constexpr uint32_t TEXT_FLAGS = 16;
constexpr float UPDATE_SECONDS = 1.0f;

// One overlay's text in two stages: the coded line handed to the decoder, and the readable line
// that comes back in a decoded-text message. Drawing uses the second, so an overlay shows no text
// until that message arrives.
struct PerfFrame {
    uint32_t frameId = 0;
    CArray<char16_t> text;     // coded
    CArray<char16_t> decoded;  // as shown
};
std::list<PerfFrame> s_frames;
HGrPerfGraph s_graph;

constexpr unsigned SERIES = 5;
// Order matters: the position here is also the index Render passes to SndGetStat and the index of
// the series' colour below.
const char16_t* const SERIES_NAMES[SERIES] = {u"Sounds", u"Streams", u"Scripts", u"Memory", u"Cache Misses"};
constexpr uint32_t SERIES_COLORS[SERIES] = {0xFF00FF00, 0xFFFFFF40, 0xFF8080FF, 0xFFFF0000, 0xFFFF00FF};
constexpr float SERIES_RANGE[2] = {0, 100};
constexpr unsigned STAT_MEMORY = 3;
constexpr float MEBIBYTE = 1024.0f * 1024.0f;

PerfFrame* Find(uint32_t frameId) {
    for (PerfFrame& frame : s_frames)
        if (frame.frameId == frameId)
            return &frame;
    return nullptr;
}

// Copies the bits rather than converting the value, since the graph is given its floats as words:
// 1.0f gives 0x3F800000, not 1.
uint32_t FloatWord(float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// A null text leaves the array with a count of 0, while an empty string still leaves its
// terminator and a count of 1; callers test the count to tell whether a text was given.
void CopyText(CArray<char16_t>* to, const char16_t* text) {
    to->Clear();
    if (!text)
        return;
    const size_t length = StrLen(text);
    to->SetCount(unsigned(length + 1));
    std::copy(text, text + length + 1, to->Ptr());
}

// Re-arms itself after each run, and lets the chain end once the last overlay has gone or no event
// context is active.
void UpdateTimer(const EventHdr*, const void*) {
    GmPerfUpdateText();
    if (!s_frames.empty() && EventContextGetActive())
        EventTimerAdd(UPDATE_SECONDS, UpdateTimer, 0);
}

void Create(uint32_t frameId) {
    FrameSetMouseFlags(frameId, 0, FRAME_MOUSE_ALL);
    FrameRegisterMsg(frameId, FRAME_MSG_RENDER);
    FrameRegisterMsg(frameId, FRAME_MSG_LANGUAGE);
    s_frames.emplace_back().frameId = frameId;
    // Only the first overlay makes the graph and starts the timer; a later one shares both and
    // gets its line at the next tick.
    if (s_frames.size() > 1)
        return;
    s_graph = GrPerfGraphCreate(u"Sounds", SERIES, SERIES_NAMES, SERIES_COLORS, SERIES_RANGE, 0, nullptr);
    // A delay of 0 brings the first line without waiting out UPDATE_SECONDS.
    if (EventContextGetActive())
        EventTimerAdd(0, UpdateTimer, 0);
}

void Destroy(uint32_t frameId) {
    s_frames.remove_if([frameId](const PerfFrame& frame) { return frame.frameId == frameId; });
    // The graph and the timer outlive this frame while another overlay still uses them.
    if (!s_frames.empty())
        return;
    if (EventContextGetActive())
        EventTimerRemove(UpdateTimer, 0);
    HandleCloseSafe(s_graph);
    // Render and GmPerfGetGraph read null as no graph, so the closed handle must not stay here.
    s_graph = nullptr;
}

// Runs for each overlay's render message, so with two overlays the one graph is fed twice.
void Render() {
    if (!s_graph)
        return;
    uint32_t values[SERIES];
    for (unsigned i = 0; i < SERIES; ++i) {
        const float stat = float(SndGetStat(i));
        // Memory is scaled down to suit the 0 to 100 range it shares with the other series: a
        // reading of 52428800 is plotted as 50.
        values[i] = FloatWord(i == STAT_MEMORY ? stat / MEBIBYTE : stat);
    }
    GrPerfGraphSetValues(s_graph, values);
}

}  // namespace gmperf

void GmPerfFormatLoad(float load, char16_t* buf, size_t chars) {
    // The load is a fraction: 0.5 becomes 50 and prints as 50.00%, the doubled percent sign giving
    // the literal one.
    StrPrintf(buf, chars, u"%.2f%%", double(load) * 100);
}

// Builds one coded line, then hands each overlay its own copy and asks for it to be decoded; the
// result arrives through FRAME_MSG_DECODED_TEXT.
void GmPerfUpdateText() {
    using namespace gmperf;
    const uint32_t traffic = std::max(MsgPerfGetRate(0), MsgPerfGetRate(1));
    CArray<char16_t> text;
    TextBuildCodedBuf(&text, TEXT_FIGURES,
                      {{TEXT_PARAM_NUM1, GrPerfGetCounter(GR_COUNTER_TRIANGLES, GR_PERIOD_LAST_FRAME)},
                       {TEXT_PARAM_NUM1 + 1, GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_WINDOW)},
                       {TEXT_PARAM_NUM1 + 2, traffic}});
    char16_t load[32];
    GmPerfFormatLoad(GcGetServerLoad(), load, std::size(load));
    TextAppendCodedBuf(&text, TEXT_NAMED_VALUE, {{TEXT_PARAM_STR1, u" SrvCpu"}, {TEXT_PARAM_STR1 + 1, load}});
    for (PerfFrame& frame : s_frames) {
        // The copy is kept so that a language change can decode the same figures again without
        // waiting for the next tick.
        CopyText(&frame.text, text.Ptr());
        FrameDecodeText(frame.frameId, 0, frame.text.Ptr());
    }
}

const char16_t* GmPerfGetText(uint32_t frameId) {
    const gmperf::PerfFrame* frame = gmperf::Find(frameId);
    return frame && frame->text.Count() ? frame->text.Ptr() : nullptr;
}

HGrPerfGraph GmPerfGetGraph() {
    return gmperf::s_graph;
}

int GmPerfProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmperf;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            Create(hdr->frameId);
            break;
        case FRAME_MSG_DESTROY:
            Destroy(hdr->frameId);
            break;
        case FRAME_MSG_RENDER:
            Render();
            break;
        case FRAME_MSG_DECODED_TEXT:
            if (PerfFrame* frame = Find(hdr->frameId)) {
                const auto* decoded = static_cast<const FrameMsgDecodedText*>(msg);
                CopyText(&frame->decoded, decoded ? decoded->text : nullptr);
                // A new line may be longer or shorter, so the frame's size is invalidated along
                // with the text layer.
                FrameInvalidateLayers(hdr->frameId, 1u << TEXT_LAYER);
                FrameInvalidateSize(hdr->frameId);
            }
            return 0;
        case FRAME_MSG_DRAW_BACKGROUND: {
            const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            const PerfFrame* frame = Find(hdr->frameId);
            ASSERT_TEXT(frame && hdr->frameId == frame->frameId, "frameId == prop->frameId");
            if ((rebuild->layers & (1u << TEXT_LAYER)) && frame->decoded.Count())
                FrameSetText(hdr->frameId, frame->decoded.Ptr(), UINT32_MAX, &rebuild->clientRect, 0,
                             FRAME_TEXT_STYLE_DEFAULT, TEXT_FLAGS, TEXT_COLOR, nullptr, nullptr, TEXT_LAYER);
            break;
        }
        case FRAME_MSG_TEXT_STYLE:
            FrameInvalidate(hdr->frameId);
            break;
        case FRAME_MSG_LANGUAGE:
            if (PerfFrame* frame = Find(hdr->frameId); frame && frame->text.Count())
                FrameDecodeText(hdr->frameId, 0, frame->text.Ptr());
            break;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

int GmOverlayProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmperf;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE: {
            const auto* create = static_cast<const FrameMsgCreate*>(msg);
            ASSERT_TEXT(create && create->createParam, "msg.createParam");
            // The colour is read during creation; the pointer is not kept.
            const uint32_t color = *static_cast<const uint32_t*>(create->createParam);
            s_flashes[hdr->frameId] = GrMaterialCreateSolidColorFlags(color, FLASH_MATERIAL_FLAGS, FLASH_TEXTURE_FLAGS);
            FrameSetMouseFlags(hdr->frameId, 0, FRAME_MOUSE_ALL);
            break;
        }
        case FRAME_MSG_DESTROY:
            if (auto it = s_flashes.find(hdr->frameId); it != s_flashes.end()) {
                HandleCloseSafe(it->second);
                s_flashes.erase(it);
            }
            break;
        case FRAME_MSG_DRAW_BACKGROUND: {
            const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
            auto it = s_flashes.find(hdr->frameId);
            // A null material draws nothing, as does a rebuild that leaves out the flash's layer.
            if (it != s_flashes.end() && it->second && (rebuild->layers & (1u << FLASH_LAYER)))
                FrameContentAddMaterial(hdr->frameId, &rebuild->clientRect, it->second, {0, 0}, {1, 1}, FLASH_LAYER,
                                        nullptr);
            break;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

HGrMaterial GmOverlayGetMaterial(uint32_t frameId) {
    auto it = gmperf::s_flashes.find(frameId);
    return it == gmperf::s_flashes.end() ? nullptr : it->second;
}
