/*
 * Puts frame creation, sending, notification, broadcasting, subclassing and destruction through
 * their paces and checks the order in which procedures hear the messages. The procedures write
 * entries such as C.top:9 (frame name, class, message number) to g_frmLog; a notification adds its
 * id and sender, as in 47/n2<C. A hook in g_frmHooks, keyed by frame id and message id, runs
 * inside the handling procedure and supplies its answer, which lets a test act in mid-message.
 * Log, names and hooks are shared state, so a test clears the log to isolate the step that follows
 * and drops hooks that must not fire later.
 */
#include "base/rtl/log.h"
#include "engine/frame/frametest.h"

namespace {

using Log = std::vector<std::string>;

// Each procedure hears message 5 once in the process cycle, so the
// procedures of these tests start unregistered: the fixture stops the
// frame system (message 6 to all) between tests.
TEST_F(FrmFixture, FrmCreateSendsEveryMessageInOrder) {
    uint32_t parent = Make("P", 0, 0, 0, FrmSubProc);
    g_frmLog.clear();
    // The free stack is empty here, so FrameMsgInit appends the next id. Naming it in advance lets
    // the messages sent during creation be logged under C.
    g_frmNames[parent + 1] = "C";  // the next id
    uint32_t child = FrameCreate(parent, 0, 7, FrmTopProc, nullptr);
    ASSERT_EQ(child, parent + 1);
    // FrameMsgBuildChain walks from the top class to the base, registering each procedure (5)
    // before asking for its base (4). The chain is then reversed, so the base is created (9)
    // before the top. Notification 2 goes to the child first, then to the parent.
    EXPECT_EQ(g_frmLog, (Log{"top:5", "top:4", "base:5", "base:4", "C.base:9", "C.top:9",
                             "C.top:47/n2<C", "P.sub:46/n2<C", "C.top:10"}));
    EXPECT_EQ(FrameGetCode(child), 7u);
    EXPECT_TRUE(FrameHasClass(child, FrmBaseProc));

    // A second frame of the same procedures: no message 5 this time.
    g_frmLog.clear();
    uint32_t again = FrameCreate(parent, 0, 8, FrmTopProc, nullptr);
    g_frmNames[again] = "D";
    // Message 4 carries no frame id, so its entry has no frame name. It comes first because
    // ProcRegister finds the procedure already in its table.
    EXPECT_EQ(g_frmLog.front(), "top:4");
}

TEST_F(FrmFixture, FrmCreateHandsEachClassItsParameterAndTheStylesAsTheChainLeftThem) {
    static int topParam, baseParam;
    static std::vector<void*> seen;
    static std::vector<bool> hiddenAtCreate;
    // The procedures are plain functions and can capture nothing, so they report through statics.
    // Clearing them keeps a repeated run in one process from seeing old entries.
    seen.clear();
    hiddenAtCreate.clear();
    struct Procs {
        static int Base(const FrameMsgHdr* hdr, void* msg, void*) {
            if (hdr->msgId == FRAME_MSG_CREATE) {
                seen.push_back(static_cast<FrameMsgCreate*>(msg)->createParam);
                hiddenAtCreate.push_back(FrameGetState(hdr->frameId) & FRAME_STATE_HIDDEN);
            }
            return 0;
        }
        static int Top(const FrameMsgHdr* hdr, void* msg, void*) {
            if (hdr->msgId == FRAME_MSG_GET_BASE) {
                // The answers go back through pointers. A base parameter left alone would stay
                // equal to the derived class's own, and the style bit lands in the frame before
                // any class is created.
                auto* get = static_cast<FrameMsgGetBase*>(msg);
                *get->baseProc = Base;
                *get->baseCreateParam = &baseParam;
                *get->styles |= FRAME_STYLE_HIDDEN;
            }
            if (hdr->msgId == FRAME_MSG_CREATE)
                seen.push_back(static_cast<FrameMsgCreate*>(msg)->createParam);
            return 0;
        }
    };
    uint32_t id = FrameCreate(0, 0, 0, Procs::Top, &topParam);
    // The base comes first because the parameters are reversed together with the classes:
    // collected as top, base and handed out as base, top.
    EXPECT_EQ(seen, (std::vector<void*>{&baseParam, &topParam}));
    EXPECT_EQ(hiddenAtCreate, std::vector<bool>{true});
    EXPECT_FALSE(FrameIsShown(id));
    EXPECT_EQ(FrameTestStyles(id, FRAME_STYLE_HIDDEN), FRAME_STYLE_HIDDEN);
}

TEST_F(FrmFixture, FrmDestroyNotifiesThenDestroysChildrenLastFirstThenClassesTopDown) {
    uint32_t p = Make("P", 0, 0, 0, FrmTopProc);
    uint32_t c1 = Make("C1", p);
    uint32_t c2 = Make("C2", p);
    uint32_t d = Make("D", c2);
    g_frmLog.clear();
    FrameDestroy(p);
    // Each child's whole subtree goes before its older sibling: D ends before C2, and C2 before
    // C1. P hears of its children's end while its own classes still live; then
    // FrameMsgDestroyClasses runs from the last index down, top before base.
    EXPECT_EQ(g_frmLog, (Log{"P.top:47/n3<P",
                             "C2.base:47/n3<C2", "P.top:46/n3<C2",
                             "D.base:47/n3<D", "C2.base:46/n3<D", "D.base:11",
                             "C2.base:11",
                             "C1.base:47/n3<C1", "P.top:46/n3<C1", "C1.base:11",
                             "P.top:11", "P.base:11"}));
    for (uint32_t id : {p, c1, c2, d})
        EXPECT_FALSE(FrameIsValid(id));
}

TEST_F(FrmFixture, FrmDestroyedIdsAreRefusedAtOnceAndReusedOnlyAfterTheTick) {
    uint32_t a = Make("A");
    FrameDestroy(a);
    EXPECT_FALSE(FrameIsValid(a));
    // A's id is still reserved in the pending list, so B gets a new one: with the root at 1, A is
    // 2 and B is 3. The tick moves 2 to the free stack, where C finds it.
    uint32_t b = Make("B");
    EXPECT_NE(b, a);
    FrameTickReleaseIds();
    uint32_t c = Make("C");
    EXPECT_EQ(c, a);  // the most recently freed id first
    EXPECT_TRUE(FrameIsValid(c));
}

TEST_F(FrmFixture, FrmCallsOnADestroyedFrameAreIgnoredAndLogged) {
    // Repeated lines are throttled for seconds, so every run of this test
    // in a process kills ids it has not killed before.
    static unsigned s_run;
    // The first run kills ids 2 and 3. The second makes two pad frames that take those ids, so the
    // frames it kills are 4 and 5, whose log lines are not yet throttled.
    for (unsigned i = 0; i < 2 * s_run; ++i)
        Make("pad");
    ++s_run;
    uint32_t a = Make("A", 0, 0, 0, FrmTopProc);
    uint32_t b = Make("B");
    FrameDestroy(a);
    FrameDestroy(b);
    g_frmLog.clear();
    LogQueueNode* reader = LogQueueOpen(0);
    EXPECT_EQ(FrameSendMsg(a, FRAME_MSG_EX, nullptr, nullptr), 0);
    FrameRequestLayout(a);
    FrameShow(a, 0);
    FrameDestroy(a);
    // The getters answer 0 for a dead frame as they do for no frame, so a caller needs no check of
    // its own.
    EXPECT_EQ(FrameGetParent(a), 0u);
    EXPECT_EQ(FrameGetChild(b, 0), 0u);
    EXPECT_TRUE(g_frmLog.empty());
    auto lines = TestLogRead(reader);
    LogQueueClose(reader);
    // One line per dead id: repeats are throttled.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(TestLogHas(lines, 2, u"not a live frame"));
    // A zero id is a programming error, not outside data.
    EXPECT_ASSERT(FrameSendMsg(0, FRAME_MSG_EX, nullptr, nullptr), "frameId");
    // The id range is tested before the frame is looked up, so even a live frame cannot be sent a
    // creation message from outside.
    EXPECT_ASSERT(FrameSendMsg(Make("B"), FRAME_MSG_CREATE, nullptr, nullptr),
                  "msgId >= FRAME_MSG_EX");
}

TEST_F(FrmFixture, FrmDefProcPassesDownAndNeverPassesCreateOrDestroy) {
    uint32_t id = Make("F", 0, 0, 0, FrmTopProc);
    // The hook runs for both classes, and hdr->reserved holds the class index. The top, at 1,
    // passes the message down; the base, at 0, answers 0, and the top adds 1 to make the expected
    // 1.
    g_frmHooks[{id, FRAME_MSG_EX}] = [](const FrameMsgHdr* hdr, void* msg, void* out) {
        return hdr->reserved == 1 ? FrameDefProc(hdr, msg, out) + 1 : 0;
    };
    g_frmHooks[{id, FRAME_MSG_EX + 1}] = [](const FrameMsgHdr* hdr, void* msg, void* out) {
        if (hdr->reserved != 1)
            return 7;
        // The header is const, so a copy carries the changed message id. FrameDefProc answers 0
        // for both ids without calling the base; otherwise F.base:9 and F.base:11 would show up in
        // the log.
        FrameMsgHdr copy = *hdr;
        copy.msgId = FRAME_MSG_CREATE;
        FrameDefProc(&copy, msg, out);
        copy.msgId = FRAME_MSG_DESTROY;
        return FrameDefProc(&copy, msg, out);
    };
    g_frmLog.clear();
    EXPECT_EQ(FrameSendMsg(id, FRAME_MSG_EX, nullptr, nullptr), 1);
    EXPECT_EQ(FrameSendMsg(id, FRAME_MSG_EX + 1, nullptr, nullptr), 0);
    EXPECT_EQ(g_frmLog, (Log{"F.top:70", "F.base:70", "F.top:71"}));
}

TEST_F(FrmFixture, FrmMessageSentDuringBaseCreateReachesOnlyTheBase) {
    uint32_t next = 2;  // the first frame after the root
    g_frmNames[next] = "F";
    g_frmHooks[{next, FRAME_MSG_CREATE}] = [](const FrameMsgHdr* hdr, void*, void*) {
        if (hdr->reserved == 0 && FrameGetState(hdr->frameId) != 0) {
            // Creation headers carry index 0 for every class, so the test on reserved does not
            // tell base from top. Erasing the hook is what stops the top's creation from sending a
            // second message.
            g_frmHooks.erase({hdr->frameId, FRAME_MSG_CREATE});
            FrameSendMsg(hdr->frameId, FRAME_MSG_EX, nullptr, nullptr);
        }
        return 0;
    };
    uint32_t id = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
    ASSERT_EQ(id, next);
    // F.base:70 falls between the two creations: the top class is not yet dispatchable, so
    // FrameSendInternal skips it and calls the base.
    EXPECT_EQ(g_frmLog, (Log{"top:5", "top:4", "base:5", "base:4", "F.base:9", "F.base:70",
                             "F.top:9", "F.top:47/n2<F", "F.top:10"}));
}

TEST_F(FrmFixture, FrmSubclassingAttachesDetachesAndChecksItsSlots) {
    uint32_t id = Make("F");
    g_frmLog.clear();
    unsigned index = FrameSubclass(id, FrmSubProc, 0x5);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(g_frmLog, (Log{"sub:5", "F.sub:9"}));
    g_frmLog.clear();
    FrameSendMsg(id, FRAME_MSG_EX, nullptr, nullptr);
    // Only the topmost dispatchable class is called. The base hears nothing unless the procedure
    // above it passes the message on with FrameDefProc.
    EXPECT_EQ(g_frmLog, (Log{"F.sub:70"}));

    // Bits are cleared before others are set: 0x5 without 0x1 is 0x4, and adding 0x10 gives the
    // 0x14 the hook expects. The dispatchable bit survives because neither mask may contain it.
    FrameSetSubclassFlags(id, FrmSubProc, 0x10, 0x1);
    g_frmHooks[{id, FRAME_MSG_EX}] = [](const FrameMsgHdr* hdr, void*, void*) {
        EXPECT_EQ(hdr->flags, CLASS_FLAG_DISPATCHABLE | 0x14);
        *hdr->param = 1;  // the class keeps an instance in its slot
        return 0;
    };
    FrameSendMsg(id, FRAME_MSG_EX, nullptr, nullptr);
    g_frmHooks.clear();
    // A nonzero slot means the class still holds an instance, so its procedure may not be
    // replaced; the assertion comes before any message is sent.
    EXPECT_ASSERT(FrameSetSubclass(id, 1, FrmTopProc, 0), "!m_classes[index].param");
    EXPECT_ASSERT(FrameSetSubclassFlags(id, FrmSubProc, CLASS_FLAG_DISPATCHABLE, 0),
                  "!(set & CLASS_FLAG_DISPATCHABLE)");
    EXPECT_ASSERT(FrameUnsubclass(id, 0), "index == m_classes.Count() - 1");

    g_frmLog.clear();
    FrameUnsubclass(id, 1);  // silently: no FRAME_MSG_DESTROY
    EXPECT_TRUE(g_frmLog.empty());
    EXPECT_FALSE(FrameHasClass(id, FrmSubProc));

    // Replacing a class destroys the old procedure's class first.
    FrameSetSubclass(id, 0, FrmSubProc, 0);
    // There is no sub:5 here: removing a class does not unregister its procedure, which stays in
    // the table until the last frame goes.
    EXPECT_EQ(g_frmLog, (Log{"F.base:11", "F.sub:9"}));
}

TEST_F(FrmFixture, FrmSendToAFrameWithoutDispatchableClassesCallsNothing) {
    uint32_t id = Make("F");
    // A null procedure destroys the old class but leaves its entry at index 0. Sending steps over
    // such an entry and, finding no other, answers 0.
    FrameSetSubclass(id, 0, nullptr, 0);
    g_frmLog.clear();
    EXPECT_EQ(FrameSendMsg(id, FRAME_MSG_EX, nullptr, nullptr), 0);
    EXPECT_TRUE(g_frmLog.empty());
}

TEST_F(FrmFixture, FrmEveryProcedureHearsUnregisterOnceWhenTheLastFrameGoes) {
    Make("A", 0, 0, 0, FrmTopProc);
    Make("B", 0, 0, 0, FrmTopProc);
    g_frmLog.clear();
    FrameShutdown();
    std::vector<std::string> unregisters;
    for (const std::string& entry : g_frmLog)
        if (entry.find(":6") != std::string::npos)
            unregisters.push_back(entry);
    // The procedure table is sorted by function address, so the order of these calls depends on
    // where the linker placed the functions. Sorting the entries makes the comparison independent
    // of that.
    std::sort(unregisters.begin(), unregisters.end());
    EXPECT_EQ(unregisters, (Log{"base:6", "top:6"}));
}

TEST_F(FrmFixture, FrmNotificationsGoToTheChildFirstWhichMaySwallowThem) {
    uint32_t p = Make("P");
    uint32_t c = Make("C", p);
    int answer = 0;
    g_frmHooks[{p, FRAME_MSG_CHILD_NOTIFY}] = [](const FrameMsgHdr*, void*, void*) { return 42; };
    g_frmLog.clear();
    // The child's own return value is dropped; the caller gets the parent's 42.
    EXPECT_EQ(FrameNotifyParent(c, FRAME_NOTIFY_EX, &answer, nullptr), 42);
    EXPECT_EQ(g_frmLog, (Log{"C.base:47/n6<C", "P.base:46/n6<C"}));

    // For this message, out points to a flag local to FrameNotifyInternal. Setting it ends the
    // notification before the parent is called, and the caller gets 0.
    g_frmHooks[{c, FRAME_MSG_NOTIFY}] = [](const FrameMsgHdr*, void*, void* out) {
        *static_cast<int*>(out) = 1;
        return 0;
    };
    g_frmLog.clear();
    EXPECT_EQ(FrameNotifyParent(c, FRAME_NOTIFY_EX, nullptr, nullptr), 0);
    EXPECT_EQ(g_frmLog, (Log{"C.base:47/n6<C"}));
    EXPECT_ASSERT(FrameNotifyParent(c, FRAME_NOTIFY_SIZE, nullptr, nullptr),
                  "notifyId >= FRAME_NOTIFY_EX");
}

TEST_F(FrmFixture, FrmBroadcastsReachSubscribersInRegistrationOrderOnce) {
    uint32_t a = Make("A"), b = Make("B");
    // B subscribes first although A has the lower id, so the log shows that delivery follows
    // registration, not ids.
    FrameRegisterMsg(b, 80);
    FrameRegisterMsg(a, 80);
    FrameRegisterMsg(a, 80);  // a second registration changes nothing
    g_frmLog.clear();
    FrameBroadcastMsg(80, nullptr, nullptr);
    EXPECT_EQ(g_frmLog, (Log{"B.base:80", "A.base:80"}));
    FrameUnregisterMsg(a, 80);
    g_frmLog.clear();
    FrameBroadcastMsg(80, nullptr, nullptr);
    FrameBroadcastMsg(81, nullptr, nullptr);  // nobody subscribed
    EXPECT_EQ(g_frmLog, (Log{"B.base:80"}));
}

// Handlers that change the frame tree while the frame system is in the
// middle of a message. Each case runs a trigger and checks the whole log.
struct ReentryCase {
    const char* name;
    // Runs before the log is cleared, so what it causes is not part of expected. Its hooks outlive
    // the call and must capture ids by value.
    std::function<void(uint32_t a, uint32_t b, uint32_t c)> arrange;  // hooks
    std::function<void(uint32_t a, uint32_t b, uint32_t c)> trigger;
    Log expected;
    std::vector<bool> validAfter;  // a, b, c
};

TEST_F(FrmFixture, FrmReentrantHandlersAreSafe) {
    const ReentryCase cases[] = {
        {"frame destroys itself on its own destroy notification",
         [](uint32_t a, uint32_t, uint32_t) {
             g_frmHooks[{a, FRAME_MSG_NOTIFY}] = [](const FrameMsgHdr* hdr, void*, void*) {
                 // The inner call must add no second notification and no second 11. C's
                 // notification still reaches A, whose classes are alive until its children are
                 // gone.
                 FrameDestroy(hdr->frameId);
                 return 0;
             };
         },
         [](uint32_t a, uint32_t, uint32_t) { FrameDestroy(a); },
         {"A.base:47/n3<A", "C.base:47/n3<C", "A.base:46/n3<C", "C.base:11", "A.base:11"},
         {false, true, false}},
        {"frame destroys itself while handling a message",
         [](uint32_t a, uint32_t, uint32_t) {
             g_frmHooks[{a, FRAME_MSG_EX}] = [](const FrameMsgHdr* hdr, void*, void*) {
                 FrameDestroy(hdr->frameId);
                 // CallClass hands back the procedure's result without touching the frame again,
                 // so the 5 reaches the sender although the frame is gone by then.
                 return 5;
             };
         },
         [](uint32_t a, uint32_t, uint32_t) {
             EXPECT_EQ(FrameSendMsg(a, FRAME_MSG_EX, nullptr, nullptr), 5);
         },
         {"A.base:70", "A.base:47/n3<A", "C.base:47/n3<C", "A.base:46/n3<C", "C.base:11",
          "A.base:11"},
         {false, true, false}},
        {"frame destroys itself again while its classes are destroyed",
         [](uint32_t, uint32_t b, uint32_t) {
             g_frmHooks[{b, FRAME_MSG_DESTROY}] = [](const FrameMsgHdr* hdr, void*, void*) {
                 FrameDestroy(hdr->frameId);
                 return 0;
             };
         },
         [](uint32_t, uint32_t b, uint32_t) { FrameDestroy(b); },
         {"B.base:47/n3<B", "B.base:11"},
         {true, false, true}},
        {"child destroys its parent on its own destroy notification",
         [](uint32_t a, uint32_t, uint32_t c) {
             g_frmHooks[{c, FRAME_MSG_NOTIFY}] = [a](const FrameMsgHdr*, void*, void*) {
                 // No A.base:46 follows: when C's handler returns, FrameNotifyInternal tests both
                 // ids again and stops if either has died.
                 FrameDestroy(a);
                 return 0;
             };
         },
         [](uint32_t a, uint32_t, uint32_t) { FrameDestroy(a); },
         {"A.base:47/n3<A", "C.base:47/n3<C", "C.base:11", "A.base:11"},
         {false, true, false}},
        {"child destroyed while handling a notification notifies nobody further",
         [](uint32_t, uint32_t, uint32_t c) {
             g_frmHooks[{c, FRAME_MSG_NOTIFY}] = [](const FrameMsgHdr* hdr, void*, void*) {
                 // The hook also fires for notification 3, which the destruction itself sends. The
                 // id test after the handler keeps either notification from reaching A.
                 FrameDestroy(hdr->frameId);
                 return 0;
             };
         },
         [](uint32_t, uint32_t, uint32_t c) {
             FrameNotifyParent(c, FRAME_NOTIFY_EX, nullptr, nullptr);
         },
         {"C.base:47/n6<C", "C.base:47/n3<C", "C.base:11"},
         {true, true, false}},
        {"broadcast handler destroys a subscriber before its turn",
         [](uint32_t a, uint32_t b, uint32_t c) {
             for (uint32_t id : {a, b, c})
                 FrameRegisterMsg(id, 90);
             g_frmHooks[{a, 90}] = [c](const FrameMsgHdr*, void*, void*) {
                 // C is still waiting in the broadcast's pending list. Its release unlinks and
                 // deletes that node, so the loop goes straight from A to B.
                 FrameDestroy(c);
                 return 0;
             };
         },
         [](uint32_t, uint32_t, uint32_t) { FrameBroadcastMsg(90, nullptr, nullptr); },
         {"A.base:90", "C.base:47/n3<C", "A.base:46/n3<C", "C.base:11", "B.base:90"},
         {true, true, false}},
        {"broadcast handler destroys itself and registers a newcomer",
         [](uint32_t a, uint32_t b, uint32_t c) {
             FrameRegisterMsg(b, 90);
             FrameRegisterMsg(c, 90);
             g_frmHooks[{b, 90}] = [a](const FrameMsgHdr* hdr, void*, void*) {
                 // A joins the main list while the broadcast works through the pending one, so it
                 // waits for the next round. B may drop its own node here because the loop moved
                 // it back beforehand and does not touch it after delivery.
                 FrameRegisterMsg(a, 90);
                 FrameUnregisterMsg(hdr->frameId, 90);
                 return 0;
             };
             g_frmHooks[{c, 90}] = [](const FrameMsgHdr* hdr, void*, void*) {
                 g_frmHooks.erase({hdr->frameId, 90});
                 FrameDestroy(hdr->frameId);
                 return 0;
             };
         },
         [](uint32_t, uint32_t, uint32_t) {
             FrameBroadcastMsg(90, nullptr, nullptr);
             FrameBroadcastMsg(90, nullptr, nullptr);  // only the newcomer is left
         },
         {"B.base:90", "C.base:90", "C.base:47/n3<C", "A.base:46/n3<C", "C.base:11",
          "A.base:90"},
         {true, true, false}},
    };
    for (const ReentryCase& test : cases) {
        SCOPED_TRACE(test.name);
        // C is a child of A, and B stands apart, so a case can show what a destruction takes along
        // and what it leaves.
        uint32_t a = Make("A"), b = Make("B"), c = Make("C", a);
        test.arrange(a, b, c);
        g_frmLog.clear();
        test.trigger(a, b, c);
        EXPECT_EQ(g_frmLog, test.expected);
        std::vector<bool> valid{FrameIsValid(a), FrameIsValid(b), FrameIsValid(c)};
        EXPECT_EQ(valid, test.validAfter);
        // Hooks go before the frames do, or they would run during this cleanup. They are keyed by
        // id, and the tick below makes these ids available to the next case, whose frames would
        // inherit them.
        g_frmHooks.clear();
        FrameDestroyChildren(0);
        FrameTickReleaseIds();
    }
}

TEST_F(FrmFixture, FrmCloseAsksTheFrameThenItsParent) {
    uint32_t p = Make("P");
    uint32_t c = Make("C", p);
    g_frmHooks[{c, FRAME_MSG_CLOSE_QUERY}] = [](const FrameMsgHdr*, void*, void* out) {
        *static_cast<int*>(out) = 1;
        return 0;
    };
    FrameClose(c);
    EXPECT_TRUE(FrameIsValid(c));
    g_frmHooks.clear();
    g_frmHooks[{p, FRAME_MSG_CHILD_NOTIFY}] = [](const FrameMsgHdr*, void* msg, void*) {
        auto* notify = static_cast<FrameMsgNotify*>(msg);
        // The veto goes through notify->out, the pointer the notifier supplied, because the
        // parent's own out is null for this message. Checking the id first matters, since other
        // notifications can arrive with no pointer there.
        if (notify->notifyId == FRAME_NOTIFY_CLOSE)
            *static_cast<int*>(notify->out) = 1;
        return 0;
    };
    FrameClose(c);
    EXPECT_TRUE(FrameIsValid(c));
    g_frmHooks.clear();
    g_frmLog.clear();
    FrameClose(c);
    EXPECT_FALSE(FrameIsValid(c));
    // With no veto, the frame's own query (7) comes first, then close notification 1 to the child,
    // and only then the destruction.
    EXPECT_EQ(g_frmLog.front(), "C.base:7");
    EXPECT_EQ(g_frmLog[1], "C.base:47/n1<C");
}

}  // namespace
