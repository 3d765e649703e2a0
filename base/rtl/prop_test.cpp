#include "base/rtl/prop.h"

#include <string>
#include <thread>

#include "testing/testing.h"

namespace {

std::string s_calls;  // the order of create and destroy calls

struct Record { unsigned slot; void* seenBelow; };

template <unsigned Slot>
void* Create() {
    s_calls += "c" + std::to_string(Slot);
    // A record sees the lower slots of its own, new context.
    return new Record{Slot, Slot ? PropGet(1) : nullptr};
}

void Destroy(void* r) {
    s_calls += "d" + std::to_string(static_cast<Record*>(r)->slot);
    delete static_cast<Record*>(r);
}

class RtlProp : public testing::Test {
protected:
    void SetUp() override {
        s_calls.clear();
        PropRegisterCreate(1, Create<1>);
        PropRegisterDestroy(1, Destroy);
        PropRegisterCreate(3, Create<3>);
        PropRegisterDestroy(3, Destroy);
    }
    void TearDown() override {
        for (unsigned slot : {1u, 3u}) {
            PropRegisterCreate(slot, nullptr);
            PropRegisterDestroy(slot, nullptr);
        }
        PropContextSet(nullptr);
    }
};

}  // namespace

TEST_F(RtlProp, RecordsAreMadeInSlotOrderAndDestroyedInReverse) {
    PropContext* outer = PropContextCreate(0);
    PropContextSet(outer);
    PropContext* c = PropContextCreate(PROP_CONTEXT_INTERACTIVE);
    EXPECT_EQ(PropContextGet(), outer);  // the caller's context is back
    EXPECT_EQ(static_cast<Record*>(c->slots[3])->seenBelow, c->slots[1]);
    EXPECT_EQ(c->nonInteractive, 0u);
    EXPECT_FALSE(PropIsInteractive());  // outer is current and not interactive
    PropContextDestroy(c);
    EXPECT_EQ(PropContextGet(), outer);
    PropContextDestroy(outer);  // current: the thread is left with none
    EXPECT_EQ(PropContextGet(), nullptr);
    EXPECT_EQ(s_calls, "c1c3c1c3d3d1d3d1");
}

TEST_F(RtlProp, NoRecordsFlagAndTheDefaultContext) {
    PropContext* c = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
    for (void* slot : c->slots)
        EXPECT_EQ(slot, nullptr);
    PropContextDestroy(c);
    EXPECT_EQ(s_calls, "");

    // With no current context, the default one answers; it is interactive
    // and its records are separate from every made context's.
    EXPECT_TRUE(PropIsDefault());
    EXPECT_TRUE(PropIsInteractive());
    EXPECT_EQ(PropGet(1), nullptr);
    int marker;
    PropSet(4, &marker);
    std::thread([&] {
        EXPECT_TRUE(PropIsDefault());
        EXPECT_EQ(PropGet(4), &marker);  // one default context for all threads
    }).join();
    PropContext* made = PropContextCreate(0);
    PropContextSet(made);
    EXPECT_EQ(PropGet(4), nullptr);
    EXPECT_FALSE(PropIsDefault());
    PropContextSet(nullptr);
    PropContextDestroy(made);
    PropSet(4, nullptr);
}

TEST_F(RtlProp, BadSlotsAndTheIdentity) {
    EXPECT_ASSERT(PropGet(PROP_SLOTS), "slot < PROP_SLOTS");
    EXPECT_EQ(ProgramGetId(), 1u);
    EXPECT_EQ(std::u16string(ProgramGetName()), u"Quorvane");
    EXPECT_EQ(std::u16string(ProgramGetCode()), u"qv1");
    EXPECT_EQ(std::u16string(ProgramGetAbbrev()), u"Qv");
    EXPECT_EQ(ProgramGetBuild(), 36999u);
}
