// The frame system's reset and the draw cache's dump for tests
// (framepriv.h). Test support: the tests link it, the program does not.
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

std::vector<uintptr_t> FrameCacheTestDump() {
    std::vector<uintptr_t> dump;
    for (const framecache::CacheCommand& command : framecache::s_commands) {
        dump.push_back(command.op);
        if (command.op == framecache::OP_DRAW) {
            dump.push_back(command.count);
            for (uint32_t i = 0; i < command.count; ++i)
                dump.push_back(
                    reinterpret_cast<uintptr_t>(framecache::s_models[command.index + i]));
        } else {
            dump.push_back(framecache::s_frameTable[command.index]->Id());
        }
    }
    return dump;
}
