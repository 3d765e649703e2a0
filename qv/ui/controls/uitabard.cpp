/*
 * Keeps one shared, counted entry for each distinct tabard description and draws those entries
 * through a frame control. The control turns its parameter and styles into a description, acquires
 * an id for it and holds that id until it shows another tabard or is destroyed. Drawing asks for
 * the id's material, which is composed on the first request and then kept in the entry for all
 * controls with the same id. The registry behind s_tabards must be started before an id is
 * acquired or released, and an entry leaves it with its last reference.
 */
#include "qv/ui/controls/uitabard.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/hash.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "qv/composite/composite.h"
#include "qv/ui/controls/uictlinstance.h"

// TabardKeyOf copies the fields to fixed offsets (0, 4 and 8), so a field added to the
// description, or padding inside it, must stop the build here rather than be left out of the key.
static_assert(sizeof(UiTabardDesc) == UI_TABARD_DESC_BYTES);

namespace {

using TabardKey = std::array<uint8_t, UI_TABARD_DESC_BYTES>;

struct TabardKeyHash {
    size_t operator()(const TabardKey& key) const { return HashComputeBytes(key.data(), key.size()); }
};

struct TabardEntry {
    UiTabardDesc desc;
    TabardKey key;
    unsigned refCount = 0;
    uint32_t id = 0;
    HGrMaterial material = nullptr;  // built on first draw

    TabardEntry() = default;
    // The destructor closes the material, so a copied entry would close the same handle twice.
    TabardEntry(const TabardEntry&) = delete;
    TabardEntry& operator=(const TabardEntry&) = delete;
    ~TabardEntry() { HandleCloseSafe(material); }
};

constexpr size_t TABARD_GROWTH = 64;

// byId owns the entries and byKey borrows plain pointers to them. The entries live on the heap, so
// those pointers survive when byId grows, but an entry must leave byKey before its slot is reset.
struct TabardRegistry {
    std::unordered_map<TabardKey, TabardEntry*, TabardKeyHash> byKey{8};
    std::vector<std::unique_ptr<TabardEntry>> byId;  // entry 0 stands for "no emblem"
    std::vector<uint32_t> freeIds;

    TabardRegistry() {
        byId.reserve(TABARD_GROWTH);
        freeIds.reserve(TABARD_GROWTH);
        byId.emplace_back();
    }
};

TabardRegistry* s_tabards;

TabardKey TabardKeyOf(const UiTabardDesc& desc) {
    TabardKey key;
    std::memcpy(key.data(), &desc.colour, 4);
    std::memcpy(key.data() + 4, &desc.flags, 4);
    std::memcpy(key.data() + 8, desc.emblem.bytes, GUILD_EMBLEM_BYTES);
    return key;
}

TabardEntry* TabardEntryOf(uint32_t id) {
    ASSERT_TEXT(s_tabards, "s_tabards");
    return id < s_tabards->byId.size() ? s_tabards->byId[id].get() : nullptr;
}

}  // namespace

void UiTabardStartup() {
    if (s_tabards)
        return;
    s_tabards = new TabardRegistry;
    std::atexit([] {
        delete s_tabards;
        s_tabards = nullptr;
    });
}

uint32_t UiTabardAcquire(const UiTabardDesc& desc) {
    ASSERT_TEXT(s_tabards, "s_tabards");
    const TabardKey key = TabardKeyOf(desc);
    auto found = s_tabards->byKey.find(key);
    TabardEntry* entry;
    if (found != s_tabards->byKey.end()) {
        entry = found->second;
    } else {
        auto made = std::make_unique<TabardEntry>();
        made->desc = desc;
        made->key = key;
        // freeIds works as a stack: with 1 freed and then 3, the next two new tabards get 3 and
        // then 1. Without a free id an empty slot is appended and its index becomes the id.
        if (!s_tabards->freeIds.empty()) {
            made->id = s_tabards->freeIds.back();
            s_tabards->freeIds.pop_back();
        } else {
            made->id = uint32_t(s_tabards->byId.size());
            s_tabards->byId.emplace_back();
        }
        entry = made.get();
        s_tabards->byId[entry->id] = std::move(made);
        s_tabards->byKey.emplace(key, entry);
    }
    ++entry->refCount;
    return entry->id;
}

void UiTabardRelease(uint32_t id) {
    ASSERT_TEXT(id, "m_tabardId");
    TabardEntry* entry = TabardEntryOf(id);
    ASSERT_TEXT(entry, "m_idMgr.Validate(tabardId)");
    ASSERT_TEXT(entry->refCount, "m_refCount");
    if (--entry->refCount)
        return;
    // The key is read from the entry itself, so it is removed from byKey before reset destroys the
    // entry. The null slot left behind is how a freed id is told from a live one.
    s_tabards->byKey.erase(entry->key);
    s_tabards->freeIds.push_back(id);
    s_tabards->byId[id].reset();
}

// The pointer stays good until the last reference to the id is released. Id 0 is answered before
// the registry is looked at.
const UiTabardDesc* UiTabardGet(uint32_t id) {
    const TabardEntry* entry = id ? TabardEntryOf(id) : nullptr;
    return entry ? &entry->desc : nullptr;
}

unsigned UiTabardGetRefCount(uint32_t id) {
    const TabardEntry* entry = id ? TabardEntryOf(id) : nullptr;
    return entry ? entry->refCount : 0;
}

// ---------------------------------------------------------------- materials

namespace {

constexpr uint32_t TABARD_MATERIAL_FLAGS = 992;
constexpr uint32_t TABARD_OVERLAY_TEXTURE_FLAGS = 16;
constexpr uint32_t TABARD_TEXTURE_FLAGS = 2048;

HGrMaterial TabardBuildMaterial(const UiTabardDesc& desc) {
    const uint32_t resolution = desc.flags & UI_TABARD_LOW_RES ? 0 : 1;
    HGrTexture textures[2] = {CompositeCreateEmblemTexture(resolution), nullptr};
    CompositeDrawEmblem(textures[0], resolution, desc.colour,
                        desc.flags & UI_TABARD_NO_EMBLEM ? nullptr : &desc.emblem);
    GrTextureUnpack(textures[0], 0);
    unsigned count = 1;
    HGrMaterial material = nullptr;
    // If the overlay art can't be loaded, count stays 1 and the emblem is drawn alone by the plain
    // material below.
    if (desc.flags & UI_TABARD_OVERLAID) {
        char16_t path[4];
        FileMakeArchivePathId(UI_TABARD_OVERLAY_FILE, path);
        textures[1] = GrTextureCreateFromFile(path, TABARD_OVERLAY_TEXTURE_FLAGS);
        count = textures[1] ? 2 : 1;
    }
    if (count == 2) {
        // One pass of two stages: the emblem, then the overlay blended over it.
        const unsigned bufferOp = 7, stageCount = 2;
        const uint32_t stageArgs[2] = {3, 3}, flags[2] = {TABARD_TEXTURE_FLAGS, TABARD_TEXTURE_FLAGS};
        const unsigned colorOps[2] = {0, 13}, alphaOps[2] = {0, 13};
        const int arrays[2] = {0, 0};
        material = GrMaterialCreatePasses(1, &bufferOp, &stageCount, 2, stageArgs, textures, colorOps, alphaOps,
                                          flags, arrays, nullptr, TABARD_MATERIAL_FLAGS, 0);
        if (material && !GrDeviceValidateMaterial(nullptr, material)) {
            HandleClose(material);
            material = nullptr;
        }
    }
    // Reached for a lone emblem, for a pass that could not be created and for one the device
    // refused. In the last two cases count is 2 and both textures become separate layers.
    if (!material) {
        const unsigned ops[2] = {7, 13};
        const uint32_t flags[2] = {TABARD_TEXTURE_FLAGS, TABARD_TEXTURE_FLAGS};
        const int transforms[2] = {0, 0};
        material = GrMaterialCreate(count, textures, ops, flags, nullptr, transforms, TABARD_MATERIAL_FLAGS, 0);
    }
    for (HGrTexture texture : textures)
        HandleCloseSafe(texture);
    return material;
}

}  // namespace

HGrMaterial UiTabardGetMaterial(uint32_t id) {
    TabardEntry* entry = id ? TabardEntryOf(id) : nullptr;
    if (!entry)
        return nullptr;
    // A failed build leaves the field null, so the next request tries again. The caller gets a
    // duplicate handle to close, while the entry keeps its own until its last release.
    if (!entry->material)
        entry->material = TabardBuildMaterial(entry->desc);
    return entry->material ? HandleDuplicate(entry->material) : nullptr;
}

// ---------------------------------------------------------------- the control

namespace {

constexpr unsigned TABARD_LAYER = 5;
constexpr uint32_t TABARD_LAYER_MASK = 1u << TABARD_LAYER;
constexpr float TABARD_WIDTH_MAX = 64;

class CUiTabard : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override {
        // The own-guild style takes precedence: a create parameter is then not read.
        if (FrameTestStyles(m_frameId, UI_TABARD_STYLE_OWN_GUILD)) {
            FrameRegisterMsg(m_frameId, UI_MSG_GUILD_EMBLEM_CHANGED);
            ShowOwnGuild();
        } else if (const auto* param = static_cast<const UiTabardParam*>(msg->createParam)) {
            Show(*param);
        }
        FrameSetMouseFlags(m_frameId, 0, 0xFFFFFFFF);
    }
    void OnDestroy() override {
        if (m_tabardId)
            UiTabardRelease(m_tabardId);
        m_tabardId = 0;
    }
    void OnDrawLayers(const FrameMsgRebuild* msg) override {
        // The size test also keeps a zero height out of the division below.
        if (!m_tabardId || !(msg->layers & TABARD_LAYER_MASK) || msg->height <= 0 || msg->width <= 0)
            return;
        // 1:2, as large as the client rectangle allows, centred.
        float w = msg->width, h = msg->height;
        // A 100 x 100 client has ratio 1, so w becomes 50 and x0 25. At 100 x 300 the ratio is
        // 1/3, so h becomes 200 and y0 50.
        const float ratio = w / h;
        if (ratio > 0.5f)
            w = w * 0.5f / ratio;
        else
            h = h * 2 * ratio;
        const float x0 = (msg->width - w) / 2, y0 = (msg->height - h) / 2;
        const FrameRectF rect = {x0, y0, x0 + w, y0 + h};
        HGrMaterial material = UiTabardGetMaterial(m_tabardId);
        if (!material)
            return;
        // The emblem texture's rows run upward: the texture is drawn flipped.
        FrameContentAddMaterial(m_frameId, &rect, material, {0, 1}, {1, -1}, TABARD_LAYER, nullptr);
        HandleClose(material);
    }
    void OnMeasure(const FrameMsgMeasure* msg) override {
        float w = std::min(msg->availWidth, TABARD_WIDTH_MAX), h = 2 * w;
        if (h > msg->availHeight) {
            h = msg->availHeight;
            w = h / 2;
        }
        *msg->size = FrameSize{w, h};
    }

    void Show(const UiTabardParam& param) {
        // Zeroing matters when there is no emblem: the block is part of the key, and stray bytes
        // would split equal tabards into separate entries.
        UiTabardDesc desc{};
        desc.colour = param.colour;
        if (param.emblem)
            desc.emblem = *param.emblem;
        else
            desc.flags |= UI_TABARD_NO_EMBLEM;
        const uint32_t styles = FrameTestStyles(m_frameId, UI_TABARD_STYLE_LOW_RES | UI_TABARD_STYLE_OVERLAID);
        if (styles & UI_TABARD_STYLE_LOW_RES)
            desc.flags |= UI_TABARD_LOW_RES;
        if (styles & UI_TABARD_STYLE_OVERLAID)
            desc.flags |= UI_TABARD_OVERLAID;
        // The new id is acquired before the old one is released. If both are the same, a count of
        // 1 goes to 2 and back, and the entry keeps its material instead of being freed and built
        // again.
        const uint32_t id = UiTabardAcquire(desc);
        if (m_tabardId)
            UiTabardRelease(m_tabardId);
        m_tabardId = id;
        FrameInvalidate(m_frameId);
    }
    // The player's own guild's emblem, colour 0; nothing without one.
    void ShowOwnGuild() {
        if (const GuildEmblem* emblem = GuildCliGetGuildEmblem(0))
            Show({0, emblem});
    }

    // Zero, or an id on which this control holds one reference.
    uint32_t m_tabardId = 0;
};

}  // namespace

int UiTabardProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case 5:
    case 6: return 0;  // class registration: no instance to give it
    case UI_TABARD_MSG_SHOW:
        if (hdr->param && *hdr->param && msg)
            static_cast<CUiTabard*>(UiCtlInstanceGet(hdr))->Show(*static_cast<const UiTabardParam*>(msg));
        return 1;
    case UI_MSG_GUILD_EMBLEM_CHANGED:
        if (hdr->param && *hdr->param)
            static_cast<CUiTabard*>(UiCtlInstanceGet(hdr))->ShowOwnGuild();
        return 1;
    default: return UiCtlInstanceProc<CUiTabard>(hdr, msg, out);
    }
}
