/*
 * Checks the model loader from the outside: small models are described in JSON, turned into bytes
 * by the generator, stored in a test archive or a temporary folder, and loaded, and the tests then
 * compare the resulting geometry and skeleton records and the log with the description. The
 * fixture gives its tests an open archive, a reset model registry and a log queue, so the
 * registry, the archive and the queue are the state that steps within one test share. File ids
 * differ between tests. The conversion tables are checked directly, without a file.
 */
#include "engine/model/mdlfile.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/gr/grcoretest.h"
#include "engine/model/mdltest.h"

namespace {

// The expiry's clock, moved by the test: a property context of its own
// whose context clock answers while the scope lasts.
class MdlTestClockScope {
public:
    // The new context is made current before the two clock calls, so that they act on it and not
    // on the one that was current before. From then on time moves only as far as the test pushes
    // it with TimeAdvance, starting at ms.
    explicit MdlTestClockScope(uint32_t ms) : m_previous(PropContextGet()), m_context(PropContextCreate(0)) {
        PropContextSet(m_context);
        TimeUseContextClock();
        TimeSetContextTime(TIME_EPOCH_FILETIME, ms);
    }
    // Undoes the constructor in reverse: the real clock comes back first, then the previous
    // context, and only when its own context is no longer current is it destroyed.
    ~MdlTestClockScope() {
        TimeUseRealClock();
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
    }
    // Copying is off because the destructor destroys m_context; a copy would destroy the same
    // context a second time and restore the clock too early.
    MdlTestClockScope(const MdlTestClockScope&) = delete;
    MdlTestClockScope& operator=(const MdlTestClockScope&) = delete;

private:
    // Not owned, only put back at the end. Members are initialised in the order they are declared,
    // so the current context is noted before the new one is created.
    PropContext* m_previous;
    PropContext* m_context;
};

// A skeleton and geometry small enough to read at a glance: one sequence,
// one triangle.
const char* const kMinimal = R"(
 "skeleton": {"cylinders": [[0, 10.0, 50.0, 0.0]], "sequences": [{"id": 1, "end": 100000}]},
 "geometry": {"layered": [{"layers": [{"op": 1, "flags": 0}]}],
              "geosets": [{"indices": [[0, 1, 2]],
                           "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]},
                                        {"p": [0.0, 1.0, 0.0]}]}]},
 "texturePaths": ["bark.tex"])";

// The archive name of a file id as a JSON string.
std::string MdlFileJsonArchiveName(uint32_t fileId) {
    // Room for three units and the terminating zero that ends the loop below.
    char16_t name[4];
    FileMakeArchivePathId(fileId, name);
    std::string out = "\"";
    for (const char16_t* c = name; *c; ++c) {
        // A backslash, the letter u and four hex digits make six characters, seven with the
        // terminator. A char16_t has at most four hex digits, so snprintf cuts nothing off.
        // Escaping each unit keeps the JSON plain ASCII whatever units the name is made of.
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(*c));
        out += escape;
    }
    return out + "\"";
}

// Fixture for the tests that load files. Descriptions go in through Put, messages come out through
// Log, and the loader's records live in the registry that is reset before and after the test body,
// so a record left by one test can't answer a request of the next.
class MdlFile : public GrCore {
protected:
    // A failed Open returns from here with m_log still null, and googletest then skips the test
    // body. The queue is opened last, after the registry has been reset.
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelFileTestReset();
        m_log = LogQueueOpen(0);
    }
    // The registry is reset first, while the archive and the graphics core below it are still up;
    // the rest is closed in the reverse order of SetUp, the base class last.
    void TearDown() override {
        ModelFileTestReset();
        LogQueueClose(m_log);
        m_archive.Close();
        GrCore::TearDown();
    }
    // Reading empties the queue, and the tests count on that: a second Log() right after the first
    // reports just what was logged in between. Keep the result in a variable when several lines of
    // one load are to be checked.
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }
    // Generates the model and stores it under fileId. The returned archive name is what
    // ModelLoadFile takes; storing another stream under the same id doesn't touch a record already
    // registered.
    std::u16string Put(uint32_t fileId, const std::string& desc) {
        return MdlTestPutArchive(fileId, MdlTestGenerate(desc));
    }

    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

}  // namespace

// One model fills most sections at once, with values distinct enough that a field read from the
// wrong place shows. Many expected numbers differ from the description because the loader converts
// flags, sorts, operations and slots; MdlFileConversionTablesCellByCell holds the tables behind
// them.
TEST_F(MdlFile, MdlFileFieldsReadBackAsGenerated) {
    const std::u16string name = Put(0x101, R"({
     "type": 5, "soundPaths": ["step.wav"], "spawnNames": ["dust.mdl"],
     "texturePaths": ["a.tex", "b.tex"], "materialFiles": ["glow.kmat"],
     "skeleton": {"flags": 3, "modelSig": 77, "visSig": 88, "classFlags": 8, "linkKey": 9, "scale": 2.5,
       "cylinders": [[0, 20.0, 90.0, -5.0], [2, 3.0, 4.0, 1.0]],
       "attach": [[4660, 1.0, 2.0, 3.0, 0, 0]],
       "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 0,
                  "trans": [[0, 0.0, 0.0, 0.0], [1000, 1.0, 0.0, 0.0]]}],
       "times": [[0, 7], [25000, 9]],
       "sequences": [{"id": 3, "start": 0, "end": 50000, "first": 0, "endEvent": 2, "loop": 5, "value": 0.5}],
       "sounds": {"effects": [{"seq": 65536, "path": 0, "value": 0.75, "offset": [1, -2, 3]}]},
       "colorAnims": [{"key": 42, "keys": [[0, 4278190080], [100, 4294967295]]}],
       "spawn": [[2147483647, 0, 0]]},
     "geometry": {"modelSig": 77, "classFlags": 4096, "variant": 1,
       "lights": [[1, 1.5, 0.0, 100.0, 0, 0, 0]],
       "layered": [{"flags": 9, "sort": 8, "key": 42, "layers": [
          {"flags": 4, "array": -1, "op": 2, "path": 1, "slot": 3},
          {"flags": 64, "array": -2, "hash": 99, "op": 12, "path": 128, "slot": 37}]}],
       "binary": [{"flags": 2, "kmat": 0, "key": 5,
          "textures": [{"flags": 260, "path": 1, "slot": 5}],
          "consts": [{"flags": 6, "key": 7, "name": "mdlTestConst"}],
          "transforms": [{"flags": 1, "hash": 0}]}],
       "geosets": [{"material": 1, "flags": 1, "vertexFlags": 21,
          "indices": [[0, 1, 2, 0, 2, 3], [0, 1, 2]],
          "vertices": [{"p": [0.0, 0.0, 0.0], "uv": [[0.5, 0.5]]}, {"p": [1.0, 0.0, 0.0]},
                       {"p": [1.0, 1.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}],
          "groups": [1], "transforms": [3]}],
       "collision": [{"indices": [0, 1, 2], "vertices": [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]}],
       "streaks": {"systems": [[0, 1, -1, 0]], "records": [[7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0]]}}
    })");
    ModelGeometryFile* geom = nullptr;
    ModelSkeletonFile* skel = nullptr;
    // One call fills both records from one file. The stream argument is optional and null here;
    // the second load further down passes one.
    ModelLoadFile(name.c_str(), &geom, &skel, nullptr);
    ASSERT_TRUE(geom && skel);
    EXPECT_TRUE(Log().empty());

    // Skeleton.
    EXPECT_EQ(skel->m_skeletonFlags, MODEL_SKELETON_FLAG_COMPOSITED | MODEL_SKELETON_FLAG_IMPOSTOR |
                                         MODEL_SKELETON_FLAG_ANIMATED);
    EXPECT_EQ(skel->m_modelSignature, 77u);
    EXPECT_EQ(skel->m_visSignature, 88u);
    EXPECT_EQ(skel->m_classFlags, 8u);
    EXPECT_EQ(skel->m_linkKey, 9u);
    EXPECT_EQ(skel->m_defaultScale, 2.5f);
    // Slot 1 has no record: it copies the first, not the defaults.
    const float cylinders[3][3] = {{20, 90, -5}, {20, 90, -5}, {3, 4, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(skel->m_cylinders[i].radius, cylinders[i][0]) << i;
        EXPECT_EQ(skel->m_cylinders[i].top, cylinders[i][1]) << i;
        EXPECT_EQ(skel->m_cylinders[i].bottom, cylinders[i][2]) << i;
    }
    // The description gives no distance, so the loader has to work it out from cylinder 0, the
    // same input the expected value is made from.
    EXPECT_EQ(skel->m_impostorDistance, ModelDefaultImpostorDistance(skel->m_cylinders[0]));
    ASSERT_EQ(skel->m_attachPointCount, 1u);
    // Attach points are kept as raw file bytes, so the test decodes the record itself. The
    // described values are the key 4660 and then the position 1, 2, 3, which makes position[2] 3.
    CByteReader attach(skel->m_attachPoints, MDL_ATTACH_POINT_BYTES);
    MdlAttachPointRecord point;
    MdlRead(attach, &point);
    EXPECT_EQ(point.key, 4660u);
    EXPECT_EQ(point.position[2], 3.0f);
    ASSERT_EQ(skel->m_seqCount, 1u);
    const ModelSequence& seq = skel->m_sequences[0];
    EXPECT_EQ(seq.id, 3u);
    EXPECT_EQ(seq.end, 50000u);
    EXPECT_EQ(seq.loopOffset, 5u);
    EXPECT_EQ(seq.value, 0.5f);
    // The described range starts at event 0 and ends before event 2, hence two events, which are
    // the two rows of "times".
    EXPECT_EQ(seq.eventCount, 2u);
    ASSERT_EQ(skel->m_events.Count(), 2u);
    EXPECT_EQ(skel->m_events[1].value, 9u);
    // The stored time 25000 comes back divided by 100000, as 0.25. It isn't a fraction of the
    // sequence: measured against its end of 50000 it would be 0.5.
    EXPECT_FLOAT_EQ(skel->m_events[1].time, 0.25f);
    EXPECT_EQ(skel->m_soundEffectCount, 1u);
    // The described sequence 65536 doesn't fit 16 bits and must read as the marker for a sound
    // tied to no sequence.
    EXPECT_EQ(ByteLoadLe32(skel->m_soundSequences), MDL_SOUND_NO_SEQUENCE);
    // The offset 1, -2, 3 is stored as 16-bit values with its second one at byte 14. The cast
    // brings the sign back: the bytes of -2 are 0xFFFE, which is 65534 when read as unsigned.
    EXPECT_EQ(int16_t(ByteLoadLe16(skel->m_soundEffects + 14)), -2);
    ASSERT_EQ(skel->m_soundPaths.Count(), 1u);
    EXPECT_EQ(std::u16string(skel->m_soundPaths.Name(0)), u"step.wav");
    EXPECT_EQ(skel->m_colorAnims.Count(), 1u);
    EXPECT_EQ(ByteLoadLe32(skel->m_colorAnims[0]), 42u);
    EXPECT_EQ(skel->m_spawnEventCount, 1u);
    EXPECT_EQ(ByteLoadLe32(skel->m_spawnTimes), 0x7FFFFFFFu);

    // Geometry.
    EXPECT_EQ(geom->m_geometryFlags,
              MODEL_GEOMETRY_FLAG_UNTRANSFORMED | MODEL_GEOMETRY_FLAG_CLUSTER |
                  MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM |
                  MODEL_GEOMETRY_FLAG_RESERVE_TEX_PROJECTION_TRANSFORM);
    EXPECT_EQ(geom->m_modelSignature, 77u);
    EXPECT_EQ(geom->m_lightCount, 1u);
    EXPECT_EQ(geom->m_transformCount, 4u);  // the geoset names transform 3
    ASSERT_EQ(geom->m_geoCount, 1u);
    const ModelGeoset& g = geom->m_geosets[0];
    EXPECT_EQ(g.head.material, 1u);
    // The counts are those of the described index lists: two quads' halves give 6 at level 0, a
    // single triangle gives 3 at level 1.
    EXPECT_EQ(g.head.indexCount[0], 6u);
    EXPECT_EQ(g.head.indexCount[1], 3u);
    // Just two index lists are described. Level 2 takes over both the count and the pointer of
    // level 1, so the two levels share one block of indices, as the pointer comparison below
    // shows.
    EXPECT_EQ(g.head.indexCount[2], 3u);
    EXPECT_EQ(g.indices[2], g.indices[1]);
    EXPECT_EQ(g.head.vertexFlags, 0x105u);  // model 0x15: position, normal, one texture set
    // Three floats of position, three of normal and two of texture coordinates are 12 + 12 + 8 =
    // 32 bytes. The texture coordinates therefore start at byte 24, where the reader below picks
    // up the 0.5.
    EXPECT_EQ(g.stride, 32u);
    CByteReader uv(g.vertices + 24, 8);
    EXPECT_EQ(uv.F32(), 0.5f);
    EXPECT_EQ(ByteLoadLe32(g.transformIndices), 3u);

    ASSERT_EQ(geom->m_layeredMtls.mtlCount, 1u);
    const ModelLayeredMtl& layered = geom->m_layeredMtls.mtls[0];
    // The stored 9 is the bits 0x1 and 0x8, which convert to 0x80 and 0x40.
    EXPECT_EQ(layered.flags, 0x80u | 0x40u);
    // The stored sort 8 converts to 11; sorts 8 and 9 both end there.
    EXPECT_EQ(layered.sort, 11u);
    EXPECT_EQ(layered.key, 42u);
    EXPECT_EQ(layered.shaderCount, 2u);
    // Bit 0x1 tells the two kinds of material apart here: it is clear on this layered one and set
    // on the binary one below, where the stored flag 2 accounts for 0x2 alone.
    EXPECT_EQ(layered.extraFlags & 0x1, 0u);
    const ModelLayerArrays& s = geom->m_layeredMtls.shaders;
    EXPECT_EQ(s.texArray[0], -1);
    EXPECT_EQ(s.texArray[1], -2);
    // The stored operations 2 and 12 become 4 and 6, and the stored layer flag 0x40 becomes 0x800.
    EXPECT_EQ(s.texOp[0], 4u);
    EXPECT_EQ(s.texOp[1], 6u);
    EXPECT_EQ(s.texFlags[1], 0x800u);
    // Slots are stored one higher than they are used: 3 becomes 2. The second layer's 37 is 0x25,
    // slot 5 with bit 0x20, and gives 4 with the bit kept.
    EXPECT_EQ(s.blitSlot[0], 2u);
    EXPECT_EQ(s.blitSlot[1], 4u | 0x20u);  // stored 5 with path bit 7 keeps its slot
    // The index 128 lies past the two listed texture paths, and the load still logged no error:
    // this layer has array -2 and a hash. For a layer without these, a path past the list fails
    // the materials, as a row of the corrupt-file test shows.
    EXPECT_EQ(s.texPathIndex[1], 128u);
    ASSERT_EQ(geom->m_binaryMtls.mtlCount, 1u);
    const ModelBinaryMtl& binary = geom->m_binaryMtls.mtls[0];
    EXPECT_EQ(binary.flags, 0x20000u);
    EXPECT_EQ(binary.extraFlags, 0x2u | 0x1u);
    EXPECT_EQ(binary.endConst, 1u);
    // The stored 260 is 0x104. Bit 0x100 would pass the layer conversion unchanged, so a result
    // equal to the conversion of 4 alone, which is 0, shows that the bit is left out of texFlags.
    EXPECT_EQ(geom->m_binaryMtls.textures[0].texFlags, ModelConvertLayerFlags(4));
    EXPECT_EQ(geom->m_binaryMtls.textures[0].blitSlot, 6u);  // stored 5, path bit 7 clear
    EXPECT_STREQ(geom->m_binaryMtls.consts[0].name, "mdlTestConst");
    // The id isn't in the description; it has to come from the constant's name by the same
    // function the graphics side offers.
    EXPECT_EQ(geom->m_binaryMtls.consts[0].constantId, GrMaterialConstantId("mdlTestConst"));
    ASSERT_EQ(geom->m_collisionCount, 1u);
    // The described collision mesh is turned into a drawable or testable geoset of its own, apart
    // from m_geosets, whose count stays 1.
    EXPECT_NE(geom->m_collision[0].geoset, nullptr);
    EXPECT_EQ(geom->m_streakSystemCount, 1u);
    EXPECT_EQ(geom->m_streakCount, 1u);
    ASSERT_EQ(geom->m_texturePaths.Count(), 2u);
    EXPECT_EQ(std::u16string(geom->m_texturePaths.Name(1)), u"b.tex");

    // Both records registered: a second request reads nothing, even when
    // the stream has gone bad meanwhile.
    MdlTestPutArchive(0x101, "garbage");
    ModelGeometryFile* geom2 = nullptr;
    ModelSkeletonFile* skel2 = nullptr;
    // Not a real handle, just a value other than null. The null checked below must then have been
    // written by ModelLoadFile, which opened nothing because both records were found in the
    // registry.
    HFile stream = reinterpret_cast<HFile>(1);
    ModelLoadFile(name.c_str(), &geom2, &skel2, &stream);
    EXPECT_EQ(geom2, geom);
    EXPECT_EQ(skel2, skel);
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(ModelIsFileLoaded(MODEL_FILE_GEOMETRY, name.c_str()));
}

// Breaks one thing per row and checks three results: the error number in the log, the failed
// record emptied to its defaults, and the other record of the same file loaded as usual. Chunk
// 4001 holds the skeleton and chunk 4000 the geometry, which is why the skeleton column follows
// the chunk that a row patches or cuts.
TEST_F(MdlFile, MdlFileCorruptFilesLeaveEmptyRecords) {
    // Each row breaks one section of kMinimal's model (or adds to it).
    struct Case {
        const char* change;  // JSON members added after kMinimal's
        bool skeleton;       // which record fails
        uint32_t error;
    };
    // Offsets count bytes within the chunk and fit the layout that kMinimal generates. A change to
    // kMinimal, even one more layer or vertex, shifts them and makes rows patch some other field.
    // Rows that give "geometry" again repeat a key kMinimal already has and rely on the later one
    // counting.
    const Case cases[] = {
        {R"("patch": [{"chunk": 4001, "offset": 0, "u32": 37}])", true, MODEL_ERROR_VERSION},
        {R"("truncate": {"4001": 3})", true, MODEL_ERROR_SEQUENCES},
        {R"("truncate": {"4001": 80})", true, MODEL_ERROR_HEADER},
        {R"("patch": [{"chunk": 4001, "offset": 24, "u32": 0}])", true, MODEL_ERROR_SEQUENCES},
        {R"("patch": [{"chunk": 4001, "offset": 20, "u32": 100000}])", true, MODEL_ERROR_CYLINDERS},
        // The sequence's event range passes the (empty) time table.
        {R"("patch": [{"chunk": 4001, "offset": 140, "u8": 1}])", true, MODEL_ERROR_SEQUENCES},
        // A bone that pops past the root.
        {R"("patch": [{"chunk": 4001, "offset": 116, "u8": 2}])", true, MODEL_ERROR_BONE_TRACKS},
        // A final pop deeper than the walk went.
        {R"("patch": [{"chunk": 4001, "offset": 48, "u8": 2}])", true, MODEL_ERROR_BONE_TRACKS},
        {R"("patch": [{"chunk": 4000, "offset": 0, "u32": 37}])", false, MODEL_ERROR_VERSION},
        {R"("truncate": {"4000": 150})", false, MODEL_ERROR_HEADER},
        {R"("truncate": {"4000": 20})", false, MODEL_ERROR_GEOSETS},
        {R"("append": {"4000": "00"})", false, MODEL_ERROR_LEFTOVER},
        // Section 0x400: the loader has no step for it, so it is left over.
        {R"("patch": [{"chunk": 4000, "offset": 78, "u16": 1}], "append": {"4000": "0100000001000000010000000000000000000000000000000000"})",
         false, MODEL_ERROR_LEFTOVER},
        // A vertex index past the vertices.
        {R"("patch": [{"chunk": 4000, "offset": 137, "u16": 3}])", false, MODEL_ERROR_GEOSETS},
        // A position that is not a number (x of vertex 1 NaN).
        {R"("patch": [{"chunk": 4000, "offset": 167, "u32": 2143289344}])", false, MODEL_ERROR_GEOSETS},
        // Vertices of normals only (the same size): nothing to place them by.
        {R"("patch": [{"chunk": 4000, "offset": 121, "u32": 4}])", false, MODEL_ERROR_GEOSETS},
        {R"("patch": [{"chunk": 4000, "offset": 68, "u32": 255}])", false, MODEL_ERROR_GEOSETS},
        // Pixel shader 8, texture array -4, a texture path past the list.
        {R"("patch": [{"chunk": 4000, "offset": 90, "u8": 8}])", false, MODEL_ERROR_MATERIALS},
        {R"("patch": [{"chunk": 4000, "offset": 94, "u8": 252}])", false, MODEL_ERROR_MATERIALS},
        {R"("patch": [{"chunk": 4000, "offset": 100, "u8": 1}])", false, MODEL_ERROR_MATERIALS},
        // Layer counts that do not add up.
        {R"("patch": [{"chunk": 4000, "offset": 91, "u8": 2}])", false, MODEL_ERROR_MATERIALS},
        // A layer taking the texture as it is without saying how.
        {R"("geometry": {"layered": [{"layers": [{"op": 1, "flags": 16}]}], "geosets": [{"indices": [[0, 1, 2]],
             "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}]})",
         false, MODEL_ERROR_MATERIALS},
        // Lightning bolts of no segment, or of more than an effect's
        // vertices hold.
        {R"("geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [{"indices": [[0, 1, 2]],
             "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}],
           "lightnings": [{"words": [4, 0, 0.5, 1.5, 2.0, 0, 0.25, 8.0, 3.0, 0.125, 1, 1],
                           "sources": [[0, 1, 0.75, 2.0, 4.0, 3]], "targets": [[0, 2, 5.0, 6.0]]}]})",
         false, MODEL_ERROR_LIGHTNING},
        {R"("geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [{"indices": [[0, 1, 2]],
             "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}],
           "lightnings": [{"words": [4, 0, 0.5, 1.5, 2.0, 40000, 0.25, 8.0, 3.0, 0.125, 1, 1],
                           "sources": [[0, 1, 0.75, 2.0, 4.0, 3]], "targets": [[0, 2, 5.0, 6.0]]}]})",
         false, MODEL_ERROR_LIGHTNING},
        // A streak that updates emitter 1 of a system that has only its one.
        {R"("geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [{"indices": [[0, 1, 2]],
             "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}]}],
           "streaks": {"systems": [[0, 1, -1, 0]],
                       "records": [[7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0]]}})",
         false, MODEL_ERROR_STREAKS},
        // An animation file list that names the model itself (SELF: the
        // row's own archive name).
        {R"("lineage": [SELF])", true, MODEL_ERROR_LINEAGE_EMPTY},
    };
    // Row i is stored under firstId + i. The two loops have to agree on this, since the row with
    // SELF needs its own archive name before its file is generated.
    const uint32_t firstId = 0x201;
    std::vector<std::string> descs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string change = cases[i].change;
        // The replacement brings its own quotes, so SELF stands bare in the row. Rows without it
        // pass unchanged.
        if (const size_t at = change.find("SELF"); at != std::string::npos)
            change.replace(at, 4, MdlFileJsonArchiveName(firstId + uint32_t(i)));
        // kMinimal is a list of members without braces, so that a row's members can be added
        // before the object is closed.
        descs.push_back(std::string("{") + kMinimal + "," + change + "}");
    }
    // All rows are generated in one call. The results are used by index, so files[i] must belong
    // to cases[i].
    const std::vector<std::string> files = MdlTestGenerateMany(descs);
    uint32_t fileId = firstId - 1;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.change);
        const std::u16string name = MdlTestPutArchive(++fileId, files[i]);
        ModelGeometryFile* geom = nullptr;
        ModelSkeletonFile* skel = nullptr;
        ModelLoadFile(name.c_str(), &geom, &skel, nullptr);
        ASSERT_TRUE(geom && skel);
        auto lines = Log();
        char16_t expect[64];
        // The width of 8 includes the 0x, so id 0x201 is printed as 0x000201.
        StrPrintf(expect, 64, u"Model: load failed on '%#08x' (%u)", fileId, c.error);
        EXPECT_TRUE(TestLogHas(lines, 2, expect));
        // Which record failed decides what must be empty and what must be intact. A bad skeleton
        // leaves the one geoset in place even though the file was read twice, and a bad geometry
        // leaves the one sequence.
        if (c.skeleton) {
            EXPECT_EQ(skel->m_seqCount, 0u);
            EXPECT_EQ(skel->m_boneTracks.Count(), 0u);
            EXPECT_EQ(skel->m_cylinders[0].radius, MODEL_CYLINDER_DEFAULT_RADIUS);
            // A failed skeleton expands the file once more and reads again.
            StrPrintf(expect, 64, u"Model: rebloating '%#08x'", fileId);
            EXPECT_TRUE(TestLogHas(lines, 1, expect));
            EXPECT_EQ(geom->m_geoCount, 1u);
        } else {
            EXPECT_EQ(geom->m_geoCount, 0u);
            EXPECT_EQ(geom->m_layeredMtls.mtlCount, 0u);
            EXPECT_EQ(geom->m_data.Count(), 0u);
            EXPECT_EQ(skel->m_seqCount, 1u);
        }
        // The failed record stays registered: no second read, no second line.
        ModelLoadFile(name.c_str(), &geom, &skel, nullptr);
        EXPECT_TRUE(Log().empty());
    }
}

// A request for a file that is absent or unreadable still hands back a record, an empty one, so
// callers get a pointer they can look into and the log tells the two causes apart.
TEST_F(MdlFile, MdlFileMissingAndInvalidFilesAreLogged) {
    char16_t name[4];
    FileMakeArchivePathId(0x301, name);
    ModelGeometryFile* geom = nullptr;
    ModelLoadFile(name, &geom, nullptr, nullptr);
    ASSERT_NE(geom, nullptr);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"Model: file '0x000301' could not be opened"));
    // This stream exists, so opening it works and the content is what gets refused, with another
    // message than for the absent file above.
    const std::u16string bad = MdlTestPutArchive(0x302, "fftk\x07");
    ModelLoadFile(bad.c_str(), &geom, nullptr, nullptr);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"Model: invalid model file '0x000302'"));
    EXPECT_EQ(geom->m_geoCount, 0u);
}

// Checks when a model that asks for an impostor (skeleton flags 2) gets one, and then the distance
// it is shown from. The skeleton gives the height and the geometry the number of parts, so both
// records are loaded together.
TEST_F(MdlFile, MdlFileImpostorRule) {
    // 99 triangles at the lowest level: 297 indices, one part.
    std::string tris = "[";
    // The same triangle 99 times: the rule looks at how many indices there are, so three vertices
    // are enough. The comma goes before each entry but the first, because JSON allows none at the
    // end.
    for (int i = 0; i < 99; ++i)
        tris += std::string(i ? "," : "") + "0,1,2";
    tris += "]";
    const std::string verts =
        R"([{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}])";
    // Builds a model whose cylinder has the given height as its top and 0 as its bottom, with the
    // given number of equal geosets. Two geosets raise the part count to 2 and the index total to
    // 594.
    auto model = [&](float height, int geosets) {
        std::string g;
        for (int i = 0; i < geosets; ++i)
            g += std::string(i ? "," : "") + R"({"indices": [)" + tris + R"(], "vertices": )" + verts + "}";
        // One decimal is enough to tell 1.5 from 2.0, the two heights on either side of the limit.
        char cyl[96];
        std::snprintf(cyl, sizeof cyl, R"([[0, 30.0, %.1f, 0.0]])", double(height));
        return std::string(R"({"skeleton": {"flags": 2, "cylinders": )") + cyl +
               R"(, "sequences": [{"id": 1}]}, "geometry": {"geosets": [)" + g + "]}}";
    };
    struct Case {
        float height;
        int geosets;
        bool impostor;
    };
    // The impostor stays in the one row that is neither simple nor flat. Height 2.0 with two parts
    // keeps it and 1.5 with two parts loses it, while a height of 100 doesn't help a model of one
    // simple part.
    const Case cases[] = {
        {1.5f, 1, false},  // simple and flat
        {100.0f, 1, false},  // simple: 297 indices, one part
        {2.0f, 2, true},   // two parts, 2 units high
        {1.5f, 2, false},  // flat
    };
    uint32_t fileId = 0x400;
    for (const Case& c : cases) {
        const std::u16string name = Put(++fileId, model(c.height, c.geosets));
        ModelGeometryFile* geom = nullptr;
        ModelSkeletonFile* skel = nullptr;
        ModelLoadFile(name.c_str(), &geom, &skel, nullptr);
        EXPECT_EQ((skel->m_skeletonFlags & MODEL_SKELETON_FLAG_IMPOSTOR) != 0, c.impostor)
            << c.height << " " << c.geosets;
    }
    // Distances are held between 3000 and 16000, both ends included: 2900 rises to 3000, 16000.5
    // falls to 16000, and 5000 stays as it is.
    const float clamp[][2] = {{2900.0f, 3000.0f}, {16000.0f, 16000.0f}, {16000.5f, 16000.0f},
                              {5000.0f, 5000.0f}};
    for (const auto& row : clamp)
        EXPECT_EQ(ModelClampImpostorDistance(row[0]), row[1]);
    // max(top, 2 x radius) x 5.208333 / 0.767327: a radius of 400 gives 5429.7.
    EXPECT_FLOAT_EQ(ModelDefaultImpostorDistance({400.0f, 10.0f, 0.0f}), 800.0f * 5.208333f / 0.767327f);
}

// Follows two records of one file through the unused list: released, expired after a second, taken
// back into use, and destroyed on request. Geometry and skeleton are counted and purged separately
// although they came from the same file.
TEST_F(MdlFile, MdlFileUnusedRecordsWaitForThePurge) {
    const std::u16string name = Put(0x501, std::string("{") + kMinimal + "}");
    ModelGeometryFile* geom = nullptr;
    ModelSkeletonFile* skel = nullptr;
    ModelLoadFile(name.c_str(), &geom, &skel, nullptr);
    // Loading alone counts no user, so one AddRef for each record is matched by exactly one
    // release below.
    ModelFileAddRef(geom);
    ModelFileAddRef(skel);
    {
        // Near the clock's wrap: the expiry compares the difference.
        MdlTestClockScope clock(0x7FFFFF00);
        // The false leaves the record on the unused list and doesn't destroy it. With the clock at
        // 0x7FFFFF00 the expiry is 0x800002E8, which is negative as a signed 32-bit number;
        // comparing the two times directly as signed values would order them wrongly.
        ModelFileRelease(geom, false);  // released at t: expires at t + 1000
        TimeAdvance(500);
        // Released 500 ms after the geometry, so its own second ends at t + 1500.
        ModelFileRelease(skel, false);
        EXPECT_EQ(ModelFileGetUnusedCount(), 2u);
        TimeAdvance(500);
        ModelPurgeUnusedFiles();  // t + 1000: still there
        EXPECT_EQ(ModelFileGetUnusedCount(), 2u);
        // At t + 1001 the geometry is one millisecond past its expiry. The purge at exactly t +
        // 1000 left it alone, so a record goes only after the full second has passed.
        TimeAdvance(1);
        ModelPurgeUnusedFiles();  // the geometry's time has passed, not the skeleton's
        EXPECT_FALSE(ModelIsFileLoaded(MODEL_FILE_GEOMETRY, name.c_str()));
        EXPECT_TRUE(ModelIsFileLoaded(MODEL_FILE_SKELETON, name.c_str()));
        // A user coming back takes the record off the list.
        ModelFileAddRef(skel);
        // Far beyond t + 1500, so the skeleton would go in this purge if the AddRef had left it on
        // the list.
        TimeAdvance(5000);
        ModelPurgeUnusedFiles();
    }
    EXPECT_TRUE(ModelIsFileLoaded(MODEL_FILE_SKELETON, name.c_str()));
    EXPECT_EQ(ModelFileGetUnusedCount(), 0u);
    // Destroyed at once when asked: the registry forgets it.
    ModelFileRelease(skel, true);
    EXPECT_FALSE(ModelIsFileLoaded(MODEL_FILE_SKELETON, name.c_str()));
    // The geometry went in the purge and the skeleton just now, so nothing of the file is left in
    // the registry.
    EXPECT_EQ(ModelFileGetRegisteredCount(), 0u);
}

// A model whose animation files name it back, itself or through another,
// fails to load (each file says so once) and holds no reference on itself:
// released, it goes like any other (the other file at the purge).
TEST_F(MdlFile, MdlFileAnimationFilesNamingTheModelBackAreRefused) {
    // The model lists its own archive name, the shortest possible circle.
    const std::u16string self =
        Put(0x511, std::string("{") + kMinimal + R"(, "lineage": [)" + MdlFileJsonArchiveName(0x511) + "]}");
    const std::u16string first =
        Put(0x512, std::string("{") + kMinimal + R"(, "lineage": [)" + MdlFileJsonArchiveName(0x513) + "]}");
    // Closes the circle of two: 0x512 names 0x513 and this one names 0x512. Its name isn't kept,
    // because it is loaded only by way of 0x512.
    Put(0x513, std::string("{") + kMinimal + R"(, "lineage": [)" + MdlFileJsonArchiveName(0x512) + "]}");
    MdlTestClockScope clock(1000);
    for (const std::u16string& name : {self, first}) {
        SCOPED_TRACE(name == self ? "itself" : "through another");
        ModelSkeletonFile* skel = nullptr;
        ModelLoadFile(name.c_str(), nullptr, &skel, nullptr);
        ASSERT_TRUE(skel);
        EXPECT_EQ(skel->m_seqCount, 0u);
        EXPECT_EQ(skel->m_lineage.Count(), 0u);
        const auto lines = Log();
        char16_t expect[64];
        StrPrintf(expect, 64, u"Model: load failed on '%#08x' (%u)", ExtractArchiveFileId(name.c_str(), nullptr),
                  MODEL_ERROR_LINEAGE_EMPTY);
        EXPECT_TRUE(TestLogHas(lines, 2, expect));
        // In the circle of two the inner file fails as well, since it asks for the model that is
        // still being loaded; both failures must be in the log of this one request.
        if (name == first)
            EXPECT_TRUE(TestLogHas(lines, 2, u"Model: load failed on '0x000513' (2)"));
        // One user comes and goes. The immediate release removes the record only if that was the
        // last reference, so a reference the model kept on itself would leave it registered and
        // fail the check below.
        ModelFileAddRef(skel);
        ModelFileRelease(skel, true);
        EXPECT_FALSE(ModelIsFileLoaded(MODEL_FILE_SKELETON, name.c_str()));
        // The other file of the circle waits for the purge like any unused one.
        TimeAdvance(10000);
        ModelPurgeUnusedFiles();
        EXPECT_EQ(ModelFileGetRegisteredCount(), 0u);
    }
}

// Uses no fixture: the conversions are plain functions that need neither archive nor log. The
// tables are written out as values, so that a change in a conversion shows as a single failing
// cell.
TEST(MdlFileConvert, MdlFileConversionTablesCellByCell) {
    // Layer flags: each stored bit alone, then the pairs that cancel.
    const uint32_t layer[][2] = {
        // Without bit 0 or 1 the blend bits 0x7b go: 0x4, 0x8, 0x800 and
        // 0x1000 alone convert to nothing.
        {0x1, 0x0},  {0x2, 0x0}, {0x4, 0x0}, {0x8, 0x0}, {0x10, 0x200000}, {0x20, 0x40000},
        {0x40, 0x800}, {0x80, 0x80}, {0x100, 0x100}, {0x200, 0x200}, {0x400, 0x400},
        {0x800, 0x0}, {0x1000, 0x0}, {0x2000, 0x4000}, {0x4000, 0x8000}, {0x8000, 0x20000},
        {0x10000, 0x80000}, {0x1 | 0x4, 0x1 | 0x8}, {0x1 | 0x8, 0x1 | 0x20},
        {0x2 | 0x800, 0x2 | 0x10}, {0x2 | 0x1000, 0x2 | 0x40},
        {0x3 | 0x4, 0x0},          // 0 and 1 together clear both, then no blend bit is left
        {0x4 | 0x8, 0x0},          // 0x8 and 0x20 cancel
        {0x800 | 0x1000, 0x0},     // 0x10 and 0x40 cancel
        {0x1 | 0x800 | 0x1000, 0x0},
    };
    for (const auto& row : layer)
        EXPECT_EQ(ModelConvertLayerFlags(row[0]), row[1]) << std::hex << row[0];
    // Position is the stored operation, except the last entry, which stands for 255. Stored values
    // from 13 on become 0, so 13 and 255 test the near and the far end of the unknown ones.
    const uint32_t ops[] = {0, 3, 4, 5, 7, 8, 13, 14, 1, 2, 9, 10, 6, 0, 0};
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(ModelConvertTexOp(i == 14 ? 255 : i), ops[i]) << i;
    // Stored 0 to 4 stay, 5 to 7 all become 5, 8 and 9 become 11, 10 becomes 15, and 11 is unknown
    // and falls back to 0.
    const uint32_t sorts[] = {0, 1, 2, 3, 4, 5, 5, 5, 11, 11, 15, 0};
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(ModelConvertSort(i), sorts[i]) << i;
    EXPECT_EQ(ModelConvertSort(0x80 | 9), 11u);  // only the low 7 bits
    // Blit slots: stored, path index, variant -> slot.
    const uint32_t slots[][4] = {
        {0, 0x80, 1, 6}, {1, 0x80, 1, 0}, {2, 0x80, 1, 1}, {3, 0x80, 1, 2}, {4, 0x80, 1, 3},
        {5, 0x80, 1, 4}, {6, 0x80, 1, 5}, {7, 0x80, 1, 6}, {31, 0x80, 1, 6}, {5, 0x00, 1, 6},
        {0x21, 0, 1, 0x20}, {0x25, 0, 1, 0x26}, {3, 0, 0, 6}, {0x23, 0, 0, 6},
    };
    // Slots 1 to 7 with path bit 7 set come out one lower, and 0 and 31 give 6. Bit 0x20 is
    // carried over when the variant is 1: 0x25 without path bit 7 gives 6 and the bit, 0x26. With
    // variant 0 the result is 6 and the bit is dropped, as for 0x23.
    for (const auto& row : slots)
        EXPECT_EQ(ModelConvertBlitSlot(uint8_t(row[0]), row[1], row[2]), row[3]) << row[0];
    // Material flags: stored byte -> flags, extra flags.
    const uint32_t mtl[][3] = {
        {0x1, 0x80, 0}, {0x2, 0x20000, 0x2}, {0x4, 0x80000, 0}, {0x6, 0xE0000, 0x2},
        {0x8, 0x40, 0}, {0x10, 0, 0x4}, {0x20, 0, 0x8}, {0x3F, 0xE00C0, 0xE},
    };
    // The bits mostly add up, with one exception: 0x2 and 0x4 together also set 0x40000, which
    // neither sets alone. So 0x6 gives 0x20000 + 0x80000 + 0x40000 = 0xE0000, and the same extra
    // bit is in the 0xE00C0 of 0x3F.
    for (const auto& row : mtl) {
        // Both start at zero, so the comparison holds whether the function assigns its results or
        // adds bits to them.
        uint32_t flags = 0, extra = 0;
        ModelConvertMtlFlags(uint8_t(row[0]), &flags, &extra);
        EXPECT_EQ(flags, row[1]) << row[0];
        EXPECT_EQ(extra, row[2]) << row[0];
    }
    // Compared with 0x15, which gives 0x105, the stored bit 0x20 adds 0x200, a second texture set
    // next to the 0x100 of the first, and the stored bits 0x3000 move down to 0x30.
    EXPECT_EQ(MdlVertexFlagsToGraphics(0x35), 0x305u);
    EXPECT_EQ(MdlVertexFlagsToGraphics(0x3015), 0x135u);
}

TEST_F(MdlFile, MdlFileCloudsAreClaimedAndOrdered) {
    // Two clouds, three emitters: cloud 0 claims two, cloud 1 one. Byte 16
    // of the emitters reorders them: 9, 1, 5 -> emitters 1, 2, 0.
    // Emitters of period 0.1 s, size and mass 1 (the words given replace
    // these), clouds of particles living 1 s.
    auto emitter = [](int order, int tag, const std::string& words = "0.1,1.0,1.0") {
        // The words argument must hold exactly three values: with the tag before them, order is
        // then the word at index 4, which is byte 16, the one the loader sorts by.
        std::string w = "[" + std::to_string(tag) + "," + words + "," + std::to_string(order);
        for (int i = 5; i < 14; ++i)
            w += ",0";
        return w + ",1.0,1.0,0,0,0,0]";
    };
    auto cloud = [](int mtl, int emitters, int keys, float scale) {
        // The material is the word at index 2 and the scale the one at index 4. The last two words
        // are how many emitters and keys the cloud claims from the shared lists, in the order the
        // clouds are given.
        std::string w = "[1,0," + std::to_string(mtl) + ",0," + std::to_string(scale);
        for (int i = 5; i < 13; ++i)
            w += ",0";
        return w + ",1.0,1.0,0,0,0,0,0," + std::to_string(emitters) + "," + std::to_string(keys) + "]";
    };
    const std::string desc = std::string(R"({"skeleton": {"sequences": [{"id": 1}]},
      "texturePaths": ["a.tex"],
      "geometry": {"layered": [{"sort": 0, "layers": [{"op": 1}]}, {"sort": 3, "layers": [{"op": 1}]}],
        "clouds": {"clouds": [)") + cloud(0, 2, 1, 1.0f) + "," + cloud(1, 1, 1, 2.0f) +
                             R"(], "emitters": [)" + emitter(9, 100) + "," + emitter(1, 101) + "," +
                             emitter(5, 102) + R"(],
          "keys": [{"record": [1, 2, 3, 4], "value": 5, "kind": 3}, {"record": [0, 0, 0, 0], "value": 6, "kind": 9}]}}})";
    const std::u16string name = Put(0x601, desc);
    ModelGeometryFile* geom = nullptr;
    ModelLoadFile(name.c_str(), &geom, nullptr, nullptr);
    ASSERT_TRUE(TestLogRead(m_log).empty());
    const ModelClouds& cl = geom->m_sClouds;
    ASSERT_EQ(cl.count, 2u);
    ASSERT_EQ(cl.emitterCount, 3u);
    // Emitters are claimed in file order and numbered after sorting. Cloud 0 claims tags 100 and
    // 101, cloud 1 claims 102. Sorted by byte 16 (1, 5, 9) they stand as 101, 102, 100, with
    // clouds 0, 1, 0. Within cloud 0, tag 101 is now number 0 and tag 100 number 1, although 100
    // came first in the file.
    const uint32_t tags[] = {101, 102, 100};
    const uint8_t clouds[] = {0, 1, 0};
    const uint8_t numbers[] = {0, 0, 1};
    for (unsigned e = 0; e < 3; ++e) {
        EXPECT_EQ(ByteLoadLe32(cl.emitters.Ptr() + e * MDL_CLOUD_EMITTER_BYTES), tags[e]) << e;
        EXPECT_EQ(cl.emitterCloud[e], clouds[e]) << e;
        EXPECT_EQ(cl.emitterNumber[e], numbers[e]) << e;
    }
    EXPECT_EQ(cl.keyKinds[0], 3u);
    EXPECT_EQ(cl.keyKinds[1], 0u);  // an unknown kind becomes 0
    // The clouds' materials: marked, and sort 0 becomes 15; sort 3 stays.
    EXPECT_EQ(geom->m_layeredMtls.mtls[0].extraFlags & 0x8, 0x8u);
    EXPECT_EQ(geom->m_layeredMtls.mtls[0].sort, 15u);
    EXPECT_EQ(geom->m_layeredMtls.mtls[1].sort, 3u);
    EXPECT_EQ(geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_EFFECTS, MODEL_GEOMETRY_FLAG_EFFECTS);
    // No geoset is described that could name a transform, and the count is still 1.
    EXPECT_EQ(geom->m_transformCount, 1u);

    // Emitters no cloud claims, a negative scale, a material past the
    // tables, an emitter that never emits and one whose size range is
    // upside down each fail the clouds.
    const std::string bad[] = {
        std::string(R"({"texturePaths": ["a.tex"], "geometry": {"layered": [{"layers": [{"op": 1}]}],
          "clouds": {"clouds": [)") + cloud(0, 1, 0, 1.0f) + R"(], "emitters": [)" + emitter(0, 0, "0.0,1.0,1.0") + "]}}}",
        std::string(R"({"texturePaths": ["a.tex"], "geometry": {"layered": [{"layers": [{"op": 1}]}],
          "clouds": {"clouds": [)") + cloud(0, 1, 0, 1.0f) + R"(], "emitters": [)" + emitter(0, 0, "0.1,2.0,1.0") + "]}}}",
        std::string(R"({"texturePaths": ["a.tex"], "geometry": {"layered": [{"layers": [{"op": 1}]}],
          "clouds": {"clouds": [)") + cloud(0, 1, 0, 1.0f) + R"(], "emitters": [)" + emitter(0, 0) + "," +
            emitter(0, 0) + "]}}}",
        std::string(R"({"texturePaths": ["a.tex"], "geometry": {"layered": [{"layers": [{"op": 1}]}],
          "clouds": {"clouds": [)") + cloud(0, 1, 0, -1.0f) + R"(], "emitters": [)" + emitter(0, 0) + "]}}}",
        std::string(R"({"texturePaths": ["a.tex"], "geometry": {"layered": [{"layers": [{"op": 1}]}],
          "clouds": {"clouds": [)") + cloud(1, 1, 0, 1.0f) + R"(], "emitters": [)" + emitter(0, 0) + "]}}}",
    };
    uint32_t fileId = 0x610;
    // The rows in order: a period of 0, a size range from 2 down to 1, two emitters of which one
    // is claimed, a scale of -1, and material 1 where only material 0 exists. Otherwise they
    // follow the same valid pattern, so the error comes from that one value.
    for (const std::string& d : bad) {
        const std::u16string badName = Put(++fileId, d);
        ModelLoadFile(badName.c_str(), &geom, nullptr, nullptr);
        char16_t expect[64];
        StrPrintf(expect, 64, u"Model: load failed on '%#08x' (%u)", fileId, MODEL_ERROR_CLOUDS);
        EXPECT_TRUE(TestLogHas(Log(), 2, expect)) << d;
        EXPECT_EQ(geom->m_sClouds.count, 0u);
    }
}

// Models on disk may name animation files by plain name, looked up in their own folder. The test
// checks that this works, and that neither a path out of the folder nor a disk name inside an
// archive model gets through.
TEST_F(MdlFile, MdlFileDiskModelsNameFilesBesideThem) {
    TestTempDir dir;
    const std::string anim = MdlTestGenerate(R"({"skeleton": {"sequences": [{"id": 7}]}})");
    TestWriteFile(dir.File("anim.mdl"), anim);
    const std::string model = MdlTestGenerate(std::string("{") + kMinimal +
                                              R"(, "lineage": ["anim.mdl"]})");
    TestWriteFile(dir.File("model.mdl"), model);
    const std::u16string path = TestWide(dir.File("model.mdl"));
    ModelGeometryFile* geom = nullptr;
    ModelSkeletonFile* skel = nullptr;
    ModelLoadFile(path.c_str(), &geom, &skel, nullptr);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_DISK, MODEL_GEOMETRY_FLAG_DISK);
    ASSERT_EQ(skel->m_lineage.Count(), 1u);
    ASSERT_NE(skel->m_lineage[0], nullptr);
    // The id 7 appears only in anim.mdl, so it proves that the lineage entry is that file's
    // skeleton and not the model's own, whose sequence has id 1.
    EXPECT_EQ(skel->m_lineage[0]->m_sequences[0].id, 7u);
    // The model itself holds the one reference on its animation file, which keeps that file off
    // the unused list.
    EXPECT_EQ(skel->m_lineage[0]->m_instanceCount, 1);

    // A name leaving the folder is refused: the lineage fails with 2 and
    // the skeleton with 4.
    const std::string escaping = MdlTestGenerate(std::string("{") + kMinimal +
                                                 R"(, "lineage": ["../anim.mdl"]})");
    TestWriteFile(dir.File("escape.mdl"), escaping);
    const std::u16string escapePath = TestWide(dir.File("escape.mdl"));
    ModelLoadFile(escapePath.c_str(), nullptr, &skel, nullptr);
    auto lines = Log();
    // The two checks look for parts of lines, because the full message would contain the path of
    // the temporary folder.
    EXPECT_TRUE(TestLogHas(lines, 2, u"refused the name '../anim.mdl'"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"(2)"));
    EXPECT_EQ(skel->m_seqCount, 0u);
    // An archive model naming a disk file is refused the same way.
    const std::u16string archived = Put(0x701, std::string("{") + kMinimal + R"(, "lineage": ["anim.mdl"]})");
    ModelLoadFile(archived.c_str(), nullptr, &skel, nullptr);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"refused the name 'anim.mdl'"));
    EXPECT_EQ(skel->m_seqCount, 0u);
}

// Reads the auxiliary stream, which is stored under a file id as a stream kind of its own. The
// caller opens it once, reads first the collision part and then the planes from the same handle,
// and closes the handle.
TEST_F(MdlFile, MdlFileAuxiliaryStreamReadsShapesCylindersAndPlanes) {
    const std::string aux = MdlTestGenerate(R"({"form": "aux", "aux": {
      "geomClassFlags": 64, "skelClassFlags": 8,
      "collision": [[1, 2, 3, 4, 1.0, 2.0, 3.0]],
      "cylinders": [[0, 5.0, 6.0, 7.0]],
      "planes": [{"tag": 0, "planes": [[0.0, 0.0, 1.0, 5.0]]}, {"tag": 3, "planes": []},
                 {"tag": 4, "planes": [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0]]},
                 {"tag": 1, "planes": []}, {"tag": 2, "planes": []}]}})");
    char16_t name[4];
    FileMakeArchivePathId(0x801, name);
    MdlTestPutArchive(0x801, aux, MDL_STREAM_AUX);
    uint32_t error = 0;
    HFile file = ModelOpenAuxStream(name, &error);
    ASSERT_NE(file, nullptr) << error;
    uint32_t geomFlags = 0, skelFlags = 0;
    CArray<ModelCollisionShape> shapes;
    CArray<ModelCylinderRecord> cylinders;
    ModelFileReadCollision(file, &geomFlags, &skelFlags, &shapes, &cylinders);
    EXPECT_EQ(geomFlags, 64u);
    EXPECT_EQ(skelFlags, 8u);
    ASSERT_EQ(shapes.Count(), 1u);
    // The described shape is four whole numbers and then a position, so the fourth number, 4, is
    // the link layer and position[2] is 3.
    EXPECT_EQ(shapes[0].linkLayer, 4u);
    EXPECT_EQ(shapes[0].position[2], 3.0f);
    ASSERT_EQ(cylinders.Count(), 1u);
    EXPECT_EQ(cylinders[0].bottom, 7.0f);
    CArray<uint32_t> flags, counts;
    CArray<ModelPlane> planes;
    ModelFileReadPlanes(file, &flags, &counts, &planes);
    // Stored tags 0, 1 and 2 become 12, 13 and 14, while 3 becomes 4 and 4 becomes 8; the order of
    // the file is kept. The planes of all tags lie in one array, so a tag's first plane is found
    // by adding the counts before it: those of stored tag 4 start at 1 + 0 = 1.
    const uint32_t tags[] = {12, 4, 8, 13, 14};
    const uint32_t n[] = {1, 0, 2, 0, 0};
    ASSERT_EQ(flags.Count(), 5u);
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(flags[i], tags[i]) << i;
        EXPECT_EQ(counts[i], n[i]) << i;
    }
    ASSERT_EQ(planes.Count(), 3u);
    EXPECT_EQ(planes[0].d, 5.0f);
    HandleClose(file);

    // Missing: logged, none.
    FileMakeArchivePathId(0x802, name);
    EXPECT_EQ(ModelOpenAuxStream(name, &error), nullptr);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"Model: collision data for model file '0x000802' could not be opened"));
    // The plain open returns null for the same absent file without logging, so reporting is left
    // to its caller. The line logged by the call before has already been read out, so the empty
    // log below speaks for this call alone.
    EXPECT_EQ(ModelOpenFileStream(name, MODEL_OPEN_NO_EXPAND), nullptr);
    EXPECT_TRUE(Log().empty());
}

TEST_F(MdlFile, MdlFileClothRecordsAreChecked) {
    // One triangle of cloth, vertex 0 locked, no coarse mesh.
    auto model = [](const std::string& change) {
        // The change is added inside the cloth object, after its other members, so a row that
        // repeats "indices" or "lockCount" replaces the value given here. By default a vertex has
        // five numbers: a position and one pair of texture coordinates.
        return std::string(R"({"texturePaths": ["a.tex"], "geometry": {"layered": [{"layers": [{"op": 1}]}],
          "cloths": [{"vertices": [[0.0, 0.0, 0.0, 0.0, 0.0], [1.0, 0.0, 0.0, 1.0, 0.0], [0.0, 1.0, 0.0, 0.0, 1.0]],
                      "indices": [0, 1, 2], "lockCount": 1,
                      "edges0": [[0, 1, 1.0], [1, 2, 1.4], [0, 2, 1.0]])") +
               change + "}]}}";
    };
    struct Case {
        const char* change;
        bool loads;
    };
    // The first two rows load, the others each break one rule. With 3 vertices and 1 locked, soft
    // locks must number 0 or 3 - 1 = 2. The rows that change "texSets" also change the vertices to
    // match, 3 + 2 x 5 = 13 numbers for five sets, so that the number of sets is what gets refused
    // and not the vertex size.
    const Case cases[] = {
        {"", true},
        {R"(, "softLocks": [0.5, 1.0])", true},
        {R"(, "rigidness": 0)", false},
        {R"(, "rigidness": 32)", false},
        {R"(, "lockCount": 4)", false},
        {R"(, "softLocks": [0.5])", false},         // neither 0 nor n - l
        {R"(, "indices": [0, 1, 3])", false},       // past the vertices
        {R"(, "edges0": [[0, 3, 1.0]])", false},
        {R"(, "springs": [[0, 5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0]])", false},
        {R"(, "transRefs": [256])", false},         // a transform index past a byte
        {R"(, "groups": [0], "transRefs": [])", false},  // a group without a transform
        {R"(, "lockCount": 0)", false},             // no vertex gives the root
        {R"(, "texSets": 0, "vertices": [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]])", false},
        {R"(, "texSets": 5, "vertices": [[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0],
            [1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0],
            [0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]])", false},
    };
    uint32_t fileId = 0x900;
    for (const Case& c : cases) {
        const std::u16string name = Put(++fileId, model(c.change));
        ModelGeometryFile* geom = nullptr;
        ModelLoadFile(name.c_str(), &geom, nullptr, nullptr);
        auto lines = Log();
        EXPECT_EQ(geom->m_cloths.Count(), c.loads ? 1u : 0u) << c.change;
        // Compares both ways: the error must be logged when the cloth is refused and must be
        // absent when it loads.
        EXPECT_EQ(TestLogHas(lines, 2, u"(16)"), !c.loads) << c.change;
        if (c.loads) {
            EXPECT_EQ(geom->m_cloths[0].head.vertexCount, 3u);
            EXPECT_EQ(geom->m_cloths[0].head.edgeCount[0], 3u);
            EXPECT_EQ(geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_EFFECTS, MODEL_GEOMETRY_FLAG_EFFECTS);
        }
    }
}
