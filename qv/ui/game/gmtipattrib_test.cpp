// The attribute tip: its lines by style from the attribute's record, the
// points and the map, and its rebuild when the character client reports
// the agent's points or this attribute.
#include "qv/ui/game/gmtipattrib.h"

#include <vector>

#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsggen.h"
#include "qv/char/chartablestest.h"
#include "qv/const/constchar.h"
#include "qv/mission/missioncli.h"

namespace {

// One segment of the expected text: a text id, its numbers (parameters 1
// on) and, with named, the attribute's name as parameter 10.
struct GmTipAttribSegment {
    uint32_t id;
    std::vector<uint32_t> numbers;
    bool named;
};

// Builds the expected coded text with the text engine's own functions, so the tests compare ids
// and parameters rather than wording in some language. The numbers come first and the name last,
// the order the composer uses.
std::u16string GmTipAttribExpected(uint32_t attribute, const std::vector<GmTipAttribSegment>& segments) {
    CArray<char16_t> buf;
    const char16_t* name = TextBuildCodedId(ConstAttribGetTextId(attribute));
    for (const GmTipAttribSegment& s : segments) {
        std::vector<TextParam> params;
        for (size_t i = 0; i < s.numbers.size(); ++i)
            params.emplace_back(TEXT_PARAM_NUM1 + uint32_t(i), s.numbers[i]);
        if (s.named)
            params.emplace_back(TEXT_PARAM_CODED1, name);
        // TextAppendCodedBuf is given a braced list, whose length is fixed where it is written, so
        // each parameter count needs its own case. Two covers a number and the name, as in 712;
        // four covers three numbers and the name, as in 711. A lone parameter has no case and
        // fails the test.
        switch (params.size()) {
            case 0: TextAppendCodedBufId(&buf, s.id); break;
            case 2: TextAppendCodedBuf(&buf, s.id, {params[0], params[1]}); break;
            case 3: TextAppendCodedBuf(&buf, s.id, {params[0], params[1], params[2]}); break;
            case 4: TextAppendCodedBuf(&buf, s.id, {params[0], params[1], params[2], params[3]}); break;
            default: ADD_FAILURE() << "no case for " << params.size(); break;
        }
    }
    return buf.Ptr();
}

using GmTipAttrib = CharTablesFixture;
// The line break's text id, which the composer uses once between name and description and twice
// between sections.
constexpr GmTipAttribSegment BREAK = {2, {}, false};

// Calls the composer directly, with no frame or client data, so each row controls every fact by
// itself.
TEST_F(GmTipAttrib, LinesByStyleRecordPointsAndMap) {
    constexpr uint32_t ATTR = 22;
    const uint32_t desc = ConstAttribGetDescTextId(ATTR);
    // Styles and text ids are written as plain numbers, so a changed constant in the tip's code
    // shows up as a failure. In {ATTR, 3, 3, 2, 4} lowering refunds 2 and raising costs 4: with 4
    // points the raising line stands alone, with 1 point a shortage of 3 follows it.
    const struct {
        const char* what;
        uint32_t styles;
        CharCliAttrib record;  // attribute, base, current, refund, cost
        uint32_t points, mapKind;
        bool stateBit0;
        std::vector<GmTipAttribSegment> text;
    } cases[] = {
        {"no style: name and description", 0, {ATTR, 3, 3, 2, 4}, 10, 0, false,
         {{ConstAttribGetTextId(ATTR), {}, false}, BREAK, {desc, {}, false}}},
        {"value at its base", 0x1000, {ATTR, 3, 3, 2, 4}, 10, 0, false, {{707, {3, 3}, true}}},
        {"value above its base", 0x1000, {ATTR, 3, 5, 2, 4}, 10, 0, false, {{708, {3, 5}, true}}},
        {"value below 0 shown as 0", 0x1000, {ATTR, 1, uint32_t(-2), 1, 2}, 10, 0, false, {{708, {1, 0}, true}}},
        {"lowering in an outpost", 0x2000, {ATTR, 3, 3, 2, 4}, 10, 0, false, {{709, {2, 3, 2}, true}}},
        {"lowering out of an outpost", 0x2000, {ATTR, 3, 3, 2, 4}, 10, 1, false,
         {{709, {2, 3, 2}, true}, {710, {}, false}}},
        {"lowering allowed by the state bit", 0x2000, {ATTR, 3, 3, 2, 4}, 10, 1, true, {{709, {2, 3, 2}, true}}},
        {"lowering at level 0", 0x2000, {ATTR, 0, 0, 0, 1}, 10, 0, false, {{709, {0, 0, 0}, true}}},
        {"raising with the points", 0x4000, {ATTR, 3, 3, 2, 4}, 4, 0, false, {{711, {4, 3, 4}, true}}},
        {"raising short of points", 0x4000, {ATTR, 3, 3, 2, 4}, 1, 0, false,
         {{711, {4, 3, 4}, true}, {712, {3}, true}}},
        {"a level that cannot be raised", 0x4000, {ATTR, 12, 12, 10, -1}, 0, 0, false,
         {{711, {uint32_t(-1), 12, 13}, true}}},
        {"all three, apart by two breaks", 0x7000, {ATTR, 3, 3, 2, 4}, 1, 1, false,
         {{707, {3, 3}, true}, BREAK, BREAK, {709, {2, 3, 2}, true}, {710, {}, false}, BREAK, BREAK,
          {711, {4, 3, 4}, true}, {712, {3}, true}}},
    };
    for (const auto& c : cases) {
        // Names the failing row; EXPECT_EQ then lets the remaining rows run.
        SCOPED_TRACE(c.what);
        const char16_t* text =
            GmTipCharAttribCompose({c.styles, ATTR, &c.record, c.points, c.mapKind, c.stateBit0});
        // The text is wrapped in a string because comparing bare pointers would compare addresses.
        EXPECT_EQ(std::u16string(text), GmTipAttribExpected(ATTR, c.text));
    }
}

// The tip follows the character client: points of its agent and its own
// attribute rebuild it; another agent's do not. An agent without
// attributes gets the name and description rather than a crash.
TEST_F(GmTipAttrib, TheTipFollowsTheAgentsPointsAndAttribute) {
    constexpr uint32_t AGENT = 7, ATTR = 22;
    // The client must know the agent's points and attribute before the frame exists, since the tip
    // composes its text while being created. The shortage of cost - 1 expected below means the
    // agent starts with 1 point.
    CharCliOnMsg184(AGENT, 2, 1, 0);
    CharCliOnMsg56(AGENT, 1, 30);
    uint32_t ids[1] = {ATTR}, bases[1] = {3}, values[1] = {3};
    CharCliOnMsg59(AGENT, 1, ids, bases, values);
    MissionCliSetMapKind(0);
    const GmTipCharAttribParam param = {AGENT, ATTR};
    const uint32_t tip = FrameCreate(m_parent, GM_TIP_ATTRIB_STYLE_INCREASE, 3, GmTipCharAttribProc,
                                     const_cast<GmTipCharAttribParam*>(&param));
    // Reads the child's text anew on each call, so one lambda serves before and after every client
    // message. The added 0 ends the string, which u16string reads up to the first zero.
    auto shown = [&] {
        CArray<char16_t> text;
        CtlTextMlGetCodedText(FrameGetChild(tip, 0), &text);
        text.Add(0);
        return std::u16string(text.Ptr());
    };
    const CharCliAttrib& record = CharCliAttribGet(AGENT, ATTR);
    // The cost is taken from the client's record, so the test doesn't depend on the figures in the
    // cost table.
    const uint32_t cost = uint32_t(record.pointsToNext);
    // With a cost of 1 the agent's single point would be enough, and the shortage line expected
    // next would rightly be absent.
    ASSERT_GT(cost, 1u);
    EXPECT_EQ(shown(), GmTipAttribExpected(ATTR, {{711, {cost, 3, 4}, true}, {712, {cost - 1}, true}}));
    CharCliOnMsg57(AGENT, 50);  // enough points now
    EXPECT_EQ(shown(), GmTipAttribExpected(ATTR, {{711, {cost, 3, 4}, true}}));
    // Raises base and value to 4, so the line must now read from 4 to 5 at the new level's cost,
    // which is fetched again.
    CharCliOnMsg60(AGENT, ATTR, 4, 4);
    const uint32_t cost5 = uint32_t(CharCliAttribGet(AGENT, ATTR).pointsToNext);
    EXPECT_EQ(shown(), GmTipAttribExpected(ATTR, {{711, {cost5, 4, 5}, true}}));
    // Another agent's news leaves it as it is.
    CharCliOnMsg56(8, 0, 30);
    EXPECT_EQ(shown(), GmTipAttribExpected(ATTR, {{711, {cost5, 4, 5}, true}}));
    // Destroying the frame sends the tip through its FRAME_MSG_DESTROY case, which frees its
    // object.
    FrameDestroy(tip);

    // No message above gave agent 99 any attributes, so Compose passes a null record.
    const GmTipCharAttribParam stranger = {99, ATTR};
    const uint32_t other = FrameCreate(m_parent, GM_TIP_ATTRIB_STYLE_VALUE, 4, GmTipCharAttribProc,
                                       const_cast<GmTipCharAttribParam*>(&stranger));
    CArray<char16_t> text;
    CtlTextMlGetCodedText(FrameGetChild(other, 0), &text);
    text.Add(0);
    // The frame has the value style, yet name and description are expected: the missing record
    // outweighs the style.
    EXPECT_EQ(std::u16string(text.Ptr()),
              GmTipAttribExpected(ATTR, {{ConstAttribGetTextId(ATTR), {}, false}, BREAK,
                                         {ConstAttribGetDescTextId(ATTR), {}, false}}));
    FrameDestroy(other);
}

}  // namespace
