// The OpenGL device's context on a window of an X server (not for
// callers): GLX on a connection of the device's own to the display that
// shows the window. Kept apart from gl.cpp because the X headers define
// macros over common words (None, Bool, Status).
#pragma once

#include <memory>
#include <string>

namespace win {
struct WinDisplayWindow;
}

namespace win::d3d {

class GlxWindow {
public:
    virtual ~GlxWindow() = default;
    // Makes the context current on the calling thread (drawing into the
    // window); false when the connection is gone.
    virtual bool MakeCurrent() = 0;
    virtual bool IsCurrent() const = 0;
    // Shows the window's back buffer. interval: 0 at once, n waits for the
    // n-th refresh where the driver offers swap control (a driver without
    // it shows at once; the device paces those frames itself).
    virtual void Swap(int interval) = 0;
    // Whether the driver offers swap control, so a swap with an interval
    // waits for the refresh itself.
    virtual bool SwapControl() const = 0;
};

// Leaves no GLX context current on the calling thread (before an EGL one
// is made current there).
void GlxReleaseCurrent();

// A current OpenGL 3.3 core context drawing into the window, or null with
// the reason (no GLX, no configuration for the window's visual, ...).
std::unique_ptr<GlxWindow> GlxOpen(const WinDisplayWindow& window, std::string* why);

}  // namespace win::d3d
