/*
 * Holds a map's environment settings, one global set and local ones with an area each, and blends
 * them around a focus point every frame. EnvLoad parses the chunk into the environment, then
 * Attach indexes the locals in a partition and sets the starting state. EnvUpdate calls EnvBlend,
 * sends what differs from the applied settings to the device, post processing, models and water,
 * and then stores the blend as applied. EnvFade and the fireworks edit the stored settings, so
 * their effect appears through the next blend. Each stored EnvSettings holds its own references to
 * its pooled names.
 */
#include "engine/map/mapenv.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/map/mapwater.h"
#include "engine/map/services/msnames.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"

namespace mapenv {

constexpr float PI = 3.14159265f;
constexpr float MIN_DETAIL_SCALE = 0.1f;
constexpr unsigned PARTITION_TILES = 16;
// Side of the square at the focus for which EnvBlend gathers nearby locals.
constexpr float QUERY_SIZE = 16.0f;
constexpr float SKY_FAR_DISTANCE = 33941.0f;
constexpr float WIND_SWAY_SCALE = 1.0f / 800.0f;

// Shared by all environments. Each one remembers the scale it last used in appliedDetailScale,
// which is how EnvUpdate notices a change.
float s_detailScale = 1.0f;
// Kept in double so that short frame times still add up after a long run; a float would start to
// swallow them.
double s_windClock = 0;

// ------------------------------------------------------------ the name pool

CMsNamePool& Pool() {
    // Allocated and not deleted, so no destructor runs at exit while names may still be
    // referenced.
    static CMsNamePool* pool = new CMsNamePool;  // outlives every map
    return *pool;
}

// ------------------------------------------------------------ the defaults

EnvSettings MakeDefaults() {
    // The extra texture, the wind, the centre and the radii are not set below and stay zero.
    EnvSettings s{};
    s.flags = 0xFFFFFFFF;
    s.cloud = {1.0f, 0.0f, 1600.0f, 4.0f, 0.5f, nullptr};
    s.post = {0.0f, 1.0f, 0.0f, {255, 255, 255}};
    s.haze = {{0x80, 0x80, 0x60}, 5000.0f, 15000.0f, -1000.0f, -1000.0f};
    // The last value, the sun angle, is an eighth of a turn in radians.
    s.light = {{0xFF, 0xC8, 0xC8}, 0.7f, {0x80, 0xFF, 0xFF}, 0.8f, 0.7853982f};
    s.sky = {1.0f, 0.0f, 0.0f, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0.0f, nullptr};
    s.water.kind = 1;
    s.water.flags = 7;
    const float values[10] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.5f};
    std::memcpy(s.water.values, values, sizeof values);
    s.water.colorA = 0xC080B0D0;
    s.water.colorB = 0x60808080;
    return s;
}

// Gives the acquire and release loops one list of the name fields. A new name field has to be
// added here and the loops' count of 8 raised with it, or its references go uncounted.
const char16_t** NameFields(EnvSettings* s, unsigned i) {
    const char16_t** fields[8] = {&s->cloud.texture, &s->extraTexture,  &s->sky.gradient,   &s->sky.cloud1,
                                  &s->sky.cloud2,    &s->sky.sunTexture, &s->water.textureA, &s->water.textureB};
    return fields[i];
}

// Packs blue, green, red bytes into an opaque word: the default {0x80, 0x80, 0x60} becomes
// 0xFF608080.
uint32_t HazeArgb(const EnvHazeGroup& haze) {
    return 0xFF000000u | uint32_t(haze.bgr[2]) << 16 | uint32_t(haze.bgr[1]) << 8 | haze.bgr[0];
}

// MathFastSqrt overwrites its argument; working on the by-value parameter leaves the caller's
// number alone.
float FastSqrt(float value) {
    MathFastSqrt(value);
    return value;
}

// Every group of from over to; the names follow the pool's references.
void CopyGroups(EnvSettings* to, const EnvSettings& from) {
    // The copy takes its references before the target drops its own. Both may share names, and
    // releasing first could give up the last reference to one still needed.
    EnvSettings copy = from;
    EnvSettingsAcquireNames(&copy);
    EnvSettingsReleaseNames(to);
    // The flags, centre and radii are not copied, so a local keeps its place on the map and its
    // choice of the groups it overrides.
    to->cloud = copy.cloud;
    to->post = copy.post;
    to->haze = copy.haze;
    to->light = copy.light;
    to->extraTexture = copy.extraTexture;
    to->sky = copy.sky;
    to->water = copy.water;
    to->wind = copy.wind;
}

// ------------------------------------------------------------ attachment

void Attach(CEnvironment* env, const MapRect& rect, CTerrain* terrain, CMapWater* water) {
    env->windDirection = {1.0f, 0, 0};
    env->appliedDetailScale = s_detailScale;
    // A plain struct copy shares the name pointers, so the applied settings need references of
    // their own; EnvUpdate and EnvDestroy release them.
    env->applied = env->global.settings;
    EnvSettingsAcquireNames(&env->applied);
    env->reflectionNeeded = 0;
    EnvLightsCreate(&env->light, rect, env->global.settings.light);
    env->sky.farDistance = SKY_FAR_DISTANCE;
    env->sky.scrollV = 1.5707964f;
    env->clouds.farDistance = SKY_FAR_DISTANCE;
    // Clouds and sky keep a pointer back to the environment, so it must stay at this address.
    env->clouds.env = env;
    env->sky.env = env;
    env->clouds.changed = true;
    env->terrain = terrain;
    env->water = water;
    env->rect = rect;
    if (terrain)
        EnvCloudsBuildMasks(&env->clouds, terrain);
    env->partition.Create(CRect{rect.x0, rect.y0, rect.x1, rect.y1}, PARTITION_TILES);
    // The partition reaches its link inside an EnvLocal through this offset, so it is set before
    // the first insertion.
    env->partition.m_tagOffset = MemberOffset(&EnvLocal::entry);
    for (unsigned i = 0; i < env->envArray.Count(); ++i) {
        EnvLocal* local = env->envArray[i];
        local->index = int32_t(i);
        // The settings hold the squared radius while the partition takes a plain one: 90000 goes
        // in as about 300. For a polygon, Read has by now replaced the centre and radius with ones
        // that enclose it.
        env->partition.InsertCircle(local, local->settings.centreX, local->settings.centreY,
                                    FastSqrt(local->settings.outerSq));
    }
    if (GrDeviceExists()) {
        // EnvUpdate sends haze only when it differs from the applied settings, so the starting
        // values must be sent here.
        const EnvHazeGroup& haze = env->global.settings.haze;
        const uint32_t color = HazeArgb(haze);
        GrDeviceSetHaze(nullptr, &color, haze.nearDistance, haze.farDistance * env->appliedDetailScale);
        GrDeviceSetHazeHeight(nullptr, -haze.heightLow, -haze.heightHigh);
    }
}

// Frees what Read builds, and also copes with an environment that Read left half filled. The
// applied settings are not touched; EnvDestroy releases those.
void FreeContents(CEnvironment* env) {
    for (auto& entry : env->tags)
        delete entry.second;
    env->tags.clear();
    // The locals are linked into the partition, so it is emptied before they are deleted.
    env->partition.Clear();
    env->partition.Reset();
    EnvSettingsReleaseNames(&env->global.settings);
    for (EnvLocal* local : env->envArray) {
        EnvSettingsReleaseNames(&local->settings);
        delete local;
    }
    env->envArray.Clear();
}

// ------------------------------------------------------------ the chunk

constexpr uint32_t SIGNATURE = 0x92991030;
// Compared with the low half of the version word only; a non-zero high half announces a longer sky
// record.
constexpr uint32_t VERSION = 16;
constexpr uint16_t NO_NAME = 0xFFFF;
constexpr unsigned GROUPS = 8;
// Bytes per record in group order. Read adds one to the sky's 15 for the longer form.
constexpr unsigned RECORD_BYTES[GROUPS] = {10, 6, 19, 8, 2, 15, 57, 4};
// The order matches the cases of Decode, since both are indexed by the same group number.
constexpr uint32_t GROUP_FLAGS[GROUPS] = {ENV_FLAG_CLOUD, ENV_FLAG_POST,  ENV_FLAG_HAZE,  ENV_FLAG_LIGHT,
                                          ENV_FLAG_EXTRA, ENV_FLAG_SKY,   ENV_FLAG_WATER, ENV_FLAG_WIND};
// Tags 0 to 7 are the group tables themselves, in the same order.
constexpr unsigned TAG_GLOBAL = 8, TAG_LOCALS = 9, TAG_TAGS = 11, TAG_POLYGONS = 12, TAG_END = 255;
// Polygon points lie on the map: anything further out (or not finite) is
// no map's.
constexpr float MAX_COORDINATE = 1.0e7f;
// A local is eight u16 group indices, two centre coordinates and two radii, 16 + 8 + 8 bytes. The
// global record is the same indices plus one angle byte, and a tag is an id, an index and a flag
// byte.
constexpr unsigned LOCAL_BYTES = 32, GLOBAL_BYTES = 17, TAG_BYTES = 5;

// The table pointers and names point into the caller's buffers, which must outlive the import.
// Names decoded here carry no reference until the settings are stored and acquired.
struct ChunkImport {
    CByteReader in;
    CArray<const char16_t*> names{64};
    const uint8_t* tables[GROUPS] = {};
    unsigned counts[GROUPS] = {};
    unsigned recordBytes[GROUPS] = {};

    ChunkImport(const void* data, unsigned bytes) : in(data, bytes) {}

    // Consumes the byte even when it does not match, which is why Read handles the optional
    // polygon section with Offset and Seek instead.
    bool Tag(unsigned tag) { return in.U8() == tag && !in.Error(); }

    // A name index: none, or one of the chunk's names.
    bool Name(uint16_t index, const char16_t** out) const {
        if (index == NO_NAME) {
            *out = nullptr;
            return true;
        }
        if (index >= names.Count())
            return false;
        *out = names[index];
        return true;
    }

    // Maps 0 to 255 onto 0 up to just under 1: 128 gives 0.5 and 255 about 0.996.
    static float Byte(uint8_t b) { return float(b) / 256.0f; }
    static float AsFloat(uint32_t v) { return float(v); }
    // Reads the word as two's complement, so 0xFFFFFC18 gives -1000.
    static float AsSignedFloat(uint32_t v) { return float(int32_t(v)); }

    // Expects index to be below counts[group], which DecodeRecord checks; Read took each table at
    // its full size, so the record then lies inside the data. On false, s may be partly written.
    bool Decode(unsigned group, unsigned index, EnvSettings* s) const {
        const uint8_t* r = tables[group] + size_t(index) * recordBytes[group];
        switch (group) {
        case 0:
            s->cloud.opacity = Byte(r[0]);
            s->cloud.fadeRatio = Byte(r[1]);
            s->cloud.altitude = AsFloat(ByteLoadLe32(r + 2));
            // Spreads the byte over 1 to just under 16: 128 gives 7.5 + 1 = 8.5.
            s->cloud.textureScale = float(r[6]) * 15.0f / 256.0f + 1.0f;
            s->cloud.scrollSpeed = Byte(r[7]);
            return Name(ByteLoadLe16(r + 8), &s->cloud.texture);
        case 1:
            s->post.effect1 = Byte(r[0]);
            s->post.effect8b = Byte(r[1]);
            s->post.effect8a = Byte(r[2]);
            std::memcpy(s->post.effect8Bgr, r + 3, 3);
            return true;
        case 2:
            std::memcpy(s->haze.bgr, r, 3);
            s->haze.nearDistance = AsFloat(ByteLoadLe32(r + 3));
            s->haze.farDistance = AsFloat(ByteLoadLe32(r + 7));
            s->haze.heightLow = AsSignedFloat(ByteLoadLe32(r + 11));
            s->haze.heightHigh = AsSignedFloat(ByteLoadLe32(r + 15));
            return true;
        // The sun angle is not in this record. The global's comes from its trailing byte, and a
        // local keeps the one it copied from the global.
        case 3:
            std::memcpy(s->light.secondaryBgr, r, 3);
            s->light.secondaryIntensity = Byte(r[3]);
            std::memcpy(s->light.sunBgr, r + 4, 3);
            s->light.sunIntensity = Byte(r[7]);
            return true;
        case 4:
            return Name(ByteLoadLe16(r), &s->extraTexture);
        case 5:
            s->sky.domeScale = Byte(r[0]);
            s->sky.hazeHeight = Byte(r[9]);
            // Centres the unsigned word on zero: 0 gives -1, 32768 gives 0 and 65535 just under 1.
            s->sky.scroll1 = float(ByteLoadLe16(r + 10)) / 32768.0f - 1.0f;
            s->sky.scroll2 = float(ByteLoadLe16(r + 12)) / 32768.0f - 1.0f;
            s->sky.sunSize = Byte(r[14]);
            // Only the 16-byte form has this byte; in the short form r[15] would already belong to
            // the next record or section.
            s->sky.hazeOffset = recordBytes[5] > 15 ? Byte(r[15]) : 0.0f;
            return Name(ByteLoadLe16(r + 1), &s->sky.gradient) && Name(ByteLoadLe16(r + 3), &s->sky.cloud1) &&
                   Name(ByteLoadLe16(r + 5), &s->sky.cloud2) && Name(ByteLoadLe16(r + 7), &s->sky.sunTexture);
        case 6: {
            if (r[0] > 3)
                return false;
            s->water.kind = r[0];
            s->water.flags = r[1] & 7u;
            for (unsigned i = 0; i < 10; ++i) {
                // The ten floats fill bytes 5 to 44. Their bits are copied because the record has
                // no alignment.
                const uint32_t bits = ByteLoadLe32(r + 5 + 4 * i);
                std::memcpy(&s->water.values[i], &bits, 4);
                // Sums relies on finite water values; one NaN or infinity would spoil every blend
                // it takes part in.
                if (!std::isfinite(s->water.values[i]))
                    return false;
            }
            s->water.colorA = ByteLoadLe32(r + 45);
            s->water.colorB = ByteLoadLe32(r + 49);
            return Name(ByteLoadLe16(r + 53), &s->water.textureA) && Name(ByteLoadLe16(r + 55), &s->water.textureB);
        }
        default: {
            s->wind.yaw = float(r[0]) * (2 * PI / 256.0f);
            s->wind.pitch = float(r[1]) * (2 * PI / 256.0f);
            // Brings steep pitches to the negative side: byte 240 is 5.89 and becomes -0.39. The
            // direction is the same, but averaged with a level wind it now stays near level.
            if (s->wind.pitch > 1.5707964f)
                s->wind.pitch -= 6.2831855f;
            s->wind.gust = Byte(r[2]);
            s->wind.speed = float(r[3]) * 1000.0f / 256.0f;
            return true;
        }
        }
    }

    // The eight indices at r: each group decoded into s (names pooled);
    // *set the flags of the non-zero indices.
    bool DecodeRecord(const uint8_t* r, EnvSettings* s, uint32_t* set) const {
        *set = 0;
        for (unsigned g = 0; g < GROUPS; ++g) {
            const unsigned index = ByteLoadLe16(r + 2 * g);
            // Index 0 is decoded too, so every group table needs at least one record; with a count
            // of 0 any index is refused.
            if (index >= counts[g] || !Decode(g, index, s))
                return false;
            // A zero index leaves the flag clear, and EnvBlend then uses the global's group in
            // place of this one. An index of 3 for the haze, say, sets ENV_FLAG_HAZE.
            if (index)
                *set |= GROUP_FLAGS[g];
        }
        return true;
    }

    // Sections must come in this fixed order. A failure may leave env partly filled, but whatever
    // is stored then owns its names, so the caller can hand it to FreeContents.
    bool Read(CEnvironment* env) {
        if (in.U32() != SIGNATURE)
            return false;
        const uint32_t version = in.U32();
        if (in.Error() || (version & 0xFFFF) != VERSION)
            return false;
        recordBytes[5] = 0;
        for (unsigned g = 0; g < GROUPS; ++g) {
            recordBytes[g] = RECORD_BYTES[g] + (g == 5 && (version >> 16) ? 1 : 0);
            if (!Tag(g))
                return false;
            counts[g] = in.U16();
            tables[g] = in.Take(size_t(counts[g]) * recordBytes[g]);
            if (in.Error())
                return false;
        }

        if (!Tag(TAG_GLOBAL))
            return false;
        const uint8_t* global = in.Take(GLOBAL_BYTES);
        if (!global)
            return false;
        EnvSettings& g = env->global.settings;
        EnvSettingsReleaseNames(&g);
        uint32_t set;
        const bool globalOk = DecodeRecord(global, &g, &set);
        // The byte after the eight indices is a fraction of a full turn: 64 gives a quarter turn.
        g.light.sunAngle = float(global[16]) * (2 * PI / 256.0f);
        // The global settings count as having every group, whatever indices were zero.
        g.flags = 0xFFFFFFFF;
        if (!globalOk) {
            // The decoded names have no references yet. Clearing them keeps FreeContents from
            // releasing references that were not taken.
            g = {};
            return false;
        }
        EnvSettingsAcquireNames(&g);

        if (!Tag(TAG_LOCALS))
            return false;
        const unsigned localCount = in.U16();
        const uint8_t* locals = in.Take(size_t(localCount) * LOCAL_BYTES);
        if (!locals)
            return false;
        env->envArray.Reserve(localCount);
        for (unsigned i = 0; i < localCount; ++i) {
            const uint8_t* r = locals + size_t(i) * LOCAL_BYTES;
            // Starts from the global settings so that values without a record, such as the sun
            // angle, carry over. The names stay borrowed until the local is stored, so a failed
            // decode has nothing to release.
            EnvSettings s = g;
            s.centreX = float(int32_t(ByteLoadLe32(r + 16)));
            s.centreY = float(int32_t(ByteLoadLe32(r + 20)));
            // The centre is signed but the radii are unsigned. Both radii are kept squared so that
            // EnvLocalWeight can compare distances without a root.
            const float inner = float(ByteLoadLe32(r + 24)), outer = float(ByteLoadLe32(r + 28));
            s.innerSq = inner * inner;
            s.outerSq = outer * outer;
            if (!DecodeRecord(r, &s, &set))
                return false;
            s.flags = set;
            EnvLocal* local = new EnvLocal{};
            local->settings = s;
            EnvSettingsAcquireNames(&local->settings);
            // The index equals the position in envArray; tags and the cloud and sky selections
            // refer to locals by it.
            local->index = int32_t(env->envArray.Count());
            env->envArray.Add(local);
        }

        if (!Tag(TAG_TAGS))
            return false;
        const unsigned tagCount = in.U16();
        const uint8_t* tags = in.Take(size_t(tagCount) * TAG_BYTES);
        if (!tags)
            return false;
        for (unsigned i = 0; i < tagCount; ++i) {
            const uint8_t* r = tags + size_t(i) * TAG_BYTES;
            const uint16_t index = ByteLoadLe16(r + 2);
            // 0xFFFF stands for the global settings and is stored as -1; any other index must name
            // a local already read.
            if (index != 0xFFFF && index >= env->envArray.Count())
                return false;
            EnvTag* tag = new EnvTag{ByteLoadLe16(r), index == 0xFFFF ? -1 : int32_t(index), r[4] & 1u};
            // emplace does not overwrite: for a known id it returns the existing entry, which is
            // replaced by hand below.
            auto placed = env->tags.emplace(tag->id, tag);
            if (!placed.second) {  // a later record of the same id replaces the earlier
                EnvTag* earlier = placed.first->second;
                // The earlier record's setting no longer carries a tag, unless
                // a record of another id took it since.
                EnvLocal* owner = earlier->index < 0 ? &env->global : env->envArray[unsigned(earlier->index)];
                if (owner->tag == earlier)
                    owner->tag = nullptr;
                delete earlier;
                placed.first->second = tag;
            }
            // When several ids name one setting, its tag pointer follows the last record, while
            // the earlier ids still find it through env->tags.
            if (tag->index < 0)
                env->global.tag = tag;
            else
                env->envArray[unsigned(tag->index)]->tag = tag;
        }

        // The polygon section is optional, so its tag byte is only peeked at; if it is something
        // else, the position goes back for the end tag.
        const size_t mark = in.Offset();
        const unsigned next = in.U8();
        if (in.Error())
            return false;
        if (next == TAG_POLYGONS) {
            const unsigned polygonCount = in.U16();
            for (unsigned i = 0; i < polygonCount; ++i) {
                const unsigned points = in.U8();
                const unsigned index = in.U16();
                const uint8_t* p = in.Take(size_t(points) * 8);
                if (!p || index >= env->envArray.Count())
                    return false;
                // Points are appended, so several records for one local join into a single
                // polygon, and centre and reach are worked out again over all its points.
                EnvLocal* local = env->envArray[index];
                for (unsigned k = 0; k < points; ++k) {
                    CVector2 point;
                    const uint32_t x = ByteLoadLe32(p + 8 * k), y = ByteLoadLe32(p + 8 * k + 4);
                    std::memcpy(&point.x, &x, 4);
                    std::memcpy(&point.y, &y, 4);
                    // Written as a negated <= so that NaN, for which every comparison is false, is
                    // refused too.
                    if (!(std::fabs(point.x) <= MAX_COORDINATE) || !(std::fabs(point.y) <= MAX_COORDINATE))
                        return false;
                    local->polygon.Add(point);
                }
                // Centre and reach follow the whole polygon; one of no
                // points leaves them as they were read.
                const unsigned n = local->polygon.Count();
                if (!n)
                    continue;
                // The centre is the mean of the corners, summed in double to limit rounding.
                // Corners (0,0), (10,0), (10,10), (0,10) give centre (5,5) and a squared reach of
                // 50.
                double sx = 0, sy = 0;
                for (const CVector2& q : local->polygon) {
                    sx += q.x;
                    sy += q.y;
                }
                local->settings.centreX = float(sx / n);
                local->settings.centreY = float(sy / n);
                float reach = 0;
                for (const CVector2& q : local->polygon) {
                    const float dx = q.x - local->settings.centreX, dy = q.y - local->settings.centreY;
                    reach = std::fmax(reach, dx * dx + dy * dy);
                }
                // Now the squared radius of a circle around the centre that holds every corner,
                // which Attach uses for the partition. innerSq stays as read and serves as the
                // polygon's fade width.
                local->settings.outerSq = reach;
            }
        } else {
            in.Seek(mark);
        }
        return Tag(TAG_END);
    }
};

// ------------------------------------------------------------ blending

struct Sums {
    // The order of the slots is shared by Add, which fills them, and EnvBlend, which unpacks them;
    // changing one means changing both.
    float post[6] = {};
    float haze[7] = {};
    float light[8] = {};
    float sky[6] = {};
    // The water values are any finite floats of the file: their weighted
    // sum is kept in double, where it cannot overflow, and the mean of
    // finite values is again a finite float.
    double water[9] = {};
    float waterColors[8] = {};
    float wind[4] = {};

    // Adds one setting at weight w. A group whose flag is clear in own contributes the global's
    // values at that same weight, so all groups share one total weight.
    void Add(const EnvSettings& own, const EnvSettings& global, float w) {
        const EnvSettings& p = own.flags & ENV_FLAG_POST ? own : global;
        const float post6[6] = {p.post.effect1, p.post.effect8b, p.post.effect8a,
                                float(p.post.effect8Bgr[0]), float(p.post.effect8Bgr[1]), float(p.post.effect8Bgr[2])};
        for (unsigned i = 0; i < 6; ++i)
            post[i] += w * post6[i];
        const EnvHazeGroup& h = (own.flags & ENV_FLAG_HAZE ? own : global).haze;
        const float haze7[7] = {float(h.bgr[0]), float(h.bgr[1]), float(h.bgr[2]), h.nearDistance,
                                h.farDistance,   h.heightLow,     h.heightHigh};
        for (unsigned i = 0; i < 7; ++i)
            haze[i] += w * haze7[i];
        const EnvLightGroup& l = (own.flags & ENV_FLAG_LIGHT ? own : global).light;
        const float light8[8] = {float(l.secondaryBgr[0]), float(l.secondaryBgr[1]), float(l.secondaryBgr[2]),
                                 l.secondaryIntensity,      float(l.sunBgr[0]),       float(l.sunBgr[1]),
                                 float(l.sunBgr[2]),        l.sunIntensity};
        for (unsigned i = 0; i < 8; ++i)
            light[i] += w * light8[i];
        const EnvSkyGroup& s = (own.flags & ENV_FLAG_SKY ? own : global).sky;
        const float sky6[6] = {s.domeScale, s.hazeOffset, s.hazeHeight, s.scroll1, s.scroll2, s.sunSize};
        for (unsigned i = 0; i < 6; ++i)
            sky[i] += w * sky6[i];
        const EnvWaterGroup& wa = (own.flags & ENV_FLAG_WATER ? own : global).water;
        // Starts at values[1]: the first value is not averaged, and EnvBlend takes it from the
        // strongest water instead.
        for (unsigned i = 0; i < 9; ++i)
            water[i] += double(w) * wa.values[i + 1];
        for (unsigned i = 0; i < 4; ++i) {
            // Colours are averaged per byte, lowest first: 0xC080B0D0 splits into 208, 176, 128
            // and 192. ColorToWord puts them back in the same order.
            waterColors[i] += w * float(wa.colorA >> (8 * i) & 0xFF);
            waterColors[4 + i] += w * float(wa.colorB >> (8 * i) & 0xFF);
        }
        const EnvWindGroup& wi = (own.flags & ENV_FLAG_WIND ? own : global).wind;
        const float wind4[4] = {wi.yaw, wi.pitch, wi.gust, wi.speed};
        for (unsigned i = 0; i < 4; ++i)
            wind[i] += w * wind4[i];
    }
};

uint8_t ColorByte(float value, const char* text) {
    // A mean of bytes can pass 255 only by rounding error, and anything from 255.5 up would round
    // to 256 and not fit the byte.
    ASSERT_TEXT(value < 255.5f, text);
    return uint8_t(MathRoundToUnsigned(std::fmax(value, 0.0f)));
}

// Rounds three blue, green, red channels to bytes.
void EnvColorToBytes(const float* bgr, uint8_t* out) {
    out[0] = ColorByte(bgr[0], "color.b < 255.5");
    out[1] = ColorByte(bgr[1], "color.g < 255.5");
    out[2] = ColorByte(bgr[2], "color.r < 255.5");
}
uint32_t ColorToWord(const float* bgra) {
    uint8_t b[3];
    EnvColorToBytes(bgra, b);
    const uint8_t a = ColorByte(bgra[3], "color.a < 255.5");
    return uint32_t(a) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

// Keeps one entry per key. Locals without the group all use key -1, so weights 0.25 and 0.5 end up
// as a single 0.75 for the global settings.
void SelectionAdd(CArray<EnvSelection>* list, int32_t key, float weight) {
    for (EnvSelection& entry : *list)
        if (entry.key == key) {
            entry.weight += weight;
            return;
        }
    list->Add(EnvSelection{key, weight});
}

// The water's frame record from the new settings.
MapWaterValues WaterValues(const EnvSettings& s, const CVector3& windDirection) {
    MapWaterValues v{};
    std::memcpy(v.w, s.water.values, sizeof v.w);
    v.farDistance = MAP_WATER_FAR_DISTANCE;
    // Only the horizontal part counts, scaled to length 1: (0.6, 0, 0.8) gives (1, 0). A vertical
    // or non-finite wind leaves both components zero instead of dividing by zero.
    const float length = std::sqrt(windDirection.x * windDirection.x + windDirection.y * windDirection.y);
    if (length > 0 && std::isfinite(length)) {
        v.windX = windDirection.x / length;
        v.windY = windDirection.y / length;
    }
    v.colorA = s.water.colorA;
    v.colorB = s.water.colorB;
    return v;
}

// The sun's colour at its intensity, each byte rounded and kept in a byte.
uint32_t SunColor(const EnvLightGroup& light) {
    uint32_t color = 0xFF000000u;
    for (unsigned i = 0; i < 3; ++i) {
        const float scaled = std::round(float(light.sunBgr[i]) * light.sunIntensity);
        // The limit at 255 keeps an intensity above 1 from spilling into the next channel. At 0.5,
        // 0xFF scales to 127.5 and rounds to 128.
        const uint32_t byte = scaled > 0 ? (scaled < 255 ? uint32_t(scaled) : 255u) : 0u;
        color |= byte << (8 * i);
    }
    return color;
}

}  // namespace mapenv

// ------------------------------------------------------------ the name pool

const char16_t* EnvNameAcquire(const char16_t* name) {
    // The returned pointer is the one to store and later release, not the argument.
    return mapenv::Pool().Acquire(name);
}

void EnvNameRelease(const char16_t* name) {
    mapenv::Pool().Release(name);
}

unsigned EnvNameReferences(const char16_t* name) {
    return mapenv::Pool().References(name);
}

void EnvSettingsAcquireNames(EnvSettings* settings) {
    for (unsigned i = 0; i < 8; ++i) {
        const char16_t** field = mapenv::NameFields(settings, i);
        *field = EnvNameAcquire(*field);
    }
}

// Clearing each field keeps the struct from naming a string whose reference it has given up.
void EnvSettingsReleaseNames(EnvSettings* settings) {
    for (unsigned i = 0; i < 8; ++i) {
        const char16_t** field = mapenv::NameFields(settings, i);
        EnvNameRelease(*field);
        *field = nullptr;
    }
}

const EnvSettings& EnvDefaultSettings() {
    static const EnvSettings defaults = mapenv::MakeDefaults();
    return defaults;
}

void EnvSetDetailScale(float scale) {
    // Takes effect at the next EnvUpdate, which compares it with appliedDetailScale. A scale of
    // 0.05 is raised to 0.1.
    mapenv::s_detailScale = scale < mapenv::MIN_DETAIL_SCALE ? mapenv::MIN_DETAIL_SCALE : scale;
}
float EnvGetDetailScale() { return mapenv::s_detailScale; }

// ------------------------------------------------------------ lifecycle

CEnvironment* EnvCreateDefault(const MapRect& rect) {
    CEnvironment* env = new CEnvironment{};
    // The default settings have no names, so this copy needs no references.
    env->global.settings = EnvDefaultSettings();
    mapenv::Attach(env, rect, nullptr, nullptr);
    return env;
}

// names is a run of zero-terminated strings closed by an empty one; their order gives the indices
// the chunk uses. Returns null for missing or malformed data.
CEnvironment* EnvLoad(const MapRect& rect, unsigned bytes, const void* data, const char16_t* names,
                      CTerrain* terrain, CMapWater* water) {
    using namespace mapenv;
    if (!data)
        return nullptr;
    CEnvironment* env = new CEnvironment{};
    ChunkImport import(data, bytes);
    for (const char16_t* p = names; p && *p; p += std::char_traits<char16_t>::length(p) + 1)
        import.names.Add(p);
    if (!import.Read(env)) {
        // Attach has not run yet, so there are no lights, sky, clouds or applied names to take
        // down, only what Read built.
        FreeContents(env);
        delete env;
        return nullptr;
    }
    // Runs after the read because the partition needs the final centres and radii.
    Attach(env, rect, terrain, water);
    return env;
}

void EnvDestroy(CEnvironment* env) {
    ASSERT_TEXT(env, "env");
    // Must come before FreeContents: it puts the saved settings back into the global ones, whose
    // names are then released there.
    EnvFireworksStop(env);
    EnvSettingsReleaseNames(&env->applied);
    mapenv::FreeContents(env);
    EnvSkyDestroy(&env->sky);
    EnvLightsDestroy(&env->light);
    EnvCloudsDestroy(&env->clouds);
    delete env;
    // The device would otherwise keep the haze of the map that is gone.
    if (GrDeviceExists()) {
        const uint32_t color = 0;
        GrDeviceSetHaze(nullptr, &color, 0, 0);
        GrDeviceSetHazeHeight(nullptr, 0, 0);
    }
    PostProcResetParams();
}

// ------------------------------------------------------------ blending

bool EnvLocalWeight(const EnvLocal& local, float x, float y, float* weight) {
    // With polygon points the area is the polygon and the circle is not consulted. When the
    // position is outside, the result is false and *weight is not written.
    const EnvSettings& s = local.settings;
    const unsigned n = local.polygon.Count();
    if (n) {
        // Counts upward crossings on one side against downward ones on the other; any non-zero sum
        // is inside, so the corners may run in either direction.
        int winding = 0;
        float nearest = INFINITY;
        for (unsigned i = 0; i < n; ++i) {
            // The modulo joins the last corner to the first.
            const CVector2 a = local.polygon[i], b = local.polygon[(i + 1) % n];
            // The side counts only from a cross product of 1 or more either
            // way (it is truncated toward zero).
            const double cross = double(b.x - a.x) * (y - a.y) - double(x - a.x) * (b.y - a.y);
            const int side = cross >= 1 ? 1 : cross <= -1 ? -1 : 0;
            // Each test includes an edge's lower end and leaves out its upper one, so a corner
            // shared by two rising edges is counted once.
            if (a.y <= y && y < b.y && side > 0)
                ++winding;
            else if (b.y <= y && y < a.y && side < 0)
                --winding;
            // The squared distance to the edge.
            const float ex = b.x - a.x, ey = b.y - a.y;
            const float length = ex * ex + ey * ey;
            // Position of the closest point along the edge, held to its ends. An edge of length
            // zero uses its start point.
            float t = length > 0 ? ((x - a.x) * ex + (y - a.y) * ey) / length : 0;
            t = std::fmin(1.0f, std::fmax(0.0f, t));
            const float dx = a.x + t * ex - x, dy = a.y + t * ey - y;
            nearest = std::fmin(nearest, dx * dx + dy * dy);
        }
        // Inside, the weight grows from 0 at the border to 1 at the inner distance, as a ratio of
        // squares: 50 units from the edge with an innerSq of 10000 gives 2500 / 10000 = 0.25.
        if (!winding)
            return false;
        *weight = s.innerSq == 0 ? 1.0f : std::fmin(1.0f, nearest / s.innerSq);
        return true;
    }
    // The circle fades by squares as well. With inner 100, outer 200 and a distance of 150, the
    // weight is (40000 - 22500) / (40000 - 10000), about 0.58.
    const float dx = x - s.centreX, dy = y - s.centreY;
    const float r2 = dx * dx + dy * dy;
    if (r2 > s.outerSq)
        return false;
    // A circle without a fade band (inner = outer) is whole up to its rim.
    if (r2 < s.innerSq || s.outerSq <= s.innerSq)
        *weight = 1.0f;
    else
        *weight = (s.outerSq - r2) / (s.outerSq - s.innerSq);
    return true;
}

// Numbers are averaged by weight; things that have no average, such as textures, are taken from
// the strongest local that sets them. The names in out are borrowed, so a caller that keeps them
// must acquire them.
void EnvBlend(CEnvironment* env, const CVector3& focus, EnvSettings* out) {
    using namespace mapenv;
    // Kept between calls to reuse its memory, which also means that two blends must not run at
    // once.
    static CArray<void*> s_found{16};
    s_found.Clear();
    CPartitionRect cells;
    env->partition.GetCellRect(&cells, CRect{focus.x, focus.y, focus.x + QUERY_SIZE, focus.y + QUERY_SIZE});
    // An empty cell range leaves s_found empty, and the result is then made of the global settings
    // alone.
    if (cells.x1 > cells.x0 && cells.y1 > cells.y0) {
        env->partition.Query(cells);
        env->partition.Collect(&s_found);
    }
    env->clouds.selection.Clear();
    env->sky.selection.Clear();

    const EnvSettings& global = env->global.settings;
    const EnvLocal* best[3] = {&env->global, &env->global, &env->global};  // cloud, sky, water
    // Starting below zero lets a local of weight 0 still win over the global settings. On equal
    // weights the first one found stays.
    float bestWeight[3] = {-1.0f, -1.0f, -1.0f};
    const uint32_t bestFlags[3] = {ENV_FLAG_CLOUD, ENV_FLAG_SKY, ENV_FLAG_WATER};
    Sums sums;
    float total = 0;
    for (void* object : s_found) {
        const EnvLocal* local = static_cast<const EnvLocal*>(object);
        float w;
        // A template is skipped here even where its area covers the focus; its settings only serve
        // as a source for EnvFade.
        if (!EnvLocalWeight(*local, focus.x, focus.y, &w) || (local->tag && local->tag->isTemplate))
            continue;
        const EnvSettings& s = local->settings;
        for (unsigned k = 0; k < 3; ++k)
            if ((s.flags & bestFlags[k]) && w > bestWeight[k]) {
                best[k] = local;
                bestWeight[k] = w;
            }
        SelectionAdd(&env->clouds.selection, s.flags & ENV_FLAG_CLOUD ? local->index : -1, w);
        SelectionAdd(&env->sky.selection, s.flags & ENV_FLAG_SKY ? local->index : -1, w);
        sums.Add(s, global, w);
        total += w;
    }
    // The global settings fill whatever the locals leave below 1: a single local at 0.25 is joined
    // by 0.75 of global. Locals adding up to more push the global out and are scaled down: 1.0 and
    // 0.5 divide by 1.5 and become 0.67 and 0.33.
    float divisor = 1.0f;
    if (total < 1.0f) {
        sums.Add(global, global, 1.0f - total);
        SelectionAdd(&env->clouds.selection, -1, 1.0f - total);
        SelectionAdd(&env->sky.selection, -1, 1.0f - total);
    } else {
        divisor = total;
        for (EnvSelection& e : env->clouds.selection)
            e.weight /= total;
        for (EnvSelection& e : env->sky.selection)
            e.weight /= total;
    }
    auto mean = [divisor](float* values, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            values[i] /= divisor;
    };
    mean(sums.post, 6);
    mean(sums.haze, 7);
    mean(sums.light, 8);
    mean(sums.sky, 6);
    for (double& value : sums.water)
        value /= divisor;
    mean(sums.waterColors, 8);
    mean(sums.wind, 4);

    // What is not overwritten below stays global: the extra texture, the sun angle, and the sky's
    // gradient and two cloud textures.
    EnvSettings s = global;
    s.cloud = best[0]->settings.cloud;
    s.post.effect1 = sums.post[0];
    s.post.effect8b = sums.post[1];
    s.post.effect8a = sums.post[2];
    EnvColorToBytes(sums.post + 3, s.post.effect8Bgr);
    EnvColorToBytes(sums.haze, s.haze.bgr);
    s.haze.nearDistance = sums.haze[3];
    s.haze.farDistance = sums.haze[4];
    s.haze.heightLow = sums.haze[5];
    s.haze.heightHigh = sums.haze[6];
    EnvColorToBytes(sums.light, s.light.secondaryBgr);
    s.light.secondaryIntensity = sums.light[3];
    EnvColorToBytes(sums.light + 4, s.light.sunBgr);
    s.light.sunIntensity = sums.light[7];
    s.sky.domeScale = sums.sky[0];
    s.sky.hazeOffset = sums.sky[1];
    s.sky.hazeHeight = sums.sky[2];
    s.sky.scroll1 = sums.sky[3];
    s.sky.scroll2 = sums.sky[4];
    s.sky.sunSize = sums.sky[5];
    s.sky.sunTexture = best[1]->settings.sky.sunTexture;
    const EnvWaterGroup& water = best[2]->settings.water;
    s.water.kind = water.kind;
    s.water.flags = water.flags;
    // Taken whole from the strongest water, so the level jumps between locals rather than sliding.
    s.water.values[0] = water.values[0];
    // A local's water may come without textures; the global's then stand in.
    s.water.textureA = water.textureA ? water.textureA : global.water.textureA;
    s.water.textureB = water.textureB ? water.textureB : global.water.textureB;
    // Rounding can carry a mean of very large floats slightly past FLT_MAX, and converting such a
    // double to float is undefined, so it is clamped first.
    for (unsigned i = 0; i < 9; ++i)
        s.water.values[i + 1] = float(std::clamp(sums.water[i], -double(FLT_MAX), double(FLT_MAX)));
    s.water.colorA = ColorToWord(sums.waterColors);
    s.water.colorB = ColorToWord(sums.waterColors + 4);
    s.wind = {sums.wind[0], sums.wind[1], sums.wind[2], sums.wind[3]};
    *out = s;
}

// Runs once per frame. The comparisons below depend on env->applied still holding the previous
// frame's settings, so it is replaced only at the end.
void EnvUpdate(CEnvironment* env, CMapWater* water, float elapsed, const CVector3& focus,
               const CVector3& viewDirection) {
    using namespace mapenv;
    ASSERT_TEXT(env, "env");
    if (env->fireworks)
        EnvFireworksUpdate(env->fireworks, elapsed, focus, viewDirection);
    EnvSettings s;
    EnvBlend(env, focus, &s);
    const EnvSettings& applied = env->applied;

    PostProcSetEffect1Base(s.post.effect1, 0);
    const uint32_t effect8 = 0xFF000000u | uint32_t(s.post.effect8Bgr[2]) << 16 |
                             uint32_t(s.post.effect8Bgr[1]) << 8 | s.post.effect8Bgr[0];
    PostProcSetEffect8Base(s.post.effect8a, effect8, s.post.effect8b);
    PostProcUpdate(elapsed);

    if (GrDeviceExists()) {
        // The detail scale is part of the test because it multiplies the far distance: 15000 at
        // scale 0.5 is sent as 7500. The near distance is sent unscaled.
        if (s_detailScale != env->appliedDetailScale || std::memcmp(s.haze.bgr, applied.haze.bgr, 3) ||
            s.haze.nearDistance != applied.haze.nearDistance || s.haze.farDistance != applied.haze.farDistance) {
            const uint32_t color = HazeArgb(s.haze);
            GrDeviceSetHaze(nullptr, &color, s.haze.nearDistance, s.haze.farDistance * s_detailScale);
        }
        if (s.haze.heightLow != applied.haze.heightLow || s.haze.heightHigh != applied.haze.heightHigh)
            GrDeviceSetHazeHeight(nullptr, -s.haze.heightLow, -s.haze.heightHigh);
    }

    // A gusting wind changes each frame and is always sent again; a steady one only when its
    // settings differ. The clock stands still otherwise.
    if (s.wind.gust > 0 || std::memcmp(&s.wind, &applied.wind, sizeof s.wind)) {
        s_windClock += elapsed;
        const float t = float(s_windClock);
        // Two sines of different rates make a horizontal direction that wanders without an obvious
        // repeat.
        CVector3 g{std::sin(2.223f * t), std::sin(3.223f * t + 0.1243123f), 0};
        const float gl = g.x * g.x + g.y * g.y;
        if (gl > 0)
            g = g * (1.0f / FastSqrt(gl));
        const float cp = std::cos(s.wind.pitch);
        const CVector3 b{std::cos(s.wind.yaw) * cp, std::sin(s.wind.yaw) * cp, std::sin(s.wind.pitch)};
        // Clouds and water get the steady direction; the gusts reach only the models.
        env->windDirection = b;
        // A gust of 0 keeps the steady direction and 1 follows the wandering one entirely. The mix
        // is brought back to unit length so that gusts turn the wind without changing its speed.
        CVector3 v = b + (g - b) * s.wind.gust;
        const float vl = v.x * v.x + v.y * v.y + v.z * v.z;
        if (vl > 0)
            v = v * (1.0f / FastSqrt(vl));
        ModelSetWind(v * s.wind.speed);
    }

    EnvCloudsUpdate(env, elapsed, env->windDirection);
    // Comes before the water update, which asks the lights for their sun direction.
    EnvLightsUpdate(&env->light, viewDirection, applied.light, s.light);
    EnvSkyUpdate(env, elapsed, s);

    if (water) {
        if (s.water.textureA != applied.water.textureA)
            MapWaterSetTextureA(water, s.water.textureA);
        if (s.water.textureB != applied.water.textureB)
            MapWaterSetTextureB(water, s.water.textureB);
        MapWaterUpdate(water, elapsed, focus, EnvLightsGetSunDirection(&env->light), SunColor(s.light),
                       WaterValues(s, env->windDirection), &env->reflectionNeeded);
    }

    // Acquire first, then release: most names are likely in both settings, and the other order
    // could drop the last reference to one still in use.
    EnvSettingsAcquireNames(&s);
    EnvSettingsReleaseNames(&env->applied);
    env->applied = s;
    env->appliedDetailScale = s_detailScale;
}

// The sky is drawn from the applied settings, so it shows the state of the last EnvUpdate.
void EnvRender(CEnvironment* env, const CVector3& eye, CArray<HHandle>* renderList) {
    ASSERT_TEXT(env, "env");
    EnvCloudsRender(&env->clouds, eye, env->rect, renderList);
    EnvSkyRender(&env->sky, env->applied.sky, renderList);
    if (env->fireworks)
        EnvFireworksRender(env->fireworks, renderList);
}

// ------------------------------------------------------------ queries

uint32_t EnvGetHazeColor(const CEnvironment* env) { return mapenv::HazeArgb(env->applied.haze); }

float EnvGetViewDistance(const CEnvironment* env) {
    const float scale = env->appliedDetailScale;
    // Above scale 1 another half of the far distance is added: 15000 at scale 2 gives 15000 * 2.5
    // = 37500, while at scale 1 it stays 15000.
    return env->applied.haze.farDistance * (scale > 1.0f ? scale + 0.5f : scale);
}

float EnvGetWaterLevel(const CEnvironment* env) { return env->applied.water.values[0]; }
uint32_t EnvGetWaterFlags(const CEnvironment* env) { return env->applied.water.flags; }
int32_t EnvGetWaterKind(const CEnvironment* env) { return env->applied.water.kind; }
bool EnvIsReflectionNeeded(const CEnvironment* env) { return env->reflectionNeeded != 0; }

void EnvGetLight(const CEnvironment* env, unsigned kind, EnvLightGroup* out) {
    // Kind 0 is the blend last applied; kind 1 is the global light as stored, without locals but
    // with any change the fireworks made. Another kind leaves out unwritten.
    switch (kind) {
    case 0:
        *out = env->applied.light;
        return;
    case 1:
        *out = env->global.settings.light;
        return;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'type'");
    }
}

CVector3 EnvGetSunDirection(const CEnvironment* env) { return EnvLightsGetSunDirection(&env->light); }
// A speed of 500 gives 0.625.
float EnvGetWindSway(const CEnvironment* env) { return env->applied.wind.speed * mapenv::WIND_SWAY_SCALE; }
void EnvSetLightZone(CEnvironment* env, unsigned zone) { EnvLightsSetZone(&env->light, zone); }

// ------------------------------------------------------------ game requests

void EnvFade(CEnvironment* env, uint32_t fromTag, uint32_t toTag, float) {
    // Copies the target's groups over the source's settings at once. The source stays changed
    // afterwards, and the target is left as it was.
    auto to = env->tags.find(toTag);
    if (to == env->tags.end()) {
        LogMsg(2, "EnvFade() could not find tagged environment %u", toTag);
        return;
    }
    // The target must be a local environment: the global one is no source
    // of settings to fade to.
    if (to->second->index < 0) {
        LogMsg(2, "EnvFade() could not find tagged environment %u", toTag);
        return;
    }
    auto from = env->tags.find(fromTag);
    // An unknown fromTag falls back to the global settings. When both tags are the same there is
    // nothing to copy.
    if (from == env->tags.end() || from->second != to->second) {
        EnvSettings* source = from == env->tags.end() || from->second->index < 0
                                  ? &env->global.settings
                                  : &env->envArray[unsigned(from->second->index)]->settings;
        mapenv::CopyGroups(source, env->envArray[unsigned(to->second->index)]->settings);
    }
    // Set even when nothing was copied.
    env->clouds.changed = true;
    env->sky.changed = true;
}

void EnvFireworksStart(CEnvironment* env, const char16_t* const textures[4], const char16_t* skyTexture,
                       const char16_t* soundName, unsigned paletteChoice) {
    // A second start is ignored; going on would overwrite the saved settings with the night ones.
    if (env->fireworks)
        return;
    env->fireworks = EnvFireworksCreate(textures, soundName, paletteChoice);
    env->saved = env->global.settings;
    // Saved and global settings now share name pointers, so each needs its own references.
    EnvSettingsAcquireNames(&env->saved);
    // Only the global settings turn to night. Locals keep their own groups, so the effect shows
    // where the global ones have weight.
    EnvSettings& g = env->global.settings;
    g.light.secondaryBgr[0] = 0x76;
    g.light.secondaryBgr[1] = 0x74;
    g.light.secondaryBgr[2] = 0x69;
    g.light.secondaryIntensity = 0.2f;
    g.light.sunBgr[0] = 0xFF;
    g.light.sunBgr[1] = 0x7F;
    g.light.sunBgr[2] = 0x76;
    const uint32_t nightSun = 0x3F65666B;  // 0.896094
    std::memcpy(&g.light.sunIntensity, &nightSun, 4);
    std::memset(g.haze.bgr, 0, 3);
    g.post.effect1 = 0.6f;
    g.sky.hazeHeight = 1.0f;
    g.sky.sunSize = 0.0f;
    // Gives up the global's references only; env->saved still holds its own, so both textures can
    // come back at the stop.
    EnvNameRelease(g.sky.cloud1);
    EnvNameRelease(g.sky.cloud2);
    g.sky.cloud1 = g.sky.cloud2 = nullptr;
    env->sky.changed = true;
    if (env->sky.created)
        EnvSkyPreloadTexture(&env->sky, skyTexture);
}

void EnvFireworksStop(CEnvironment* env) {
    if (env->fireworks) {
        EnvFireworksDestroy(env->fireworks);
        env->fireworks = nullptr;
        // Drops the night settings' names before they are overwritten. The saved references then
        // pass to the global settings without a new acquire, and clearing env->saved leaves them
        // with one owner.
        EnvSettingsReleaseNames(&env->global.settings);
        env->global.settings = env->saved;
        env->saved = {};
    }
    // Set also when no fireworks were running.
    env->sky.changed = true;
}
