/*
 * Keeps a flat array of decals and steps each through its class's timeline by age. AvDecalAdd
 * enters an overlay at age 0 with flags for the phases to run; AvDecalUpdate applies the flagged
 * phases and clears each flag when its phase is over, so a finished phase costs no more overlay
 * calls. AvDecalInit loads the class textures, and AvDecalDestroyAll closes overlays and textures
 * alike.
 */
#include "qv/agentview/avdecal.h"

#include <cmath>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "engine/gr/gr.h"
#include "engine/map/mapoverlay.h"

namespace avdecal {

struct Decal {
    uint32_t decalClass;
    HMapOverlay overlay;
    float age;
    uint32_t flags;
};

struct DecalClass {
    float show, life;
    float scaleStart, scaleEnd;
    float fadeInStart, fadeInEnd;
    float fadeOutStart, fadeOutEnd;
    float scaleFrom, scaleTo;
    uint8_t colour[3];
    uint8_t maxAlpha;
    const char16_t* textureName;
    HGrTexture texture;
};

// Times are ages in seconds. With its flags set, class 0 fades in during the first second, fades
// out from 160 to 180 and is released after 180. Neither class names a texture, so AvDecalInit
// loads none for them.
DecalClass s_decalClass[AV_DECAL_CLASSES] = {
    {0, 180, 0, 0, 0, 1, 160, 180, 1, 1, {255, 255, 255}, 255, nullptr, nullptr},
    {0, 30, 0, 0, 0, 0, 20, 30, 1, 1, {0, 0, 0}, 128, nullptr, nullptr},
};
constexpr uint32_t TEXTURE_FLAGS = 0x20;

CArray<Decal> s_decals;

unsigned Round(float v) {
    return unsigned(std::lround(v));
}

}  // namespace avdecal

using namespace avdecal;

void AvDecalInit() {
    for (DecalClass& c : s_decalClass)
        if (c.textureName && !c.texture)
            c.texture = GrTextureCreateFromFile(c.textureName, TEXTURE_FLAGS);
}

void AvDecalUpdate(float e) {
    unsigned count = s_decals.Count();
    for (unsigned i = 0; i < count;) {
        Decal& d = s_decals[i];
        ASSERT_TEXT(d.decalClass < std::size(s_decalClass), "ptr->decalClass < arrsize(s_decalClass)");
        const DecalClass& c = s_decalClass[d.decalClass];
        d.age += e;
        if (d.flags & AV_DECAL_SCALE) {
            float scale;
            // Testing the end first also keeps an empty span, such as the 0 to 0 of both classes,
            // away from the division below.
            if (d.age > c.scaleEnd) {
                scale = c.scaleTo;
                d.flags &= ~AV_DECAL_SCALE;
            } else if (d.age > c.scaleStart) {
                scale = c.scaleFrom + (d.age - c.scaleStart) / (c.scaleEnd - c.scaleStart) * (c.scaleTo - c.scaleFrom);
            } else {
                scale = c.scaleFrom;
            }
            MapOverlaySetScale(d.overlay, scale);
        }
        if (d.flags & AV_DECAL_FADE_IN) {
            // Alpha stays 0 until the fade starts. In class 0 an age of 0.5 gives 127.5, rounded
            // to 128.
            unsigned alpha = 0;
            if (d.age > c.fadeInEnd) {
                alpha = c.maxAlpha;
                d.flags &= ~AV_DECAL_FADE_IN;
            } else if (d.age > c.fadeInStart) {
                alpha = Round(c.maxAlpha * (d.age - c.fadeInStart) / (c.fadeInEnd - c.fadeInStart));
            }
            MapOverlaySetAlpha(d.overlay, alpha);
        }
        // Runs after the fade in, so where both apply this alpha is the one that stays.
        if (d.flags & AV_DECAL_FADE_OUT) {
            if (d.age > c.fadeOutEnd) {
                MapOverlayHide(d.overlay);
                d.flags &= ~AV_DECAL_FADE_OUT;
            } else if (d.age > c.fadeOutStart) {
                MapOverlaySetAlpha(
                    d.overlay, Round(c.maxAlpha * (1 - (d.age - c.fadeOutStart) / (c.fadeOutEnd - c.fadeOutStart))));
            }
        }
        if ((d.flags & AV_DECAL_SHOW) && d.age > c.show) {
            MapOverlayShow(d.overlay);
            d.flags &= ~AV_DECAL_SHOW;
        }
        if (d.age > c.life) {
            HandleCloseSafe(d.overlay);
            // The last one takes this slot and is treated in this same pass.
            s_decals[i] = s_decals[--count];
            continue;
        }
        ++i;
    }
    // count fell during the pass while the array kept its size; the tail now holds closed or moved
    // entries.
    s_decals.SetCount(count);
}

void AvDecalDestroyAll() {
    for (Decal& d : s_decals)
        HandleCloseSafe(d.overlay);
    s_decals.Free();
    for (DecalClass& c : s_decalClass) {
        HandleCloseSafe(c.texture);
        // AvDecalInit loads a texture only where the handle is null, so clearing it lets the
        // module start again.
        c.texture = nullptr;
    }
}

void AvDecalAdd(HMapOverlay overlay, uint32_t decalClass, uint32_t flags) {
    ASSERT_TEXT(decalClass < std::size(s_decalClass), "ptr->decalClass < arrsize(s_decalClass)");
    s_decals.Add({decalClass, overlay, 0, flags});
}

unsigned AvDecalCount() {
    return s_decals.Count();
}

HMapOverlay AvDecalGetOverlay(unsigned index) {
    return s_decals[index].overlay;
}
