// The world map. So far only the expansion hooks that the download manager
// calls for received map files and terrain textures.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

// Converts a received map file (a chunk container of type 3) to the form
// the map loads and stores it beside the received one. The map loader is
// not built yet: nothing is converted, and the file is kept as received;
// the loader converts again when the converted form is missing.
bool MapBloatFile(uint32_t fileId, uint32_t bytes, const void* data, CArray<uint8_t>* outBuffer);
// Expands a received "KTTX" terrain texture into expanded. Until the
// terrain is built, expanded stays empty (the file is stored as received).
bool MapBloatTerrainTexture(uint32_t bytes, const void* data, CArray<uint8_t>* expanded);

// Non-zero when a map exists in the client context. The map loader is not
// built: only tests make the least map, its two view points and nothing to
// draw.
int MapIsCreated();
// The current map's two stored view points, eye and target.
void MapGetViewPoints(float eye[3], float target[3]);
// Draws the current map seen from eye toward target into the current
// device frame. The map has nothing to draw yet; the count of views drawn
// is kept for tests.
void MapRenderView(const float eye[3], const float target[3], const float up[3], unsigned flags);
unsigned MapGetRenderViewCount();
// For tests until the map loader exists: a map with its view points, and
// its end.
void MapTestCreate(const float eye[3], const float target[3]);
void MapTestDestroy();

// Loading a map by its file's archive path. The map file loader is not
// built: only the test maps (MapTestAddMap) load, with their rectangle and
// no models; any other name fails and leaves no map. Non-zero on success.
struct MapRect {
    float x0, y0, x1, y1;
};
int MapLoad(const char16_t* fileName, uint32_t a, uint32_t b, uint32_t c);
void MapUnload();
int MapIsLoaded();
void MapSetId(uint32_t mapId);
uint32_t MapGetId();
void MapGetRect(MapRect* out);
// The camera's map update: out is the view direction (target minus eye,
// normalised).
void MapUpdateView(uint32_t a, const float eye[3], const float direction[3], const float up[3], float out[3]);
// The models around the camera, collected and drawn once into a list (the
// warm-up before the first frame); the least map has none.
unsigned MapCollectRenderModels(uint32_t a, uint32_t b, uint32_t c);
unsigned MapRenderModels(uint32_t a, void* list, uint32_t b, uint32_t c, uint32_t d);
unsigned MapGetWarmUpCount();
// A test map of that name, loadable until MapTestDestroy.
void MapTestAddMap(const char16_t* fileName, const MapRect& rect);

// Map preferences (1 reflections, 2 terrain quality, 3 no level of detail)
// and their application to the terrain: 1 and 2 are kept by the terrain
// (TrnSetPref), and applying them re-textures the current map's terrain when
// it has one. Applications are counted for tests.
inline constexpr unsigned MAP_PREFS = 4;
void MapSetPref(unsigned pref, int value);
int MapGetPref(unsigned pref);
void MapApplyTerrainPrefs();
unsigned MapGetTerrainApplyCount();
void MapTestResetPrefs();
