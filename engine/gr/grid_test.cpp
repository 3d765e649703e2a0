#include <algorithm>
#include <atomic>
#include <vector>

#include "base/os/win32/exe/thread.h"
#include "engine/gr/grcoretest.h"

namespace {

TEST(GrIdManager, GrIdsStartAtOneAndTheLastFreedComesBackFirst) {
    CIdManager manager;
    int objects[3];
    EXPECT_EQ(manager.Add(&objects[0]), 1u);
    EXPECT_EQ(manager.Add(&objects[1]), 2u);
    EXPECT_EQ(manager.Add(&objects[2]), 3u);
    EXPECT_EQ(manager.Get(0), nullptr);  // id 0 is never an object, and no assertion
    EXPECT_EQ(manager.Get(2), &objects[1]);
    for (uint32_t id : {1u, 2u, 3u})
        manager.Remove(id);
    EXPECT_EQ(manager.IsValid(2), 0);
    EXPECT_EQ(manager.IsValid(99), 0);
    EXPECT_ASSERT(manager.Get(2), "!index || m_refArray[index]");
    EXPECT_ASSERT(manager.Remove(2), "m_refArray[index]");
    EXPECT_ASSERT(manager.Get(4), "index < m_refArray.Count()");
    EXPECT_EQ(manager.Add(&objects[0]), 3u);
    EXPECT_EQ(manager.Add(&objects[1]), 2u);
    EXPECT_EQ(manager.Add(&objects[2]), 1u);
    EXPECT_EQ(manager.Add(&objects[2]), 4u);
    EXPECT_EQ(manager.IsValid(1), 1);
}

TEST(GrIdManager, GrObjectsRegisterAndUnregisterTheirIds) {
    GrIdTestReset();
    auto* object = new GrIdObject;  // unregistered
    EXPECT_EQ(object->m_id, DDI_INVALID_ID);
    EXPECT_EQ(object->m_type, DDI_IDS);
    uint32_t id = object->Register(DDI_FRUSTUM);
    EXPECT_EQ(GrIdFromId(DDI_FRUSTUM, id), object);
    EXPECT_ASSERT(object->Register(DDI_FRUSTUM), "m_id == DDI_INVALID_ID");
    EXPECT_ASSERT(GrIdFromId(DDI_GEOSET, 0), "ptr");
    object->Unregister();
    EXPECT_EQ(GrIdGetManager(DDI_FRUSTUM).IsValid(id), 0);
    EXPECT_EQ(object->Register(DDI_FRUSTUM), id);  // snapshots are recycled so
    delete object;
    EXPECT_EQ(GrIdGetManager(DDI_FRUSTUM).IsValid(id), 0);
    delete new GrIdObject;  // destroying an unregistered object frees nothing
}

class GrIds : public GrCore {};

// Releases reach exactly the devices that mirror the object, and only once.
TEST_F(GrIds, GrReleaseGoesToTheDevicesThatMarkedTheId) {
    HGrDevice second = GrDeviceCreate(), third = GrDeviceCreate();
    uint32_t ids[3] = {m_id, GrTestDeviceId(second), GrTestDeviceId(third)};

    // A kind no device marked: nothing is queued anywhere.
    HGrTexture quiet = GrTextureCreateSolidColorFlags(0xFF000000, 0);
    HandleClose(quiet);
    for (uint32_t id : ids)
        IGrDeviceFlushById(id);
    for (const GrFakeCommand& cmd : GrFakeRecord())
        EXPECT_NE(cmd.type, DDI_CMD_RELEASE_ID);

    HGrTexture texture = GrTextureCreateSolidColorFlags(0xFF000000, 0);
    uint32_t textureId = GrTestTextureId(texture);
    const DdiCallbacks* table = GrFakeCallbacks(m_id);
    ASSERT_TRUE(table);
    table->idMark(ids[0], DDI_TEXTURE, textureId);
    table->idMark(ids[2], DDI_TEXTURE, textureId);
    EXPECT_TRUE(GrIdIsMarked(ids[2], DDI_TEXTURE, textureId));
    EXPECT_FALSE(GrIdIsMarked(ids[1], DDI_TEXTURE, textureId));
    HandleClose(texture);
    EXPECT_FALSE(GrIdIsMarked(ids[2], DDI_TEXTURE, textureId));
    for (uint32_t id : ids)
        IGrDeviceFlushById(id);
    std::vector<uint32_t> released;
    for (const GrFakeCommand& cmd : GrFakeRecord())
        if (cmd.type == DDI_CMD_RELEASE_ID) {
            EXPECT_EQ(cmd.bytes, GrWords({16, DDI_CMD_RELEASE_ID, DDI_TEXTURE, textureId}));
            released.push_back(cmd.deviceIndex);
        }
    EXPECT_EQ(released, (std::vector<uint32_t>{ids[0], ids[2]}));

    // A device that goes forgets its marks without commands.
    table->idMark(ids[1], DDI_GEOSET, 5);
    HandleClose(second);
    EXPECT_FALSE(GrIdIsMarked(ids[1], DDI_GEOSET, 5));
    HandleClose(third);
}

TEST_F(GrIds, GrWantedTexturesFollowTheLayerMaskBelowThirtyTwo) {
    const uint32_t three[3] = {4, 5, 6};
    EXPECT_EQ(GrIdWantTextures(m_id, 3, three, 0b101, 0), 3u);
    EXPECT_TRUE(GrIdIsWanted(m_id, 4));
    EXPECT_FALSE(GrIdIsWanted(m_id, 5));
    EXPECT_TRUE(GrIdIsWanted(m_id, 6));
    GrIdWantTextures(m_id, 3, three, 0b001, 0);  // the same texture twice counts once
    EXPECT_EQ(GrIdWantedCount(m_id), 2u);

    std::vector<uint32_t> forty;
    for (uint32_t i = 0; i < 40; ++i)
        forty.push_back(i == 7 ? DDI_INVALID_ID : 100 + i);
    GrIdWantTextures(m_id, 40, forty.data(), 0, 0);  // the mask is ignored from 32 ids
    EXPECT_EQ(GrIdWantedCount(m_id), 2u + 39u);
    EXPECT_ASSERT(GrIdWantTextures(m_id, 1, three, 1, -1), "depth >= 0");

    // The set goes to queue 1 as words at the flush and lives for one flush.
    EXPECT_EQ(GrTestFlush(m_device), 1);
    std::vector<GrFakeCommand> wanted = Sent(DDI_CMD_WANTED_TEXTURES);
    ASSERT_EQ(wanted.size(), 1u);
    const uint32_t words = (139 / 32) + 1;
    ASSERT_EQ(wanted[0].bytes.size(), 12u + 4 * words);
    uint32_t word0, word3;
    std::memcpy(&word0, &wanted[0].bytes[12], 4);
    std::memcpy(&word3, &wanted[0].bytes[12 + 12], 4);
    EXPECT_EQ(word0, (1u << 4) | (1u << 6));
    EXPECT_EQ(word3, 0xFFFFF7F0u);  // 96..127: 100..127 wanted but 107
    EXPECT_EQ(GrIdWantedCount(m_id), 0u);
    GrFakeClearRecord();
    GrTestFlush(m_device);  // the emptied words still go (the word count stays)
    ASSERT_EQ(Sent(DDI_CMD_WANTED_TEXTURES).size(), 1u);
    EXPECT_EQ(Sent(DDI_CMD_WANTED_TEXTURES)[0].bytes.size(), 12u + 4 * words);
}

TEST_F(GrIds, GrTextureChangesGoToTheDevicesHoldingTheTexture) {
    const uint32_t region[4] = {1, 2, 3, 4};
    GrIdUpdateTexture(9, region);  // no device ever marked a texture: nothing
    GrFakeCallbacks(m_id)->idMark(m_id, DDI_TEXTURE, 9);
    GrIdUpdateTexture(9, region);
    GrIdUpdateTexture(10, region);
    GrTestFlush(m_device);
    std::vector<GrFakeCommand> changed = Sent(DDI_CMD_TEXTURE_CHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].bytes, GrWords({28, DDI_CMD_TEXTURE_CHANGED, 9, 1, 2, 3, 4}));
}

struct ReleaseRun {
    std::vector<HGrTexture> textures;
    std::atomic<bool> done{false};
};

uint32_t ReleaseAll(void* arg) {
    auto* run = static_cast<ReleaseRun*>(arg);
    for (HGrTexture texture : run->textures)
        HandleClose(texture);
    run->done = true;
    return 0;
}

// The walk goes from the highest device down: seen in the order of the
// releases a device-less thread leaves behind.
TEST_F(GrIds, GrReleasesWalkTheDevicesFromTheHighestDown) {
    HGrDevice second = GrDeviceCreate(), third = GrDeviceCreate();
    uint32_t ids[3] = {m_id, GrTestDeviceId(second), GrTestDeviceId(third)};
    std::sort(std::begin(ids), std::end(ids));
    ReleaseRun run;
    run.textures.push_back(GrTextureCreateSolidColorFlags(0xFF000000, 0));
    uint32_t textureId = GrTestTextureId(run.textures[0]);
    GrFakeCallbacks(m_id)->idMark(ids[0], DDI_TEXTURE, textureId);
    GrFakeCallbacks(m_id)->idMark(ids[2], DDI_TEXTURE, textureId);
    OsWaitAndClose(ThreadCreate(ReleaseAll, &run, u"GrRelease"));
    EXPECT_EQ(GrIdTestPendingDevices(), (std::vector<uint32_t>{ids[2], ids[0]}));
    HandleClose(second);
    HandleClose(third);
    std::vector<uint32_t> kept;  // a device that goes takes its releases along
    for (uint32_t id : {ids[2], ids[0]})
        if (id == m_id)
            kept.push_back(id);
    EXPECT_EQ(GrIdTestPendingDevices(), kept);
    GrTestFlush(m_device);
    EXPECT_TRUE(GrIdTestPendingDevices().empty());
}

// Objects die on any thread: a release from another thread leaves its
// commands for the device's own thread, which sends each exactly once while
// it goes on marking and flushing.
TEST_F(GrIds, GrReleasesFromAnotherThreadReachTheDeviceOnce) {
    ReleaseRun run;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 200; ++i) {
        run.textures.push_back(GrTextureCreateSolidColorFlags(0xFF000000, 0));
        ids.push_back(GrTestTextureId(run.textures.back()));
        GrFakeCallbacks(m_id)->idMark(m_id, DDI_TEXTURE, ids.back());
    }
    OsThread* thread = ThreadCreate(ReleaseAll, &run, u"GrRelease");
    uint32_t geoset = 1;
    while (!run.done) {
        GrFakeCallbacks(m_id)->idMark(m_id, DDI_GEOSET, geoset++ % 500);
        GrTestFlush(m_device);
    }
    OsWaitAndClose(thread);
    GrTestFlush(m_device);
    std::vector<uint32_t> released;
    for (const GrFakeCommand& cmd : Sent(DDI_CMD_RELEASE_ID)) {
        uint32_t kind, id;
        std::memcpy(&kind, &cmd.bytes[8], 4);
        std::memcpy(&id, &cmd.bytes[12], 4);
        EXPECT_EQ(kind, DDI_TEXTURE);
        released.push_back(id);
    }
    std::sort(released.begin(), released.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(released, ids);
}

}  // namespace
