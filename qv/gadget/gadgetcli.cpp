/*
 * Keeps what the server says about gadget kinds and the live gadget agents, and passes it on to
 * the agent views, the map's props and the windows. Messages 266 and 267 fill a table indexed by
 * kind id; creating an agent copies its kind's flags into an object, which decides whether the
 * agent gets a view. Later messages find that object by agent id and update it, its view or both.
 * Messages 273 to 276 name a map prop instead and go through a replaceable table of map
 * operations. Kinds and objects live in a context held in a property slot, while the map table is
 * shared by the process.
 */
#include "qv/gadget/gadgetcli.h"

#include <unordered_map>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avgadget.h"
#include "qv/char/charnotice.h"
#include "qv/composite/composite.h"
#include "qv/const/constcolor.h"
#include "qv/gadget/gadgetmsggen.h"
#include "qv/mission/missionteam.h"

// Indexed by the server's number in message 273, which must be checked against GADGET_SEQUENCES
// first.
const uint32_t GADGET_SEQUENCE_IDS[GADGET_SEQUENCES] = {
    0,          0x35E6AE29, 0x3D1F8A72, 0x31D3EDC8, 0x30502BC2,
    0x30B261B9, 0x311497B0, 0x3176CDA7, 0x31D9039E,
};

namespace {

// One live gadget agent. The agent system holds the same pointer as the agent's object, and
// comparing the two tells a current object from a stale one.
struct GadgetObject {
    uint32_t agent;
    uint32_t flags;  // the kind's when the agent was made
    uint32_t kind;
    uint32_t state;
    std::u16string name;  // empty: none
};

// Owns the objects through raw pointers: whatever drops an entry from the map must also delete its
// object. A kind's id is its index in `kinds`, so ids the server skipped hold default records.
struct GadgetCliContext {
    std::vector<GadgetKind> kinds;
    // The live objects by agent: a notification or message finds its object
    // here, so none reaches an object the context has freed.
    std::unordered_map<uint32_t, GadgetObject*> objects;
};

// Returned by reference for kinds outside the table, so it has to outlive every caller.
const GadgetKind s_noKind{};

// The emblem texture's resolution the team callback draws at.
constexpr uint32_t EMBLEM_RESOLUTION = 0;
// Message 273: flag bit 0 plays in mode 3, bit 1 adds 4.
constexpr uint32_t SEQUENCE_FLAG_A = 0x1, SEQUENCE_FLAG_B = 0x2;
constexpr uint32_t SEQUENCE_MODE_A = 3, SEQUENCE_MODE_B = 4;
// Message 276: the sight states of a layer bit that is set and clear.
constexpr uint32_t SIGHT_STATE_SET = 2, SIGHT_STATE_CLEAR = 1;

void MapSetTextureCallback(uint32_t key, uint32_t team, void (*callback)(HHandle, uint32_t, int)) {
    MapPropSetBlitCallback(key, team, callback);
}

// Filled by position: the order must match the fields of GadgetMapOps.
const GadgetMapOps s_mapOps = {
    MapIsLoaded,           MapPropPlaySequence,    MapPropSetRecord,    MapPropBlitTexture,
    MapSetTextureCallback, MapPropEnablePathLayer, MapSightSetKeyState,
};
const GadgetMapOps* s_map = &s_mapOps;

// Creates the context on first use, which also registers the agent definitions.
// GadgetCliContextCreate must therefore not call back into this function, as the slot is still
// empty while it runs.
GadgetCliContext* Ctx() {
    auto* context = static_cast<GadgetCliContext*>(PropGet(PROP_SLOT_GADGET));
    if (!context) {
        // A thread outside the event contexts (start-up, tests) keeps its
        // record in the default context.
        context = static_cast<GadgetCliContext*>(GadgetCliContextCreate());
        PropSet(PROP_SLOT_GADGET, context);
    }
    return context;
}

// Deletes the objects without touching their views or telling the agent system, which may still
// hold the old pointers. Notify and FindGadget compare such pointers with the map and do not
// follow them.
void FreeObjects(GadgetCliContext* context) {
    for (auto& [agent, object] : context->objects)
        delete object;
    context->objects.clear();
}

// A server text of at most `room` units (the field's), up to its end.
std::u16string Bounded(const char16_t* text, unsigned room) {
    // Stops at the room or at the first zero, whichever comes first, so a field filled to its end
    // without a terminator is not read past. With room 3, "abcdef" gives "abc"; null gives an
    // empty text.
    std::u16string out;
    if (text)
        for (unsigned i = 0; i < room && text[i]; ++i)
            out.push_back(text[i]);
    return out;
}

// The object of a gadget agent: an existing agent of definition 2.
GadgetObject* FindGadget(uint32_t agent) {
    uint32_t def = 0;
    void* object = nullptr;
    if (!AgentGetDef(agent, &def, &object) || def != QV_AGENTDEF_GADGET)
        return nullptr;
    // The agent's pointer must equal the one in the map. After a reset the agent can still exist
    // with a freed object, and then the lookup gives null.
    const GadgetCliContext* context = Ctx();
    const auto it = context->objects.find(agent);
    return it != context->objects.end() && it->second == object ? it->second : nullptr;
}

// The same, with a view the gadget client drives.
GadgetObject* FindViewed(uint32_t agent) {
    GadgetObject* gadget = FindGadget(agent);
    return gadget && !(gadget->flags & GADGET_KIND_FLAG_NO_VIEW) ? gadget : nullptr;
}

// The kind id, grown into the table; false (logged) past the limit.
GadgetKind* GrowTo(uint32_t kind, uint32_t message) {
    // The limit itself is already refused, which bounds how much memory one message can claim.
    // Kind 5 on an empty table makes six records, 0 to 4 with default values.
    if (kind >= GADGET_KIND_LIMIT) {
        LogMsg(2, "Gadget message %u: kind %u past the limit %u; ignored", message, kind,
               unsigned(GADGET_KIND_LIMIT));
        return nullptr;
    }
    std::vector<GadgetKind>& kinds = Ctx()->kinds;
    if (kinds.size() <= kind)
        kinds.resize(size_t(kind) + 1);
    // The pointer holds only until the table next grows or is reset, so callers use it at once and
    // do not store it.
    return &kinds[kind];
}

// The map's prop commands need a map; one that comes without is dropped.
bool MapReady(uint32_t message, uint32_t key) {
    if (s_map->isLoaded())
        return true;
    LogMsg(2, "Gadget message %u for prop %#x without a map; ignored", message, key);
    return false;
}

// The payload is on the stack and the text belongs to the caller: a receiver that wants either
// after the broadcast must copy it.
void Broadcast(uint32_t msgId, uint32_t value, const char16_t* text) {
    GadgetUiText payload{value, text};
    FrameBroadcastMsg(msgId, &payload, nullptr);
}

void Notify(const AgentNotify* notify) {
    GadgetCliContext* context = Ctx();
    const auto it = context->objects.find(notify->targetAgent);
    // An object the context freed (its reset or destruction) is not ours.
    if (it == context->objects.end() || it->second != notify->targetObject)
        return;
    GadgetObject* gadget = it->second;
    // Uses the flags copied at creation, so create and destroy agree about the view even if the
    // kind was described anew in between.
    const bool viewed = !(gadget->flags & GADGET_KIND_FLAG_NO_VIEW);
    switch (notify->code) {
    case NOTIFY_CREATE:
        if (viewed)
            AvCreateGadget(gadget->agent, gadget->kind);
        break;
    case NOTIFY_DESTROY:
        // The view may already be gone, so it is looked up before it is removed.
        if (viewed && AvGadgetFind(gadget->agent))
            AvRemoveGadget(gadget->agent);
        // Erased by iterator before the delete, so the map does not hold a dangling pointer.
        // Neither `it` nor `gadget` may be used after this case.
        context->objects.erase(it);
        delete gadget;
        break;
    default:
        break;
    }
}

// Silent gadgets have no object, so there is nothing to create, update or free for them.
void Ignore(const AgentNotify*) {}

}  // namespace

void* GadgetCliContextCreate() {
    AgentRegisterDef(QV_AGENTDEF_GADGET, GadgetCliCreate);
    AgentRegisterDef(QV_AGENTDEF_GADGET_SILENT, GadgetCliCreateSilent);
    return new GadgetCliContext;
}

void GadgetCliContextDestroy(void* context) {
    auto* c = static_cast<GadgetCliContext*>(context);
    if (!c)
        return;
    FreeObjects(c);
    delete c;
}

// Reads the slot directly instead of through Ctx(), so a reset does not create a context where
// there was none.
void GadgetCliResetRecords() {
    if (auto* context = static_cast<GadgetCliContext*>(PropGet(PROP_SLOT_GADGET))) {
        FreeObjects(context);
        // Swapping with an empty vector gives the memory back as well, where clear() would keep
        // the capacity.
        std::vector<GadgetKind>().swap(context->kinds);
    }
}

// Does not grow the table, unlike GrowTo. The reference points into the vector and is good only
// until a later message grows it or a reset empties it.
const GadgetKind& GadgetCliGetKind(uint32_t kind) {
    const std::vector<GadgetKind>& kinds = Ctx()->kinds;
    return kind < kinds.size() ? kinds[kind] : s_noKind;
}

uint32_t GadgetCliGetKindCount() {
    return uint32_t(Ctx()->kinds.size());
}

// The agent's own name from message 278 wins over its kind's. The kind's name is looked up at each
// call, so a later message 266 shows on agents that already exist. The pointer is into the stored
// string: copy it to keep it.
const char16_t* GadgetCliGetName(uint32_t agent) {
    const GadgetObject* gadget = FindGadget(agent);
    if (!gadget)
        return nullptr;
    if (!gadget->name.empty())
        return gadget->name.c_str();
    const GadgetKind& kind = GadgetCliGetKind(gadget->kind);
    return kind.name.empty() ? nullptr : kind.name.c_str();
}

uint32_t GadgetCliGetState(uint32_t agent) {
    const GadgetObject* gadget = FindGadget(agent);
    return gadget ? gadget->state : 0;
}

// Makes the object but not the view, which waits for NOTIFY_CREATE.
void GadgetCliCreate(uint32_t agent, uint32_t kind, void*, AgentNotifyFunc* notifyFunc, void** object, float*,
                     uint32_t*) {
    GadgetCliContext* context = Ctx();
    auto* gadget = new GadgetObject{agent, 0, kind, 0, {}};
    // The kind comes from the server: one past the table has no model to
    // show.
    if (kind < context->kinds.size()) {
        // A copy: messages 266 and 267 arriving later change only agents made after them.
        gadget->flags = context->kinds[kind].flags;
    } else {
        LogMsg(2, "Gadget agent %u of kind %u past the %u kinds described: no view", agent, kind,
               unsigned(context->kinds.size()));
        gadget->flags = GADGET_KIND_FLAG_NO_VIEW;
    }
    if (auto old = context->objects.find(agent); old != context->objects.end())
        delete old->second;  // an agent the context never heard go
    // Replaces the pointer deleted just above, if there was one; nothing may read the map entry
    // between the two steps.
    context->objects[agent] = gadget;
    *notifyFunc = Notify;
    *object = gadget;
}

void GadgetCliCreateSilent(uint32_t, uint32_t, void*, AgentNotifyFunc* notifyFunc, void** object, float*,
                           uint32_t*) {
    *notifyFunc = Ignore;
    *object = nullptr;
}

unsigned GadgetCliCountObjects() {
    return unsigned(Ctx()->objects.size());
}

// Null restores the real map functions. The table is kept by pointer, so it must outlive its use.
void GadgetCliSetMapOps(const GadgetMapOps* ops) {
    s_map = ops ? ops : &s_mapOps;
}

// Draws the emblem with the party's colour when a slot is asked for and the party has an emblem;
// otherwise it only tints the texture.
void GadgetCliTeamTextureCallback(HHandle texture, uint32_t team, int emblemSlot) {
    if (!MissionCliValidateTeam(team)) {
        LogMsg(2, "Gadget team texture: team %u is no team; left as it is", team);
        return;
    }
    const uint32_t party = MissionCliGetTeamParty(team, 0);
    const uint32_t color = MissionCliGetTeamPartyColor(party);
    const GuildEmblem* emblem = MissionCliGetTeamPartyEmblem(party);
    if (emblemSlot && emblem) {
        CompositeDrawEmblem(texture, EMBLEM_RESOLUTION, color, emblem);
        return;
    }
    // A team record without a colour leaves the texture untinted.
    if (!color)
        return;
    const ConstColorRecord* record = ConstColorGetInfo(color);
    GrTextureAdjust(texture, record->c[0], record->c[1], record->c[2], record->c[3], record->c[4]);
}

// ---------------------------------------------------------------- messages

void GadgetCliOnMsg266(uint32_t kind, const uint32_t* block, const char16_t* name) {
    GadgetKind* record = GrowTo(kind, 266);
    if (!record)
        return;
    // A model id past the archive's paths names no file: the kind keeps no
    // model, as for file 0.
    record->modelFileId = block[0];
    if (block[0] > FILE_ID_PATH_MAX) {
        LogMsg(2, "Gadget message 266: kind %u's model file %#x names no archive file; drawn without one", kind,
               block[0]);
        record->modelFileId = 0;
    }
    // Flags and scale are replaced each time, but an empty name keeps the earlier one.
    record->flags = block[1];
    record->scalePercent = block[2];
    std::u16string text = Bounded(name, GADGET_NAME_CHARS);
    if (!text.empty())
        record->name = std::move(text);
}

// Overwrites all the kind's flags, not just this bit; model, scale and name stay as they were.
void GadgetCliOnMsg267(uint32_t kind) {
    if (GadgetKind* record = GrowTo(kind, 267))
        record->flags = GADGET_KIND_FLAG_NO_VIEW;
}

void GadgetCliOnMsg268(uint32_t value, const char16_t* text) {
    const std::u16string bounded = Bounded(text, GADGET_TEXT_CHARS);
    Broadcast(UI_MSG_GADGET_TEXT, value, bounded.c_str());
}

void GadgetCliOnMsg271(uint32_t value, const char16_t* text) {
    CharUiDialogSpeech payload{CHAR_UI_SPEAKER_OBJECT, value, text};
    FrameBroadcastMsg(UI_MSG_GADGET_PENDING_TEXT, &payload, nullptr);
}

void GadgetCliOnMsg272(uint32_t agent) {
    if (GadgetObject* gadget = FindViewed(agent)) {
        AvGadgetLaunch(agent);
        // Keeps the stored state in step with the launch; the other state bits stay.
        gadget->state &= ~GADGET_STATE_OPEN;
    }
}

void GadgetCliOnMsg273(uint32_t key, uint32_t index, uint32_t flags) {
    // The server's index has no bound of its own: one past the table plays
    // nothing.
    if (index >= GADGET_SEQUENCES) {
        LogMsg(2, "Gadget message 273 for prop %#x: sequence index %u past the %u known; ignored", key, index,
               GADGET_SEQUENCES);
        return;
    }
    if (!MapReady(273, key))
        return;
    // The two bits add up: flags 0, 1, 2 and 3 give modes 0, 3, 4 and 7.
    const uint32_t mode =
        ((flags & SEQUENCE_FLAG_A) ? SEQUENCE_MODE_A : 0) + ((flags & SEQUENCE_FLAG_B) ? SEQUENCE_MODE_B : 0);
    s_map->playSequence(key, GADGET_SEQUENCE_IDS[index], mode);
}

void GadgetCliOnMsg274(uint32_t key, uint32_t color) {
    if (!MapReady(274, key))
        return;
    // Colour 0 is not looked up as a colour; the prop gets textures 1 and 2 blitted instead.
    if (color) {
        s_map->setRecord(key, ConstColorGetInfo(color)->c);
        return;
    }
    s_map->blitTexture(key, 1);
    s_map->blitTexture(key, 2);
}

// Team 0 takes the callback off again by passing null.
void GadgetCliOnMsg275(uint32_t key, uint32_t team) {
    if (MapReady(275, key))
        s_map->setTextureCallback(key, team, team ? GadgetCliTeamTextureCallback : nullptr);
}

// Only layers in the mask are touched, and a set bit turns its path layer off. With bits 0x1 and
// mask 0x3, layer 0 is disabled with sight state 2, then layer 1 is enabled with sight state 1.
void GadgetCliOnMsg276(uint32_t key, uint32_t layerBits, uint32_t layerMask) {
    if (!layerMask || !MapReady(276, key))
        return;
    for (unsigned layer = 0; layer < 32; ++layer) {
        const uint32_t bit = uint32_t(1) << layer;
        if (!(layerMask & bit))
            continue;
        const bool set = (layerBits & bit) != 0;
        s_map->enablePathLayer(key, layer, !set);
        s_map->setSightState(key, set ? SIGHT_STATE_SET : SIGHT_STATE_CLEAR);
    }
}

void GadgetCliOnMsg277(uint32_t agent, uint32_t value) {
    if (FindViewed(agent))
        AvGadgetSetColor(agent, value);
}

void GadgetCliOnMsg278(uint32_t agent, const char16_t* name) {
    GadgetObject* gadget = FindGadget(agent);
    if (!gadget)
        return;
    std::u16string text = Bounded(name, GADGET_NAME_CHARS);
    if (!text.empty())
        gadget->name = std::move(text);
}

void GadgetCliOnMsg279(uint32_t agent, uint32_t team) {
    // FindGadget rather than FindViewed, so a wrong team is logged for gadgets without a view too.
    GadgetObject* gadget = FindGadget(agent);
    if (!gadget)
        return;
    if (!MissionCliValidateTeam(team)) {
        LogMsg(2, "Gadget message 279 for agent %u: team %u is no team; ignored", agent, team);
        return;
    }
    if (!(gadget->flags & GADGET_KIND_FLAG_NO_VIEW))
        AvGadgetSetParty(agent, MissionCliGetTeamParty(team, 0));
}

void GadgetCliOnMsg280(uint32_t agent, uint32_t state) {
    GadgetObject* gadget = FindGadget(agent);
    if (!gadget)
        return;
    // Taken before the new state is stored, since afterwards the difference would be lost.
    const uint32_t changed = gadget->state ^ state;
    // Stored even without a view, so GadgetCliGetState answers for those gadgets as well.
    gadget->state = state;
    if (gadget->flags & GADGET_KIND_FLAG_NO_VIEW)
        return;
    // Open or close is sent on each message, changed or not; the disabled setting below goes out
    // only when its bit flipped and the view exists.
    if (state & GADGET_STATE_OPEN)
        AvGadgetOpen(agent, state);
    else
        AvGadgetClose(agent, state);
    if ((changed & GADGET_STATE_DISABLED) && AvGadgetFind(agent))
        AvGadgetSetDisabled(agent, (state & GADGET_STATE_DISABLED) != 0);
}
