// The load-progress stack of map loading and conversion.
//
// A task is a span {start, end} of the whole 0..1; pushing a sub-task of
// cost c takes the fraction c of the enclosing task's span from the base
// (where the previous sub-task ended), and popping it moves the position
// and the base to its end and tells the caller's callback.
#pragma once

#include "base/rtl/array.h"

using MsProgressProc = void (*)(unsigned zero, void* value, float position);

struct MsProgressTask {
    float start, end;
};

struct MsProgress {
    MsProgressProc m_callback = nullptr;
    void* m_value = nullptr;
    float m_position = 0;
    float m_base = 0;
    float m_reported = 0;
    CArray<MsProgressTask> m_tasks{32};
};

void MsProgressInit(MsProgress* progress, MsProgressProc callback, void* value);
void MsProgressPush(MsProgress* progress, float cost);
void MsProgressPop(MsProgress* progress);
