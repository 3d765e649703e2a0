// The system's version word, the diagnostic provider's display memory and
// DirectDraw's video memory query: what the back end asks besides Direct3D
// when it sizes up the adapter. Each answers from the first adapter
// profile.
#include <algorithm>
#include <cstdio>

#include "platform/d3d9/internal.h"
#include "platform/module/providers.h"

namespace win {
namespace {

using d3d::CTraceCall;

// Counted and traced as the device's own objects are.
class CDirectDraw7 final : public d3d::TCounted<IDirectDraw7> {
public:
    // The caps mask goes into the trace but does not change the answer: total and free both get
    // the adapter's whole video memory. Either pointer may be null and is then skipped.
    HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) override {
        CTraceCall call("GetAvailableVidMem", {caps ? caps->dwCaps : 0});
        // An injected fault comes before the argument check, so it is returned even for null caps,
        // and total and free stay unwritten.
        if (call.Faulted())
            return call.Ret(call.Fault());
        if (!caps)
            return call.Ret(D3DERR_INVALIDCALL);
        std::vector<D3dProfile> adapters = d3d::CurrentAdapters();
        uint64_t bytes = adapters.empty() ? 0 : adapters[0].videoMemory;
        // The 32-bit answer of the interface: larger memories read as 4 GB - 1.
        auto memory = DWORD(std::min<uint64_t>(bytes, 0xFFFFFFFF));
        if (total)
            *total = memory;
        if (free)
            *free = memory;
        return call.Ret(D3D_OK);
    }
};

// Answers one interface ID, IID_IDirectDraw7. Each successful query makes a separate CDirectDraw7
// with its own count, so the caller releases both objects.
class CDirectDraw final : public d3d::TCounted<IDirectDraw> {
public:
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        CTraceCall call("QueryInterface", {iid.data1});
        // Cleared ahead of every return, so a failed query leaves the caller null instead of a
        // stale pointer.
        if (object)
            *object = nullptr;
        if (call.Faulted())
            return call.Ret(call.Fault());
        if (!object)
            return call.Ret(D3DERR_INVALIDCALL);
        if (__builtin_memcmp(&iid, &IID_IDirectDraw7, sizeof iid) != 0)
            return call.Ret(E_NOINTERFACE);
        *object = static_cast<IDirectDraw7*>(new CDirectDraw7());
        return call.Ret(D3D_OK);
    }
};

// At namespace scope because DdrawModuleDesc hands out a pointer to it, which must outlive that
// call.
const ModuleExport kDdrawExports[] = {
    {"DirectDrawCreate", ModuleProc(DirectDrawCreate)},
};

}  // namespace

// Packs the major version into the low byte and the minor into the next; the masks keep either
// from spilling over. With no adapter the answer is 6.1, 0x0106.
DWORD GetVersion() {
    std::vector<D3dProfile> adapters = d3d::CurrentAdapters();
    if (adapters.empty())
        return 0x0106;
    return (adapters[0].osMajor & 0xFF) | (adapters[0].osMinor & 0xFF) << 8;
}

HRESULT DxDiagGetDisplayMemoryEnglish(char16_t* text, UINT chars) {
    CTraceCall call("DxDiagDisplayMemory", {chars});
    if (call.Faulted())
        return call.Ret(call.Fault());
    if (!text || !chars)
        return call.Ret(D3DERR_INVALIDCALL);
    std::vector<D3dProfile> adapters = d3d::CurrentAdapters();
    // The shift rounds down to whole megabytes: 268435456 bytes give 256, and anything under
    // 1048576 gives 0.
    uint64_t megabytes = adapters.empty() ? 0 : adapters[0].videoMemory >> 20;
    // Large enough for any value: a 64-bit count shifted by 20 has at most 14 digits, plus " MB"
    // and the terminator.
    char narrow[32];
    std::snprintf(narrow, sizeof narrow, "%llu MB", static_cast<unsigned long long>(megabytes));
    UINT i = 0;
    // Stops one short of chars to leave room for the terminator. A short buffer gets cut text and
    // still D3D_OK; chars of 1 gives an empty string.
    for (; narrow[i] && i + 1 < chars; ++i)
        text[i] = char16_t(narrow[i]);
    text[i] = 0;
    return call.Ret(D3D_OK);
}

HRESULT DirectDrawCreate(const GUID* guid, IDirectDraw** object, void* outer) {
    CTraceCall call("DirectDrawCreate", {d3d::P(guid), d3d::P(outer)});
    if (object)
        *object = nullptr;
    if (call.Faulted())
        return call.Ret(call.Fault());
    // Only the default request is served: a device GUID or an outer object is refused, with
    // *object already null.
    if (!object || guid || outer)
        return call.Ret(D3DERR_INVALIDCALL);
    *object = new CDirectDraw();
    return call.Ret(D3D_OK);
}

ModuleDesc DdrawModuleDesc() {
    return ModuleDesc{"ddraw.dll", kDdrawExports, std::size(kDdrawExports), false, 0, 0};
}

}  // namespace win
