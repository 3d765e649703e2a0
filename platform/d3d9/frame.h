// The device's frames: draws and clears are recorded, not drawn at once.
//
// A frame is what the caller does between two presents. Its draws and
// clears, and the state changes between them, go into a log, beside a copy
// of the state and the bindings at the frame's start; a draw's log entry
// holds the vertex and index bytes it reads, so a later write to a buffer,
// however it locks, never changes a recorded draw. The objects a frame
// binds are held until the frame is drawn or dropped.
//
// At a present the frame is drawn (the renderer runs through the log)
// unless nobody would see the difference:
// - On a display, a frame equal to the last one drawn (the same starting
//   state and bindings, the same log bytes, every surface it draws into
//   cleared whole before anything reads it, and every surface it touches
//   or samples still holding exactly what that frame left) is not drawn
//   again: the back buffer and the window already hold its image.
// - Without a display the frame is kept: its image reaches the window only
//   when someone reads the window's pixels. It is dropped unseen when the
//   next frame clears whole every surface it drew into.
// Anything that reads or writes pixels the recorded frames touch (a lock,
// a copy, a read-back, the window read, a reset) draws them first.
//
// A frame's log is bounded: past the limit (kFrameLogLimit bytes, the
// objects it holds counted too) what it recorded so far is drawn and the
// frame goes on in a fresh log, as a read-back would; a log of state
// changes alone is folded into a fresh frame's starting state. A caller
// that draws and never presents nor reads keeps a log of at most about
// the limit and one draw.
//
// Drawing a frame skips a draw that the next one draws over entirely: the
// same primitives from the same vertex and index bytes, through the same
// vertex processing into the same target, neither blending, nor testing
// alpha or stencil, with a depth test (if any) that lets the later of two
// equal depths win. Only the textures and stage states may differ: the
// same pixels and depths come out, with the later draw's colours.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9/internal.h"
#include "platform/d3d9/render.h"

namespace win::d3d {

// The objects a draw or clear reads its pixels and programs from.
struct FrameBindings {
    CSurface* target = nullptr;
    CSurface* depth = nullptr;
    CVertexDecl* decl = nullptr;
    CVertexShader* vs = nullptr;
    CPixelShader* ps = nullptr;
    CBaseTexture* textures[D3DSTAGES] = {};
    bool operator==(const FrameBindings& o) const;
};

// A recorded clear, as the device's Clear performs it.
struct FrameClear {
    DWORD count;
    const D3DRECT* rects;
    DWORD flags;
    D3DCOLOR color;
    float z;
    DWORD stencil;
};

// A recorded draw: the primitives and the vertex and index bytes it reads.
struct FrameDraw {
    DWORD type;
    UINT prims;
    UINT first;  // vertices [first, first + count) of the streams are read
    UINT count;
    const uint8_t* indices;  // null: not indexed
    size_t indexCount;
    bool index32;
    int64_t baseVertex;
    RenderStream streams[kStreams];  // those the vertex format reads; others unbound
};

struct FrameLog;

inline constexpr size_t kFrameLogLimit = size_t(64) << 20;

class FrameRecorder {
public:
    explicit FrameRecorder(CDevice* device);
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    // The device changed `bytes` bytes of its state at `field` (inside the
    // state's fixed part) or vertex constants [start, start + count).
    void StateChanged(const void* field, size_t bytes);
    void VsConstsChanged(UINT start, UINT count);
    void Clear(const FrameBindings& b, const FrameClear& c);
    void Draw(const FrameBindings& b, const FrameDraw& d);
    // A discarding swap chain's back buffer turns black after a present.
    void Discard(CSurface* backBuffer);
    // Ends the frame: draws it, keeps it, or leaves the window as it is.
    void Present(HWND window);
    // Draws everything recorded, the window's pending image included.
    void Flush();
    // Draws everything recorded when it touches this surface (or its texture).
    void FlushFor(const CSurface* surface);
    void FlushFor(const CBaseTexture* texture);
    // Forgets everything (after drawing the window's pending image) and
    // starts a frame from the device's state as it is now.
    void Restart();
    // Shows the window's pending image and forgets everything, recording
    // nothing until Restart (the device goes, or makes a new swap chain).
    void Close();
    // Frames drawn and frames that were not drawn (equal or unseen).
    uint64_t Drawn() const { return m_drawn; }
    uint64_t Spared() const { return m_spared; }
    // What the frame recorded so far costs against the limit, and the limit
    // (tests lower it to reach it quickly).
    size_t LogCost() const;
    void SetLogLimit(size_t bytes) { m_limit = bytes; }
    // Draws skipped because the next one drew over them (above).
    uint64_t Overdrawn() const { return m_overdrawn; }

private:
    void StartFrame();
    void Execute(FrameLog& f);
    void ShowPending();
    void Release(std::unique_ptr<FrameLog>& f);
    bool Touches(const FrameLog& f, const void* object) const;
    bool SameAsLast(const FrameLog& f) const;
    // Whether the next draw of the log draws over the one recorded at
    // [record, recordEnd), drawn with `st` and `b`.
    bool Overdrawn(const uint8_t* record, const uint8_t* recordEnd, const uint8_t* end,
                   const State& st, const FrameBindings& b);
    static void FillWindow(void* self);
    // Draws or folds the frame's log when it has passed the limit.
    void Bound();

    CDevice* m_device;
    std::unique_ptr<FrameLog> m_current;
    std::unique_ptr<FrameLog> m_pending;  // presented, not drawn yet (no display)
    std::unique_ptr<FrameLog> m_last;     // the last frame drawn and shown
    std::unique_ptr<State> m_replay;
    std::unique_ptr<State> m_ahead;  // the state at a later draw, for Overdrawn
    std::vector<uint8_t> m_spareBytes;  // a dropped log's bytes, for the next frame's
    uint64_t m_drawn = 0;
    uint64_t m_spared = 0;
    uint64_t m_overdrawn = 0;
    bool m_executing = false;
    size_t m_limit = kFrameLogLimit;
};

}  // namespace win::d3d
