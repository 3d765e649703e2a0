// Keyboard focus and key routing.
//
// Key input arrives as key-down, key-up, character and text-input events.
// A key press goes to the frame holding the keyboard focus unless a frame
// that registered for the key outranks it (Rank below); the frame that
// received a press is remembered in the held-key table, so the release
// reaches exactly the frames that got the press, wherever the focus has
// gone since. Characters go to a character registration, else to the focus
// when the focus holds a key it received the press of (so a character
// whose key went to a registration never reaches the focus). Text-input
// events go to the focus.
//
// Eligibility: a frame takes key input only while it is shown and enabled
// in the tree and, when modal frames exist, lies inside the topmost one
// (the focus frame is exempt from that last rule).
//
// Modal stack: a modal frame (FRAME_STYLE_MODAL) is pushed with the focus
// of the moment when it is created, which clears the focus; when it goes,
// the focus returns to the frame saved with it.
//
// The remap table lets key i also stand for entry i: registrations of the
// mapped code compete for the press, and win it with the mapped code.
//
// Outside input: the events come from the window system or from a replayed
// recording; payloads of the wrong size are logged and dropped, and key
// codes index nothing before they are bounded.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"

namespace {

constexpr uint32_t ANY_KEY = 0xFFFFFFFFu;  // the key of character registrations

struct RegNode {
    uint32_t key;
    uint32_t flags;
    CFrame* frame;
};

// A frame that received the press of a held key, with the code it got.
struct DispatchNode {
    uint32_t code;
    uint32_t flags;
    CFrame* frame;
};
struct HeldKey {
    uint32_t key;
    std::vector<DispatchNode> nodes;
};

struct ModalEntry {
    CFrame* modal;
    CFrame* savedFocus;  // null when none or gone
};

uint32_t s_remapTable[FRAME_KEYS];                            // entry i: what key i also stands for
bool s_remapReady;                                            // the identity is set
std::unordered_map<uint32_t, std::vector<RegNode>> s_keyRegs;  // by key, registration order
std::vector<RegNode> s_charRegs;                              // character registrations
std::vector<HeldKey> s_held;                                  // keys down, first press first
std::vector<ModalEntry> s_modalStack;                         // creation order
uint32_t s_imeLanguage;                                       // the last text-input language

struct Choice {
    CFrame* frame = nullptr;
    uint32_t flags = 0;
};

void EnsureRemap() {
    if (s_remapReady)
        return;
    for (uint32_t i = 0; i < FRAME_KEYS; ++i)
        s_remapTable[i] = i;
    s_remapReady = true;
}

bool Eligible(const CFrame* frame) {
    if (!FrameShownInTree(frame) || !FrameEnabledInTree(frame))
        return false;
    if (frame == s_keyFocus || s_modalStack.empty())
        return true;
    return FrameIsAncestor(s_modalStack.back().modal, frame);
}

// Whether candidate b takes key k from the current choice a.
bool Rank(const Choice& a, const Choice& b, uint32_t k) {
    if (!b.frame || !Eligible(b.frame))
        return false;
    if (!a.frame || !Eligible(a.frame))
        return true;
    if (k >= 32 && k <= 43 && ((a.flags ^ b.flags) & FRAME_KEY_FUNCTION))
        return b.flags & FRAME_KEY_FUNCTION;
    if ((a.flags ^ b.flags) & FRAME_KEY_OUTRANK_FOCUS)
        return b.flags & FRAME_KEY_OUTRANK_FOCUS;
    if (a.frame == s_keyFocus)
        return false;
    if (b.frame == s_keyFocus)
        return true;
    if ((a.flags ^ b.flags) & FRAME_KEY_ANY_MODIFIERS)
        return !(b.flags & FRAME_KEY_ANY_MODIFIERS);
    return FrameCacheGetDrawNumber(b.frame) > FrameCacheGetDrawNumber(a.frame);
}

uint32_t RequiredModifiers(uint32_t key, uint32_t flags) {
    uint32_t required = 0;
    if ((flags & FRAME_KEY_ALT) || key == 0)
        required |= EVENT_MOD_ALT;
    if ((flags & FRAME_KEY_CTRL) || key == 1)
        required |= EVENT_MOD_CTRL;
    if ((flags & FRAME_KEY_SHIFT) || key == 2)
        required |= EVENT_MOD_SHIFT;
    return required;
}

// The best registration of key under the modifiers, ranked for rankKey.
Choice FindRegistration(uint32_t key, uint32_t modifiers, uint32_t rankKey) {
    Choice best;
    auto entry = s_keyRegs.find(key);
    if (entry == s_keyRegs.end())
        return best;
    for (const RegNode& node : entry->second) {
        ASSERT_TEXT(node.key == key, "regNode->key == key");
        bool match = (node.flags & FRAME_KEY_ANY_MODIFIERS) ||
                     RequiredModifiers(key, node.flags) == modifiers;
        Choice candidate{node.frame, node.flags};
        if (match && Rank(best, candidate, rankKey))
            best = candidate;
    }
    return best;
}

HeldKey* FindHeld(uint32_t key) {
    for (HeldKey& held : s_held)
        if (held.key == key)
            return &held;
    return nullptr;
}

void EraseHeld(uint32_t key) {
    auto it = std::find_if(s_held.begin(), s_held.end(),
                           [&](const HeldKey& held) { return held.key == key; });
    if (it != s_held.end())
        s_held.erase(it);
}

void SendFocus(CFrame* frame, uint32_t focus) {
    FrameMsgKeyFocus msg{focus};
    FrameSendInternal(frame, FRAME_MSG_KEY_FOCUS, &msg, nullptr);
}

// Clears the focus; the old focus frame hears of it.
void DropFocus() {
    CFrame* old = s_keyFocus;
    if (!old)
        return;
    s_keyFocus = nullptr;
    FrameSetState(old, 0, FRAME_STATE_KEY_FOCUS, 0);
    SendFocus(old, 0);
}

int SetFocus(CFrame* target) {
    if (target == s_keyFocus)
        return 0;
    if (target && !FrameShownInTree(target))
        return 0;
    uint32_t targetId = target ? target->Id() : 0;
    if (s_keyFocus) {
        DropFocus();
        // A handler that moved the focus itself keeps its choice.
        if (s_keyFocus)
            return 0;
    }
    if (!target || !CMsg::Validate(targetId))
        return 0;
    s_keyFocus = target;
    FrameSetState(target, FRAME_STATE_KEY_FOCUS, 0, 0);
    SendFocus(target, 1);
    return 1;
}

// Releases every held key whose press the frame received, in press order,
// with the given words; stops when the frame dies.
void ReleaseHeldOf(CFrame* frame) {
    uint32_t id = frame->Id();
    for (size_t i = 0; i < s_held.size() && frame->key.held;) {
        std::vector<DispatchNode>& nodes = s_held[i].nodes;
        auto it = std::find_if(nodes.begin(), nodes.end(),
                               [&](const DispatchNode& node) { return node.frame == frame; });
        if (it == nodes.end()) {
            ++i;
            continue;
        }
        FrameMsgKey msg{it->code, 0, 0};
        nodes.erase(it);
        --frame->key.held;
        FrameSendInternal(frame, FRAME_MSG_KEY_UP, &msg, nullptr);
        if (!CMsg::Validate(id))
            return;
        i = 0;  // the table may have changed under the message
    }
}

void RemoveRegistrations(std::vector<RegNode>& list, CFrame* frame, bool (*match)(const RegNode&, uint32_t),
                         uint32_t value) {
    for (auto it = list.begin(); it != list.end();) {
        if (it->frame == frame && match(*it, value)) {
            it = list.erase(it);
            --frame->key.registrations;
        } else {
            ++it;
        }
    }
}

bool MatchAll(const RegNode&, uint32_t) {
    return true;
}

bool MatchFlags(const RegNode& node, uint32_t flags) {
    return (node.flags & ~FRAME_KEY_FUNCTION) == flags;
}

// Payloads of replayed events are outside input.
template <class T>
bool ReadPayload(const EventHdr* hdr, const void* data, T* out) {
    if (hdr->bytes != sizeof(T) || !data) {
        LogMsg(2, "Frame: event %u with %u bytes ignored", hdr->id, hdr->bytes);
        return false;
    }
    std::memcpy(out, data, sizeof(T));
    return true;
}

// Key events carry key codes below FRAME_KEYS; others (a damaged
// recording) would grow the held-key table without bound.
bool ReadKey(const EventHdr* hdr, const void* data, EventDataKey* key) {
    if (!ReadPayload(hdr, data, key))
        return false;
    if (key->key >= FRAME_KEYS) {
        LogMsg(2, "Frame: key event %u for key %u ignored", hdr->id, key->key);
        return false;
    }
    return true;
}

CFrame* EligibleFocus() {
    return s_keyFocus && Eligible(s_keyFocus) ? s_keyFocus : nullptr;
}

}  // namespace

void FrameKeyCreate(CFrame* frame) {
    EnsureRemap();
    if (!(frame->styles & FRAME_STYLE_MODAL))
        return;
    s_modalStack.push_back({frame, s_keyFocus});
    DropFocus();
}

void FrameKeyDestroy(CFrame* frame) {
    if (frame->styles & FRAME_STYLE_MODAL) {
        ASSERT_TEXT(s_modalStack.size(), "s_modalStack.Count()");
        unsigned index = unsigned(-1);
        for (size_t i = s_modalStack.size(); i-- > 0;) {
            if (s_modalStack[i].modal == frame) {
                index = unsigned(i);
                break;
            }
        }
        ASSERT_TEXT(index != unsigned(-1), "index != (unsigned)-1");
        CFrame* saved = s_modalStack[index].savedFocus;
        s_modalStack.erase(s_modalStack.begin() + index);
        if (!saved || !FrameShownInTree(saved)) {
            DropFocus();
        } else {
            SetFocus(saved);
        }
    } else if (s_keyFocus == frame) {
        DropFocus();
    }
    for (ModalEntry& entry : s_modalStack)
        if (entry.savedFocus == frame)
            entry.savedFocus = nullptr;
    for (auto& entry : s_keyRegs)
        RemoveRegistrations(entry.second, frame, MatchAll, 0);
    RemoveRegistrations(s_charRegs, frame, MatchAll, 0);
    uint32_t id = frame->Id();
    ReleaseHeldOf(frame);
    if (!CMsg::Validate(id))
        return;
    ASSERT_TEXT(!frame->key.held, "!m_dispatchList.Head()");
    ASSERT_TEXT(!frame->key.registrations, "!m_registerList.Head()");
    ASSERT_TEXT(frame != s_keyFocus, "Frame::FromKey(this)!= s_focus");
}

void FrameKeyStateChanged(CFrame* frame, uint32_t newState, uint32_t changed) {
    if ((changed & FRAME_STATE_NOT_SHOWN) && s_keyFocus && !FrameShownInTree(s_keyFocus))
        DropFocus();
    if ((changed & FRAME_STATE_DISABLED) && (newState & FRAME_STATE_DISABLED) && frame->key.held)
        ReleaseHeldOf(frame);
}

void FrameKeyPress(uint32_t key, uint32_t repeat, uint32_t modifiers) {
    EnsureRemap();
    if (key == 9 && FrameMouseEscape())
        return;
    if (!repeat) {
        if (FindHeld(key))
            return;
        s_held.push_back({key, {}});
    }
    Choice choice{s_keyFocus, 0};
    uint32_t delivered = key;
    Choice reg = FindRegistration(key, modifiers, key);
    if (Rank(choice, reg, key))
        choice = reg;
    if (key < FRAME_KEYS && s_remapTable[key] != key) {
        uint32_t mapped = s_remapTable[key];
        Choice other = FindRegistration(mapped, modifiers, key);
        if (Rank(choice, other, key)) {
            choice = other;
            delivered = mapped;
        }
    }
    if (!choice.frame || !Eligible(choice.frame))
        return;
    if (repeat && choice.frame != s_keyFocus && !(choice.flags & FRAME_KEY_REPEAT))
        return;
    if (!repeat) {
        HeldKey* held = FindHeld(key);
        ASSERT(held);
        held->nodes.push_back({delivered, choice.flags, choice.frame});
        ++choice.frame->key.held;
    }
    FrameMsgKey msg{delivered, repeat, modifiers};
    FrameSendInternal(choice.frame, FRAME_MSG_KEY_DOWN, &msg, nullptr);
}

void FrameKeyRelease(uint32_t key, uint32_t repeat, uint32_t modifiers) {
    for (;;) {
        HeldKey* held = FindHeld(key);
        if (!held || held->nodes.empty())
            break;
        DispatchNode node = held->nodes.front();
        held->nodes.erase(held->nodes.begin());
        --node.frame->key.held;
        FrameMsgKey msg{node.code, repeat, modifiers};
        FrameSendInternal(node.frame, FRAME_MSG_KEY_UP, &msg, nullptr);
    }
    EraseHeld(key);
}

void FrameKeyImeStatus(uint32_t mode, uint32_t language) {
    uint32_t previous = s_imeLanguage;
    s_imeLanguage = language;
    if (CFrame* focus = EligibleFocus()) {
        FrameMsgImeMode msg{mode, language};
        FrameSendInternal(focus, FRAME_MSG_IME_25, &msg, nullptr);
    }
    if (language != previous) {
        FrameMsgImeLanguage msg{previous, language};
        FrameBroadcastInternal(FRAME_MSG_IME_STATE, &msg, nullptr);
    }
}

void FrameKeyOnKeyDown(const EventHdr* hdr, const void* data) {
    EventDataKey key;
    if (ReadKey(hdr, data, &key))
        FrameKeyPress(key.key, key.repeat, key.modifiers);
}

void FrameKeyOnKeyUp(const EventHdr* hdr, const void* data) {
    EventDataKey key;
    if (ReadKey(hdr, data, &key))
        FrameKeyRelease(key.key, key.repeat, key.modifiers);
}

void FrameKeyOnChar(const EventHdr* hdr, const void* data) {
    EventDataChar in;
    if (!ReadPayload(hdr, data, &in))
        return;
    FrameMsgChar msg{in.ch, in.repeat, in.modifiers};
    Choice best;
    for (const RegNode& node : s_charRegs) {
        ASSERT_TEXT(node.key == ANY_KEY, "regNode->key == (unsigned)-1");
        Choice candidate{node.frame, node.flags};
        if (Rank(best, candidate, ANY_KEY))
            best = candidate;
    }
    if (best.frame) {
        if (!in.repeat || (best.flags & FRAME_KEY_REPEAT))
            FrameSendInternal(best.frame, FRAME_MSG_CHAR, &msg, nullptr);
        return;
    }
    CFrame* focus = EligibleFocus();
    if (focus && focus->key.held)
        FrameSendInternal(focus, FRAME_MSG_CHAR, &msg, nullptr);
}

void FrameKeyOnIme(const EventHdr* hdr, const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto words = [&](uint32_t* out, unsigned count) {
        if (hdr->bytes < count * 4 || !data) {
            LogMsg(2, "Frame: text-input event %u with %u bytes ignored", hdr->id, hdr->bytes);
            return false;
        }
        std::memcpy(out, data, count * 4);
        return true;
    };
    CFrame* focus = EligibleFocus();
    if (!focus)
        return;
    switch (hdr->id) {
        case EVENT_IME_CAND_OPEN:
        case EVENT_IME_CAND_CHANGE: {
            FrameMsgImeCandidates msg{};
            if (!words(msg.words, 8))
                return;
            if (msg.words[7] > hdr->bytes - 32)
                msg.words[7] = hdr->bytes - 32;
            msg.data = bytes + 32;
            FrameSendInternal(focus,
                              hdr->id == EVENT_IME_CAND_OPEN ? FRAME_MSG_IME_22 : FRAME_MSG_IME_24,
                              &msg, nullptr);
            break;
        }
        case EVENT_IME_CAND_CLOSE:
            FrameSendInternal(focus, FRAME_MSG_IME_23, nullptr, nullptr);
            break;
        case EVENT_IME_CHAR: {
            EventDataChar in;
            if (!ReadPayload(hdr, data, &in))
                return;
            FrameMsgChar msg{in.ch, in.repeat, in.modifiers};
            FrameSendInternal(focus, FRAME_MSG_CHAR, &msg, nullptr);
            break;
        }
        case EVENT_IME_READING: {
            FrameMsgImeReading msg{};
            if (!words(msg.words, 4))
                return;
            if (!msg.words[1]) {
                FrameSendInternal(focus, FRAME_MSG_IME_26, nullptr, nullptr);
                return;
            }
            if (msg.words[3] > hdr->bytes - 16)
                msg.words[3] = hdr->bytes - 16;
            msg.data = bytes + 16;
            FrameSendInternal(focus, FRAME_MSG_IME_27, &msg, nullptr);
            break;
        }
        case EVENT_IME_READING_CLOSE:
            FrameSendInternal(focus, FRAME_MSG_IME_26, nullptr, nullptr);
            break;
        case EVENT_IME_SELECTION: {
            FrameMsgImeSelection msg{};
            if (!words(msg.words, 3))
                return;
            FrameSendInternal(focus, FRAME_MSG_IME_28, &msg, nullptr);
            break;
        }
        case EVENT_IME_COMPOSITION: {
            // {8 record words, byte count}, then the text and the runs.
            uint32_t head[9];
            if (!words(head, 9))
                return;
            uint32_t room = std::min(head[8], hdr->bytes - 36);
            uint32_t textBytes = std::min(head[6], room);
            FrameMsgImeComposition msg{};
            std::memcpy(msg.words, head, sizeof msg.words);
            msg.text = reinterpret_cast<const char16_t*>(bytes + 36);
            msg.textChars = textBytes / 2;
            // The runs (three words each) within the bytes that follow the text.
            msg.runCount = std::min<uint32_t>(head[5], (room - textBytes) / 12);
            msg.runs = msg.runCount ? bytes + 36 + textBytes : nullptr;
            FrameSendInternal(focus, FRAME_MSG_IME_29, &msg, nullptr);
            break;
        }
        default:
            break;
    }
}

void FrameKeyReset() {
    s_keyRegs.clear();
    s_charRegs.clear();
    s_held.clear();
    s_modalStack.clear();
    s_imeLanguage = 0;
    s_remapReady = false;
    EnsureRemap();
}

int FrameSetKeyFocus(uint32_t frameId) {
    if (frameId && !CMsg::Validate(frameId))
        return 0;
    return SetFocus(frameId ? FrameFromId(frameId) : nullptr);
}

uint32_t FrameGetKeyFocus() {
    return s_keyFocus ? s_keyFocus->Id() : 0;
}

void FrameRegisterKey(uint32_t frameId, uint32_t key, uint32_t flags) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    std::vector<RegNode>& list = s_keyRegs[key];
    uint32_t full = flags | FRAME_KEY_FUNCTION;
    for (const RegNode& node : list)
        if (node.frame == frame && (node.flags == full || (node.flags & FRAME_KEY_ANY_MODIFIERS)))
            return;
    if (flags & FRAME_KEY_ANY_MODIFIERS)
        RemoveRegistrations(list, frame, MatchAll, 0);
    list.push_back({key, full, frame});
    ++frame->key.registrations;
}

void FrameUnregisterKey(uint32_t frameId, uint32_t key, uint32_t flags) {
    CFrame* frame = FrameLookup(frameId);
    auto entry = s_keyRegs.find(key);
    if (frame && entry != s_keyRegs.end())
        RemoveRegistrations(entry->second, frame, MatchFlags, flags);
}

void FrameRegisterAnyKey(uint32_t frameId, uint32_t flags) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    RemoveRegistrations(s_charRegs, frame, MatchAll, 0);
    s_charRegs.push_back({ANY_KEY, flags, frame});
    ++frame->key.registrations;
}

void FrameUnregisterAnyKey(uint32_t frameId) {
    if (CFrame* frame = FrameLookup(frameId))
        RemoveRegistrations(s_charRegs, frame, MatchAll, 0);
}

void FrameUnregisterAllKeys(uint32_t frameId) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    for (auto& entry : s_keyRegs)
        RemoveRegistrations(entry.second, frame, MatchAll, 0);
    RemoveRegistrations(s_charRegs, frame, MatchAll, 0);
}

void FrameSetKeyRemapTable(unsigned count, const uint32_t* table) {
    ASSERT_TEXT(count == FRAME_KEYS, "count == arrsize(s_remapTable)");
    EnsureRemap();
    std::memcpy(s_remapTable, table, sizeof s_remapTable);
    FrameBroadcastInternal(FRAME_MSG_KEY_REMAP, nullptr, nullptr);
}

void FrameGetKeyRemapTable(unsigned count, uint32_t* table) {
    ASSERT_TEXT(count == FRAME_KEYS, "count == arrsize(s_remapTable)");
    EnsureRemap();
    std::memcpy(table, s_remapTable, sizeof s_remapTable);
}

bool FrameEnumKeyRemap(uint32_t key, unsigned* enumIndex, uint32_t* osKey) {
    EnsureRemap();
    for (unsigned i = *enumIndex; i < FRAME_KEYS; ++i) {
        if (s_remapTable[i] == key) {
            *osKey = i;
            *enumIndex = i + 1;
            return true;
        }
    }
    *enumIndex = FRAME_KEYS;
    return false;
}

bool FrameIsKeyDown(uint32_t key) {
    return EventIsKeyDown(key) != 0;
}

bool FrameIsKeyDownAsync(uint32_t key) {
    return EventIsKeyDownAsync(key) != 0;
}
