// An independent renderer to compare ours with: OSMesa (Mesa's software
// OpenGL, llvmpipe) drawing the same scene into memory. For tests and
// benchmarks only; the program never links it.
//
// A scene is given in our conventions (pixel centres at integer screen
// coordinates, y down, depth 0..1); GL's centres are at half-integers and
// its origin is the bottom left, so positions move by +0.5 and y flips, and
// its clip depth runs from -w to w, so z becomes 2z - w.
#pragma once

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace d3dtest {

struct SceneV {
    float sx, sy, z, w;  // screen pixel position, depth, clip w
    uint32_t color;      // 0xAARRGGBB
    float tex[4] = {0, 0, 0, 1};  // texture coordinates (s, t, r, q)
};

class GlRef {
public:
    GlRef(int w, int h) : m_w(w), m_h(h), m_buf(size_t(w) * h * 4) {
        // llvmpipe draws on the calling thread unless told otherwise: its
        // own worker threads are not built for ThreadSanitizer, which then
        // reports Mesa's locking as ours. (A benchmark that sets a count
        // keeps it.)
        setenv("LP_NUM_THREADS", "0", 0);
        m_ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, nullptr);
        if (m_ctx && OSMesaMakeCurrent(m_ctx, m_buf.data(), GL_UNSIGNED_BYTE, w, h)) {
            glViewport(0, 0, w, h);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glDisable(GL_CULL_FACE);
            glDisable(GL_DITHER);
            glShadeModel(GL_SMOOTH);
            glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
            m_ok = true;
        }
    }
    ~GlRef() {
        if (m_ctx) {
            OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
            OSMesaDestroyContext(m_ctx);
        }
    }
    bool Ok() const { return m_ok; }
    // Makes this context the thread's current one again (after another's).
    void MakeCurrent() {
        if (m_ctx)
            OSMesaMakeCurrent(m_ctx, m_buf.data(), GL_UNSIGNED_BYTE, m_w, m_h);
    }
    void Clear() {
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void Draw(GLenum mode, const std::vector<SceneV>& v) {
        glBegin(mode);
        for (const SceneV& p : v) {
            glColor4ub(GLubyte(p.color >> 16), GLubyte(p.color >> 8), GLubyte(p.color),
                       GLubyte(p.color >> 24));
            glTexCoord4f(p.tex[0], p.tex[1], p.tex[2], p.tex[3]);
            float nx = 2 * (p.sx + 0.5f) / float(m_w) - 1;
            float ny = 2 * (float(m_h) - p.sy - 0.5f) / float(m_h) - 1;
            glVertex4f(nx * p.w, ny * p.w, (2 * p.z - 1) * p.w, p.w);
        }
        glEnd();
    }
    void Finish() { glFinish(); }
    // Level `level` of the bound texture's `target` from 0xAARRGGBB words.
    static void TexLevel(GLenum target, int level, int w, int h, const std::vector<uint32_t>& argb) {
        std::vector<uint8_t> rgba(argb.size() * 4);
        for (size_t i = 0; i < argb.size(); ++i) {
            rgba[4 * i] = uint8_t(argb[i] >> 16), rgba[4 * i + 1] = uint8_t(argb[i] >> 8);
            rgba[4 * i + 2] = uint8_t(argb[i]), rgba[4 * i + 3] = uint8_t(argb[i] >> 24);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(target, level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    // Our pixel (x, y) as 0xAARRGGBB.
    uint32_t Pixel(int x, int y) const {
        const uint8_t* p = &m_buf[(size_t(m_h - 1 - y) * m_w + x) * 4];
        return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }

private:
    int m_w, m_h;
    std::vector<uint8_t> m_buf;
    OSMesaContext m_ctx = nullptr;
    bool m_ok = false;
};

}  // namespace d3dtest
