// The OpenGL device's context on an X window (glx.h).
#include "platform/d3d9/glx.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <atomic>
#include <cstring>

#include "platform/winsys/surface.h"

namespace win::d3d {

namespace {

// Connections whose server went: Xlib calls this once on them, and when it
// returns the connection is dead rather than the process.
std::atomic<int> s_glxLost{0};
// Whether the process ever made a GLX context: until then GLX's library
// need not even be there, and nothing of it is called.
std::atomic<bool> s_glxUsed{false};

void OnGlxConnectionLost(Display*, void*) {
    s_glxLost.fetch_add(1);
}

class CGlxWindow final : public GlxWindow {
public:
    ~CGlxWindow() override {
        if (m_dpy) {
            if (m_ctx) {
                if (glXGetCurrentContext() == m_ctx)
                    glXMakeCurrent(m_dpy, 0, nullptr);
                glXDestroyContext(m_dpy, m_ctx);
            }
            XCloseDisplay(m_dpy);
        }
    }

    bool Open(const WinDisplayWindow& w, std::string* why) {
        // libepoxy ends the process when GLX's library is missing: asked
        // first (a system with EGL alone has none).
        if (!dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL)) {
            *why = "GLX's library (libGL.so.1) is not there";
            return false;
        }
        s_glxUsed = true;
        m_dpy = XOpenDisplay(w.display);
        if (!m_dpy) {
            *why = std::string("the display ") + w.display + " does not open";
            return false;
        }
        XSetIOErrorExitHandler(m_dpy, OnGlxConnectionLost, nullptr);
        m_lostAtOpen = s_glxLost.load();
        m_window = w.window;
        int screen = DefaultScreen(m_dpy);
        int major = 0, minor = 0;
        if (!glXQueryVersion(m_dpy, &major, &minor) || major * 10 + minor < 13) {
            *why = "the display has no GLX 1.3";
            return false;
        }
        if (!epoxy_has_glx_extension(m_dpy, screen, "GLX_ARB_create_context_profile")) {
            *why = "GLX cannot make a core context (GLX_ARB_create_context_profile)";
            return false;
        }
        // A configuration of the window's own visual: the frame buffers are
        // the device's; the window takes only the finished frame, so the
        // one with the least depth, stencil and samples.
        const int want[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                            GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, 0};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(m_dpy, screen, want, &count);
        GLXFBConfig chosen = nullptr;
        int best = 1 << 30;
        for (int i = 0; i < count; ++i) {
            XVisualInfo* vi = glXGetVisualFromFBConfig(m_dpy, configs[i]);
            bool same = vi && vi->visualid == w.visual;
            if (vi)
                XFree(vi);
            if (!same)
                continue;
            int depth = 0, stencil = 0, samples = 0;
            glXGetFBConfigAttrib(m_dpy, configs[i], GLX_DEPTH_SIZE, &depth);
            glXGetFBConfigAttrib(m_dpy, configs[i], GLX_STENCIL_SIZE, &stencil);
            glXGetFBConfigAttrib(m_dpy, configs[i], GLX_SAMPLES, &samples);
            int cost = depth + stencil + 64 * samples;
            if (cost < best) {
                best = cost;
                chosen = configs[i];
            }
        }
        if (configs)
            XFree(configs);
        if (!chosen) {
            *why = "GLX has no double-buffered configuration for the window's visual";
            return false;
        }
        const int attrs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                             GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
        m_ctx = glXCreateContextAttribsARB(m_dpy, chosen, nullptr, True, attrs);
        XSync(m_dpy, False);
        if (!m_ctx) {
            *why = "GLX makes no OpenGL 3.3 core context";
            return false;
        }
        if (!MakeCurrent()) {
            *why = "the GLX context cannot be made current on the window";
            return false;
        }
        m_swapExt = epoxy_has_glx_extension(m_dpy, screen, "GLX_EXT_swap_control");
        m_swapMesa = !m_swapExt && epoxy_has_glx_extension(m_dpy, screen, "GLX_MESA_swap_control");
        m_swapSgi = !m_swapExt && !m_swapMesa &&
                    epoxy_has_glx_extension(m_dpy, screen, "GLX_SGI_swap_control");
        return true;
    }

    bool Alive() const { return s_glxLost.load() == m_lostAtOpen; }

    bool MakeCurrent() override {
        if (!Alive())
            return false;
        if (glXGetCurrentContext() == m_ctx && glXGetCurrentDrawable() == m_window)
            return true;
        return glXMakeCurrent(m_dpy, m_window, m_ctx) == True;
    }

    bool IsCurrent() const override { return glXGetCurrentContext() == m_ctx; }

    bool SwapControl() const override { return m_swapExt || m_swapMesa || m_swapSgi; }

    void Swap(int interval) override {
        if (!Alive())
            return;
        if (interval != m_interval) {
            m_interval = interval;
            if (m_swapExt)
                glXSwapIntervalEXT(m_dpy, m_window, interval);
            else if (m_swapMesa)
                glXSwapIntervalMESA(unsigned(interval));
            else if (m_swapSgi && interval > 0)  // SGI's cannot turn it off
                glXSwapIntervalSGI(interval);
        }
        glXSwapBuffers(m_dpy, m_window);
    }

private:
    Display* m_dpy = nullptr;
    GLXContext m_ctx = nullptr;
    Window m_window = 0;
    int m_lostAtOpen = 0;
    int m_interval = -1;
    bool m_swapExt = false, m_swapMesa = false, m_swapSgi = false;
};

}  // namespace

void GlxReleaseCurrent() {
    if (!s_glxUsed)
        return;
    if (Display* d = glXGetCurrentDisplay())
        glXMakeCurrent(d, 0, nullptr);
}

std::unique_ptr<GlxWindow> GlxOpen(const WinDisplayWindow& window, std::string* why) {
    auto w = std::make_unique<CGlxWindow>();
    if (!w->Open(window, why))
        return nullptr;
    return w;
}

}  // namespace win::d3d
