// Frame messages: the frame-id table, the class chains, sending, the
// notification path, broadcasts and subclassing.
//
// Frame ids index m_refArray. An entry is a live record, FRAME_ID_RESERVED
// (the frame is gone but its id may not be reused yet) or null (free). Ids
// of destroyed frames wait in the pending list until the next tick, then go
// on the free stack; a new frame takes the most recently freed id, or a new
// one at the end. Entry 0 is never used, so 0 is never a frame.
//
// Re-entrancy: procedures may create, destroy, subclass, register and
// unregister frames from inside any message. So every step after a message
// re-tests the frame id; a broadcast first moves the id's subscribers into a
// list of its own and moves each back before delivering to it, so frames
// that subscribe during the broadcast wait for the next one and frames that
// unsubscribe or die before their turn are skipped; class entries live on
// the heap, so the param slot handed to a procedure stays put.
#include <algorithm>
#include <unordered_map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"

namespace {

CFrame* const FRAME_ID_RESERVED = reinterpret_cast<CFrame*>(~uintptr_t(0));

// A broadcast id's subscribers in registration order.
struct FrameBcastEntryRec {
    uint32_t id;
    CList<FrameBcastNode> list;
};

CArray<CFrame*> s_refArray;         // frame records by id; entry 0 unused
CArray<uint32_t> s_freeIds;         // ids free for reuse, the last freed on top
CArray<uint32_t> s_pendingIds;      // ids of frames destroyed since the last tick
CArray<FrameProc> s_procs;          // every procedure ever attached, sorted
unsigned s_liveFrames;              // frames whose message record exists
std::unordered_map<uint32_t, FrameBcastEntryRec*> s_bcast;  // broadcast ids

unsigned IdLinkOffset() {
    return ListLinkOffsetOf<FrameBcastNode, &FrameBcastNode::idLink>();
}

bool ProcRegistered(FrameProc proc) {
    auto key = reinterpret_cast<uintptr_t>(proc);
    auto* end = s_procs.end();
    auto* at = std::lower_bound(s_procs.begin(), end, key, [](FrameProc p, uintptr_t k) {
        return reinterpret_cast<uintptr_t>(p) < k;
    });
    return at != end && *at == proc;
}

// Registers proc the first time it is attached anywhere and sends it the
// class registration message.
void ProcRegister(FrameProc proc) {
    if (ProcRegistered(proc))
        return;
    auto key = reinterpret_cast<uintptr_t>(proc);
    unsigned index = 0;
    while (index < s_procs.Count() && reinterpret_cast<uintptr_t>(s_procs[index]) < key)
        ++index;
    s_procs.Insert(index, proc);
    FrameMsgHdr hdr{};
    hdr.msgId = FRAME_MSG_CLASS_REGISTER;
    proc(&hdr, nullptr, nullptr);
}

// The last frame is gone: every procedure hears so, the last registered
// first, and the register starts afresh.
void ProcUnregisterAll() {
    CArray<FrameProc> procs = std::move(s_procs);
    for (unsigned i = procs.Count(); i-- > 0;) {
        FrameMsgHdr hdr{};
        hdr.msgId = FRAME_MSG_CLASS_UNREGISTER;
        procs[i](&hdr, nullptr, nullptr);
    }
}

int CallClass(CFrame* frame, unsigned index, uint32_t msgId, void* msg, void* out) {
    FrameClass* cls = frame->msg.m_classes[index];
    FrameMsgHdr hdr{frame->Id(), msgId, &cls->param, frame->styles, cls->flags, index};
    return cls->proc(&hdr, msg, out);
}

FrameBcastEntryRec* BcastFind(uint32_t msgId) {
    auto found = s_bcast.find(msgId);
    return found == s_bcast.end() ? nullptr : found->second;
}

FrameBcastNode* FrameNodeFor(CFrame* frame, uint32_t msgId) {
    for (FrameBcastNode* node : frame->msg.m_registrations)
        if (node->id == msgId)
            return node;
    return nullptr;
}

CFrame* LookupForClasses(uint32_t frameId) {
    ASSERT(frameId);
    return FrameLookup(frameId);
}

}  // namespace

CMsg::CMsg() {
    m_registrations.Init(ListLinkOffsetOf<FrameBcastNode, &FrameBcastNode::frameLink>());
}

bool CMsg::Validate(uint32_t id) {
    if (id >= s_refArray.Count())
        return false;
    CFrame* entry = s_refArray[id];
    return entry && entry != FRAME_ID_RESERVED;
}

CFrame* FrameLookup(uint32_t frameId) {
    ASSERT(frameId);
    if (CMsg::Validate(frameId))
        return s_refArray[frameId];
    // Throttled: a window that keeps calling a dead frame every render
    // would otherwise fill the log.
    LOG_THROTTLED(2, "Frame %u is not a live frame; the call is ignored", frameId);
    return nullptr;
}

CFrame* FrameFromId(uint32_t frameId) {
    uint32_t id = frameId;
    ASSERT_TEXT(CMsg::Validate(id), "Validate(id)");
    return s_refArray[id];
}

bool FrameIsValid(uint32_t frameId) {
    return CMsg::Validate(frameId);
}

void FrameAssertValid(uint32_t frameId) {
    ASSERT(frameId);
    FrameFromId(frameId);
}

void FrameMsgInit(CFrame* frame, uint32_t childCode) {
    uint32_t id;
    if (s_freeIds.Count()) {
        id = s_freeIds.Top();
        s_freeIds.SetCount(s_freeIds.Count() - 1);
    } else {
        if (!s_refArray.Count())
            s_refArray.Add(nullptr);  // id 0 is never a frame
        id = s_refArray.Add(nullptr);
    }
    s_refArray[id] = frame;
    frame->msg.m_id = id;
    frame->msg.m_code = childCode;
    ++s_liveFrames;
}

void FrameMsgBuildChain(CFrame* frame, FrameProc proc, void* createParam, CArray<void*>* params) {
    CArray<FrameClass*>& classes = frame->msg.m_classes;
    uint32_t baseFlags = 0;
    FrameProc current = proc;
    while (current) {
        ProcRegister(current);
        classes.Add(new FrameClass{current, 0, baseFlags});
        params->Add(createParam);

        FrameProc baseProc = nullptr;
        void* baseCreateParam = createParam;
        baseFlags = 0;
        FrameMsgGetBase get{frame->Parent() ? frame->Parent()->Id() : 0, &frame->styles,
                            createParam, &baseProc, &baseFlags, &baseCreateParam};
        FrameMsgHdr hdr{};
        hdr.msgId = FRAME_MSG_GET_BASE;
        current(&hdr, &get, nullptr);
        ASSERT(!(baseFlags & CLASS_FLAG_DISPATCHABLE));
        ASSERT_TEXT(baseProc != current, "baseProc != proc");
        current = baseProc;
        createParam = baseCreateParam;
    }
    std::reverse(classes.begin(), classes.end());
    std::reverse(params->begin(), params->end());
}

bool FrameMsgCreateClasses(CFrame* frame, const CArray<void*>& params) {
    uint32_t id = frame->Id();
    for (unsigned i = 0; i < params.Count() && i < frame->msg.m_classes.Count(); ++i) {
        FrameClass* cls = frame->msg.m_classes[i];
        uint32_t flags = cls->flags;
        cls->flags |= CLASS_FLAG_DISPATCHABLE;
        FrameMsgCreate create{params[i]};
        FrameMsgHdr hdr{id, FRAME_MSG_CREATE, &cls->param, frame->styles, flags, 0};
        cls->proc(&hdr, &create, nullptr);
        if (!CMsg::Validate(id))
            return false;
    }
    return true;
}

void FrameMsgDestroyClasses(CFrame* frame) {
    uint32_t id = frame->Id();
    frame->msg.m_tearingDown = true;
    CArray<FrameClass*>& classes = frame->msg.m_classes;
    for (unsigned i = classes.Count(); i-- > 0;) {
        if (i >= classes.Count())
            continue;  // a handler dropped top classes
        FrameClass* cls = classes[i];
        if (!cls->proc)
            continue;
        FrameMsgHdr hdr{id, FRAME_MSG_DESTROY, &cls->param, frame->styles, cls->flags, 0};
        cls->proc(&hdr, nullptr, nullptr);
        cls->flags &= ~CLASS_FLAG_DISPATCHABLE;
    }
    for (FrameClass* cls : classes)
        delete cls;
    classes.Free();
}

void FrameMsgRelease(CFrame* frame) {
    uint32_t id = frame->Id();
    s_refArray[id] = FRAME_ID_RESERVED;
    s_pendingIds.Add(id);
    while (FrameBcastNode* node = frame->msg.m_registrations.Head()) {
        node->idLink.Unlink();
        node->frameLink.Unlink();
        delete node;
    }
    ASSERT(s_liveFrames);
    if (!--s_liveFrames)
        ProcUnregisterAll();
}

void FrameTickReleaseIds() {
    for (uint32_t id : s_pendingIds) {
        s_refArray[id] = nullptr;
        s_freeIds.Add(id);
    }
    s_pendingIds.Clear();
}

void FrameMsgReset() {
    for (auto& [id, entry] : s_bcast) {
        while (FrameBcastNode* node = entry->list.Head()) {
            node->idLink.Unlink();
            node->frameLink.Unlink();
            delete node;
        }
        delete entry;
    }
    s_bcast.clear();
    s_refArray.Free();
    s_freeIds.Free();
    s_pendingIds.Free();
}

int FrameSendInternal(CFrame* frame, uint32_t msgId, void* msg, void* out) {
    ASSERT(msgId != FRAME_MSG_CREATE);
    ASSERT(msgId != FRAME_MSG_DESTROY);
    CArray<FrameClass*>& classes = frame->msg.m_classes;
    for (unsigned i = classes.Count(); i-- > 0;) {
        FrameClass* cls = classes[i];
        if (cls->proc && (cls->flags & CLASS_FLAG_DISPATCHABLE))
            return CallClass(frame, i, msgId, msg, out);
    }
    return 0;
}

int FrameSendMsg(uint32_t frameId, uint32_t msgId, void* msg, void* out) {
    ASSERT(frameId);
    ASSERT(msgId >= FRAME_MSG_EX);
    CFrame* frame = FrameLookup(frameId);
    return frame ? FrameSendInternal(frame, msgId, msg, out) : 0;
}

int FrameSendTextMsg(uint32_t frameId, uint32_t msgId, const char16_t* text, uint32_t value,
                     const FrameRectF* rect, int value2, int value3, int value4, void* data,
                     void* outArray) {
    FrameMsgTextArgs args{text, value, rect ? *rect : FrameRectF{}, value2, value3, value4,
                          data, outArray};
    return FrameSendMsg(frameId, msgId, &args, nullptr);
}

int FrameDefProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (!hdr->frameId || !CMsg::Validate(hdr->frameId))
        return 0;
    if (hdr->msgId == FRAME_MSG_CREATE || hdr->msgId == FRAME_MSG_DESTROY)
        return 0;
    CFrame* frame = s_refArray[hdr->frameId];
    ASSERT(hdr->reserved < frame->msg.m_classes.Count());
    for (unsigned i = hdr->reserved; i-- > 0;) {
        FrameClass* cls = frame->msg.m_classes[i];
        if (!cls->proc)
            continue;
        FrameMsgHdr down = *hdr;
        down.param = &cls->param;
        down.flags = cls->flags;
        down.reserved = i;
        return cls->proc(&down, msg, out);
    }
    return 0;
}

int FrameNotifyInternal(CFrame* child, uint32_t notifyId, void* data, void* out) {
    CFrame* parent = child->Parent();
    if (!parent)
        return 0;
    uint32_t childId = child->Id();
    uint32_t parentId = parent->Id();
    FrameMsgNotify notify{childId, child->msg.m_code, notifyId, data, out};
    int consumed = 0;
    FrameSendInternal(child, FRAME_MSG_NOTIFY, &notify, &consumed);
    if (!CMsg::Validate(childId) || consumed || !CMsg::Validate(parentId))
        return 0;
    return FrameSendInternal(parent, FRAME_MSG_CHILD_NOTIFY, &notify, nullptr);
}

int FrameNotifyParent(uint32_t childId, uint32_t notifyId, void* data, void* out) {
    ASSERT(childId);
    ASSERT(notifyId >= FRAME_NOTIFY_EX);
    CFrame* child = FrameLookup(childId);
    return child ? FrameNotifyInternal(child, notifyId, data, out) : 0;
}

void FrameRegisterMsg(uint32_t frameId, uint32_t msgId) {
    CFrame* frame = LookupForClasses(frameId);
    if (!frame || FrameNodeFor(frame, msgId))
        return;
    FrameBcastEntryRec*& entry = s_bcast[msgId];
    if (!entry) {
        entry = new FrameBcastEntryRec{msgId, {}};
        entry->list.Init(IdLinkOffset());
    }
    auto* node = new FrameBcastNode{{}, {}, frame, msgId};
    entry->list.InsertTail(node);
    frame->msg.m_registrations.InsertTail(node);
}

void FrameUnregisterMsg(uint32_t frameId, uint32_t msgId) {
    CFrame* frame = LookupForClasses(frameId);
    if (!frame)
        return;
    if (FrameBcastNode* node = FrameNodeFor(frame, msgId)) {
        node->idLink.Unlink();
        node->frameLink.Unlink();
        delete node;
    }
}

void FrameBroadcastInternal(uint32_t msgId, void* msg, void* out) {
    FrameBcastEntryRec* entry = BcastFind(msgId);
    if (!entry)
        return;
    CList<FrameBcastNode> pending(IdLinkOffset());
    while (FrameBcastNode* node = entry->list.Head()) {
        entry->list.Unlink(node);
        pending.InsertTail(node);
    }
    while (FrameBcastNode* node = pending.Head()) {
        ASSERT_TEXT(node->id == entry->id, "node->id == GetValue()");
        pending.Unlink(node);
        entry->list.InsertTail(node);
        FrameSendInternal(node->frame, msgId, msg, out);
    }
}

void FrameBroadcastMsg(uint32_t msgId, void* msg, void* out) {
    ASSERT(msgId >= FRAME_MSG_EX);
    FrameBroadcastInternal(msgId, msg, out);
}

void FrameSetSubclass(uint32_t frameId, unsigned index, FrameProc proc, uint32_t flags) {
    CFrame* frame = LookupForClasses(frameId);
    if (!frame)
        return;
    CArray<FrameClass*>& classes = frame->msg.m_classes;
    ASSERT_TEXT(index < classes.Count(), "index < m_classes.Count()");
    FrameClass* cls = classes[index];
    ASSERT_TEXT(!cls->param, "!m_classes[index].param");
    if (cls->proc) {
        FrameMsgHdr hdr{frameId, FRAME_MSG_DESTROY, &cls->param, frame->styles, cls->flags, index};
        cls->proc(&hdr, nullptr, nullptr);
        if (!CMsg::Validate(frameId) || index >= classes.Count() || classes[index] != cls)
            return;
    }
    cls->proc = proc;
    cls->flags = flags | CLASS_FLAG_DISPATCHABLE;
    if (!proc)
        return;
    ProcRegister(proc);
    FrameMsgCreate create{nullptr};
    FrameMsgHdr hdr{frameId, FRAME_MSG_CREATE, &cls->param, frame->styles, cls->flags, index};
    proc(&hdr, &create, nullptr);
    if (CMsg::Validate(frameId) && index < classes.Count() && classes[index] == cls)
        cls->flags |= CLASS_FLAG_DISPATCHABLE;
}

unsigned FrameSubclass(uint32_t frameId, FrameProc proc, uint32_t flags) {
    CFrame* frame = LookupForClasses(frameId);
    if (!frame)
        return 0;
    unsigned index = frame->msg.m_classes.Add(new FrameClass{nullptr, 0, 0});
    FrameSetSubclass(frameId, index, proc, flags);
    return index;
}

void FrameSetSubclassFlags(uint32_t frameId, FrameProc proc, uint32_t set, uint32_t clear) {
    ASSERT(!(set & CLASS_FLAG_DISPATCHABLE));
    ASSERT(!(clear & CLASS_FLAG_DISPATCHABLE));
    CFrame* frame = LookupForClasses(frameId);
    if (!frame)
        return;
    for (FrameClass* cls : frame->msg.m_classes)
        if (cls->proc == proc)
            cls->flags = set | (cls->flags & ~clear);
}

void FrameUnsubclass(uint32_t frameId, unsigned index) {
    CFrame* frame = LookupForClasses(frameId);
    if (!frame)
        return;
    CArray<FrameClass*>& classes = frame->msg.m_classes;
    ASSERT_TEXT(classes.Count() && index == classes.Count() - 1, "index == m_classes.Count() - 1");
    delete classes[index];
    classes.SetCount(index);
}

bool FrameHasClass(uint32_t frameId, FrameProc proc) {
    CFrame* frame = LookupForClasses(frameId);
    if (!frame)
        return false;
    for (FrameClass* cls : frame->msg.m_classes)
        if (cls->proc == proc)
            return true;
    return false;
}
