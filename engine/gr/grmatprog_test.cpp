/*
 * Checks two tables of the material layer: constant names that map to numbered ids with a register
 * count, and compiled programs that several handles can share. The fixture clears the constant
 * table on both sides of a test, so ids can be compared with fixed numbers, and keeps a log queue
 * open to read warnings back. Program contents are read through the callback table that a back end
 * uses, by the program's id, while sharing is judged by comparing the objects that the handles
 * look up.
 */
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grmat.h"

namespace {

class GrMatProg : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        IGrMaterialConstantTestReset();
        m_log = LogQueueOpen(0);
    }
    // Undoes SetUp in reverse order, with the base class last.
    void TearDown() override {
        LogQueueClose(m_log);
        IGrMaterialConstantTestReset();
        GrCore::TearDown();
    }
    std::vector<std::pair<int, std::u16string>> Log() { return TestLogRead(m_log); }
    LogQueueNode* m_log = nullptr;
};

struct MatprogData {
    uint32_t bytes = 0, count = 0;
    const void* data = nullptr;
    const char* const* names = nullptr;
};

// Picks the callback by the program's own kind and passes only its id, so the answer comes from
// the id lookup and not from the object's fields. The callback takes data before count, unlike the
// member order of MatprogData.
MatprogData Get(HGrMaterialProgram handle) {
    CIGrMaterialProgram* program = IGrMaterialProgramLookup(handle);
    const DdiCallbacks* ddi = GrDdiGetCallbacks();
    MatprogData d;
    (program->m_vertexProgram ? ddi->vertexProgramGetData : ddi->pixelProgramGetData)(
        program->m_id, &d.bytes, &d.data, &d.count, &d.names);
    return d;
}

}  // namespace

// Ids in order of first registration from 0; a second count keeps the
// smaller one and says so; the back end registers and names through its
// slots.
TEST_F(GrMatProg, GrConstantsGetIdsFromZeroAndKeepTheSmallerCount) {
    const DdiCallbacks* ddi = GrDdiGetCallbacks();
    EXPECT_EQ(GrMaterialConstantRegister("BloomAmount", 4), 0u);
    // Asking for the id of an unseen name registers it too, so it takes 1 and the next new name
    // gets 2.
    EXPECT_EQ(GrMaterialConstantId("skyHazeScale"), 1u);
    EXPECT_EQ(ddi->materialConstantRegister("bloomamount", 1), 2u) << "names keep their case";
    EXPECT_EQ(GrMaterialConstantRegister("BloomAmount", 4), 0u);
    EXPECT_TRUE(Log().empty());

    EXPECT_EQ(GrMaterialConstantRegister("BloomAmount", 2), 0u);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"Constant BloomAmount already specified as 4 registers not 2."));
    EXPECT_EQ(IGrMaterialConstantTestRegisters("BloomAmount"), 2u);
    // The count kept is now 2, so the original 4 is the one that disagrees: it is logged again and
    // min(2, 4) stays 2.
    EXPECT_EQ(GrMaterialConstantRegister("BloomAmount", 4), 0u);
    EXPECT_TRUE(TestLogHas(Log(), 2, u"Constant BloomAmount already specified as 2 registers not 4."));
    EXPECT_EQ(IGrMaterialConstantTestRegisters("BloomAmount"), 2u);

    EXPECT_STREQ(ddi->materialConstantGetName(1), "skyHazeScale");
    EXPECT_STREQ(ddi->materialConstantGetName(2), "bloomamount");
    // Ids 0 to 2 are taken, so 3 is the first one past the end; an unknown id gives an empty
    // string, not null.
    EXPECT_STREQ(ddi->materialConstantGetName(3), "");
    EXPECT_STREQ(ddi->materialConstantGetName(0xFFFFFFFF), "");
}

// Programs are shared by bytes and kind; the first creation's names stay.
TEST_F(GrMatProg, GrProgramsAreSharedByBytesAndKind) {
    const uint8_t code[] = {0x00, 0x02, 0xFF, 0xFF, 0x42, 0x00};
    // Same length as code and one byte different, so only a comparison of the contents can tell
    // them apart.
    const uint8_t other[] = {0x00, 0x02, 0xFF, 0xFF, 0x43, 0x00};
    const char* first[] = {"waterTint", "waterScroll"};
    const char* second[] = {"somethingElse"};
    HGrMaterialProgram a = GrMaterialProgramCreate(0, sizeof code, code, 2, first);
    HGrMaterialProgram b = GrMaterialProgramCreate(0, sizeof code, code, 1, second);
    HGrMaterialProgram vertex = GrMaterialProgramCreate(1, sizeof code, code, 0, nullptr);
    HGrMaterialProgram c = GrMaterialProgramCreate(0, sizeof other, other, 2, first);
    EXPECT_NE(a, b);
    EXPECT_EQ(IGrMaterialProgramLookup(a), IGrMaterialProgramLookup(b));
    EXPECT_NE(IGrMaterialProgramLookup(a), IGrMaterialProgramLookup(vertex));
    EXPECT_NE(IGrMaterialProgramLookup(a), IGrMaterialProgramLookup(c));
    EXPECT_EQ(IGrMaterialProgramLookup(a)->m_type, DDI_PIXEL_PROGRAM);
    EXPECT_EQ(IGrMaterialProgramLookup(vertex)->m_type, DDI_VERTEX_PROGRAM);
    // Equal name lists are one list.
    EXPECT_EQ(IGrMaterialProgramLookup(a)->m_constants, IGrMaterialProgramLookup(c)->m_constants);

    // Read through b, which was created with one other name, yet the two names given with a come
    // back.
    MatprogData d = Get(b);
    ASSERT_EQ(d.bytes, sizeof code);
    EXPECT_EQ(std::memcmp(d.data, code, sizeof code), 0);
    ASSERT_EQ(d.count, 2u);
    EXPECT_STREQ(d.names[0], "waterTint");
    EXPECT_STREQ(d.names[1], "waterScroll");
    MatprogData v = Get(vertex);
    EXPECT_EQ(v.bytes, sizeof code);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.names, nullptr);

    // The last handle takes the program and its id with it.
    uint32_t id = IGrMaterialProgramLookup(a)->m_id;
    // The id was read while a handle was still open, since the check after the last close needs
    // it.
    HandleClose(a);
    EXPECT_EQ(Get(b).count, 2u);
    HandleClose(b);
    EXPECT_FALSE(GrIdGetManager(DDI_PIXEL_PROGRAM).IsValid(id));
    HandleClose(vertex);
    HandleClose(c);
    EXPECT_ASSERT(GrMaterialProgramCreate(0, 0, code, 0, nullptr), "size");
    EXPECT_ASSERT(GrMaterialProgramCreate(0, 4, code, 1, nullptr), "!constantCount || constants");
}
