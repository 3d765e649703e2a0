/*
 * Turns nested task costs into positions in 0..1. Init leaves only the root; a push carves a span
 * from the top task, beginning at base, and a pop moves base to that span's end and reports it.
 * Set reports a point inside the top span without touching base, so later pushes are unaffected.
 */
#include "engine/map/services/msprogress.h"

void MsProgressInit(MsProgress* progress, MsProgressProc callback, void* value) {
    ASSERT_TEXT(progress, "progress");
    progress->callback = callback;
    progress->value = value;
    progress->position = 0;
    progress->base = 0;
    progress->lastReported = 0;
    progress->m_tasks.Clear();
    progress->m_tasks.Add(MsProgressTask{0.0f, 1.0f});
}

void MsProgressPush(MsProgress* progress, float cost) {
    ASSERT_TEXT(cost <= 1.0f, "cost <= 1.0f");
    ASSERT_TEXT(progress->m_tasks.Count(), "m_tasks.Count()");
    const MsProgressTask& top = progress->m_tasks.Top();
    const float start = progress->base;
    // Under the root a push of 0.5 opens {0, 0.5}; a second 0.5 inside it opens {0, 0.25}, and
    // after its pop the next one gets {0.25, 0.5}.
    progress->m_tasks.Add(MsProgressTask{start, start + cost * (top.end - top.start)});
}

namespace {

void MsProgressReport(MsProgress* progress, float position) {
    progress->position = position;
    if (progress->callback) {
        progress->lastReported = position;
        progress->callback(0, progress->value, position);
    }
}

}  // namespace

void MsProgressPop(MsProgress* progress) {
    ASSERT_TEXT(progress->m_tasks.Count() > 1, "m_tasks.Count() > 1");
    const float end = progress->m_tasks.Top().end;
    progress->m_tasks.SetCount(progress->m_tasks.Count() - 1);
    progress->base = end;
    MsProgressReport(progress, end);
}

void MsProgressSet(MsProgress* progress, float fraction) {
    const MsProgressTask& top = progress->m_tasks.Top();
    MsProgressReport(progress, top.start + (top.end - top.start) * fraction);
}
