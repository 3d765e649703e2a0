#include "engine/map/services/msprogress.h"

void MsProgressInit(MsProgress* progress, MsProgressProc callback, void* value) {
    progress->m_callback = callback;
    progress->m_value = value;
    progress->m_position = progress->m_base = progress->m_reported = 0;
    progress->m_tasks.Clear();
    progress->m_tasks.Add({0.0f, 1.0f});
}

void MsProgressPush(MsProgress* progress, float cost) {
    ASSERT_TEXT(cost <= 1.0f, "cost <= 1.0f");
    ASSERT_TEXT(progress->m_tasks.Count(), "m_tasks.Count()");
    const MsProgressTask& top = progress->m_tasks.Top();
    float start = progress->m_base;
    progress->m_tasks.Add({start, start + cost * (top.end - top.start)});
}

void MsProgressPop(MsProgress* progress) {
    ASSERT_TEXT(progress->m_tasks.Count() > 1, "m_tasks.Count() > 1");
    float end = progress->m_tasks.Top().end;
    progress->m_tasks.SetCount(progress->m_tasks.Count() - 1);
    progress->m_position = progress->m_base = end;
    if (progress->m_callback) {
        progress->m_reported = end;
        progress->m_callback(0, progress->m_value, end);
    }
}
