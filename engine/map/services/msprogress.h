// Load progress of a map: a stack of tasks, each a share {start, end} of the
// whole 0..1.
//
// Every loader that takes a while pushes a task for its part, at a cost
// that is the fraction of its parent's span it takes, and pops it when done;
// the loader of a map pushes one task per chunk and the chunk loaders
// subdivide their share. The position moves only when a task is popped: it
// becomes the popped task's end, which is also where the next sibling
// starts, and the caller's callback is told. So the position never moves
// backward while tasks are pushed and popped in order.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

// Called with 0, the caller's value and the position reached.
using MsProgressProc = void (*)(uint32_t code, void* value, float position);

struct MsProgressTask {
    float start;
    float end;
};

struct MsProgress {
    MsProgressProc callback = nullptr;
    void* value = nullptr;
    float position = 0;          // where the last pop left the work
    float base = 0;              // where the next pushed task starts
    float lastReported = 0;      // the position last given to the callback
    CArray<MsProgressTask> m_tasks{32};  // the root task {0, 1} first
};

void MsProgressInit(MsProgress* progress, MsProgressProc callback, void* value);
// Opens a task taking cost (at most 1) of the topmost task's span.
void MsProgressPush(MsProgress* progress, float cost);
// Closes the topmost task (never the root) and reports its end.
void MsProgressPop(MsProgress* progress);
// Reports the position at fraction (0 to 1) of the topmost task's span.
void MsProgressSet(MsProgress* progress, float fraction);
