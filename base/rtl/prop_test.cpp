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
    return new Record{Slot, Slot == 7 ? PropGet(4) : nullptr};
}

void Destroy(void* r) {
    s_calls += "d" + std::to_string(static_cast<Record*>(r)->slot);
    delete static_cast<Record*>(r);
}

class RtlProp : public testing::Test {
protected:
    void SetUp() override {
        s_calls.clear();
        PropRegisterCreate(4, Create<4>);
        PropRegisterDestroy(4, Destroy);
        PropRegisterCreate(7, Create<7>);
        PropRegisterDestroy(7, Destroy);
    }
    void TearDown() override {
        for (unsigned slot : {4u, 7u}) {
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
    EXPECT_EQ(static_cast<Record*>(c->slots[7])->seenBelow, c->slots[4]);
    EXPECT_EQ(c->nonInteractive, 0u);
    EXPECT_FALSE(PropIsInteractive());  // outer is current and not interactive
    PropContextDestroy(c);
    EXPECT_EQ(PropContextGet(), outer);
    PropContextDestroy(outer);  // current: the thread is left with none
    EXPECT_EQ(PropContextGet(), nullptr);
    EXPECT_EQ(s_calls, "c4c7c4c7d7d4d7d4");
}

TEST_F(RtlProp, NoRecordsFlagAndTheDefaultContext) {
    PropContext* c = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
    for (void* slot : c->slots)
        EXPECT_EQ(slot, nullptr);  // not even the registered modules' records
    PropContextDestroy(c);
    EXPECT_EQ(s_calls, "");

    // With no current context, the default one answers; it is interactive
    // and its records are separate from every made context's.
    EXPECT_TRUE(PropIsDefault());
    EXPECT_TRUE(PropIsInteractive());
    EXPECT_EQ(PropGet(4), nullptr);
    int marker;
    PropSet(13, &marker);
    std::thread([&] {
        EXPECT_TRUE(PropIsDefault());
        EXPECT_EQ(PropGet(13), &marker);  // one default context for all threads
    }).join();
    PropContext* made = PropContextCreate(0);
    PropContextSet(made);
    EXPECT_EQ(PropGet(13), nullptr);
    EXPECT_FALSE(PropIsDefault());
    PropContextSet(nullptr);
    PropContextDestroy(made);
    PropSet(13, nullptr);
}

TEST_F(RtlProp, BadSlotsAndTheIdentity) {
    EXPECT_ASSERT(PropGet(PROP_SLOTS), "slot < PROP_SLOTS");
    EXPECT_EQ(ProgramGetId(), 1u);
    EXPECT_EQ(std::u16string(ProgramGetName()), u"Quorvane");
    EXPECT_EQ(std::u16string(ProgramGetCode()), u"qv1");
    EXPECT_EQ(std::u16string(ProgramGetAbbrev()), u"Qv");
    EXPECT_EQ(ProgramGetBuild(), 36999u);
}
