// The frame system's reset for tests (framepriv.h). Test support: the tests
// link it, the program does not.
#include "engine/frame/framepriv.h"

void FrameTestReset() {
    FrameShutdown();
    FrameMsgReset();
    FrameRectReset();
    FrameFontResetRegistry();
    FrameContentReset();
    FrameCacheReset();
    FrameTextReset();
    FrameFormReset();
    FrameKeyReset();
    FrameMouseReset();
    FrameCursorReset();
    FrameNcReset();
    FrameTimerReset();
    FrameSysReset();
}
