// The game's control-instance template: most of the game's own windows and
// controls keep their state in an object of a class derived from
// CUiCtlInstance, one object per frame that has the class in its chain.
//
// UiCtlInstanceProc<T> is the frame procedure of class T: it makes the
// object on FRAME_MSG_CREATE (m_frameId set right after construction), hands
// every message to UiCtlInstanceDispatch, which calls the one of the 31
// operations below that belongs to the message and then FrameDefProc, and
// frees the object after FRAME_MSG_DESTROY. A derived class overrides only
// the operations it needs. The object lives in the class's data word (the
// word hdr->param points to), which is 0 whenever no object exists.
//
// Consequences callers rely on: the base query (message 4) arrives before
// any object exists and goes unanswered, so such a class names no base;
// class registration (5, 6) has no data word and is ignored; broadcasts
// (60, 61, 63, 64, 66, 67) reach an object only for the ids its frame
// registered (FrameRegisterMsg); control messages (ids from 70) reach only
// FrameDefProc unless T's procedure handles them in a switch of its own
// before calling UiCtlInstanceProc<T>.
//
// Game thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "engine/frame/frame.h"

class CUiCtlInstance {
public:
    // The slots, in order; "value" operations get the message word itself.
    virtual void OnUpdate(const FrameMsgUpdate* msg) { (void)msg; }                      // 0: 60
    virtual void OnTick(const FrameMsgTick* msg) { (void)msg; }                          // 1: 61
    virtual void OnDrawContent(FrameMsgDraw* msg) { (void)msg; }                         // 2: 1
    virtual void OnChar(const FrameMsgChar* msg) { (void)msg; }                          // 3: 3
    virtual void OnCloseQuery(int* refuse) { (void)refuse; }                             // 4: 7
    virtual void OnDrawLayers(const FrameMsgRebuild* msg) { (void)msg; }                 // 5: 8
    virtual void OnCreate(const FrameMsgCreate* msg) { (void)msg; }                      // 6: 9
    virtual void OnReserved7() {}                                                        // 7
    virtual void OnDestroy() {}                                                          // 8: 11
    virtual void OnEnable(uintptr_t enabled) { (void)enabled; }                          // 9: 12
    virtual void OnGetClientInsets(FrameRectF* insets) { (void)insets; }                 // 10: 19
    virtual void OnReserved11(void* msg) { (void)msg; }                                  // 11
    virtual void OnReserved12(void* msg) { (void)msg; }                                  // 12
    virtual void OnKeyDown(const FrameMsgKey* msg) { (void)msg; }                        // 13: 30
    virtual void OnKeyRemap() {}                                                         // 14: 63
    virtual void OnLanguage(const void* msg) { (void)msg; }                              // 15: 64
    virtual void OnMouseDown(const FrameMsgMouse* msg) { (void)msg; }                    // 16: 34
    virtual void OnMouseOver(uintptr_t entered) { (void)entered; }                       // 17: 35
    virtual void OnMouseMove(const FrameMsgMouse* msg) { (void)msg; }                    // 18: 42
    virtual void OnMouseUp(const FrameMsgMouse* msg) { (void)msg; }                      // 19: 44
    virtual void OnClientEvent(const FrameMsgPosted* msg) { (void)msg; }                 // 20: 66
    virtual void OnChildNotify(const FrameMsgNotify* msg) { (void)msg; }                 // 21: 46
    virtual void OnNotify(const FrameMsgNotify* msg, int* consumed) { (void)msg, (void)consumed; }  // 22: 47
    virtual void OnLayoutDone(const FrameMsgLayoutDone* msg) { (void)msg; }              // 23: 48
    virtual void OnRender(const FrameMsgRender* msg) { (void)msg; }                      // 24: 67
    virtual void OnCache(const FrameMsgCache* msg) { (void)msg; }                        // 25: 49
    virtual void OnShow(uintptr_t shown) { (void)shown; }                                // 26: 50
    virtual void OnRectChanged(const FrameMsgRectChanged* msg) { (void)msg; }            // 27: 51
    virtual void OnMeasure(const FrameMsgMeasure* msg) { (void)msg; }                    // 28: 52
    virtual void OnDecodedText(const FrameMsgDecodedText* msg) { (void)msg; }            // 29: 54
    virtual void OnTimer(const FrameMsgTimer* msg) { (void)msg; }                        // 30: 55

    // Calls the operation of hdr->msgId, then FrameDefProc, and returns the
    // latter's result.
    int UiCtlInstanceDispatch(const FrameMsgHdr* hdr, void* msg, void* out);

    uint32_t m_frameId = 0;  // 0 while constructing

protected:
    // Deleted only through the template, by the type it made.
    ~CUiCtlInstance() = default;
};

inline constexpr unsigned UI_CTL_INSTANCE_SLOTS = 31;

// The slot that serves a frame message, or -1 for messages that reach
// FrameDefProc alone.
int UiCtlInstanceSlot(uint32_t msgId);

// The object in the header's data word; asserts "hdr.param" without a data
// word and "ptr" without an object.
CUiCtlInstance* UiCtlInstanceGet(const FrameMsgHdr* hdr);

template <class T>
int UiCtlInstanceProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_CREATE) {
        ASSERT_TEXT(hdr->param && !*hdr->param, "!*hdr.param");
        T* object = ::new (MEMALLOC(sizeof(T), 0)) T;
        CUiCtlInstance* base = object;
        *hdr->param = reinterpret_cast<uintptr_t>(base);
        base->m_frameId = hdr->frameId;
    }
    int result = 0;
    if (hdr->param && *hdr->param)
        result = reinterpret_cast<CUiCtlInstance*>(*hdr->param)->UiCtlInstanceDispatch(hdr, msg, out);
    else
        result = FrameDefProc(hdr, msg, out);
    if (hdr->msgId == FRAME_MSG_DESTROY) {
        T* object = static_cast<T*>(UiCtlInstanceGet(hdr));
        *hdr->param = 0;
        object->T::~T();  // the type it made; the base has no virtual destructor
        MemFree(object);
    }
    return result;
}
