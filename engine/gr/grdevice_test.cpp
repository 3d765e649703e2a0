/*
 * Tests the core's device layer against a recording fake driver, from the calls a program makes
 * down to the bytes the driver gets. A device call queues a command or sends it, the driver entry
 * records it with the number of its buffer, and the tests compare the record with expected words.
 * Canned answers, hooks and settable adapters let a test play refusals, appends in the middle of a
 * send and missing hardware. Answers and hooks stay in force until replaced, so the tests put them
 * back before going on. The rest covers the callbacks a back end uses, the dirty mask of the
 * settings, interface selection and thread binding.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/os/win32/exe/thread.h"
#include "engine/gr/grcoretest.h"

namespace {

// Gives these tests a suite name of their own; the device, its id and helpers such as Idle, Sent
// and Types are inherited from GrCore.
class GrDev : public GrCore {};

// Every command the core writes, byte for byte: a call, then the last
// command of its type the driver received. Address fields are checked
// apart. Settings are sent first where dirty; the cases start idle.
TEST_F(GrDev, GrCommandsAreWrittenByteForByte) {
    HGrTexture texture = GrTextureCreateSolidColorFlags(0xFF000000, 0);
    const uint32_t t = GrTestTextureId(texture);
    const uint32_t hazeColor = 0xFF00FF00;
    const float plane[4] = {1, 2, 3, 4};
    const float viewport[4] = {0, 0.25f, 0.5f, 1};
    struct Case {
        const char* name;
        std::function<void()> call;
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    // Each expected list starts with the size of the whole command in bytes and its type number,
    // then the payload. Clear has four words, so 16, then type 0, the flags 5 and the colour. Clip
    // planes carry 1 as their third word in a frame and 0 outside; haze and viewport carry such a
    // flag as their last word.
    const Case cases[] = {
        {"clear", [&] { GrDeviceClear(m_device, 5, 0xFF102030); GrDeviceFlush(m_device); },
         DDI_CMD_CLEAR, GrWords({16, 0, 5, 0xFF102030})},
        {"clip planes outside a frame", [&] { GrDeviceSetClipPlanes(m_device, 1, plane); GrTestFlush(m_device); },
         DDI_CMD_CLIP_PLANES,
         GrWords({32, 1, 0, 1, GrBits(1), GrBits(2), GrBits(3), GrBits(4)})},
        {"clip planes in a frame",
         [&] { GrDeviceClear(m_device, 0, 0); GrDeviceSetClipPlanes(m_device, 0, nullptr); GrDeviceFlush(m_device); },
         DDI_CMD_CLIP_PLANES, GrWords({16, 1, 1, 0})},
        {"copy to texture", [&] { GrDeviceCopyToTexture(m_device, texture); }, DDI_CMD_COPY_TO_TEXTURE,
         GrWords({12, 3, t})},
        {"cursor", [&] { GrDeviceSetCursor(m_device, texture, 4, 5); GrTestFlush(m_device); },
         DDI_CMD_CURSOR, GrWords({20, 4, t, 4, 5})},
        {"no cursor", [&] { GrDeviceSetCursor(m_device, nullptr, 0, 0); GrTestFlush(m_device); },
         DDI_CMD_CURSOR, GrWords({20, 4, DDI_INVALID_ID, 0, 0})},
        {"disable caps", [&] { GrDeviceDisableCaps(m_device, 0xC08000); }, DDI_CMD_DISABLE_CAPS,
         GrWords({12, 6, 0xC08000})},
        {"haze", [&] { GrDeviceSetHaze(m_device, &hazeColor, 10, 20); GrTestFlush(m_device); },
         DDI_CMD_HAZE, GrWords({24, 9, hazeColor, GrBits(10), GrBits(20), 0})},
        {"haze height", [&] { GrDeviceSetHazeHeight(m_device, 1, 2); GrTestFlush(m_device); },
         DDI_CMD_HAZE_HEIGHT, GrWords({20, 10, GrBits(1), GrBits(2), 0})},
        {"window", [&] { GrDeviceWindowCommand(m_device, 3, 7, 9); }, DDI_CMD_WINDOW,
         GrWords({20, 11, 3, 7, 9})},
        {"reset", [&] { GrDeviceReset(m_device); }, DDI_CMD_RESET, GrWords({8, 13})},
        {"debug mode", [&] { GrDeviceSetDebugMode(m_device, 1); GrTestFlush(m_device); },
         DDI_CMD_DEBUG_MODE, GrWords({12, 14, 1})},
        {"present", [&] { GrDeviceEndFrame(m_device); }, DDI_CMD_PRESENT, GrWords({12, 15, 0})},
        {"settings",
         [&] { GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_BORDERLESS, 1); GrDeviceValidate(m_device); },
         DDI_CMD_SETTINGS, GrWords({12, 17, 0x82400})},
        {"render target",
         [&] { GrDeviceSetRenderTarget(m_device, texture, 1); GrDeviceSetRenderTarget(m_device, nullptr, 1); },
         DDI_CMD_RENDER_TARGET, GrWords({16, 18, DDI_INVALID_ID, 1})},
        {"viewport outside a frame", [&] { GrDeviceSetViewport(m_device, viewport); GrTestFlush(m_device); },
         DDI_CMD_VIEWPORT,
         GrWords({28, 20, GrBits(0), GrBits(0.25f), GrBits(0.5f), GrBits(1), 0})},
        {"preload", [&] { GrDevicePreloadTextures(m_device, 1, &texture); }, DDI_CMD_WANTED_TEXTURES,
         GrWords({12 + 4 * (t / 32 + 1), 33, t / 32 + 1})},
    };
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    for (const Case& test : cases) {
        Idle();
        test.call();
        std::vector<GrFakeCommand> sent = Sent(test.type);
        // ASSERT rather than EXPECT, because back() on an empty vector is undefined. A failure
        // leaves the whole test, so the cases after it do not run.
        ASSERT_FALSE(sent.empty()) << test.name;
        // The last command counts, since a case may send its type more than once: the render
        // target case sets the texture first and expects the command that takes it off again.
        std::vector<uint8_t> bytes = sent.back().bytes;
        // The payload is a bit set indexed by texture id, as long as the highest id needs. For t =
        // 37 it takes 37 / 32 + 1 = 2 words, so the command is 20 bytes; the id's bit is in byte
        // 12 + 4 + 0 = 16, with value 1 << 5.
        if (test.type == DDI_CMD_WANTED_TEXTURES) {
            ASSERT_EQ(bytes.size(), 12 + 4 * (t / 32 + 1)) << test.name;
            EXPECT_EQ(bytes[12 + 4 * (t / 32) + (t % 32) / 8], 1u << (t % 8)) << test.name;
            // Only the three leading words are left for the comparison below. Their size word
            // still states the full length, which is why the expected value computes it from t.
            bytes.resize(12);
        }
        EXPECT_EQ(bytes, test.bytes) << test.name;
    }

    // Addresses: the window word, the read-back, the creation, the graph.
    Idle();
    GrFakeSetWindow(reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(GrDeviceGetWindow(m_device), reinterpret_cast<void*>(0x1234));
    ASSERT_EQ(Sent(DDI_CMD_GET_WINDOW).size(), 1u);
    // Two leading words and an 8-byte pointer make 16. This size and the 36 and 20 below hold for
    // a 64-bit build only.
    EXPECT_EQ(Sent(DDI_CMD_GET_WINDOW)[0].bytes.size(), 16u);
    uint32_t pixel = 7;
    GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {1, 1}, &pixel);
    std::vector<uint8_t> read = Sent(DDI_CMD_READ_FRAME).at(0).bytes;
    ASSERT_EQ(read.size(), 36u);
    // Format, width and height sit at bytes 16 to 27 and the destination pointer at 28 to 35.
    // Bytes 0 to 15 are not compared.
    EXPECT_EQ(std::vector<uint8_t>(read.begin() + 16, read.begin() + 28),
              GrWords({GR_FORMAT_ARGB8888, 1, 1}));
    void* bits;
    // Offset 28 is not a multiple of 8, so the pointer is copied out instead of being read through
    // a cast. The callback table at offset 12 below is handled the same way.
    std::memcpy(&bits, &read[28], sizeof bits);
    EXPECT_EQ(bits, &pixel);
    HGrDevice other = GrDeviceCreate(0, 3);
    std::vector<GrFakeCommand> created = GrFakeCommands(GrTestDeviceId(other), DDI_CMD_CREATE_DEVICE);
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(created[0].bytes.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(created[0].bytes.begin(), created[0].bytes.begin() + 12),
              GrWords({20, 12, 3}));
    const DdiCallbacks* table;
    std::memcpy(&table, &created[0].bytes[12], sizeof table);
    EXPECT_EQ(table, GrDdiGetCallbacks());
    // Taken before the close, since the handle can't be asked for its id afterwards, while the
    // record is still looked up by that id.
    uint32_t otherId = GrTestDeviceId(other);
    HandleClose(other);
    EXPECT_EQ(GrFakeCommands(otherId, DDI_CMD_DESTROY_DEVICE).at(0).bytes, GrWords({8, 5}));
    HandleClose(texture);
}

// The three queues go in order 0, 1, 2; the result is the last non-empty
// queue's; an append during a send goes to the next queue.
TEST_F(GrDev, GrFlushSendsTheQueuesInOrderAndAnswersTheLastOne) {
    Idle();
    EXPECT_EQ(GrTestFlush(m_device), 1);  // all empty: nothing sent, success
    EXPECT_TRUE(GrFakeRecord().empty());

    // Puts a release command straight into queue 0 by device id. The size word is not written
    // here, yet the record shows 16 for it, so the queue call fills it in from the size it is
    // given.
    auto release = [&](uint32_t id) {
        auto* cmd = static_cast<DdiCmdReleaseId*>(
            GrDeviceQueueById(m_id, 0, sizeof(DdiCmdReleaseId)));
        cmd->type = DDI_CMD_RELEASE_ID;
        cmd->kind = DDI_GEOSET;
        cmd->id = id;
    };
    release(1);
    // Debug mode goes to queue 1 and haze height to queue 2. With the release in queue 0, each
    // queue holds one command, and the order of the types shows the order of the queues.
    GrDeviceSetDebugMode(m_device, 0);
    GrDeviceSetHazeHeight(m_device, 0, 1);
    GrFakeSetAnswer(DDI_CMD_RELEASE_ID, DDI_NOT_SUPPORTED);
    EXPECT_EQ(GrTestFlush(m_device), 1);  // queue 0 failed, queue 2 succeeded
    EXPECT_EQ(Types(), (std::vector<uint32_t>{28, 14, 10}));
    std::vector<unsigned> buffers;
    for (const GrFakeCommand& cmd : GrFakeRecord())
        buffers.push_back(cmd.buffer);
    EXPECT_TRUE(buffers[0] < buffers[1] && buffers[1] < buffers[2]);  // one buffer a queue

    GrFakeSetAnswer(DDI_CMD_RELEASE_ID, 0);
    // Now the refused command is in queue 2, the last non-empty one, so the same kind of failure
    // that was passed over in queue 0 becomes the result of the flush.
    GrFakeSetAnswer(DDI_CMD_HAZE_HEIGHT, DDI_NOT_SUPPORTED);
    GrDeviceSetHazeHeight(m_device, 0, 1);
    EXPECT_EQ(GrTestFlush(m_device), 0);
    GrFakeSetAnswer(DDI_CMD_HAZE_HEIGHT, DDI_DEVICE_LOST);  // counted as success
    GrDeviceSetHazeHeight(m_device, 0, 1);
    EXPECT_EQ(GrTestFlush(m_device), 1);
    GrFakeSetAnswer(DDI_CMD_HAZE_HEIGHT, 0);

    // Appends while a queue is sent: to 0 while 0 goes lands in 1, same
    // flush; to 2 while 2 goes waits in 0 for the next flush.
    GrFakeClearRecord();
    // Stops the hook after one append. The appended release is sent in the same flush and reaches
    // the hook too, where it would otherwise queue another.
    bool appended = false;
    GrFakeSetHook([&](uint32_t, const DdiCmdHdr* cmd) {
        if (cmd->type == DDI_CMD_RELEASE_ID && !appended) {
            appended = true;
            release(2);
        }
        if (cmd->type == DDI_CMD_HAZE_HEIGHT)
            GrDeviceSetHazeHeight(m_device, 5, 6);
    });
    release(1);
    GrDeviceSetHazeHeight(m_device, 0, 1);
    EXPECT_EQ(GrTestFlush(m_device), 1);
    // The hook has to go before the next flush, or the haze height that is waiting would queue yet
    // another one as it is sent. It also refers to locals of this test.
    GrFakeSetHook(nullptr);
    std::vector<GrFakeCommand> record = GrFakeRecord();
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[1].bytes, GrWords({16, 28, DDI_GEOSET, 2}));
    // The appended release travels in the very next buffer, so it was not added to the one being
    // sent.
    EXPECT_EQ(record[1].buffer, record[0].buffer + 1);
    EXPECT_EQ(record[2].type, DDI_CMD_HAZE_HEIGHT);
    GrFakeClearRecord();
    GrTestFlush(m_device);
    // Just the deferred command with 5 and 6 is left, which shows it was neither lost nor sent
    // twice.
    ASSERT_EQ(GrFakeRecord().size(), 1u);
    EXPECT_EQ(GrFakeRecord()[0].bytes, GrWords({20, 10, GrBits(5), GrBits(6), 0}));
}

// The recording driver keeps the latest commands: a fuzz target renders
// without end and never empties its record.
TEST_F(GrDev, GrTheRecordKeepsTheLatestCommands) {
    Idle();
    // One hundred more than the record may hold, so some of the oldest commands have to be
    // dropped.
    const uint32_t count = uint32_t(GR_FAKE_RECORD_MAX) + 100;
    for (uint32_t id = 1; id <= count; ++id) {
        auto* cmd = static_cast<DdiCmdReleaseId*>(GrDeviceQueueById(m_id, 0, sizeof(DdiCmdReleaseId)));
        cmd->type = DDI_CMD_RELEASE_ID;
        cmd->kind = DDI_GEOSET;
        cmd->id = id;
    }
    EXPECT_EQ(GrTestFlush(m_device), 1);
    const std::vector<GrFakeCommand>& record = GrFakeRecord();
    ASSERT_LE(record.size(), GR_FAKE_RECORD_MAX);
    // The record may drop old commands in blocks, but at least half of the limit must survive.
    EXPECT_GE(record.size(), GR_FAKE_RECORD_MAX / 2);
    EXPECT_EQ(record.back().bytes, GrWords({16, 28, DDI_GEOSET, count}));
    // Ids run from 1 to count without gaps, so n kept commands must start at count + 1 - n. With a
    // count of 1100 and 600 kept, the first would be 501.
    EXPECT_EQ(record.front().bytes, GrWords({16, 28, DDI_GEOSET, count + 1 - uint32_t(record.size())}))
        << "the latest, in order";
}

// No queue grows again once the frames have warmed it up.
TEST_F(GrDev, GrSteadyFramesReuseTheQueueMemory) {
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    // Two planes of four floats each, matching the count of 2 passed in the frame below.
    const float plane[8] = {};
    auto frame = [&] {
        GrDeviceClear(m_device, 1, 0);
        GrDeviceSetClipPlanes(m_device, 2, plane);
        for (int i = 0; i < 20; ++i)
            GrDeviceSetHazeHeight(m_device, 0, float(i));
        GrDeviceEndFrame(m_device);
    };
    for (int i = 0; i < 3; ++i)
        frame();
    // The capacity is read only after three whole frames. The hundred that follow do the same
    // work, so a later difference means that a queue allocated again.
    size_t warm = GrTestQueueCapacity(m_device);
    for (int i = 0; i < 100; ++i)
        frame();
    EXPECT_EQ(GrTestQueueCapacity(m_device), warm);
}

// Follows the dirty mask through the life of the settings command: selecting a mode or changing a
// setting raises bits, an accepted command clears them and a refused one leaves them up. Reading a
// metric, starting to draw and ending a frame each send what is dirty.
TEST_F(GrDev, GrSettingsGoWhenDrawingStartsAndStayDirtyWhenRefused) {
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    // Selecting a mode raises each bit but bit 19: 0xFFFFFFFF less 0x80000 is 0xFFF7FFFF. The
    // settings command then carries this mask as its payload.
    EXPECT_EQ(GrTestDirtyMask(m_device), 0xFFF7FFFFu);
    EXPECT_EQ(GrDeviceGetMetric(m_device, GR_METRIC_WIDTH), 0u);  // reading sends them
    EXPECT_EQ(Sent(DDI_CMD_SETTINGS).at(0).bytes, GrWords({12, 17, 0xFFF7FFFF}));
    EXPECT_EQ(GrTestDirtyMask(m_device), 0u);

    // Outside a frame, haze and viewport wait for the next settings command.
    const uint32_t color = 0xFF112233;
    GrDeviceSetHaze(m_device, &color, 1, 2);
    EXPECT_EQ(GrTestDirtyMask(m_device), 0x40u);
    // This refusal holds for each settings command until the answer is set back to 0 below, so the
    // haze bit stays up across the clear.
    GrFakeSetAnswer(DDI_CMD_SETTINGS, DDI_NOT_SUPPORTED);
    GrDeviceClear(m_device, 0, 0);
    EXPECT_EQ(GrTestDirtyMask(m_device), 0x40u);  // refused: sent again next time
    GrDeviceSetHaze(m_device, &color, 1, 2);     // in a frame: applied now
    GrDeviceFlush(m_device);
    EXPECT_EQ(Sent(DDI_CMD_HAZE).back().bytes,
              GrWords({24, 9, color, GrBits(1), GrBits(2), 1}));
    // Has to come before the end of the frame, which sends the settings again and can clear the
    // mask only when they are accepted.
    GrFakeSetAnswer(DDI_CMD_SETTINGS, 0);
    GrDeviceEndFrame(m_device);
    EXPECT_EQ(GrTestDirtyMask(m_device), 0u);

    // The end of frame outside any drawing still sends the settings, then
    // presents.
    GrDeviceSetTitle(m_device, u"Qu\u00e9");
    GrFakeClearRecord();
    GrDeviceEndFrame(m_device);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{DDI_CMD_SETTINGS, DDI_CMD_PERF_GRAPH,
                                              DDI_CMD_PRESENT}));
    // The title is set as UTF-16 and the callback hands it out as UTF-8: U+00E9 becomes the two
    // bytes C3 A9.
    EXPECT_STREQ(GrFakeCallbacks(m_id)->deviceGetTitle(m_id), "Qu\xc3\xa9");
    int inFrame, inSubFrame;
    GrTestFrameState(m_device, &inFrame, &inSubFrame);
    EXPECT_FALSE(inFrame || inSubFrame);
}

// A push keeps the current haze and haze height together, and a pop makes them current again.
// After one push and one pop only the bottom entry is left, so one more pop asserts instead of
// emptying the stack.
TEST_F(GrDev, GrHazeStackKeepsItsBottomEntry) {
    const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF;
    GrDeviceSetHaze(m_device, &red, 1, 2);
    GrDeviceSetHazeHeight(m_device, 3, 4);
    GrDevicePushHaze(m_device);
    GrDeviceSetHaze(m_device, &blue, 5, 6);
    GrFakeClearRecord();
    GrDevicePopHaze(m_device);
    GrTestFlush(m_device);
    EXPECT_EQ(Sent(DDI_CMD_HAZE).at(0).bytes, GrWords({24, 9, red, GrBits(1), GrBits(2), 0}));
    EXPECT_EQ(Sent(DDI_CMD_HAZE_HEIGHT).at(0).bytes, GrWords({20, 10, GrBits(3), GrBits(4), 0}));
    EXPECT_ASSERT(GrDevicePopHaze(m_device), "this->m_count");
}

// The frame-time graph gets the frame time and its smoothed value: a long
// frame passes through with the carry, steady frames settle on their time.
TEST_F(GrDev, GrFrameTimesAreSmoothedAndALongFramePassesThrough) {
    std::vector<float> times, smooth;
    // Collects both values of each graph command as the driver receives it; other types are
    // ignored.
    GrFakeSetHook([&](uint32_t, const DdiCmdHdr* cmd) {
        if (cmd->type != DDI_CMD_PERF_GRAPH)
            return;
        float values[2];
        std::memcpy(values, static_cast<const DdiCmdPerfGraph*>(cmd)->values, sizeof values);
        times.push_back(values[0]);
        smooth.push_back(values[1]);
    });
    for (int i = 0; i < 100; ++i) {
        Advance(10);
        GrDeviceEndFrame(m_device);
        GrTestFlush(m_device);  // the graph goes with the next flush
    }
    // One graph command for each frame, so back() below belongs to the frame just ended.
    ASSERT_EQ(times.size(), 100u);
    EXPECT_FLOAT_EQ(times.back(), 10);
    EXPECT_NEAR(smooth.back(), 10, 0.01);
    // The times are in milliseconds. A frame of 300 must show up at once in the smoothed value
    // instead of being averaged with the hundred frames of 10 before it.
    Advance(300);
    GrDeviceEndFrame(m_device);
    GrTestFlush(m_device);
    EXPECT_FLOAT_EQ(times.back(), 300);
    EXPECT_NEAR(smooth.back(), 300, 0.05);  // 0.3 s plus the small carry left
    Advance(10);
    GrDeviceEndFrame(m_device);
    GrTestFlush(m_device);
    // The carry started again from 0: smooth + 0.125 * 0.
    EXPECT_NEAR(smooth.back(), 10, 0.05);
    // The hook writes to vectors that are local to this test, so it must be gone before they are
    // destroyed.
    GrFakeSetHook(nullptr);
}

// The device callbacks, as a back end calls them.
TEST_F(GrDev, GrDeviceCallbacksReadAndWriteTheDevice) {
    const DdiCallbacks* ddi = GrFakeCallbacks(m_id);
    ASSERT_TRUE(ddi);
    EXPECT_STREQ(ddi->deviceGetTitle(m_id), "Untitled");
    // 9 is a marker: a callback that has nothing to report answers 0 and must leave the caller's
    // variable as it was.
    uint32_t mode = 9, value = 9;
    EXPECT_EQ(ddi->deviceGetMode(m_id, &mode), 0);
    EXPECT_EQ(mode, 9u);
    EXPECT_ASSERT(ddi->deviceGetModeMetric(m_id, GR_METRIC_WIDTH, &value), "mode < GR_MODES");
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    EXPECT_EQ(ddi->deviceGetMode(m_id, &mode), 1);
    EXPECT_EQ(mode, 2u);
    // Sends the settings that the new mode made dirty, so that the masks read below come from the
    // callbacks alone.
    GrDeviceValidate(m_device);

    // The last argument says whether the change marks the settings dirty. With 0 the value is
    // stored and the mask stays 0; with 1, as for the width below, its bit 0x2000 is raised.
    ddi->deviceSetModeMetric(m_id, GR_MODE_WINDOWED, GR_METRIC_TEXTURE_MAX_CX, 2048, 0);
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_TEXTURE_MAX_CX), 2048u);
    EXPECT_EQ(GrTestDirtyMask(m_device), 0u);
    EXPECT_EQ(ddi->deviceGetModeMetric(m_id, GR_METRIC_WIDTH, &value), 0);
    EXPECT_EQ(value, 9u);  // not set: left alone
    ddi->deviceSetModeMetric(m_id, GR_MODE_WINDOWED, GR_METRIC_WIDTH, 800, 1);
    EXPECT_EQ(GrTestDirtyMask(m_device), 0x2000u);
    EXPECT_EQ(ddi->deviceGetModeMetric(m_id, GR_METRIC_WIDTH, &value), 1);
    EXPECT_EQ(value, 800u);
    GrDeviceValidate(m_device);
    ddi->deviceSetMode(m_id, GR_MODE_WINDOWED, 1);  // the same mode: nothing
    EXPECT_EQ(GrTestDirtyMask(m_device), 0u);
    // With 0 as last argument the mode changes and nothing becomes dirty. Going back with 1 is a
    // real change of mode and raises the same mask as selecting one through the device.
    ddi->deviceSetMode(m_id, GR_MODE_FULLSCREEN, 0);
    EXPECT_EQ(GrTestDirtyMask(m_device), 0u);
    EXPECT_EQ(GrDeviceGetMode(m_device), unsigned(GR_MODE_FULLSCREEN));
    ddi->deviceSetMode(m_id, GR_MODE_WINDOWED, 1);
    EXPECT_EQ(GrTestDirtyMask(m_device), 0xFFF7FFFFu);
    EXPECT_EQ(ddi->deviceGetParentWindow(m_id), nullptr);

    const uint32_t constant[4] = {1, 2, 3, 4};
    // Setting index 3 makes the reported count 4, the highest index plus one. Index 0 was not set
    // and reads as zero.
    GrDeviceSetConstant(m_device, 3, constant);
    uint32_t count = 0;
    const DdiConstant* values = nullptr;
    ddi->deviceGetConstants(m_id, &count, &values);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(values[0].words[3], 0u);
    EXPECT_EQ(values[3].words[2], 3u);

    // Two rebuilds reported in one frame: counted, and that frame is not shown.
    unsigned resets = GrDeviceGetResetCount(m_device);
    GrFakeSetHook([&](uint32_t, const DdiCmdHdr* cmd) {
        if (cmd->type == DDI_CMD_RESET)
            ddi->deviceReportReset(m_id);
    });
    EXPECT_EQ(GrDeviceReset(m_device), 0u);
    ddi->deviceReportReset(m_id);
    GrFakeSetHook(nullptr);
    // Three more: one for GrDeviceReset itself, one reported by the hook while the reset command
    // is sent, and one reported directly.
    EXPECT_EQ(GrDeviceGetResetCount(m_device), resets + 3);
    GrDeviceEndFrame(m_device);
    // The last word of present is 1 when the frame is not to be shown. It holds for one frame
    // only, as the next present carries 0 again.
    EXPECT_EQ(Sent(DDI_CMD_PRESENT).back().bytes, GrWords({12, 15, 1}));
    GrDeviceEndFrame(m_device);
    EXPECT_EQ(Sent(DDI_CMD_PRESENT).back().bytes, GrWords({12, 15, 0}));
    EXPECT_ASSERT(GrDdiGetCallbacks()->modelGetTag(0x7FFFFFFF), "index < m_refArray.Count()");
    EXPECT_ASSERT(ddi->deviceGetTitle(m_id + 1000), "index < m_refArray.Count()");
}

// Without a mode a metric reads 0, while the shader quality asked by device id falls back to 3.
// The remaining checks pin the assertions on bad ranges and on calls made while drawing is under
// way.
TEST_F(GrDev, GrMetricsWithoutAModeReadZeroAndAsserts) {
    EXPECT_EQ(GrDeviceGetMetric(m_device, GR_METRIC_SHADER_QUALITY), 0u);  // no mode selected
    EXPECT_EQ(IGrDeviceGetShaderQuality(m_id), 3u);
    EXPECT_ASSERT(GrDeviceGetMetric(m_device, GR_METRICS), "metric < GR_METRICS");
    EXPECT_ASSERT(GrDeviceSetModeMetric(m_device, 0, GR_METRIC_TEXTURE_MAX_CY, 1),
                  "metric != GR_METRIC_TEXTURE_MAX_CY");
    // Only the third value, x1, is out of range, so the assertion that fires must be the one for
    // x1.
    const float bad[4] = {0, 0, 1.5f, 1};
    EXPECT_ASSERT(GrDeviceSetViewport(m_device, bad), "viewport.x1 <= 1");
    EXPECT_ASSERT(GrDeviceSetDebugMode(m_device, GR_DEBUGS), "debugMode < GR_DEBUGS");
    // The clear starts drawing. Validating and window commands are not allowed from then on, so
    // both must assert until the flush below.
    GrDeviceClear(m_device, 0, 0);
    EXPECT_ASSERT(GrDeviceValidate(m_device), "!ptr->InSubFrame()");
    EXPECT_ASSERT(GrDeviceWindowCommand(m_device, 0, 0, 0), "!ptr->InSubFrame()");
    GrDeviceFlush(m_device);
}

// Interfaces: the stub answers 7 and a reference rasteriser is passed
// over; enumeration works without a device; with no back end at 1 no
// device can be made.
TEST_F(GrDev, GrInterfacesAreProbedOnceAndEnumerationNeedsNoDevice) {
    EXPECT_EQ(GrDeviceGetInterfaceId(m_device), unsigned(GR_INTERFACE_DX9));
    GrFakeClearRecord();
    EXPECT_EQ(GrDeviceSelectInterface(), unsigned(GR_INTERFACE_DX9));
    EXPECT_TRUE(GrFakeRecord().empty());  // the choice is kept
    EXPECT_EQ(GrStubDdiExecute(0, 0, nullptr), uint32_t(DDI_NOT_SUPPORTED));

    // Room for four characters is three and the terminator, so the adapter name comes back cut to
    // FAK.
    char16_t name[4] = {u'x'};
    uint32_t flags = 1, memory = 1;
    EXPECT_EQ(GrDeviceEnumAdapter(0, 0, 4, name, &flags, &memory), 1);
    EXPECT_EQ(std::u16string(name), u"FAK");
    EXPECT_EQ(flags, uint32_t(DDI_ADAPTER_HW_CURSOR));
    EXPECT_EQ(memory, 64u << 20);
    // An index past the last adapter answers 0 and also clears the name and the flags, so values
    // from the previous call do not linger.
    EXPECT_EQ(GrDeviceEnumAdapter(0, 1, 4, name, &flags, &memory), 0);  // past the last
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(flags, 0u);
    uint32_t w, h, bits, rate;
    EXPECT_EQ(GrDeviceEnumMode(0, 0, 2, &w, &h, &bits, &rate), 1);
    EXPECT_EQ(w * h, 1024u * 768u);
    EXPECT_EQ(GrDeviceEnumMode(0, 0, 3, &w, &h, &bits, &rate), 0);
    GrFakeClearRecord();
    // The null pointer is caught before anything reaches the driver, which the empty record
    // confirms.
    EXPECT_ASSERT(GrDeviceEnumMode(0, 0, 0, &w, &h, &bits, nullptr), "refreshRate");
    EXPECT_TRUE(GrFakeRecord().empty());
    HandleClose(m_device);
    m_device = nullptr;

    // A reference rasteriser at 1 and the stub at 2: none qualifies, 1 it is.
    GrDeviceTestReset();
    GrFakeSetAdapter(1, DDI_ADAPTER_REFERENCE);
    EXPECT_EQ(GrDeviceSelectInterface(), unsigned(GR_INTERFACE_DX9));
    EXPECT_EQ(GrFakeCommands(0, DDI_CMD_ENUM_ADAPTER).size(), 1u);
    HGrDevice stub = GrDeviceCreate(GR_INTERFACE_STUB);
    EXPECT_EQ(stub, nullptr);

    // The creation refused: destroyed again, nothing left.
    GrFakeSetAnswer(DDI_CMD_CREATE_DEVICE, DDI_NO_DEVICE);
    // A refused creation gives a null handle and must leave no half-made device behind, neither in
    // the count nor as an existing device.
    EXPECT_EQ(GrDeviceCreate(), nullptr);
    EXPECT_EQ(IGrDeviceGetCount(), 0u);
    EXPECT_FALSE(GrDeviceExists());
    GrFakeSetAnswer(DDI_CMD_CREATE_DEVICE, 0);

    GrFakeUninstall();
    GrDeviceTestReset();
    // With the fake taken out the entry can still be called. It answers that there is no back end,
    // and so device creation gives null.
    EXPECT_EQ(GrDdiGetEntry(GR_INTERFACE_DX9)(0, 0, nullptr), uint32_t(DDI_NO_BACK_END));
    EXPECT_EQ(GrDeviceCreate(), nullptr);
    EXPECT_EQ(GrDeviceGetDefaultId(), DDI_INVALID_ID);
}

// A draw batch is stepped over by its byte count, not its size word: the
// command after it starts where the count says.
TEST_F(GrDev, GrTheDriverStepsOverADrawBatchByItsByteCount) {
    // The size word says 16, but the fourth word gives the real length of 200. A driver that went
    // by the size word would read the 0xEE filler as its next command instead of the clear at
    // offset 200.
    std::vector<uint8_t> buffer = GrWords({16, DDI_CMD_DRAW_BATCH, 0, 200});
    buffer.resize(200, 0xEE);  // 184 bytes of sub-commands
    std::vector<uint8_t> clear = GrWords({16, DDI_CMD_CLEAR, 0, 0xFF00FF00});
    buffer.insert(buffer.end(), clear.begin(), clear.end());
    GrFakeClearRecord();
    EXPECT_EQ(GrDdiGetEntry(GR_INTERFACE_DX9)(m_id, uint32_t(buffer.size()), buffer.data()),
              uint32_t(DDI_OK));
    ASSERT_EQ(GrFakeRecord().size(), 2u);
    EXPECT_EQ(GrFakeRecord()[0].bytes.size(), 200u);
    EXPECT_EQ(GrFakeRecord()[1].bytes, clear);
    // An unknown type is answered 9, and the buffer answers its last command.
    std::vector<uint8_t> unknown = GrWords({8, 31, 16, DDI_CMD_CLEAR, 0, 0});
    EXPECT_EQ(GrDdiGetEntry(GR_INTERFACE_DX9)(m_id, 24, unknown.data()), uint32_t(DDI_OK));
    EXPECT_EQ(GrDdiGetEntry(GR_INTERFACE_DX9)(m_id, 8, unknown.data()),
              uint32_t(DDI_UNKNOWN_COMMAND));
}

// Thread function that sends one adapter enumeration to the driver from its own thread. A failed
// assertion is caught here, since an exception that leaves a thread ends the process, and its
// expression goes to the caller's string. The string must outlive the thread and is left untouched
// on success.
uint32_t SendFromHere(void* arg) {
    auto* failure = static_cast<std::string*>(arg);
    DdiCmdEnumAdapter cmd{};
    cmd.size = sizeof cmd;
    cmd.type = DDI_CMD_ENUM_ADAPTER;
    try {
        GrDdiGetEntry(GR_INTERFACE_DX9)(1, sizeof cmd, &cmd);
    } catch (const ErrAssertFailure& e) {
        *failure = e.expression;
    }
    return 0;
}

// The driver binds to the thread of its first buffer while it holds a
// device, as the back end does.
TEST_F(GrDev, GrTheDriverTakesBuffersFromOneThread) {
    EXPECT_TRUE(GrFakeIsBound());
    std::string failure;
    // The wait ends the thread before the string is read, so the two threads do not use it at the
    // same time.
    OsWaitAndClose(ThreadCreate(SendFromHere, &failure, u"GrOtherThread"));
    EXPECT_EQ(failure, "s_threadId == threadId");
    HandleClose(m_device);  // the last device: the binding goes
    m_device = nullptr;
    EXPECT_FALSE(GrFakeIsBound());
    // The thread writes only on failure, so without this the text of the first run would still be
    // there after a good second one.
    failure.clear();
    OsWaitAndClose(ThreadCreate(SendFromHere, &failure, u"GrOtherThread"));
    EXPECT_EQ(failure, "");
    // An enumeration without a device lets the binding go again.
    EXPECT_FALSE(GrFakeIsBound());
    m_device = GrDeviceCreate();
    EXPECT_TRUE(GrFakeIsBound());
}

// The read-back converts the driver's surface; the clear fills it.
TEST_F(GrDev, GrReadFrameConvertsTheSurfaceAndZeroFillsWithoutOne) {
    // The pixels start as 1 so that zeros written by the read-back can be told from pixels it did
    // not touch.
    uint32_t pixels[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {3, 2}, pixels), 1);
    EXPECT_EQ(pixels[5], 0u);  // no mode: no surface, zero-filled
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, 2);
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, 1);
    // Fills the surface, which the two metrics above make 2 by 1, and starts drawing. The
    // read-back that follows must also end the drawing, as the frame state shows.
    GrDeviceClear(m_device, GR_CLEAR_COLOR, 0xFF336699);
    std::fill(std::begin(pixels), std::end(pixels), 1);
    EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {3, 2}, pixels), 1);
    EXPECT_EQ(pixels[0], 0xFF336699u);
    EXPECT_EQ(pixels[1], 0xFF336699u);
    EXPECT_EQ(pixels[2], 1u);  // only the overlap with the surface is converted
    int inFrame, inSubFrame;
    GrTestFrameState(m_device, &inFrame, &inSubFrame);
    EXPECT_FALSE(inSubFrame);
    uint16_t rgb565[2];
    EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_RGB565, {2, 1}, rgb565), 1);
    // Each channel keeps its top bits: 0x33 >> 3 = 6, 0x66 >> 2 = 25 and 0x99 >> 3 = 19. Shifted
    // into place they are 0x3000, 0x320 and 0x13, together 0x3333.
    EXPECT_EQ(rgb565[0], uint16_t(((0x33 >> 3) << 11) | ((0x66 >> 2) << 5) | (0x99 >> 3)));
    // A compressed format can't be a target of the conversion and asserts.
    EXPECT_ASSERT(GrDeviceReadFrame(m_device, GR_FORMAT_DXT1, {4, 4}, pixels),
                  "!(flags & IMG_FMT_COMPRESSED)");
}

}  // namespace
