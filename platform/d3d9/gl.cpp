// The OpenGL device's renderer (gl.h).
#include "platform/d3d9/gl.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d9/fetch.h"
#include "platform/d3d9/glx.h"
#include "platform/d3d9/internal.h"
#include "platform/d3d9/pshader.h"
#include "platform/d3d9/shader.h"
#include "platform/d3d9/stages.h"
#include "platform/d3d9/vshader.h"
#include "platform/winsys/surface.h"

namespace win::d3d {


namespace gldev {

// --- the context ---

struct Context;
// The context this thread made current last through Current().
thread_local const Context* t_glCurrent = nullptr;

struct Context {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    // On a display: the context draws into the window too (GLX), in place
    // of the EGL one.
    std::unique_ptr<GlxWindow> glx;
    HWND window = nullptr;
    bool clipControl = false;
    bool s3tc = false;  // DXT levels go to the card as they are
    bool mirrorClamp = false;
    // The driver links stages as programs of their own (separate shader
    // objects).
    bool sso = false;
    GLuint readFbo = 0;
    uint64_t nextSerial = 1;
    // Textures released on a thread where the context cannot be current
    // (a context is bound to one thread): deleted on the next call on the
    // context's own.
    std::mutex lock;
    std::vector<GLuint> graveyard;
    // Every change of this thread's current context goes through
    // MakeCurrent or clears t_glCurrent (the vertex-shader runner's
    // release), so the thread's record answers without asking EGL or
    // GLX, whose queries cost a system call each (the dispatch library's
    // fork check) and were made on every draw.
    bool IsCurrent() const { return t_glCurrent == this; }
    bool MakeCurrent() {
        if (IsCurrent())
            return true;
        bool ok;
        if (glx) {
            if (eglGetCurrentContext() != EGL_NO_CONTEXT)
                eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE,
                               EGL_NO_CONTEXT);
            ok = glx->MakeCurrent();
        } else {
            GlxReleaseCurrent();
            ok = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        }
        t_glCurrent = ok ? this : nullptr;
        return ok;
    }
    bool Current() {
        if (!MakeCurrent())
            return false;
        std::vector<GLuint> dead;
        {
            std::lock_guard<std::mutex> l(lock);
            dead.swap(graveyard);
        }
        if (!dead.empty())
            glDeleteTextures(GLsizei(dead.size()), dead.data());
        return true;
    }
    void Forget(GLuint texture) {
        if (IsCurrent()) {
            glDeleteTextures(1, &texture);
            return;
        }
        std::lock_guard<std::mutex> l(lock);
        graveyard.push_back(texture);
    }
    ~Context() {
        if (glx) {
            if (readFbo && MakeCurrent())
                glDeleteFramebuffers(1, &readFbo);
            glx.reset();  // its context goes with its connection
        } else if (context != EGL_NO_CONTEXT) {
            if (MakeCurrent()) {
                if (readFbo)
                    glDeleteFramebuffers(1, &readFbo);
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
        if (t_glCurrent == this)
            t_glCurrent = nullptr;
    }
};

EGLDisplay SurfacelessDisplay(std::string* why) {
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        *why = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
        return EGL_NO_DISPLAY;
    }
    // One display for the process: EGL counts its initialisations, and
    // every context of the process shares it.
    static EGLDisplay s_display = EGL_NO_DISPLAY;
    static std::string s_why;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                                nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            s_why = "EGL's surfaceless display does not initialise";
            return;
        }
        s_display = d;
    });
    *why = s_why;
    return s_display;
}

// Whether the driver draws on the processor (Mesa's rasterisers).
bool SoftwareRenderer(const char* renderer) {
    std::string r = renderer ? renderer : "";
    return r.find("llvmpipe") != std::string::npos || r.find("softpipe") != std::string::npos;
}

// What every context needs once it is current: the version, the
// extensions the renderer uses, the frame buffer for reading.
bool SetUpContext(Context& ctx, std::string* why) {
    if (epoxy_gl_version() < 33) {
        *why = "the driver's OpenGL is older than 3.3";
        return false;
    }
    ctx.clipControl = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
    // A rasteriser on the processor decodes a compressed block for every
    // texel it samples, several times slower than an uncompressed texture:
    // there the levels are decoded once, on upload, and only a card gets
    // them compressed.
    ctx.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc") &&
               !SoftwareRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    ctx.mirrorClamp = epoxy_gl_version() >= 44 ||
                      epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge");
    ctx.sso = epoxy_gl_version() >= 41 ||
              epoxy_has_gl_extension("GL_ARB_separate_shader_objects");
    glGenFramebuffers(1, &ctx.readFbo);
    return true;
}

void PrepareDriver() {
    // llvmpipe draws on the calling thread unless told otherwise: its own
    // threads would draw beside the program's (a setting of the caller's
    // wins).
    setenv("LP_NUM_THREADS", "0", 0);
    // Tests leave nothing behind: no shader cache in the user's home.
    if (TraceOn())
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}

// A context that draws only into frame buffers, on EGL's surfaceless
// platform.
std::shared_ptr<Context> MakeContext(std::string* why) {
    PrepareDriver();
    EGLDisplay d = SurfacelessDisplay(why);
    if (d == EGL_NO_DISPLAY)
        return nullptr;
    if (!epoxy_has_egl_extension(d, "EGL_KHR_no_config_context") &&
        !epoxy_has_egl_extension(d, "EGL_MESA_configless_context")) {
        *why = "EGL cannot make a context without a configuration";
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        *why = "EGL offers no desktop OpenGL";
        return nullptr;
    }
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
    EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (c == EGL_NO_CONTEXT) {
        *why = "the driver makes no OpenGL 3.3 core context";
        return nullptr;
    }
    auto ctx = std::make_shared<Context>();
    ctx->display = d;
    ctx->context = c;
    if (!ctx->MakeCurrent()) {
        *why = "the OpenGL context cannot be made current without a surface";
        return nullptr;
    }
    if (!SetUpContext(*ctx, why))
        return nullptr;
    return ctx;
}

// Surfaceless contexts whose renderers are gone, for the next renderers:
// the driver's making of a context (its tile bins and more) costs more
// than the rest of a device's set-up, and devices come and go (a display
// mode changed, every test). At most two wait, for the process's life.
std::mutex s_spareLock;
std::vector<std::shared_ptr<Context>>& Spares() {
    static auto* s_spares = new std::vector<std::shared_ptr<Context>>;
    return *s_spares;
}

// A spare context, current on this thread, or a new one.
std::shared_ptr<Context> TakeContext(std::string* why) {
    for (;;) {
        std::shared_ptr<Context> ctx;
        {
            std::lock_guard<std::mutex> l(s_spareLock);
            if (Spares().empty())
                break;
            ctx = std::move(Spares().back());
            Spares().pop_back();
        }
        if (ctx->Current())
            return ctx;
    }
    return MakeContext(why);
}

// Keeps a context whose renderer is gone (it has deleted what it made),
// current nowhere so that a renderer on any thread can take it.
void SpareContext(const std::shared_ptr<Context>& ctx) {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    if (ctx->IsCurrent()) {
        eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        t_glCurrent = nullptr;
    }
    std::lock_guard<std::mutex> l(s_spareLock);
    if (Spares().size() < 2)
        Spares().push_back(ctx);
}

// A context that draws into the window on its display too (GLX), so a
// frame reaches the screen without leaving the card; null with the reason
// where the window has no display or the display's GLX cannot.
std::shared_ptr<Context> MakeWindowContext(HWND window, std::string* why) {
    WinDisplayWindow w{};
    if (!window || !WinSurfaceDisplayWindow(window, &w)) {
        *why = "the window is on no display";
        return nullptr;
    }
    PrepareDriver();
    std::unique_ptr<GlxWindow> glx = GlxOpen(w, why);
    if (!glx)
        return nullptr;
    auto ctx = std::make_shared<Context>();
    ctx->glx = std::move(glx);
    ctx->window = window;
    if (!ctx->MakeCurrent()) {
        *why = "the GLX context cannot be made current";
        return nullptr;
    }
    if (!SetUpContext(*ctx, why))
        return nullptr;
    return ctx;
}

// The driver's words, once per kind, in the program's log.
std::atomic<unsigned> s_drawErrors{0};

void LogGlOnce(const char* what, const std::string& words) {
    static std::mutex s_lock;
    static std::vector<std::string> s_told;
    std::lock_guard<std::mutex> l(s_lock);
    if (std::find(s_told.begin(), s_told.end(), what) != s_told.end())
        return;
    s_told.push_back(what);
    std::string text = std::string("OpenGL: ") + what + ": " + words;
    RenderLog(2, text.c_str());
}

// --- formats ---

struct Fmt {
    GLenum internal = 0, format = 0, type = 0;
    unsigned bytes = 0;      // per pixel of the transfer
    bool decoded = false;    // uploaded from the decoded ARGB 8888 copy
    bool depth = false;
    bool stencil = false;
    bool compressed = false; // DXT blocks uploaded as they are
};

// The format of a surface the card draws into or reads as it is stored.
Fmt NativeFormat(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_A8R8G8B8: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4};
    case D3DFMT_X8R8G8B8: return {GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4};
    case D3DFMT_R8G8B8: return {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3};
    case D3DFMT_R5G6B5: return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2};
    case D3DFMT_A1R5G5B5: case D3DFMT_X1R5G5B5:
        return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2};
    case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
        return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2};
    case D3DFMT_A2R10G10B10: return {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4};
    case D3DFMT_R32F: return {GL_R32F, GL_RED, GL_FLOAT, 4};
    case D3DFMT_V8U8: return {GL_RG8_SNORM, GL_RG, GL_BYTE, 2};
    case D3DFMT_D24S8: case D3DFMT_D24X8:
        return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true};
    case D3DFMT_D16: case D3DFMT_D16_LOCKABLE:
        return {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, true};
    case D3DFMT_D32:
        return {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, false, true};
    default: return {};
    }
}

// The format a texture is sampled in: the packed colour formats a target
// may also be, V8U8 and R32F as stored, DXT blocks where the card reads
// them; everything else decoded.
Fmt SampledFormat(D3DFORMAT f, DWORD usage, bool s3tc) {
    if (f == D3DFMT_V8U8 || f == D3DFMT_R32F || (usage & D3DUSAGE_RENDERTARGET))
        return NativeFormat(f);
    GLenum block = f == D3DFMT_DXT1                          ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
                   : f == D3DFMT_DXT2 || f == D3DFMT_DXT3 ? GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
                   : f == D3DFMT_DXT4 || f == D3DFMT_DXT5 ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
                                                          : 0;
    if (block && s3tc) {
        Fmt c{block, GL_RGBA, GL_UNSIGNED_BYTE, 0};
        c.compressed = true;
        return c;
    }
    Fmt d{GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4};
    d.decoded = true;
    return d;
}

// --- the card's copies ---

struct Texture {
    std::shared_ptr<Context> ctx;
    GLuint name = 0;
    GLenum target = GL_TEXTURE_2D;
    Fmt fmt;
    uint64_t serial = 0;
    unsigned levels = 1, faces = 1;
    std::array<DWORD, 16> params{};  // the sampler states last applied
    bool paramsSet = false;
    ~Texture() {
        if (name)
            ctx->Forget(name);
    }
};

struct Remote final : RemoteImage {
    std::shared_ptr<Texture> tex;
    unsigned face = 0, level = 0;
    uint64_t version = ~uint64_t(0);  // the bytes' version the copy holds
    GLenum FaceTarget() const {
        return tex->target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face
                                                  : GL_TEXTURE_2D;
    }
    void Attach(GLenum fbTarget) const {
        GLenum point = tex->fmt.stencil ? GL_DEPTH_STENCIL_ATTACHMENT
                       : tex->fmt.depth ? GL_DEPTH_ATTACHMENT
                                        : GL_COLOR_ATTACHMENT0;
        glFramebufferTexture2D(fbTarget, point, FaceTarget(), tex->name, GLint(level));
    }
    void Read(Image& im) override {
        newer = false;
        const Fmt& f = tex->fmt;
        if (f.decoded || !im.info || im.bytes.empty() || !tex->ctx->Current())
            return;
        GLint oldRead = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &oldRead);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, tex->ctx->readFbo);
        Attach(GL_READ_FRAMEBUFFER);
        if (!f.depth)
            glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(im.pitch / f.bytes));
        glReadPixels(0, 0, GLsizei(im.width), GLsizei(im.height), f.format, f.type,
                     im.bytes.data());
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // Detach, so the copy's texture can go while the frame buffer stays.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER,
                               f.stencil ? GL_DEPTH_STENCIL_ATTACHMENT
                               : f.depth ? GL_DEPTH_ATTACHMENT
                                         : GL_COLOR_ATTACHMENT0,
                               FaceTarget(), 0, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(oldRead));
        version = im.version;
    }
};

Remote* RemoteOf(const Image& im) {
    return static_cast<Remote*>(im.remote.get());
}

void Upload(const Remote& r, const Image& im, const void* pixels, size_t rowPixels) {
    const Fmt& f = r.tex->fmt;
    glBindTexture(r.tex->target, r.tex->name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowPixels));
    glTexSubImage2D(r.FaceTarget(), GLint(r.level), 0, 0, GLsizei(std::max<UINT>(im.width, 1)),
                    GLsizei(std::max<UINT>(im.height, 1)), f.format, f.type, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// --- programs ---

struct Program {
    GLuint name = 0;
    GLint tfactor = -1, fogColor = -1, fogParams = -1, alphaRef = -1;
    GLint bump[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Translated shaders' uniforms, and what they were last given: the
    // vertex constants go up by the range that changed.
    GLint c = -1, ints = -1, bools = -1, fix = -1, pc = -1, bumpArray = -1, lum = -1;
    // The registers of c the linker kept: it drops those past the last one
    // the program reads, and the locations after them are other uniforms'.
    size_t cLive = 0;
    uint8_t samplers = 0;  // pixel shaders: the samplers read
    std::vector<float> cShadow;
    bool flowSet = false, pcSet = false, fixSet = false;
    int32_t intShadow[64] = {}, boolShadow[16] = {};
    float pcShadow[kPsConsts * 4] = {};
    float fixShadow[4] = {};
    // The texture factor, fog colour and parameters, alpha reference and
    // bump matrices as last sent.
    float fixedShadow[11 + 8 * 4] = {};
    bool fixedSet = false;
};

// The programs a draw runs: one linked pair (both the same), or a vertex
// and a fragment stage of their own; null where the driver refuses them.
struct Stages {
    Program* vs = nullptr;
    Program* fs = nullptr;
};

// position, oD0, eight sets (from 8), fog (40), oD1 (from 41)
constexpr int kFloats = 4 + 4 + 4 * 8 + 1 + 4;
constexpr int kStride = kFloats * 4;

// Follows the #version line and kGlslStageLink.
const char* kVertexSource = R"(layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec4 a_d0;
layout(location = 2) in float a_fog;
layout(location = 3) in vec4 a_t0;
layout(location = 4) in vec4 a_t1;
layout(location = 5) in vec4 a_t2;
layout(location = 6) in vec4 a_t3;
layout(location = 7) in vec4 a_t4;
layout(location = 8) in vec4 a_t5;
layout(location = 9) in vec4 a_t6;
layout(location = 10) in vec4 a_t7;
layout(location = 11) in vec4 a_d1;
AT_(0) out vec4 v_d0;
AT_(1) out vec4 v_d1;
AT_(2) flat out vec4 v_d0f;
AT_(3) flat out vec4 v_d1f;
AT_(4) out vec4 v_t0;
AT_(5) out vec4 v_t1;
AT_(6) out vec4 v_t2;
AT_(7) out vec4 v_t3;
AT_(8) out vec4 v_t4;
AT_(9) out vec4 v_t5;
AT_(10) out vec4 v_t6;
AT_(11) out vec4 v_t7;
AT_(12) out float v_fog;
void main() {
    gl_Position = a_pos;
    v_d0 = a_d0; v_d0f = a_d0;
    v_d1 = a_d1; v_d1f = a_d1;
    v_fog = a_fog;
    v_t0 = a_t0; v_t1 = a_t1; v_t2 = a_t2; v_t3 = a_t3;
    v_t4 = a_t4; v_t5 = a_t5; v_t6 = a_t6; v_t7 = a_t7;
}
)";

enum : DWORD {
    kTopSelect1 = 2, kTopSelect2 = 3, kTopModulate = 4, kTopModulate2x = 5, kTopAdd = 7,
    kTopAddSmooth = 11, kTopBlendTextureAlpha = 13, kTopBlendTextureAlphaPm = 15,
    kTopBlendCurrentAlpha = 16, kTopModulateAlphaAddColor = 18, kTopBump = 22,
    kTaMask = 0xF, kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2, kTaTfactor = 3,
    kTaComplement = 0x10, kTaAlphaReplicate = 0x20,
};

bool KnownOp(DWORD op) {
    switch (op) {
    case kTopSelect1: case kTopSelect2: case kTopModulate: case kTopModulate2x: case kTopAdd:
    case kTopAddSmooth: case kTopBlendTextureAlpha: case kTopBlendTextureAlphaPm:
    case kTopBlendCurrentAlpha: case kTopModulateAlphaAddColor: case kTopBump:
        return true;
    default:
        return false;
    }
}

bool KnownArg(DWORD a) {
    return (a & kTaMask) <= kTaTfactor && !(a & ~DWORD(kTaMask | kTaComplement | kTaAlphaReplicate));
}

bool ReadsTexture(DWORD op, DWORD a1, DWORD a2) {
    if (op == kTopBlendTextureAlpha || op == kTopBlendTextureAlphaPm || op == kTopBump)
        return true;
    bool one = op != kTopSelect2, two = op != kTopSelect1;
    return (one && (a1 & kTaMask) == kTaTexture) || (two && (a2 & kTaMask) == kTaTexture);
}

std::string ArgExpr(DWORD a) {
    std::string src;
    switch (a & kTaMask) {
    case kTaDiffuse: src = "diffuse"; break;
    case kTaTexture: src = "tex"; break;
    case kTaTfactor: src = "u_tfactor"; break;
    default: src = "cur"; break;
    }
    if (a & kTaAlphaReplicate)
        src = "vec4(" + src + ".a)";
    if (a & kTaComplement)
        src = "(vec4(1.0) - " + src + ")";
    return src;
}

std::string OpExpr(DWORD op, const std::string& a1, const std::string& a2) {
    switch (op) {
    case kTopSelect1: return a1;
    case kTopSelect2: return a2;
    case kTopModulate: return a1 + " * " + a2;
    case kTopModulate2x: return "2.0 * " + a1 + " * " + a2;
    case kTopAdd: return a1 + " + " + a2;
    case kTopAddSmooth: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case kTopBlendTextureAlpha: return a1 + " * tex.a + " + a2 + " * (1.0 - tex.a)";
    case kTopBlendTextureAlphaPm: return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case kTopBlendCurrentAlpha: return a1 + " * cur.a + " + a2 + " * (1.0 - cur.a)";
    case kTopModulateAlphaAddColor: return a1 + " + " + a1 + ".a * " + a2;
    default: return a1;
    }
}

// What the fragment program depends on, as its cache key and its source.
struct FragKey {
    std::string key;
    std::string source;
    uint8_t samplers = 0;  // the stages that sample
    bool cube[8] = {};
    int setOfStage[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

std::string FogAlpha(const DWORD* rs, std::string* key);

// The key, and with `source` the program's text too (only a program not
// yet linked needs it).
FragKey MakeFrag(const State& st, const CBaseTexture* const* textures, bool flat,
                 bool source = true) {
    FragKey k;
    std::string body;
    std::string decl;
    // The coordinate sets the stages read, each an input of its own: the
    // linker drops the others, so no fragment interpolates what it ignores.
    unsigned sets = 0;
    const DWORD* rs = st.rs;
    k.key = flat ? "F" : "S";
    for (unsigned i = 0; i < D3DSTAGES; ++i) {
        const DWORD* t = st.tss[i];
        DWORD cop = t[D3DTSS_COLOROP];
        if (cop == D3DTOP_DISABLE)
            break;
        DWORD carg1 = t[D3DTSS_COLORARG1], carg2 = t[D3DTSS_COLORARG2];
        DWORD aop = t[D3DTSS_ALPHAOP], aarg1 = t[D3DTSS_ALPHAARG1], aarg2 = t[D3DTSS_ALPHAARG2];
        if (aop == D3DTOP_DISABLE)
            aop = kTopSelect2, aarg2 = kTaCurrent;
        if (!KnownOp(cop) || !KnownOp(aop) || !KnownArg(carg1) || !KnownArg(carg2) ||
            !KnownArg(aarg1) || !KnownArg(aarg2))
            break;  // the software device ends the chain there too
        const CBaseTexture* tx = textures[i];
        bool bound = tx && tx->m_levels;
        bool sample = (ReadsTexture(cop, carg1, carg2) || ReadsTexture(aop, aarg1, aarg2)) && bound;
        unsigned set = t[D3DTSS_TEXCOORDINDEX] & 0xFFFF;
        bool useTex = sample && set < 8;
        DWORD ttff = t[D3DTSS_TEXTURETRANSFORMFLAGS];
        unsigned count = ttff & 0xFF;
        unsigned project = (ttff & D3DTTFF_PROJECTED) ? (count >= 1 && count <= 4 ? count : 4) : 0;
        D3DFORMAT format = bound ? tx->m_format : 0;
        // The stage's part of the key as the values' bytes: made for
        // every draw, so no text formatting.
        const DWORD head[12] = {DWORD('|'),   cop,
                                carg1,        carg2,
                                aop,          aarg1,
                                aarg2,        useTex ? DWORD(set) : ~DWORD(0),
                                project,      bound && tx->m_cube ? 1u : 0u,
                                sample ? 1u : 0u, DWORD(format)};
        k.key.append(reinterpret_cast<const char*>(head), sizeof head);
        std::string s = std::to_string(i);
        body += "    {\n        vec4 tex = vec4(1.0);\n";
        if (useTex) {
            k.samplers = uint8_t(k.samplers | 1u << i);
            k.cube[i] = tx->m_cube;
            k.setOfStage[i] = int(set);
            decl += std::string("uniform ") + (tx->m_cube ? "samplerCube" : "sampler2D") + " u_s" +
                    s + ";\n";
            sets |= 1u << set;
            body += "        vec4 c = v_t" + std::to_string(set) + ";\n";
            if (project) {
                const char* comp[4] = {"x", "y", "z", "w"};
                body += std::string("        float d = c.") + comp[project - 1] +
                        ";\n        vec3 q = d != 0.0 ? c.xyz / d : vec3(0.0);\n";
            } else {
                body += "        vec3 q = c.xyz;\n";
            }
            body += "        q.xy += shift;\n";
            body += tx->m_cube ? "        tex = texture(u_s" + s + ", q);\n"
                               : "        tex = texture(u_s" + s + ", q.xy);\n";
            if (format == D3DFMT_V8U8)
                body += "        tex = vec4(tex.rg, 1.0, 1.0);\n";
            else if (format == D3DFMT_R32F)
                body += "        tex = vec4(tex.r, 1.0, 1.0, 1.0);\n";
        }
        if (cop == kTopBump) {
            decl += "uniform vec4 u_bump" + s + ";\n";
            k.key += "B";
            body += useTex ? "        shift = vec2(u_bump" + s + ".x * tex.x + u_bump" + s +
                                 ".z * tex.y, u_bump" + s + ".y * tex.x + u_bump" + s +
                                 ".w * tex.y);\n"
                           : "        shift = vec2(0.0);\n";
            body += "    }\n";
            continue;
        }
        body += "        shift = vec2(0.0);\n";
        bool passC = !sample && ReadsTexture(cop, carg1, carg2);
        bool passA = !sample && ReadsTexture(aop, aarg1, aarg2);
        std::string colour = passC ? "cur.rgb"
                                   : "clamp((" + OpExpr(cop, ArgExpr(carg1), ArgExpr(carg2)) +
                                         ").rgb, 0.0, 1.0)";
        std::string alpha = passA || aop == kTopBump
                                ? "cur.a"
                                : "clamp((" + OpExpr(aop, ArgExpr(aarg1), ArgExpr(aarg2)) +
                                      ").a, 0.0, 1.0)";
        body += "        cur = vec4(" + colour + ", " + alpha + ");\n    }\n";
    }
    body += FogAlpha(rs, &k.key);
    if (!source)
        return k;
    for (unsigned i = 0; i < 8; ++i)
        if (sets & 1u << i)
            decl += "AT_(" + std::to_string(4 + i) + ") in vec4 v_t" + std::to_string(i) + ";\n";
    k.source = std::string("#version 330 core\n") + kGlslStageLink +
               (flat ? "AT_(2) flat in vec4 v_d0f;\n#define v_d0 v_d0f\n"
                     : "AT_(0) in vec4 v_d0;\n") +
               "AT_(12) in float v_fog;\nout vec4 o_color;\n"
               "uniform vec4 u_tfactor;\nuniform vec3 u_fogColor;\nuniform vec3 u_fogParams;\n"
               "uniform float u_alphaRef;\n" +
               decl +
               "void main() {\n    vec4 diffuse = clamp(v_d0, 0.0, 1.0);\n    vec4 cur = diffuse;\n"
               "    vec2 shift = vec2(0.0);\n" +
               body + "    o_color = clamp(cur, 0.0, 1.0);\n}\n";
    return k;
}

// The fog, then the alpha test, on `cur` (both kinds of fragment program
// end so), its part of the key added to `key`.
std::string FogAlpha(const DWORD* rs, std::string* key) {
    std::string body;
    std::string& kkey = *key;
    DWORD fogTable = rs[D3DRS_FOGTABLEMODE];
    bool fog = rs[D3DRS_FOGENABLE] != 0;
    if (fog) {
        kkey += "|fog" + std::to_string(fogTable);
        if (fogTable == 0) {
            body += "    float f = clamp(v_fog, 0.0, 1.0);\n";
        } else {
            body += "    float z = gl_FragCoord.z;\n";
            if (fogTable == 3)
                body += "    float f = u_fogParams.y != u_fogParams.x ? (u_fogParams.y - z) / "
                        "(u_fogParams.y - u_fogParams.x) : 1.0;\n";
            else if (fogTable == 1)
                body += "    float f = exp(-u_fogParams.z * z);\n";
            else
                body += "    float f = exp(-(u_fogParams.z * z) * (u_fogParams.z * z));\n";
            body += "    f = clamp(f, 0.0, 1.0);\n";
        }
        body += "    cur.rgb = f * cur.rgb + (1.0 - f) * u_fogColor;\n";
    }
    if (rs[D3DRS_ALPHATESTENABLE]) {
        DWORD func = rs[D3DRS_ALPHAFUNC];
        kkey += "|at" + std::to_string(func);
        static const char* kOps[9] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
        body += "    float a8 = floor(cur.a * 255.0 + 0.5);\n";
        if (func == 1)
            body += "    discard;\n";
        else if (func >= 2 && func <= 7)
            body += std::string("    if (!(a8 ") + kOps[func] + " u_alphaRef)) discard;\n";
    }
    return body;
}

// A pixel shader's fragment program: the translated shader, its colour
// clamped, then the fog and the alpha test as after the stages.
FragKey PixelFrag(const State& st, const PsProgram& ps, const CBaseTexture* const* textures,
                  bool flat, bool source = true) {
    FragKey k;
    PsGlslSampler sm[kPsSamplers];
    char head[48];
    std::snprintf(head, sizeof head, "P%llu%c", (unsigned long long)PsSerial(ps), flat ? 'F' : 'S');
    k.key = head;
    for (unsigned i = 0; i < kPsSamplers; ++i) {
        const CBaseTexture* tx = textures[i];
        if (tx && tx->m_levels) {
            sm[i].kind = tx->m_cube ? 2 : 1;
            sm[i].channels = tx->m_format == D3DFMT_V8U8 ? 1 : tx->m_format == D3DFMT_R32F ? 2 : 0;
        }
        DWORD ttff = st.tss[i][D3DTSS_TEXTURETRANSFORMFLAGS];
        unsigned count = ttff & 0xFF;
        sm[i].project = uint8_t((ttff & D3DTTFF_PROJECTED) ? (count >= 1 && count <= 4 ? count : 4) : 0);
        k.key += char('0' + sm[i].kind * 3 + sm[i].channels);
        k.key += char('0' + sm[i].project);
    }
    std::string tail = FogAlpha(st.rs, &k.key);
    if (!source)
        return k;
    k.source = "#version 330 core\n" + PsGlsl(ps, sm, flat) +
               "AT_(12) in float v_fog;\nout vec4 o_color;\nuniform vec3 u_fogColor;\n"
               "uniform vec3 u_fogParams;\nuniform float u_alphaRef;\n"
               "void main() {\n    vec4 cur = ps_();\n"
               "    cur = mix(vec4(0.0), min(cur, vec4(1.0)), greaterThan(cur, vec4(0.0)));\n" +
               tail + "    o_color = cur;\n}\n";
    return k;
}

GLuint Compile(GLenum kind, const std::string& source,
               const char* what = "the driver refuses a generated shader") {
    GLuint s = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        LogGlOnce(what, log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// --- the renderer ---

class Renderer final : public GlRenderer {
public:
    explicit Renderer(std::shared_ptr<Context> ctx)
        : m_ctx(std::move(ctx)),
          m_sso(m_ctx->sso) {
        glGenVertexArrays(1, &m_vao);
        glGenBuffers(1, &m_vbo);
        glGenBuffers(1, &m_ibo);
        glGenFramebuffers(1, &m_fbo);
        glBindVertexArray(m_vao);
        glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ibo);
        auto attr = [](GLuint loc, int size, int offset) {
            glEnableVertexAttribArray(loc);
            glVertexAttribPointer(loc, size, GL_FLOAT, GL_FALSE, kStride,
                                  reinterpret_cast<const void*>(uintptr_t(offset * 4)));
        };
        attr(0, 4, 0);
        attr(1, 4, 4);
        attr(2, 1, 40);
        for (GLuint t = 0; t < 8; ++t)
            attr(3 + t, 4, 8 + 4 * int(t));
        attr(11, 4, 41);
        // Translated vertex shaders read their v registers from a second
        // array, laid out per program.
        glGenSamplers(16, m_samplers);
        for (GLuint u = 0; u < 16; ++u)
            glBindSampler(u, m_samplers[u]);
        glGenVertexArrays(1, &m_vaoVs);
        glBindVertexArray(m_vaoVs);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ibo);
        glBindVertexArray(m_vao);
        GLint comps = 0;
        glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &comps);
        // Room beside the constants for the flow constants and the rest.
        m_maxVsConsts = comps > 4 * 48 ? unsigned(comps / 4 - 48) : 0;
        if (m_sso) {
            glGenProgramPipelines(1, &m_pipeline);
            glBindProgramPipeline(m_pipeline);
        }
        if (m_ctx->clipControl)
            glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        glFrontFace(GL_CCW);  // Direct3D's clockwise, on rows stored top first
        glDisable(GL_DITHER);
        glEnable(GL_SCISSOR_TEST);
    }
    ~Renderer() override {
        if (!m_ctx->Current())
            return;  // the context's own deletion frees them
        for (auto& p : m_programs)
            glDeleteProgram(p.second.name);
        for (auto& p : m_vsStages)
            glDeleteProgram(p.second.name);
        for (auto& p : m_fsStages)
            glDeleteProgram(p.second.name);
        if (m_pipeline)
            glDeleteProgramPipelines(1, &m_pipeline);
        if (m_vsFixed)
            glDeleteShader(m_vsFixed);
        for (auto& v : m_vsObjects)
            if (v.second)
                glDeleteShader(v.second);
        glDeleteVertexArrays(1, &m_vao);
        glDeleteVertexArrays(1, &m_vaoVs);
        glDeleteSamplers(16, m_samplers);
        glDeleteBuffers(1, &m_vbo);
        glDeleteBuffers(1, &m_ibo);
        glDeleteFramebuffers(1, &m_fbo);
        glUseProgram(0);  // a deleted program lives on while it is in use
        if (!m_ctx->glx)
            SpareContext(m_ctx);
    }

    RenderResult Draw(const RenderDraw& d) override;
    bool Clear(Image* target, Image* depth, const D3DRECT* rects, DWORD count, DWORD flags,
               D3DCOLOR color, float z, DWORD stencil) override;
    bool Show(Image* backBuffer, HWND window, int width, int height, int interval) override;
    bool Accepts(const VsProgram* vs, unsigned vsConsts, const PsProgram* ps) override;
    bool ShowWaits() const override { return m_ctx->glx && m_ctx->glx->SwapControl(); }

private:
    // Makes the copy current for drawing into it: uploaded where the bytes
    // moved on, unless the caller overwrites all of it.
    void Prepare(Remote& r, Image& im, bool overwritten);
    bool Bind(Remote* colour, Remote* depth);
    RenderResult SoftwareDraw(const RenderDraw& d);
    Remote* Surface(Image& im, DWORD usage);
    bool SyncTexture(const CBaseTexture& t, unsigned unit, const DWORD* samp);
    // The programs of a vertex stage (`vs` with `vsObject`, its shader
    // object; null: the fixed one for vertices shaded here) and a fragment
    // program; null where the driver refuses them. `source` gives the
    // fragment program's text where it is not linked yet.
    Stages ProgramFor(const FragKey& k, const VsProgram* vs, GLuint vsObject,
                      const std::function<std::string()>& source);
    GLuint FixedVertexShader();
    void Locate(Program& p);
    // Sets a uniform of `p`: through the program's name where stages are
    // programs of their own, else in the program in use (which `p` is).
    template <typename Named, typename InUse, typename... A>
    void Put(const Program& p, Named named, InUse inUse, GLint location, A... a) {
        if (m_sso)
            named(p.name, location, a...);
        else
            inUse(location, a...);
    }
    // The translated vertex shader's object, compiled once; 0 where the
    // driver refuses it (or the device has more constants than the driver
    // holds).
    GLuint VertexObject(const VsProgram& p, unsigned consts);
    void Uniforms(Program& p, const State& st, const RenderDraw& d);
    void ApplyState(const State& st, bool rhw, const Image& target, const Image* depth,
                    bool* depthWritten);

    std::shared_ptr<Context> m_ctx;
    const bool m_sso;  // stages as programs of their own, paired in m_pipeline
    GLuint m_vao = 0, m_vbo = 0, m_ibo = 0, m_fbo = 0;
    GLuint m_vsFixed = 0, m_vaoVs = 0;
    GLuint m_bound = 0;          // the program in use
    GLuint m_pipeline = 0;       // separable stages: the pipeline in use
    GLuint m_boundVs = 0, m_boundFs = 0;  // and its stages
    GLuint m_samplers[16] = {};  // one sampler object per unit, and its states
    std::array<DWORD, 16> m_unitParams[16];
    bool m_unitSet[16] = {};
    uint32_t m_vsLayout = ~0u;   // the registers m_vaoVs points at
    unsigned m_maxVsConsts = 0;
    std::map<uint64_t, GLuint> m_vsObjects;  // by the program's serial
    std::map<std::string, Program> m_programs;  // linked pairs
    std::map<GLuint, Program> m_vsStages;      // by the vertex shader object
    std::map<std::string, Program> m_fsStages;  // by the fragment key
    // The state ApplyState last sent, and whether the context still holds it.
    using AppliedKey = std::array<DWORD, 44>;
    AppliedKey m_applied{};
    bool m_appliedValid = false;
    uint64_t m_colourSerial = 0, m_depthSerial = 0;
    unsigned m_colourLevel = 0, m_colourFace = 0;
    std::vector<float> m_verts;
    std::vector<uint32_t> m_index;
    std::vector<int32_t> m_slotOf;
    std::vector<uint32_t> m_order;
    std::vector<bool> m_valid;
};

// The copy of a surface (render target, depth surface, back buffer), made
// the first time the card draws into it.
Remote* Renderer::Surface(Image& im, DWORD usage) {
    if (Remote* r = RemoteOf(im))
        return r;
    Fmt f = NativeFormat(im.format);
    if (!f.internal)
        return nullptr;
    (void)usage;
    auto tex = std::make_shared<Texture>();
    tex->ctx = m_ctx;
    tex->fmt = f;
    tex->serial = m_ctx->nextSerial++;
    glGenTextures(1, &tex->name);
    glBindTexture(GL_TEXTURE_2D, tex->name);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(f.internal), GLsizei(im.width), GLsizei(im.height), 0,
                 f.format, f.type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    auto r = std::make_shared<Remote>();
    r->tex = std::move(tex);
    im.remote = r;
    return r.get();
}

GLint AddressMode(DWORD a, bool mirrorClamp) {
    switch (a) {
    case 2: return GL_MIRRORED_REPEAT;
    case 3: return GL_CLAMP_TO_EDGE;
    case 4: return GL_CLAMP_TO_BORDER;
    case 5: return mirrorClamp ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
    default: return GL_REPEAT;
    }
}

float BitsToFloat(DWORD d) {
    float f;
    std::memcpy(&f, &d, sizeof f);
    return f;
}

// Makes the card's copy of a texture current (levels whose bytes moved)
// and binds it to unit `unit` with the sampler states.
bool Renderer::SyncTexture(const CBaseTexture& t, unsigned unit, const DWORD* samp) {
    Image& top = t.Level(0, 0)->m_image;
    Remote* r0 = RemoteOf(top);
    GLenum target = t.m_cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    glActiveTexture(GL_TEXTURE0 + unit);
    Fmt f = SampledFormat(t.m_format, t.m_usage, m_ctx->s3tc);
    if (r0 && (r0->tex->target != target || r0->tex->levels < t.m_levels ||
               r0->tex->faces < t.m_faces || r0->tex->fmt.internal != f.internal)) {
        // A level drawn into as a target before it was sampled got a copy
        // of its own: the texture's copy takes over from the bytes.
        for (unsigned face = 0; face < t.m_faces; ++face) {
            for (unsigned l = 0; l < t.m_levels; ++l) {
                Image& im = t.Level(face, l)->m_image;
                im.Fetch();
                im.remote.reset();
            }
        }
        r0 = nullptr;
    }
    if (!r0) {
        if (!f.internal)
            return false;
        auto tex = std::make_shared<Texture>();
        tex->ctx = m_ctx;
        tex->fmt = f;
        tex->target = target;
        tex->levels = t.m_levels;
        tex->faces = t.m_faces;
        tex->serial = m_ctx->nextSerial++;
        glGenTextures(1, &tex->name);
        glBindTexture(target, tex->name);
        for (unsigned face = 0; face < t.m_faces; ++face) {
            for (unsigned l = 0; l < t.m_levels; ++l) {
                Image& im = t.Level(face, l)->m_image;
                auto r = std::make_shared<Remote>();
                r->tex = tex;
                r->face = face;
                r->level = l;
                GLenum ft = t.m_cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
                GLsizei w = GLsizei(std::max<UINT>(im.width, 1));
                GLsizei h = GLsizei(std::max<UINT>(im.height, 1));
                if (f.compressed)
                    glCompressedTexImage2D(ft, GLint(l), f.internal, w, h, 0,
                                           GLsizei(((w + 3) / 4) * ((h + 3) / 4) *
                                                   (f.internal == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
                                                        ? 8
                                                        : 16)),
                                           nullptr);
                else
                    glTexImage2D(ft, GLint(l), GLint(f.internal), w, h, 0, f.format, f.type,
                                 nullptr);
                im.remote = std::move(r);
            }
        }
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(t.m_levels - 1));
        r0 = RemoteOf(top);
    }
    Texture& tex = *r0->tex;
    glBindTexture(target, tex.name);
    // The levels sampled: from the larger of SetLOD and MAXMIPLEVEL.
    unsigned first = std::min<unsigned>(std::max<DWORD>(t.m_lod, samp[9]), t.m_levels - 1);
    bool stale = false;
    for (unsigned face = 0; face < t.m_faces && !stale; ++face)
        for (unsigned l = first; l < t.m_levels && !stale; ++l) {
            const Image& im = t.Level(face, l)->m_image;
            const Remote* r = RemoteOf(im);
            stale = r && !r->newer && r->version != im.version;
        }
    if (stale) {
        Sampler sm;
        DWORD plain[D3DSAMP_COUNT] = {};
        plain[9] = first;
        if (tex.fmt.decoded)
            StagesSampler(sm, plain, &t, nullptr);  // decodes the levels sampled
        for (unsigned face = 0; face < t.m_faces; ++face) {
            for (unsigned l = first; l < t.m_levels; ++l) {
                Image& im = t.Level(face, l)->m_image;
                Remote* r = RemoteOf(im);
                if (!r || r->newer || r->version == im.version)
                    continue;
                if (tex.fmt.decoded) {
                    if (!sm.lv[face][l].argb)
                        continue;
                    Upload(*r, im, sm.lv[face][l].argb, std::max<UINT>(im.width, 1));
                } else if (tex.fmt.compressed) {
                    if (!im.info)
                        continue;
                    size_t bytes = D3dFormatPitch(*im.info, im.width) *
                                   D3dFormatRows(*im.info, im.height);
                    if (im.bytes.size() < bytes)
                        continue;
                    glCompressedTexSubImage2D(r->FaceTarget(), GLint(l), 0, 0,
                                              GLsizei(std::max<UINT>(im.width, 1)),
                                              GLsizei(std::max<UINT>(im.height, 1)),
                                              tex.fmt.internal, GLsizei(bytes), im.bytes.data());
                } else if (im.info && !im.bytes.empty()) {
                    Upload(*r, im, im.bytes.data(), im.pitch / tex.fmt.bytes);
                }
                r->version = im.version;
            }
        }
    }
    // The levels are the texture's; filters, addressing and bias the
    // unit's sampler object's, so a texture bound to two stages samples
    // with each stage's states.
    bool mip = samp[D3DSAMP_MIPFILTER] != 0 && t.m_levels > 1;
    std::array<DWORD, 16> levels{};
    levels[0] = first;
    levels[1] = mip ? t.m_levels - 1 : first;
    if (!tex.paramsSet || levels != tex.params) {
        tex.params = levels;
        tex.paramsSet = true;
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, GLint(first));
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(mip ? t.m_levels - 1 : first));
    }
    std::array<DWORD, 16> p{};
    for (unsigned k = 0; k < 11; ++k)
        p[k] = samp[k];
    p[9] = 0;
    p[15] = t.m_levels > 1;
    if (unit < 16 && (!m_unitSet[unit] || p != m_unitParams[unit])) {
        m_unitParams[unit] = p;
        m_unitSet[unit] = true;
        GLuint so = m_samplers[unit];
        bool minLinear = samp[D3DSAMP_MINFILTER] >= 2;
        bool mipLinear = samp[D3DSAMP_MIPFILTER] >= 2;
        GLint minf = !mip ? (minLinear ? GL_LINEAR : GL_NEAREST)
                     : minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                 : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
        glSamplerParameteri(so, GL_TEXTURE_MIN_FILTER, minf);
        glSamplerParameteri(so, GL_TEXTURE_MAG_FILTER,
                            samp[D3DSAMP_MAGFILTER] >= 2 ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(so, GL_TEXTURE_WRAP_S, AddressMode(samp[1], m_ctx->mirrorClamp));
        glSamplerParameteri(so, GL_TEXTURE_WRAP_T, AddressMode(samp[2], m_ctx->mirrorClamp));
        glSamplerParameteri(so, GL_TEXTURE_WRAP_R, AddressMode(samp[3], m_ctx->mirrorClamp));
        DWORD b = samp[4];
        float border[4] = {float(b >> 16 & 0xFF) / 255, float(b >> 8 & 0xFF) / 255,
                           float(b & 0xFF) / 255, float(b >> 24) / 255};
        glSamplerParameterfv(so, GL_TEXTURE_BORDER_COLOR, border);
        float bias = BitsToFloat(samp[D3DSAMP_MIPMAPLODBIAS]);
        glSamplerParameterf(so, GL_TEXTURE_LOD_BIAS, std::isfinite(bias) ? bias : 0.0f);
    }
    return true;
}

GLuint Renderer::VertexObject(const VsProgram& p, unsigned consts) {
    uint64_t serial = VsSerial(p);
    auto it = m_vsObjects.find(serial);
    if (it != m_vsObjects.end())
        return it->second;
    GLuint s = 0;
    if (consts && consts <= m_maxVsConsts)
        s = Compile(GL_VERTEX_SHADER, VsGlsl(p, consts), "the driver refuses a translated vertex shader");
    m_vsObjects[serial] = s;
    return s;
}

bool Renderer::Accepts(const VsProgram* vs, unsigned vsConsts, const PsProgram* ps) {
    // Another thread's context, or none: the draws find out.
    if (!m_ctx->Current())
        return true;
    if (vs && vsConsts <= m_maxVsConsts && !VertexObject(*vs, vsConsts))
        return false;
    if (ps) {
        // Every sampler a 2-D texture: what a material binds.
        PsGlslSampler sm[kPsSamplers];
        for (auto& x : sm)
            x.kind = 1;
        std::string src = "#version 330 core\n" + PsGlsl(*ps, sm, false) +
                          "out vec4 o_color;\nvoid main() { o_color = ps_(); }\n";
        GLuint fs = Compile(GL_FRAGMENT_SHADER, src, "the driver refuses a translated pixel shader");
        if (!fs)
            return false;
        glDeleteShader(fs);
    }
    return true;
}

// Links `a` and `b` (0: none) into a program, a stage of its own where
// `separable`; the v registers at their numbers where `vsInputs`. 0 where
// the driver refuses.
GLuint LinkProgram(GLuint a, GLuint b, bool separable, bool vsInputs) {
    GLuint prog = glCreateProgram();
    if (separable)
        glProgramParameteri(prog, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glAttachShader(prog, a);
    if (b)
        glAttachShader(prog, b);
    if (vsInputs) {
        for (GLuint n = 0; n < 16; ++n)
            glBindAttribLocation(prog, n, ("v" + std::to_string(n)).c_str());
    }
    glLinkProgram(prog);
    glDetachShader(prog, a);
    if (b)
        glDetachShader(prog, b);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(prog, sizeof log, nullptr, log);
        LogGlOnce("the driver refuses to link a generated program", log);
        glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

GLuint Renderer::FixedVertexShader() {
    if (!m_vsFixed)
        m_vsFixed = Compile(GL_VERTEX_SHADER,
                            std::string("#version 330 core\n") + kGlslStageLink + kVertexSource);
    return m_vsFixed;
}

Stages Renderer::ProgramFor(const FragKey& k, const VsProgram* vs, GLuint vsObject,
                            const std::function<std::string()>& source) {
    if (m_sso) {
        // Each stage a program of its own, linked once and paired with any
        // other in the pipeline.
        GLuint vsName = vs ? vsObject : FixedVertexShader();
        if (!vsName)
            return {};
        auto vit = m_vsStages.find(vsName);
        if (vit == m_vsStages.end()) {
            vit = m_vsStages.emplace(vsName, Program{}).first;
            vit->second.name = LinkProgram(vsName, 0, true, vs != nullptr);
            if (vit->second.name)
                Locate(vit->second);
        }
        auto fit = m_fsStages.find(k.key);
        if (fit == m_fsStages.end()) {
            fit = m_fsStages.emplace(k.key, Program{}).first;
            if (GLuint fs = Compile(GL_FRAGMENT_SHADER, k.source.empty() ? source() : k.source)) {
                fit->second.name = LinkProgram(fs, 0, true, false);
                glDeleteShader(fs);
                if (fit->second.name)
                    Locate(fit->second);
            }
        }
        if (!vit->second.name || !fit->second.name)
            return {};
        return {&vit->second, &fit->second};
    }
    std::string key = k.key;
    if (vs) {
        const uint64_t serial = VsSerial(*vs);
        key += "#V";
        key.append(reinterpret_cast<const char*>(&serial), sizeof serial);
    }
    auto it = m_programs.find(key);
    if (it != m_programs.end())
        return it->second.name ? Stages{&it->second, &it->second} : Stages{};
    Program& p = m_programs[key];
    GLuint vsName = vs ? vsObject : FixedVertexShader();
    GLuint fs = Compile(GL_FRAGMENT_SHADER, k.source.empty() ? source() : k.source);
    if (!vsName || !fs) {
        if (fs)
            glDeleteShader(fs);
        return {};
    }
    GLuint prog = LinkProgram(vsName, fs, false, vs != nullptr);
    glDeleteShader(fs);
    if (!prog)
        return {};
    p.name = prog;
    glUseProgram(prog);
    m_bound = prog;
    Locate(p);
    return {&p, &p};
}

// The uniforms' locations, and the samplers' units.
void Renderer::Locate(Program& p) {
    GLuint prog = p.name;
    p.tfactor = glGetUniformLocation(prog, "u_tfactor");
    p.fogColor = glGetUniformLocation(prog, "u_fogColor");
    p.fogParams = glGetUniformLocation(prog, "u_fogParams");
    p.alphaRef = glGetUniformLocation(prog, "u_alphaRef");
    p.c = glGetUniformLocation(prog, "c");
    if (p.c >= 0) {
        const GLchar* name = "c";
        GLuint index = GL_INVALID_INDEX;
        GLint size = 0;
        glGetUniformIndices(prog, 1, &name, &index);
        if (index != GL_INVALID_INDEX)
            glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_SIZE, &size);
        p.cLive = size > 0 ? size_t(size) : 0;
    }
    p.ints = glGetUniformLocation(prog, "u_i");
    p.bools = glGetUniformLocation(prog, "u_b");
    p.fix = glGetUniformLocation(prog, "u_fix");
    p.pc = glGetUniformLocation(prog, "pc");
    p.bumpArray = glGetUniformLocation(prog, "u_bump");
    p.lum = glGetUniformLocation(prog, "u_lum");
    for (unsigned i = 0; i < 8; ++i) {
        std::string n = std::to_string(i);
        GLint s = glGetUniformLocation(prog, ("u_s" + n).c_str());
        if (s >= 0) {
            Put(p, glProgramUniform1i, glUniform1i, s, GLint(i));
            p.samplers = uint8_t(p.samplers | 1u << i);
        }
        p.bump[i] = glGetUniformLocation(prog, ("u_bump" + n).c_str());
    }
}

// The translated shaders' uniforms: each sent only where it changed since
// the program last had it (the vertex constants by the range that did).
void Renderer::Uniforms(Program& p, const State& st, const RenderDraw& d) {
    if (p.c >= 0) {
        const std::vector<float>& c = st.vsConst;
        // Only the registers the program kept go up: a location past them
        // is another uniform's.
        const size_t regs = std::min(c.size() / 4, p.cLive);
        if (p.cShadow.size() != c.size()) {
            p.cShadow = c;
            if (regs)
                Put(p, glProgramUniform4fv, glUniform4fv, p.c, GLsizei(regs), c.data());
        } else {
            // Registers compared as two words each, inline: the scan runs
            // over every constant for every draw.
            auto same = [&](size_t r) {
                uint64_t a[2], b[2];
                std::memcpy(a, &c[r * 4], 16);
                std::memcpy(b, &p.cShadow[r * 4], 16);
                return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
            };
            size_t lo = 0, hi = regs;
            while (lo < hi && same(lo))
                ++lo;
            while (hi > lo && same(hi - 1))
                --hi;
            if (lo < hi) {
                std::memcpy(&p.cShadow[lo * 4], &c[lo * 4], (hi - lo) * 16);
                Put(p, glProgramUniform4fv, glUniform4fv, p.c + GLint(lo), GLsizei(hi - lo),
                    &c[lo * 4]);
            }
        }
    }
    if (p.ints >= 0 || p.bools >= 0) {
        if (!p.flowSet || std::memcmp(p.intShadow, st.vsInt, sizeof p.intShadow) != 0) {
            std::memcpy(p.intShadow, st.vsInt, sizeof p.intShadow);
            Put(p, glProgramUniform4iv, glUniform4iv, p.ints, 16, st.vsInt);
        }
        if (!p.flowSet || std::memcmp(p.boolShadow, st.vsBool, sizeof p.boolShadow) != 0) {
            std::memcpy(p.boolShadow, st.vsBool, sizeof p.boolShadow);
            Put(p, glProgramUniform1iv, glUniform1iv, p.bools, 16, st.vsBool);
        }
        p.flowSet = true;
    }
    if (p.fix >= 0) {
        const D3DVIEWPORT9& vp = st.viewport;
        float fix[4] = {vp.Width ? 1.0f / float(vp.Width) : 0.0f,
                        vp.Height ? 1.0f / float(vp.Height) : 0.0f, m_ctx->clipControl ? 0.0f : 1.0f,
                        0.0f};
        if (!p.fixSet || std::memcmp(fix, p.fixShadow, sizeof fix) != 0) {
            std::memcpy(p.fixShadow, fix, sizeof fix);
            p.fixSet = true;
            Put(p, glProgramUniform4fv, glUniform4fv, p.fix, 1, fix);
        }
    }
    if (p.pc >= 0 && (!p.pcSet || std::memcmp(p.pcShadow, st.psConst, sizeof p.pcShadow) != 0)) {
        std::memcpy(p.pcShadow, st.psConst, sizeof p.pcShadow);
        p.pcSet = true;
        Put(p, glProgramUniform4fv, glUniform4fv, p.pc, kPsConsts, st.psConst);
    }
    if (p.bumpArray >= 0 || p.lum >= 0) {
        float bump[8][4], lum[8][2];
        for (unsigned i = 0; i < 8; ++i) {
            for (int k = 0; k < 4; ++k)
                bump[i][k] = BitsToFloat(st.tss[i][D3DTSS_BUMPENVMAT00 + k]);
            lum[i][0] = BitsToFloat(st.tss[i][22 /* BUMPENVLSCALE */]);
            lum[i][1] = BitsToFloat(st.tss[i][23 /* BUMPENVLOFFSET */]);
            for (float& f : bump[i])
                f = std::isfinite(f) ? f : 0.0f;
            for (float& f : lum[i])
                f = std::isfinite(f) ? f : 0.0f;
        }
        Put(p, glProgramUniform4fv, glUniform4fv, p.bumpArray, 8, &bump[0][0]);
        Put(p, glProgramUniform2fv, glUniform2fv, p.lum, 8, &lum[0][0]);
    }
    (void)d;
}

GLenum BlendFactor(DWORD f) {
    switch (f) {
    case 1: return GL_ZERO;
    case 3: return GL_SRC_COLOR;
    case 4: return GL_ONE_MINUS_SRC_COLOR;
    case 5: return GL_SRC_ALPHA;
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7: return GL_DST_ALPHA;
    case 8: return GL_ONE_MINUS_DST_ALPHA;
    case 9: return GL_DST_COLOR;
    case 10: return GL_ONE_MINUS_DST_COLOR;
    case 11: return GL_SRC_ALPHA_SATURATE;
    case 14: return GL_CONSTANT_COLOR;
    case 15: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}

GLenum BlendOp(DWORD op) {
    switch (op) {
    case 2: return GL_FUNC_SUBTRACT;
    case 3: return GL_FUNC_REVERSE_SUBTRACT;
    case 4: return GL_MIN;
    case 5: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

GLenum CompareFunc(DWORD f) {
    return f >= 1 && f <= 8 ? GLenum(GL_NEVER + f - 1) : GL_ALWAYS;
}

GLenum StencilOp(DWORD op) {
    switch (op) {
    case 2: return GL_ZERO;
    case 3: return GL_REPLACE;
    case 4: return GL_INCR;
    case 5: return GL_DECR;
    case 6: return GL_INVERT;
    case 7: return GL_INCR_WRAP;
    case 8: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

// The render states ApplyState reads: a draw whose values, viewport,
// targets' sizes and vertex kind equal the last draw's sends no state.
constexpr DWORD kAppliedStates[] = {
    D3DRS_CULLMODE, D3DRS_FILLMODE, D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZFUNC,
    D3DRS_DEPTHBIAS, 175, D3DRS_STENCILENABLE, D3DRS_STENCILREF, D3DRS_STENCILMASK, 59, 185,
    D3DRS_STENCILFUNC, 53, 54, 55, 186, 187, 188, 189, D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,
    D3DRS_DESTBLEND, 171, 193, 206, 207, 208, 209, D3DRS_COLORWRITEENABLE};

void Renderer::ApplyState(const State& st, bool rhw, const Image& target, const Image* depth,
                          bool* depthWritten) {
    const DWORD* rs = st.rs;
    const D3DVIEWPORT9& vp = st.viewport;
    bool zTest = depth && rs[D3DRS_ZENABLE] != 0;
    bool stencil = depth && depth->info && depth->info->stencilBits && rs[D3DRS_STENCILENABLE];
    *depthWritten = (zTest && rs[D3DRS_ZWRITEENABLE]) || stencil;
    AppliedKey key{};
    size_t n = 0;
    for (DWORD r : kAppliedStates)
        key[n++] = rs[r];
    DWORD minZ, maxZ;
    std::memcpy(&minZ, &vp.MinZ, 4);
    std::memcpy(&maxZ, &vp.MaxZ, 4);
    for (DWORD v : {DWORD(vp.X), DWORD(vp.Y), DWORD(vp.Width), DWORD(vp.Height), minZ, maxZ,
                    DWORD(target.width), DWORD(target.height), DWORD(depth ? 1 : 0),
                    DWORD(depth ? depth->width : 0), DWORD(depth ? depth->height : 0),
                    DWORD(depth && depth->info ? depth->info->bits : 0),
                    DWORD(depth && depth->info ? depth->info->stencilBits : 0), DWORD(rhw)})
        key[n++] = v;
    static_assert(std::size(kAppliedStates) + 14 == std::tuple_size_v<AppliedKey>);
    if (m_appliedValid && key == m_applied)
        return;
    m_applied = key;
    m_appliedValid = true;
    // Screen vertices are placed over the whole target; the viewport
    // scissors both kinds, as on the software device.
    UINT sw = target.width, sh = target.height;
    if (depth) {
        sw = std::min(sw, depth->width);
        sh = std::min(sh, depth->height);
    }
    UINT x0 = std::min<UINT>(vp.X, sw), y0 = std::min<UINT>(vp.Y, sh);
    UINT x1 = UINT(std::min<uint64_t>(uint64_t(vp.X) + vp.Width, sw));
    UINT y1 = UINT(std::min<uint64_t>(uint64_t(vp.Y) + vp.Height, sh));
    glScissor(GLint(x0), GLint(y0), GLsizei(x1 - x0), GLsizei(y1 - y0));
    if (rhw) {
        glViewport(0, 0, GLsizei(target.width), GLsizei(target.height));
        glDepthRange(0, 1);
        glEnable(GL_DEPTH_CLAMP);
    } else {
        glViewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
        glDepthRange(vp.MinZ, vp.MaxZ);
        glDisable(GL_DEPTH_CLAMP);
    }
    // Culling: Direct3D's clockwise triangles are GL's front ones here.
    DWORD cull = rs[D3DRS_CULLMODE];
    if (cull == 2 || cull == 3) {
        glEnable(GL_CULL_FACE);
        glCullFace(cull == 2 ? GL_FRONT : GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == 2 ? GL_LINE : GL_FILL);
    // Depth and stencil.
    if (zTest) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
        glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else if (stencil) {
        glEnable(GL_DEPTH_TEST);  // the stencil runs only with the depth test on
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_FALSE);
    } else {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    float bias = BitsToFloat(rs[D3DRS_DEPTHBIAS]), slope = BitsToFloat(rs[175]);
    bias = std::isfinite(bias) ? bias : 0.0f;
    slope = std::isfinite(slope) ? slope : 0.0f;
    if (zTest && (bias != 0 || slope != 0)) {
        // GL's unit is the depth buffer's least step.
        float unit = depth->info->bits == 16 ? 65535.0f : 16777215.0f;
        glEnable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_POLYGON_OFFSET_LINE);
        glPolygonOffset(slope, bias * unit);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
    }
    if (stencil) {
        glEnable(GL_STENCIL_TEST);
        GLint ref = GLint(rs[D3DRS_STENCILREF] & 0xFF);
        GLuint mask = rs[D3DRS_STENCILMASK] & 0xFF, write = rs[59] & 0xFF;
        bool twoSided = rs[185] != 0;
        glStencilFuncSeparate(GL_FRONT, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_FRONT, StencilOp(rs[53]), StencilOp(rs[54]), StencilOp(rs[55]));
        if (twoSided) {
            glStencilFuncSeparate(GL_BACK, CompareFunc(rs[189]), ref, mask);
            glStencilOpSeparate(GL_BACK, StencilOp(rs[186]), StencilOp(rs[187]),
                                StencilOp(rs[188]));
        } else {
            glStencilFuncSeparate(GL_BACK, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
            glStencilOpSeparate(GL_BACK, StencilOp(rs[53]), StencilOp(rs[54]), StencilOp(rs[55]));
        }
        glStencilMask(write);
    } else {
        glDisable(GL_STENCIL_TEST);
        glStencilMask(0);
    }
    // Blending and the write mask.
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        DWORD src = rs[D3DRS_SRCBLEND], dst = rs[D3DRS_DESTBLEND];
        if (src == 12)
            src = 5, dst = 6;
        else if (src == 13)
            src = 6, dst = 5;
        DWORD srcA = src, dstA = dst, opA = rs[171];
        if (rs[206]) {  // SEPARATEALPHABLENDENABLE
            srcA = rs[207], dstA = rs[208], opA = rs[209];
        }
        glBlendFuncSeparate(BlendFactor(src), BlendFactor(dst), BlendFactor(srcA),
                            BlendFactor(dstA));
        glBlendEquationSeparate(BlendOp(rs[171]), BlendOp(opA));
        DWORD bf = rs[193];
        glBlendColor(float(bf >> 16 & 0xFF) / 255, float(bf >> 8 & 0xFF) / 255,
                     float(bf & 0xFF) / 255, float(bf >> 24) / 255);
    } else {
        glDisable(GL_BLEND);
    }
    DWORD m = rs[D3DRS_COLORWRITEENABLE];
    glColorMask(m & 1 ? GL_TRUE : GL_FALSE, m & 2 ? GL_TRUE : GL_FALSE, m & 4 ? GL_TRUE : GL_FALSE,
                m & 8 ? GL_TRUE : GL_FALSE);
}

// Pixel shaders are not translated yet: the software renderer draws
// those draws into the bytes, the card's copies read back first (and the
// next draw on the card uploads what it drew).
RenderResult Renderer::SoftwareDraw(const RenderDraw& d) {
    if (!d.pixelProgram)
        return RENDER_PIXEL_SHADER;
    d.target->Fetch();
    if (d.depth)
        d.depth->Fetch();
    for (const CBaseTexture* t : d.textures) {
        if (!t)
            continue;
        for (unsigned f = 0; f < t->m_faces; ++f)
            for (unsigned l = 0; l < t->m_levels; ++l)
                t->Level(f, l)->m_image.Fetch();
    }
    uint64_t depthVersion = d.depth ? d.depth->version : 0;
    RenderResult r = RenderPrimitives(d);
    // The depth surface changed where the draw wrote it: its bytes are the
    // newer now (the software renderer bumps only the target's version).
    if (d.depth && r == RENDER_DRAWN && d.depth->version == depthVersion)
        ++d.depth->version;
    return r;
}

void Renderer::Prepare(Remote& r, Image& im, bool overwritten) {
    if (r.newer || r.version == im.version)
        return;
    if (!overwritten) {
        glActiveTexture(GL_TEXTURE0 + 15);
        Upload(r, im, im.bytes.data(), im.pitch / r.tex->fmt.bytes);
    }
    r.version = im.version;
}

bool Renderer::Bind(Remote* colour, Remote* depth) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    bool same = true;
    if (m_colourSerial != colour->tex->serial || m_colourLevel != colour->level ||
        m_colourFace != colour->face) {
        colour->Attach(GL_FRAMEBUFFER);
        m_colourSerial = colour->tex->serial;
        m_colourLevel = colour->level;
        m_colourFace = colour->face;
        same = false;
    }
    uint64_t depthSerial = depth ? depth->tex->serial : 0;
    if (m_depthSerial != depthSerial) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        if (depth)
            depth->Attach(GL_FRAMEBUFFER);
        m_depthSerial = depthSerial;
        same = false;
    }
    // The attachments were checked when they were made.
    if (same)
        return true;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        LogGlOnce("the driver cannot draw into a target", "incomplete frame buffer");
        m_colourSerial = m_depthSerial = 0;
        return false;
    }
    return true;
}

bool Renderer::Clear(Image* target, Image* depthImage, const D3DRECT* rects, DWORD count,
                     DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    if (!m_ctx->Current())
        return false;
    Remote* colour = Surface(*target, D3DUSAGE_RENDERTARGET);
    if (!colour || colour->tex->fmt.depth || colour->tex->fmt.format == GL_RG)
        return false;
    Remote* depth = depthImage ? Surface(*depthImage, D3DUSAGE_DEPTHSTENCIL) : nullptr;
    bool wantDepth = flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
    if (wantDepth && (!depth || !depth->tex->fmt.depth))
        return false;
    if (depth && !depth->tex->fmt.depth)
        depth = nullptr;
    // One rectangle over all of an image overwrites it: no upload first.
    auto whole = [&](const Image& im) {
        return count == 1 && rects[0].x1 <= 0 && rects[0].y1 <= 0 &&
               rects[0].x2 >= LONG(im.width) && rects[0].y2 >= LONG(im.height);
    };
    Prepare(*colour, *target, (flags & D3DCLEAR_TARGET) && whole(*target));
    if (depth) {
        bool all = (flags & D3DCLEAR_ZBUFFER) &&
                   ((flags & D3DCLEAR_STENCIL) || !depth->tex->fmt.stencil);
        Prepare(*depth, *depthImage, all && whole(*depthImage));
    }
    if (!Bind(colour, depth))
        return false;
    m_appliedValid = false;  // the scissor and the masks change here
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(float(color >> 16 & 0xFF) / 255, float(color >> 8 & 0xFF) / 255,
                 float(color & 0xFF) / 255, float(color >> 24) / 255);
    glClearDepth(z);
    glClearStencil(GLint(stencil & 0xFF));
    GLbitfield bits = ((flags & D3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) |
                      ((flags & D3DCLEAR_ZBUFFER) && depth ? GL_DEPTH_BUFFER_BIT : 0) |
                      ((flags & D3DCLEAR_STENCIL) && depth && depth->tex->fmt.stencil
                           ? GL_STENCIL_BUFFER_BIT
                           : 0);
    for (DWORD i = 0; i < count; ++i) {
        const D3DRECT& r = rects[i];
        if (r.x2 <= r.x1 || r.y2 <= r.y1)
            continue;
        glScissor(GLint(r.x1), GLint(r.y1), GLsizei(r.x2 - r.x1), GLsizei(r.y2 - r.y1));
        glClear(bits);
    }
    if (flags & D3DCLEAR_TARGET) {
        ++target->version;
        colour->version = target->version;
        colour->newer = true;
    }
    if (depth && (bits & (GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT))) {
        ++depthImage->version;
        depth->version = depthImage->version;
        depth->newer = true;
    }
    return true;
}

bool Renderer::Show(Image* bb, HWND window, int width, int height, int interval) {
    if (!m_ctx->glx || window != m_ctx->window || width <= 0 || height <= 0 || !bb->width ||
        !bb->height || !m_ctx->Current())
        return false;
    Remote* colour = Surface(*bb, D3DUSAGE_RENDERTARGET);
    if (!colour || colour->tex->fmt.depth || colour->tex->fmt.format == GL_RG)
        return false;
    Prepare(*colour, *bb, false);  // what the processor drew (a lock, a software draw)
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_ctx->readFbo);
    colour->Attach(GL_READ_FRAMEBUFFER);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    m_appliedValid = false;  // the colour mask changes here
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Rows are stored top first; the window's frame buffer starts at the
    // bottom.
    glBlitFramebuffer(0, 0, GLint(bb->width), GLint(bb->height), 0, height, width, 0,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, colour->FaceTarget(), 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glEnable(GL_SCISSOR_TEST);
    m_ctx->glx->Swap(interval);
    GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
        LogGlOnce("a present failed", std::to_string(err));
        return false;
    }
    return true;
}

RenderResult Renderer::Draw(const RenderDraw& d) {
    const State& st = *d.state;
    const DWORD* rs = st.rs;
    if (d.primitive == D3DPT_POINTLIST || rs[D3DRS_FILLMODE] == 1)
        return RENDER_POINTS;
    if (d.pixelShader && !d.pixelProgram)
        return RENDER_PIXEL_SHADER;
    FetchEl els[kMaxElements];
    unsigned elCount = FetchElements(d.elements, d.elementCount, st.fvf, els);
    bool rhw = false;
    for (unsigned i = 0; i < elCount; ++i)
        rhw |= els[i].usage == D3DDECLUSAGE_POSITIONT;
    const VsProgram* prog = nullptr;
    if (d.vertexShader) {
        prog = d.program;
        if (!prog)
            return RENDER_SHADER_VERSION;
        rhw = false;
    } else if (!rhw) {
        return RENDER_FIXED_FUNCTION;
    }
    if (!m_ctx->Current()) {
        LogGlOnce("a draw comes from a thread other than the device's", "not drawn");
        return RENDER_TARGET_FORMAT;
    }
    Remote* colour = Surface(*d.target, D3DUSAGE_RENDERTARGET);
    if (!colour || colour->tex->fmt.depth || colour->tex->fmt.format == GL_RG)
        return RENDER_TARGET_FORMAT;
    Remote* depth = d.depth ? Surface(*d.depth, D3DUSAGE_DEPTHSTENCIL) : nullptr;
    if (depth && !depth->tex->fmt.depth)
        depth = nullptr;
    // A vertex shader runs on the card where the driver took its
    // translation; else here, through the interpreter.
    GLuint vsObject = prog ? VertexObject(*prog, unsigned(st.vsConst.size() / 4)) : 0;
    uint32_t vsRegs = vsObject ? VsInputRegs(*prog) : 0;
    unsigned vsFloats = 4 * unsigned(__builtin_popcount(vsRegs));

    // Vertices: fetched as the software device does; shaded so too unless
    // the card shades them.
    FetchRoute routes[kMaxElements];
    uint32_t inputs = 0;
    const unsigned routeCount = FetchRoutes(els, elCount, prog, routes, &inputs);
    bool hasD0 = false, hasD1 = false;
    for (unsigned i = 0; !prog && i < routeCount; ++i) {
        hasD0 |= routes[i].reg == FETCH_SLOT_D0;
        hasD1 |= routes[i].reg == FETCH_SLOT_D1;
    }
    // The vertices the draw names: [first, first + count), indexed ones
    // only where an index names them.
    // (The renderer's own storage, kept between draws.)
    std::vector<int32_t>& slotOf = m_slotOf;
    std::vector<uint32_t>& order = m_order;
    slotOf.assign(d.count, -1);
    order.clear();
    auto indexAt = [&](size_t i) { return FetchRelative(d, i); };
    size_t primVerts = d.indices ? d.indexCount : d.count;
    for (size_t i = 0; i < primVerts; ++i) {
        int64_t n = indexAt(i);
        if (n >= 0 && slotOf[size_t(n)] < 0) {
            slotOf[size_t(n)] = int32_t(order.size());
            order.push_back(uint32_t(n));
        }
    }
    m_verts.assign(order.size() * (vsObject ? vsFloats : kFloats), 0.0f);
    std::vector<bool>& valid = m_valid;
    valid.assign(order.size(), vsObject != 0);
    VsFlowConsts flow;
    std::memcpy(flow.i, st.vsInt, sizeof flow.i);
    std::memcpy(flow.b, st.vsBool, sizeof flow.b);
    const D3DVIEWPORT9& vp = st.viewport;
    float invW = vp.Width ? 1.0f / float(vp.Width) : 0.0f;
    float invH = vp.Height ? 1.0f / float(vp.Height) : 0.0f;
    float tw = float(d.target->width), th = float(d.target->height);
    bool zFix = !m_ctx->clipControl;
    for (size_t k = 0; k < order.size(); ++k) {
        VsIo io;
        FetchVertex(d.streams, routes, routeCount, inputs, uint64_t(d.first) + order[k], io.v);
        if (vsObject) {
            float* to = m_verts.data() + k * vsFloats;
            for (uint32_t regs = vsRegs; regs; regs &= regs - 1, to += 4)
                std::memcpy(to, io.v[__builtin_ctz(regs)], 16);
            continue;
        }
        float* out = &m_verts[k * kFloats];
        bool ok;
        if (prog) {
            VsRun(*prog, st.vsConst.data(), st.vsConst.size() / 4, io, &flow);
            const float* p = io.pos;
            ok = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
                 std::isfinite(p[3]);
            // y flips; Direct3D's pixel centres sit half a pixel left and up.
            out[0] = p[0] + p[3] * invW;
            out[1] = -p[1] + p[3] * invH;
            out[2] = zFix ? 2 * p[2] - p[3] : p[2];
            out[3] = p[3];
            std::memcpy(out + 4, io.d[0], 16);
            for (int t = 0; t < 8; ++t)
                std::memcpy(out + 8 + 4 * t, io.t[t], 16);
            out[40] = io.fog;
            std::memcpy(out + 41, io.d[1], 16);
        } else {
            const float* p = io.v[FETCH_SLOT_POS];
            float rhwv = p[3];
            ok = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
                 std::isfinite(rhwv) && rhwv > 0;
            float w = ok ? 1.0f / rhwv : 0.0f;
            ok = ok && std::isfinite(w);
            float z = std::clamp(p[2], 0.0f, 1.0f);
            out[0] = (2 * (p[0] + 0.5f) / tw - 1) * w;
            out[1] = (2 * (p[1] + 0.5f) / th - 1) * w;
            out[2] = (zFix ? 2 * z - 1 : z) * w;
            out[3] = w;
            static constexpr float kWhite[4] = {1, 1, 1, 1};
            const float* c = hasD0 ? io.v[FETCH_SLOT_D0] : kWhite;
            for (int i = 0; i < 4; ++i)
                out[4 + i] = std::clamp(c[i], 0.0f, 1.0f);
            for (int t = 0; t < 8; ++t) {
                // A pixel shader's t(n) is the set stage n's TEXCOORDINDEX
                // names (none beyond the eighth: zeros).
                unsigned set = d.pixelShader ? st.tss[t][D3DTSS_TEXCOORDINDEX] & 0xFFFF : unsigned(t);
                if (set < 8)
                    std::memcpy(out + 8 + 4 * t, io.v[FETCH_SLOT_T0 + set], 16);
            }
            out[40] = hasD1 ? io.v[FETCH_SLOT_D1][3] : 1.0f;
            for (int i = 0; i < 4; ++i)
                out[41 + i] = hasD1 ? std::clamp(io.v[FETCH_SLOT_D1][i], 0.0f, 1.0f) : 0.0f;
        }
        valid[k] = ok;
    }
    // Primitives as GL lists, in the software device's order (its flat
    // shading takes each primitive's first vertex, as GL's does here).
    m_index.clear();
    auto vertexOf = [&](uint64_t i) -> int64_t {
        int64_t n = indexAt(size_t(i));
        return n < 0 ? -1 : slotOf[size_t(n)];
    };
    auto tri = [&](int64_t a, int64_t b, int64_t c) {
        if (a < 0 || b < 0 || c < 0 || !valid[size_t(a)] || !valid[size_t(b)] || !valid[size_t(c)])
            return;
        m_index.insert(m_index.end(), {uint32_t(a), uint32_t(b), uint32_t(c)});
    };
    auto line = [&](int64_t a, int64_t b) {
        if (a < 0 || b < 0 || !valid[size_t(a)] || !valid[size_t(b)])
            return;
        m_index.insert(m_index.end(), {uint32_t(a), uint32_t(b)});
    };
    UINT prims = d.primitiveCount;
    GLenum mode = GL_TRIANGLES;
    switch (d.primitive) {
    case D3DPT_TRIANGLELIST:
        for (UINT p = 0; p < prims; ++p)
            tri(vertexOf(3ull * p), vertexOf(3ull * p + 1), vertexOf(3ull * p + 2));
        break;
    case D3DPT_TRIANGLESTRIP:
        for (UINT p = 0; p < prims; ++p) {
            if (p & 1)
                tri(vertexOf(p), vertexOf(p + 2ull), vertexOf(p + 1ull));
            else
                tri(vertexOf(p), vertexOf(p + 1ull), vertexOf(p + 2ull));
        }
        break;
    case D3DPT_TRIANGLEFAN:
        for (UINT p = 0; p < prims; ++p)
            tri(vertexOf(p + 1ull), vertexOf(p + 2ull), vertexOf(0));
        break;
    case D3DPT_LINELIST:
        mode = GL_LINES;
        for (UINT p = 0; p < prims; ++p)
            line(vertexOf(2ull * p), vertexOf(2ull * p + 1));
        break;
    case D3DPT_LINESTRIP:
        mode = GL_LINES;
        for (UINT p = 0; p < prims; ++p)
            line(vertexOf(p), vertexOf(p + 1ull));
        break;
    default:
        break;
    }
    // GL never lights a line's last pixel; Direct3D does while LASTPIXEL is
    // TRUE: a point there adds it (a strip's inner joints are the next
    // segment's first pixels, so only its end).
    size_t lineIndices = m_index.size();
    if (mode == GL_LINES && rs[16 /* LASTPIXEL */]) {
        if (d.primitive == D3DPT_LINELIST) {
            for (size_t i = 1; i < lineIndices; i += 2)
                m_index.push_back(m_index[i]);
        } else if (lineIndices) {
            m_index.push_back(m_index[lineIndices - 1]);
        }
    }

    // The program, the textures and the states.
    bool flat = rs[D3DRS_SHADEMODE] == 1;
    // The key alone: the text is made only for a program not linked yet.
    FragKey key = d.pixelShader ? PixelFrag(st, *d.pixelProgram, d.textures, flat, false)
                                : MakeFrag(st, d.textures, flat, false);
    const Stages stages = ProgramFor(key, vsObject ? prog : nullptr, vsObject, [&] {
        return d.pixelShader ? PixelFrag(st, *d.pixelProgram, d.textures, flat).source
                             : MakeFrag(st, d.textures, flat).source;
    });
    if (!stages.vs)
        return d.pixelShader ? SoftwareDraw(d) : RENDER_PIXEL_SHADER;
    Program* program = stages.fs;  // the fragment uniforms' and the samplers'

    uint8_t samplers = d.pixelShader ? program->samplers : key.samplers;
    for (unsigned i = 0; i < D3DSTAGES; ++i) {
        if ((samplers & (1u << i)) && d.textures[i])
            SyncTexture(*d.textures[i], i, st.samp[i]);
    }
    Prepare(*colour, *d.target, false);
    if (depth)
        Prepare(*depth, *d.depth, false);
    if (!Bind(colour, depth))
        return RENDER_TARGET_FORMAT;
    bool depthWritten = false;
    ApplyState(st, rhw, *d.target, d.depth, &depthWritten);
    if (m_pipeline) {
        if (m_boundVs != stages.vs->name) {
            glUseProgramStages(m_pipeline, GL_VERTEX_SHADER_BIT, stages.vs->name);
            m_boundVs = stages.vs->name;
        }
        if (m_boundFs != stages.fs->name) {
            glUseProgramStages(m_pipeline, GL_FRAGMENT_SHADER_BIT, stages.fs->name);
            m_boundFs = stages.fs->name;
        }
    } else if (m_bound != program->name) {
        glUseProgram(program->name);
        m_bound = program->name;
    }
    if (vsObject || d.pixelShader) {
        Uniforms(*stages.vs, st, d);
        if (stages.fs != stages.vs)
            Uniforms(*stages.fs, st, d);
    }
    // The fixed uniforms go up only where they differ from what the
    // program was last given (compared as bits, so a NaN fog parameter is
    // sent once, not every draw).
    DWORD tf = rs[D3DRS_TEXTUREFACTOR], fc = rs[D3DRS_FOGCOLOR];
    float fixed[11 + 8 * 4] = {float(tf >> 16 & 0xFF) / 255, float(tf >> 8 & 0xFF) / 255,
                               float(tf & 0xFF) / 255,       float(tf >> 24) / 255,
                               float(fc >> 16 & 0xFF) / 255, float(fc >> 8 & 0xFF) / 255,
                               float(fc & 0xFF) / 255,       BitsToFloat(rs[36]),
                               BitsToFloat(rs[37]),          BitsToFloat(rs[38]),
                               float(rs[D3DRS_ALPHAREF] & 0xFF)};
    for (unsigned i = 0; i < 8; ++i) {
        if (program->bump[i] < 0)
            continue;
        for (int k = 0; k < 4; ++k) {
            float m = BitsToFloat(st.tss[i][D3DTSS_BUMPENVMAT00 + k]);
            fixed[11 + 4 * i + k] = std::isfinite(m) ? m : 0.0f;
        }
    }
    const bool first = !program->fixedSet;
    program->fixedSet = true;
    auto changed = [&](unsigned at, unsigned n) {
        if (!first && std::memcmp(program->fixedShadow + at, fixed + at, n * sizeof(float)) == 0)
            return false;
        std::memcpy(program->fixedShadow + at, fixed + at, n * sizeof(float));
        return true;
    };
    if (changed(0, 4))
        Put(*program, glProgramUniform4fv, glUniform4fv, program->tfactor, 1, fixed);
    if (changed(4, 3))
        Put(*program, glProgramUniform3fv, glUniform3fv, program->fogColor, 1, fixed + 4);
    if (changed(7, 3))
        Put(*program, glProgramUniform3fv, glUniform3fv, program->fogParams, 1, fixed + 7);
    if (changed(10, 1))
        Put(*program, glProgramUniform1f, glUniform1f, program->alphaRef, fixed[10]);
    for (unsigned i = 0; i < 8; ++i) {
        if (program->bump[i] >= 0 && changed(11 + 4 * i, 4))
            Put(*program, glProgramUniform4fv, glUniform4fv, program->bump[i], 1,
                fixed + 11 + 4 * i);
    }
    if (!m_index.empty()) {
        glBindVertexArray(vsObject ? m_vaoVs : m_vao);
        glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
        // A fresh store every draw: the driver keeps the last one for draws
        // still in flight instead of waiting for them.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_verts.size() * 4), m_verts.data(),
                     GL_STREAM_DRAW);
        if (vsObject && vsRegs != m_vsLayout) {
            // The registers the program reads, packed in order.
            GLsizei stride = GLsizei(vsFloats * 4);
            uintptr_t offset = 0;
            for (GLuint n = 0; n < 16; ++n) {
                if (vsRegs & (1u << n)) {
                    glEnableVertexAttribArray(n);
                    glVertexAttribPointer(n, 4, GL_FLOAT, GL_FALSE, stride,
                                          reinterpret_cast<const void*>(offset));
                    offset += 16;
                } else {
                    glDisableVertexAttribArray(n);
                }
            }
            m_vsLayout = vsRegs;
        }
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m_index.size() * 4), m_index.data(),
                     GL_STREAM_DRAW);
        glDrawElements(mode, GLsizei(lineIndices), GL_UNSIGNED_INT, nullptr);
        if (m_index.size() > lineIndices)
            glDrawElements(GL_POINTS, GLsizei(m_index.size() - lineIndices), GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(lineIndices * 4));
    }
    // The card's copies are now the newer.
    ++d.target->version;
    colour->version = d.target->version;
    colour->newer = true;
    if (depth && depthWritten) {
        ++d.depth->version;
        depth->version = d.depth->version;
        depth->newer = true;
    }
    GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
        s_drawErrors.fetch_add(1, std::memory_order_relaxed);
        LogGlOnce("a draw failed", std::to_string(err));
    }
    return RENDER_DRAWN;
}

// --- the adapter ---

// The PCI ids of the card the driver draws with: Mesa tells them through
// GLX_MESA_query_renderer, which EGL lacks; the render node's device in
// sysfs tells them for the first card.
void PciIds(DWORD* vendor, DWORD* device) {
    auto readHex = [](const char* path, DWORD* out) {
        std::ifstream f(path);
        unsigned long v = 0;
        if (f >> std::hex >> v)
            *out = DWORD(v);
    };
    readHex("/sys/class/drm/renderD128/device/vendor", vendor);
    readHex("/sys/class/drm/renderD128/device/device", device);
}

}  // namespace gldev

const GlAdapter& GlProbe() {
    static GlAdapter s_adapter;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        std::string why;
        std::shared_ptr<gldev::Context> ctx = gldev::MakeContext(&why);
        if (!ctx) {
            s_adapter.why = why;
            return;
        }
        auto str = [](GLenum e) {
            const GLubyte* s = glGetString(e);
            return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
        };
        s_adapter.renderer = str(GL_RENDERER);
        s_adapter.vendor = str(GL_VENDOR);
        s_adapter.version = str(GL_VERSION);
        GLint maxTex = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
        s_adapter.maxTexture = maxTex;
        s_adapter.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
        // A software rasteriser has no card: no ids.
        if (!gldev::SoftwareRenderer(s_adapter.renderer.c_str()))
            gldev::PciIds(&s_adapter.vendorId, &s_adapter.deviceId);
        s_adapter.ok = true;
    });
    return s_adapter;
}

bool GlRunVertexShader(const VsProgram& p, const float* consts, unsigned constCount,
                       const VsFlowConsts* flow, VsIo* ios, size_t n, std::string* why) {
    // One context for the process's runs (tests call from one thread).
    static std::shared_ptr<gldev::Context> s_runCtx;
    static std::string s_runWhy;
    if (!s_runCtx)
        s_runCtx = gldev::MakeContext(&s_runWhy);
    if (!s_runCtx || !s_runCtx->Current()) {
        *why = s_runCtx ? "the context is current on another thread" : s_runWhy;
        return false;
    }
    GLuint vs = gldev::Compile(GL_VERTEX_SHADER, VsGlsl(p, constCount));
    if (!vs) {
        *why = "the driver refuses the translation";
        return false;
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    for (GLuint r = 0; r < 16; ++r) {
        // Appended, not "v" + ...: gcc 12 warns falsely on that operator here.
        std::string name = "v";
        name += std::to_string(r);
        glBindAttribLocation(prog, r, name.c_str());
    }
    static const char* const kOut[] = {"gl_Position", "v_d0", "v_d1", "v_t0", "v_t1", "v_t2",
                                       "v_t3", "v_t4", "v_t5", "v_t6", "v_t7", "v_fog"};
    constexpr size_t kOutFloats = 4 * 11 + 1;
    glTransformFeedbackVaryings(prog, GLsizei(std::size(kOut)), kOut, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(prog);
    glDeleteShader(vs);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(prog, sizeof log, nullptr, log);
        *why = std::string("the driver does not link the translation: ") + log;
        glDeleteProgram(prog);
        return false;
    }
    glUseProgram(prog);
    glUniform4fv(glGetUniformLocation(prog, "c"), GLsizei(constCount), consts);
    if (flow) {
        glUniform4iv(glGetUniformLocation(prog, "u_i"), 16, &flow->i[0][0]);
        glUniform1iv(glGetUniformLocation(prog, "u_b"), 16, flow->b);
    }
    glUniform4f(glGetUniformLocation(prog, "u_fix"), 0, 0, 0, 0);
    uint32_t regs = VsInputRegs(p);
    std::vector<float> in;
    for (size_t i = 0; i < n; ++i)
        for (unsigned r = 0; r < 16; ++r)
            if (regs & (1u << r))
                in.insert(in.end(), ios[i].v[r], ios[i].v[r] + 4);
    GLuint vao = 0, buf[2] = {};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buf);
    glBindBuffer(GL_ARRAY_BUFFER, buf[0]);
    in.resize(in.size() + 4);  // never an empty store
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(in.size() * 4), in.data(), GL_STATIC_DRAW);
    GLsizei stride = GLsizei(16 * __builtin_popcount(regs));
    uintptr_t offset = 0;
    for (GLuint r = 0; r < 16; ++r) {
        if (!(regs & (1u << r)))
            continue;
        glEnableVertexAttribArray(r);
        glVertexAttribPointer(r, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
        offset += 16;
    }
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buf[1]);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(n * kOutFloats * 4), nullptr,
                 GL_STATIC_READ);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buf[1]);
    // A context without a surface draws only into a frame buffer object.
    GLuint fbo = 0, rb = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glEnable(GL_RASTERIZER_DISCARD);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, GLsizei(n));
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);
    std::vector<float> out(n * kOutFloats);
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(out.size() * 4), out.data());
    for (size_t i = 0; i < n; ++i) {
        const float* o = &out[i * kOutFloats];
        VsIo& io = ios[i];
        io.pos[0] = o[0], io.pos[1] = -o[1], io.pos[2] = o[2], io.pos[3] = o[3];
        std::memcpy(io.d[0], o + 4, 16);
        std::memcpy(io.d[1], o + 8, 16);
        for (int t = 0; t < 8; ++t)
            std::memcpy(io.t[t], o + 12 + 4 * t, 16);
        io.fog = o[44];
    }
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rb);
    glDeleteBuffers(2, buf);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(prog);
    GLenum err = glGetError();
    // Current nowhere after: a device's context (EGL or GLX) may follow.
    eglMakeCurrent(s_runCtx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    gldev::t_glCurrent = nullptr;
    if (err != GL_NO_ERROR) {
        *why = "OpenGL error " + std::to_string(err);
        return false;
    }
    return true;
}

unsigned GlDrawErrors() {
    return gldev::s_drawErrors.load(std::memory_order_relaxed);
}

std::shared_ptr<GlRenderer> GlRendererMake(HWND window, std::string* why) {
    std::shared_ptr<gldev::Context> ctx;
    if (window && WinSurfacesShown()) {
        std::string glxWhy;
        ctx = gldev::MakeWindowContext(window, &glxWhy);
        if (!ctx)
            gldev::LogGlOnce("frames reach the window through its pixels", glxWhy);
    }
    if (!ctx)
        ctx = gldev::TakeContext(why);
    if (!ctx)
        return nullptr;
    return std::make_shared<gldev::Renderer>(std::move(ctx));
}

}  // namespace win::d3d

namespace win {

const D3dProfile* D3dGlProfile(std::string* why) {
    static D3dProfile s_profile;
    static std::string s_description;
    static std::once_flag s_once;
    const d3d::GlAdapter& a = d3d::GlProbe();
    if (!a.ok) {
        if (why)
            *why = a.why;
        return nullptr;
    }
    std::call_once(s_once, [&] {
        s_profile = D3dProfiles().front();
        s_profile.name = "gl";
        s_description = a.renderer + " (" + a.vendor + ", OpenGL " + a.version + ")";
        // The identifier's description holds 512 bytes.
        if (s_description.size() > 511)
            s_description.resize(511);
        s_profile.description = s_description.c_str();
        if (a.vendorId) {
            s_profile.vendorId = a.vendorId;
            s_profile.deviceId = a.deviceId;
        }
        s_profile.maxTextureSize = DWORD(std::clamp(a.maxTexture, 2048, 8192));
        s_profile.opengl = true;
    });
    return &s_profile;
}

namespace d3d {

std::vector<D3dProfile> ProgramAdapters() {
    const D3dProfile& soft = D3dProfiles().front();
    const char* choice = std::getenv("QV_D3D9");
    std::string mode = choice ? choice : "";
    if (mode == "soft")
        return {soft};
    std::string why;
    const D3dProfile* gl = D3dGlProfile(&why);
    if (gl)
        return {*gl, soft};
    if (mode == "gl") {
        static std::once_flag s_told;
        std::call_once(s_told, [&] {
            std::string text = "QV_D3D9=gl: the OpenGL device cannot start (" + why +
                               "); the software device draws instead";
            std::fprintf(stderr, "%s\n", text.c_str());
            RenderLog(2, text.c_str());
        });
    }
    return {soft};
}

}  // namespace d3d
}  // namespace win
