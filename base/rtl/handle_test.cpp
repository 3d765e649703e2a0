/*
 * Exercises the handle table through its public functions and checks what callers can observe:
 * open and chunk counts, reference counts, record addresses, assertion texts and the moment an
 * object is deleted. The fixture expects an empty table before and after a test, because the chunk
 * counts and the address arithmetic hold only from that state. Test objects report their deletion
 * to a counter in the fixture. The close and duplicate procedures leave their arguments in
 * file-level variables, which a test reads back right after the call that ran them.
 */
#include "base/rtl/handle.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/testing.h"

namespace {

constexpr uint32_t KEY_FILE = HANDLE_KEY('f', 'i', 'l', 'e');
constexpr uint32_t KEY_GRDV = HANDLE_KEY('g', 'r', 'd', 'v');

// Counts its deletions so a test sees exactly when the last reference went.
struct TestObject : CHandleObject {
    // The object starts with no references, so the first HandleCreate or AddRef brings the count
    // to 1. The counter is borrowed and must outlive the object; it is atomic because the threaded
    // test deletes objects on several threads at once.
    explicit TestObject(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~TestObject() override { m_deleted->fetch_add(1); }
    std::atomic<int>* m_deleted;
};

// HandleGetCounts takes null for the number that is not wanted; here and in ChunkCount one of the
// two is left out.
unsigned OpenCount() {
    unsigned open;
    HandleGetCounts(&open, nullptr);
    return open;
}

unsigned ChunkCount() {
    unsigned chunks;
    HandleGetCounts(nullptr, &chunks);
    return chunks;
}

// The chunk tests count from an empty table; no other test may leave a
// handle open.
class RtlHandle : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OpenCount(), 0u) << "a handle leaked from an earlier test"; }
    void TearDown() override { EXPECT_EQ(OpenCount(), 0u); }
    std::atomic<int> m_deleted{0};
};

}  // namespace

TEST_F(RtlHandle, KeysAreFourCharactersFirstInTheHighestByte) {
    EXPECT_EQ(KEY_FILE, 0x66696C65u);
    // The trailing space counts as a character like the others and becomes 0x20 in the lowest
    // byte.
    EXPECT_EQ(HANDLE_KEY('m', 'd', 'l', ' '), 0x6D646C20u);
}

TEST_F(RtlHandle, ChunksComeAndGoWithTheOpenHandles) {
    auto* object = new TestObject(&m_deleted);
    HHandle first = HandleCreate(object, "HTest", KEY_FILE);
    EXPECT_EQ(ChunkCount(), 1u);
    // The chunk's first record now, its last one next.
    HHandle second = HandleCreate(object, "HTest", KEY_FILE);
    // Pins the order in which a new chunk is used: record 0 goes to the call that made the chunk,
    // then the rest from the end down, so the second handle is record 255.
    EXPECT_EQ(second, first + 255);

    std::vector<HHandle> handles{first, second};
    // Two handles are open already, so 254 more fill the 256 records of the first chunk. The 257th
    // handle then needs a second chunk, and as all of them share one object its count is 257 too.
    while (handles.size() < 256)
        handles.push_back(HandleCreate(object, "HTest", KEY_FILE));
    EXPECT_EQ(ChunkCount(), 1u);
    handles.push_back(HandleCreate(object, "HTest", KEY_FILE));
    EXPECT_EQ(ChunkCount(), 2u);
    EXPECT_EQ(OpenCount(), 257u);
    EXPECT_EQ(object->RefCount(), 257);

    for (HHandle handle : handles)
        HandleClose(handle);
    EXPECT_EQ(m_deleted, 1);
    EXPECT_EQ(ChunkCount(), 0u) << "the last close frees every chunk";

    // The emptied table has to start over with a fresh chunk. The deletion counter is not reset,
    // so this object's end brings it to 2.
    object = new TestObject(&m_deleted);
    HHandle again = HandleCreate(object, "HTest", 0);
    EXPECT_EQ(ChunkCount(), 1u);
    HandleClose(again);
    EXPECT_EQ(m_deleted, 2);
}

TEST_F(RtlHandle, KindWithItsOwnPoolLiesPackedApartFromTheOthers) {
    // Each owned object made beside a handle of another kind, as a model
    // makes its renderer models: the owned records still follow each other.
    constexpr uint32_t KEY_OWN = HANDLE_KEY('t', 'p', 'o', 'l');
    HandleSetOwnPool(KEY_OWN);
    HandleSetOwnPool(KEY_OWN);  // a second call changes nothing
    auto* object = new TestObject(&m_deleted);
    std::vector<HHandle> own, other;
    for (int i = 0; i < 300; ++i) {
        own.push_back(HandleCreate(object, "HOwn", KEY_OWN));
        other.push_back(HandleCreate(object, "HTest", KEY_FILE));
    }
    // A chunk's first record, then its last one down to the second.
    EXPECT_EQ(own[1], own[0] + 255);
    // Stops at 255, where own[255] is own[0] + 1 and the chunk is used up; own[256] comes from
    // another chunk, so the step of -1 does not hold there.
    for (int i = 2; i < 256; ++i)
        EXPECT_EQ(own[i], own[i - 1] - 1) << i;
    // 300 handles of a kind take one full chunk and 44 records of a second, and the two kinds
    // share none: 2 + 2 chunks.
    EXPECT_EQ(ChunkCount(), 4u);
    EXPECT_EQ(OpenCount(), 600u);

    // Duplicates, one at a time or a batch, and records given back and
    // taken again stay with their kind.
    const HHandle sources[2] = {own[0], other[0]};
    HHandle dups[2];
    // One batch with both kinds in it: each duplicate has to come from the pool of its own
    // source's key.
    HandleDuplicateAll(sources, 2, dups);
    HHandle dup = HandleDuplicate(own[1]);
    // dups[1] is left out because it belongs to the other kind. The neighbouring addresses are
    // only compared, never read, so it does not matter if one lies outside the chunk.
    for (HHandle handle : {dups[0], dup}) {
        EXPECT_EQ(handle->accessKey, KEY_OWN);
        EXPECT_TRUE(std::find(other.begin(), other.end(), handle + 1) == other.end() &&
                    std::find(other.begin(), other.end(), handle - 1) == other.end());
    }
    HandleCloseAll(dups, 2);
    HandleClose(dup);
    // The 300 handles in other stay open meanwhile. They keep the object alive and the table from
    // becoming empty, which would free the chunks before their records could be taken again.
    for (int i = 0; i < 300; ++i)
        HandleClose(own[i]);
    std::vector<HHandle> again;
    for (int i = 0; i < 300; ++i)
        again.push_back(HandleCreate(object, "HOwn", KEY_OWN));
    EXPECT_EQ(ChunkCount(), 4u) << "the freed owned records are taken again";
    for (HHandle handle : again)
        EXPECT_TRUE(std::find(other.begin(), other.end(), handle) == other.end());
    HandleCloseAll(again.data(), unsigned(again.size()));
    HandleCloseAll(other.data(), unsigned(other.size()));
    EXPECT_EQ(ChunkCount(), 0u) << "the last close frees every pool's chunks";
    EXPECT_EQ(m_deleted, 1);
}

TEST_F(RtlHandle, ObjectLivesUntilItsLastHandleCloses) {
    auto* object = new TestObject(&m_deleted);
    HHandle a = HandleCreate(object, "HTest", KEY_FILE);
    HHandle b = HandleDuplicate(a);
    EXPECT_NE(a, b);
    EXPECT_EQ(HandleGetObject(b, KEY_FILE), object);
    EXPECT_EQ(object->RefCount(), 2);
    HandleClose(a);
    EXPECT_EQ(m_deleted, 0);
    EXPECT_EQ(HandleGetObject(b, KEY_FILE), object);
    HandleClose(b);
    EXPECT_EQ(m_deleted, 1);
}

TEST_F(RtlHandle, AccessKeys) {
    auto* object = new TestObject(&m_deleted);
    HHandle unchecked = HandleCreate(object, "HRiff", 0);
    // The record's key is 0, so a lookup with any key succeeds.
    EXPECT_EQ(HandleGetObject(unchecked, KEY_FILE), object);
    EXPECT_EQ(HandleGetObject(unchecked, 0), object);

    HHandle keyed = HandleCreate(object, "HFile", KEY_FILE);
    EXPECT_EQ(HandleGetObject(keyed, KEY_FILE), object);
    // The message contains the object's address and so must be built at run time. At its longest,
    // with 16 address digits, it has 86 characters and the terminator, which fits in 96.
    char expected[96];
    snprintf(expected, sizeof expected,
             "accessKey (0x67726476) != rec->accessKey (0x66696c65),  recObject (0x%llx)",
             (unsigned long long)(uintptr_t)object);
    EXPECT_ASSERT(HandleGetObject(keyed, KEY_GRDV), expected);
    snprintf(expected, sizeof expected,
             "accessKey (0x0) != rec->accessKey (0x66696c65),  recObject (0x%llx)",
             (unsigned long long)(uintptr_t)object);
    // Key 0 is no wildcard for the caller: the check is off only when the record itself was made
    // with 0.
    EXPECT_ASSERT(HandleGetObject(keyed, 0), expected);

    EXPECT_EQ(HandleGetObject(nullptr, KEY_FILE), nullptr);
    HandleClose(keyed);
    HandleClose(unchecked);
}

TEST_F(RtlHandle, ClosedRecordIsRefusedAndNotReusedAtOnce) {
    auto* object = new TestObject(&m_deleted);
    // This handle stays open to the end so that the chunk is not freed; the uses of the closed
    // handle below then still read a record that exists.
    HHandle keeper = HandleCreate(object, "HTest", KEY_FILE);
    HHandle closed = HandleDuplicate(keeper);
    HandleClose(closed);
    // A free record's key is HANDLE_KEY_FREE and would not match KEY_FILE either, so the expected
    // text also shows that the object is checked before the key.
    EXPECT_ASSERT(HandleGetObject(closed, KEY_FILE), "rec->object");
    EXPECT_ASSERT(HandleClose(closed), "rec->object");
    EXPECT_ASSERT(HandleDuplicate(closed), "rec->object");

    // New records come from the other free list until it runs dry.
    std::vector<HHandle> handles;
    // keeper and closed took 2 of the chunk's 256 records, which leaves 254 on the list in use.
    // 200 duplicates do not drain it, so the lists do not swap and the closed record must not turn
    // up.
    for (int i = 0; i < 200; ++i) {
        handles.push_back(HandleDuplicate(keeper));
        EXPECT_NE(handles.back(), closed);
    }
    for (HHandle handle : handles)
        HandleClose(handle);
    HandleClose(keeper);
    EXPECT_EQ(m_deleted, 1);
}

TEST_F(RtlHandle, Misuse) {
    EXPECT_ASSERT(HandleCreate(nullptr, "HTest", 0), "object");
    EXPECT_ASSERT(HandleClose(nullptr), "handle");
    EXPECT_ASSERT(HandleDuplicate(nullptr), "handle");
    HandleCloseSafe(nullptr);

    auto* shared = new TestObject(&m_deleted);
    EXPECT_EQ(shared->AddRef(), 1);
    EXPECT_EQ(shared->AddRef(), 2);
    shared->Release();
    EXPECT_EQ(m_deleted, 0);
    shared->Release();
    EXPECT_EQ(m_deleted, 1) << "an object shared without handles goes with its last Release";

    auto* unreferenced = new TestObject(&m_deleted);
    // The count is lowered before the assertion fires and is then -1, and the object is not
    // deleted.
    EXPECT_ASSERT(unreferenced->Release(), "prevCount");
    unreferenced->AddRef();  // back to 0, as the destructor requires
    delete unreferenced;
}

namespace {

HandleRec* s_closedRec;
CHandleObject* s_closedObject;
std::string s_closedType;
HandleRec* s_dupOld;
HandleRec* s_dupNew;

// The type name is copied as a string because it shares its storage in the record with nextFree
// and is lost once the record is free. The record's address is kept for comparison only.
void OnClose(HandleRec* rec) {
    s_closedRec = rec;
    s_closedObject = rec->object;
    s_closedType = rec->typeName;
}

void OnDuplicate(HandleRec* oldRec, HandleRec* newRec) {
    s_dupOld = oldRec;
    s_dupNew = newRec;
}

}  // namespace

TEST_F(RtlHandle, CloseAndDuplicateProcedures) {
    auto* object = new TestObject(&m_deleted);
    HHandle a = HandleCreate(object, "HSound", KEY_FILE, OnClose, OnDuplicate);
    HHandle b = HandleDuplicate(a);
    EXPECT_EQ(s_dupOld, a);
    EXPECT_EQ(s_dupNew, b);
    EXPECT_EQ(b->object, object);
    EXPECT_EQ(b->closeProc, OnClose);

    HandleClose(a);
    EXPECT_EQ(s_closedRec, a);
    EXPECT_EQ(s_closedObject, nullptr) << "the reference is dropped before the procedure runs";
    EXPECT_EQ(s_closedType, "HSound");
    EXPECT_EQ(m_deleted, 0);
    // b was never given a close procedure directly; it runs OnClose because the duplicate took
    // over a's procedures.
    HandleClose(b);
    EXPECT_EQ(s_closedRec, b);
    EXPECT_EQ(m_deleted, 1);
}

// A frame's worth at once: duplicates across a chunk boundary carry the
// source's type, key, slot and procedures, each takes a reference, and
// closing them all runs every close procedure and frees the chunks when
// they were the last open handles.
TEST_F(RtlHandle, DuplicateAllAndCloseAll) {
    auto* a = new TestObject(&m_deleted);
    auto* b = new TestObject(&m_deleted);
    std::vector<HHandle> sources;
    for (int i = 0; i < 150; ++i) {
        sources.push_back(HandleCreate(a, "HTestA", KEY_FILE));
        sources.push_back(HandleCreate(b, "HTestB", KEY_GRDV, OnClose, OnDuplicate));
        // Only the handles on b get a number, 1 to 150; those on a keep 0, so the comparison below
        // covers both cases.
        sources.back()->ownerSlot = unsigned(i) + 1;
    }
    std::vector<HHandle> dups(sources.size());
    HandleDuplicateAll(sources.data(), unsigned(sources.size()), dups.data());
    EXPECT_EQ(OpenCount(), 600u);
    // The 300 sources fill one chunk and 44 records of the second. The duplicates take the 212
    // left there and 88 of a third.
    EXPECT_EQ(ChunkCount(), 3u);
    EXPECT_EQ(a->RefCount(), 300);
    // Only the handles on b have a duplicate procedure. The last source is one of them, so its
    // call is the last to set these variables, provided the batch runs in array order.
    EXPECT_EQ(s_dupOld, sources.back());
    EXPECT_EQ(s_dupNew, dups.back());
    for (size_t i = 0; i < dups.size(); ++i) {
        EXPECT_NE(dups[i], sources[i]);
        EXPECT_EQ(dups[i]->object, sources[i]->object);
        EXPECT_EQ(dups[i]->accessKey, sources[i]->accessKey);
        EXPECT_EQ(dups[i]->ownerSlot, sources[i]->ownerSlot);
        EXPECT_EQ(dups[i]->closeProc, sources[i]->closeProc);
        EXPECT_STREQ(dups[i]->typeName, sources[i]->typeName);
    }

    HandleCloseAll(sources.data(), unsigned(sources.size()));
    EXPECT_EQ(m_deleted, 0);
    EXPECT_EQ(OpenCount(), 300u);
    EXPECT_EQ(s_closedRec, sources.back());
    EXPECT_EQ(s_closedObject, nullptr);
    // A count of 0 closes nothing, even with a valid array.
    HandleCloseAll(dups.data(), 0);
    EXPECT_EQ(OpenCount(), 300u);
    HandleCloseAll(dups.data(), unsigned(dups.size()));
    EXPECT_EQ(m_deleted, 2);
    EXPECT_EQ(ChunkCount(), 0u) << "the last close frees every chunk";
}

// Threads open, duplicate, look up and close handles on shared objects and
// their own at once; every object must go exactly once, when its last
// handle closes, and the table must end empty.
TEST_F(RtlHandle, ConcurrentOpenDuplicateAndClose) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 3000;
    constexpr int SHARED = 8;
    std::vector<HHandle> shared;
    // These handles stay open until the threads are joined. Lookups take no lock, so a source must
    // not be closed while a thread may still read its record.
    for (int i = 0; i < SHARED; ++i)
        shared.push_back(HandleCreate(new TestObject(&m_deleted), "HShared", KEY_GRDV));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::vector<HHandle> held;
            for (int i = 0; i < ROUNDS; ++i) {
                // Adding t starts the threads on different objects: in round 6, thread 0 takes
                // shared[6] and thread 3 takes shared[1].
                HHandle source = shared[(i + t) % SHARED];
                HHandle dup = HandleDuplicate(source);
                if (HandleGetObject(dup, KEY_GRDV) != HandleGetObject(source, KEY_GRDV))
                    ++mismatches;
                held.push_back(dup);
                auto* own = new TestObject(&m_deleted);
                HHandle mine = HandleCreate(own, "HOwn", 0);
                // Duplicating before closing takes the object's count from 1 to 2 and back to 1.
                // In the other order the close would delete the object.
                held.push_back(HandleDuplicate(mine));
                HandleClose(mine);
                // A round adds two handles, so this is reached at 42, after 21 rounds. Even
                // positions hold duplicates of shared handles, odd ones the last handles on the
                // thread's own objects, so the batch close of the odd ones deletes 21 objects.
                if (held.size() > 40) {
                    // A batch of duplicates beside the single ones.
                    std::vector<HHandle> batch(SHARED);
                    HandleDuplicateAll(shared.data(), SHARED, batch.data());
                    for (int j = 0; j < SHARED; ++j)
                        if (batch[j]->object != shared[j]->object)
                            ++mismatches;
                    // Close in an order unlike the opening one, the odd
                    // ones and the batch in one go each.
                    for (size_t j = 0; j < held.size(); j += 2)
                        HandleClose(held[j]);
                    std::vector<HHandle> odd;
                    for (size_t j = 1; j < held.size(); j += 2)
                        odd.push_back(held[j]);
                    HandleCloseAll(odd.data(), unsigned(odd.size()));
                    HandleCloseAll(batch.data(), SHARED);
                    // Without this the closed handles would be closed again, in a later round or
                    // by the loop after the last one.
                    held.clear();
                }
            }
            // 3000 rounds are 142 full groups of 21 and 18 more, so 36 handles are still held
            // here.
            for (HHandle handle : held)
                HandleClose(handle);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    // 4 threads with 3000 objects each make 12000. The 8 shared objects still have their first
    // handle and are added to the count only after the loop below.
    EXPECT_EQ(m_deleted, THREADS * ROUNDS) << "every own object went with its last handle";
    for (HHandle handle : shared)
        HandleClose(handle);
    EXPECT_EQ(m_deleted, THREADS * ROUNDS + SHARED);
    EXPECT_EQ(ChunkCount(), 0u);
}
