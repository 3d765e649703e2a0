// Devices: the mode metrics, the settings not yet sent, the drawing state,
// the three command queues with the flush, and the frame cycle.
//
// A device is a GrIdObject of kind 1; its id is the device index that its
// commands and the callbacks carry. Everything it is asked to do becomes a
// command in one of its queues (grddi.h); IGrDeviceFlush hands the queues
// to the entry of the device's interface, 0, 1, 2 in turn. A callback that
// appends while queue q is being sent lands in queue q + 1 (sent in the
// same flush), or, while queue 2 is sent, in queue 0 (the next flush).
//
// Frames. A device is idle, in a frame, or in a frame and a sub-frame (the
// drawing state). The first drawing call starts both, sending the dirty
// settings first (command 17); a flush ends the sub-frame; the end of frame
// presents (command 15), measures the frame time and runs the per-frame
// upkeep. Settings changed outside a frame gather in the dirty mask and go
// in one command 17 at the next sub-frame start; a failed send leaves the
// mask set, so they go again.
//
// Threads: devices belong to the interactive thread (creation asserts it);
// the record takes no lock. Only the id tables are shared (grid.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/prop.h"
#include "base/rtl/space.h"
#include "base/rtl/str.h"
#include "engine/gr/fnt/fntramp.h"
#include "engine/gr/grbatch.h"
#include "engine/gr/grcube.h"
#include "engine/gr/grdebug.h"
#include "engine/gr/grdevpriv.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grmatfile.h"
#include "engine/gr/grtex.h"

namespace {

// Dirty bits that a change of the current mode's metric sets.
constexpr uint32_t s_metricDirty[GR_METRICS] = {
    DDI_DIRTY_COLOR_BITS,
    DDI_DIRTY_RESERVED1,
    DDI_DIRTY_DIALOG_MODE,
    DDI_DIRTY_FRAME_RATE_MAX,
    DDI_DIRTY_GAMMA,
    DDI_DIRTY_MULTISAMPLE,
    DDI_DIRTY_WINDOW_POSITION,
    DDI_DIRTY_WINDOW_POSITION,
    DDI_DIRTY_REFRESH,
    DDI_DIRTY_SHADER_QUALITY,
    DDI_DIRTY_SIZE,
    DDI_DIRTY_SIZE,
    DDI_DIRTY_TEXTURE_FILTER,
    DDI_DIRTY_TEXTURE_LOD,
    DDI_DIRTY_SHADER_OPTION,
    DDI_DIRTY_REFRESH,
    DDI_DIRTY_BORDERLESS | DDI_DIRTY_SIZE | DDI_DIRTY_WINDOW_POSITION,
    0,  // 17 to 25: only the back end learns these
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
};
// The mask travels to the back end in command 17, so a moved bit would change what the back end
// sees; this stops the build instead.
static_assert((DDI_DIRTY_BORDERLESS | DDI_DIRTY_SIZE | DDI_DIRTY_WINDOW_POSITION) == 0x82400);

// Holds no reference. The destructor of the device must clear it, or later null handles would lead
// to freed memory.
CGrDevice* s_default;             // the default device, null when none

}  // namespace

// A null handle stands for the default device, and asserts when there is none. The public
// functions below accept null for that reason.
CGrDevice* IGrDeviceLookup(HGrDevice device) {
    if (!device) {
        CGrDevice* ptr = s_default;
        ASSERT(ptr);
        return ptr;
    }
    return static_cast<CGrDevice*>(GrIdFromHandle(device, GR_KEY_DEVICE, DDI_DEVICE));
}

namespace {

CGrDevice* LookupId(uint32_t deviceId) {
    return static_cast<CGrDevice*>(GrIdFromId(DDI_DEVICE, deviceId));
}

// Appends a zeroed command with its size and type filled in and returns its place in the queue.
// The pointer holds only until the next append to that queue, because growing the array may move
// it, so callers fill the command at once.
void* AllocCommand(CGrDevice* ptr, unsigned queue, size_t size, uint32_t type) {
    // The back end is reading the bytes of the queue being flushed, so nothing may be added there.
    // While queue 2 runs, (2 + 1) % 3 sends the command to queue 0. Outside a flush
    // m_queueFlushing is GR_QUEUES and matches no queue.
    if (queue == ptr->m_queueFlushing)
        queue = (queue + 1) % GR_QUEUES;
    CArray<uint8_t>& bytes = ptr->m_queues[queue];
    unsigned offset = bytes.Count();
    // The upper bound keeps offset + size within 32 bits.
    ASSERT(size >= sizeof(DdiCmdHdr) && size <= UINT32_MAX - offset);
    bytes.SetCount(offset + unsigned(size));
    auto* hdr = reinterpret_cast<DdiCmdHdr*>(bytes.Ptr() + offset);
    // Fields a caller does not set reach the back end as 0.
    std::memset(hdr, 0, size);
    hdr->size = uint32_t(size);
    hdr->type = type;
    return hdr;
}

template <class Cmd>
Cmd* Append(CGrDevice* ptr, unsigned queue, uint32_t type) {
    return static_cast<Cmd*>(AllocCommand(ptr, queue, sizeof(Cmd), type));
}

// Calls the back end at once, past the queues. Flush uses it for whole queues, and the adapter
// queries and the reset for single commands that need their answer immediately.
uint32_t Execute(uint32_t interfaceId, uint32_t deviceIndex, uint32_t bytes, const void* data) {
    if (interfaceId != GR_INTERFACE_DX9 && interfaceId != GR_INTERFACE_STUB)
        ASSERT_SWITCH(interfaceId);
    return GrDdiGetEntry(interfaceId)(deviceIndex, bytes, data);
}

// Sends the queues in order and empties each one. It starts from success, so a flush with nothing
// queued returns 1. It does not touch the frame or sub-frame state; SubFrameEnd does that.
int Flush(CGrDevice* ptr) {
    // GR_QUEUES means that no flush is running; a callback that tried to flush again would stop
    // here.
    ASSERT(ptr->m_queueFlushing == GR_QUEUES);
    // The releases, wanted textures and dirty rectangles are gathered before m_queueFlushing is
    // set, so the commands they append are not redirected and go out in this same flush.
    GrIdSendReleases(ptr->m_id);
    // Queue 1 says first which textures the frame wants, then what changed
    // in textures since the last flush.
    GrIdSendWanted(ptr->m_id);
    GrTextureFlushDirtyRects();
    ptr->m_queueFlushing = 0;
    int result = 1;
    for (unsigned q = 0; q < GR_QUEUES; ++q) {
        CArray<uint8_t>& bytes = ptr->m_queues[q];
        if (bytes.Count()) {
            uint32_t answer = Execute(ptr->m_interfaceId, ptr->m_id, bytes.Count(), bytes.Ptr());
            // Nothing is lost by emptying the queue here, because AllocCommand diverted whatever
            // was appended while it ran.
            bytes.SetCount(0);  // the memory stays for the next frames
            result = answer == DDI_OK;
        }
        // After the last queue this reaches GR_QUEUES, the idle value that the assertion above
        // expects.
        ptr->m_queueFlushing = q + 1;
    }
    GrIdClearWanted(ptr->m_id);
    // The buffer ran: the queued models may change again, and the back end
    // forgot its lights.
    IGrModelReleaseQueue(ptr->m_id);
    IGrLightReleaseAllSlots();
    return result;
}

// Command 17 with the dirty mask and a flush; the mask is cleared when the
// back end took it.
int SendSettings(CGrDevice* ptr) {
    // The command joins the end of the draw queue, so commands queued earlier are run before the
    // settings are applied.
    Append<DdiCmdSettings>(ptr, GR_QUEUE_DRAW, DDI_CMD_SETTINGS)->dirty = ptr->m_dirty;
    int result = Flush(ptr);
    if (result)
        ptr->m_dirty = 0;
    return result;
}

void SendSettingsIfDirty(CGrDevice* ptr) {
    if (ptr->m_dirty)
        SendSettings(ptr);
}

// Opens the frame and sub-frame if needed; inside a sub-frame it changes nothing. After a flush in
// mid-frame the next drawing call passes here again, so settings made dirty in between are sent
// before it draws.
void FrameStart(CGrDevice* ptr) {
    ptr->m_inFrame = 1;
    if (!ptr->InSubFrame()) {
        SendSettingsIfDirty(ptr);
        ptr->m_inSubFrame = 1;
    }
}

// Leaves m_inFrame set: the frame goes on and may open further sub-frames until GrDeviceEndFrame.
int SubFrameEnd(CGrDevice* ptr) {
    int result = Flush(ptr);
    ptr->m_inSubFrame = 0;
    return result;
}

// applyNow for a setting: 1 inside a frame; outside one the dirty bit
// makes the back end apply it with the next settings command.
uint32_t ApplyNow(CGrDevice* ptr, uint32_t dirtyBit) {
    // No dirty bit is needed here, since the command itself is applied when it runs.
    if (ptr->InFrame())
        return 1;
    ptr->m_dirty |= dirtyBit;
    return 0;
}

// Stores the value for whichever mode is named, but marks only the current mode dirty. Values of
// another mode are covered when GrDeviceSetMode selects it and marks everything. The current mode
// is marked even if the value did not change.
void SetMetric(CGrDevice* ptr, unsigned mode, unsigned metric, uint32_t value, int markDirty) {
    ptr->m_metrics[mode][metric] = value;
    // One bit for each metric; the table above has 26 entries, so they fit in the 32-bit mask.
    ptr->m_valid[mode] |= 1u << metric;
    if (markDirty && mode == ptr->m_mode)
        ptr->m_dirty |= s_metricDirty[metric];
}

// A metric never set reads as 0, the same as a stored 0. DdiDeviceGetModeMetric is the one that
// tells them apart.
uint32_t ReadMetric(const CGrDevice* ptr, unsigned mode, unsigned metric) {
    return (ptr->m_valid[mode] & (1u << metric)) ? ptr->m_metrics[mode][metric] : 0;
}

// Takes the new reference before dropping the old one, so that putting the same texture in again
// cannot free it in between. A null texture empties the slot.
void HoldTexture(CIGrTexture** slot, CIGrTexture* texture) {
    if (texture)
        texture->AddRef();
    if (*slot)
        (*slot)->Release();
    *slot = texture;
}

// Sends the colour and distances of the top haze entry; the heights travel separately in
// SendHazeHeight. Both share one dirty bit, so outside a frame either marks the whole haze.
void SendHaze(CGrDevice* ptr) {
    const GrHaze& top = ptr->m_haze.Top();
    auto* haze = Append<DdiCmdHaze>(ptr, GR_QUEUE_DRAW, DDI_CMD_HAZE);
    haze->color = top.color;
    haze->nearDistance = top.nearDistance;
    haze->farDistance = top.farDistance;
    haze->applyNow = ApplyNow(ptr, DDI_DIRTY_HAZE);
}

void SendHazeHeight(CGrDevice* ptr) {
    const GrHaze& top = ptr->m_haze.Top();
    auto* height = Append<DdiCmdHazeHeight>(ptr, GR_QUEUE_DRAW, DDI_CMD_HAZE_HEIGHT);
    height->lower = top.lower;
    height->upper = top.upper;
    height->applyNow = ApplyNow(ptr, DDI_DIRTY_HAZE);
}

// Handed to the back end in the read-frame command, to copy its pixels into the caller's buffer in
// the format asked for. The destination rows are packed: 640 pixels of 32 bits give a pitch of
// 2560.
void ReadFrameConvert(void* bits, uint32_t format, uint32_t width, uint32_t height,
                      const void* sourceBits, uint32_t sourceFormat, uint32_t sourceWidth,
                      uint32_t sourceHeight, uint32_t sourcePitch) {
    const uint32_t pitch = width * ImgFmtGetBitCount(format) / 8;
    // Without a source the caller gets a zeroed image rather than old memory.
    if (!sourceBits) {
        std::memset(bits, 0, size_t(pitch) * height);
        return;
    }
    // Copies the common area without scaling. Asking for 800 x 600 from a 640 x 480 frame writes
    // 640 x 480 pixels, and the rest of the buffer keeps what it held.
    Coord2u dims{std::min(width, sourceWidth), std::min(height, sourceHeight)};
    if (!dims.x || !dims.y)
        return;
    auto* dest = static_cast<uint8_t*>(bits);
    auto* source = static_cast<uint8_t*>(const_cast<void*>(sourceBits));
    ImgBlt(&dest, nullptr, format, &pitch, &source, nullptr, sourceFormat, &sourcePitch, dims, 1,
           0, nullptr);
}

}  // namespace

CGrDevice::CGrDevice() : GrIdObject(DDI_DEVICE) {
    // The haze stack starts with one entry and GrDevicePopHaze refuses to remove the last, so
    // Top() has an entry to return.
    m_haze.Add(GrHaze{});
    for (unsigned mode = 0; mode < GR_MODES; ++mode) {
        // Shader quality is the one metric that is valid from the start, in every mode. Its 3
        // matches the fallback in IGrDeviceGetShaderQuality.
        m_metrics[mode][GR_METRIC_SHADER_QUALITY] = 3;
        m_valid[mode] = 1u << GR_METRIC_SHADER_QUALITY;
    }
    // The first frame time is measured from the creation of the device.
    m_lastFrameEnd = GrClockGetTicks();
    ++g_grDevice.deviceCount;
    static const char16_t* const s_series[] = {u"Time", u"Smooth time"};
    static const uint32_t s_colors[] = {0xFF4040FF, 0xFFFFFF00};
    static const float s_range[2] = {0, 100};
    m_frameGraph =
        IGrPerfGraphCreate(u"Frame Time (ms)", 2, s_series, s_colors, s_range, 0, nullptr);
}

// Tells the back end to destroy its side while m_id is still registered, and only then clears the
// id. The debug set, the held textures and the title are let go afterwards. GrDeviceCreate also
// ends here when the back end refuses a device.
CGrDevice::~CGrDevice() {
    IGrModelReleaseQueue(m_id);
    GrFontEndFrame();
    Append<DdiCmdHdr>(this, GR_QUEUE_DRAW, DDI_CMD_DESTROY_DEVICE);
    Flush(this);
    GrIdClearDevice(m_id);
    if (m_debug)
        m_debug->Release();
    HoldTexture(&m_cursor, nullptr);
    HoldTexture(&m_renderTarget, nullptr);
    MemFree(m_title);
    IGrPerfGraphRelease(m_frameGraph);
    if (s_default == this)
        s_default = nullptr;
    // The snapshots and the glyph colour ramps go with the last device: no
    // back end mirrors them now.
    if (--g_grDevice.deviceCount == 0) {
        GrFrustumDestroyAll();
        FontRampAge(1);
    }
}

// State shared by all devices: the device count, the chosen interface, the replaceable clock and
// the frame smoothing.
GrDeviceGlobals g_grDevice;

// Counts in units of 100 ns, so 10,000 ticks are one millisecond; GrDeviceEndFrame relies on that.
uint64_t GrClockGetTicks() {
    if (g_grDevice.clock)
        return g_grDevice.clock();
    using Ticks = std::chrono::duration<uint64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// For code outside this file that queues its own commands, such as GrDebugCreate. The type is left
// 0 for the caller to fill in, before anything else is appended.
void* GrDeviceQueueById(uint32_t deviceId, unsigned queue, size_t size) {
    ASSERT_TEXT(queue < GR_QUEUES, "type < GR_QUEUES");
    return AllocCommand(LookupId(deviceId), queue, size, 0);
}

// Unlike GrDeviceFlush, this neither starts a frame nor ends the sub-frame.
int IGrDeviceFlushById(uint32_t deviceId) {
    return Flush(LookupId(deviceId));
}

// Chooses once and remembers the answer. The stub is asked first and wins if it reports an adapter
// that is not a reference one; DX9 is asked next.
unsigned GrDeviceSelectInterface() {
    if (g_grDevice.interfaceId)
        return g_grDevice.interfaceId;
    // Set before the loop, so DX9 is also the answer when neither interface qualifies.
    g_grDevice.interfaceId = GR_INTERFACE_DX9;
    for (uint32_t interfaceId : {GR_INTERFACE_STUB, GR_INTERFACE_DX9}) {
        uint32_t flags = 0;
        DdiCmdEnumAdapter cmd{};
        cmd.size = sizeof cmd;
        cmd.type = DDI_CMD_ENUM_ADAPTER;
        cmd.flags = &flags;
        // The query may come before any device exists, and then carries index 0.
        uint32_t deviceIndex = s_default ? s_default->m_id : 0;
        if (Execute(interfaceId, deviceIndex, sizeof cmd, &cmd) == DDI_OK &&
            !(flags & DDI_ADAPTER_REFERENCE)) {
            g_grDevice.interfaceId = interfaceId;
            break;
        }
    }
    return g_grDevice.interfaceId;
}

// Makes the device and at once flushes its create command, because the back end's answer decides
// whether a handle is returned. On refusal the device is deleted and the result is null. An
// interfaceId of 0 means the one GrDeviceSelectInterface picks.
HGrDevice GrDeviceCreate(unsigned interfaceId, unsigned adapterIndex, HGrDevice templateDevice) {
    CGrDevice* source = templateDevice ? IGrDeviceLookup(templateDevice) : nullptr;
    auto* ptr = new CGrDevice;
    ptr->m_interfaceId = interfaceId ? interfaceId : GrDeviceSelectInterface();
    // A template passes on its metrics, their valid bits, the mode and its own copy of the title.
    // Haze, constants and viewport are not taken over.
    if (source) {
        std::memcpy(ptr->m_metrics, source->m_metrics, sizeof ptr->m_metrics);
        std::memcpy(ptr->m_valid, source->m_valid, sizeof ptr->m_valid);
        ptr->m_mode = source->m_mode;
        ASSERT(!ptr->m_title);
        if (source->m_title)
            ptr->m_title = StrDup(source->m_title);
    }
    GrIdSetDeviceThread();
    auto* create = Append<DdiCmdCreateDevice>(ptr, GR_QUEUE_DRAW, DDI_CMD_CREATE_DEVICE);
    create->adapter = adapterIndex;
    create->callbacks = GrDdiGetCallbacks();
    if (!Flush(ptr)) {
        delete ptr;
        return nullptr;
    }
    // The first device created becomes the default; later ones do so only through
    // GrDeviceSetDefault or once the default is gone.
    if (!s_default)
        s_default = ptr;
    ASSERT(PropIsInteractive());
    IGrDeviceSetFixedConstants(ptr);
    return HandleCreate(ptr, "HGrDevice", GR_KEY_DEVICE);
}

void GrDeviceSetDefault(HGrDevice device) {
    // A null handle resolves to the present default and so changes nothing.
    s_default = IGrDeviceLookup(device);
}

int GrDeviceExists() {
    return s_default != nullptr;
}

uint32_t GrDeviceGetDefaultId() {
    return s_default ? s_default->m_id : DDI_INVALID_ID;
}

unsigned GrDeviceGetInterfaceId(HGrDevice device) {
    return IGrDeviceLookup(device)->m_interfaceId;
}

unsigned IGrDeviceGetCount() {
    return g_grDevice.deviceCount;
}

// Clears the outputs before asking, so they are empty if the back end has no such adapter. The
// flags and video memory pointers may be null, and the description is not touched when
// descriptionChars is 0.
int GrDeviceEnumAdapter(unsigned interfaceId, unsigned adapterIndex, unsigned descriptionChars,
                        char16_t* description, uint32_t* flags, uint32_t* videoMemory) {
    if (descriptionChars)
        description[0] = 0;
    if (flags)
        *flags = 0;
    if (videoMemory)
        *videoMemory = 0;
    if (!interfaceId)
        interfaceId = GrDeviceSelectInterface();
    DdiCmdEnumAdapter cmd{};
    cmd.size = sizeof cmd;
    cmd.type = DDI_CMD_ENUM_ADAPTER;
    cmd.adapter = adapterIndex;
    cmd.descriptionChars = descriptionChars;
    cmd.description = descriptionChars ? description : nullptr;
    cmd.flags = flags;
    cmd.videoMemory = videoMemory;
    uint32_t deviceIndex = s_default ? s_default->m_id : 0;
    return Execute(interfaceId, deviceIndex, sizeof cmd, &cmd) == DDI_OK;
}

// All four outputs are required and are set to 0 first. Raising modeIndex until the result is 0
// walks through the modes.
int GrDeviceEnumMode(unsigned interfaceId, unsigned adapterIndex, unsigned modeIndex,
                     uint32_t* width, uint32_t* height, uint32_t* colorBits,
                     uint32_t* refreshRate) {
    ASSERT(width);
    ASSERT(height);
    ASSERT(refreshRate);
    ASSERT(colorBits);
    *width = *height = *colorBits = *refreshRate = 0;
    if (!interfaceId)
        interfaceId = GrDeviceSelectInterface();
    DdiCmdEnumMode cmd{};
    cmd.size = sizeof cmd;
    cmd.type = DDI_CMD_ENUM_MODE;
    cmd.adapter = adapterIndex;
    cmd.mode = modeIndex;
    cmd.width = width;
    cmd.height = height;
    cmd.colorBits = colorBits;
    cmd.refreshRate = refreshRate;
    uint32_t deviceIndex = s_default ? s_default->m_id : 0;
    return Execute(interfaceId, deviceIndex, sizeof cmd, &cmd) == DDI_OK;
}

// Outside a frame the pending settings go first. The back end may change the mode through
// DdiDeviceSetMode during that send, and the value returned includes such a change.
unsigned GrDeviceGetMode(HGrDevice device) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    if (!ptr->InFrame())
        SendSettingsIfDirty(ptr);
    return ptr->m_mode;
}

void GrDeviceSetMode(HGrDevice device, unsigned mode) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(mode < GR_MODES);
    // Each mode has its own metrics, so a real change marks everything dirty; choosing the current
    // mode again costs nothing.
    if (mode != ptr->m_mode) {
        ptr->m_mode = mode;
        ptr->m_dirty = DDI_DIRTY_ALL;
    }
}

uint32_t GrDeviceGetMetric(HGrDevice device, unsigned metric) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(metric < GR_METRICS);
    if (!ptr->InFrame())
        SendSettingsIfDirty(ptr);
    // No mode selected: nothing is set for it.
    if (ptr->m_mode >= GR_MODES)
        return 0;
    return ReadMetric(ptr, ptr->m_mode, metric);
}

uint32_t GrDeviceGetModeMetric(HGrDevice device, unsigned mode, unsigned metric) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(mode < GR_MODES);
    ASSERT(metric < GR_METRICS);
    if (!ptr->InFrame())
        SendSettingsIfDirty(ptr);
    return ReadMetric(ptr, mode, metric);
}

void GrDeviceSetModeMetric(HGrDevice device, unsigned mode, unsigned metric, uint32_t value) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(mode < GR_MODES);
    ASSERT(metric < GR_METRICS);
    // The two texture limits cannot be set from this side. DdiDeviceSetModeMetric has no such
    // check, so the back end can report them.
    ASSERT(metric != GR_METRIC_TEXTURE_MAX_CX);
    ASSERT(metric != GR_METRIC_TEXTURE_MAX_CY);
    SetMetric(ptr, mode, metric, value, 1);
}

// Sends the pending settings now and tells whether the back end took them. Nothing pending counts
// as success, and after a failure the mask remains, so the call can be repeated.
int GrDeviceValidate(HGrDevice device) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(!ptr->InSubFrame());
    if (!ptr->m_dirty)
        return 1;
    return SendSettings(ptr);
}

int GrDeviceValidateMaterial(HGrDevice device, HGrMaterial material) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    CGrMaterial* materialPtr = GrMaterialLookup(material);
    ASSERT(!ptr->InSubFrame());
    // A material that cannot draw yet is not put to the back end.
    if (!GrMaterialIsReady(materialPtr))
        return 0;
    Append<DdiCmdValidateMaterial>(ptr, GR_QUEUE_DRAW, DDI_CMD_VALIDATE_MATERIAL)
        ->materialDataId = GrMaterialGetDrawInfo(materialPtr).dataId;
    return Flush(ptr);
}

uint32_t IGrDeviceGetShaderQuality(uint32_t deviceId) {
    CGrDevice* ptr = LookupId(deviceId);
    // Without a selected mode m_mode is outside the table, so it must be checked before it is used
    // as an index.
    if (ptr->m_mode < GR_MODES && (ptr->m_valid[ptr->m_mode] & (1u << GR_METRIC_SHADER_QUALITY)))
        return ptr->m_metrics[ptr->m_mode][GR_METRIC_SHADER_QUALITY];
    return 3;
}

// Runs the queued work first, then sends the reset directly to get its own answer. The reset count
// rises whatever that answer is, and the raw answer is returned, not 1 or 0.
uint32_t GrDeviceReset(HGrDevice device) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    Flush(ptr);
    DdiCmdHdr cmd{sizeof(DdiCmdHdr), DDI_CMD_RESET};
    uint32_t answer = Execute(ptr->m_interfaceId, ptr->m_id, sizeof cmd, &cmd);
    ++ptr->m_resetCount;
    return answer;
}

unsigned GrDeviceGetResetCount(HGrDevice device) {
    return IGrDeviceLookup(device)->m_resetCount;
}

void GrDeviceSetTitle(HGrDevice device, const char16_t* title) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(title);
    size_t bytes = StrUtf8Bytes(title);
    auto* narrow = static_cast<char*>(MemAlloc(bytes, 0, __FILE__, __LINE__));
    StrToUtf8(narrow, title, bytes);
    // The old title is freed only after the new one is complete. DdiDeviceGetTitle hands out this
    // pointer, so one fetched earlier ends here.
    MemFree(ptr->m_title);
    ptr->m_title = narrow;
    ptr->m_dirty |= DDI_DIRTY_TITLE;
}

// The command carries the address of a local variable, so the flush must run it before this
// function returns. The result stays null if the back end writes nothing.
void* GrDeviceGetWindow(HGrDevice device) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(!ptr->InSubFrame());
    SendSettingsIfDirty(ptr);
    void* window = nullptr;
    Append<DdiCmdGetWindow>(ptr, GR_QUEUE_DRAW, DDI_CMD_GET_WINDOW)->window = &window;
    Flush(ptr);
    return window;
}

void GrDeviceDisableCaps(HGrDevice device, uint32_t mask) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    Append<DdiCmdDisableCaps>(ptr, GR_QUEUE_DRAW, DDI_CMD_DISABLE_CAPS)->mask = mask;
    Flush(ptr);
}

int GrDeviceWindowCommand(HGrDevice device, unsigned operation, uint32_t value1,
                          uint32_t value2) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(!ptr->InSubFrame());
    auto* cmd = Append<DdiCmdWindow>(ptr, GR_QUEUE_DRAW, DDI_CMD_WINDOW);
    cmd->operation = operation;
    cmd->value1 = value1;
    cmd->value2 = value2;
    return Flush(ptr);
}

void GrDeviceClear(HGrDevice device, unsigned flags, uint32_t color) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    // Comes first because it may flush dirty settings; the clear must be queued after that flush
    // to belong to the new sub-frame.
    FrameStart(ptr);
    // Changes the local copies of flags and colour, so the debug override is not seen by the
    // caller.
    GrDebugApplyClear(ptr->m_debug, &flags, &color);
    auto* cmd = Append<DdiCmdClear>(ptr, GR_QUEUE_DRAW, DDI_CMD_CLEAR);
    cmd->flags = flags;
    cmd->color = color;
}

void GrDeviceGetViewport(HGrDevice device, float viewport[4]) {
    std::memcpy(viewport, IGrDeviceLookup(device)->m_viewport, sizeof(float) * 4);
}

// The corners are fractions of the target from 0 to 1. An empty viewport, with equal corners, is
// allowed.
void GrDeviceSetViewport(HGrDevice device, const float viewport[4]) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT_TEXT(viewport[0] >= 0, "viewport.x0 >= 0");
    ASSERT_TEXT(viewport[1] >= 0, "viewport.y0 >= 0");
    ASSERT_TEXT(viewport[2] >= viewport[0], "viewport.x1 >= viewport.x0");
    ASSERT_TEXT(viewport[3] >= viewport[1], "viewport.y1 >= viewport.y0");
    ASSERT_TEXT(viewport[2] <= 1, "viewport.x1 <= 1");
    ASSERT_TEXT(viewport[3] <= 1, "viewport.y1 <= 1");
    std::memcpy(ptr->m_viewport, viewport, sizeof ptr->m_viewport);
    auto* cmd = Append<DdiCmdViewport>(ptr, GR_QUEUE_DRAW, DDI_CMD_VIEWPORT);
    cmd->x0 = viewport[0];
    cmd->y0 = viewport[1];
    cmd->x1 = viewport[2];
    cmd->y1 = viewport[3];
    cmd->applyNow = ApplyNow(ptr, DDI_DIRTY_VIEWPORT);
}

void GrDeviceSetClipPlanes(HGrDevice device, unsigned count, const float* planes) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(!count || planes);
    // The planes follow the command directly, 16 bytes each as four floats: three planes add 48
    // bytes. A count of 0 sends the command alone.
    auto* cmd = static_cast<DdiCmdClipPlanes*>(AllocCommand(
        ptr, GR_QUEUE_DRAW, sizeof(DdiCmdClipPlanes) + 16 * size_t(count), DDI_CMD_CLIP_PLANES));
    cmd->applyNow = ApplyNow(ptr, DDI_DIRTY_CLIP_PLANES);
    cmd->count = count;
    if (count)
        std::memcpy(cmd + 1, planes, 16 * size_t(count));
}

namespace {

// Stores the constant without queueing anything; the back end fetches the array through
// DdiDeviceGetConstants. Gaps are zeroed: setting id 5 in an empty array makes six entries, with 0
// to 4 all zero.
void PutConstant(CGrDevice* ptr, unsigned constantId, const uint32_t value[4]) {
    ASSERT(constantId < UINT32_MAX);
    if (ptr->m_constants.Count() <= constantId) {
        unsigned old = ptr->m_constants.Count();
        ptr->m_constants.SetCount(constantId + 1);
        std::memset(ptr->m_constants.Ptr() + old, 0,
                    (constantId + 1 - old) * sizeof(DdiConstant));
    }
    std::memcpy(ptr->m_constants[constantId].words, value, sizeof(DdiConstant));
}

}  // namespace

void GrDeviceSetConstant(HGrDevice device, unsigned constantId, const uint32_t value[4]) {
    PutConstant(IGrDeviceLookup(device), constantId, value);
}

void IGrDeviceSetFixedConstants(CGrDevice* ptr) {
    // Programs read these and nothing sets them by name: "grZhot" holds 0
    // in x (no sway) and 1 in z (the w of positions), "grOne" all ones.
    const uint32_t one = 0x3F800000;
    const uint32_t zhot[4] = {0, 0, one, 0}, ones[4] = {one, one, one, one};
    PutConstant(ptr, GrMaterialConstantId("grZhot"), zhot);
    PutConstant(ptr, GrMaterialConstantId("grOne"), ones);
}

void GrDeviceSetHaze(HGrDevice device, const uint32_t* color, float nearDistance,
                     float farDistance) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    // Only the top entry changes, so the entries pushed earlier come back unaltered when it is
    // popped. The heights stay as they are.
    GrHaze& top = ptr->m_haze.Top();
    top.color = *color;
    top.nearDistance = nearDistance;
    top.farDistance = farDistance;
    SendHaze(ptr);
}

void GrDeviceSetHazeHeight(HGrDevice device, float lower, float upper) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    GrHaze& top = ptr->m_haze.Top();
    top.lower = lower;
    top.upper = upper;
    SendHazeHeight(ptr);
}

void GrDevicePushHaze(HGrDevice device) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    // Copied to a local first, because Add may move the array and leave a reference to its top
    // invalid. Nothing is sent, since the new top equals the old one.
    GrHaze copy = ptr->m_haze.Top();
    ptr->m_haze.Add(copy);
}

void GrDevicePopHaze(HGrDevice device) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT_TEXT(ptr->m_haze.Count() > 1, "this->m_count");
    ptr->m_haze.SetCount(ptr->m_haze.Count() - 1);
    ASSERT_TEXT(ptr->m_haze.Count(), "m_count");
    // Both commands are needed, as the restored entry may differ in colour, distances and heights.
    SendHaze(ptr);
    SendHazeHeight(ptr);
}

// Commands already queued are run before the old cursor texture is released. The cursor command
// itself waits for the next flush. Only setting a texture is barred inside a sub-frame; removing
// the cursor is allowed.
void GrDeviceSetCursor(HGrDevice device, HGrTexture texture, unsigned hotX, unsigned hotY) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    CIGrTexture* texturePtr = nullptr;
    if (texture) {
        texturePtr = static_cast<CIGrTexture*>(HandleGetObject(texture, GR_KEY_TEXTURE));
        ASSERT(texturePtr);
        ASSERT(!ptr->InSubFrame());
    }
    SendSettingsIfDirty(ptr);
    Flush(ptr);
    if (texturePtr)
        IGrTextureFlush(texturePtr);
    HoldTexture(&ptr->m_cursor, texturePtr);
    auto* cmd = Append<DdiCmdCursor>(ptr, GR_QUEUE_DRAW, DDI_CMD_CURSOR);
    cmd->textureId = texturePtr ? IGrTextureGetId(texturePtr) : DDI_INVALID_ID;
    cmd->hotX = hotX;
    cmd->hotY = hotY;
}

// A null texture takes the target away again and then needs the depth buffer. Work queued for the
// previous target is flushed before the switch.
void GrDeviceSetRenderTarget(HGrDevice device, HGrTexture texture, int useDepthBuffer) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(texture || useDepthBuffer);
    CIGrTexture* texturePtr = nullptr;
    if (texture) {
        texturePtr = static_cast<CIGrTexture*>(HandleGetObject(texture, GR_KEY_TEXTURE));
        ASSERT(texturePtr);
        ASSERT(!ptr->InSubFrame());
    }
    SendSettingsIfDirty(ptr);
    Flush(ptr);
    HoldTexture(&ptr->m_renderTarget, texturePtr);
    auto* cmd = Append<DdiCmdRenderTarget>(ptr, GR_QUEUE_DRAW, DDI_CMD_RENDER_TARGET);
    cmd->textureId = texturePtr ? IGrTextureGetId(texturePtr) : DDI_INVALID_ID;
    cmd->useDepthBuffer = useDepthBuffer ? 1 : 0;
    // With a texture the sub-frame stays open for drawing, so it must be flushed before another
    // texture can become the target. Without one the switch is sent at once.
    FrameStart(ptr);
    if (!texturePtr)
        SubFrameEnd(ptr);
}

int GrDeviceCopyToTexture(HGrDevice device, HGrTexture texture) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(!ptr->InSubFrame());
    auto* texturePtr = static_cast<CIGrTexture*>(HandleGetObject(texture, GR_KEY_TEXTURE));
    ASSERT(texturePtr);
    Append<DdiCmdCopyToTexture>(ptr, GR_QUEUE_DRAW, DDI_CMD_COPY_TO_TEXTURE)->textureId =
        IGrTextureGetId(texturePtr);
    return Flush(ptr);
}

void GrDevicePreloadTextures(HGrDevice device, unsigned count, const HGrTexture* textures) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    // The extra element keeps the allocation from being empty when count is 0.
    auto* ids = static_cast<uint32_t*>(SpaceAlloc(sizeof(uint32_t) * (size_t(count) + 1), false));
    for (unsigned i = 0; i < count; ++i) {
        auto* texturePtr = static_cast<CIGrTexture*>(HandleGetObject(textures[i], GR_KEY_TEXTURE));
        ASSERT(texturePtr);
        ids[i] = IGrTextureGetId(texturePtr);
    }
    // Only notes the ids as wanted; the flush turns them into commands and then clears the list,
    // so the two calls belong together.
    GrIdWantTextures(ptr->m_id, count, ids, 0xFFFFFFFF, 0);
    Flush(ptr);
    SpaceFree(ids);
}

// Ends the sub-frame so that the drawing is finished, then reads in a flush of its own; the buffer
// is filled by ReadFrameConvert before this returns. The caller's buffer must hold dims.y packed
// rows of dims.x pixels.
int GrDeviceReadFrame(HGrDevice device, unsigned format, Coord2u dims, void* bits) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT(bits);
    uint32_t flags = ImgFmtClassify(format);
    ASSERT(!(flags & IMG_FMT_COMPRESSED));
    if (ptr->InSubFrame())
        SubFrameEnd(ptr);
    auto* cmd = Append<DdiCmdReadFrame>(ptr, GR_QUEUE_DRAW, DDI_CMD_READ_FRAME);
    cmd->convert = ReadFrameConvert;
    cmd->format = format;
    cmd->width = dims.x;
    cmd->height = dims.y;
    cmd->bits = bits;
    return Flush(ptr);
}

void GrDeviceSetDebugMode(HGrDevice device, unsigned mode) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    ASSERT_TEXT(mode < GR_DEBUGS, "debugMode < GR_DEBUGS");
    // Modes 2 to 5 draw with flat debug sets; mode 1 is the back end's
    // performance overlay.
    if (ptr->m_debug)
        ptr->m_debug->Release();
    // For modes 0 and 1 this stores null, so the pointer released above does not linger. The same
    // mode again builds a new set, and the switch is queued each time.
    ptr->m_debug = GrDebugCreate(ptr->m_id, mode);
    ptr->m_debugMode = mode;
}

unsigned GrDeviceGetDebugMode(HGrDevice device) {
    return IGrDeviceLookup(device)->m_debugMode;
}

GrDebugMaterials* IGrDeviceGetDebugMaterials(HGrDevice device) {
    return IGrDeviceLookup(device)->m_debug;
}

void GrDeviceDrawModels(HGrDevice device, unsigned count, const HGrModel* models,
                        unsigned flags) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    FrameStart(ptr);
    GrPerfAddCounter(GR_COUNTER_DRAW_MODEL_CALLS, 1);
    GrPerfAddCounter(GR_COUNTER_MODELS, count);
    // The debug drawing sets of modes 2 to 5 light every submodel.
    IGrDeviceDrawModels(ptr->m_id, ptr->m_debugMode >= 2, count, models, flags);
}

// Starts a frame if there is none, so dirty settings are sent even when nothing was drawn. The
// frame remains open afterwards.
int GrDeviceFlush(HGrDevice device) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    FrameStart(ptr);
    return SubFrameEnd(ptr);
}

void GrDeviceEndFrame(HGrDevice device) {
    CGrDevice* ptr = IGrDeviceLookup(device);
    FrameStart(ptr);
    ASSERT(ptr->InFrame());

    // The frame time, smoothed; a long frame passes with what the smoothing
    // still owes.
    uint64_t now = GrClockGetTicks();
    // Ticks of 100 ns divided by 10,000 are milliseconds; s is the same time in seconds.
    float t = float(double(now - ptr->m_lastFrameEnd) / 10000.0);
    float s = t / 1000;
    float v;
    if (s < 0.25f) {
        // The carry is time that passed but has not been shown yet, so the shown times and the
        // carry together add up to the real time. From smooth 0.016 and carry 0, a frame of 0.032
        // s gives smooth 0.018, v 0.018 and carry 0.014; an eighth of that carry is added to the
        // next frame.
        g_grDevice.smooth = g_grDevice.smooth + (s - g_grDevice.smooth) * 0.125f;
        v = g_grDevice.smooth + 0.125f * g_grDevice.carry;
        g_grDevice.carry = g_grDevice.carry + s - v;
    } else {
        // From a quarter of a second on, the whole debt is paid at once and smooth is left alone,
        // so one stall does not slow the frames after it.
        v = s + g_grDevice.carry;
        g_grDevice.carry = 0;
    }
    float values[2] = {t, v * 1000};
    uint32_t words[2];
    // The graph takes 32-bit words, so the bits of the floats are copied rather than converted.
    std::memcpy(words, values, sizeof words);
    IGrPerfGraphSend(ptr->m_frameGraph, words, ptr->m_id);
    ptr->m_lastFrameEnd = now;

    // Queued before the sub-frame ends, so it goes out in the flush below. The mark is cleared
    // before that flush, so a reset reported during it counts for the next frame.
    Append<DdiCmdPresent>(ptr, GR_QUEUE_DRAW, DDI_CMD_PRESENT)->skip = ptr->m_resetInFrame;
    ptr->m_resetInFrame = 0;
    if (ptr->InSubFrame())
        SubFrameEnd(ptr);
    ptr->m_inFrame = 0;

    // Per-frame upkeep: fonts, lights and materials join here as they are
    // built. The texture pumps' work counts against the next frame's budget.
    GrFontEndFrame();
    GrTextureResetImmediateOps();
    GrTextureProcessFrame();
    GrTextureCubeProcessFrame();
    GrMaterialFilePoll();
    IGrLightEndFrame();
    GrPerfEndFrame();
    FontRampAge(0);
}

// ---------------------------------------------------------------- callbacks 2 to 9

void DdiDeviceGetConstants(uint32_t deviceId, uint32_t* count, const DdiConstant** values) {
    // The back end gets a pointer into the array itself. It holds until PutConstant has to grow
    // the array for a higher id.
    CGrDevice* ptr = LookupId(deviceId);
    *count = ptr->m_constants.Count();
    *values = ptr->m_constants.Ptr();
}

int DdiDeviceGetModeMetric(uint32_t deviceId, uint32_t metric, uint32_t* value) {
    CGrDevice* ptr = LookupId(deviceId);
    uint32_t mode = ptr->m_mode;
    ASSERT(mode < GR_MODES);
    ASSERT(metric < GR_METRICS);
    // Returns 0 for a metric never set and leaves the output as it was. Unlike GrDeviceGetMetric,
    // it requires a selected mode.
    if (!(ptr->m_valid[mode] & (1u << metric)))
        return 0;
    *value = ptr->m_metrics[mode][metric];
    return 1;
}

int DdiDeviceGetMode(uint32_t deviceId, uint32_t* mode) {
    CGrDevice* ptr = LookupId(deviceId);
    // Before a mode is selected the result is 0 and the output is not written.
    if (ptr->m_mode >= GR_MODES)
        return 0;
    *mode = ptr->m_mode;
    return 1;
}

void* DdiDeviceGetParentWindow(uint32_t deviceId) {
    return LookupId(deviceId)->m_parentWindow;
}

const char* DdiDeviceGetTitle(uint32_t deviceId) {
    CGrDevice* ptr = LookupId(deviceId);
    return ptr->m_title ? ptr->m_title : "Untitled";
}

// With markDirty 0 the back end can record a value without having it sent back in the next
// settings command.
void DdiDeviceSetModeMetric(uint32_t deviceId, uint32_t mode, uint32_t metric, uint32_t value,
                            int markDirty) {
    CGrDevice* ptr = LookupId(deviceId);
    ASSERT(mode < GR_MODES);
    ASSERT(metric < GR_METRICS);
    SetMetric(ptr, mode, metric, value, markDirty);
}

void DdiDeviceSetMode(uint32_t deviceId, uint32_t mode, int markDirty) {
    CGrDevice* ptr = LookupId(deviceId);
    ASSERT(mode < GR_MODES);
    if (mode == ptr->m_mode)
        return;
    ptr->m_mode = mode;
    // Without the mark the mode changes silently: its settings are not sent again, unlike after
    // GrDeviceSetMode.
    if (markDirty)
        ptr->m_dirty = DDI_DIRTY_ALL;
}

// Called by the back end for a reset it made itself. Besides counting, it makes the next present
// command carry the skip mark.
void DdiDeviceReportReset(uint32_t deviceId) {
    CGrDevice* ptr = LookupId(deviceId);
    ++ptr->m_resetCount;
    ptr->m_resetInFrame = 1;
}


// Atomic, so these counts need no lock, unlike the device record, which belongs to one thread.
std::atomic<unsigned> g_grMaterials, g_grGeosets, g_grModels, g_grFonts;
