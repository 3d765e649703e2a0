// The back end's entry and command dispatch.
//
// A buffer is commands end to end, each starting with its byte size and
// its type; a draw batch (21) says its own total length in its payload and
// is skipped by that. Every command runs even after one failed; the entry
// answers the last one's result. A type with no handler (19, 31, those
// above 34, and the batch's inner commands met outside a batch) answers 9.
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/fpu.h"
#include "engine/gr/dx9/dx9.h"
#include "engine/gr/dx9/dx9perfhud.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/dx9/dx9shader.h"

namespace dx9 {

// Dx9DdiExecute grows the table and TrimContexts cuts it, so an index has to be checked against
// the size before each use.
std::vector<Dx9Context*> s_contexts;  // by device index; null where no device is
win::DWORD s_threadId;                // the thread bound to the back end, 0 when none

}  // namespace dx9

namespace {

using dx9::s_contexts;
using dx9::s_threadId;

// Only empty slots at the end go, because a slot's position is its device index. With devices at 0
// and 2, destroying 2 shrinks the table from three slots to one, while destroying 0 leaves all
// three.
void TrimContexts() {
    while (!s_contexts.empty() && !s_contexts.back())
        s_contexts.pop_back();
    s_contexts.shrink_to_fit();
    if (s_contexts.empty())
        s_threadId = 0;  // another thread may take the back end now
}

// Without a context there is nothing on a device to release, so the known kinds still answer
// DX9_OK. An unknown kind asserts with or without a context.
uint32_t ReleaseById(Dx9Context* context, const DdiCmdReleaseId* cmd) {
    switch (cmd->kind) {
        case DDI_MATERIAL_DATA:
            if (context)
                Dx9ShaderRelease(context, cmd->id);
            return DX9_OK;
        case DDI_GEOSET:
            if (context) {
                // A geoset id covers both index and vertex data, so both are released.
                Dx9BufferReleaseGeosetIndices(context, cmd->id);
                Dx9BufferReleaseGeosetVertices(context, cmd->id);
            }
            return DX9_OK;
        case DDI_TEXTURE:
            if (context)
                Dx9TextureRelease(context, cmd->id);
            return DX9_OK;
        case DDI_PERF_GRAPH:
            if (context)
                Dx9PerfGraphRelease(context, cmd->id);
            return DX9_OK;
        default:
            ErrAssert("No valid case for switch variable 'cmd.type'", __FILE__, __LINE__);
    }
}

// Runs one command. The byte count to skip is set before the handler runs, so the caller can move
// on whatever the handler answers. The context is null when the slot is empty, and each case
// decides whether that is DX9_NO_DEVICE, a harmless DX9_OK or something the handler deals with.
uint32_t Dx9DdiDispatch(uint32_t deviceIndex, Dx9Context* context, const DdiCmdHdr* cmd,
                        uint32_t* consumed) {
    *consumed = cmd->size;
    if (cmd->type == DDI_CMD_DRAW_BATCH) {
        // The batch's total is its payload word 3; a total below the batch
        // header would read the same bytes for ever.
        ASSERT(cmd->size >= sizeof(DdiCmdDrawBatch));
        *consumed = static_cast<const DdiCmdDrawBatch*>(cmd)->byteCount;
        ASSERT(*consumed >= sizeof(DdiCmdDrawBatch));
    }
    switch (cmd->type) {
        case DDI_CMD_CREATE_DEVICE: {
            auto* create = static_cast<const DdiCmdCreateDevice*>(cmd);
            auto* made = new Dx9Context{};
            Dx9ContextInit(made);
            // The table is copied into the context, so later callbacks do not depend on the
            // caller's table.
            made->callbacks = *create->callbacks;
            // The slot is filled before Dx9DeviceCreate runs and is not emptied when that fails. A
            // failed creation therefore still has to be followed by a destroy command, which frees
            // the context.
            s_contexts[deviceIndex] = made;
            made->deviceIndex = deviceIndex;
            return Dx9DeviceCreate(made, create);
        }
        case DDI_CMD_DESTROY_DEVICE: {
            if (!context)
                return DX9_NO_DEVICE;
            uint32_t result = Dx9DeviceDestroy(context);
            // The context is deleted whatever Dx9DeviceDestroy answered, and its slot must be
            // nulled before the trim, which judges slots by their pointers.
            delete context;
            s_contexts[deviceIndex] = nullptr;
            TrimContexts();
            return result;
        }
        case DDI_CMD_ENUM_ADAPTER: {
            uint32_t result = Dx9AdapterProbe(static_cast<const DdiCmdEnumAdapter*>(cmd));
            // Dx9DdiExecute has already grown the table and bound the thread for this call.
            // Without the trim, a probe with no device alive would keep other threads out.
            TrimContexts();
            return result;
        }
        case DDI_CMD_ENUM_MODE:
            return Dx9AdapterEnumMode(static_cast<const DdiCmdEnumMode*>(cmd));
        case DDI_CMD_DRAW_BATCH:
            // Only an open scene on a lost or unreset device skips the batch here. In every other
            // case Dx9DrawBatch gets it, a null context included.
            if (context && (context->devLost || context->needReset) && context->inScene)
                return DX9_OK;
            return Dx9DrawBatch(context, static_cast<const DdiCmdDrawBatch*>(cmd));
        case 22:
        case 23:
        case 24:
            ErrAssert("Encountered draw command outside of draw batch", __FILE__, __LINE__);
        case DDI_CMD_VALIDATE_MATERIAL:
            if (!context || !context->device)
                return DX9_NO_DEVICE;
            // Dx9DdiExecute turns this answer into DX9_OK, so the core sees a lost device as
            // success, while a missing device is still reported.
            if (context->devLost)
                return DX9_DEVICE_LOST;
            return Dx9ShaderValidate(
                context, static_cast<const DdiCmdValidateMaterial*>(cmd)->materialDataId);
        case DDI_CMD_WANTED_TEXTURES:
            // With no usable device the preload is dropped and counts as success.
            if (!context || !context->device || context->devLost)
                return DX9_OK;
            return Dx9TexturePreload(context, static_cast<const DdiCmdWantedTextures*>(cmd));
        case DDI_CMD_TEXTURE_CHANGED:
            return context ? Dx9TextureUpdateCmd(context,
                                                 static_cast<const DdiCmdTextureChanged*>(cmd))
                           : DX9_OK;
        case DDI_CMD_RELEASE_ID:
            return ReleaseById(context, static_cast<const DdiCmdReleaseId*>(cmd));
        case DDI_CMD_CLEAR:
            return context ? Dx9DeviceClear(context, static_cast<const DdiCmdClear*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_CLIP_PLANES:
            return context ? Dx9ClipPlanesSet(context, static_cast<const DdiCmdClipPlanes*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_COPY_TO_TEXTURE:
            // A context can exist without a Direct3D device, so both are tested before the copy.
            if (!context || !context->device)
                return DX9_NO_DEVICE;
            return Dx9BackBufferCopy(context, static_cast<const DdiCmdCopyToTexture*>(cmd));
        case DDI_CMD_READ_FRAME:
            return context ? Dx9FrameRead(context, static_cast<const DdiCmdReadFrame*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_RENDER_TARGET:
            return context ? Dx9RenderTargetSet(context,
                                                static_cast<const DdiCmdRenderTarget*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_VIEWPORT:
            return context ? Dx9ViewportSet(context, static_cast<const DdiCmdViewport*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_DESTROY_WINDOW:
            return context ? Dx9WindowDestroy(context) : DX9_NO_DEVICE;
        case DDI_CMD_DISABLE_CAPS:
            return context ? Dx9DeviceDisableCaps(context,
                                                  static_cast<const DdiCmdDisableCaps*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_GET_VENDOR:
            return context ? Dx9AdapterGetVendor(context, static_cast<const DdiCmdGetVendor*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_GET_WINDOW:
            // The context is passed on unchecked, so Dx9WindowGet has to deal with null itself;
            // the same goes for Dx9DeviceValidate under DDI_CMD_SETTINGS.
            return Dx9WindowGet(context, static_cast<const DdiCmdGetWindow*>(cmd));
        case DDI_CMD_WINDOW:
            return context ? Dx9ImeCommand(context, static_cast<const DdiCmdWindow*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_SETTINGS:
            return Dx9DeviceValidate(context, static_cast<const DdiCmdSettings*>(cmd));
        case DDI_CMD_RESET:
            return context ? Dx9DeviceEndSceneReset(context) : DX9_NO_DEVICE;
        case DDI_CMD_PRESENT:
            return context ? Dx9DevicePresent(context, static_cast<const DdiCmdPresent*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_DEBUG_MODE:
            return context ? Dx9PerfHudSwitch(context, static_cast<const DdiCmdDebugMode*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_HAZE:
            return context ? Dx9HazeSet(context, static_cast<const DdiCmdHaze*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_HAZE_HEIGHT:
            return context ? Dx9HazeHeightSet(context, static_cast<const DdiCmdHazeHeight*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_CURSOR:
            return context ? Dx9CursorSet(context, static_cast<const DdiCmdCursor*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_PERF_GRAPH:
            return context ? Dx9PerfGraphSetValues(context, static_cast<const DdiCmdPerfGraph*>(cmd))
                           : DX9_NO_DEVICE;
        case DDI_CMD_LIGHT:
            return context ? Dx9LightSet(context, static_cast<const DdiCmdLight*>(cmd))
                           : DX9_NO_DEVICE;
        default:
            // 19, the batch's inner commands, 31 and types above 34.
            return DX9_UNKNOWN;
    }
}

}  // namespace

// Walks the buffer from end to end, looking up the device's context anew and dispatching once per
// command. An empty buffer answers DX9_OK.
uint32_t Dx9DdiExecute(uint32_t deviceIndex, uint32_t byteCount, const void* bytes) {
    win::DWORD threadId = win::GetCurrentThreadId();
    // The first call on an unbound back end claims it for its thread. Calls from other threads
    // then assert until TrimContexts finds the table empty and clears the binding.
    if (!s_threadId)
        s_threadId = threadId;
    else
        ASSERT_TEXT(s_threadId == threadId, "s_threadId == threadId");
    // Device index 2 needs three slots. The index is widened before 1 is added, so that 0xFFFFFFFF
    // does not wrap to 0 where size_t has 64 bits.
    if (s_contexts.size() < size_t(deviceIndex) + 1)
        s_contexts.resize(size_t(deviceIndex) + 1, nullptr);
    // The commands run under the precision set here; the value returned is the earlier one, which
    // is put back after the walk.
    unsigned precision = OsFpuSetPrecision(0);
    auto* at = static_cast<const uint8_t*>(bytes);
    uint32_t remaining = byteCount;
    uint32_t result = DX9_OK;
    while (remaining) {
        // The size and type words may be read only if a whole header is left.
        ASSERT(remaining >= sizeof(DdiCmdHdr));
        auto* cmd = reinterpret_cast<const DdiCmdHdr*>(at);
        // A size below the header would run the same command for ever.
        ASSERT(cmd->size >= sizeof(DdiCmdHdr));
        uint32_t consumed = 0;
        // The slot is read again for each command: a create or destroy
        // changes it.
        Dx9Context* context = deviceIndex < s_contexts.size() ? s_contexts[deviceIndex] : nullptr;
        // An earlier destroy or probe in the same buffer may have trimmed this slot away, and the
        // create case writes to it by index without a check of its own.
        if (cmd->type == DDI_CMD_CREATE_DEVICE && s_contexts.size() <= deviceIndex)
            s_contexts.resize(size_t(deviceIndex) + 1, nullptr);
        result = Dx9DdiDispatch(deviceIndex, context, cmd, &consumed);
        // Both answers are folded into success for each command, so they never reach the caller,
        // even from the last command.
        if (result == DX9_DEVICE_LOST || result == DX9_TARGET_FAILED)
            result = DX9_OK;
        at += consumed;
        // The subtraction is clamped: with 8 bytes left and 12 consumed, the count becomes 0 and
        // the walk ends, where a plain unsigned subtraction would wrap and run on.
        remaining -= consumed < remaining ? consumed : remaining;
    }
    OsFpuSetPrecision(precision);
    return result;
}

// Answers null for an index past the table as well as for an empty slot. The pointer holds only
// until the device's destroy command deletes the context.
Dx9Context* Dx9ContextGet(uint32_t deviceIndex) {
    return deviceIndex < s_contexts.size() ? s_contexts[deviceIndex] : nullptr;
}

void Dx9ContextInit(Dx9Context* context) {
    // Everything starts zero from the allocation; the arrays and lists of
    // the later parts start empty here.
    context->frustumId = DDI_INVALID_ID;
    // Zero would pass for a real id: Dx9CursorBuild takes only DDI_INVALID_ID to mean that there
    // is no cursor texture.
    context->cursorTexture = DDI_INVALID_ID;
    context->devRenderTarget = DDI_INVALID_ID;
}

// This only registers the entry; the thread is bound later, when the first buffer arrives.
void Dx9Startup() {
    GrDdiSetEntry(GR_INTERFACE_DX9, Dx9DdiExecute);
}
