#include "base/rtl/exe/filedep.h"

#include <algorithm>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/exe/archivetest.h"
#include "testing/testing.h"

namespace {

using Words = std::vector<uint32_t>;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;  // {file id, base id}

Bytes TableBytes(const Words& words) {
    Bytes b;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(w >> (8 * i)));
    }
    return b;
}

unsigned Load(const Words& words) {
    Bytes b = TableBytes(words);
    return FcDepLoad(uint32_t(b.size()), b.data());
}

Pairs ToPairs(const CArray<FcDepPair>& list) {
    Pairs out;
    for (const FcDepPair& p : list)
        out.push_back({p.fileId, p.baseId});
    return out;
}

class ArcFileDep : public testing::Test {
protected:
    void TearDown() override {
        FcDepSortFree(m_state);
        FcDepFree();
    }
    Pairs Sort(const Words& baseIds, bool noDependencies = false) {
        CArray<FcDepPair> list;
        for (uint32_t id : baseIds)
            list.Add({0xDEAD, id});
        FcDepSort(&list, &m_state, noDependencies);
        return ToPairs(list);
    }
    Pairs All() {
        CArray<FcDepPair> list;
        FcDepGetAll(&list);
        return ToPairs(list);
    }

    FcDepSortState* m_state = nullptr;
};

}  // namespace

TEST_F(ArcFileDep, LoadErrorsKeepRecordsBeforeThem) {
    struct Case {
        Bytes bytes;
        unsigned error;
        Pairs loaded;
    };
    Bytes cutRecord = TableBytes({0, 0x2000, 0x100, 0});
    cutRecord.insert(cutRecord.end(), {1, 2, 3, 4, 5});  // 5 bytes: not a record head
    const Case cases[] = {
        {TableBytes({0}), 0, {}},
        {Bytes{0, 0, 0}, FCDEP_ERROR_SHORT, {}},
        {TableBytes({1}), FCDEP_ERROR_HEADER, {}},
        {TableBytes({0, 0x2000, 0x100, 0, 0, 0x101, 0}), FCDEP_ERROR_FILE_ID, {{0x2000, 0x100}}},
        {TableBytes({0, 0x2000, 0x100, 0, 0x2001, 0, 0}), FCDEP_ERROR_BASE_ID, {{0x2000, 0x100}}},
        {TableBytes({0, 0x2000, 0x100, 0, 0x2001, 0x101, 0x100}), FCDEP_ERROR_UNCLOSED, {{0x2000, 0x100}}},
        {cutRecord, FCDEP_ERROR_SHORT, {{0x2000, 0x100}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FcDepLoad(uint32_t(c.bytes.size()), c.bytes.data()), c.error);
        EXPECT_EQ(All(), c.loaded);
    }
}

TEST_F(ArcFileDep, SortPutsDependenciesFirstOnce) {
    ASSERT_EQ(Load({0, 0x2000, 0x100, 0x101, 0x102, 0,  //
                    0x2001, 0x101, 0,                   //
                    0x2002, 0x102, 0,                   //
                    0x2003, 0x103, 0x102, 0,            //
                    0x2004, 0x104, 0x999, 0x101, 0}),
              0u);
    EXPECT_EQ(All(), (Pairs{{0x2000, 0x100}, {0x2001, 0x101}, {0x2002, 0x102}, {0x2003, 0x103},
                            {0x2004, 0x104}}));
    // Dependencies of one record come out in reverse list order.
    EXPECT_EQ(Sort({0x100}), (Pairs{{0x2002, 0x102}, {0x2001, 0x101}, {0x2000, 0x100}}));
    EXPECT_EQ(Sort({0x100}, true), (Pairs{{0x2000, 0x100}}));
    EXPECT_EQ(Sort({0x555}), Pairs{});
    // A shared dependency once, before the first file that needs it; each
    // sort of a pass stands alone.
    EXPECT_EQ(Sort({0x103, 0x100}),
              (Pairs{{0x2002, 0x102}, {0x2003, 0x103}, {0x2001, 0x101}, {0x2000, 0x100}}));
    EXPECT_EQ(Sort({0x101, 0x101}), (Pairs{{0x2001, 0x101}}));
    // A dependency the table lacks is reported and passed over.
    ArcLogCapture log;
    EXPECT_EQ(Sort({0x104}), (Pairs{{0x2001, 0x101}, {0x2004, 0x104}}));
    EXPECT_TRUE(log.Contains(2, "FcDep (0x999, 0x2004:0x104)"));
}

// What a server may send that the table cannot hold: refused with a log
// line, never an assertion or an endless sort.
TEST_F(ArcFileDep, HostileTablesAreLoggedAndRefused) {
    ArcLogCapture log;
    ASSERT_EQ(Load({0, 0x2000, 0x100, 0x101, 0,                 //
                    0x2001, 0x101, 0x102, 0,                    //
                    0x2002, 0x102, 0x100, 0,                    // 0x100 -> 0x101 -> 0x102 -> 0x100
                    0x2003, 0x103, 0x103, 0,                    // needs itself
                    0x2099, 0x101, 0,                           // 0x101 again
                    0x80002004, 0x104, 0,                       // reserved bit in a file id
                    0x2005, 0x80000105, 0,                      // ... in a base id
                    0x2006, 0x106, 0x80000101, 0x103, 0}),      // ... in a dependency
              0u);
    EXPECT_EQ(All(), (Pairs{{0x2000, 0x100}, {0x2001, 0x101}, {0x2002, 0x102}, {0x2003, 0x103},
                            {0x2006, 0x106}}));
    EXPECT_EQ(log.Read(2).size(), 4u);
    EXPECT_EQ(Sort({0x100}), (Pairs{{0x2002, 0x102}, {0x2001, 0x101}, {0x2000, 0x100}}));
    EXPECT_EQ(Sort({0x102, 0x103}),
              (Pairs{{0x2001, 0x101}, {0x2000, 0x100}, {0x2002, 0x102}, {0x2003, 0x103}}));
    EXPECT_EQ(Sort({0x106}), (Pairs{{0x2003, 0x103}, {0x2006, 0x106}}));
    EXPECT_TRUE(log.Contains(2, "FcDep: dependency cycle through 0x2003:0x103"));

    // A long cycle sorts in time proportional to its length.
    Words ring = {0};
    for (uint32_t i = 0; i < 5000; ++i)
        ring.insert(ring.end(), {0x10000 + i, 0x200 + i, 0x200 + (i + 1) % 5000, 0});
    ASSERT_EQ(Load(ring), 0u);
    Pairs sorted = Sort({0x200});
    ASSERT_EQ(sorted.size(), 5000u);
    EXPECT_EQ(sorted.front().second, 0x200u + 4999);
    EXPECT_EQ(sorted.back().second, 0x200u);
}

TEST_F(ArcFileDep, ReadPairsReportsMalformedTables) {
    struct Case {
        Words words;
        unsigned reason;  // 0: well formed
        Pairs pairs;
    };
    const Case cases[] = {
        {{0, 0x2000, 0x100, 0x101, 0, 0x2001, 0x101, 0}, 0, {{0x2000, 0x100}, {0x2001, 0x101}}},
        {{}, 255, {}},
        {{7}, 254, {}},
        {{0, 0x2000, 0x100, 0, 0, 0x101, 0}, 253, {{0x2000, 0x100}}},
        {{0, 0x2000, 0, 0}, 252, {}},
        {{0, 0x2000, 0x100, 0x101}, 251, {}},
        {{0, 0x80002000, 0x100, 0, 0x2001, 0x101, 0}, 0, {{0x2001, 0x101}}},
    };
    for (const Case& c : cases) {
        ArcLogCapture log;
        Bytes b = TableBytes(c.words);
        CArray<FcDepPair> list;
        EXPECT_EQ(FcDepReadPairs(uint32_t(b.size()), b.data(), &list), c.reason == 0);
        EXPECT_EQ(ToPairs(list), c.pairs);
        if (c.reason) {
            EXPECT_TRUE(log.Contains(2, "FcDep2 (" + std::to_string(c.reason) + ")"));
        }
    }
    EXPECT_TRUE(All().empty());  // nothing was loaded
}

TEST_F(ArcFileDep, LoadingAgainReplacesTheTable) {
    ASSERT_EQ(Load({0, 0x2000, 0x100, 0}), 0u);
    ASSERT_EQ(Load({0, 0x3000, 0x100, 0, 0x3001, 0x101, 0}), 0u);
    EXPECT_EQ(All(), (Pairs{{0x3000, 0x100}, {0x3001, 0x101}}));
}

// A table of more records than the limit loads the records before it and
// reports the error; one at the limit loads whole.
TEST_F(ArcFileDep, TablesBeyondTheRecordLimitAreCut) {
    // One table of a record past the limit, written straight as bytes (a
    // million records); the table at the limit is all of it but the last
    // record.
    constexpr uint32_t RECORD_BYTES = 12;
    Bytes table(4 + size_t(FCDEP_MAX_RECORDS + 1) * RECORD_BYTES, 0);
    CByteWriter w(table.data(), uint32_t(table.size()));
    w.U32(0);
    for (uint32_t i = 0; i <= FCDEP_MAX_RECORDS; ++i) {
        w.U32(0x10000 + i);
        w.U32(0x2000 + i);
        w.U32(0);
    }
    ASSERT_FALSE(w.Error());
    for (uint32_t records : {FCDEP_MAX_RECORDS, FCDEP_MAX_RECORDS + 1}) {
        EXPECT_EQ(FcDepLoad(4 + records * RECORD_BYTES, table.data()),
                  records > FCDEP_MAX_RECORDS ? unsigned(FCDEP_ERROR_TOO_MANY) : 0u);
        CArray<FcDepPair> all;
        all.SetAlloc(FCDEP_MAX_RECORDS + 1, 0);  // a million adds would copy it over and over
        FcDepGetAll(&all);
        ASSERT_EQ(all.Count(), FCDEP_MAX_RECORDS);
        uint32_t highest = 0;
        for (const FcDepPair& p : all)
            highest = std::max(highest, p.fileId);
        EXPECT_EQ(highest, 0x10000 + FCDEP_MAX_RECORDS - 1);
        EXPECT_EQ(Sort({0x2000 + FCDEP_MAX_RECORDS - 1}),
                  (Pairs{{0x10000 + FCDEP_MAX_RECORDS - 1, 0x2000 + FCDEP_MAX_RECORDS - 1}}));
        EXPECT_EQ(Sort({0x2000 + 77}), (Pairs{{0x10000 + 77, 0x2000 + 77}}));
    }
}
