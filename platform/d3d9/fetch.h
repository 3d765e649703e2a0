// Vertex fetch (not for callers): the elements a vertex format names and
// how one element's bytes read as four floats. Both devices fetch through
// these, so a vertex reads alike on each.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace win::d3d {

inline constexpr unsigned kMaxElements = 64;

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

}  // namespace win::d3d
