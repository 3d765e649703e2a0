// The entry: the walk over a buffer, results, the context table and the
// thread binding; and the binding to "d3d9.dll".
#include <thread>

#include "base/os/win32/exe/fpu.h"
#include "engine/gr/dx9/dx9test.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

class Dx9Ddi : public Dx9Fixture {};

// Runs a buffer on a thread of its own; answers the assertion text it met,
// or "" with the result.
std::string RunElsewhere(const Buffer& buffer, uint32_t* result) {
    // The assertion text is carried out in a string because an exception leaving a thread's
    // function would end the whole process. When the assertion is met, the caller's result keeps
    // its earlier value.
    std::string failure;
    std::thread t([&] {
        try {
            *result = buffer.Run(0);
        } catch (const ErrAssertFailure& f) {
            failure = f.expression;
        }
    });
    // Joining before the return makes the other thread's writes to failure and result visible
    // here.
    t.join();
    return failure;
}

// Running at index 7 grows the table to eight slots and binds the thread, so the zeros show that
// the probe's own trim undid both.
TEST_F(Dx9Ddi, AProbeAloneLeavesTheTableEmptyAndTheThreadFree) {
    uint32_t caps = 0, memory = 0;
    EXPECT_EQ(Buffer().Probe(0, &caps, &memory).Run(7), DDI_OK);
    EXPECT_EQ(Dx9TestContextSlots(), 0u);
    EXPECT_EQ(Dx9TestThreadId(), 0u);
    EXPECT_TRUE(caps & DX9_CAPS_ALWAYS);
    EXPECT_EQ(Buffer().Probe(3).Run(0), DDI_NO_DEVICE);  // one adapter only
    EXPECT_EQ(Dx9TestThreadId(), 0u);
}

TEST_F(Dx9Ddi, TheLastCommandAnswersForTheBufferAndEveryCommandRuns) {
    uint32_t caps = 0;
    // Adapter 5 does not exist, so the first probe fails, yet the second runs and its success is
    // the answer.
    EXPECT_EQ(Buffer().Probe(5).Probe(0, &caps).Run(), DDI_OK);
    EXPECT_NE(caps, 0u);
    caps = 0;
    EXPECT_EQ(Buffer().Probe(0, &caps).Probe(5).Run(), DDI_NO_DEVICE);
    // The buffer answered a failure, but the filled caps prove that the earlier probe ran.
    EXPECT_NE(caps, 0u);
    EXPECT_EQ(Buffer().Run(), DDI_OK);  // empty
}

// Each type is tried before and after a good probe: first to show that the walk steps over it by
// its size, then to show its own answer when it comes last.
TEST_F(Dx9Ddi, TypesWithoutAHandlerAnswer9AndTheNextCommandRuns) {
    for (uint32_t type : {19u, 25u, 31u, 35u, 40u, 0xFFFFFFFFu}) {
        uint32_t caps = 0;
        EXPECT_EQ(Buffer().Type(type).Probe(0, &caps).Run(), DDI_OK) << type;
        EXPECT_NE(caps, 0u) << type;
        EXPECT_EQ(Buffer().Probe(0).Type(type).Run(), DDI_UNKNOWN_COMMAND) << type;
    }
}

TEST_F(Dx9Ddi, AnotherThreadIsRefusedWhileADeviceLivesAndAcceptedAfterTheLastGoes) {
    ASSERT_EQ(Buffer().Create().Run(0), DDI_OK);
    ASSERT_EQ(Buffer().Create().Run(2), DDI_OK);
    // Devices at 0 and 2 make three slots, with slot 1 empty.
    EXPECT_EQ(Dx9TestContextSlots(), 3u);
    uint32_t result = 99;
    EXPECT_EQ(RunElsewhere(Buffer().Probe(0), &result), "s_threadId == threadId");
    EXPECT_EQ(Buffer().Destroy().Run(2), DDI_OK);
    // Slot 2 is emptied and slot 1 already was, so both go and only device 0 remains. The thread
    // stays bound, as the next refusal shows.
    EXPECT_EQ(Dx9TestContextSlots(), 1u);  // trailing empty slots go
    EXPECT_EQ(RunElsewhere(Buffer().Probe(0), &result), "s_threadId == threadId");
    EXPECT_EQ(Buffer().Destroy().Run(0), DDI_OK);
    EXPECT_EQ(Dx9TestContextSlots(), 0u);
    EXPECT_EQ(Dx9TestThreadId(), 0u);
    EXPECT_EQ(RunElsewhere(Buffer().Probe(0), &result), "");
    EXPECT_EQ(result, DDI_OK);
}

TEST_F(Dx9Ddi, CreationKeepsItsOwnCopyOfTheCallbackTable) {
    ASSERT_EQ(Buffer().Create().Run(4), DDI_OK);
    Dx9Context* context = Dx9ContextGet(4);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->deviceIndex, 4u);
    // Equal bytes at a different address show that the table was copied rather than pointed to.
    EXPECT_EQ(std::memcmp(&context->callbacks, Callbacks(), sizeof(DdiCallbacks)), 0);
    EXPECT_NE(&context->callbacks, Callbacks());
    // These ids start as DDI_INVALID_ID, not as the zero that the allocation gives.
    EXPECT_EQ(Dx9GetFrustumId(context), DDI_INVALID_ID);
    EXPECT_EQ(IDxDeviceGetRenderTarget(context), DDI_INVALID_ID);
    EXPECT_EQ(context->frameCount, 1u);
    EXPECT_EQ(context->devMode, GR_MODE_WINDOWED);
    EXPECT_EQ(Buffer().Destroy().Run(4), DDI_OK);
    EXPECT_EQ(Dx9ContextGet(4), nullptr);
}

TEST_F(Dx9Ddi, LostDeviceAnswersCountAsSuccess) {
    ASSERT_EQ(Buffer().Create().Run(), DDI_OK);
    Dx9Context* context = Dx9ContextGet(0);
    IDirect3D9* d3d = Dx9GetDirect3D();
    ASSERT_TRUE(d3d);
    D3DPRESENT_PARAMETERS pp{};
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = context->devWindow;
    pp.Windowed = 1;
    // The test puts a device into the context itself, so that validation gets past the
    // missing-device answer and reaches the test for a lost one.
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, context->devWindow,
                                D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &context->device),
              D3D_OK);
    context->devLost = 1;
    DdiCmdValidateMaterial validate{};
    EXPECT_EQ(Buffer().Add(DDI_CMD_VALIDATE_MATERIAL, validate).Run(), DDI_OK);  // 2 inside
    // A batch while lost in an open scene is skipped whole.
    context->inScene = 1;
    Buffer batch;
    DdiCmdDrawBatch header{};
    // The total covers the batch header and one inner command. If the walk advanced by the
    // header's size alone, it would meet type 22 outside a batch and assert.
    header.byteCount = sizeof header + sizeof(DdiCmdHdr);
    batch.Add(DDI_CMD_DRAW_BATCH, header).Type(22);
    EXPECT_EQ(batch.Run(), DDI_OK);
    context->device->Release();
    // The test has released the device itself, so the pointer is cleared to keep the context from
    // using or releasing it again.
    context->device = nullptr;
    context->devLost = context->inScene = 0;
    // The same command without a device does report its failure: only lost-device and
    // failed-target answers are folded into success.
    EXPECT_EQ(Buffer().Add(DDI_CMD_VALIDATE_MATERIAL, validate).Run(), DDI_NO_DEVICE);
}

TEST_F(Dx9Ddi, MalformedStreamsAndMisplacedCommandsAssert) {
    EXPECT_ASSERT(Buffer().Type(22).Run(), "Encountered draw command outside of draw batch");
    EXPECT_ASSERT(Buffer().Type(24).Run(), "Encountered draw command outside of draw batch");
    // A size word below the header, or a batch total below the batch
    // header, would run the same bytes for ever.
    Buffer small;
    // The size word comes first and is little-endian, so this sets its low byte to 4, too small
    // for a header of two words.
    small.Type(0).Bytes()[0] = 4;
    EXPECT_ASSERT(small.Run(), "cmd->size >= sizeof(DdiCmdHdr)");
    Buffer batch;
    DdiCmdDrawBatch header{};
    // The command's own size is valid here; only the total in its payload is too small, so the
    // second check is the one met.
    header.byteCount = 8;
    batch.Add(DDI_CMD_DRAW_BATCH, header);
    EXPECT_ASSERT(batch.Run(), "*consumed >= sizeof(DdiCmdDrawBatch)");
}

// No device is created, so these releases run with a null context and must still answer success.
TEST_F(Dx9Ddi, ReleasesGoByKind) {
    for (uint32_t kind : {DDI_GEOSET, DDI_PERF_GRAPH, DDI_MATERIAL_DATA, DDI_TEXTURE}) {
        DdiCmdReleaseId release{};
        release.kind = kind;
        EXPECT_EQ(Buffer().Add(DDI_CMD_RELEASE_ID, release).Run(), DDI_OK) << kind;
    }
    DdiCmdReleaseId release{};
    // This kind has no case in the release switch, so it reaches the default and asserts.
    release.kind = DDI_MODEL;
    EXPECT_ASSERT(Buffer().Add(DDI_CMD_RELEASE_ID, release).Run(),
                  "No valid case for switch variable 'cmd.type'");
}

// The entry changes the precision while it runs, so the caller's setting has to be the same again
// afterwards.
TEST_F(Dx9Ddi, TheFloatingPointPrecisionIsPutBack) {
    unsigned before = OsFpuGetPrecision();
    Buffer().Probe(0).Run();
    EXPECT_EQ(OsFpuGetPrecision(), before);
}

TEST_F(Dx9Ddi, StartUpRegistersTheBackEndAsInterfaceOne) {
    // The entry is global to the process, so the old one is kept and put back for the tests that
    // follow.
    DdiExecuteProc old = GrDdiGetEntry(GR_INTERFACE_DX9);
    Dx9Startup();
    EXPECT_EQ(GrDdiGetEntry(GR_INTERFACE_DX9), &Dx9DdiExecute);
    GrDdiSetEntry(GR_INTERFACE_DX9, old);
}

// --- the binding ---

class Dx9BindTest : public Dx9Fixture {};

// A failed creation still leaves its context and its count behind, so the destroy command is
// needed to bring the count to 0 and free the thread.
TEST_F(Dx9BindTest, WithoutTheLibraryCreationAnswers5AndDestructionUncounts) {
    ModuleSetPresent("d3d9.dll", false);
    EXPECT_EQ(Buffer().Create().Run(), DDI_NO_BACK_END);
    EXPECT_EQ(Dx9BindGetRefCount(), 1u);  // raised even so
    EXPECT_EQ(Buffer().Destroy().Run(), DDI_OK);
    EXPECT_EQ(Dx9BindGetRefCount(), 0u);
    EXPECT_EQ(Dx9TestThreadId(), 0u);
    EXPECT_EQ(Buffer().Probe(0).Run(), DDI_NO_BACK_END);
    DdiCmdEnumMode mode{};
    EXPECT_EQ(Buffer().Add(DDI_CMD_ENUM_MODE, mode).Run(), DDI_NO_BACK_END);
}

// A failure must not be remembered: once the library is present, the next call binds without any
// reset in between.
TEST_F(Dx9BindTest, AFailedBindIsTriedAgain) {
    ModuleSetPresent("d3d9.dll", false);
    EXPECT_EQ(Dx9GetDirect3D(), nullptr);
    ModuleSetPresent("d3d9.dll", true);
    EXPECT_NE(Dx9GetDirect3D(), nullptr);
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 1u);
    // A missing export or a refused object fails the same way and resumes.
    D3dFaultAdd(D3dFault{"Direct3DCreate9", E_FAIL, 1, {}});
    // Unbinding first makes the next call go through Direct3DCreate9 again, where the fault waits.
    // The call after that succeeds.
    Dx9TestUnbindAll();
    EXPECT_EQ(Dx9GetDirect3D(), nullptr);
    EXPECT_NE(Dx9GetDirect3D(), nullptr);
}

TEST_F(Dx9BindTest, TwoDevicesShareTheLibraryUntilTheLastGoes) {
    ASSERT_EQ(Buffer().Create().Run(0), DDI_OK);
    ASSERT_EQ(Buffer().Create().Run(1), DDI_OK);
    EXPECT_EQ(Dx9BindGetRefCount(), 2u);
    EXPECT_EQ(Buffer().Destroy().Run(0), DDI_OK);
    // One user is left, so the library has to stay loaded and the adapter list usable until device
    // 1 goes too.
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 1u);
    EXPECT_EQ(Dx9AdapterCount(), 1u);
    EXPECT_EQ(Buffer().Destroy().Run(1), DDI_OK);
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 0u);
    EXPECT_EQ(Dx9AdapterCount(), 0u);
    // With the count already at 0, one more unbind asserts instead of wrapping below zero.
    EXPECT_ASSERT(Dx9Unbind(), "m_refCount");
}

// The library stays loaded after the probe although the count is 0, so a count of 0 does not by
// itself mean that nothing is bound.
TEST_F(Dx9BindTest, AProbeBindsWithoutCountingAUser) {
    EXPECT_EQ(Buffer().Probe(0).Run(), DDI_OK);
    EXPECT_EQ(Dx9BindGetRefCount(), 0u);
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 1u);
}

// The code is reported as eight hex digits, and the DX9_CHECK macro gives the same text as a
// direct call to Dx9CheckResult.
TEST_F(Dx9BindTest, AFailedResultIsReportedWithItsCode) {
    EXPECT_ASSERT(Dx9CheckResult(D3DERR_INVALIDCALL, __FILE__, __LINE__),
                  "!FAILED(result), result = 0x8876086c");
    EXPECT_ASSERT(DX9_CHECK(E_FAIL), "!FAILED(result), result = 0x80004005");
}

}  // namespace
}  // namespace dx9test
