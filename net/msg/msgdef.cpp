/*
 * Keeps a registry of message channels, each holding a send and a receive table indexed by message
 * id, and turns every registered definition into a plan of steps. Registration finds or creates
 * the channel, grows its tables, validates each definition's record size and only then compiles
 * it, because the compiler relies on the field order that validation checks. One lock guards the
 * channel list and the acquiring and releasing of references. Lookups and plan tables read the
 * channel without that lock, so the tables may change only while the registry's own reference is
 * the sole one.
 */
#include "net/msg/msgdef.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/list.h"
#include "net/msg/msgplan.h"

namespace {

constexpr uint32_t WCHAR_BYTES = 2;
constexpr uint32_t DWORD_BYTES = 4;

}  // namespace

struct MsgChannel : CHandleObject {
    // The registry holds the first reference.
    MsgChannel() : CHandleObject(1) {}
    // Deletes only the compiled plans; the definitions that the entries point to are constant data
    // the channel does not own. Empty slots hold null, which delete accepts.
    ~MsgChannel() override {
        for (MsgPlan* plan : m_sendPlans)
            delete plan;
        for (MsgPlan* plan : m_recvPlans)
            delete plan;
    }

    // Link embedded in the channel itself, so a channel can stand in just one list through it.
    CListLink m_link;
    uint32_t m_protocol = 0;
    uint32_t m_key = 0;
    uint32_t m_maxRecvBytes = 0;  // largest receive record
    // Indexed by message id, not by registration order; a slot whose count is 0 is empty.
    CArray<MsgSendEntry> m_sendMsgs;
    CArray<MsgRecvEntry> m_recvMsgs;
    // The compiled definitions, beside the entries of the same index (null
    // for an empty entry).
    CArray<MsgPlan*> m_sendPlans;
    CArray<MsgPlan*> m_recvPlans;
};

static CCritSection s_registryLock;                            // leaf: guards the list below
static CListDecl<MsgChannel, &MsgChannel::m_link> s_channels;  // every registered channel

// Releases the channels still registered when the process exits; declared
// after the list, so it runs while the list still stands.
static struct MsgChannelRegistryReleaser {
    // The lock is declared earlier as well, so it too still exists when this destructor takes it.
    ~MsgChannelRegistryReleaser() { MsgChannelRegistryDestroy(); }
} s_registryReleaser;

static MsgChannel* MsgChannelFind(uint32_t protocol, uint32_t key) {
    ASSERT(s_registryLock.IsHeld());
    for (MsgChannel* channel : s_channels) {
        if (channel->m_protocol == protocol && channel->m_key == key)
            return channel;
    }
    return nullptr;
}

// The caller must hold the registry lock, which the find asserts. The returned pointer carries no
// reference of its own: a new channel's initial count of 1 belongs to the registry.
static MsgChannel* MsgChannelFindOrCreate(uint32_t protocol, uint32_t key) {
    MsgChannel* channel = MsgChannelFind(protocol, key);
    if (!channel) {
        channel = new MsgChannel;
        channel->m_protocol = protocol;
        channel->m_key = key;
        s_channels.InsertTail(channel);
    }
    return channel;
}

// The per-field byte limit; every channel of this client has key 0 and so
// gets the larger one.
static uint32_t MsgChannelMaxFieldBytes(const MsgChannel* channel) {
    return (!channel->m_key || (channel->m_protocol & 0x80)) ? 4096 : 512;
}

// Grows `array` to exactly (largest id + 1) entries when it is shorter; new
// entries are empty.
template <class Entry>
static void MsgChannelGrow(CArray<Entry>* array, CArray<MsgPlan*>* plans, const Entry* msgs,
                           unsigned count) {
    // Ids are used directly as indices, so the largest one decides the size. With 6 entries
    // present and a largest new id of 9, both arrays grow to 10 and slots 6 to 9 are cleared.
    uint32_t largest = 0;
    for (unsigned i = 0; i < count; ++i) {
        ASSERT_TEXT(msgs[i].count, "msgs[i].count");
        ASSERT(msgs[i].cmds);
        ASSERT(msgs[i].cmds[0] < MSG_ID_MAX);
        if (msgs[i].cmds[0] > largest)
            largest = msgs[i].cmds[0];
    }
    const unsigned old = array->Count();
    if (old < largest + 1) {
        array->SetCount(largest + 1);
        // Entries and plans grow together, so one id indexes both and either count bounds both.
        plans->SetCount(largest + 1);
        for (unsigned i = old; i <= largest; ++i) {
            (*array)[i] = Entry{};
            (*plans)[i] = nullptr;
        }
    }
}

static void MsgChannelAddSend(MsgChannel* channel, const MsgSendEntry* msgs, unsigned count) {
    MsgChannelGrow(&channel->m_sendMsgs, &channel->m_sendPlans, msgs, count);
    for (unsigned i = 0; i < count; ++i) {
        const MsgSendEntry* src = &msgs[i];
        MsgSendEntry* dst = &channel->m_sendMsgs[src->cmds[0]];
        // A filled slot means the id was already defined, perhaps by another module sharing this
        // channel. The test depends on new slots having been cleared by the grow step.
        ASSERT_TEXT(!dst->count, "!dst->count");
        *dst = *src;
        // Must come before compiling: MsgPlanCompile skips the field after a COUNT without looking
        // at it and takes the sizes as already bounded.
        const uint32_t bytes =
            MsgChannelValidateDef(src->cmds, src->count, MsgChannelMaxFieldBytes(channel));
        ASSERT(bytes <= MSG_MAX_BUFFER_SIZE);
        channel->m_sendPlans[src->cmds[0]] = MsgPlanCompile(src->cmds, src->count);
    }
}

static void MsgChannelAddReceive(MsgChannel* channel, const MsgRecvEntry* msgs, unsigned count) {
    MsgChannelGrow(&channel->m_recvMsgs, &channel->m_recvPlans, msgs, count);
    for (unsigned i = 0; i < count; ++i) {
        const MsgRecvEntry* src = &msgs[i];
        ASSERT_TEXT(src->dispatch, "src->dispatch");
        MsgRecvEntry* dst = &channel->m_recvMsgs[src->cmds[0]];
        ASSERT_TEXT(!dst->count, "!dst->count");
        *dst = *src;
        const uint32_t bytes =
            MsgChannelValidateDef(src->cmds, src->count, MsgChannelMaxFieldBytes(channel));
        ASSERT(bytes <= MSG_MAX_BUFFER_SIZE);
        channel->m_recvPlans[src->cmds[0]] = MsgPlanCompile(src->cmds, src->count);
        // Keeps the maximum over every table added so far, so a later registration can raise it
        // but not lower it. MsgChannelAcquire reports this value.
        if (bytes > channel->m_maxRecvBytes)
            channel->m_maxRecvBytes = bytes;
    }
}

void MsgChannelRegister(uint32_t protocol, uint32_t key, const MsgSendEntry* sendEntries,
                        unsigned sendCount, const MsgRecvEntry* recvEntries, unsigned recvCount) {
    ASSERT(sendEntries || !sendCount);
    ASSERT(recvEntries || !recvCount);
    CLockGuard guard(s_registryLock);
    MsgChannel* channel = MsgChannelFindOrCreate(protocol, key);
    // A count above 1 means a connection holds the channel and may be reading its tables without
    // the lock, while growing them could move their storage.
    ASSERT_TEXT(channel->RefCount() == 1, "channel->GetRefCount() == 1");
    // An empty table is skipped here because the grow step would otherwise still make room for id
    // 0.
    if (sendCount)
        MsgChannelAddSend(channel, sendEntries, sendCount);
    if (recvCount)
        MsgChannelAddReceive(channel, recvEntries, recvCount);
}

void MsgChannelUnregister(uint32_t protocol, uint32_t key) {
    CLockGuard guard(s_registryLock);
    MsgChannel* channel = MsgChannelFind(protocol, key);
    if (!channel)
        return;
    // Unlinked before the release, which may drop the last reference; the channel must not be
    // touched afterwards. While connections still hold the old channel, registering the same pair
    // again creates a separate one.
    s_channels.Unlink(channel);
    channel->Release();
}

MsgChannel* MsgChannelAcquire(uint32_t protocol, uint32_t key, uint32_t* maxRecvBytes) {
    ASSERT(maxRecvBytes);
    CLockGuard guard(s_registryLock);
    MsgChannel* channel = MsgChannelFind(protocol, key);
    *maxRecvBytes = channel ? channel->m_maxRecvBytes : 0;
    // The reference is added under the same lock as the lookup, so the channel cannot be
    // unregistered and destroyed between the two.
    if (channel)
        channel->AddRef();
    return channel;
}

void MsgChannelRelease(MsgChannel* channel) {
    ASSERT(channel);
    // Holding the lock keeps the reference count steady while MsgChannelRegister checks it and
    // fills the tables.
    CLockGuard guard(s_registryLock);
    channel->Release();
}

const MsgSendEntry* MsgChannelGetSendDef(const MsgChannel* channel, uint32_t messageId) {
    ASSERT(channel);
    ASSERT_TEXT(messageId < channel->m_sendMsgs.Count(),
                "messageId < channel->m_sendMsgs.Count()");
    const MsgSendEntry* sendMsg = &channel->m_sendMsgs[messageId];
    ASSERT_TEXT(sendMsg->count, "sendMsg->count");
    return sendMsg;
}

const MsgRecvEntry* MsgChannelGetReceive(const MsgChannel* channel, uint32_t messageId) {
    ASSERT(channel);
    if (messageId >= channel->m_recvMsgs.Count())
        return nullptr;
    const MsgRecvEntry* entry = &channel->m_recvMsgs[messageId];
    // An id inside the table's range can still be undefined, so an empty slot gives null just like
    // an id past the end.
    return entry->count ? entry : nullptr;
}

// The result borrows the channel's array storage rather than copying it. The caller must hold a
// reference for as long as it uses the table, which also keeps registration from growing the
// arrays.
MsgPlanTable MsgChannelGetSendPlans(const MsgChannel* channel) {
    ASSERT(channel);
    return MsgPlanTable{channel->m_sendPlans.Ptr(), nullptr, channel->m_sendPlans.Count()};
}

MsgPlanTable MsgChannelGetReceivePlans(const MsgChannel* channel) {
    ASSERT(channel);
    return MsgPlanTable{channel->m_recvPlans.Ptr(), channel->m_recvMsgs.Ptr(),
                        channel->m_recvPlans.Count()};
}

uint32_t MsgChannelGetProtocol(const MsgChannel* channel) {
    ASSERT(channel);
    return channel->m_protocol;
}

// Adds up the largest record: WORD, STRUCT of at most 10, INT and VEC2 give 4 + 4 + 4 = 12 bytes
// before the items, 12 bytes per item, and 24 + 10 * 12 = 144 in all.
uint32_t MsgChannelValidateDef(const MsgDef* cmds, uint32_t count, uint32_t maxFieldBytes) {
    ASSERT(count);
    ASSERT(cmds);
    uint32_t size = DWORD_BYTES;  // the message id
    uint32_t lastFieldMaxVarBytes = 0;  // room of a kind-11 field not yet consumed
    // Zero can stand for "no struct yet", because a real offset is at least 8: the message id plus
    // the item count.
    uint32_t structCmdStartBytes = 0;   // record offset of the first struct item
    uint32_t structMaxCount = 0;
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t kind = MSG_FIELD_TYPE_GET(cmds[i]);
        const uint32_t fieldCount = MSG_FIELD_COUNT_GET(cmds[i]);
        switch (kind) {
        case MSG_FIELD_WORD:
        case MSG_FIELD_FLOAT:
            size += 4;
            break;
        case MSG_FIELD_VEC2:
            size += 8;
            break;
        case MSG_FIELD_VEC3:
            size += 12;
            break;
        case MSG_FIELD_INT:
        case MSG_FIELD_INT_ALT: {
            const uint32_t cmdBytes = fieldCount;
            ASSERT(cmdBytes && (cmdBytes <= maxFieldBytes));
            // An integer may travel in 1 to 4 bytes but always fills a whole 32-bit word of the
            // record.
            ASSERT(cmdBytes <= sizeof(uint32_t));
            size += 4;
            break;
        }
        case MSG_FIELD_BYTES:
        case MSG_FIELD_BYTES_ALT: {
            const uint32_t cmdBytes = fieldCount;
            ASSERT(cmdBytes && (cmdBytes <= maxFieldBytes));
            size += cmdBytes;
            break;
        }
        case MSG_FIELD_COUNT: {
            ASSERT(!lastFieldMaxVarBytes);
            // Computed wide: a count near 2^24 shifted by 15 must not wrap
            // into an acceptable size.
            const uint64_t wide = uint64_t(fieldCount) << MSG_FIELD_INDEX_GET(cmds[i]);
            const uint32_t currFieldMaxVarBytes =
                wide > maxFieldBytes ? maxFieldBytes + 1 : uint32_t(wide);
            // An oversized product was clamped to one above the limit, so it fails here. A count
            // of 512 with index 1 passes as 1024 bytes under the 4096 limit.
            ASSERT(currFieldMaxVarBytes && (currFieldMaxVarBytes <= maxFieldBytes));
            size += 4;
            lastFieldMaxVarBytes = currFieldMaxVarBytes;
            continue;  // its variable field follows
        }
        case MSG_FIELD_VAR_BYTES:
        case MSG_FIELD_VAR_BYTES_ALT:
            // Zero here means no COUNT came directly before, so the variable field would have no
            // bound.
            ASSERT(lastFieldMaxVarBytes && (lastFieldMaxVarBytes <= maxFieldBytes));
            size += lastFieldMaxVarBytes;
            lastFieldMaxVarBytes = 0;
            continue;
        case MSG_FIELD_STRING: {
            const uint32_t strChars = fieldCount;
            ASSERT_TEXT(strChars && (strChars <= maxFieldBytes / WCHAR_BYTES),
                        "strChars && (strChars <= maxFieldBytes / sizeof(wchar))");
            // The mask works out to 1, so odd character counts are refused and a string fills a
            // multiple of four bytes.
            ASSERT_TEXT(!(strChars & (DWORD_BYTES / WCHAR_BYTES - 1)),
                        "! (strChars & (sizeof(dword) / sizeof(wchar) - 1))");
            ASSERT_TEXT(1u << MSG_FIELD_INDEX_GET(cmds[i]) == WCHAR_BYTES,
                        "1 << MSG_FIELD_INDEX_GET(cmds[i]) == sizeof(wchar)");
            size += WCHAR_BYTES * strChars;
            break;
        }
        case MSG_FIELD_STRUCT:
            ASSERT(!structCmdStartBytes);
            structMaxCount = fieldCount;
            ASSERT(structMaxCount && (structMaxCount <= MSG_FIELD_MAX_STRUCT_COUNT));
            size += 4;
            structCmdStartBytes = size;
            break;
        default:
            ASSERT_SWITCH(cmds[i]);
        }
        // Reached by every field except COUNT and the variable kinds, which continue past it. It
        // fires when a COUNT is followed by anything but its variable field.
        ASSERT(!lastFieldMaxVarBytes);
    }
    if (structCmdStartBytes) {
        const uint32_t structItemBytes = size - structCmdStartBytes;
        ASSERT(structItemBytes);
        // Room for one item more than the maximum count.
        size += structMaxCount * structItemBytes;
    }
    // Catches a COUNT that is the last field, which the check inside the loop does not see.
    ASSERT(!lastFieldMaxVarBytes);
    return size;
}

// Expects a definition that passed MsgChannelValidateDef. The caller owns the returned plan; here
// the channel stores it and deletes it.
MsgPlan* MsgPlanCompile(const MsgDef* cmds, uint32_t count) {
    MsgPlan* plan = new MsgPlan;
    constexpr uint32_t NO_ITEMS = ~0u;
    plan->structStep = NO_ITEMS;
    CArray<MsgStep>& steps = plan->steps;
    CArray<MsgSegment>& segments = plan->segments;
    // Fixed fields join the FIXED step before them, and a field's wire bytes
    // join the segment before them unless that one ends in a gap.
    bool inRun = false;
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t kind = MSG_FIELD_TYPE_GET(cmds[i]);
        const uint32_t n = MSG_FIELD_COUNT_GET(cmds[i]);
        uint32_t wire = 0, gap = 0;
        switch (kind) {
        case MSG_FIELD_WORD:
        case MSG_FIELD_FLOAT:
            wire = 4;
            break;
        case MSG_FIELD_VEC2:
            wire = 8;
            break;
        case MSG_FIELD_VEC3:
            wire = 12;
            break;
        case MSG_FIELD_INT:
        case MSG_FIELD_INT_ALT:
            wire = n;
            // The gap is the part of the 32-bit record word that is not sent: a 1-byte integer has
            // wire 1 and gap 3. A count of 0 or above 4 fails the gap assertion below.
            gap = 4 - n;
            break;
        case MSG_FIELD_BYTES:
        case MSG_FIELD_BYTES_ALT:
            wire = n;
            break;
        default:
            break;
        }
        // The decoder zeroes a gap with one word store.
        ASSERT(gap < 4);
        if (wire) {
            if (!inRun) {
                steps.Add(MsgStep{MSG_STEP_FIXED, 0, 0, segments.Count(), 0, 0, 0});
                inRun = true;
            }
            MsgStep& run = steps.Top();
            // The segment count is tested first because the top segment may belong to an earlier
            // run. WORD, 1-byte INT, VEC2 become segments {5, 3} and {8, 0}, with 13 wire bytes
            // and 16 record bytes.
            if (!run.segCount || segments.Top().gap) {
                segments.Add(MsgSegment{0, 0});
                ++run.segCount;
            }
            segments.Top().wire += wire;
            segments.Top().gap = gap;
            run.wire += wire;
            run.record += wire + gap;
            continue;
        }
        // Ends the run, so the fixed fields after a STRUCT start a step of their own and head and
        // item bytes do not mix.
        inRun = false;
        switch (kind) {
        case MSG_FIELD_COUNT: {
            // Validation put its variable field directly after it.
            const uint32_t shift = MSG_FIELD_INDEX_GET(cmds[i]);
            // With n = 100 and shift 1 the record takes 4 + 200 bytes, the wire at most 2 + 200.
            steps.Add(MsgStep{MSG_STEP_VAR, uint8_t(shift), 0, 0, 0, 4 + (n << shift), n});
            ++i;
            break;
        }
        case MSG_FIELD_STRING:
            steps.Add(MsgStep{MSG_STEP_STRING, 0, 0, 0, 0, 2 * n, n});
            break;
        case MSG_FIELD_STRUCT:
            // Taken before the Add, so it is the index of the STRUCT step itself.
            plan->structStep = steps.Count();
            steps.Add(MsgStep{MSG_STEP_STRUCT, 0, 0, 0, 0, 4, n});
            break;
        default:
            ASSERT_SWITCH(cmds[i]);
        }
    }
    // Without a struct the index lies past the last step, so the sums below count every step as
    // head and hasItems comes out false.
    if (plan->structStep == NO_ITEMS)
        plan->structStep = steps.Count();
    uint32_t headWire = 0, itemWire = 0;
    for (uint32_t s = 0; s < steps.Count(); ++s) {
        const MsgStep& step = steps[s];
        uint32_t wire = 0;
        switch (step.op) {
        case MSG_STEP_FIXED: wire = step.wire; break;
        case MSG_STEP_VAR: wire = 2 + (step.max << step.shift); break;
        // The terminating zero is not sent: 20 characters take 40 record bytes, and at most 2 + 38
        // on the wire.
        case MSG_STEP_STRING: wire = 2 + 2 * (step.max - 1); break;
        case MSG_STEP_STRUCT: wire = 1; break;
        }
        // The STRUCT step counts as head, since its item count appears once; only the steps after
        // it repeat per item.
        if (s <= plan->structStep) {
            plan->headBytes += step.record;
            headWire += wire;
        } else {
            plan->itemBytes += step.record;
            itemWire += wire;
        }
    }
    plan->hasItems = plan->structStep < steps.Count();
    if (steps.Count() == 1 && steps[0].op == MSG_STEP_FIXED && steps[0].segCount == 1)
        plan->simpleWire = steps[0].wire;
    const uint32_t maxItems = plan->HasItems() ? steps[plan->structStep].max : 0;
    plan->maxItems = maxItems;
    // The leading 2 is the message id. WORD, STRUCT of at most 10, 1-byte INT and WORD give 2 + 5
    // + 10 * 5 = 57.
    plan->maxWireBytes = 2 + headWire + maxItems * itemWire;
    // Holds when exactly one step follows the STRUCT and it is FIXED, so every item has the same
    // wire and record size.
    if (plan->HasItems() && plan->structStep + 2 == steps.Count() &&
        steps.Top().op == MSG_STEP_FIXED) {
        const MsgStep item = steps.Top();
        const uint32_t m = item.segCount, first = item.segFirst;
        // Copied by value, because the Adds below may move the array's storage. The ranges hold
        // indices for the same reason.
        const MsgSegment last = segments[first + m - 1];
        plan->fixedItems = true;
        plan->itemWire = item.wire;
        plan->itemsWhole = m == 1 && !last.gap;
        // For an item of 1-byte INT and WORD the segments are {1, 3} and {4, 0}. Three items then
        // run {1, 3}, {5, 3}, {5, 3}, {4, 0}: 15 wire bytes, the same as 3 * 5.
        if (m >= 2 && !last.gap) {
            // The last segment joins the next item's first.
            plan->itemFirst = MsgSegmentRange{first, m - 1};
            const uint32_t steady = segments.Count();
            const MsgSegment head = segments[first];
            segments.Add(MsgSegment{last.wire + head.wire, head.gap});
            for (uint32_t k = 1; k + 1 < m; ++k) {
                const MsgSegment middle = segments[first + k];
                segments.Add(middle);
            }
            plan->itemSteady = MsgSegmentRange{steady, m - 1};
            plan->itemLast = MsgSegmentRange{first + m - 1, 1};
        } else {
            // With a single segment, or a gap at the item's end, nothing is joined across items
            // and each item repeats its own segments.
            plan->itemFirst = plan->itemSteady = MsgSegmentRange{first, m};
        }
    }
    // Never longer than the record, which validation bounded.
    ASSERT(plan->maxWireBytes <= MSG_MAX_BUFFER_SIZE);
    return plan;
}

void MsgChannelRegistryDestroy() {
    CLockGuard guard(s_registryLock);
    // The head is read anew each time, since the channel just unlinked may be gone after its
    // release. A channel still held elsewhere outlives the registry until its last release.
    while (MsgChannel* channel = s_channels.Head()) {
        s_channels.Unlink(channel);
        channel->Release();
    }
}
