// The card ornament mesh: the one small model that the card-select carousel
// sets inside each corner of its cards, as two constant tables (written by
// tools/cardmeshgen.py; the ornament is ours). A thin plate about 0.39
// units square, centred on the origin, facing -z: 184 vertices in the
// vertex layout UI_CARD_MESH_FVF and 338 triangles of 16-bit indices.
#pragma once

#include <cstdint>

// Position, group word, normal, one texture-coordinate pair: 36 bytes.
inline constexpr uint32_t UI_CARD_MESH_FVF = 0x107;
inline constexpr unsigned UI_CARD_MESH_VERTEX_COUNT = 184;
inline constexpr unsigned UI_CARD_MESH_INDEX_COUNT = 1014;

struct UiCardMeshVertex {
    float position[3];
    uint32_t group;  // 0: the whole ornament is one group
    float normal[3];
    float uv[2];
};
static_assert(sizeof(UiCardMeshVertex) == 36, "the vertex layout's size");

extern const UiCardMeshVertex UI_CARD_MESH_VERTICES[UI_CARD_MESH_VERTEX_COUNT];
extern const uint16_t UI_CARD_MESH_INDICES[UI_CARD_MESH_INDEX_COUNT];
