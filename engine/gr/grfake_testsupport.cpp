// FAKE-DDI: the recording driver of the core's tests, installed as
// interface 1 in place of the Direct3D 9 back end. Test support: the tests,
// fuzz targets and benchmarks link it, the program does not.
//
// It reads every buffer as a back end does (each size word leads to the
// next command, a draw batch is passed by its byte count), records each
// command with its device and buffer, and answers from a script: 0 unless a
// test set an answer for the command type or made a device fail; a
// device-lost answer (2, 3) counts as success, as the real back end counts
// it. Like the real back end it binds itself to the thread of the first
// buffer and asserts "s_threadId == threadId" for a buffer from another
// thread, dropping the binding when its last device goes (command 5) or an
// adapter enumeration runs while it holds none.
//
// As a back end it keeps one context per device (from command 12, with a
// copy of the callback table, to command 5) and calls the core's slots:
// the render surface is sized from the current mode's width and height
// (slots 4 and 3), a clear fills it, a draw batch (21) is read draw by
// draw (the tag through slot 19, textures through slots 0 and 31, vertices
// through slots 17 and 15, bone matrices through slot 40 and the snapshot
// through slot 38) and a draw of a one-colour texture fills the rectangle
// its vertices cover with that colour times the draw colour, a read-back (16) converts it into the caller's bits
// and a present (15) clears it again. Commands 8 and 11 act on the window a
// test names: 8 answers it, 11 runs the input-method operation on it.
// Textures are mirrored as the back end mirrors them: a wanted texture (33)
// it does not hold yet is marked (slot 18) and built through slots 36, 34,
// 35 (choices 0, 1, ... until a format the fake supports), 31 per level and
// 30 when its flags hold DDI_TEXTURE_TRANSFER_DEVICE; a change (34) reads
// its rectangle through slot 32, and a release (28) drops the mirror.
//
// It also keeps what the records of draws tell beside the core's own state
// (the colour of a solid-colour material, a text model's text and colour,
// the handle made with a model): the core hands them to the GrTestNote*
// functions this file defines, and forgets them with the object.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/ime/ime.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grpriv.h"
#include "engine/gr/img/img.h"

namespace {

struct FakeTexture {
    uint32_t format = GR_FORMATS;
    Coord2u dims{};
    uint32_t flags = 0;
    std::vector<std::vector<uint8_t>> levels;
};

struct FakeDevice {
    DdiCallbacks callbacks{};
    std::vector<uint32_t> surface;  // ARGB 8888, row 0 the top
    unsigned width = 0, height = 0;
    uint32_t answer = DDI_OK;        // a non-zero answer fails every command
    std::vector<std::string> trace;  // what the frame tests read
    unsigned settings = 0, presents = 0;
    GrTestCursor cursor{};
    std::map<uint32_t, FakeTexture> textures;  // by texture id
    std::vector<std::string> textureTrace;
    std::vector<std::string> materialTrace;
    float viewport[4] = {0, 0, 1, 1};  // the latest command 20
    std::vector<GrTestDraw> drawn;     // draws of the batches since the last clear
    unsigned batches = 0;
};

bool s_installed;
std::vector<GrFakeCommand> s_record;
std::map<uint32_t, FakeDevice> s_devices;  // by device index, while created
std::map<uint32_t, FakeDevice> s_traces;   // what destroyed devices left for tests
unsigned s_buffers;
uint32_t s_answers[DDI_CMD_TYPES];
bool s_bound;
pthread_t s_threadId;
uint32_t s_adapterFlags = DDI_ADAPTER_HW_CURSOR;
unsigned s_adapterCount = 1;
std::vector<GrFakeMode> s_modes;
void* s_window;
GrFakeHook s_hook;
std::vector<uint32_t> s_textureFormats;  // empty: every format
unsigned s_stageRecords = 8;             // records a pass may hold on the fake's device

// The record and the traces keep the latest entries, dropping the older
// half when full: a fuzz target or a benchmark renders without end and
// reads none of them, a test reads a few.
constexpr size_t KEEP_MAX = GR_FAKE_RECORD_MAX;
template <class T, class U>
void Keep(std::vector<T>& list, U&& entry) {
    if (list.size() >= KEEP_MAX)
        list.erase(list.begin(), list.begin() + KEEP_MAX / 2);
    list.emplace_back(std::forward<U>(entry));
}

bool Supported(uint32_t format) {
    return s_textureFormats.empty() ||
           std::find(s_textureFormats.begin(), s_textureFormats.end(), format) !=
               s_textureFormats.end();
}

FakeDevice& Device(uint32_t deviceIndex) {
    auto found = s_devices.find(deviceIndex);
    if (found != s_devices.end())
        return found->second;
    return s_traces[deviceIndex];  // commands for a device the fake never made
}

// Sizes the surface to the device's current mode, as the back end sizes its
// back buffer, keeping it while it fits.
void SizeSurface(uint32_t deviceIndex, FakeDevice& device) {
    unsigned w = 0, h = 0;
    uint32_t mode = 0, value = 0;
    if (device.callbacks.deviceGetMode && device.callbacks.deviceGetMode(deviceIndex, &mode)) {
        if (device.callbacks.deviceGetModeMetric(deviceIndex, GR_METRIC_WIDTH, &value))
            w = value;
        if (device.callbacks.deviceGetModeMetric(deviceIndex, GR_METRIC_HEIGHT, &value))
            h = value;
    }
    w = std::min(w, 4096u);
    h = std::min(h, 4096u);
    if (w != device.width || h != device.height) {
        device.width = w;
        device.height = h;
        device.surface.assign(size_t(w) * h, 0);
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


void RunWindowOp(const DdiCmdWindow* cmd) {
    // An unknown operation is the core's to refuse; the fake only records.
    ImeRunDeviceCommand(static_cast<win::HWND>(s_window), cmd->operation, cmd->value1,
                        cmd->value2);
}

void Upload(uint32_t deviceIndex, FakeDevice& device, uint32_t id) {
    const DdiCallbacks& cb = device.callbacks;
    auto& trace = device.textureTrace;
    std::string tag = ":" + std::to_string(id);
    if (!cb.textureIsValid(id))
        return;  // wanted by id only: nothing to build
    cb.idMark(deviceIndex, DDI_TEXTURE, id);
    Keep(trace, "36" + tag);
    const uint32_t type = cb.textureGetType(id);
    if (type != DDI_TEXTURE_2D && type != DDI_TEXTURE_CUBE)
        return;
    FakeTexture texture;
    uint32_t dims[2], levels = 0;
    cb.textureGetInfo(id, dims, &levels, &texture.flags);
    Keep(trace, "34" + tag);
    texture.dims = {dims[0], dims[1]};
    for (uint32_t choice = 0;; ++choice) {
        uint32_t format = GR_FORMATS, bits = 0;
        int given = cb.textureGetFormat(id, choice, &format, &bits);
        Keep(trace, "35" + tag + ":" + std::to_string(choice));
        if (!given)
            return;  // the back end makes its own placeholder
        if (Supported(format)) {
            texture.format = format;
            break;
        }
    }
    if (texture.flags & DDI_TEXTURE_RENDER_TARGET)
        levels = 0;  // drawn into, never filled from the core
    std::vector<uint32_t> pitches(levels);
    ImgCalcPitches(texture.format, texture.dims.x, levels, pitches.data());
    if (type == DDI_TEXTURE_CUBE) {
        // Face after face, each with its whole chain.
        for (uint32_t face = 0; face < 6; ++face)
            for (uint32_t level = 0; level < levels; ++level) {
                texture.levels.emplace_back(
                    ImgCalcFormatLevelSize(texture.format, texture.dims, level));
                cb.textureCubeBlt(id, face, texture.levels.back().data(), texture.format,
                                  pitches[level], level);
                Keep(trace, "33" + tag + ":" + std::to_string(face) + ":" +
                                std::to_string(level));
            }
        device.textures[id] = std::move(texture);
        return;
    }
    for (uint32_t level = 0; level < levels; ++level) {
        texture.levels.emplace_back(ImgCalcFormatLevelSize(texture.format, texture.dims, level));
        cb.textureBlt(id, texture.levels.back().data(), texture.format, pitches[level], level);
        Keep(trace, "31" + tag + ":" + std::to_string(level));
    }
    if (texture.flags & DDI_TEXTURE_TRANSFER_DEVICE) {
        cb.textureReleaseBits(id);
        Keep(trace, "30" + tag);
    }
    device.textures[id] = std::move(texture);
}

void Refresh(FakeDevice& device, const DdiCmdTextureChanged* cmd) {
    auto found = device.textures.find(cmd->textureId);
    if (found == device.textures.end())
        return;
    FakeTexture& texture = found->second;
    auto levels = uint32_t(texture.levels.size());
    std::vector<uint8_t*> bits;
    for (auto& level : texture.levels)
        bits.push_back(level.data());
    std::vector<uint32_t> pitches(levels);
    ImgCalcPitches(texture.format, texture.dims.x, levels, pitches.data());
    const uint32_t position[2] = {cmd->rect[0], cmd->rect[1]};
    const uint32_t dims[2] = {texture.dims.x, texture.dims.y};
    device.callbacks.textureBltRect(cmd->textureId, bits.data(), texture.format, position, dims,
                                    pitches.data(), cmd->rect, levels);
    Keep(device.textureTrace, "32:" + std::to_string(cmd->textureId));
}

// Asks each pass through slot 23 as a back end does: the largest limit
// first (7 stages and the terminator), lower while the pass holds more
// records than the device draws; the fallback pass ends the material.
void ValidateMaterial(FakeDevice& device, uint32_t dataId) {
    uint32_t counts[8] = {};
    for (uint32_t pass = 0; pass < 8; ++pass) {
        for (uint32_t limit = 8; limit >= 2; --limit) {
            counts[pass] = limit;
            const void* stages = nullptr;
            uint32_t flags = 0, last = 0;
            int fits = device.callbacks.materialGetPass(dataId, pass, counts, &stages, &flags,
                                                        &last);
            Keep(device.materialTrace, std::to_string(pass) + ":" + std::to_string(limit) +
                                           (fits ? ":" : ":fallback:") +
                                           std::to_string(counts[pass]));
            if (!fits)
                return;
            if (counts[pass] <= s_stageRecords) {
                if (last)
                    return;
                break;
            }
        }
        if (counts[pass] > s_stageRecords)
            return;
    }
}

// The colour of a texture whose level 0 is one colour (ARGB 8888 or
// compressed blocks), read through slot 31 (when the device did not mirror
// it yet); false for any other texture.
bool SolidColor(uint32_t deviceIndex, FakeDevice& device, uint32_t textureId, uint32_t* color) {
    auto found = device.textures.find(textureId);
    if (found == device.textures.end()) {
        Upload(deviceIndex, device, textureId);
        found = device.textures.find(textureId);
        if (found == device.textures.end())
            return false;
    }
    const FakeTexture& texture = found->second;
    if (texture.levels.empty() || texture.levels[0].size() < 4)
        return false;
    std::vector<uint8_t> level = texture.levels[0];
    if (texture.format != GR_FORMAT_ARGB8888) {
        // Solid textures are a compressed block: compared as texels.
        if (!(ImgFmtClassify(texture.format) & IMG_FMT_COMPRESSED))
            return false;
        level.assign(size_t(texture.dims.x) * texture.dims.y * 4, 0);
        const uint8_t* source[1] = {texture.levels[0].data()};
        uint8_t* dest[1] = {level.data()};
        ImgBlt(dest, nullptr, GR_FORMAT_ARGB8888, nullptr, source, nullptr, texture.format,
               nullptr, texture.dims, 1, 0, nullptr);
    }
    for (size_t i = 4; i + 4 <= level.size(); i += 4)
        if (std::memcmp(&level[i], &level[0], 4))
            return false;
    std::memcpy(color, &level[0], 4);
    return true;
}

uint32_t Modulate(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (unsigned shift = 0; shift < 32; shift += 8)
        out |= ((((a >> shift) & 0xFF) * ((b >> shift) & 0xFF) + 127) / 255) << shift;
    return out;
}

// Row-vector product with a 4 x 4 row-major device matrix.
void Transform4(float out[4], const float in[4], const float* m) {
    for (unsigned j = 0; j < 4; ++j)
        out[j] = in[0] * m[j] + in[1] * m[4 + j] + in[2] * m[8 + j] + in[3] * m[12 + j];
}

// Fills the screen rectangle that a geoset draw's vertices cover (placed by
// its first bone matrix, slot 40, and seen through its snapshot, slot 38)
// with color, as fractions of the viewport.
void Fill(uint32_t deviceIndex, FakeDevice& device, const DdiCmdDraw* draw, uint32_t color) {
    const DdiCallbacks& cb = device.callbacks;
    uint32_t count = 0, fvf = 0;
    const void* vertices = nullptr;
    cb.geosetGetVertices(draw->geometryId, &count, &vertices, &fvf);
    if (!count || (fvf & GR_FVF_GROUP))
        return;
    std::vector<float> positions(size_t(count) * 3);
    cb.vertexConvert(positions.data(), GR_FVF_POSITION, vertices, fvf, count, nullptr);
    const float* bone = nullptr;
    cb.modelGetBoneMatrices(draw->modelId, draw->submodel, &bone);
    const float *view = nullptr, *projection = nullptr, *eye = nullptr;
    cb.frustumGetMatrices(draw->frustumId, &view, &projection, &eye);
    const float* vp = device.viewport;
    std::vector<float> screen(size_t(count) * 2);
    for (uint32_t v = 0; v < count; ++v) {
        const float* p = &positions[size_t(v) * 3];
        float world[4], camera[4], clip[4];
        for (unsigned r = 0; r < 3; ++r)
            world[r] = bone[r * 4] * p[0] + bone[r * 4 + 1] * p[1] + bone[r * 4 + 2] * p[2] +
                       bone[r * 4 + 3];
        world[3] = 1;
        Transform4(camera, world, view);
        Transform4(clip, camera, projection);
        if (!(clip[3] > 0))
            return;
        screen[size_t(v) * 2] = vp[0] + (clip[0] / clip[3] + 1) / 2 * (vp[2] - vp[0]);
        screen[size_t(v) * 2 + 1] = vp[1] + (clip[1] / clip[3] + 1) / 2 * (vp[3] - vp[1]);
    }
    // The rectangle around the triangles with an area: lines drawn as
    // triangles without area (outlines, text stand-ins) fill nothing.
    uint32_t indexCount = 0, inUse = 0;
    const uint16_t* indices = nullptr;
    cb.geosetGetIndices(draw->geometryId, &indexCount, &indices, &inUse);
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (uint32_t t = 0; t + 3 <= indexCount; t += 3) {
        const float* a = &screen[size_t(indices[t]) * 2];
        const float* b = &screen[size_t(indices[t + 1]) * 2];
        const float* c = &screen[size_t(indices[t + 2]) * 2];
        if ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) == 0)
            continue;
        for (const float* q : {a, b, c}) {
            x0 = std::min(x0, q[0]);
            y0 = std::min(y0, q[1]);
            x1 = std::max(x1, q[0]);
            y1 = std::max(y1, q[1]);
        }
    }
    x0 = std::max(x0, vp[0]);
    y0 = std::max(y0, vp[1]);
    x1 = std::min(x1, vp[2]);
    y1 = std::min(y1, vp[3]);
    if (!(x0 < x1 && y0 < y1))
        return;
    SizeSurface(deviceIndex, device);
    float w = float(device.width), h = float(device.height);
    auto px0 = unsigned(std::lround(x0 * w)), px1 = unsigned(std::lround(x1 * w));
    auto row0 = unsigned(std::lround((1 - y1) * h));
    auto row1 = unsigned(std::lround((1 - y0) * h));
    px1 = std::min(px1, device.width);
    row1 = std::min(row1, device.height);
    for (unsigned row = row0; row < row1; ++row)
        for (unsigned x = px0; x < px1; ++x) {
            uint32_t& pixel = device.surface[size_t(row) * device.width + x];
            pixel = Blend(pixel, color, color >> 24);
        }
}

// Reads a batch as the back end does: the latest material (25) and texture
// set (22) apply to each draw (23, 24). Every draw is recorded; a geoset
// draw whose texture is one solid colour fills its rectangle with that
// colour times the draw colour.
void RunBatch(uint32_t deviceIndex, const DdiCmdDrawBatch* batch) {
    FakeDevice& device = Device(deviceIndex);
    const DdiCallbacks& cb = device.callbacks;
    const auto* bytes = reinterpret_cast<const uint8_t*>(batch);
    const uint32_t end = batch->byteCount;
    const DdiCmdBatchMaterial* material = nullptr;
    const DdiCmdBatchTextureSet* set = nullptr;
    unsigned draws = 0;
    ++device.batches;
    for (uint32_t offset = sizeof(DdiCmdDrawBatch); offset + sizeof(DdiCmdHdr) <= end;) {
        auto* hdr = reinterpret_cast<const DdiCmdHdr*>(bytes + offset);
        if (hdr->size < sizeof(DdiCmdHdr) || hdr->size > end - offset)
            break;  // not a sub-command: the rest of the batch is skipped
        offset += hdr->size;
        if (hdr->type == DDI_CMD_BATCH_MATERIAL) {
            material = static_cast<const DdiCmdBatchMaterial*>(hdr);
            continue;
        }
        if (hdr->type == DDI_CMD_BATCH_TEXTURE_SET) {
            set = static_cast<const DdiCmdBatchTextureSet*>(hdr);
            continue;
        }
        if ((hdr->type != DDI_CMD_DRAW_GEOSET && hdr->type != DDI_CMD_DRAW_GEOMETRY) ||
            hdr->size != sizeof(DdiCmdDraw) || !material || !set)
            continue;
        auto* cmd = static_cast<const DdiCmdDraw*>(hdr);
        ++draws;
        GrTestDraw draw{};
        draw.type = cmd->type;
        draw.modelId = cmd->modelId;
        draw.submodel = cmd->submodel;
        draw.tag = cb.modelGetTag(cmd->modelId);
        draw.drawColor = cmd->color;
        draw.alpha = cmd->color >> 24;
        draw.materialDataId = material->materialDataId;
        draw.dataFlags = material->dataFlags;
        draw.textureSetId = set->textureSetId;
        draw.setDepth = set->depth;
        draw.materialFlags = cmd->materialFlags;
        draw.sequence = cmd->sequence;
        draw.lightMask = cmd->lightMask;
        draw.constantCount = cmd->constantCount;
        // Entries of {id, four floats}, read where the draw points.
        const auto* entries = static_cast<const uint8_t*>(cmd->constants);
        for (uint32_t i = 0; i < cmd->constantCount; ++i) {
            uint32_t constantId;
            std::memcpy(&constantId, entries + size_t(i) * 20, 4);
            draw.constantIds.push_back(constantId);
        }
        draw.call = device.batches;
        std::memcpy(draw.viewport, device.viewport, sizeof draw.viewport);
        const float* bone = nullptr;
        cb.modelGetBoneMatrices(cmd->modelId, cmd->submodel, &bone);
        std::memcpy(&draw.world, bone, sizeof draw.world);
        GrTestModelDrawInfo(cmd->modelId, &draw);
        uint32_t textureCount = 0;
        const uint32_t* textureIds = nullptr;
        cb.textureSetGetTextures(set->textureSetId, &textureCount, &textureIds);
        uint32_t solid = 0;
        if (!draw.color && textureCount && SolidColor(deviceIndex, device, textureIds[0], &solid)) {
            // A solid-colour material is recorded with the colour it was
            // made of: its block keeps only 5-6-5 precision, and callers'
            // tests tell their draws apart by colour.
            GrTestSubmodelSolidColor(cmd->modelId, cmd->submodel, &solid);
            draw.color = solid;
            if (cmd->type == DDI_CMD_DRAW_GEOSET)
                Fill(deviceIndex, device, cmd, Modulate(solid, cmd->color));
        }
        device.drawn.push_back(std::move(draw));
    }
    Keep(device.trace, "draw:" + std::to_string(draws));
}

// Carries out one command as a back end; answers its result.
uint32_t Run(uint32_t deviceIndex, const DdiCmdHdr* hdr) {
    switch (hdr->type) {
        case DDI_CMD_CREATE_DEVICE: {
            auto* cmd = static_cast<const DdiCmdCreateDevice*>(hdr);
            FakeDevice& device = s_devices[deviceIndex];
            device = FakeDevice{};
            device.callbacks = *cmd->callbacks;
            s_traces.erase(deviceIndex);
            break;
        }
        case DDI_CMD_DESTROY_DEVICE: {
            auto found = s_devices.find(deviceIndex);
            if (found == s_devices.end())
                return DDI_NO_DEVICE;
            s_traces[deviceIndex] = std::move(found->second);
            s_devices.erase(found);
            if (s_devices.empty())
                s_bound = false;
            break;
        }
        case DDI_CMD_ENUM_ADAPTER: {
            auto* cmd = static_cast<const DdiCmdEnumAdapter*>(hdr);
            if (s_devices.empty())
                s_bound = false;
            if (cmd->adapter >= s_adapterCount)
                return DDI_NO_DEVICE;
            if (cmd->flags)
                *cmd->flags = s_adapterFlags;
            if (cmd->videoMemory)
                *cmd->videoMemory = 64u << 20;
            if (cmd->description && cmd->descriptionChars) {
                const char16_t name[] = u"FAKE-DDI";
                size_t n = std::min<size_t>(cmd->descriptionChars - 1, 8);
                std::memcpy(cmd->description, name, n * sizeof(char16_t));
                cmd->description[n] = 0;
            }
            break;
        }
        case DDI_CMD_ENUM_MODE: {
            auto* cmd = static_cast<const DdiCmdEnumMode*>(hdr);
            if (cmd->adapter >= s_adapterCount)
                return DDI_NO_DEVICE;
            if (cmd->mode >= s_modes.size())
                return DDI_NO_MODE;
            const GrFakeMode& mode = s_modes[cmd->mode];
            *cmd->width = mode.width;
            *cmd->height = mode.height;
            *cmd->colorBits = mode.colorBits;
            *cmd->refreshRate = mode.refreshRate;
            break;
        }
        case DDI_CMD_CLEAR: {
            auto* cmd = static_cast<const DdiCmdClear*>(hdr);
            FakeDevice& device = Device(deviceIndex);
            Keep(device.trace, "clear:" + std::to_string(cmd->flags));
            if (cmd->flags & GR_CLEAR_COLOR) {
                SizeSurface(deviceIndex, device);
                std::fill(device.surface.begin(), device.surface.end(), cmd->color);
            }
            break;
        }
        case DDI_CMD_CURSOR: {
            auto* cmd = static_cast<const DdiCmdCursor*>(hdr);
            FakeDevice& device = Device(deviceIndex);
            Keep(device.trace, "cursor");
            device.cursor.texture = cmd->textureId == DDI_INVALID_ID
                                        ? std::u16string()
                                        : GrTestTextureNameById(cmd->textureId);
            device.cursor.hotX = cmd->hotX;
            device.cursor.hotY = cmd->hotY;
            ++device.cursor.sets;
            if (!(s_adapterFlags & DDI_ADAPTER_HW_CURSOR))
                return DDI_NOT_SUPPORTED;
            break;
        }
        case DDI_CMD_SETTINGS: {
            FakeDevice& device = Device(deviceIndex);
            Keep(device.trace, "settings");
            ++device.settings;
            break;
        }
        case DDI_CMD_PRESENT: {
            FakeDevice& device = Device(deviceIndex);
            Keep(device.trace, "end");
            ++device.presents;
            std::fill(device.surface.begin(), device.surface.end(), 0);
            break;
        }
        case DDI_CMD_READ_FRAME: {
            auto* cmd = static_cast<const DdiCmdReadFrame*>(hdr);
            FakeDevice& device = Device(deviceIndex);
            Keep(device.trace, "read");
            SizeSurface(deviceIndex, device);
            cmd->convert(cmd->bits, cmd->format, cmd->width, cmd->height,
                         device.surface.empty() ? nullptr : device.surface.data(),
                         GR_FORMAT_ARGB8888, device.width, device.height, device.width * 4);
            break;
        }
        case DDI_CMD_GET_WINDOW:
            *static_cast<const DdiCmdGetWindow*>(hdr)->window = s_window;
            break;
        case DDI_CMD_WINDOW: {
            auto* cmd = static_cast<const DdiCmdWindow*>(hdr);
            Keep(Device(deviceIndex).trace,
                "window:" + std::to_string(cmd->operation) + "," + std::to_string(cmd->value1) +
                "," + std::to_string(cmd->value2));
            RunWindowOp(cmd);
            break;
        }
        case DDI_CMD_CLIP_PLANES:
        case DDI_CMD_COPY_TO_TEXTURE:
        case DDI_CMD_DISABLE_CAPS:
        case DDI_CMD_HAZE:
        case DDI_CMD_HAZE_HEIGHT:
        case DDI_CMD_RESET:
        case DDI_CMD_DEBUG_MODE:
        case DDI_CMD_RENDER_TARGET:
        case DDI_CMD_LIGHT:
        case DDI_CMD_PERF_GRAPH:
            break;
        case DDI_CMD_VIEWPORT: {
            auto* cmd = static_cast<const DdiCmdViewport*>(hdr);
            float* vp = Device(deviceIndex).viewport;
            vp[0] = cmd->x0;
            vp[1] = cmd->y0;
            vp[2] = cmd->x1;
            vp[3] = cmd->y1;
            break;
        }
        case DDI_CMD_DRAW_BATCH:
            RunBatch(deviceIndex, static_cast<const DdiCmdDrawBatch*>(hdr));
            break;
        case DDI_CMD_VALIDATE_MATERIAL:
            ValidateMaterial(Device(deviceIndex),
                             static_cast<const DdiCmdValidateMaterial*>(hdr)->materialDataId);
            break;
        case DDI_CMD_RELEASE_ID: {
            auto* cmd = static_cast<const DdiCmdReleaseId*>(hdr);
            if (cmd->kind == DDI_TEXTURE)
                Device(deviceIndex).textures.erase(cmd->id);
            break;
        }
        case DDI_CMD_WANTED_TEXTURES: {
            auto* cmd = static_cast<const DdiCmdWantedTextures*>(hdr);
            FakeDevice& device = Device(deviceIndex);
            if (!device.callbacks.textureGetInfo)
                break;
            const auto* words = reinterpret_cast<const uint8_t*>(cmd + 1);
            for (uint32_t w = 0; w < cmd->count; ++w) {
                uint32_t word;
                std::memcpy(&word, words + 4 * size_t(w), 4);
                for (unsigned bit = 0; bit < 32; ++bit)
                    if ((word & (1u << bit)) && !device.textures.count(32 * w + bit))
                        Upload(deviceIndex, device, 32 * w + bit);
            }
            break;
        }
        case DDI_CMD_TEXTURE_CHANGED:
            Refresh(Device(deviceIndex), static_cast<const DdiCmdTextureChanged*>(hdr));
            break;
        default:
            return DDI_UNKNOWN_COMMAND;
    }
    return DDI_OK;
}

uint32_t FakeExecute(uint32_t deviceIndex, uint32_t byteCount, const void* bytes) {
    pthread_t self = pthread_self();
    if (s_bound)
        ASSERT_TEXT(pthread_equal(s_threadId, self), "s_threadId == threadId");
    s_bound = true;
    s_threadId = self;
    unsigned buffer = ++s_buffers;
    auto* data = static_cast<const uint8_t*>(bytes);
    uint32_t last = DDI_OK;
    for (uint32_t offset = 0; offset + sizeof(DdiCmdHdr) <= byteCount;) {
        auto* hdr = reinterpret_cast<const DdiCmdHdr*>(data + offset);
        uint32_t size = hdr->size;
        if (hdr->type == DDI_CMD_DRAW_BATCH && size >= sizeof(DdiCmdDrawBatch))
            size = static_cast<const DdiCmdDrawBatch*>(hdr)->byteCount;
        ASSERT(size >= sizeof(DdiCmdHdr) && size <= byteCount - offset);
        Keep(s_record, GrFakeCommand{deviceIndex, hdr->type, buffer,
                                         std::vector<uint8_t>(data + offset,
                                                              data + offset + size)});
        if (s_hook)
            s_hook(deviceIndex, hdr);
        uint32_t answer = Run(deviceIndex, hdr);
        if (hdr->type < DDI_CMD_TYPES && s_answers[hdr->type])
            answer = s_answers[hdr->type];
        auto found = s_devices.find(deviceIndex);
        if (found != s_devices.end() && found->second.answer)
            answer = found->second.answer;
        last = answer == DDI_DEVICE_LOST || answer == DDI_DEVICE_NOT_RESET ? DDI_OK : answer;
        offset += size;
    }
    return last;
}

}  // namespace

void GrFakeInstall() {
    s_installed = true;
    s_record.clear();
    s_traces.clear();
    s_buffers = 0;
    std::fill(std::begin(s_answers), std::end(s_answers), 0);
    s_adapterFlags = DDI_ADAPTER_HW_CURSOR;
    s_adapterCount = 1;
    s_modes = {{640, 480, 32, 60}, {800, 600, 32, 60}, {1024, 768, 32, 60}};
    s_window = nullptr;
    s_hook = nullptr;
    s_textureFormats.clear();
    s_stageRecords = 8;
    GrDdiSetEntry(GR_INTERFACE_DX9, FakeExecute);
}

void GrFakeUninstall() {
    if (!s_installed)
        return;
    s_installed = false;
    GrDdiSetEntry(GR_INTERFACE_DX9, nullptr);
    s_record.clear();
    s_traces.clear();
    s_hook = nullptr;
    if (s_devices.empty())
        s_bound = false;
}

const std::vector<GrFakeCommand>& GrFakeRecord() {
    return s_record;
}

void GrFakeClearRecord() {
    s_record.clear();
}

std::vector<GrFakeCommand> GrFakeCommands(uint32_t deviceIndex, uint32_t type) {
    std::vector<GrFakeCommand> found;
    for (const GrFakeCommand& cmd : s_record)
        if (cmd.deviceIndex == deviceIndex && cmd.type == type)
            found.push_back(cmd);
    return found;
}

void GrFakeSetAnswer(uint32_t type, uint32_t answer) {
    ASSERT(type < DDI_CMD_TYPES);
    s_answers[type] = answer;
}

void GrFakeSetDeviceAnswer(uint32_t deviceIndex, uint32_t answer) {
    Device(deviceIndex).answer = answer;
}

void GrFakeSetAdapter(unsigned count, uint32_t flags) {
    s_adapterCount = count;
    s_adapterFlags = flags;
}

void GrFakeSetModes(const std::vector<GrFakeMode>& modes) {
    s_modes = modes;
}

void GrFakeSetWindow(void* window) {
    s_window = window;
}

void GrFakeSetHook(GrFakeHook hook) {
    s_hook = std::move(hook);
}

const DdiCallbacks* GrFakeCallbacks(uint32_t deviceIndex) {
    auto found = s_devices.find(deviceIndex);
    return found == s_devices.end() ? nullptr : &found->second.callbacks;
}

bool GrFakeIsBound() {
    return s_bound;
}

void GrTestSetUsable(HGrDevice device, int usable) {
    GrFakeSetDeviceAnswer(GrTestDeviceId(device), usable ? DDI_OK : DDI_NOT_SUPPORTED);
}

unsigned GrTestValidateCount(HGrDevice device) {
    return Device(GrTestDeviceId(device)).settings;
}

unsigned GrTestFramesEnded(HGrDevice device) {
    return Device(GrTestDeviceId(device)).presents;
}

void GrTestSetAdapterCaps(HGrDevice, uint32_t caps) {
    s_adapterFlags = caps;
}

GrTestCursor GrTestGetCursor(HGrDevice device) {
    // A cursor change waits in the queue for the next flush: send it first.
    IGrDeviceFlushById(GrTestDeviceId(device));
    return Device(GrTestDeviceId(device)).cursor;
}

const std::vector<std::string>& GrTestTrace(HGrDevice device) {
    return Device(GrTestDeviceId(device)).trace;
}

void GrFakeSetTextureFormats(const std::vector<uint32_t>& formats) {
    s_textureFormats = formats;
}

const std::vector<std::string>& GrFakeTextureTrace(uint32_t deviceIndex) {
    return Device(deviceIndex).textureTrace;
}

void GrFakeSetStageRecords(unsigned records) {
    s_stageRecords = records;
}

const std::vector<std::string>& GrFakeMaterialTrace(uint32_t deviceIndex) {
    return Device(deviceIndex).materialTrace;
}

bool GrFakeTextureLevel(uint32_t deviceIndex, uint32_t textureId, unsigned level,
                        uint32_t* format, Coord2u* dims, std::vector<uint8_t>* bytes) {
    FakeDevice& device = Device(deviceIndex);
    auto found = device.textures.find(textureId);
    if (found == device.textures.end() || level >= found->second.levels.size())
        return false;
    *format = found->second.format;
    *dims = {std::max(1u, found->second.dims.x >> level),
             std::max(1u, found->second.dims.y >> level)};
    *bytes = found->second.levels[level];
    return true;
}

const std::vector<GrTestDraw>& GrTestDrawn(HGrDevice device) {
    // Batches wait in the queue for the next flush: send them first.
    IGrDeviceFlushById(GrTestDeviceId(device));
    return Device(GrTestDeviceId(device)).drawn;
}

void GrTestClearDrawn(HGrDevice device) {
    FakeDevice& fake = Device(GrTestDeviceId(device));
    fake.drawn.clear();
    fake.batches = 0;
}

// ---------------------------------------------------------------- object records

namespace grfake_records {

struct Record {
    bool solid = false;
    uint32_t solidColor = 0;  // of a solid-colour material
    std::u16string text;      // of a text model
    uint32_t textColor = 0;
    HGrModel handle = nullptr;  // the one made with a model
};

// By object; materials and models may go on any thread.
std::mutex s_lock;
std::unordered_map<const void*, Record> s_records;

Record Find(const void* object) {
    std::lock_guard<std::mutex> hold(s_lock);
    auto found = s_records.find(object);
    return found == s_records.end() ? Record{} : found->second;
}

GrModelObject* ModelFromId(uint32_t modelId) {
    return static_cast<GrModelObject*>(GrIdFromId(DDI_MODEL, modelId));
}

bool SolidColorOf(const CGrMaterial* material, uint32_t* color) {
    if (!material)
        return false;
    const Record r = Find(material);
    if (!r.solid)
        return false;
    *color = r.solidColor;
    return true;
}

}  // namespace grfake_records

// The core's notes (grpriv.h): defined here, they replace its weak
// declarations in every executable that links this file.
void GrTestNoteMaterialSolid(const CGrMaterial* material, uint32_t color) {
    std::lock_guard<std::mutex> hold(grfake_records::s_lock);
    grfake_records::Record& r = grfake_records::s_records[material];
    r.solid = true;
    r.solidColor = color;
}

void GrTestNoteModelText(const GrModelObject* model, std::u16string_view text, uint32_t color) {
    std::lock_guard<std::mutex> hold(grfake_records::s_lock);
    grfake_records::Record& r = grfake_records::s_records[model];
    r.text.assign(text);
    r.textColor = color;
}

void GrTestNoteModelHandle(const GrModelObject* model, HGrModel handle) {
    std::lock_guard<std::mutex> hold(grfake_records::s_lock);
    grfake_records::s_records[model].handle = handle;
}

void GrTestNoteModelCopy(const GrModelObject* from, const GrModelObject* to) {
    std::lock_guard<std::mutex> hold(grfake_records::s_lock);
    auto found = grfake_records::s_records.find(from);
    if (found == grfake_records::s_records.end())
        return;
    grfake_records::Record& r = grfake_records::s_records[to];
    r.text = found->second.text;
    r.textColor = found->second.textColor;
}

void GrTestNoteForget(const void* object) {
    std::lock_guard<std::mutex> hold(grfake_records::s_lock);
    grfake_records::s_records.erase(object);
}

std::u16string GrTestModelText(HGrModel model) {
    return grfake_records::Find(IGrModelLookup(model)).text;
}

bool GrTestMaterialSolidColor(HGrMaterial material, uint32_t* color) {
    return grfake_records::SolidColorOf(GrMaterialLookup(material), color);
}

bool GrTestSubmodelSolidColor(uint32_t modelId, uint32_t submodel, uint32_t* color) {
    GrModelObject* model = grfake_records::ModelFromId(modelId);
    if (submodel >= model->m_submodel.size())
        return false;
    return grfake_records::SolidColorOf(model->m_submodel[submodel].material, color);
}

void GrTestModelDrawInfo(uint32_t modelId, GrTestDraw* draw) {
    GrModelObject* model = grfake_records::ModelFromId(modelId);
    draw->renderGroup = model->m_renderGroup;
    draw->submodels = unsigned(model->m_submodel.size());
    const grfake_records::Record r = grfake_records::Find(model);
    draw->text = r.text;
    if (r.textColor)
        draw->color = r.textColor;  // a text model's pages are not one colour
    draw->model = r.handle;
}
