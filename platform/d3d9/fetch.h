// Vertex fetch (not for callers): the elements a vertex format names, where
// each goes (a vertex shader's v register, or a fixed slot for screen
// vertices), which vertex of a stream the primitives name, and how one
// element's bytes read as four floats. Both devices fetch through these, so
// a vertex reads alike on each.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/render.h"

namespace win::d3d {

struct VsProgram;

inline constexpr unsigned kMaxElements = 64;

// Where a screen vertex's elements go when no vertex shader reads them.
enum : int {
    FETCH_SLOT_POS,
    FETCH_SLOT_D0,
    FETCH_SLOT_D1,
    FETCH_SLOT_T0,
    FETCH_SLOT_COUNT = FETCH_SLOT_T0 + 8
};

struct FetchEl {
    uint8_t stream;
    uint8_t type;
    uint8_t usage;
    uint8_t index;
    uint16_t offset;
};

// The elements an FVF describes, on stream 0 (at most kMaxElements).
unsigned FvfElements(DWORD fvf, FetchEl* out);
// The elements of a declaration (end element included or not), or of the
// FVF when there is none.
unsigned FetchElements(const D3DVERTEXELEMENT9* elements, size_t count, DWORD fvf,
                       FetchEl* out);
// Bytes an element of the type reads.
unsigned TypeBytes(uint8_t type);
// Reads one element; (0, 0, 0, 1) where the type has fewer components.
// D3DCOLOR's bytes B, G, R, A give (R, G, B, A) / 255.
void Decode(uint8_t type, const uint8_t* p, float out[4]);

// An element and the register (v register or slot) it fills.
struct FetchRoute {
    FetchEl el;
    int reg;
};
// The routes of the elements (at most count): to the v registers prog
// declares, or without a program to the fixed slots. *inputs: the registers
// a vertex starts at (0, 0, 0, 1) before its elements are read.
unsigned FetchRoutes(const FetchEl* els, unsigned count, const VsProgram* prog, FetchRoute* out,
                     uint32_t* inputs);
// The i-th vertex of the draw's primitive stream, relative to its first
// vertex; -1 outside the draw or past its indices.
int64_t FetchRelative(const RenderDraw& d, uint64_t i);
// Reads vertex `index` of the streams into the registers: the inputs start at
// (0, 0, 0, 1), and an element beyond its stream's bytes leaves them so.
void FetchVertex(const RenderStream* streams, const FetchRoute* routes, unsigned routeCount,
                 uint32_t inputs, uint64_t index, float (*v)[4]);

}  // namespace win::d3d
