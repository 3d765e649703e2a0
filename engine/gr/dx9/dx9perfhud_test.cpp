// The performance display: its layout on a 1024 x 768 back buffer, values
// plotted, axis labels, graph selection and toggle keys, and the commands
// that switch it, feed it and release its graphs, drawn at present.
#include "engine/gr/dx9/dx9perfhud.h"
#include "engine/gr/dx9/dx9restest.h"
#include "platform/winsys/messages.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

DxPerfGraph Graph(uint32_t series, float lo, float hi, uint32_t toggles = 0) {
    DxPerfGraph g;
    g.m_seriesCount = series;
    g.m_colors.assign(series, 0xff00ff00);
    g.m_series.resize(series);
    g.m_min = lo;
    g.m_max = hi;
    g.m_toggleCount = toggles;
    g.m_hasToggleNames = toggles != 0;
    return g;
}

bool HasLine(const std::vector<DxPerfVertex>& lines, float x0, float y0, float x1, float y1) {
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        if (lines[i].x == x0 && lines[i].y == y0 && lines[i + 1].x == x1 && lines[i + 1].y == y1)
            return true;
    return false;
}

TEST(Dx9PerfGraph, LayoutOnA1024By768BackBuffer) {
    DxPerfGraph g = Graph(2, 0, 100, 3);
    Dx9PerfGraphLayout(&g, 1024, 768, nullptr);
    EXPECT_EQ(g.m_rect[0], 4.0f);    // left
    EXPECT_EQ(g.m_rect[1], 614.0f);  // bottom
    EXPECT_EQ(g.m_rect[2], 836.0f);  // right
    EXPECT_EQ(g.m_rect[3], 154.0f);  // top
    ASSERT_EQ(g.m_series[0].size(), 416u);
    EXPECT_EQ(g.m_series[1][415].x, 4.0f + 2 * 415);
    EXPECT_EQ(g.m_series[1][415].y, 614.0f);
    // The legend from x 900 to 1020, two rows high; the grid's first line.
    EXPECT_TRUE(HasLine(g.m_lines, 900, 154, 1020, 154));
    EXPECT_TRUE(HasLine(g.m_lines, 1020, 186, 900, 186));
    EXPECT_TRUE(HasLine(g.m_lines, 5, 154 + 46, 836, 154 + 46));
    // Text quads: ten labels, three header rows, two legend rows, three
    // toggles, six vertices each; label row 9 (the top value) at the top.
    EXPECT_EQ(g.m_axisQuads.size(), 60u);
    EXPECT_EQ(g.m_headerQuads.size(), 18u);
    EXPECT_EQ(g.m_legendQuads.size(), 12u);
    EXPECT_EQ(g.m_toggleQuads.size(), 18u);
    EXPECT_EQ(g.m_axisQuads[0].x, 837.0f);
    EXPECT_EQ(g.m_axisQuads[0].y, 154.0f - 8);
    EXPECT_FLOAT_EQ(g.m_axisQuads[0].v, 9 * 16.0f / 256);
    EXPECT_EQ(Dx9PerfTextHeight(3), 64u);
    EXPECT_EQ(Dx9PerfTextHeight(10), 256u);
}

TEST(Dx9PerfGraph, ValuesSweepBetweenTheLinesAndLabelsFollowTheRange) {
    DxPerfGraph g = Graph(1, 0, 100);
    const float early = 50;
    Dx9PerfGraphPush(&g, &early);  // before the first layout: dropped
    Dx9PerfGraphLayout(&g, 1024, 768, nullptr);
    EXPECT_EQ(g.m_writeIndex, 0u);
    for (float v : {0.0f, 100.0f, 150.0f, -5.0f, 25.0f})
        Dx9PerfGraphPush(&g, &v);
    const std::vector<DxPerfVertex>& s = g.m_series[0];
    EXPECT_EQ(s[0].y, 614.0f);  // the minimum on the bottom line
    EXPECT_EQ(s[1].y, 154.0f);  // the maximum on the top line
    EXPECT_EQ(s[2].y, 154.0f);
    EXPECT_EQ(s[3].y, 614.0f);
    EXPECT_EQ(s[4].y, 154.0f + 0.75f * 460);
    EXPECT_EQ(g.m_writeIndex, 5u);
    // The sweep wraps to the left edge.
    g.m_writeIndex = 415;
    Dx9PerfGraphPush(&g, &early);
    EXPECT_EQ(g.m_writeIndex, 0u);
    EXPECT_EQ(g.m_axisRows.front(), u"10");
    EXPECT_EQ(g.m_axisRows.back(), u"100");
    DxPerfGraph unit = Graph(1, 0, 1);
    Dx9PerfGraphLayout(&unit, 1024, 768, nullptr);
    EXPECT_EQ(unit.m_axisRows.front(), u"0.10");
    EXPECT_EQ(unit.m_axisRows.back(), u"1.00");
    // A range of 0 plots on the bottom line.
    DxPerfGraph flat = Graph(1, 5, 5);
    Dx9PerfGraphLayout(&flat, 1024, 768, nullptr);
    const float five = 5;
    Dx9PerfGraphPush(&flat, &five);
    EXPECT_EQ(flat.m_series[0][0].y, 614.0f);
}

class Dx9PerfHudTest : public Dx9Res {
protected:
    void SetUp() override {
        Dx9Res::SetUp();
        m_context = Live("sm2", 800, 600);
        FakeGraph g;
        g.seriesNames = {u"fps", u"ms"};
        g.colors = {0xffff0000, 0xff00ff00};
        g.toggleNames = {u"a", u"b", u"c", u"d", u"e", u"f"};
        g_core.graphs[3] = g;
        g_core.graphs[7] = g;
    }
    static uint32_t Show(uint32_t on) {
        DdiCmdDebugMode c{};
        c.on = on;
        return Buffer().Add(DDI_CMD_DEBUG_MODE, c).Run();
    }
    static uint32_t Values(uint32_t id, std::vector<float> values) {
        DdiCmdPerfGraph c{};
        c.graphId = id;
        c.values = reinterpret_cast<const uint32_t*>(values.data());
        return Buffer().Add(DDI_CMD_PERF_GRAPH, c).Run();
    }
    Dx9Context* m_context = nullptr;
};

TEST_F(Dx9PerfHudTest, CommandsFeedTheGraphsAndPresentDrawsTheCurrentOne) {
    EXPECT_EQ(Values(3, {1, 2}), 0u);  // no display yet: ignored
    ASSERT_EQ(Show(1), 0u);
    DxPerfHud* hud = m_context->perfHud;
    ASSERT_TRUE(hud);
    EXPECT_EQ(Values(3, {1, 2}), 0u);
    EXPECT_EQ(Values(7, {1, 2}), 0u);
    EXPECT_EQ(Values(5, {1, 2}), 0u);  // unknown to the core
    ASSERT_EQ(hud->m_graphs.size(), 8u);
    EXPECT_TRUE(hud->m_graphs[3] && hud->m_graphs[7]);
    EXPECT_FALSE(hud->m_graphs[5]);
    EXPECT_EQ(g_core.marks.back(), (std::pair<uint32_t, uint32_t>{DDI_PERF_GRAPH, 7}));
    // Present draws graph 3: one line list, two series, four quad lists.
    D3dTraceClear();
    ASSERT_EQ(Present(), 0u);
    EXPECT_EQ(hud->m_current, 3u);
    EXPECT_EQ(D3dTraceCount("DrawPrimitiveUP"), 7u);
    EXPECT_EQ(hud->m_graphs[3]->m_width, 800u);
    // Hidden: nothing drawn, the graphs stay.
    ASSERT_EQ(Show(0), 0u);
    D3dTraceClear();
    ASSERT_EQ(Present(), 0u);
    EXPECT_EQ(D3dTraceCount("DrawPrimitiveUP"), 0u);
    EXPECT_TRUE(hud->m_graphs[3]);
    // Releasing the current graph selects the next.
    ASSERT_EQ(Show(1), 0u);
    ASSERT_EQ(Release(DDI_PERF_GRAPH, 3), 0u);
    EXPECT_FALSE(hud->m_graphs[3]);
    EXPECT_EQ(hud->m_current, 7u);
}

TEST_F(Dx9PerfHudTest, TabPagesAndAltTogglesThroughTheWindow) {
    ASSERT_EQ(Show(1), 0u);
    ASSERT_EQ(Values(3, {1, 2}), 0u);
    ASSERT_EQ(Values(7, {1, 2}), 0u);
    DxPerfHud* hud = m_context->perfHud;
    hud->m_current = 7;
    HWND w = m_context->devWindow;
    SendMessageW(w, WM_CHAR, '\t', 0);
    EXPECT_EQ(hud->m_current, 3u);  // wrapping forward
    hud->m_current = 7;
    Dx9PerfHudSelect(hud, true);
    EXPECT_EQ(hud->m_current, 3u);
    // Alt+5: bit 5 on, the layout rebuilt with a tick, the bits sent.
    ASSERT_EQ(Present(), 0u);
    size_t lines = hud->m_graphs[3]->m_lines.size();
    SendMessageW(w, WM_SYSCHAR, '5', 0);
    EXPECT_EQ(hud->m_graphs[3]->m_toggleBits, 1u << 5);
    EXPECT_EQ(g_core.graphs[3].sentBits, 1u << 5);
    ASSERT_EQ(Present(), 0u);
    EXPECT_EQ(hud->m_graphs[3]->m_lines.size(), lines + 4);
    // Alt+v is bit 31; w to z name no toggle and do nothing.
    SendMessageW(w, WM_SYSCHAR, 'v', 0);
    EXPECT_EQ(hud->m_graphs[3]->m_toggleBits, 1u << 5 | 1u << 31);
    unsigned sends = g_core.graphs[3].sends;
    SendMessageW(w, WM_SYSCHAR, 'z', 0);
    EXPECT_EQ(g_core.graphs[3].sends, sends);
}

TEST_F(Dx9PerfHudTest, TextTexturesCarryTheWordsAsAlphaInWhite) {
    IDirect3DTexture9* t = Dx9PerfTextTexture(m_context->device, {u"Legend", u""});
    ASSERT_TRUE(t);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(t->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto texel = [&](int x, int y) {
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                 y * locked.Pitch)[x];
    };
    unsigned lit = 0, litRight = 0, litSecond = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 128; ++x) {
            uint32_t v = texel(x, y);
            EXPECT_EQ(v & 0xFFFFFF, 0xFFFFFFu);
            bool on = v >> 24;
            lit += on && y < 16;
            litRight += on && x >= 6 * 10;  // past six characters
            litSecond += on && y >= 16;
        }
    t->UnlockRect(0);
    t->Release();
    EXPECT_GT(lit, 20u);
    EXPECT_EQ(litRight, 0u);
    EXPECT_EQ(litSecond, 0u);
}

}  // namespace
}  // namespace dx9test
