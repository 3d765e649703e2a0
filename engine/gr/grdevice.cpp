// Devices: mode metrics, the dirty mask, validation and the record of drawn
// models; and the device transforms.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/ime/ime.h"
#include "engine/gr/grpriv.h"

namespace {

constexpr uint32_t DIRTY_ALL = 0xFFF7FFFF;  // every setting but the borderless frame

// Dirty bits that a change of the current mode's metric sets.
constexpr uint32_t s_metricDirty[GR_METRICS] = {
    0x1,    0x4,    0x8,    0x10,   0x20,   0x100,  0x400, 0x400, 0x800,
    0x1000, 0x2000, 0x2000, 0x4000, 0x8000, 0x20000, 0x800, 0x82400, 0,
    0,      0,      0,      0,      0,      0,      0,     0,
};

class CGrDevice : public CHandleObject {
public:
    CGrDevice();
    ~CGrDevice() override;

    uint32_t m_metrics[GR_MODES][GR_METRICS] = {};
    uint32_t m_valid[GR_MODES] = {};
    unsigned m_mode = GR_MODE_NONE;
    uint32_t m_dirty = DIRTY_ALL;
    int m_usable = 1;
    unsigned m_validates = 0;
    unsigned m_framesEnded = 0;
    std::vector<GrTestDraw> m_drawn;
    float m_viewport[4] = {0, 0, 1, 1};
    unsigned m_calls = 0;
    uint32_t m_adapterCaps = GR_ADAPTER_HW_CURSOR;
    GrTestCursor m_cursor{};
    std::vector<std::string> m_trace;
    std::vector<uint32_t> m_target;  // ARGB, row 0 the top
    unsigned m_targetW = 0, m_targetH = 0;
};

std::atomic<unsigned> s_devices;    // live devices
CGrDevice* s_default;               // the default device, null when none
float s_transforms[GR_TRANSFORMS][16];  // the current transforms

CGrDevice::CGrDevice() {
    for (unsigned mode = 0; mode < GR_MODES; ++mode) {
        m_metrics[mode][GR_METRIC_SHADER_QUALITY] = 3;
        m_valid[mode] = 1u << GR_METRIC_SHADER_QUALITY;
    }
    s_devices.fetch_add(1);
}

CGrDevice::~CGrDevice() {
    if (s_default == this)
        s_default = nullptr;
    s_devices.fetch_sub(1);
}

CGrDevice* Lookup(HGrDevice device) {
    auto* ptr = device ? static_cast<CGrDevice*>(HandleGetObject(device, GR_KEY_DEVICE))
                       : s_default;
    ASSERT(ptr);
    return ptr;
}

// The stand-in back end: a flush succeeds exactly when the device is usable.
int Flush(CGrDevice* ptr) {
    return ptr->m_usable;
}

void SendSettings(CGrDevice* ptr) {
    if (ptr->m_dirty && Flush(ptr))
        ptr->m_dirty = 0;
}

// Sizes the render target to the current mode, keeping it while it fits.
void SizeTarget(CGrDevice* ptr) {
    unsigned w = 0, h = 0;
    if (ptr->m_mode < GR_MODES) {
        w = ptr->m_metrics[ptr->m_mode][GR_METRIC_WIDTH];
        h = ptr->m_metrics[ptr->m_mode][GR_METRIC_HEIGHT];
    }
    // A stand-in: a target above 4096 pixels a side is not kept.
    w = std::min(w, 4096u);
    h = std::min(h, 4096u);
    if (w != ptr->m_targetW || h != ptr->m_targetH) {
        ptr->m_targetW = w;
        ptr->m_targetH = h;
        ptr->m_target.assign(size_t(w) * h, 0);
    }
}

uint32_t Blend(uint32_t dst, uint32_t src, unsigned alpha) {
    uint32_t out = 0xFF000000;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        unsigned s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ((s * alpha + d * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

// Fills the model's bounding rectangle with its material's colour.
void Raster(CGrDevice* ptr, const CGrModel* model, const float* projection) {
    if (model->m_geosets.empty() || model->m_materials.empty() || !model->m_text.empty())
        return;
    const CGrMaterial* material = model->m_materials[0];
    const CGrGeoset* geoset = model->m_geosets[0];
    if (!material->m_textures.empty() || geoset->m_layout != GR_VERTEX_POS_UV ||
        geoset->m_vertices.size() < 5)
        return;
    const float* world = model->m_transforms[0];
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (size_t i = 0; i + 5 <= geoset->m_vertices.size(); i += 5) {
        float x = geoset->m_vertices[i] * world[0] + world[12];
        float y = geoset->m_vertices[i + 1] * world[5] + world[13];
        x = x * projection[0] + projection[12];
        y = y * projection[5] + projection[13];
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    const float* v = ptr->m_viewport;
    x0 = std::max(x0, v[0]);
    y0 = std::max(y0, v[1]);
    x1 = std::min(x1, v[2]);
    y1 = std::min(y1, v[3]);
    if (!(x0 < x1 && y0 < y1))
        return;
    float w = float(ptr->m_targetW), h = float(ptr->m_targetH);
    auto px0 = unsigned(std::lround(x0 * w)), px1 = unsigned(std::lround(x1 * w));
    auto row0 = unsigned(std::lround((1 - y1) * h)), row1 = unsigned(std::lround((1 - y0) * h));
    px1 = std::min(px1, ptr->m_targetW);
    row1 = std::min(row1, ptr->m_targetH);
    uint32_t color = material->m_color & 0xFF000000;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        uint32_t tint = (model->m_rgb >> shift) & 0xFF;
        color |= ((((material->m_color >> shift) & 0xFF) * tint + 127) / 255) << shift;
    }
    unsigned alpha = ((color >> 24) * model->m_alpha + 127) / 255;
    for (unsigned row = row0; row < row1; ++row)
        for (unsigned x = px0; x < px1; ++x) {
            uint32_t& pixel = ptr->m_target[size_t(row) * ptr->m_targetW + x];
            pixel = Blend(pixel, color, alpha);
        }
}

void SetIdentity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1;
}

}  // namespace

std::atomic<unsigned> g_grTextures, g_grMaterials, g_grGeosets, g_grModels, g_grFonts;

HGrDevice GrDeviceCreate(unsigned, unsigned, HGrDevice templateDevice) {
    auto* ptr = new CGrDevice;
    if (templateDevice) {
        CGrDevice* source = Lookup(templateDevice);
        std::memcpy(ptr->m_metrics, source->m_metrics, sizeof ptr->m_metrics);
        std::memcpy(ptr->m_valid, source->m_valid, sizeof ptr->m_valid);
        ptr->m_mode = source->m_mode;
    }
    if (!s_default)
        s_default = ptr;
    return HandleCreate(ptr, "HGrDevice", GR_KEY_DEVICE);
}

void GrDeviceSetDefault(HGrDevice device) {
    s_default = Lookup(device);
}

int GrDeviceExists() {
    return s_default != nullptr;
}

unsigned IGrDeviceGetCount() {
    return s_devices.load();
}

unsigned GrDeviceGetMode(HGrDevice device) {
    CGrDevice* ptr = Lookup(device);
    SendSettings(ptr);
    return ptr->m_mode;
}

void GrDeviceSetMode(HGrDevice device, unsigned mode) {
    CGrDevice* ptr = Lookup(device);
    ASSERT(mode < GR_MODES);
    if (mode != ptr->m_mode) {
        ptr->m_mode = mode;
        ptr->m_dirty = DIRTY_ALL;
    }
}

uint32_t GrDeviceGetMetric(HGrDevice device, unsigned metric) {
    CGrDevice* ptr = Lookup(device);
    ASSERT(metric < GR_METRICS);
    SendSettings(ptr);
    if (ptr->m_mode >= GR_MODES || !(ptr->m_valid[ptr->m_mode] & (1u << metric)))
        return 0;
    return ptr->m_metrics[ptr->m_mode][metric];
}

uint32_t GrDeviceGetModeMetric(HGrDevice device, unsigned mode, unsigned metric) {
    CGrDevice* ptr = Lookup(device);
    ASSERT(mode < GR_MODES);
    ASSERT(metric < GR_METRICS);
    SendSettings(ptr);
    return (ptr->m_valid[mode] & (1u << metric)) ? ptr->m_metrics[mode][metric] : 0;
}

void GrDeviceSetModeMetric(HGrDevice device, unsigned mode, unsigned metric, uint32_t value) {
    CGrDevice* ptr = Lookup(device);
    ASSERT(mode < GR_MODES);
    ASSERT(metric < GR_METRICS);
    ASSERT(metric != GR_METRIC_TEXTURE_MAX_CX);
    ASSERT(metric != GR_METRIC_TEXTURE_MAX_CY);
    ptr->m_metrics[mode][metric] = value;
    ptr->m_valid[mode] |= 1u << metric;
    if (mode == ptr->m_mode)
        ptr->m_dirty |= s_metricDirty[metric];
}

int GrDeviceValidate(HGrDevice device) {
    CGrDevice* ptr = Lookup(device);
    ptr->m_trace.push_back("validate");
    if (!ptr->m_dirty)
        return 1;
    ++ptr->m_validates;
    int result = Flush(ptr);
    if (result)
        ptr->m_dirty = 0;
    return result;
}

void GrDeviceClear(HGrDevice device, unsigned flags, uint32_t color) {
    CGrDevice* ptr = Lookup(device);
    ptr->m_trace.push_back("clear:" + std::to_string(flags));
    if (flags & GR_CLEAR_COLOR) {
        SizeTarget(ptr);
        std::fill(ptr->m_target.begin(), ptr->m_target.end(), color);
    }
}

void GrDeviceSetViewport(HGrDevice device, const float viewport[4]) {
    Lookup(device);
    ASSERT(viewport[0] >= 0);
    ASSERT(viewport[1] >= 0);
    ASSERT(viewport[2] >= viewport[0]);
    ASSERT(viewport[3] >= viewport[1]);
    ASSERT(viewport[2] <= 1);
    ASSERT(viewport[3] <= 1);
    std::memcpy(Lookup(device)->m_viewport, viewport, sizeof(float) * 4);
}

void GrDeviceDrawModels(HGrDevice device, unsigned count, const HGrModel* models, unsigned) {
    CGrDevice* ptr = Lookup(device);
    ++ptr->m_calls;
    ptr->m_trace.push_back("draw:" + std::to_string(count));
    SizeTarget(ptr);
    for (unsigned i = 0; i < count; ++i) {
        CGrModel* model = GrModelLookup(models[i]);
        if (!model->m_enabled)
            continue;
        Raster(ptr, model, s_transforms[GR_TRANSFORM_PROJECTION]);
        GrTestDraw draw{};
        draw.call = ptr->m_calls;
        draw.model = models[i];
        std::memcpy(draw.viewport, ptr->m_viewport, sizeof draw.viewport);
        draw.tag = model->m_tag;
        draw.renderGroup = model->m_renderGroup;
        draw.alpha = model->m_alpha;
        draw.submodels = unsigned(model->m_materials.size());
        draw.color = model->m_text.empty() && !model->m_materials.empty()
                         ? model->m_materials[0]->m_color
                         : model->m_textColor;
        draw.text = model->m_text;
        std::memcpy(draw.world, model->m_transforms[0], sizeof draw.world);
        ptr->m_drawn.push_back(std::move(draw));
    }
}

void GrDeviceFlush(HGrDevice device) {
    Flush(Lookup(device));
}

void GrDeviceEndFrame(HGrDevice device) {
    CGrDevice* ptr = Lookup(device);
    ptr->m_trace.push_back("end");
    ++ptr->m_framesEnded;
    std::fill(ptr->m_target.begin(), ptr->m_target.end(), 0);
}

void GrDeviceReadFrame(HGrDevice device, unsigned format, Coord2u dims, uint32_t* bits) {
    CGrDevice* ptr = Lookup(device);
    ASSERT(format == GR_FORMAT_ARGB8888);
    ASSERT(bits);
    ptr->m_trace.push_back("read");
    SizeTarget(ptr);
    for (uint32_t row = 0; row < dims.y; ++row)
        for (uint32_t x = 0; x < dims.x; ++x)
            bits[size_t(row) * dims.x + x] =
                row < ptr->m_targetH && x < ptr->m_targetW
                    ? ptr->m_target[size_t(row) * ptr->m_targetW + x]
                    : 0;
}

void GrDeviceEnumAdapter(HGrDevice device, uint32_t* caps) {
    *caps = Lookup(device)->m_adapterCaps;
}

void GrDeviceSetCursor(HGrDevice device, HGrTexture texture, unsigned hotX, unsigned hotY) {
    CGrDevice* ptr = Lookup(device);
    ptr->m_trace.push_back("cursor");
    ptr->m_cursor.texture = texture ? GrTestTextureName(texture) : std::u16string();
    ptr->m_cursor.hotX = hotX;
    ptr->m_cursor.hotY = hotY;
    ++ptr->m_cursor.sets;
}

void GrTestSetAdapterCaps(HGrDevice device, uint32_t caps) {
    Lookup(device)->m_adapterCaps = caps;
}

GrTestCursor GrTestGetCursor(HGrDevice device) {
    return Lookup(device)->m_cursor;
}

const std::vector<std::string>& GrTestTrace(HGrDevice device) {
    return Lookup(device)->m_trace;
}

void GrTransformIdentity(unsigned transform) {
    ASSERT(transform < GR_TRANSFORMS);
    SetIdentity(s_transforms[transform]);
}

void GrTransformScaleTranslate(unsigned transform, const float scale[3], const float translate[3]) {
    ASSERT(transform < GR_TRANSFORMS);
    float* m = s_transforms[transform];
    SetIdentity(m);
    m[0] = scale[0];
    m[5] = scale[1];
    m[10] = scale[2];
    m[12] = translate[0];
    m[13] = translate[1];
    m[14] = translate[2];
}

void GrTransformTranslate(unsigned transform, const float translate[3]) {
    ASSERT(transform < GR_TRANSFORMS);
    float* m = s_transforms[transform];
    m[12] += translate[0];
    m[13] += translate[1];
    m[14] += translate[2];
}

void GrTransformAxes(unsigned transform, const float xAxis[4], const float yAxis[4],
                     const float zAxis[4]) {
    ASSERT(transform < GR_TRANSFORMS);
    const float* rows[3] = {xAxis, yAxis, zAxis};
    // Row vectors: the factor's column i is row i's terms, its last row the
    // translations.
    float factor[16] = {};
    for (unsigned i = 0; i < 3; ++i) {
        for (unsigned j = 0; j < 3; ++j)
            factor[j * 4 + i] = rows[i][j];
        factor[12 + i] = rows[i][3];
    }
    factor[15] = 1;
    float* m = s_transforms[transform];
    float product[16];
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) {
            float sum = 0;
            for (unsigned k = 0; k < 4; ++k)
                sum += factor[r * 4 + k] * m[k * 4 + c];
            product[r * 4 + c] = sum;
        }
    std::memcpy(m, product, sizeof product);
}

void GrTransformPerspective(unsigned transform, float fovY, float farDistance, float aspect) {
    ASSERT(transform < GR_TRANSFORMS);
    ASSERT(aspect > 0 && farDistance > 1 && fovY > 0 && fovY < 3.1415927f);
    const float nearDistance = 1.0f;
    const float yScale = 1.0f / std::tan(fovY / 2);
    float* m = s_transforms[transform];
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = yScale / aspect;
    m[5] = yScale;
    m[10] = farDistance / (farDistance - nearDistance);
    m[11] = 1;
    m[14] = -nearDistance * farDistance / (farDistance - nearDistance);
}

void GrTransformLookAt(unsigned transform, const float eye[3], const float target[3],
                       const float up[3]) {
    ASSERT(transform < GR_TRANSFORMS);
    auto normalize = [](float v[3]) {
        float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length <= 0)
            return false;
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
        return true;
    };
    auto cross = [](const float a[3], const float b[3], float out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const float a[3], const float b[3]) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    float x[3], y[3];
    if (!normalize(z))
        return;
    cross(up, z, x);
    if (!normalize(x))
        return;
    cross(z, x, y);
    float* m = s_transforms[transform];
    const float rows[4][4] = {{x[0], y[0], z[0], 0},
                              {x[1], y[1], z[1], 0},
                              {x[2], y[2], z[2], 0},
                              {-dot(x, eye), -dot(y, eye), -dot(z, eye), 1}};
    std::memcpy(m, rows, sizeof rows);
}

const float* GrTransformGet(unsigned transform) {
    ASSERT(transform < GR_TRANSFORMS);
    return s_transforms[transform];
}

const float* GrTransformGetWorld() {
    return s_transforms[GR_TRANSFORM_WORLD];
}

const float* GrTransformGetTexture() {
    return s_transforms[GR_TRANSFORM_TEXTURE];
}

void GrTestSetUsable(HGrDevice device, int usable) {
    Lookup(device)->m_usable = usable;
}

unsigned GrTestValidateCount(HGrDevice device) {
    return Lookup(device)->m_validates;
}

uint32_t GrTestDirtyMask(HGrDevice device) {
    return Lookup(device)->m_dirty;
}

const std::vector<GrTestDraw>& GrTestDrawn(HGrDevice device) {
    return Lookup(device)->m_drawn;
}

void GrTestClearDrawn(HGrDevice device) {
    Lookup(device)->m_drawn.clear();
    Lookup(device)->m_calls = 0;
}

unsigned GrTestFramesEnded(HGrDevice device) {
    return Lookup(device)->m_framesEnded;
}

GrTestCounts GrTestObjectCounts() {
    return {g_grTextures.load(), g_grMaterials.load(), g_grGeosets.load(), g_grModels.load(),
            g_grFonts.load()};
}

namespace {
void* s_deviceWindow;  // the window the input-method operations act on
}  // namespace

void* GrDeviceGetWindow() { return s_deviceWindow; }
void GrDeviceSetWindow(void* window) { s_deviceWindow = window; }

int GrDeviceWindowCommand(HGrDevice device, unsigned operation, uint32_t value1,
                          uint32_t value2) {
    CGrDevice* ptr = Lookup(device);
    ASSERT(operation <= 6);
    ptr->m_trace.push_back("window:" + std::to_string(operation) + "," + std::to_string(value1) +
                           "," + std::to_string(value2));
    auto window = static_cast<win::HWND>(s_deviceWindow);
    switch (operation) {
        case 0: ImeDisable(window); break;
        case 1: ImeEnable(window); break;
        case 2: ImeCancelCandidates(value1); break;
        case 3: ImeSelectCandidate(value1, value2); break;
        case 4: ImeSelectCandidatePage(value1, value2); break;
        case 5: ImeCancelComposition(); break;
        default: ImeCompleteComposition(); break;
    }
    return Flush(ptr);
}
