// Fireworks shows: particles in the sky around the eye. A show fires glows
// that light the scene, rockets that burst into rings and rockets that
// burst into spheres, at random intervals; every particle is a
// camera-facing square in one of four rows (each a dynamic vertex set with
// a material of its own), and one particle at a time drives the show's
// flash light. Positions are relative to the eye: the show is drawn with
// the sky.
//
// The randomness comes from the runtime's 15-bit generator (directions and
// palette colours) and the context generator (intervals, sky points and
// burst speeds), drawn in a fixed order. Game thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrDynaset = HHandle;
using HGrLight = HHandle;
using HGrModel = HHandle;
using HSound = uint32_t;

struct EnvFireworksParticle {
    CVector3 position;
    CVector3 velocity;
    CVector3 acceleration;
    float age, lifetime;
    float birthSize, deathSize;
    uint32_t color;  // ARGB
    int32_t flash;   // drives the flash light
    float fadeIn, hold;
};

inline constexpr unsigned ENV_FIREWORKS_ROWS = 4;
inline constexpr unsigned ENV_FIREWORKS_EMITTERS = 3;
inline constexpr unsigned ENV_FIREWORKS_MAX_EFFECTS = 20;  // live in the process
inline constexpr float ENV_FIREWORKS_SKY_RADIUS = 14036.0f;
inline constexpr uint32_t ENV_FIREWORKS_FVF = 0x109;  // position, colour, one texture pair

struct EnvFireworks;

// A glow or a rocket: advanced every update until it is done.
class EnvFireworksEffect {
public:
    EnvFireworksEffect();
    virtual ~EnvFireworksEffect();
    // False once the effect is done.
    virtual bool Advance(EnvFireworks* show, float elapsed) = 0;
};
// Effect objects alive in the process.
unsigned EnvFireworksLiveEffects();

struct EnvFireworks {
    HGrDynaset dynasets[ENV_FIREWORKS_ROWS] = {};
    std::vector<EnvFireworksEffect*> effects;  // in firing order
    HGrLight flash = nullptr;
    HGrModel model = nullptr;
    float countdown[ENV_FIREWORKS_EMITTERS] = {0, 0, 0};
    bool flashOwned = false;
    std::vector<EnvFireworksParticle> rows[ENV_FIREWORKS_ROWS];
    HSound sound = 0;
    unsigned palette = 0;
};

// The show with the rows' four textures (files; null or empty for none)
// and its bang (none without a name); any palette choice but 0 takes the
// second palette.
EnvFireworks* EnvFireworksCreate(const char16_t* const textures[ENV_FIREWORKS_ROWS], const char16_t* soundName,
                                 unsigned paletteChoice);
// Fires the emitters that are due, ages and moves the particles, advances
// the effects and rewrites the rows' squares facing viewDirection.
void EnvFireworksUpdate(EnvFireworks* show, float elapsed, const CVector3& focus, const CVector3& viewDirection);
void EnvFireworksRender(EnvFireworks* show, CArray<HHandle>* renderList);
// Null is ignored.
void EnvFireworksDestroy(EnvFireworks* show);

// The shared routines, for the effects and tests.
// Three components r x 2 / 32767 - 1 of the 15-bit generator, not
// normalised; (0, 0, -1) when shorter than 0.1.
CVector3 EnvFireworksRandomDirection();
// A point on the sky sphere above the eye: azimuth in [-pi, 0), elevation
// in [pi / 16, 2 pi / 5).
CVector3 EnvFireworksSkyPoint();
// A palette colour: the first palette for choice 0, else the second.
uint32_t EnvFireworksPaletteColor(unsigned paletteChoice);
// Appends a particle to a row; with the flash request it drives the flash
// light when no other particle does.
void EnvFireworksAddParticle(EnvFireworks* show, unsigned row, const EnvFireworksParticle& particle,
                             bool flashRequest);

// One particle's square as drawn: four corners (position, colour, texture
// coordinates) about its position, the half-axes R and U of the view.
struct EnvFireworksVertex {
    float x, y, z;
    uint32_t color;
    float u, v;
};
// The fade of a particle at its age's fraction t of its life.
float EnvFireworksFade(const EnvFireworksParticle& particle, float t);
void EnvFireworksQuad(const EnvFireworksParticle& particle, const CVector3& right, const CVector3& up,
                      EnvFireworksVertex out[4], float* fade);
// The half-axes of the squares for a view direction: R = 0.5 x the
// horizontal right, U = 0.5 x (D x that right).
void EnvFireworksAxes(const CVector3& viewDirection, CVector3* right, CVector3* up);
