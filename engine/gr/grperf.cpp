// Performance counters, frame records and performance graphs.
//
// Counters are running totals that only grow (wrapping). At each frame end
// the counters are copied into a frame record with the time; the list keeps
// the records of the last second or a little more (the head is the newest
// record at least 1000 ms old), so a counter can be read over the frame in
// progress, the last frame, the last second, per frame on average, or in
// total. Spare records are reused, so steady frames allocate nothing.
//
// Graphs are time series the back end draws in its overlay: the core keeps
// each graph's description (read through callback slot 21) and sends new
// values with command 30. Each device holds one graph of frame times.
//
// Counters, records and graphs belong to the interactive thread.
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/gr/grpriv.h"

class CGrPerfGraph : public GrIdObject {
public:
    CGrPerfGraph() : GrIdObject(DDI_PERF_GRAPH) {}
    std::u16string m_title;
    std::vector<std::u16string> m_seriesNames;
    std::vector<const char16_t*> m_seriesNamePtrs;
    std::vector<uint32_t> m_seriesColors;
    float m_range[2] = {};
    std::vector<std::u16string> m_toggleNames;
    std::vector<const char16_t*> m_toggleNamePtrs;
    uint32_t m_toggleState = 0xFFFFFFFF;
    std::vector<uint32_t> m_values;
};

GrPerfState g_grPerf;

namespace {

uint32_t NowMs() {
    return uint32_t(GrClockGetTicks() / 10000);
}

void Start() {
    if (g_grPerf.records.empty())
        g_grPerf.records.push_back(GrPerfFrameRecord{{}, NowMs()});
}

const GrPerfFrameRecord& Tail() {
    Start();
    return g_grPerf.records.back();
}

const GrPerfFrameRecord& Head() {
    Start();
    return g_grPerf.records[g_grPerf.head];
}

CGrPerfGraph* GraphFromId(uint32_t graphId) {
    return static_cast<CGrPerfGraph*>(GrIdFromId(DDI_PERF_GRAPH, graphId));
}

}  // namespace

void GrPerfAddCounter(unsigned counter, uint32_t value) {
    ASSERT(counter < GR_COUNTERS);
    g_grPerf.counters[counter] += value;
}

void DdiPerfCounterAdd(uint32_t counter, uint32_t value) {
    ASSERT_TEXT(counter == GR_COUNTER_DRAW_CALLS || counter == GR_COUNTER_MATERIALS ||
                    counter == GR_COUNTER_MATERIAL_PASSES ||
                    counter == GR_COUNTER_VERTICES_HARDWARE_TRANSFORM ||
                    counter == GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM ||
                    counter == GR_COUNTER_VIDMEM_RESOURCES || counter == GR_COUNTER_VIDMEM_TOTAL,
                "(counter == GR_COUNTER_DRAW_CALLS) || (counter == GR_COUNTER_MATERIALS) || "
                "(counter == GR_COUNTER_MATERIAL_PASSES) || "
                "(counter == GR_COUNTER_VERTICES_HARDWARE_TRANSFORM) || "
                "(counter == GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM) || "
                "(counter == GR_COUNTER_VIDMEM_RESOURCES) || (counter == GR_COUNTER_VIDMEM_TOTAL)");
    g_grPerf.counters[counter] += value;
}

namespace grdebugvalue {
bool s_value;
}  // namespace grdebugvalue

bool GrToggleDebugValue() {
    grdebugvalue::s_value = !grdebugvalue::s_value;
    return grdebugvalue::s_value;
}

bool GrGetDebugValue() {
    return grdebugvalue::s_value;
}

uint32_t GrPerfGetCounter(unsigned counter, unsigned period) {
    ASSERT(counter < GR_COUNTERS);
    ASSERT(period < GR_PERIODS);
    const GrPerfFrameRecord& tail = Tail();
    const GrPerfFrameRecord& head = Head();
    switch (period) {
        case GR_PERIOD_AVERAGE: {
            uint32_t n = tail.counters[GR_COUNTER_FRAMES] - head.counters[GR_COUNTER_FRAMES];
            // Before the first frame end there is no frame to average over.
            if (!n)
                return 0;
            uint32_t v = tail.counters[counter] - head.counters[counter];
            return (v + n / 2) / n;
        }
        case GR_PERIOD_CURRENT:
            return g_grPerf.counters[counter] - tail.counters[counter];
        case GR_PERIOD_LAST_FRAME:
            if (g_grPerf.records.size() - g_grPerf.head < 2)
                return 0;
            return tail.counters[counter] - g_grPerf.records[g_grPerf.records.size() - 2].counters[counter];
        case GR_PERIOD_WINDOW:
            return tail.counters[counter] - head.counters[counter];
        default:
            return tail.counters[counter];
    }
}

void GrPerfEndFrame() {
    Start();
    ++g_grPerf.counters[GR_COUNTER_FRAMES];
    ASSERT_TEXT(g_grPerf.counters[GR_COUNTER_FRAMES] == g_grPerf.records.back().counters[GR_COUNTER_FRAMES] + 1,
                "counter[GR_COUNTER_FRAMES] == m_frameList.Tail()->counter[GR_COUNTER_FRAMES] + 1");
    // Records before the head are spare: drop them in one move once they
    // outnumber the kept ones, so the vector's storage is reused.
    if (g_grPerf.head && g_grPerf.head >= g_grPerf.records.size() - g_grPerf.head) {
        g_grPerf.records.erase(g_grPerf.records.begin(), g_grPerf.records.begin() + ptrdiff_t(g_grPerf.head));
        g_grPerf.head = 0;
    }
    GrPerfFrameRecord record;
    std::memcpy(record.counters, g_grPerf.counters, sizeof record.counters);
    record.ms = NowMs();
    g_grPerf.records.push_back(record);
    while (g_grPerf.head + 1 < g_grPerf.records.size() && record.ms - g_grPerf.records[g_grPerf.head + 1].ms >= 1000)
        ++g_grPerf.head;
}

void GrPerfWarnSlowBlit(const char* file, unsigned line, const char16_t* where,
                        unsigned destFormat, unsigned sourceFormat, uint32_t flags) {
    auto narrow = [](const char16_t* text) {
        std::string out(StrUtf8Bytes(text), '\0');
        StrToUtf8(out.data(), text, out.size());
        out.resize(out.size() - 1);
        return out;
    };
    DdiDebugMessage(file, line, "%s: No direct blitter for conversion from %s to %s%s%s%s",
                    narrow(where).c_str(), narrow(ImgFmtGetName(sourceFormat)).c_str(),
                    narrow(ImgFmtGetName(destFormat)).c_str(),
                    (flags & 0x1) ? " (blending)" : "", (flags & 0x4) ? " (preserve rgb)" : "",
                    (flags & 0x2) ? " (preserve alpha)" : "");
}

CGrPerfGraph* IGrPerfGraphCreate(const char16_t* title, unsigned seriesCount,
                                 const char16_t* const* seriesNames,
                                 const uint32_t* seriesColors, const float range[2],
                                 unsigned toggleCount, const char16_t* const* toggleNames) {
    ASSERT(title);
    ASSERT(seriesCount);
    ASSERT_TEXT(seriesNames, "seriesName");
    ASSERT_TEXT(seriesColors, "seriesColor");
    ASSERT(toggleCount <= 32);
    ASSERT(!toggleCount || toggleNames);
    auto* graph = new CGrPerfGraph;
    graph->AddRef();
    graph->m_title = title;
    graph->m_seriesNames.assign(seriesNames, seriesNames + seriesCount);
    for (const std::u16string& name : graph->m_seriesNames)
        graph->m_seriesNamePtrs.push_back(name.c_str());
    graph->m_seriesColors.assign(seriesColors, seriesColors + seriesCount);
    graph->m_range[0] = range[0];
    graph->m_range[1] = range[1];
    if (toggleCount)
        graph->m_toggleNames.assign(toggleNames, toggleNames + toggleCount);
    for (const std::u16string& name : graph->m_toggleNames)
        graph->m_toggleNamePtrs.push_back(name.c_str());
    graph->m_values.assign(seriesCount, 0);
    return graph;
}

HGrPerfGraph GrPerfGraphCreate(const char16_t* title, unsigned seriesCount,
                               const char16_t* const* seriesNames, const uint32_t* seriesColors,
                               const float range[2], unsigned toggleCount,
                               const char16_t* const* toggleNames) {
    CGrPerfGraph* graph = IGrPerfGraphCreate(title, seriesCount, seriesNames, seriesColors, range,
                                             toggleCount, toggleNames);
    HGrPerfGraph handle = HandleCreate(graph, "HGrPerfGraph", GR_KEY_PERF_GRAPH);
    graph->Release();  // the handle holds it now
    return handle;
}

void IGrPerfGraphRelease(CGrPerfGraph* graph) {
    if (graph)
        graph->Release();
}

void IGrPerfGraphSend(CGrPerfGraph* graph, const uint32_t* values, uint32_t deviceId) {
    std::memcpy(graph->m_values.data(), values, graph->m_values.size() * sizeof(uint32_t));
    auto* cmd = static_cast<DdiCmdPerfGraph*>(
        GrDeviceQueueById(deviceId, GR_QUEUE_DRAW, sizeof(DdiCmdPerfGraph)));
    cmd->type = DDI_CMD_PERF_GRAPH;
    cmd->graphId = graph->m_id;
    cmd->values = graph->m_values.data();
}

void GrPerfGraphSetValues(HGrPerfGraph graph, const uint32_t* values) {
    auto* ptr =
        static_cast<CGrPerfGraph*>(GrIdFromHandle(graph, GR_KEY_PERF_GRAPH, DDI_PERF_GRAPH));
    uint32_t deviceId = GrDeviceGetDefaultId();
    if (deviceId == DDI_INVALID_ID)
        return;  // no device shows graphs
    IGrPerfGraphSend(ptr, values, deviceId);
}

void DdiPerfGraphGetInfo(uint32_t graphId, const char16_t** title, uint32_t* seriesCount,
                         const char16_t* const** seriesNames, const uint32_t** seriesColors,
                         float range[2], uint32_t* toggleCount,
                         const char16_t* const** toggleNames, uint32_t* toggleState) {
    if (!GrIdGetManager(DDI_PERF_GRAPH).IsValid(graphId)) {
        *seriesCount = 0;
        *toggleCount = 0;
        return;
    }
    CGrPerfGraph* graph = GraphFromId(graphId);
    *title = graph->m_title.c_str();
    *seriesCount = uint32_t(graph->m_seriesNames.size());
    *seriesNames = graph->m_seriesNamePtrs.data();
    *seriesColors = graph->m_seriesColors.data();
    range[0] = graph->m_range[0];
    range[1] = graph->m_range[1];
    *toggleCount = uint32_t(graph->m_toggleNames.size());
    *toggleNames = graph->m_toggleNamePtrs.data();
    *toggleState = graph->m_toggleState;
}

void DdiPerfGraphSetToggle(uint32_t graphId, uint32_t value) {
    GraphFromId(graphId)->m_toggleState = value;
}

