// The map's environment: its atmosphere.
//
// One global set of settings and any number of local environments, circles
// or polygons on the ground plane with settings of their own. Each frame
// EnvUpdate blends the settings that apply at the camera's focus and hands
// them to the haze, the post-processing, the wind, the lights, the clouds,
// the sky and the water; each consumer is sent only what changed since the
// last frame. Environments may carry tags by which the game swaps settings
// (EnvFade), and a fireworks show turns the map to night while it runs.
//
// Texture names are interned in one process-wide pool (case-insensitive,
// reference-counted): settings compare their names by pointer.
//
// The Environment chunk (a map file's chunk 9) holds the settings: eight
// tables of setting groups, the global environment, the local ones, their
// tags and optional polygons, each picking one record per group by index.
// Game thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/map/map.h"
#include "engine/map/mapfireworks.h"
#include "engine/services/partition.h"

struct CEnvironment;

struct CTerrain;
struct CMapWater;

// A light group: the secondary (shadow side) colour and intensity, the sun's
// colour and intensity, and the sun's angle above the horizon in radians.
struct EnvLightGroup {
    uint8_t secondaryBgr[3];
    float secondaryIntensity;
    uint8_t sunBgr[3];
    float sunIntensity;
    float sunAngle;
};

struct EnvCloudGroup {
    float opacity, fadeRatio, altitude, textureScale, scrollSpeed;
    const char16_t* texture;
};
struct EnvPostGroup {
    float effect1, effect8b, effect8a;
    uint8_t effect8Bgr[3];
};
struct EnvHazeGroup {
    uint8_t bgr[3];
    float nearDistance, farDistance, heightLow, heightHigh;
};
struct EnvSkyGroup {
    float domeScale, hazeOffset, hazeHeight;
    const char16_t* gradient;
    const char16_t* cloud1;
    const char16_t* cloud2;
    float scroll1, scroll2, sunSize;
    const char16_t* sunTexture;
};
// Value 0 is the water altitude: the plane lies at z = -altitude.
struct EnvWaterGroup {
    int32_t kind;    // 0 to 3
    uint32_t flags;  // reflected: 1 the caller's models, 2 props and zones, 4 terrain
    float values[10];
    uint32_t colorA, colorB;  // ARGB
    const char16_t* textureA;
    const char16_t* textureB;
};
struct EnvWindGroup {
    float yaw, pitch, gust, speed;
};

enum : uint32_t {
    ENV_FLAG_CLOUD = 0x001,
    ENV_FLAG_POST = 0x002,
    ENV_FLAG_HAZE = 0x004,
    ENV_FLAG_LIGHT = 0x008,
    ENV_FLAG_EXTRA = 0x020,
    ENV_FLAG_SKY = 0x040,
    ENV_FLAG_WATER = 0x080,
    ENV_FLAG_WIND = 0x100,
};

struct EnvSettings {
    float centreX, centreY;
    float innerSq, outerSq;
    uint32_t flags;  // ENV_FLAG_* of the groups a local environment sets itself
    EnvCloudGroup cloud;
    EnvPostGroup post;
    EnvHazeGroup haze;
    EnvLightGroup light;  // the sun angle of the global settings is the one used
    const char16_t* extraTexture;
    EnvSkyGroup sky;
    EnvWaterGroup water;
    EnvWindGroup wind;
};

struct EnvTag {
    uint32_t id;
    int32_t index;  // in envArray, -1 for the global environment
    uint32_t isTemplate;
};

struct EnvLocal {
    EnvSettings settings;
    int32_t index;
    IPartition::Entry entry;
    EnvTag* tag;
    CArray<CVector2> polygon{32};  // empty for a circle
};

// A selection list entry: an environment's position (-1 the global one) and
// its summed weight.
struct EnvSelection {
    int32_t key;
    float weight;
};

// The cloud layers' and the sky's state as the environment sees it: which
// environments the blend selected this frame, and whether their models must
// be rebuilt.
struct EnvLayerState {
    CArray<EnvSelection> selection{8};
    bool changed;  // rebuild on the next update whatever is selected
    float farDistance;
    CArray<EnvSelection> shown{2};  // the layers last built, heaviest first
    float scrollU, scrollV;         // clouds: the wind's texture offset; sky: its two scrolls
};

// The cloud layers: flat discs hung at their altitude above the eye, one
// or two shown, scrolled by the wind and made clear where the terrain
// climbs toward them through an alpha texture per distinct altitude.
inline constexpr unsigned ENV_CLOUD_ALPHA_TEXTURES = 5;
inline constexpr unsigned ENV_MAX_LAYERS = 2;
struct EnvClouds : EnvLayerState {
    HHandle alphaTextures[ENV_CLOUD_ALPHA_TEXTURES];
    float alphaAltitudes[ENV_CLOUD_ALPHA_TEXTURES];
    CEnvironment* env;
    HHandle disc;                    // the geoset, made on first use
    HHandle models[ENV_MAX_LAYERS];  // per shown layer, none when it has none
    bool alphaFlags[ENV_MAX_LAYERS]; // whose material uses the alpha texture
};

// The sky: dome 1 with the gradient and the first cloud texture, dome 2
// (with shaders) with the second on a slightly smaller dome, and a sun
// billboard, cross-fading the layers of the two heaviest environments.
struct EnvSky : EnvLayerState {
    unsigned blendWeights0, blendWeights1;  // constant ids
    unsigned cloudScroll1, cloudScroll2, hazeScale;
    bool texturesPresent;  // the last layer rebuild found a first cloud texture
    CEnvironment* env;
    float radius;
    bool created;
    HHandle dome1, dome2;
    // Pixel programs: dome 1 for one and two layers, dome 2 for one and two;
    // vertex programs: dome 2's pass and dome 1's.
    HHandle programs[4];
    HHandle passPrograms[2];
    HHandle placeholder;  // 4 x 4 transparent black
    std::unordered_map<std::u16string, HHandle>* cache;  // gradient textures by name
    HHandle sun;
    bool useShaders;
};

// The clouds' update: the two heaviest selected layers, renormalised, and
// the texture scrolled by their speed along the wind. True when the layers
// shown change (the layer models are rebuilt): a different list of
// environments, or a rebuild asked for.
bool EnvCloudsUpdate(CEnvironment* env, float elapsed, const CVector3& wind);
// The selection step shared by clouds and sky (sort, keep two, compare).
bool EnvLayerSelect(EnvLayerState* layers);
// The sky's update: its layers selected the same way (true when they
// change) and its two cloud scrolls advanced at the applied speeds.
bool EnvSkyUpdate(CEnvironment* env, float elapsed, const EnvSettings& next);
// The sky's haze scale for a haze height: 1e8 for none, else 1 / h^2.
float EnvSkyHazeScale(float hazeHeight);
// The inner cloud dome's scale: min(scale, 0.95) x 0.5 + 0.5.
float EnvSkyCloudDomeScale(float domeScale);
// The fixed-function cross-fade: dome 1's grey for the first layer's weight.
uint8_t EnvSkyDomeShade(float firstWeight);

// The sky's graphics (made by the first update while a device exists).
void EnvSkyCreate(EnvSky* sky, float farDistance, const EnvSettings& settings, const CVector3& sunDirection);
void EnvSkyDestroy(EnvSky* sky);
// A gradient texture into the cache (nothing for none or a cached name).
void EnvSkyPreloadTexture(EnvSky* sky, const char16_t* name);
void EnvSkyMarkChanged(EnvSky* sky);
void EnvSkyRender(EnvSky* sky, const EnvSkyGroup& applied, CArray<HHandle>* renderList);
// The built-in material images (dome 1 for one and two layers, dome 2 for
// one and two) and programs (those four as pixel programs, then the vertex
// programs of dome 2's pass and dome 1's), for tests.
struct EnvSkyBlob {
    const uint8_t* bytes;
    unsigned size;
};
EnvSkyBlob EnvSkyBuiltinImage(unsigned index);
EnvSkyBlob EnvSkyBuiltinProgram(unsigned index);
// The sun billboard's four corners for a direction, radius and size.
void EnvSkySunCorners(const CVector3& sunDirection, float radius, float size, CVector3 corners[4]);

// The clouds' alpha textures, one per distinct altitude (from the terrain).
void EnvCloudsBuildMasks(EnvClouds* clouds, const CTerrain* terrain);
// The alpha of one mask from a row-major height grid (z down): width x
// height texels of ARGB 8888, white with the alpha of each texel.
void EnvCloudsMaskPixels(float altitude, float fadeRatio, unsigned gridWidth, unsigned gridHeight,
                         const float* heights, unsigned texWidth, unsigned texHeight, uint32_t* pixels);
// The layer models for the layers shown (the disc made on first use).
void EnvCloudsBuildModels(EnvClouds* clouds);
void EnvCloudsRender(EnvClouds* clouds, const CVector3& eye, const MapRect& rect, CArray<HHandle>* renderList);
void EnvCloudsDestroy(EnvClouds* clouds);
// A layer's alpha byte for the eye's distance from its altitude.
unsigned EnvCloudsLayerAlpha(float eyeZ, float altitude, float opacity, float weight);

// The environment's lights: the sun in the default light zone, a white
// view light following the camera in a zone of its own (1), and a copy of
// the sun in the map-light zone (2) for the map's own models.
struct EnvLights {
    HHandle viewLight;
    HHandle viewZone;
    HHandle sun;
    CVector3 sunDirection;  // (cos angle, 0, sin angle)
    HHandle mapSun;
    HHandle mapZone;
    CVector3 viewDirection;  // the view light's, kept while the view is vertical
};

void EnvLightsCreate(EnvLights* lights, const MapRect& rect, const EnvLightGroup& group);
// Sends only what differs between the applied and the new group; the view
// light follows the view every frame.
void EnvLightsUpdate(EnvLights* lights, const CVector3& viewDirection, const EnvLightGroup& applied,
                     const EnvLightGroup& next);
void EnvLightsSetZone(EnvLights* lights, unsigned zone);
CVector3 EnvLightsGetSunDirection(const EnvLights* lights);
void EnvLightsDestroy(EnvLights* lights);
// The view light's direction for the view direction: along the view,
// tilted by 60 degrees about the horizontal axis across it; a vertical
// view has no such axis and keeps the previous direction.
CVector3 EnvLightsViewDirection(const CVector3& view, const CVector3& previous);
// 0.35 x the sun's intensity.
float EnvLightsViewIntensity(float sunIntensity);

// The sky dome: a wall from the horizon up one radius, closed by a cap of
// shrinking rings; 11 rings of 24 vertices (the last repeating the first),
// each white to grey by the texture's v, and 10 bands of triangles.
inline constexpr unsigned ENV_SKY_DOME_RINGS = 11;
inline constexpr unsigned ENV_SKY_DOME_AROUND = 24;
inline constexpr unsigned ENV_SKY_DOME_VERTICES = ENV_SKY_DOME_RINGS * ENV_SKY_DOME_AROUND;  // 264
inline constexpr unsigned ENV_SKY_DOME_INDICES = (ENV_SKY_DOME_RINGS - 1) * (ENV_SKY_DOME_AROUND - 1) * 6;  // 1380
struct EnvSkyVertex {  // position, ARGB colour, one texture coordinate pair
    float x, y, z;
    uint32_t color;
    float u, v;
};
void EnvSkyBuildDome(float radius, EnvSkyVertex vertices[ENV_SKY_DOME_VERTICES],
                     uint16_t indices[ENV_SKY_DOME_INDICES]);
// The cloud disc: a centre and 7 rings of 24 vertices out to 28072 units,
// clear at the rim, one texture unit to twice the radius.
inline constexpr unsigned ENV_CLOUD_DISC_RINGS = 7;
inline constexpr float ENV_CLOUD_DISC_RADIUS = 28072.0f;
inline constexpr unsigned ENV_CLOUD_DISC_VERTICES = 1 + ENV_CLOUD_DISC_RINGS * ENV_SKY_DOME_AROUND;  // 169
inline constexpr unsigned ENV_CLOUD_DISC_INDICES =
    3 * ENV_SKY_DOME_AROUND + (ENV_CLOUD_DISC_RINGS - 1) * (ENV_SKY_DOME_AROUND - 1) * 6;  // 900
void EnvCloudsBuildDisc(EnvSkyVertex vertices[ENV_CLOUD_DISC_VERTICES], uint16_t indices[ENV_CLOUD_DISC_INDICES]);

struct CEnvironment {
    EnvClouds clouds;
    EnvFireworks* fireworks;  // the show that runs, or null
    EnvLights light;
    EnvSky sky;
    EnvSettings applied;
    int32_t reflectionNeeded;
    float appliedDetailScale;
    CVector3 windDirection;
    EnvLocal global;
    CArray<EnvLocal*> envArray{64};
    EnvSettings saved;  // the global settings while a show runs
    IPartition partition;
    std::unordered_map<uint32_t, EnvTag*> tags;
    CMapWater* water;
    CTerrain* terrain;
    MapRect rect;
};

// The name pool. Acquire returns the pooled copy (null for null or empty)
// with one more reference; Release drops one.
const char16_t* EnvNameAcquire(const char16_t* name);
void EnvNameRelease(const char16_t* name);
unsigned EnvNameReferences(const char16_t* name);  // 0 when not pooled
void EnvSettingsAcquireNames(EnvSettings* settings);
void EnvSettingsReleaseNames(EnvSettings* settings);
const EnvSettings& EnvDefaultSettings();

// Process-wide; values below 0.1 become 0.1.
void EnvSetDetailScale(float scale);
float EnvGetDetailScale();

CEnvironment* EnvCreateDefault(const MapRect& rect);
// The chunk's payload and its double-terminated name list; null when the
// payload is not a valid Environment chunk.
CEnvironment* EnvLoad(const MapRect& rect, unsigned bytes, const void* data, const char16_t* names,
                      CTerrain* terrain, CMapWater* water);
void EnvDestroy(CEnvironment* env);

// Whether (x, y) lies in the local environment, and its weight there.
bool EnvLocalWeight(const EnvLocal& local, float x, float y, float* weight);
// Blends the settings at the focus into *out and fills both selection
// lists (the first half of EnvUpdate).
void EnvBlend(CEnvironment* env, const CVector3& focus, EnvSettings* out);
void EnvUpdate(CEnvironment* env, CMapWater* water, float elapsed, const CVector3& focus,
               const CVector3& viewDirection);
// Appends the cloud and sky models, drawn about the eye.
void EnvRender(CEnvironment* env, const CVector3& eye, CArray<HHandle>* renderList);

uint32_t EnvGetHazeColor(const CEnvironment* env);  // ARGB, alpha 255
float EnvGetViewDistance(const CEnvironment* env);
float EnvGetWaterLevel(const CEnvironment* env);
uint32_t EnvGetWaterFlags(const CEnvironment* env);
int32_t EnvGetWaterKind(const CEnvironment* env);
bool EnvIsReflectionNeeded(const CEnvironment* env);
// Kind 0 the applied settings' light, 1 the global settings'.
void EnvGetLight(const CEnvironment* env, unsigned kind, EnvLightGroup* out);
// The lights' sun direction: (cos angle, 0, sin angle) of the sun angle.
CVector3 EnvGetSunDirection(const CEnvironment* env);
float EnvGetWindSway(const CEnvironment* env);
void EnvSetLightZone(CEnvironment* env, unsigned zone);

// Copies the settings of the environment tagged toTag over those tagged
// fromTag (the global ones when fromTag names none or the global one).
void EnvFade(CEnvironment* env, uint32_t fromTag, uint32_t toTag, float seconds);
void EnvFireworksStart(CEnvironment* env, const char16_t* const textures[4], const char16_t* skyTexture,
                       const char16_t* soundName, unsigned paletteChoice);
void EnvFireworksStop(CEnvironment* env);
