/*
 * Runs the front end before a map is entered: one frame procedure switches between the login,
 * character select and creation children and drives the 3D scene behind them. Children report
 * through OnChild, which either acts on the scene's character slots or passes the notice up to the
 * parent; the parent answers with UI_PREGAME_MSG_ requests to UiPregameProc. All of it shares
 * s_scene, which lives from the frame's create message to its destroy message. Slots are addressed
 * by index inside the scene but mostly by character name from the select screen. Creation takes
 * two steps: StartCreation notes the chosen place, and BeginCreation later puts a figure in it.
 */
#include "qv/ui/pregame/pregame.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "qv/ui/account/actfrlogin.h"
#include "qv/ui/char/uicharsel.h"
#include "qv/ui/pregame/pregamescene.h"

#include <algorithm>
#include <string>

#include "base/rtl/file.h"
#include "qv/download/download.h"

#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"
#include "qv/char/charcli.h"
#include "qv/chat/chat.h"
#include "qv/composite/composite.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/char/uicharsum.h"
#include "qv/ui/uicreation.h"
#include "qv/ui/uidnstat.h"
#include "qv/ui/uigame.h"
#include "qv/ui/uiroot.h"

namespace {

constexpr uint32_t SCREEN_STYLES = 0x80;
constexpr float PITCH_FRAMED = 0.0190058f;

// The one scene, with the pregame frame.
CPregameScene* s_scene = nullptr;

// Character select's framing: coming from the login's slow turn it starts
// level and near.
void FrameCharSelect() {
    s_scene->m_fov.target[0] = PREGAME_FOV_DEFAULT;
    // The test reads the mode being left, so it has to come before SetCameraMode(3). From any
    // other mode pitch, distance and yaw keep their targets, and a view the player has turned is
    // not pulled back.
    if (s_scene->m_cameraMode == 0) {
        s_scene->m_pitch.target[0] = PITCH_FRAMED;
        s_scene->m_distance.target[0] = 100;
        s_scene->m_yaw.target[0] = 0;
    }
    s_scene->SetCameraMode(3);
}

// A child that is already being destroyed counts as absent, so State does not report a screen that
// is on its way out.
bool Present(uint32_t frameId, uint32_t code) {
    const uint32_t child = FrameGetChild(frameId, code);
    return child && !FrameIsDestroying(child);
}

int State(uint32_t frameId) {
    // The order decides, because screens overlap. The select screen stays alive, hidden, under the
    // creation page, so creation is tested first; the login frame is still fading while the new
    // select screen is up, so login is tested last. Visibility plays no part: a hidden screen
    // still gives its state.
    if (Present(frameId, UI_PREGAME_CHILD_CREATION))
        return UI_STATE_PREGAME_CHAR_CREATE_PREPARE;
    if (Present(frameId, UI_PREGAME_CHILD_CHAR_SELECT))
        return UI_STATE_PREGAME_CHAR_SELECT;
    if (Present(frameId, UI_PREGAME_CHILD_LOGIN))
        return UI_STATE_PREGAME_LOGIN;
    return UI_STATE_PREGAME_OTHER;
}

void DestroyChild(uint32_t frameId, uint32_t code) {
    if (uint32_t child = FrameGetChild(frameId, code))
        FrameDestroy(child);
}

void ShowChild(uint32_t frameId, uint32_t code, int show) {
    // Shown and enabled change together, so a hidden screen takes no input. A missing child is
    // passed over, which lets callers hide a screen without checking which ones exist.
    if (uint32_t child = FrameGetChild(frameId, code)) {
        FrameShow(child, show);
        FrameEnable(child, show);
    }
}

void RegisterArrows(uint32_t frameId) {
    // Steps through the key codes from DOWN to UP inclusive, so DOWN must stay the lowest of the
    // arrow codes and the others must lie between it and UP. Reset takes the keys away again with
    // FrameUnregisterAllKeys.
    for (uint32_t key = UI_PREGAME_KEY_DOWN; key <= UI_PREGAME_KEY_UP; ++key)
        FrameRegisterKey(frameId, key, FRAME_KEY_ANY_MODIFIERS);
}

// The login's and creation page's framing: the slow turn.
void FrameLogin() {
    s_scene->m_pitch.target[0] = 0;
    s_scene->m_distance.target[0] = 100;
    s_scene->m_fov.target[0] = PREGAME_FOV_DEFAULT;
    s_scene->SetCameraMode(0);
}

void SetShownSlot(uint32_t slot) {
    // Code here changes the shown slot through this function so that the stage is synchronised
    // each time. ShowSlot and ReturnToCharSelect read m_stagePreview straight after it and rely on
    // that. PREGAME_NO_SLOT empties the stage.
    s_scene->m_shownSlot = slot;
    s_scene->SyncStage();
}

void ShowCharSelect(uint32_t frameId) {
    // Broadcast before the screen is created, so the new select screen does not receive it itself.
    FrameBroadcastMsg(UI_MSG_PREGAME_CHAR_SELECT, nullptr, nullptr);
    RegisterArrows(frameId);
    FrameCreate(frameId, SCREEN_STYLES, UI_PREGAME_CHILD_CHAR_SELECT, UiCharSelectProc, nullptr, u"CharSelect");
    if (s_scene)
        FrameCharSelect();
}

// Undoes StartCreation: the page goes, the arrow keys come back and the select screen that was
// only hidden is shown with its own choice of character on the stage.
void ReturnToCharSelect(uint32_t frameId) {
    DestroyChild(frameId, UI_PREGAME_CHILD_CREATION);
    RegisterArrows(frameId);
    if (uint32_t select = FrameGetChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT)) {
        // Preset to no slot, so that a screen which leaves the answer unwritten shows nobody.
        uint32_t slot = PREGAME_NO_SLOT;
        FrameSendMsg(select, UI_CHAR_SELECT_MSG_GET_SLOT, nullptr, &slot);
        // The screen's answer indexes our slots: anything else shows none.
        SetShownSlot(slot < s_scene->m_charSlots.Count() ? slot : PREGAME_NO_SLOT);
        // BeginCreation made the new character's figure the current one; the figure on the stage
        // has to take that role back.
        if (UiCharSelectModel* preview = s_scene->m_stagePreview)
            preview->MakeCurrent();
        ShowChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT, 1);
    }
    // StartCreation left the camera in mode 0, so unless the mode was changed since, this also
    // resets pitch, distance and yaw to the select screen's starting view.
    FrameCharSelect();
}

// Ends the session and goes back to the login. A non-zero flag creates the login frame hidden.
void Reset(uint32_t frameId, uint32_t flag) {
    // Timer and waiting list go together and before the slots: OnDeferredTimer asserts that the
    // list is not empty and that each slot in it still has a figure.
    FrameKillTimer(frameId, UI_PREGAME_TIMER_DEFERRED);
    s_scene->m_listDeferred.Clear();
    FrameUnregisterAllKeys(frameId);
    DestroyChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT);
    // The stage is emptied while the slots still exist, so that it does not go on showing a slot
    // that ClearAllSlots is about to clear.
    if (s_scene->m_shownSlot != PREGAME_NO_SLOT) {
        SetShownSlot(PREGAME_NO_SLOT);
        s_scene->LayoutCamera(false);
    }
    s_scene->m_charCreation = PREGAME_NO_SLOT;
    s_scene->m_createSlot = PREGAME_NO_SLOT;
    s_scene->ClearAllSlots();
    ChatShutdown();
    GcLogout();
    FrameCreate(frameId, SCREEN_STYLES | (flag ? uint32_t(FRAME_STYLE_HIDDEN) : 0u), UI_PREGAME_CHILD_LOGIN,
                ActFrLoginProc, nullptr, u"ActFrLogin");
    FrameLogin();
    // Sent last, when the slots are empty and the login frame exists to hear it.
    FrameBroadcastMsg(UI_MSG_PREGAME_LOGGED_OUT, nullptr, nullptr);
}

// The slot of a name from the character select screen (exact, whole
// string), -1 for none.
bool SameName(const char16_t* slotName, const char16_t* name) {
    // The loop runs over name and the final test wants both strings to end at the same place. With
    // slot name "Anna" and name "Ann" it stops at i = 3, where the slot still has a letter, so
    // there is no match. A name longer than PREGAME_NAME_CHARS matches nothing.
    unsigned i = 0;
    for (; i < PREGAME_NAME_CHARS && name[i]; ++i)
        if (slotName[i] != name[i])
            return false;
    return slotName[i] == 0 && name[i] == 0;
}

uint32_t FindSlot(const char16_t* name) {
    if (!name)
        return PREGAME_NO_SLOT;
    // The first match wins. Places without a character have an empty name, so an empty string
    // finds the first of those, while a null name finds none.
    for (unsigned i = 0; i < s_scene->m_charSlots.Count(); ++i)
        if (SameName(s_scene->m_charSlots[i].name, name))
            return i;
    return PREGAME_NO_SLOT;
}

// The target needs room for PREGAME_NAME_CHARS + 1 characters. A longer name is cut and still
// terminated; a null source gives an empty name.
void CopyName(char16_t* to, const char16_t* from) {
    unsigned i = 0;
    for (; from && i < PREGAME_NAME_CHARS && from[i]; ++i)
        to[i] = from[i];
    to[i] = 0;
}

// All figures share the one stage point; which of them is seen there depends on the shown slot
// alone.
void PlaceOnStage(UiCharSelectModel* preview) {
    preview->SetPlacement(s_scene->m_stagePoint, s_scene->m_stageFacing);
    const uint32_t idle = UI_CHAR_MODEL_ANIM_HASH;
    preview->SetSequence(1, 1, &idle);
}

void LoadSlotComposites(uint32_t frameId, uint32_t slot);

void AddSlot(uint32_t frameId, const UiPregameSlotAdd* add) {
    // The slot is added even when there is no character to put in it. Slot numbers must match the
    // select screen's own, and BeginCreation looks for such empty places.
    PregameSlot empty{};
    const unsigned slot = s_scene->m_charSlots.Add(empty);
    if (!add || !add->summary || !add->preview)
        return;
    PregameSlot& entry = s_scene->m_charSlots[slot];
    // The slot holds a reference of its own beside the one of whoever sent the notice.
    add->preview->AddRef();
    entry.preview = add->preview;
    CopyName(entry.name, add->summary->name);
    PlaceOnStage(add->preview);
    UiCharSummary summary;
    // The login server's length, bounded by the record it came in.
    const unsigned bytes = std::min<uint32_t>(add->summary->dataBytes, sizeof add->summary->data);
    // A summary that cannot be decoded is only logged. The slot is still filled, so the character
    // keeps its place and can be found by name.
    if (!summary.Decode(add->summary->data, bytes, 0)) {
        char16_t name[PREGAME_NAME_CHARS + 1];
        CopyName(name, entry.name);
        LogMsgW(2, u"Character summary invalid for '%s'.  Please log in with this character to correct the problem.",
                name);
    }
    // A word of a campaign past the race sets stands for none.
    const uint32_t appearance = summary.GetAppearance();
    // Values 0 to 2 in slot 4 leave the word as it is; from 3 up the whole word becomes 0, not
    // just that part of it.
    add->preview->SetAppearance(CharCliAppearanceGetSlot(4, appearance) < 3 ? appearance : 0);
    // Characters do not idle in step.
    add->preview->RandomizePhase();
    // This cap keeps the copy below inside entry.composites and also bounds the ids array in
    // CompositeFilesPresent. Ids beyond it are dropped, and without a list the count is 0 whatever
    // the sender says.
    entry.compositeCount = add->compositeIds ? std::min(add->compositeCount, PREGAME_SLOT_COMPOSITES) : 0;
    for (unsigned i = 0; i < entry.compositeCount; ++i)
        entry.composites[i] = add->compositeIds[i];
    entry.profession = add->profession;
    entry.chapter = add->chapter;
    s_scene->SyncStage();
    // Comes last because it reads the figure and the composite ids stored above.
    LoadSlotComposites(frameId, slot);
}

// Puts a slot's character on the stage. With withName the select screen is also told the name,
// even if the slot did not change; no slot sends it a null name.
void ShowSlot(uint32_t frameId, uint32_t slot, bool withName) {
    ASSERT_TEXT(slot == PREGAME_NO_SLOT || slot < s_scene->m_charSlots.Count(),
                "index < m_charSlots.Count()");
    // Showing the same slot again must not restart the fade or move the camera.
    if (slot != s_scene->m_shownSlot) {
        SetShownSlot(slot);
        if (UiCharSelectModel* preview = s_scene->m_stagePreview) {
            // The character steps onto the stage fading in.
            preview->m_fade = 0;
            preview->m_fadeTarget = 1;
            s_scene->PlaceSelectionEffect(preview);
        }
        // Laid out after the slot changed, so that the camera is fitted to the new figure or to
        // the empty stage.
        s_scene->LayoutCamera(true);
    }
    if (withName)
        if (uint32_t select = FrameGetChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT))
            FrameSendMsg(select, UI_CHAR_SELECT_MSG_SET_NAME,
                         slot == PREGAME_NO_SLOT ? nullptr : s_scene->m_charSlots[slot].name, nullptr);
}

void StartCreation(uint32_t frameId, uint32_t slot) {
    // Hidden, not destroyed: ReturnToCharSelect shows the same screen again and asks it which slot
    // it had chosen.
    ShowChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT, 0);
    ASSERT_TEXT(slot < s_scene->m_charSlots.Count(), "m_createSlot < m_charSlots.Count()");
    // Only remembers the place. No slot is filled until BeginCreation, so leaving the page before
    // that has nothing to free.
    s_scene->m_createSlot = slot;
    UiPregameCreateCreationPage(frameId);
    FrameLogin();
    SetShownSlot(PREGAME_NO_SLOT);
}

void BeginCreation(uint32_t frameId) {
    // Without a StartCreation before it there is no chosen place and the request is ignored.
    if (s_scene->m_createSlot == PREGAME_NO_SLOT)
        return;
    ShowChild(frameId, UI_PREGAME_CHILD_CREATION, 0);
    ShowChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT, 0);
    // Repeated requests keep the figure already made; a new one is built only after
    // FreeCreationSlot or Reset has set m_charCreation back.
    if (s_scene->m_charCreation == PREGAME_NO_SLOT) {
        CArray<PregameSlot>& slots = s_scene->m_charSlots;
        uint32_t slot = s_scene->m_createSlot;
        ASSERT_TEXT(slot < slots.Count(), "m_createSlot < m_charSlots.Count()");
        // The chosen place holds a character: the first free one instead.
        if (slots[slot].preview) {
            slot = PREGAME_NO_SLOT;
            // Takes the lowest free place. If place 1 was chosen but 0 and 1 hold characters and 2
            // is empty, the new figure goes to 2. A list with no free place fails the assertion
            // below.
            for (unsigned i = 0; i < slots.Count() && slot == PREGAME_NO_SLOT; ++i)
                if (!slots[i].preview)
                    slot = i;
        }
        ASSERT_TEXT(slot != PREGAME_NO_SLOT, "m_charCreation != (unsigned)-1");
        ASSERT_TEXT(slot < slots.Count(), "m_charCreation < m_charSlots.Count()");
        UiCharSelectModel* preview = UiCharSelectModel::Create();
        preview->MakeCurrent();
        PlaceOnStage(preview);
        // No AddRef here, unlike AddSlot: the slot takes over the reference that came with Create.
        slots[slot].preview = preview;
        slots[slot].name[0] = 0;
        s_scene->m_charCreation = slot;
    }
    // The new figure stays off the stage until UI_PREGAME_MSG_SHOW_CREATION asks for it.
    SetShownSlot(PREGAME_NO_SLOT);
}

void FreeCreationSlot() {
    // An index past the end is dropped without touching the array. m_createSlot is kept, so a
    // later BeginCreation can start again from the same chosen place.
    if (s_scene->m_charCreation != PREGAME_NO_SLOT &&
        s_scene->m_charCreation < s_scene->m_charSlots.Count())
        s_scene->ClearSlot(s_scene->m_charCreation);
    s_scene->m_charCreation = PREGAME_NO_SLOT;
    s_scene->SyncStage();
}

// Whether the catalogue knows a composite id the servers named.
bool CompositeKnown(uint32_t id) {
    // An id the catalogue lacks gives a type outside the range, so the type doubles as the test
    // for existence.
    return CompositeDataGetType(id) < COMPOSITE_TYPES;
}

// Whether every archive file of the slot's known composites is here; with
// request, the missing ones are asked for.
bool CompositeFilesPresent(uint32_t slot, bool request) {
    const PregameSlot& entry = s_scene->m_charSlots[slot];
    uint32_t ids[PREGAME_SLOT_COMPOSITES];
    unsigned count = 0;
    for (unsigned i = 0; i < entry.compositeCount; ++i)
        if (CompositeKnown(entry.composites[i]))
            ids[count++] = entry.composites[i];
    // With nothing known to wait for, the slot counts as complete; otherwise it would sit in the
    // deferred list for good.
    if (!count)
        return true;
    CArray<uint32_t> files;
    CompositeGetManifestFiles(count, ids, &files);
    if (!files.Count())
        return true;
    // The whole list is handed over, before the archive is looked at, so the request goes out even
    // when there is no default archive yet.
    if (request)
        DownloadRequestFiles(files.Count(), files.Ptr(), 0x10);
    // Without an archive no file can be found in it, so the slot has to wait.
    if (!FileHasDefaultArchive())
        return false;
    for (uint32_t file : files)
        if (!FileExists(nullptr, file, 0))
            return false;
    return true;
}

void LoadSlotComposites(uint32_t frameId, uint32_t slot) {
    PregameSlot& entry = s_scene->m_charSlots[slot];
    ASSERT_TEXT(entry.preview, "charModel");
    // The files are asked for here once; the timer then only looks whether they have come.
    if (!CompositeFilesPresent(slot, true)) {
        // An empty list means that no timer is running. Later slots join the one already set
        // instead of starting it over, and the list must be tested before the slot is added.
        if (!s_scene->m_listDeferred.Count())
            FrameSetTimer(frameId, UI_PREGAME_TIMER_DEFERRED, 1);
        s_scene->m_listDeferred.Add(slot);
        // While its files are on the way the figure plays on its own phase, without the slot's
        // composites.
        entry.preview->RandomizePhase();
        entry.preview->PlaySequence(1, 0);
        return;
    }
    for (unsigned i = 0; i < entry.compositeCount; ++i) {
        const uint32_t id = entry.composites[i];
        const uint32_t kind = CompositeDataGetType(id);
        if (kind == 17 || kind == 19)
            continue;
        if (CompositeKnown(id)) {
            entry.preview->SetCompositeItem(id, 0, 0);
        } else if (entry.linked) {
            // A figure takes one linked model: the summary's next are left out.
            LogMsg(2, "Pregame: slot %u names a second unknown composite %u", slot, id);
        } else if (uint32_t file = CompositeGetGeometry(id)) {
            // Only an id with a geometry file uses up the one link. An unknown id that gives file
            // 0 leaves linked unset, so a later one can still be taken.
            entry.preview->LinkModelFile(file);
            entry.linked = true;
        }
    }
}

// Timer 1: slots whose composite files have arrived are rebuilt; the rest
// wait another second.
void OnDeferredTimer(uint32_t frameId) {
    CArray<uint32_t>& deferred = s_scene->m_listDeferred;
    ASSERT_TEXT(deferred.Count(), "m_listDeferred.Head()");
    // The list is compacted in place: kept never passes i, so no entry is overwritten before it is
    // read. If 0, 2 and 5 wait and the files of 2 have arrived, 0 and 5 move to the front and the
    // count becomes 2.
    unsigned kept = 0;
    for (unsigned i = 0; i < deferred.Count(); ++i) {
        const uint32_t slot = deferred[i];
        UiCharSelectModel* preview = slot < s_scene->m_charSlots.Count() ? s_scene->m_charSlots[slot].preview : nullptr;
        ASSERT_TEXT(preview, "charModel");
        if (CompositeFilesPresent(slot, false)) {
            preview->RefreshComposite();
            for (unsigned j = 0; j < s_scene->m_charSlots[slot].compositeCount; ++j)
                if (CompositeKnown(s_scene->m_charSlots[slot].composites[j]))
                    preview->SetCompositeItem(s_scene->m_charSlots[slot].composites[j], 0, 0);
        }
        else
            deferred[kept++] = slot;
    }
    // The timer is set again only while slots remain, which keeps to the rule in
    // LoadSlotComposites that an empty list has no timer.
    deferred.SetCount(kept);
    if (kept)
        FrameSetTimer(frameId, UI_PREGAME_TIMER_DEFERRED, 1);
}

// Notices are sorted by the child they come from first, since the same number means different
// things: 7 from the login asks for an account, 7 from the creation page starts the creation.
void OnChild(uint32_t frameId, const FrameMsgNotify* notify) {
    // Passes a notice up under the pregame frame's own id, with the data pointer unchanged.
    auto parent = [frameId, notify](uint32_t id) { FrameNotifyParent(frameId, id, notify->data, nullptr); };
    const uint32_t id = notify->notifyId;
    switch (notify->childCode) {
    // A finished login is the exception to plain forwarding: its data points to a word that holds
    // the record's address, so it is read through once and the parent gets the record itself.
    case UI_PREGAME_CHILD_LOGIN:
        // The login frame's word holds its copy of the login result.
        if (id == ACT_FR_LOGIN_NOTIFY_DONE && notify->data)
            FrameNotifyParent(frameId, UI_PREGAME_NOTIFY_LOGIN_DONE,
                              const_cast<GcLoginRecord*>(*static_cast<const GcLoginRecord* const*>(notify->data)),
                              nullptr);
        else if (id == 7)
            parent(UI_PREGAME_NOTIFY_CREATE_ACCOUNT);
        else if (id == 8)
            parent(UI_PREGAME_NOTIFY_9);
        break;
    case UI_PREGAME_CHILD_CREATION:
        if (id == 6)
            ReturnToCharSelect(frameId);
        else if (id == 7)
            parent(UI_PREGAME_NOTIFY_START_CREATION);
        break;
    case UI_PREGAME_CHILD_CHAR_SELECT:
        switch (id) {
        case 6:
            parent(UI_PREGAME_NOTIFY_7);
            break;
        case UI_CHAR_SELECT_NOTIFY_ADD_SLOT:
            AddSlot(frameId, static_cast<const UiPregameSlotAdd*>(notify->data));
            break;
        case UI_CHAR_SELECT_NOTIFY_CREATE:
            // The slot number travels in the pointer's value; there is nothing behind it to read.
            StartCreation(frameId, uint32_t(reinterpret_cast<uintptr_t>(notify->data)));
            break;
        case UI_CHAR_SELECT_NOTIFY_CLEAR:
            s_scene->ClearAllSlots();
            break;
        case UI_CHAR_SELECT_NOTIFY_REMOVE: {
            const uint32_t slot = FindSlot(static_cast<const char16_t*>(notify->data));
            if (slot == PREGAME_NO_SLOT)
                break;
            s_scene->ClearSlot(slot);
            // The stage is emptied only if the removed character stood on it; any other one stays
            // in view.
            if (s_scene->m_shownSlot == slot)
                SetShownSlot(PREGAME_NO_SLOT);
            break;
        }
        case UI_CHAR_SELECT_NOTIFY_LOGOUT:
            Reset(frameId, 0);
            break;
        case UI_CHAR_SELECT_NOTIFY_RENAME: {
            const auto* names = static_cast<const UiPregameRename*>(notify->data);
            // The slot's copy of the name has to follow a rename, because later show and remove
            // notices find the slot by the new name. An unknown old name changes nothing.
            const uint32_t slot = names ? FindSlot(names->oldName) : PREGAME_NO_SLOT;
            if (slot != PREGAME_NO_SLOT)
                CopyName(s_scene->m_charSlots[slot].name, names->newName);
            break;
        }
        case UI_CHAR_SELECT_NOTIFY_PLAY:
            parent(UI_PREGAME_NOTIFY_PLAY);
            break;
        case UI_CHAR_SELECT_NOTIFY_SHOW: {
            const auto* name = static_cast<const char16_t*>(notify->data);
            // A null name empties the stage and leaves the screen's name alone. A name that
            // matches no slot also empties it, but then the screen is sent a null name.
            ShowSlot(frameId, FindSlot(name), name != nullptr);
            break;
        }
        case 16:
            parent(UI_PREGAME_NOTIFY_13);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

}  // namespace

// Frame system messages and the two UI-wide ones go on to FrameDefProc after their handling; the
// UI_PREGAME_MSG_ requests end here and return 0. Small arguments such as modes, flags and
// appearance words come in the msg pointer's value itself.
int UiPregameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t frameId = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->styles |= FRAME_STYLE_SCENE;
        break;
    case FRAME_MSG_DESTROY:
        delete s_scene;
        // Cleared so that the guarded mouse, render and timer cases do nothing from here on, and
        // so that the next pregame frame passes the assertion in its create message.
        s_scene = nullptr;
        break;
    case FRAME_MSG_MOUSE_DOWN: {
        const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
        if (mouse->button == 1 && !(mouse->buttonState & 4))
            FrameBeginMouseLook(1);
        else if (mouse->button == 2 && !(mouse->buttonState & 2))
            FrameBeginMouseLook(2);
        break;
    }
    case FRAME_MSG_MOUSE_DELTA:
        if (s_scene)
            s_scene->OnMouseLook(*static_cast<const FrameMsgMouse*>(msg));
        break;
    case FRAME_MSG_MOUSE_WHEEL:
        if (s_scene)
            s_scene->OnWheel(int32_t(static_cast<const FrameMsgMouse*>(msg)->button));
        break;
    case FRAME_MSG_CACHE:
        if (s_scene)
            s_scene->OnDraw(static_cast<const FrameMsgCache*>(msg)->renderElapsed);
        break;
    case FRAME_MSG_RECT_CHANGED:
        if (s_scene)
            s_scene->LayoutCamera(false);
        break;
    case FRAME_MSG_RENDER:
        if (s_scene)
            s_scene->Update(static_cast<const FrameMsgRender*>(msg)->renderElapsed);
        break;
    case FRAME_MSG_TIMER:
        if (s_scene && static_cast<const FrameMsgTimer*>(msg)->code == UI_PREGAME_TIMER_AMBIENT)
            s_scene->OnAmbientTimer();
        else if (s_scene && static_cast<const FrameMsgTimer*>(msg)->code == UI_PREGAME_TIMER_DEFERRED)
            OnDeferredTimer(frameId);
        break;
    case FRAME_MSG_ENABLE:
        // Children follow the frame's own state. The loop relies on the child codes from LOGIN to
        // DNSTAT being consecutive; codes with no child are skipped.
        for (uint32_t code = UI_PREGAME_CHILD_LOGIN; code <= UI_PREGAME_CHILD_DNSTAT; ++code)
            if (uint32_t child = FrameGetChild(frameId, code))
                FrameEnable(child, FrameIsEnabled(frameId));
        break;
    case UI_PREGAME_MSG_CAMERA_MODE:
        if (s_scene)
            s_scene->SetCameraMode(unsigned(reinterpret_cast<uintptr_t>(msg)));
        return 0;
    case FRAME_MSG_CREATE:
        ASSERT_TEXT(!s_scene, "!s_scene");
        // The scene comes before any child, because creating the select screen already sets the
        // camera through s_scene.
        s_scene = new CPregameScene(frameId);
        s_scene->InitStage();
        // Back from the game the account is signed in: its characters.
        if (void* account = static_cast<FrameMsgCreate*>(msg)->createParam)
            FrameCreate(frameId, SCREEN_STYLES, UI_PREGAME_CHILD_LOGIN, ActFrLoginProc, account, u"ActFrLogin");
        else
            ShowCharSelect(frameId);
        if (uint32_t status = FrameCreate(frameId, 0, UI_PREGAME_CHILD_DNSTAT, DnStatProc, nullptr, u"DnStat"))
            FrameSetDepth(status, 1);
        // Applied after the children are created, so that they are there for the form to place.
        FrameApplyForm(frameId, UI_PREGAME_FORM);
        s_scene->StartSounds();
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        OnChild(frameId, static_cast<const FrameMsgNotify*>(msg));
        break;
    case UI_PREGAME_MSG_GET_STATE:
        if (out)
            *static_cast<int*>(out) = State(frameId);
        return 0;
    case UI_PREGAME_MSG_AUTO_LOGIN: {
        ASSERT_TEXT(!FrameGetChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT), "!charSelect");
        const auto* login = static_cast<const UiPregameAutoLogin*>(msg);
        ASSERT_TEXT(login, "msg");
        // The login frame holds the account already: the password alone goes.
        ActFrLoginSubmit(FrameGetChild(frameId, UI_PREGAME_CHILD_LOGIN), login->password);
        return 0;
    }
    case UI_PREGAME_MSG_LOGIN_DONE:
        // An older select screen goes first, since ShowCharSelect creates a new one under the same
        // child code.
        DestroyChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT);
        if (uint32_t login = FrameGetChild(frameId, UI_PREGAME_CHILD_LOGIN)) {
            // Disabled at once, so that nothing can be entered during the quarter of a second in
            // which it fades; the fade then destroys it.
            FrameEnable(login, 0);
            FrameFadeOpacity(login, 1, 0, 0.25f, FRAME_FADE_DESTROY);
        }
        ShowCharSelect(frameId);
        return 0;
    case UI_PREGAME_MSG_RETURN:
        // With a creation page open this goes back one step only: the page returns and the
        // unfinished figure is dropped. Without one it goes back to character select. Either way
        // the stage ends empty.
        if (uint32_t page = FrameGetChild(frameId, UI_PREGAME_CHILD_CREATION)) {
            FrameShow(page, 1);
            FrameEnable(page, 1);
            FreeCreationSlot();
        } else {
            ReturnToCharSelect(frameId);
        }
        SetShownSlot(PREGAME_NO_SLOT);
        return 0;
    case UI_PREGAME_MSG_BEGIN_CREATION:
        BeginCreation(frameId);
        return 0;
    case UI_PREGAME_MSG_CREATION_HEIGHT: {
        // Without a creation figure the answer is a height of 0.
        float height = 0, sizes[2] = {0, 0};
        if (s_scene->m_creationPreview)
            s_scene->m_creationPreview->GetHeightRange(sizes, &height);
        if (out)
            *static_cast<float*>(out) = height;
        return 0;
    }
    case UI_PREGAME_MSG_CREATION_SPAN:
        if (out)
            s_scene->GetCreationSpan(static_cast<float*>(out));
        return 0;
    case UI_PREGAME_MSG_APPEARANCE: {
        UiCharSelectModel* preview = s_scene->m_creationPreview;
        ASSERT_TEXT(preview, "charModel");
        preview->SetAppearance(uint32_t(reinterpret_cast<uintptr_t>(msg)));
        // Pending composites are polled and the figure is updated by zero seconds, so that the new
        // appearance is in effect before the camera and the stage point take their measure from
        // it. The list of models is needed for the call alone.
        CompositePollPending();
        CArray<HGrModel> once;
        preview->Update(0, &once);
        // Camera modes 1 and 2 keep their view while the appearance changes.
        if (s_scene->m_cameraMode != 1 && s_scene->m_cameraMode != 2)
            s_scene->LayoutCamera(true);
        ModelSetScale(s_scene->m_models[PREGAME_MODEL_STAGE_POINT], preview->GetAnimScale());
        return 0;
    }
    case UI_PREGAME_MSG_SET_ITEM: {
        const auto* item = static_cast<const UiPregameItem*>(msg);
        ASSERT_TEXT(item, "msg");
        // Before its first appearance the figure has nothing to dress.
        UiCharSelectModel* preview = s_scene->m_creationPreview;
        if (preview && preview->Model() && item->slot < UI_CHAR_MODEL_SLOTS)
            preview->SetItem(item->itemId, item->slot);
        return 0;
    }
    case UI_PREGAME_MSG_SHOW_CREATION:
        SetShownSlot(msg ? s_scene->m_charCreation : PREGAME_NO_SLOT);
        return 0;
    case UI_PREGAME_MSG_GET_CREATION_SLOT:
        if (out)
            *static_cast<uint32_t*>(out) = s_scene->m_charCreation;
        return 0;
    case UI_PREGAME_MSG_82:
        if (uint32_t select = FrameGetChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT))
            FrameSendMsg(select, 73, nullptr, nullptr);
        return 0;
    case UI_PREGAME_MSG_SHOW: {
        const int show = msg != nullptr;
        // Acts on whichever screen is the present one. State goes by existence, so a screen hidden
        // by this message is found again when it is to be shown.
        switch (State(frameId)) {
        case UI_STATE_PREGAME_LOGIN:
            if (uint32_t login = FrameGetChild(frameId, UI_PREGAME_CHILD_LOGIN))
                FrameShow(login, show);
            break;
        case UI_STATE_PREGAME_CHAR_CREATE_PREPARE:
            FrameShow(FrameGetChild(frameId, UI_PREGAME_CHILD_CREATION), show);
            break;
        case UI_STATE_PREGAME_CHAR_SELECT:
            FrameShow(FrameGetChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT), show);
            // Hiding also clears the stage and remembers who stood there: with slot 2 shown, hide
            // saves 2 and shows none, and show brings 2 back. Hide and show must alternate, since
            // a second hide would save the empty stage.
            if (show) {
                SetShownSlot(s_scene->m_savedShownSlot);
            } else {
                s_scene->m_savedShownSlot = s_scene->m_shownSlot;
                SetShownSlot(PREGAME_NO_SLOT);
            }
            break;
        default:
            break;
        }
        return 0;
    }
    case UI_MSG_UI_READY: {
        const auto* leaving = static_cast<const UiPregameLeaving*>(msg);
        if (leaving && leaving->leaving) {
            // Reset takes down the select screen but not a creation page, so an open page is
            // removed first by way of ReturnToCharSelect.
            if (State(frameId) == UI_STATE_PREGAME_CHAR_CREATE_PREPARE) {
                DestroyChild(frameId, UI_PREGAME_CHILD_CHAR_SELECT);
                ReturnToCharSelect(frameId);
            }
            Reset(frameId, 0);
        }
        break;
    }
    case UI_MSG_TRAVEL_CANCELLED: {
        // Both words are zero, so this frame's own handler takes no step on the broadcast and the
        // session stays as it is.
        UiPregameLeaving none{0, 0};
        FrameBroadcastMsg(UI_MSG_UI_READY, &none, nullptr);
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Creates the page and nothing else; hiding the select screen and setting the camera are up to the
// caller, as StartCreation does.
uint32_t UiPregameCreateCreationPage(uint32_t frameId) {
    return FrameCreate(frameId, SCREEN_STYLES, UI_PREGAME_CHILD_CREATION, UiCreationPageProc, nullptr,
                       u"CreationPage");
}

CPregameScene* UiPregameGetScene() {
    // Null before the pregame frame is created and after it is destroyed. The frame owns the
    // scene, so callers should ask again instead of keeping the pointer.
    return s_scene;
}
