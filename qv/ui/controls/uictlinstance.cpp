/*
 * Turns frame messages into calls of an object's handlers. UiCtlInstanceSlot maps a message id to
 * a slot number, and UiCtlInstanceDispatch uses that number to pick the handler and the type its
 * pointers are cast to. UiCtlInstanceGet fetches the object from the frame's parameter, so it must
 * have been stored there before a message is dispatched to it.
 */
#include "qv/ui/controls/uictlinstance.h"

namespace {

// Value messages carry a number in the message pointer.
uintptr_t Value(void* msg) {
    return reinterpret_cast<uintptr_t>(msg);
}

}  // namespace

// The numbers must agree with the cases in UiCtlInstanceDispatch, or a message pointer is cast to
// the wrong structure. Slots 7, 11 and 12 have no message here, and an id that isn't listed gives
// -1.
int UiCtlInstanceSlot(uint32_t msgId) {
    switch (msgId) {
    case FRAME_MSG_UPDATE: return 0;
    case FRAME_MSG_TICK: return 1;
    case FRAME_MSG_DRAW_CONTENT: return 2;
    case FRAME_MSG_CHAR: return 3;
    case FRAME_MSG_CLOSE_QUERY: return 4;
    case FRAME_MSG_DRAW_BACKGROUND: return 5;
    case FRAME_MSG_CREATE: return 6;
    case FRAME_MSG_DESTROY: return 8;
    case FRAME_MSG_ENABLE: return 9;
    case FRAME_MSG_GET_CLIENT_INSETS: return 10;
    case FRAME_MSG_KEY_DOWN: return 13;
    case FRAME_MSG_KEY_REMAP: return 14;
    case FRAME_MSG_LANGUAGE: return 15;
    case FRAME_MSG_MOUSE_DOWN: return 16;
    case FRAME_MSG_MOUSE_OVER: return 17;
    case FRAME_MSG_MOUSE_MOVE: return 18;
    case FRAME_MSG_MOUSE_UP: return 19;
    case FRAME_MSG_EVENT_66: return 20;
    case FRAME_MSG_CHILD_NOTIFY: return 21;
    case FRAME_MSG_NOTIFY: return 22;
    case FRAME_MSG_LAYOUT_DONE: return 23;
    case FRAME_MSG_RENDER: return 24;
    case FRAME_MSG_CACHE: return 25;
    case FRAME_MSG_SHOW: return 26;
    case FRAME_MSG_RECT_CHANGED: return 27;
    case FRAME_MSG_MEASURE: return 28;
    case FRAME_MSG_DECODED_TEXT: return 29;
    case FRAME_MSG_TIMER: return 30;
    default: return -1;
    }
}

// FRAME_MSG_TICK, for example, becomes slot 1 and so OnTick. The handlers' results aren't looked
// at: they answer through the pointers they are given and can't keep the message from
// FrameDefProc.
int CUiCtlInstance::UiCtlInstanceDispatch(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (UiCtlInstanceSlot(hdr->msgId)) {
    case 0: OnUpdate(static_cast<const FrameMsgUpdate*>(msg)); break;
    case 1: OnTick(static_cast<const FrameMsgTick*>(msg)); break;
    case 2: OnDrawContent(static_cast<FrameMsgDraw*>(msg)); break;
    case 3: OnChar(static_cast<const FrameMsgChar*>(msg)); break;
    case 4: OnCloseQuery(static_cast<int*>(out)); break;
    case 5: OnDrawLayers(static_cast<const FrameMsgRebuild*>(msg)); break;
    case 6: OnCreate(static_cast<const FrameMsgCreate*>(msg)); break;
    // Nothing after this call uses the object's members; FrameDefProc gets only the header and the
    // two message pointers.
    case 8: OnDestroy(); break;
    case 9: OnEnable(Value(msg)); break;
    case 10: OnGetClientInsets(static_cast<FrameRectF*>(out)); break;
    case 13: OnKeyDown(static_cast<const FrameMsgKey*>(msg)); break;
    case 14: OnKeyRemap(); break;
    case 15: OnLanguage(msg); break;
    case 16: OnMouseDown(static_cast<const FrameMsgMouse*>(msg)); break;
    case 17: OnMouseOver(Value(msg)); break;
    case 18: OnMouseMove(static_cast<const FrameMsgMouse*>(msg)); break;
    case 19: OnMouseUp(static_cast<const FrameMsgMouse*>(msg)); break;
    case 20: OnClientEvent(static_cast<const FrameMsgPosted*>(msg)); break;
    case 21: OnChildNotify(static_cast<const FrameMsgNotify*>(msg)); break;
    case 22: OnNotify(static_cast<const FrameMsgNotify*>(msg), static_cast<int*>(out)); break;
    case 23: OnLayoutDone(static_cast<const FrameMsgLayoutDone*>(msg)); break;
    case 24: OnRender(static_cast<const FrameMsgRender*>(msg)); break;
    case 25: OnCache(static_cast<const FrameMsgCache*>(msg)); break;
    case 26: OnShow(Value(msg)); break;
    case 27: OnRectChanged(static_cast<const FrameMsgRectChanged*>(msg)); break;
    case 28: OnMeasure(static_cast<const FrameMsgMeasure*>(msg)); break;
    case 29: OnDecodedText(static_cast<const FrameMsgDecodedText*>(msg)); break;
    case 30: OnTimer(static_cast<const FrameMsgTimer*>(msg)); break;
    default: break;
    }
    // Reached by every message, with or without a handler, and its result is what the caller gets.
    return FrameDefProc(hdr, msg, out);
}

// The parameter is a pointer to the place that holds the object's address, so both levels are
// checked: first that the place exists, then that an object has been stored in it.
CUiCtlInstance* UiCtlInstanceGet(const FrameMsgHdr* hdr) {
    ASSERT_TEXT(hdr->param, "hdr.param");
    auto* object = reinterpret_cast<CUiCtlInstance*>(*hdr->param);
    ASSERT_TEXT(object, "ptr");
    return object;
}
