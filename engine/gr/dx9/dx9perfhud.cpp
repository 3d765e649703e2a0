// The performance display: over the finished frame, one of the core's
// performance graphs as a sweeping line chart with a value axis, a legend
// and a panel of toggles the user flips from the keyboard. Everything is
// drawn as screen-space vertices; layout happens only when the back buffer
// changes size or a toggle changes.
//
// Text (title, axis labels, legend and toggle names) is drawn once with
// the window system's GDI into a bitmap, in the program's built-in bitmap
// font, and copied into alpha textures; a texture that cannot be made
// leaves its text out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/plainfont.h"
#include "engine/gr/dx9/dx9perfhud.h"

using namespace win;

namespace {

constexpr uint32_t kWhite = 0xffffffff, kGrey = 0xff7f7f7f, kOffName = 0xffc0c0c0;
constexpr DWORD kFvfPlain = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr DWORD kFvfTextured = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (1u << D3DFVF_TEXCOUNT_SHIFT);
constexpr DWORD kPrimLineList = 2, kPrimLineStrip = 3;

void Line(std::vector<DxPerfVertex>& out, float x0, float y0, float x1, float y1, uint32_t c) {
    out.push_back(DxPerfVertex{x0, y0, 0, 1, c});
    out.push_back(DxPerfVertex{x1, y1, 0, 1, c});
}

void Box(std::vector<DxPerfVertex>& out, float x0, float y0, float x1, float y1, uint32_t c) {
    Line(out, x0, y0, x1, y0, c);
    Line(out, x1, y0, x1, y1, c);
    Line(out, x1, y1, x0, y1, c);
    Line(out, x0, y1, x0, y0, c);
}

// Row r of a text texture of `rows` rows as a quad at (x, y).
void TextQuad(std::vector<DxPerfTexVertex>& out, float x, float y, uint32_t row, uint32_t rows,
              uint32_t color) {
    float h = float(Dx9PerfTextHeight(rows));
    float v0 = float(row) * 16 / h, v1 = float(row + 1) * 16 / h;
    DxPerfTexVertex a{x, y, 0, 1, color, 0, v0}, b{x + 128, y, 0, 1, color, 1, v0},
        c{x, y + 16, 0, 1, color, 0, v1}, d{x + 128, y + 16, 0, 1, color, 1, v1};
    out.insert(out.end(), {a, b, c, c, b, d});
}

// The built-in font as the window system's glyph procedure: one character
// drawn into a cell of its own, then its lit pixels copied.
int PlainGlyph(int height, char16_t ch, uint32_t* pixels, int width, int rows, int x, int y,
               uint32_t argb) {
    OsFontMetrics font = OsFontMake(height, false, false);
    std::vector<uint8_t> cell(size_t(font.advance) * size_t(font.height) * 3, 0);
    char utf8[4] = {char(ch < 0x80 ? ch : '?'), 0, 0, 0};
    const int clip[4] = {0, 0, font.advance, font.height};
    OsFontDrawChar(font, utf8, cell.data(), font.advance * 3, 0, 0, clip, 255, 255, 255);
    for (int cy = 0; cy < font.height; ++cy)
        for (int cx = 0; cx < font.advance; ++cx) {
            int px = x + cx, py = y + cy;
            if (px < 0 || py < 0 || px >= width || py >= rows ||
                !cell[(size_t(cy) * size_t(font.advance) + size_t(cx)) * 3])
                continue;
            pixels[size_t(py) * size_t(width) + size_t(px)] = argb;
        }
    return font.advance;
}

void ReleaseTexture(IDirect3DTexture9*& t) {
    if (t) {
        t->Release();
        t = nullptr;
    }
}

}  // namespace

uint32_t Dx9PerfTextHeight(uint32_t rows) {
    uint32_t h = 16 * rows;
    uint32_t p = 1;
    while (p < h)
        p <<= 1;
    return p;
}

DxPerfGraph::~DxPerfGraph() {
    ReleaseTexture(m_headerTexture);
    ReleaseTexture(m_axisTexture);
    ReleaseTexture(m_legendTexture);
    ReleaseTexture(m_toggleTexture);
}

void Dx9PerfGraphLayout(DxPerfGraph* g, uint32_t width, uint32_t height, IDirect3DDevice9* device) {
    bool resized = width != g->m_width || height != g->m_height;
    g->m_dirty = false;
    g->m_width = width;
    g->m_height = height;
    const uint32_t plot = height * 60 / 100;
    const float top = float((height - plot) / 2), bottom = top + float(plot);
    const float left = 4, right = float(int(width) - 192) + 4;
    g->m_rect[0] = left;
    g->m_rect[1] = bottom;
    g->m_rect[2] = right;
    g->m_rect[3] = top;
    if (resized) {
        uint32_t n = width > 192 ? (width - 192) / 2 : 0;
        for (uint32_t i = 0; i < g->m_seriesCount; ++i) {
            g->m_series[i].assign(n, DxPerfVertex{});
            for (uint32_t j = 0; j < n; ++j)
                g->m_series[i][j] = DxPerfVertex{4 + 2.0f * float(j), bottom, 0, 1, g->m_colors[i]};
        }
        g->m_writeIndex = 0;
    }
    g->m_lines.clear();
    Box(g->m_lines, left, top, right, bottom, kWhite);
    for (int k = 1; k <= 9; ++k) {
        float y = top + (bottom - top) * float(k) / 10;
        Line(g->m_lines, 5, y, right, y, kGrey);
    }
    // The axis labels: made once, for the range at the first layout.
    if (g->m_axisRows.empty()) {
        float range = g->m_max - g->m_min;
        bool whole = std::fmod(range, 10.0f) < 0.01f;
        for (int i = 0; i < 10; ++i) {
            char text[17];
            std::snprintf(text, sizeof text, whole ? "%0.0f" : "%0.2f",
                          double(g->m_min + float(i + 1) / 10 * range));
            g->m_axisRows.push_back(std::u16string(text, text + std::strlen(text)));
        }
        if (device)
            g->m_axisTexture = Dx9PerfTextTexture(device, g->m_axisRows);
    }
    g->m_axisQuads.clear();
    for (uint32_t k = 0; k < 10; ++k)
        TextQuad(g->m_axisQuads, std::floor(right) + 1,
                 std::floor(top + (bottom - top) * float(k) / 10) - 8, 9 - k, 10, kWhite);
    // The legend.
    const float legendLeft = float(int(width) - 124), legendRight = float(int(width) - 4);
    const float legendBottom = top + 16 * float(g->m_seriesCount);
    Box(g->m_lines, legendLeft, top, legendRight, legendBottom, kWhite);
    g->m_legendQuads.clear();
    for (uint32_t i = 0; i < g->m_seriesCount; ++i)
        TextQuad(g->m_legendQuads, std::floor(legendLeft) + 2, std::floor(top) + 16 * float(i), i,
                 g->m_seriesCount, g->m_colors[i]);
    // The toggles.
    g->m_toggleQuads.clear();
    const float panelTop = legendBottom + 20;
    const bool panel = g->m_toggleCount && g->m_hasToggleNames;
    if (panel) {
        Box(g->m_lines, legendLeft, panelTop, legendRight, panelTop + 20 * float(g->m_toggleCount),
            kWhite);
        for (uint32_t i = 0; i < g->m_toggleCount; ++i) {
            float y = std::floor(panelTop) + 2 + 20 * float(i);
            float bx = legendLeft + 2;
            Box(g->m_lines, bx, y, bx + 16, y + 16, kWhite);
            bool on = g->m_toggleBits >> i & 1;
            if (on) {
                Line(g->m_lines, bx + 1, y + 8, bx + 16.0f / 3, y + 16 - 2, kWhite);
                Line(g->m_lines, bx + 16.0f / 3, y + 16 - 2, bx + 16 - 1, y + 1, kWhite);
            }
            TextQuad(g->m_toggleQuads, std::floor(legendLeft) + 20, y, i, g->m_toggleCount,
                     on ? kWhite : kOffName);
        }
    }
    // The header: title, "Legend", "Toggles".
    g->m_headerQuads.clear();
    TextQuad(g->m_headerQuads, std::floor(left) + 1, std::floor(top) - 16, 0, 3, kWhite);
    TextQuad(g->m_headerQuads, std::floor(legendLeft) + 1, std::floor(top) - 16, 1, 3, kWhite);
    if (panel)
        TextQuad(g->m_headerQuads, std::floor(legendLeft) + 1, std::floor(panelTop) - 16, 2, 3,
                 kWhite);
}

void Dx9PerfGraphPush(DxPerfGraph* g, const float* values) {
    if (!g->m_seriesCount || g->m_writeIndex >= g->m_series[0].size())
        return;  // before the first layout
    const float top = g->m_rect[3], bottom = g->m_rect[1];
    const float range = g->m_max - g->m_min;
    for (uint32_t i = 0; i < g->m_seriesCount; ++i) {
        // A range of 0 plots everything on the bottom line.
        float t = range != 0 ? (values[i] - g->m_min) / range : 0.0f;
        t = !(t >= 0) ? 0.0f : t > 1 ? 1.0f : t;
        g->m_series[i][g->m_writeIndex].y = top + (1 - t) * (bottom - top);
    }
    if (++g->m_writeIndex == g->m_series[0].size())
        g->m_writeIndex = 0;
}

DxPerfHud* Dx9PerfHudCreate(IDirect3DDevice9* device) {
    auto* hud = new DxPerfHud;
    hud->m_device = device;
    hud->m_graphs.assign(1, nullptr);
    hud->m_enabled = true;
    return hud;
}

void Dx9PerfHudSetEnabled(DxPerfHud* hud, bool enabled) {
    hud->m_enabled = enabled;
}

void Dx9PerfHudDestroy(DxPerfHud* hud) {
    if (!hud)
        return;
    for (DxPerfGraph* g : hud->m_graphs)
        delete g;
    delete hud;
}

uint32_t Dx9PerfGraphSetValues(Dx9Context* context, const DdiCmdPerfGraph* cmd) {
    DxPerfHud* hud = context->perfHud;
    if (!hud)
        return DX9_OK;
    uint32_t id = cmd->graphId;
    if (id == DDI_INVALID_ID)
        return DX9_OK;
    if (hud->m_graphs.size() <= id)
        hud->m_graphs.resize(size_t(id) + 1, nullptr);
    DxPerfGraph*& g = hud->m_graphs[id];
    if (!g) {
        const char16_t* title = nullptr;
        uint32_t series = 0, toggles = 0, bits = 0;
        const char16_t* const* seriesNames = nullptr;
        const char16_t* const* toggleNames = nullptr;
        const uint32_t* colors = nullptr;
        float range[2] = {0, 0};
        context->callbacks.perfGraphGetInfo(id, &title, &series, &seriesNames, &colors, range,
                                            &toggles, &toggleNames, &bits);
        if (!series)
            return DX9_OK;
        auto* made = new DxPerfGraph;
        made->m_id = id;
        made->m_min = range[0];
        made->m_max = range[1];
        made->m_seriesCount = series;
        made->m_colors.assign(colors, colors + series);
        made->m_series.resize(series);
        made->m_toggleCount = std::min(toggles, 32u);
        made->m_toggleBits = bits;
        std::vector<std::u16string> rows;
        for (uint32_t i = 0; i < series; ++i)
            rows.emplace_back(seriesNames && seriesNames[i] ? seriesNames[i] : u"");
        made->m_legendTexture = Dx9PerfTextTexture(hud->m_device, rows);
        rows.clear();
        for (uint32_t i = 0; i < made->m_toggleCount; ++i)
            rows.emplace_back(toggleNames && toggleNames[i] ? toggleNames[i] : u"");
        made->m_hasToggleNames = made->m_toggleCount != 0;
        if (made->m_toggleCount)
            made->m_toggleTexture = Dx9PerfTextTexture(hud->m_device, rows);
        made->m_headerTexture =
            Dx9PerfTextTexture(hud->m_device, {title ? title : u"", u"Legend", u"Toggles"});
        context->callbacks.idMark(context->deviceIndex, DDI_PERF_GRAPH, id);
        g = made;
    }
    std::vector<float> values(g->m_seriesCount);
    std::memcpy(values.data(), cmd->values, 4 * values.size());
    Dx9PerfGraphPush(g, values.data());
    return DX9_OK;
}

void Dx9PerfHudSelect(DxPerfHud* hud, bool previous) {
    const size_t n = hud->m_graphs.size();
    if (!n)
        return;
    size_t start = hud->m_current < n ? hud->m_current : 0, i = start;
    do {
        i = previous ? (i == 0 ? n - 1 : i - 1) : (i + 1) % n;
    } while (i != start && !hud->m_graphs[i]);
    hud->m_current = uint32_t(i);
}

void Dx9PerfGraphRelease(Dx9Context* context, uint32_t id) {
    DxPerfHud* hud = context->perfHud;
    if (!hud || id >= hud->m_graphs.size() || !hud->m_graphs[id])
        return;
    delete hud->m_graphs[id];
    hud->m_graphs[id] = nullptr;
    if (hud->m_current == id)
        Dx9PerfHudSelect(hud, false);
}

void Dx9PerfHudToggleKey(Dx9Context* context, char16_t ch) {
    DxPerfHud* hud = context->perfHud;
    if (!hud || hud->m_current >= hud->m_graphs.size() || !hud->m_graphs[hud->m_current])
        return;
    DxPerfGraph* g = hud->m_graphs[hud->m_current];
    uint32_t bit;
    if (ch >= u'0' && ch <= u'9')
        bit = uint32_t(ch - u'0');
    else if (ch >= u'a' && ch <= u'v')
        bit = 10 + uint32_t(ch - u'a');
    else
        return;  // w to z would name toggles past the 32 there are
    g->m_toggleBits ^= 1u << bit;
    g->m_dirty = true;
    context->callbacks.perfGraphSetToggle(g->m_id, g->m_toggleBits);
}

void Dx9PerfHudDraw(DxPerfHud* hud, IDirect3DDevice9* device) {
    if (!hud->m_enabled)
        return;
    if (!hud->m_current)
        Dx9PerfHudSelect(hud, false);
    if (!hud->m_current || hud->m_current >= hud->m_graphs.size() ||
        !hud->m_graphs[hud->m_current])
        return;
    DxPerfGraph* g = hud->m_graphs[hud->m_current];
    IDirect3DSurface9* back = nullptr;
    if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) < 0 || !back)
        return;
    D3DSURFACE_DESC desc{};
    HRESULT hr = back->GetDesc(&desc);
    back->Release();
    if (hr < 0)
        return;
    if (desc.Width != g->m_width || desc.Height != g->m_height || g->m_dirty)
        Dx9PerfGraphLayout(g, desc.Width, desc.Height, device);
    device->BeginScene();
    device->SetFVF(kFvfPlain);
    if (!g->m_lines.empty())
        device->DrawPrimitiveUP(kPrimLineList, UINT(g->m_lines.size() / 2), g->m_lines.data(),
                                sizeof(DxPerfVertex));
    for (const std::vector<DxPerfVertex>& s : g->m_series)
        if (s.size() >= 2)
            device->DrawPrimitiveUP(kPrimLineStrip, UINT(s.size() - 1), s.data(),
                                    sizeof(DxPerfVertex));
    device->SetFVF(kFvfTextured);
    auto quads = [&](const std::vector<DxPerfTexVertex>& v, IDirect3DTexture9* t) {
        if (v.empty())
            return;
        device->SetTexture(0, t);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(),
                                sizeof(DxPerfTexVertex));
    };
    quads(g->m_axisQuads, g->m_axisTexture);
    quads(g->m_headerQuads, g->m_headerTexture);
    quads(g->m_legendQuads, g->m_legendTexture);
    quads(g->m_toggleQuads, g->m_toggleTexture);
    device->SetTexture(0, nullptr);
    device->EndScene();
}

IDirect3DTexture9* Dx9PerfTextTexture(IDirect3DDevice9* device,
                                      const std::vector<std::u16string>& rows) {
    if (!device || rows.empty())
        return nullptr;
    const uint32_t h = Dx9PerfTextHeight(uint32_t(rows.size()));
    IDirect3DTexture9* texture = nullptr;
    if (device->CreateTexture(128, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr) <
            0 ||
        !texture)
        return nullptr;
    WinGdiSetGlyphProc(PlainGlyph);
    HFONT font = CreateFontW(16, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, u"Verdana");
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 128;
    info.bmiHeader.biHeight = -LONG(h);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, 0xFFFFFF);
    SetBkColor(dc, 0);
    RECT all{0, 0, 128, LONG(h)};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    for (size_t i = 0; i < rows.size(); ++i)
        TextOutW(dc, 0, int(16 * i), rows[i].c_str(), int(rows[i].size()));
    GdiFlush();
    D3DLOCKED_RECT locked{};
    if (bits && texture->LockRect(0, &locked, nullptr, 0) >= 0) {
        auto* source = static_cast<const uint8_t*>(bits);
        for (uint32_t y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) +
                                                    size_t(y) * size_t(locked.Pitch));
            for (uint32_t x = 0; x < 128; ++x)
                row[x] = 0x00ffffffu | uint32_t(source[(size_t(y) * 128 + x) * 4 + 2]) << 24;
        }
        texture->UnlockRect(0);
    }
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    DeleteDC(dc);
    return texture;
}
