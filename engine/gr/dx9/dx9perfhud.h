// The performance display (dx9perfhud.cpp): its display and graph records
// and the steps tests reach one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/gr/dx9/dx9priv.h"

#pragma pack(push, 1)
struct DxPerfVertex {  // XYZRHW | DIFFUSE, 20 bytes
    float x, y, z, rhw;
    uint32_t color;
};
struct DxPerfTexVertex {  // XYZRHW | DIFFUSE | TEX1, 28 bytes
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
#pragma pack(pop)
static_assert(sizeof(DxPerfVertex) == 20 && sizeof(DxPerfTexVertex) == 28, "vertex layouts");

struct DxPerfGraph {
    ~DxPerfGraph();
    uint32_t m_writeIndex = 0;
    uint32_t m_width = 0, m_height = 0;
    float m_rect[4] = {};  // left, bottom, right, top
    uint32_t m_id = 0;
    float m_min = 0, m_max = 0;
    uint32_t m_seriesCount = 0;
    std::vector<uint32_t> m_colors;
    uint32_t m_toggleCount = 0;
    uint32_t m_toggleBits = 0;
    bool m_hasToggleNames = false;
    bool m_dirty = false;
    win::IDirect3DTexture9* m_headerTexture = nullptr;
    win::IDirect3DTexture9* m_axisTexture = nullptr;
    win::IDirect3DTexture9* m_legendTexture = nullptr;
    win::IDirect3DTexture9* m_toggleTexture = nullptr;
    std::vector<std::u16string> m_axisRows;  // the value labels, lowest first
    std::vector<DxPerfVertex> m_lines;
    std::vector<std::vector<DxPerfVertex>> m_series;
    std::vector<DxPerfTexVertex> m_headerQuads, m_axisQuads, m_legendQuads, m_toggleQuads;
};

struct DxPerfHud {
    uint32_t m_current = 0;  // 0: none chosen
    win::IDirect3DDevice9* m_device = nullptr;
    std::vector<DxPerfGraph*> m_graphs;  // by DDI id; entry 0 stays empty
    bool m_enabled = false;
};

DxPerfHud* Dx9PerfHudCreate(win::IDirect3DDevice9* device);
void Dx9PerfHudSetEnabled(DxPerfHud* hud, bool enabled);
void Dx9PerfHudDestroy(DxPerfHud* hud);  // null: nothing
uint32_t Dx9PerfGraphSetValues(Dx9Context* context, const DdiCmdPerfGraph* cmd);
void Dx9PerfGraphRelease(Dx9Context* context, uint32_t id);
void Dx9PerfHudDraw(DxPerfHud* hud, win::IDirect3DDevice9* device);
// Tab (previous: Shift+Tab) and a character typed with Alt.
void Dx9PerfHudSelect(DxPerfHud* hud, bool previous);
void Dx9PerfHudToggleKey(Dx9Context* context, char16_t ch);
// The steps on their own: the layout for a back buffer of width x height
// (device: where the axis labels' texture is made, or null), a column of
// values, a text texture's height for its rows, and the texture itself.
void Dx9PerfGraphLayout(DxPerfGraph* graph, uint32_t width, uint32_t height,
                        win::IDirect3DDevice9* device);
void Dx9PerfGraphPush(DxPerfGraph* graph, const float* values);
uint32_t Dx9PerfTextHeight(uint32_t rows);
win::IDirect3DTexture9* Dx9PerfTextTexture(win::IDirect3DDevice9* device,
                                           const std::vector<std::u16string>& rows);
