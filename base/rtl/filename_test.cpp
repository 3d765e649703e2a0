/*
 * Runs FileResolveName over a table of containers and names and checks three things together: the
 * result, the output buffer and the log. An accepted name must log nothing, and a refused one must
 * leave an empty output and a line of severity 2.
 */
#include "base/rtl/filename.h"

#include <string>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "testing/testing.h"

TEST(RtlFileName, NamesResolveOnlyBelowTheirContainer) {
    char16_t archiveModel[4], texture[4];
    FileMakeArchivePathId(0x1234, archiveModel);
    FileMakeArchivePathId(0x77, texture);
    struct Case {
        const char16_t* container;
        const char16_t* name;
        const char16_t* out;  // null: refused
    };
    // Accepted names come out with '/' even when written with '\'. A ".." part is refused wherever
    // it stands, so "tex/../../secret" already fails at its first one.
    const Case cases[] = {
        {u"/data/models/tree.mdl", u"tex/bark.tex", u"/data/models/tex/bark.tex"},
        {u"/data/models/tree.mdl", u"tex\\bark.tex", u"/data/models/tex/bark.tex"},
        {u"/data/models/tree.mdl", texture, texture},  // pseudo paths stand as they are
        {archiveModel, texture, texture},
        {archiveModel, u"bark.tex", nullptr},  // archive files name only archive files
        {u"/data/models/tree.mdl", u"../secret", nullptr},
        {u"/data/models/tree.mdl", u"tex/../../secret", nullptr},
        {u"/data/models/tree.mdl", u"/etc/passwd", nullptr},
        {u"/data/models/tree.mdl", u"\\etc\\passwd", nullptr},
        {u"/data/models/tree.mdl", u"C:x", nullptr},
        {u"/data/models/tree.mdl", u"", nullptr},
        {u"/data/models/tree.mdl", u"a//b", nullptr},
        {u"/data/models/tree.mdl", u"./a", nullptr},
    };
    LogQueueNode* log = LogQueueOpen(0);
    for (const Case& c : cases) {
        // The 'x' makes an output that was never emptied show up in the refused cases.
        char16_t out[260] = {u'x'};
        bool ok = FileResolveName(c.container, c.name, out, 260);
        auto lines = TestLogRead(log);
        if (c.out) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(std::u16string(out), std::u16string(c.out));
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(out[0], 0);
            EXPECT_TRUE(TestLogHas(lines, 2, u"refused the name"));
        }
    }
    // A joined path that does not fit is refused too, never cut.
    char16_t small[16];
    // "/data/models/bark.tex" has 21 characters and needs 22 with its terminator, more than the 16
    // offered.
    EXPECT_FALSE(FileResolveName(u"/data/models/tree.mdl", u"bark.tex", small, 16));
    EXPECT_EQ(small[0], 0);
    LogQueueClose(log);
}
