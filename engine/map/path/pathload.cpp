// The Path chunk: loading its bloated form into a path state, and the bloat
// step from the stripped form.
//
// Bloated chunk: a 12-byte header (magic, type 12, sequence), then records
// of {byte tag, u32 size, payload}: 7 start points (skipped), 8 the pathing
// maps (ten records each), 12 the prop of each pathing map, 13 the obstacle
// grid, 14 the checksum and changed flag, 255 the end. A record's size only
// bounds its payload; the payload's length comes from its counts.
//
// What the loader refuses, each with a log line and no path state: a short
// or mistagged record; a count whose records cannot fit in the bytes left
// (checked before anything is sized, in 64 bits); any neighbour, node,
// vertex, sink, reference or portal index beyond its array; a portal run
// beyond the references or a target map beyond the maps; a non-finite
// coordinate, a trapezoid upside down or with a side crossed; a root type
// other than 0-2; a portal key paired twice; the fast-save sequence; more
// prop entries than pathing maps.
#include <bit>
#include <cmath>
#include <unordered_map>

#include "base/rtl/byteappend.h"
#include "base/rtl/bytes.h"
#include "base/rtl/crc.h"
#include "base/rtl/log.h"
#include "base/rtl/handle.h"
#include "engine/map/mapfile.h"
#include "engine/map/path/pathbuild.h"
#include "engine/map/path/pathint.h"

namespace {

// The numbers are not the order in the chunk. Within one pathing map the loader expects 0, 11, 1,
// 2, 3, 4, 5, 6, 10, 9; after the last map come 12, 13, 14 and 255.
enum : uint8_t {
    PATH_TAG_COUNTS = 0,
    PATH_TAG_VERTICES = 1,
    PATH_TAG_TRAPEZOIDS = 2,
    PATH_TAG_ROOT = 3,
    PATH_TAG_XNODES = 4,
    PATH_TAG_YNODES = 5,
    PATH_TAG_SINKS = 6,
    PATH_TAG_START = 7,
    PATH_TAG_MAPS = 8,
    PATH_TAG_PORTALS = 9,
    PATH_TAG_REFS = 10,
    PATH_TAG_SEEDS = 11,
    PATH_TAG_PROPS = 12,
    PATH_TAG_OBSTACLES = 13,
    PATH_TAG_CHECKSUM = 14,
    PATH_TAG_END = 255,
};

constexpr unsigned PATH_RECORD_HEAD = 5;  // byte tag, u32 size
// The counts record and the nine after it. Ten bare heads make 50 bytes, the least a pathing map
// can take, which PathLoad uses to bound the map count.
constexpr unsigned PATH_MAP_RECORDS = 10;

// The loader of one chunk: its reader, the state it fills, and the reason
// it failed (logged once by PathLoad).
struct PathLoader {
    PathLoader(const void* bytes, uint32_t length, PathStaticData* staticData)
        : r(bytes, length), data(staticData) {}

    CByteReader r;
    // Not owned: PathLoad deletes it on failure or hands it to the PathState on success.
    PathStaticData* data;
    const char* why = nullptr;
    size_t recordEnd = 0;  // the end of the current record's payload
    // Runs on from map to map, so an id is unique in the whole chunk. Its final value becomes
    // trapezoidCount, from which PathStateSize sizes the search arrays.
    uint32_t nextTrapezoidId = 0;
    uint32_t nextNodeId = 1;
    // Portals met so far, by map index << 16 | pair id. The pointers stay good because data->map
    // and a map's portals are sized once, before any portal is entered.
    std::unordered_map<uint32_t, PathPortal*> pairs;

    // Keeps the first reason and puts the reader in error. Callers such as Point and the node
    // loops may therefore ignore a failure and carry on: the next RecordDone sees the error,
    // returns false and leaves the first reason in place.
    bool Fail(const char* reason) {
        if (!why)
            why = reason;
        r.Fail();
        return false;
    }
    // The next record head carries tag and its payload fits in the chunk.
    bool Record(uint8_t tag) {
        const uint8_t got = r.U8();
        const uint32_t size = r.U32();
        if (r.Error())
            return Fail("a record head runs past the end");
        if (got != tag)
            return Fail("a record has the wrong tag");
        if (size > r.Remaining())
            return Fail("a record runs past the end");
        // Kept for RecordDone to compare with. The reader is not moved there afterwards: the next
        // head is read right where the payload's own counts ended.
        recordEnd = r.Offset() + size;
        return true;
    }
    // The payload read so far stayed inside its record.
    bool RecordDone() {
        if (r.Error())
            return Fail("a payload runs past the end");
        if (r.Offset() > recordEnd)
            return Fail("a payload runs past its record");
        return true;
    }
    // count records of `bytes` each fit in what is left of the chunk.
    bool Fits(uint64_t count, uint64_t bytes) {
        // The product is taken in 64 bits: a 32-bit count times a small record size cannot wrap
        // there.
        if (count * bytes > r.Remaining())
            return Fail("a count is larger than the chunk");
        return true;
    }
    bool Finite(float f) {
        if (!std::isfinite(f))
            return Fail("a coordinate is not finite");
        return true;
    }
    // Does not report a bad coordinate to its caller; the failed reader carries it to the
    // RecordDone that follows the loop.
    CVector2 Point() {
        CVector2 p;
        p.x = r.F32();
        p.y = r.F32();
        Finite(p.x);
        Finite(p.y);
        return p;
    }

    bool Map(uint32_t index, PathMap* map);
    PathNodeBase* Node(PathMap* map, uint32_t index);
    bool Props();
};

// Turns a stored node index into a pointer. The three kinds share one number space, so the ranges
// are tried from the highest base down, and an index past the count of its own kind is refused.
// Null is returned both for "no node" and for a bad index; the reader's error state tells them
// apart.
PathNodeBase* PathLoader::Node(PathMap* map, uint32_t index) {
    if (index == PATH_NO_INDEX)
        return nullptr;
    if (index >= FIRST_SINK_NODE_INDEX) {
        if (index - FIRST_SINK_NODE_INDEX < map->sinkNodes.Count())
            return &map->sinkNodes[index - FIRST_SINK_NODE_INDEX];
    } else if (index >= FIRST_Y_NODE_INDEX) {
        if (index - FIRST_Y_NODE_INDEX < map->yNodes.Count())
            return &map->yNodes[index - FIRST_Y_NODE_INDEX];
    } else if (index - FIRST_X_NODE_INDEX < map->xNodes.Count()) {
        return &map->xNodes[index - FIRST_X_NODE_INDEX];
    }
    Fail("a node index is out of range");
    return nullptr;
}

bool PathLoader::Map(uint32_t index, PathMap* map) {
    // Counts: every array is checked against the bytes left before any is
    // sized.
    if (!Record(PATH_TAG_COUNTS))
        return false;
    uint32_t n[8];
    for (uint32_t& c : n)
        c = r.U32();
    if (!RecordDone())
        return false;
    const uint32_t seeds = n[0], vertices = n[1], traps = n[2], xs = n[3], ys = n[4], sinks = n[5],
                   portals = n[6], refs = n[7];
    // Bytes per element as read below: a trapezoid is 4 neighbours * 4 + 2 portals * 2 + 6 floats
    // * 4 = 44, an X node 16, a Y node 12, a portal 4 * 2 + 1 = 9. The tail is nine record heads
    // and the root type byte. In 32 bits 0x20000000 vertices * 8 would wrap to 0 and pass.
    const uint64_t need = uint64_t(seeds) * 8 + uint64_t(vertices) * 8 + uint64_t(traps) * 44 +
                          uint64_t(xs) * 16 + uint64_t(ys) * 12 + uint64_t(sinks) * 4 +
                          uint64_t(refs) * 4 + uint64_t(portals) * 9 +
                          (PATH_MAP_RECORDS - 1) * PATH_RECORD_HEAD + 1;
    if (!Fits(need, 1))
        return false;
    // The arrays get their final size here, before any address is taken. Neighbours, children,
    // sinks, references and portal pairs point at elements, so resizing one of these arrays later
    // would leave them dangling.
    map->seeds.SetCount(seeds);
    // Needed only while loading: the nodes copy the coordinates they name, so nothing points into
    // this array after the return.
    CArray<CVector2> vertex;
    vertex.SetCount(vertices);
    map->trapezoids.SetCount(traps);
    map->xNodes.SetCount(xs);
    map->yNodes.SetCount(ys);
    map->sinkNodes.SetCount(sinks);
    map->portalRefs.SetCount(refs);
    map->portals.SetCount(portals);

    if (!Record(PATH_TAG_SEEDS))
        return false;
    for (CVector2& p : map->seeds)
        p = Point();
    if (!RecordDone() || !Record(PATH_TAG_VERTICES))
        return false;
    for (CVector2& p : vertex)
        p = Point();
    if (!RecordDone() || !Record(PATH_TAG_TRAPEZOIDS))
        return false;
    for (PathTrapezoid& t : map->trapezoids) {
        t.id = nextTrapezoidId++;
        for (PathTrapezoid** side : {&t.above[0], &t.above[1], &t.below[0], &t.below[1]}) {
            const uint32_t i = r.U32();
            // The index is tested before it becomes an address. PATH_NO_INDEX means there is no
            // neighbour on that side and is stored as null.
            if (i != PATH_NO_INDEX && i >= traps)
                return Fail("a trapezoid's neighbour is out of range");
            *side = i == PATH_NO_INDEX ? nullptr : &map->trapezoids[i];
        }
        t.portalLeft = r.U16();
        t.portalRight = r.U16();
        if ((t.portalLeft != PATH_NO_PORTAL && t.portalLeft >= portals) ||
            (t.portalRight != PATH_NO_PORTAL && t.portalRight >= portals))
            return Fail("a trapezoid's portal is out of range");
        t.yTop = r.F32();
        t.yBottom = r.F32();
        t.xTopLeft = r.F32();
        t.xTopRight = r.F32();
        t.xBottomLeft = r.F32();
        t.xBottomRight = r.F32();
        for (float f : {t.yTop, t.yBottom, t.xTopLeft, t.xTopRight, t.xBottomLeft, t.xBottomRight})
            if (!Finite(f))
                return false;
        // Equal values pass, so a top or bottom edge may shrink to a point and give a triangle. Y
        // grows upwards: yTop must not be less than yBottom.
        if (!(t.yTop >= t.yBottom) || !(t.xTopRight >= t.xTopLeft) ||
            !(t.xBottomRight >= t.xBottomLeft))
            return Fail("a trapezoid is not a trapezoid");
    }
    if (!RecordDone() || !Record(PATH_TAG_ROOT))
        return false;
    // Gives only the kind of the root. The node itself is picked after all three node arrays have
    // been read.
    const uint8_t rootType = r.U8();
    if (!RecordDone())
        return false;
    if (rootType > SINK_NODE)
        return Fail("the root type is not a node type");

    if (!Record(PATH_TAG_XNODES))
        return false;
    // Children may name nodes of any kind: every node gets its id and type
    // first (ids in X, Y, sink order), then the children are resolved.
    for (PathXNode& x : map->xNodes)
        x.type = X_NODE, x.id = nextNodeId++;
    for (PathYNode& y : map->yNodes)
        y.type = Y_NODE, y.id = nextNodeId++;
    for (PathSinkNode& s : map->sinkNodes)
        s.type = SINK_NODE, s.id = nextNodeId++;
    for (PathXNode& x : map->xNodes) {
        const uint32_t a = r.U32(), b = r.U32();
        // Stops on a short payload before the vertex indices are judged, and also on a bad child
        // of the previous node, since Node reports that through the reader. RecordDone then
        // returns false.
        if (r.Error())
            return RecordDone();
        if (a >= vertices || b >= vertices)
            return Fail("an X node's vertex is out of range");
        x.origin = vertex[a];
        // The edge from vertex a to vertex b, not scaled to unit length: a = (10, 100) and b =
        // (10, 0) give (0, -100).
        x.direction = {vertex[b].x - vertex[a].x, vertex[b].y - vertex[a].y};
        x.left = Node(map, r.U32());
        x.right = Node(map, r.U32());
    }
    if (!RecordDone() || !Record(PATH_TAG_YNODES))
        return false;
    for (PathYNode& y : map->yNodes) {
        const uint32_t v = r.U32();
        if (r.Error())
            return RecordDone();
        if (v >= vertices)
            return Fail("a Y node's vertex is out of range");
        y.vertex = vertex[v];
        y.above = Node(map, r.U32());
        y.below = Node(map, r.U32());
    }
    if (!RecordDone() || !Record(PATH_TAG_SINKS))
        return false;
    for (PathSinkNode& s : map->sinkNodes) {
        const uint32_t t = r.U32();
        // With no trapezoids every index is out of range, so a sink is refused too. A reader
        // already in error is reported as a short payload and not as a bad index.
        if (t >= traps)
            return r.Error() ? RecordDone() : Fail("a sink's trapezoid is out of range");
        s.trapezoid = &map->trapezoids[t];
    }
    if (!RecordDone())
        return false;
    // Indexed by rootType, so the order must match the X, Y, sink values of the node type. The
    // root is the first node of its kind; if there is none, map->root is left as it was.
    const uint32_t rootCount[] = {xs, ys, sinks};
    if (rootCount[rootType])
        map->root = rootType == X_NODE   ? static_cast<PathNodeBase*>(&map->xNodes[0])
                    : rootType == Y_NODE ? static_cast<PathNodeBase*>(&map->yNodes[0])
                                         : &map->sinkNodes[0];

    if (!Record(PATH_TAG_REFS))
        return false;
    for (PathTrapezoid*& ref : map->portalRefs) {
        const uint32_t t = r.U32();
        if (t >= traps)
            return r.Error() ? RecordDone() : Fail("a portal reference is out of range");
        ref = &map->trapezoids[t];
    }
    if (!RecordDone() || !Record(PATH_TAG_PORTALS))
        return false;
    for (PathPortal& p : map->portals) {
        const uint16_t count = r.U16(), first = r.U16(), target = r.U16(), pairId = r.U16();
        p.flags = r.U8();
        if (r.Error())
            return RecordDone();
        // Both are 16-bit, so their sum in 32 bits cannot wrap. With one reference, first 0 and
        // count 2 is refused.
        if (uint32_t(first) + count > refs)
            return Fail("a portal's run is beyond its references");
        // data->map already has its full count while the maps are loaded one by one, so a portal
        // may name a map that has not been read yet.
        if (target >= data->map.Count())
            return Fail("a portal's target map is out of range");
        p.map = uint16_t(index);
        p.targetMap = target;
        p.count = count;
        // Without references there is no element 0 to take the address of. The run check above has
        // then already forced count and first to 0.
        p.first = refs ? &map->portalRefs[0] + first : nullptr;
        p.pair = nullptr;
        // Looks up the partner under the target's map index, while a portal is entered under its
        // own. Map 0's portal to map 1 with id 7 finds nothing at 0x10007 and is entered at
        // 0x00007; map 1's portal to map 0 with id 7 finds it there, and both are linked. A portal
        // without a partner keeps a null pair and is not an error.
        auto other = pairs.find(uint32_t(target) << 16 | pairId);
        if (other != pairs.end()) {
            if (other->second->pair)
                return Fail("a portal key is paired twice");
            other->second->pair = &p;
            p.pair = other->second;
        }
        // The index fits the upper half because PathLoad refuses more than 0xFFFF maps. If the key
        // is already taken, emplace leaves the earlier portal in place.
        pairs.emplace(index << 16 | pairId, &p);
    }
    return RecordDone();
}

// Each pathing map from 1 takes its prop and the layer it is of that prop:
// the count of directly preceding maps of the same prop. Maps beyond the
// table keep prop -1, layer -1.
bool PathLoader::Props() {
    if (!Record(PATH_TAG_PROPS))
        return false;
    const uint16_t count = r.U16();
    if (!Fits(count, 2))
        return false;
    if (count > data->map.Count())
        return Fail("the prop table is longer than the pathing maps");
    int32_t previous = -1, layer = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t prop = r.U16();
        if (i == 0)
            continue;  // the ground
        // For the table 0, 5, 5, 9 maps 1 to 3 get layers 0, 1, 0. Only a direct run counts: in 0,
        // 5, 9, 5 the last map starts again at layer 0.
        layer = i > 1 && prop == previous ? layer + 1 : 0;
        previous = prop;
        data->map[i].prop = prop;
        data->map[i].layer = layer;
        // Prop in the upper half, layer in the lower. The list stays sorted by this key, because
        // FindSorted also gives the place to insert at. When a prop comes back after another one,
        // its key is already there and the first map keeps it.
        const uint32_t key = uint32_t(prop) << 16 | uint32_t(layer);
        unsigned at;
        if (!data->propLayers.FindSorted(key, &at))
            data->propLayers.Insert(at, PathPropLayer{key, i});
    }
    return RecordDone();
}

void ProgressPush(const PathProgress* progress, float cost) {
    if (progress && progress->push)
        progress->push(progress->arg, cost);
}

void ProgressPop(const PathProgress* progress) {
    if (progress && progress->pop)
        progress->pop(progress->arg);
}

// Runs the chunk's parts as seven steps in file order and stops after the first that fails. A
// failure logs one line, frees the half-filled static data and returns null; on success the new
// PathState owns that data.
PathState* PathLoad(const uint32_t guid[4], uint32_t length, const void* bytes,
                    const PathProgress* progress) {
    auto* data = new PathStaticData;
    for (unsigned i = 0; i < 4; ++i)
        data->guid[i] = guid ? guid[i] : 0;
    PathLoader ld(bytes, length, data);
    // Progress share of each step, adding up to 1: the pathing maps take 0.9 and the prop table
    // 0.1.
    static const float s_weights[7] = {0, 0, 0.9f, 0.1f, 0, 0, 0};
    bool ok = true;
    for (unsigned step = 0; step < 7 && ok; ++step) {
        ProgressPush(progress, s_weights[step]);
        switch (step) {
        case 0: {
            const uint32_t magic = ld.r.U32(), type = ld.r.U32(), sequence = ld.r.U32();
            if (ld.r.Error() || magic != PATH_CHUNK_MAGIC || type != PATH_CHUNK_TYPE)
                ok = ld.Fail("the header is not a Path chunk's");
            else if (sequence == PATH_SEQUENCE_FAST_SAVE)
                ok = ld.Fail("the chunk is a fast save");
            break;
        }
        case 1: {
            // The tag is read but not compared, and the payload is passed over by its size, so its
            // content has no effect on the result.
            ld.r.U8();
            const uint32_t size = ld.r.U32();
            ok = ld.r.Skip(size) || ld.Fail("the start points run past the end");
            break;
        }
        case 2: {
            ok = ld.Record(PATH_TAG_MAPS);
            const uint32_t count = ok ? ld.r.U32() : 0;
            // Holds the count to 50 bytes a map before the array is sized, so 0xFFFFFFFF maps in a
            // small chunk allocate nothing.
            if (ok && !ld.Fits(count, PATH_MAP_RECORDS * PATH_RECORD_HEAD))
                ok = false;
            if (ok && count > 0xFFFF)
                ok = ld.Fail("more pathing maps than a portal can name");
            if (ok) {
                data->map.SetCount(count);
                // The order matters: trapezoid ids, node ids and open portal keys all carry over
                // from one map to the next.
                for (uint32_t i = 0; i < count && ok; ++i)
                    ok = ld.Map(i, &data->map[i]);
                data->trapezoidCount = ld.nextTrapezoidId;
            }
            break;
        }
        case 3: ok = ld.Props(); break;
        case 4:
            ok = ld.Record(PATH_TAG_OBSTACLES) &&
                 (PathObstacleGridRead(&ld.r, &data->obstacles) ||
                  ld.Fail("the obstacle grid is not sound")) &&
                 ld.RecordDone();
            break;
        case 5:
            ok = ld.Record(PATH_TAG_CHECKSUM);
            if (ok) {
                // The stored checksum is read past and not compared with anything. The byte after
                // it is what PathIsCurrent reports.
                ld.r.U32();
                data->changed = ld.r.U8() != 0;
                ok = ld.RecordDone();
            }
            break;
        case 6: ok = ld.Record(PATH_TAG_END); break;
        }
        // Reached by a failing step as well, since the loop tests ok only at its head, so pushes
        // and pops stay balanced.
        ProgressPop(progress);
    }
    if (!ok) {
        LogMsg(2, "Path: the Path chunk is not sound (%s at byte %u); the map has no pathing data",
               ld.why ? ld.why : "unknown", unsigned(ld.r.Offset()));
        delete data;
        return nullptr;
    }
    auto* path = new PathState;
    path->staticData = data;
    PathStateSize(path);
    return path;
}

// The bloated chunk's record writer.
struct PathChunkWriter {
    CArray<uint8_t>* out;
    void Bytes(const void* p, size_t n) { ByteAppend(out, p, n); }
    void U8(uint8_t v) { ByteAppendU8(out, v); }
    void U16(uint16_t v) { ByteAppendLe16(out, v); }
    void U32(uint32_t v) { ByteAppendLe32(out, v); }
    // Takes a finished payload because its size is written in front of it. PathStrip therefore
    // fills a separate array through a second writer and clears it between records.
    void Record(uint8_t tag, const CArray<uint8_t>& payload) {
        U8(tag);
        U32(payload.Count());
        Bytes(payload.Ptr(), payload.Count());
    }
};

}  // namespace

// Sizes and clears the working arrays: a flag word for each pathing map, a slot and a mark for
// each trapezoid. staticData must be set and complete first, as both counts come from it. A state
// without maps gets empty arrays.
void PathStateSize(PathState* path) {
    const PathStaticData* data = path->staticData;
    path->mapFlags.SetCount(data->map.Count());
    for (uint32_t& f : path->mapFlags)
        f = 0;
    path->slots.SetCount(data->trapezoidCount);
    for (PathNode*& s : path->slots)
        s = nullptr;
    path->marks.SetCount(data->trapezoidCount);
    for (uint8_t& m : path->marks)
        m = 0;
    path->nodeCache.Init(512);
    ASSERT_TEXT(!path->perturbCounter, "!perturbCounter");
}

// Makes a state with start points and no pathing maps. The points come as a flat run of floats,
// two to a point: 1, 2, 3, 4 gives (1, 2) and (3, 4). A null guid is stored as zeros.
PathState* PathCreate(const uint32_t guid[4], uint32_t startCount, const float* startPoints) {
    ASSERT_TEXT(!startCount || startPoints, "!startCount || startPoints");
    auto* data = new PathStaticData;
    for (unsigned i = 0; i < 4; ++i)
        data->guid[i] = guid ? guid[i] : 0;
    data->startPoints.SetCount(startCount);
    for (uint32_t i = 0; i < startCount; ++i)
        data->startPoints[i] = {startPoints[2 * i], startPoints[2 * i + 1]};
    auto* path = new PathState;
    path->staticData = data;
    PathStateSize(path);
    return path;
}

PathState* PathBloat(const uint32_t guid[4], uint32_t bloatDataLength, const void* bloatData,
                     const PathProgress* progress) {
    // Null data is accepted with length 0. The header read then fails and the result is null, so
    // callers must expect a null state.
    ASSERT_TEXT(bloatData || !bloatDataLength, "bloatData || !bloatDataLength");
    return PathLoad(guid, bloatDataLength, bloatData, progress);
}

void PathDestroy(PathState* path) {
    ASSERT_TEXT(path, "path");
    // The model handle and staticData are both reached through path, so path itself goes last.
    HandleCloseSafe(path->debugModel);
    delete path->staticData;
    delete path;
}

bool PathIsCurrent(const PathState* path) {
    return !path->staticData->changed;
}

// The stripped chunk holds the header, the start points, the checksum of
// the data last built and the end; its records are one tag byte each.
bool PathStrip(const PathBuildInputs* inputs, uint32_t stripDataLength, const void* stripData,
               CArray<uint8_t>* buffer) {
    // Output is appended to buffer, which is not cleared here. When the result is false it may
    // already hold some records, so the caller must drop its content.
    ASSERT_TEXT(stripData || !stripDataLength, "stripData || !stripDataLength");
    ASSERT_TEXT(buffer, "buffer");
    CByteReader r(stripData, stripDataLength);
    PathChunkWriter w{buffer};
    const uint32_t magic = r.U32();
    // One byte here, but four in the bloated header written below: 9 header bytes are read and 12
    // written.
    const uint8_t type = r.U8();
    const uint32_t sequence = r.U32();
    if (r.Error() || magic != PATH_CHUNK_MAGIC || type != PATH_CHUNK_TYPE) {
        LogMsg(2, "Path: the stripped Path chunk's header is not sound");
        return false;
    }
    w.U32(PATH_CHUNK_MAGIC);
    w.U32(PATH_CHUNK_TYPE);
    w.U32(sequence);

    if (r.U8() != PATH_TAG_START) {
        LogMsg(2, "Path: the stripped Path chunk has no start points");
        return false;
    }
    const uint16_t starts = r.U16();
    CArray<uint8_t> payload;
    PathChunkWriter p{&payload};
    p.U16(starts);
    // Points into stripData and is read again below when the maps are built, so stripData must
    // stay valid for the whole call.
    const uint8_t* points = r.Take(size_t(starts) * 8);
    if (!points) {
        LogMsg(2, "Path: the stripped Path chunk's start points run past its end");
        return false;
    }
    p.Bytes(points, size_t(starts) * 8);
    w.Record(PATH_TAG_START, payload);

    // The pathing maps, built from the map's ground, lines and props; a
    // conversion without them (the editor's) writes none.
    payload.Clear();
    // Declared outside the branch because the prop table is written from it further down; without
    // inputs it stays empty and the record holds a count of 0.
    PathBuildLists lists;
    if (inputs) {
        CArray<CVector2> startPoints;
        // The bytes may lie at any address, so the floats are put together from little-endian
        // words and not read through a float pointer.
        for (uint16_t i = 0; i < starts; ++i)
            startPoints.Add(CVector2{std::bit_cast<float>(ByteLoadLe32(points + 8 * i)),
                                     std::bit_cast<float>(ByteLoadLe32(points + 8 * i + 4))});
        MsProgress* progress = inputs->progress;
        if (progress)
            MsProgressPush(progress, 0.2f);
        const bool collected = PathBuildCollect(*inputs, startPoints.Ptr(), startPoints.Count(), &lists);
        // Popped before the result is tested, so a failed collect leaves the progress balanced;
        // the build below does the same. The two shares, 0.2 and 0.8, add up to 1.
        if (progress)
            MsProgressPop(progress);
        if (!collected)
            return false;
        if (progress)
            MsProgressPush(progress, 0.8f);
        const bool built = PathBuildMaps(MAP_STAGE_BLOAT, lists.propTable.Count(), lists, progress, &payload);
        if (progress)
            MsProgressPop(progress);
        if (!built)
            return false;
    } else {
        p.U32(0);
    }
    // Covers the payload alone, without tag and size. The obstacle payload's CRC is XORed in
    // below; the prop table takes no part.
    uint32_t checksum = CrcCompute(0, payload.Ptr(), payload.Count());
    w.Record(PATH_TAG_MAPS, payload);

    payload.Clear();
    p.U16(uint16_t(lists.propTable.Count()));
    for (uint16_t prop : lists.propTable)
        p.U16(prop);
    w.Record(PATH_TAG_PROPS, payload);

    // The decorations' obstacle grid over the map rectangle (none without
    // inputs).
    payload.Clear();
    if (inputs) {
        PathObstacleGrid grid;
        PathObstacleGridBuild(inputs->mapRect, inputs->obstacles.Ptr(), inputs->obstacles.Count(), &grid);
        PathObstacleGridWrite(grid, &payload);
    } else {
        p.U16(0);
        p.U16(0);
        p.U16(0);
    }
    checksum ^= CrcCompute(0, payload.Ptr(), payload.Count());
    w.Record(PATH_TAG_OBSTACLES, payload);

    if (r.U8() != PATH_TAG_CHECKSUM) {
        LogMsg(2, "Path: the stripped Path chunk has no checksum");
        return false;
    }
    const uint32_t stored = r.U32();
    r.U8();
    // Only a warning, and only when there was something to build from. The step goes on and
    // records the difference in the changed byte.
    if (inputs && stored != checksum)
        LogMsg(1, "Path: the stored checksum %08x is not the built data's %08x (%u)", stored, checksum, checksum);
    payload.Clear();
    // The stored value is passed on, not the new one; the byte after it says whether they differ.
    // PathLoad keeps that byte, and PathIsCurrent returns its opposite.
    p.U32(stored);
    p.U8(stored != checksum ? 1 : 0);
    w.Record(PATH_TAG_CHECKSUM, payload);
    // The error test covers the reads since the tag check too, so a chunk cut inside its checksum
    // record is refused here.
    if (r.U8() != PATH_TAG_END || r.Error()) {
        LogMsg(2, "Path: the stripped Path chunk has no end");
        return false;
    }
    payload.Clear();
    // The end record has a full head with size 0, five bytes in all, because the loader reads it
    // with Record like the others.
    w.Record(PATH_TAG_END, payload);
    return true;
}
