// Cinematic scripts built byte by byte: the reader, the track index, the
// keyframes and timed actions of a played track, what each action asks of
// its neighbours (doubles of the map, post-processing, sound types and
// character views; the sound engine on its mute device; a frame that hears
// the UI messages), the repeats and the script's life.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "qv/cinematic/cinestmt.h"
#include "qv/cinematic/cinetest.h"

namespace {

using CineScriptTest = CineFixture;

// ---------------------------------------------------------------- the table

// The operands after the common header of every statement the client
// knows, as the script format lists them: 1, 2 or 4 bytes, 's' a string.
struct CineOperands {
    // Also used as the index into the flags of listed statements, so a code must lie below
    // CINE_STATEMENTS.
    uint32_t statement;
    // One character per operand in reading order: "412" for statement 37 is four bytes, one byte,
    // then two bytes. An empty text, as for 28, means that nothing follows the header.
    const char* widths;
};
// Statement 8 reads a one-byte index and three coordinates, statement 9 the same index and only
// two. The gaps in the codes matter as well: the test below expects no definition for a code that
// is missing here.
const CineOperands CINE_OPERANDS[] = {
    {1, "4"},     {8, "1444"},  {9, "144"},   {10, "2"},    {11, "2"},    {12, "21"},   {13, "112"},
    {14, "41"},   {15, "441"},  {16, "41"},   {17, "441"},  {18, "41"},   {19, "441"},  {20, "222"},
    {21, "14"},   {22, "114"},  {23, "2211"}, {24, "1"},    {25, "11"},   {26, "1"},    {27, "4"},
    {28, ""},     {29, "11"},   {30, "11"},   {31, "111"},  {32, "1"},    {33, "1"},    {34, "s1"},
    {37, "412"},  {40, "4s"},   {41, "4ss"},  {44, "41"},   {50, "44"},   {51, "44"},   {52, "444"},
    {53, "444"},  {54, "4"},    {55, "44"},   {56, "44"},   {57, "441"},  {58, "44"},   {76, "ss2"},
    {82, "2"},    {83, "1"},    {84, "11"},   {85, "2"},    {86, "111"},  {89, "1"},    {90, "1"},
};

// The definition of each listed statement is turned back into width characters, split into header
// and operands, and compared with the row. A new or changed statement therefore has to be entered
// both in the client's definitions and in this table.
TEST(CineStatementTable, EveryDefinedStatementReadsTheListedOperands) {
    ASSERT_EQ(std::size(CINE_OPERANDS), 49u);
    std::vector<bool> listed(CINE_STATEMENTS, false);
    for (const CineOperands& row : CINE_OPERANDS) {
        SCOPED_TRACE(row.statement);
        listed[row.statement] = true;
        const CineStatementDef* def = CineGetStatementDef(row.statement);
        ASSERT_NE(def, nullptr);
        std::string header, operands;
        for (const CineStatementEntry* e = def->entries; e->targetField != CINE_FIELD_END; ++e) {
            // Kinds 0, 1 and 3 are one byte, two bytes and a string; any other kind is counted as
            // four bytes.
            const char width = e->kind == 0 ? '1' : e->kind == 1 ? '2' : e->kind == 3 ? 's' : '4';
            // These four target fields belong to the common header, so their widths are gathered
            // apart from the operands. Entries stay in definition order within each of the two
            // texts.
            if (e->targetField == 0 || e->targetField == 23 || e->targetField == 1 || e->targetField == 2)
                header += width;
            else
                operands += width;
        }
        // The code byte, then group, track and time (none for the points).
        EXPECT_EQ(header, row.statement == 8 || row.statement == 9 ? "1" : "1114");
        EXPECT_EQ(operands, row.widths);
    }
    // The other direction: a definition that exists without a row fails here, so the table cannot
    // silently fall behind the client.
    for (uint32_t s = 0; s < CINE_STATEMENTS; ++s) {
        if (!listed[s]) {
            EXPECT_EQ(CineGetStatementDef(s), nullptr) << s;
        }
    }
}

// ---------------------------------------------------------------- reading

TEST_F(CineScriptTest, TheFormatFlagAddsTheGroupByte) {
    // Statement 50: code, track, time, token, animation: 14 bytes, and the
    // group after the code with the flag.
    CineBytes plain(false), grouped(true);
    // Code 1, track 1, time 4, token 4 and animation 4 make the 14 bytes; the one more in the size
    // check is the format byte that opens the script.
    plain.S(50, 2, 1500).U32(7).U32(99);
    grouped.S(50, 2, 1500, 6).U32(7).U32(99);
    ASSERT_EQ(plain.Bytes().size(), 1u + 14u);
    ASSERT_EQ(grouped.Bytes().size(), 1u + 15u);
    for (const CineBytes* b : {&plain, &grouped}) {
        CineScript* s = Make(*b);
        ASSERT_EQ(s->events.Count(), 1u);
        const CineEvent& e = s->events[0];
        EXPECT_EQ(e.statement, 50u);
        // Without the flag there is no group byte in the stream, and the event gets group 0.
        EXPECT_EQ(e.group, b == &grouped ? 6u : 0u);
        EXPECT_EQ(e.track, 2u);
        // Times are milliseconds in the bytes and seconds in the event: 1500 becomes 1.5.
        EXPECT_FLOAT_EQ(e.time, 1.5f);
        EXPECT_EQ(e.a, 7u);
        EXPECT_EQ(e.b, 99u);
    }
    EXPECT_FALSE(Logged("Invalid cinematic script received"));
    // One byte short, the statement is cut: nothing of it is kept.
    CineBytes cut(true);
    cut.S(50, 2, 1500, 6).U32(7).U32(99).Cut(1);
    EXPECT_EQ(Make(cut)->events.Count(), 0u);
    EXPECT_TRUE(Logged("Invalid cinematic script received"));
}

// Points go to a table indexed by their number, while strings go to one shared pool and the event
// keeps only the offset where its string starts.
TEST_F(CineScriptTest, PointsAndStringsAreReadIntoTheirTables) {
    // Statement 9 carries no height, so point 4 must take its z from this terrain altitude.
    CineTestSetTerrainAltitude(-37.5f);
    CineBytes b;
    // Coordinates are signed values written through unsigned ones; point 3 gets (-100, 200, -5)
    // here, which the last statement overwrites with (1, 2, 3).
    b.U8(8).U8(3).U32(uint32_t(-100)).U32(200).U32(uint32_t(-5));
    b.U8(9).U8(4).U32(40).U32(uint32_t(-60));
    b.S(34, 0, 0).Str(u"first").U8(2);
    b.S(76, 0, 0).Str(u"a").Str(u"bc").U16(9);
    b.U8(8).U8(3).U32(1).U32(2).U32(3);  // a second definition replaces the first
    CineScript* s = Make(b);
    EXPECT_TRUE(s->points[3].defined);
    EXPECT_EQ(s->points[3].point.x, 1.0f);
    EXPECT_EQ(s->points[3].point.z, 3.0f);
    EXPECT_EQ(s->points[4].point.x, 40.0f);
    EXPECT_EQ(s->points[4].point.y, -60.0f);
    EXPECT_EQ(s->points[4].point.z, -37.5f);
    ASSERT_EQ(s->events.Count(), 2u);  // the points are no events
    // The operand is an offset into the pool, not a pointer, and the text there ends with its
    // zero. Statement 76 has two strings and so two offsets, in a and b.
    EXPECT_EQ(std::u16string(&s->pool[s->events[0].a]), u"first");
    EXPECT_EQ(s->events[0].b, 2u);
    EXPECT_EQ(std::u16string(&s->pool[s->events[1].a]), u"a");
    EXPECT_EQ(std::u16string(&s->pool[s->events[1].b]), u"bc");
    EXPECT_EQ(s->events[1].c, 9u);
}

// Reading stops at the first statement that cannot be completed; the events before it remain
// playable and the script's flags stay 0.
TEST_F(CineScriptTest, BadBytesEndTheScriptAndKeepWhatCameBefore) {
    struct Case {
        const char* what;
        CineBytes bytes;
        unsigned events;
    };
    std::vector<Case> cases;
    // A complete statement 1 opens the damaged scripts, so a count of 1 shows both that it was
    // kept and that nothing of the bad statement was added.
    auto start = [] {
        CineBytes b;
        b.S(1, 0, 0).U32(0);
        return b;
    };
    cases.push_back({"code without a definition", start().U8(2).U8(0).U32(0), 1});
    cases.push_back({"code 95", start().U8(95).U8(0).U32(0), 1});
    cases.push_back({"code 200", start().U8(200).U8(0).U32(0), 1});
    // Two units follow but no zero unit, so the reader reaches the end of the bytes while still
    // looking for the end of the string.
    cases.push_back({"string without its end", start().S(34, 0, 0).U16(u'x').U16(u'y'), 1});
    cases.push_back({"string cut inside a unit", start().S(34, 0, 0).U16(u'x').U8(0), 1});
    // A point needs an index and three coordinates, 13 bytes after its code; only five are given.
    cases.push_back({"point cut", start().U8(8).U8(1).U32(5), 1});
    // An empty body gives no events; the log is left unchecked for this case.
    cases.push_back({"only the format byte", CineBytes(), 0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CineScript* s = Make(c.bytes);
        EXPECT_EQ(s->events.Count(), c.events);
        EXPECT_EQ(s->flags, 0u);
        if (c.events) {
            EXPECT_TRUE(Logged("Invalid cinematic script received"));
        }
    }
    // No bytes at all: an empty script, logged.
    CineScriptDestroy(m_script);
    m_script = CineScriptCreate(0, nullptr);
    EXPECT_EQ(m_script->events.Count(), 0u);
    EXPECT_TRUE(Logged("Invalid cinematic script received"));
}

// ---------------------------------------------------------------- tracks

TEST_F(CineScriptTest, ATrackPlaysItsLastRunOfEvents) {
    CineBytes b;
    const uint8_t tracks[] = {2, 2, 3, 3, 2};
    for (unsigned i = 0; i < 5; ++i)
        b.S(10, tracks[i], 0).U16(100 * (i + 1));
    CineScript* s = Make(b);
    // The index reaches up to the highest track used, 3, and so has four entries, with empty ones
    // for tracks 0 and 1.
    ASSERT_EQ(s->tracks.Count(), 4u);
    EXPECT_EQ(s->tracks[2].first, 4u);
    EXPECT_EQ(s->tracks[2].count, 1u);
    EXPECT_EQ(s->tracks[0].count, 0u);
    CineScriptPlayTrack(s, 2);
    ASSERT_EQ(s->actions.Count(), 1u);
    // Event 4 was written with 100 * (4 + 1), which tells it apart from the two events of the
    // earlier run.
    EXPECT_EQ(s->actions[0].a, 500u);
    // Track 0 is used by nothing; 4 and above lie past the index.
    const unsigned keys = s->angleKeys.Count();
    CineScriptPlayTrack(s, 0);
    CineScriptPlayTrack(s, 4);
    CineScriptPlayTrack(s, 255);
    EXPECT_EQ(s->actions.Count(), 1u);
    EXPECT_EQ(s->angleKeys.Count(), keys);
}

// The durations 1 to 4 serve as labels for the file order. Ties matter because actions of equal
// time may depend on each other, so the two at 1000 must stay 2 before 3.
TEST_F(CineScriptTest, ActionsKeepTimeOrderAndEqualTimesTheirFileOrder) {
    CineBytes b;
    b.S(10, 0, 2000).U16(1).S(10, 0, 1000).U16(2).S(10, 0, 1000).U16(3).S(10, 0, 0).U16(4);
    CineScript* s = Make(b);
    // Event times are relative to the moment the track is played: at script time 0.5, the event at
    // 2000 is due at 2.5.
    CineScriptAdvance(s, 0.5f);
    CineScriptPlayTrack(s, 0);  // from the present script time
    std::vector<std::pair<float, uint32_t>> order;
    for (const CineAction& a : CinePending(s))
        order.push_back({a.time, a.a});
    EXPECT_EQ(order, (std::vector<std::pair<float, uint32_t>>{{0.5f, 4}, {1.5f, 2}, {1.5f, 3}, {2.5f, 1}}));
    // The script time is now exactly 1.5, and actions due at that very time run too; only the one
    // at 2.5 is left.
    CineScriptAdvance(s, 1.0f);
    std::vector<double> ran;
    for (const CineHeard& h : Heard())
        ran.push_back(h.values[0]);
    EXPECT_EQ(ran, (std::vector<double>{double(0.004f), double(0.002f), double(0.003f)}));
    EXPECT_EQ(s->actions.Count(), 1u);
}

// Playing track 1 captures the game camera and sets the script time to 0; playing track 2 leaves
// the time alone and begins from the camera as it stands.
TEST_F(CineScriptTest, TrackOneRestartsTheTimeFromTheGameCamera) {
    CineBytes b;
    b.S(1, 1, 3000).U32(0).S(1, 2, 0).U32(0);
    CineScript* s = Make(b);
    g_cineCamera.position[0] = 10;
    g_cineCamera.position[1] = 10;
    g_cineCamera.position[2] = -20;  // above the look-at point (z grows downward)
    g_cineCamera.lookAt[2] = 0;
    // The second round shows that the restart works again on a script whose time has moved on. In
    // both rounds the time stands at 5 before the track is played.
    for (int round = 0; round < 2; ++round) {
        CineScriptAdvance(s, 5.0f);
        CineScriptPlayTrack(s, 1);
        EXPECT_EQ(s->time, 0.0f);
        EXPECT_TRUE(s->flags & CINE_FLAG_CAMERA_CAPTURED);
        // The offsets from the look-at point are 10, 10 and 20, so the distance is the root of 100
        // + 100 + 400, about 24.5. Equal x and y give a yaw of 45 degrees, and the pitch is about
        // 54.7 degrees.
        const float d = std::sqrt(600.0f);
        EXPECT_FLOAT_EQ(s->angle.distance, d);
        EXPECT_FLOAT_EQ(s->angle.yaw, CINE_TEST_PI / 4);
        EXPECT_FLOAT_EQ(s->angle.pitch, std::asin(20.0f / d));
        EXPECT_FLOAT_EQ(s->startAngle.distance, d);
        EXPECT_EQ(s->fov, CINE_DEFAULT_FOV);
        EXPECT_EQ(s->startFov, CINE_DEFAULT_FOV);
        ASSERT_FALSE(s->actions.Count() == 0);
        // The event at 3000 is due at 3 and not at 5 + 3 = 8, so the time was reset before the
        // track was scheduled.
        EXPECT_EQ(CinePending(s).back().time, 3.0f);
    }
    // The present camera opens each played track's keyframes.
    CineScriptAdvance(s, 1.0f);
    CineScriptPlayTrack(s, 2);
    // This last key does not come from the script, whose track 2 holds only a statement 1. It is
    // made from the present camera at time 1, carries statement 30, and is already marked as
    // prepared.
    const CineLookAtKey& k = s->lookAtKeys[s->lookAtKeys.Count() - 1];
    EXPECT_EQ(k.time, 1.0f);
    EXPECT_EQ(k.statement, 30u);
    EXPECT_EQ(k.flags, CINE_KEY_PREPARED);
    EXPECT_EQ(s->angleKeys[s->angleKeys.Count() - 1].angle.distance, s->angle.distance);
}

// When the capture fails, the script is set to ending and its tracks schedule nothing, so no
// cinematic plays from a camera without a valid start.
TEST_F(CineScriptTest, ACameraThatCannotBeReadSkipsTheCinematic) {
    CineBytes b;
    b.S(1, 1, 3000).U32(0);
    struct Case {
        bool answer;
        float position[3];
    };
    // The first camera gives no answer. The second answers, but at x and y 0 it has no horizontal
    // offset from a look-at point at the origin, so there is no direction to take a yaw from.
    for (const Case& c : {Case{false, {0, 0, 0}}, Case{true, {0, 0, -50}}}) {
        g_cineCamera.answer = c.answer;
        std::memcpy(g_cineCamera.position, c.position, sizeof c.position);
        CineScript* s = Make(b);
        CineScriptBegin(s);
        EXPECT_TRUE(s->flags & CINE_FLAG_ENDING);
        CineScriptPlayTrack(s, 1);
        EXPECT_EQ(s->actions.Count(), 0u);
        EXPECT_TRUE(Logged("Cinematic camera capture failed"));
    }
}

// Statements 23 to 26 and 29 to 33 are sorted into three key lists, angle, field of view and
// look-at, and never reach the action list. No camera is captured here, and the counts show the
// script's own keys alone, with no opening one.
TEST_F(CineScriptTest, CameraStatementsBecomeKeyframes) {
    CineBytes b;
    // Negative angles are two's complement in their own width: yaw -170 in two bytes, pitch -20 in
    // one. Mode 0x12 combines 0x10, ease out, with 0x02, yaw downward, and being non-zero it also
    // interpolates.
    b.S(23, 0, 1000).U16(500).U16(uint16_t(-170)).U8(uint8_t(-20)).U8(0x12);
    b.S(24, 0, 1000).U8(0);
    b.S(25, 0, 0).U8(uint8_t(-60)).U8(0x08);
    // Mode 0x18 sets both easing bits; the key ends up with ease out alone.
    b.S(26, 0, 0).U8(0x18);
    b.S(29, 0, 0).U8(5).U8(0x10);
    b.S(30, 0, 0).U8(6).U8(1);
    b.S(31, 0, 0).U8(6).U8(0).U8(5);
    b.S(32, 0, 0).U8(8);
    b.S(33, 0, 0).U8(5);
    CineScript* s = Make(b);
    CineScriptPlayTrack(s, 0);
    EXPECT_EQ(s->actions.Count(), 0u);
    ASSERT_EQ(s->angleKeys.Count(), 2u);
    const CineAngleKey& a = s->angleKeys[0];
    EXPECT_EQ(a.flags, CINE_KEY_INTERPOLATE | CINE_KEY_YAW_DOWN | CINE_KEY_EASE_OUT);
    EXPECT_EQ(a.angle.distance, 500.0f);
    EXPECT_FLOAT_EQ(a.angle.yaw, -170 * CINE_TEST_PI / 180);
    EXPECT_FLOAT_EQ(a.angle.pitch, -20 * CINE_TEST_PI / 180);
    EXPECT_EQ(s->angleKeys[1].statement, 24u);
    EXPECT_EQ(s->angleKeys[1].flags, 0u);
    ASSERT_EQ(s->fovKeys.Count(), 2u);
    EXPECT_FLOAT_EQ(s->fovKeys[0].fov, -60 * CINE_TEST_PI / 180);
    EXPECT_EQ(s->fovKeys[0].flags, CINE_KEY_INTERPOLATE | CINE_KEY_EASE_IN);
    EXPECT_EQ(s->fovKeys[1].flags, CINE_KEY_INTERPOLATE | CINE_KEY_EASE_OUT);
    ASSERT_EQ(s->lookAtKeys.Count(), 5u);
    // Statements 29 and 33 aim at a character, and 33 also follows it without interpolating. For
    // 29 to 32 the rest comes from the mode byte: 0x10, 1, 0 and 8 in that order.
    const uint32_t flags[] = {CINE_KEY_INTERPOLATE | CINE_KEY_EASE_OUT | CINE_KEY_CHARACTER, CINE_KEY_INTERPOLATE, 0,
                              CINE_KEY_INTERPOLATE | CINE_KEY_EASE_IN, CINE_KEY_CHARACTER | CINE_KEY_FOLLOW};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(s->lookAtKeys[i].statement, 29 + i);
        EXPECT_EQ(s->lookAtKeys[i].flags, flags[i]) << i;
    }
    EXPECT_EQ(s->lookAtKeys[2].a, 6u);
    EXPECT_EQ(s->lookAtKeys[2].c, 5u);
}

// CineInterpFlags takes only interpolation and easing from a mode; CineAngleKeyFlags adds the
// direction of the yaw on top.
TEST(CineScriptMath, ModesAndAnglesConvert) {
    struct Mode {
        uint32_t mode, interp, angle;
    };
    // Each non-zero mode here gives 0x20. Bit 8 adds 0x01 and bit 0x10 adds 0x08, which wins when
    // both are set. For angles, 2 and 4 pass through, and 4 wins: mode 6 gives 0x24.
    for (const Mode& m : {Mode{0, 0, 0}, Mode{1, 0x20, 0x20}, Mode{2, 0x20, 0x22}, Mode{4, 0x20, 0x24},
                          Mode{6, 0x20, 0x24}, Mode{8, 0x21, 0x21}, Mode{0x10, 0x28, 0x28}, Mode{0x18, 0x28, 0x28},
                          Mode{0x0A, 0x21, 0x23}, Mode{0x1C, 0x28, 0x2C}}) {
        EXPECT_EQ(CineInterpFlags(m.mode), m.interp) << m.mode;
        EXPECT_EQ(CineAngleKeyFlags(m.mode), m.angle) << m.mode;
    }
    struct Angle {
        float degrees, radians;
    };
    // Results are folded into the range from -180 to 180 degrees, with both ends kept as given.
    // The largest two-byte value checks many turns: 32767 is 91 * 360 + 7, so it comes out as 7
    // degrees, written here as -353 + 360.
    for (const Angle& a : {Angle{0, 0}, Angle{90, CINE_TEST_PI / 2}, Angle{180, CINE_TEST_PI},
                           Angle{-180, -CINE_TEST_PI}, Angle{190, -170 * CINE_TEST_PI / 180},
                           Angle{-190, 170 * CINE_TEST_PI / 180}, Angle{720, 0}, Angle{-370, -10 * CINE_TEST_PI / 180},
                           Angle{32767, -CINE_TEST_PI / 180 * 353 + 2 * CINE_TEST_PI}}) {
        const float r = CineAngleFromDegrees(a.degrees);
        EXPECT_NEAR(r, a.radians, 1e-4) << a.degrees;
        // Checked without tolerance, so rounding must not carry 180 degrees past pi.
        EXPECT_LE(std::fabs(r), CINE_TEST_PI) << a.degrees;
    }
}

// ---------------------------------------------------------------- actions

struct CineActionCase {
    // One statement with its single expected effect: either a UI message or a neighbour's call,
    // never both.
    const char* what;
    CineBytes bytes;
    uint32_t uiMsg;           // 0: a neighbour's call
    const char* call;         // the call, or null
    // The arguments in order, compared exactly. A fraction that binary cannot hold is therefore
    // written as a float widened to double, such as double(0.4f).
    std::vector<double> values;
    std::u16string text, text2;
};

// Each statement is played alone at time 0, and its operands are checked after conversion: percent
// to a fraction, and milliseconds to seconds for the receivers that count in seconds.
TEST_F(CineScriptTest, EachActionReachesItsNeighbour) {
    constexpr uint32_t AGENT = 77;
    auto one = [](uint8_t statement) {
        CineBytes b;
        b.S(statement, 0, 0);
        return b;
    };
    std::vector<CineActionCase> cases;
    cases.push_back({"fade in", one(10).U16(1500), UI_MSG_CINE_FADE_IN, nullptr, {1.5}, u"", u""});
    cases.push_back({"fade to black", one(11).U16(250), UI_MSG_CINE_FADE_OUT, nullptr, {0.25, 0xFF000000, 7}, u"", u""});
    cases.push_back({"fade to colour 3", one(12).U16(1000).U8(3), UI_MSG_CINE_FADE_OUT, nullptr, {1, 0x23288CFF, 4}, u"", u""});
    // Colour 10 falls back to the same values as the fade to black.
    cases.push_back({"fade to colour 10", one(12).U16(1000).U8(10), UI_MSG_CINE_FADE_OUT, nullptr, {1, 0xFF000000, 7}, u"", u""});
    // Script category 2 arrives as sound type 3, so the two numberings differ. The 300 stays in
    // milliseconds here, unlike the environment fade below, where 2000 becomes 2.
    cases.push_back({"sound type", one(13).U8(2).U8(50).U16(300), 0, "SndSetTypeScale", {3, 0.5, 300}, u"", u""});
    cases.push_back({"environment", one(20).U16(3).U16(4).U16(2000), 0, "MapEnvFade", {3, 4, 2}, u"", u""});
    cases.push_back({"jitter", one(21).U8(10).U32(500), UI_MSG_CINE_JITTER, nullptr, {double(10 * 0.32f), 0.5}, u"", u""});
    cases.push_back({"shake", one(22).U8(7).U8(50).U32(1000), UI_MSG_CINE_SHAKE, nullptr, {7, 0.5, 1}, u"", u""});
    // The other way round from the fades: the script gives whole seconds in one byte, and the
    // message wants milliseconds, so 3 becomes 3000.
    cases.push_back({"subtitle", one(34).Str(u"Hi").U8(3), UI_MSG_CINE_TEXT, nullptr, {3000}, u"Hi", u""});
    cases.push_back({"opacity", one(37).U32(1).U8(40).U16(300), 0, "AvCharSetFade", {AGENT, double(0.4f), 300}, u"", u""});
    cases.push_back({"weapons", one(44).U32(1).U8(1), 0, "AvCharRefreshEquipment", {AGENT, 1}, u"", u""});
    cases.push_back({"animation", one(50).U32(1).U32(900), 0, "AvCharPlaySequence", {AGENT, 900, 0}, u"", u""});
    cases.push_back({"looped", one(51).U32(1).U32(900), 0, "AvCharPlaySequence", {AGENT, 900, 1}, u"", u""});
    // The offset of 2 does not appear among the recorded values, so this row checks only that the
    // animation starts and is not looped.
    cases.push_back({"from an offset", one(52).U32(1).U32(900).U32(2), 0, "AvCharPlaySequence", {AGENT, 900, 0}, u"", u""});
    cases.push_back({"looped from an offset", one(53).U32(1).U32(900).U32(2), 0, "AvCharPlaySequence", {AGENT, 900, 1}, u"", u""});
    cases.push_back({"loop ends", one(54).U32(1), 0, "AvCharStopSequence", {AGENT}, u"", u""});
    cases.push_back({"sequence", one(55).U32(1).U32(9), 0, "AvCharApplyDeformers", {AGENT, 9, 0}, u"", u""});
    cases.push_back({"sequence stops", one(56).U32(1).U32(9), 0, "AvCharRemoveDeformers", {AGENT, 9}, u"", u""});
    cases.push_back({"sequence weight", one(57).U32(1).U32(9).U8(25), 0, "AvCharSetDeformerWeight", {AGENT, 9, 0.25}, u"", u""});
    cases.push_back({"sequence variant 1", one(58).U32(1).U32(9), 0, "AvCharApplyDeformers", {AGENT, 9, 1}, u"", u""});
    cases.push_back({"caption", one(76).Str(u"A").Str(u"Bee").U16(5), UI_MSG_CINE_CAPTION, nullptr, {5}, u"A", u"Bee"});
    cases.push_back({"effects in", one(82).U16(500), 0, "PostProcFadeIn", {0.5}, u"", u""});
    cases.push_back({"bloom", one(83).U8(40), 0, "PostProcSetEffect1Target", {double(0.4f)}, u"", u""});
    cases.push_back({"blur", one(84).U8(10).U8(20), 0, "PostProcSetEffect4Target", {double(0.1f), double(0.2f)}, u"", u""});
    cases.push_back({"effects out", one(85).U16(2000), 0, "PostProcFadeOut", {2}, u"", u""});
    // The colour index comes last in the script but is passed as the second argument, between the
    // two fractions. Index 5 gives 0xFF5500, and 12 in the next row gives 0.
    cases.push_back({"tint", one(86).U8(50).U8(60).U8(5), 0, "PostProcSetEffect8Target", {0.5, 0xFF5500, double(0.6f)}, u"", u""});
    cases.push_back({"tint of no colour", one(86).U8(50).U8(60).U8(12), 0, "PostProcSetEffect8Target", {0.5, 0, double(0.6f)}, u"", u""});
    cases.push_back({"terrain paused", one(89).U8(0), 0, "MapSetTerrainUpdates", {0}, u"", u""});
    // The byte is reduced to on or off: 3 arrives as 1.
    cases.push_back({"terrain working", one(89).U8(3), 0, "MapSetTerrainUpdates", {1}, u"", u""});
    for (CineActionCase& c : cases) {
        SCOPED_TRACE(c.what);
        CineScript* s = Make(c.bytes);
        CineScriptAddToken(s, 1, AGENT, u"");
        CineScriptPlayTrack(s, 0);
        // A step of no length is enough, since actions due at the present time run.
        CineScriptAdvance(s, 0);
        const std::vector<CineTestCall> calls = CineTestTakeCalls();
        const std::vector<CineHeard> heard = Heard();
        EXPECT_EQ(s->actions.Count(), 0u);
        // The side that is not expected must stay silent as well, so an action that reaches both
        // receivers fails.
        if (c.uiMsg) {
            EXPECT_TRUE(calls.empty());
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0].id, c.uiMsg);
            EXPECT_EQ(heard[0].values, c.values);
            EXPECT_EQ(heard[0].text, c.text);
            EXPECT_EQ(heard[0].text2, c.text2);
        } else {
            EXPECT_TRUE(heard.empty());
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].name, c.call);
            EXPECT_EQ(calls[0].values, c.values);
        }
    }
}

// Token 2 is never bound, so the animation, the opacity, the camera height and the lip-sync line
// are all dropped. Statement 19 does not even start its sound.
TEST_F(CineScriptTest, ActionsOnCharactersNeedABoundToken) {
    CineBytes b;
    b.S(50, 0, 0).U32(2).U32(900).S(37, 0, 0).U32(2).U8(0).U16(0).S(27, 0, 0).U32(2).S(19, 0, 0).U32(2).U32(5).U8(100);
    CineScript* s = Make(b);
    CineScriptPlayTrack(s, 0);
    CineScriptAdvance(s, 1);
    EXPECT_TRUE(CineTestTakeCalls().empty());
    EXPECT_EQ(SndTestGetSounds().size(), 0u);
}

// The offset is set from the character when the action runs: 200 gives 120, three fifths of it.
// Statement 28 clears it to 0.
TEST_F(CineScriptTest, TheCameraHeightFollowsATokensCharacter) {
    CineBytes b;
    b.S(27, 0, 0).U32(1).S(27, 0, 1000).U32(1).S(28, 0, 2000);
    CineScript* s = Make(b);
    CineScriptAddToken(s, 1, 40, u"");
    CineTestPlaceAgent(40, CineTestAgent{{0, 0, 0}, 200});
    CineScriptPlayTrack(s, 0);
    CineScriptAdvance(s, 0);
    EXPECT_EQ(s->heightOffset, 120.0f);
    CineTestRemoveAgent(40);  // the agent left: the offset stays
    CineScriptAdvance(s, 1);
    EXPECT_EQ(s->heightOffset, 120.0f);
    EXPECT_TRUE(Logged("Character token 1 invalid agent"));
    CineScriptAdvance(s, 1);
    EXPECT_EQ(s->heightOffset, 0.0f);
}

// Two kinds of refusal are covered: a bad sound category or volume makes no call at all, while an
// offset of 0 is only logged and the animation still plays.
TEST_F(CineScriptTest, RefusedValuesAreLoggedAndDoNothing) {
    struct Case {
        const char* what;
        CineBytes bytes;
        const char* log;
        const char* call;  // still made, or null
    };
    auto one = [](uint8_t statement) {
        CineBytes b;
        b.S(statement, 0, 0);
        return b;
    };
    std::vector<Case> cases;
    // Categories count from 0, and 4 is refused; for volumes 100 is accepted elsewhere in these
    // tests and 101 is not.
    cases.push_back({"category 4", one(13).U8(4).U8(50).U16(0), "Cinematic sound category 4", nullptr});
    cases.push_back({"volume 101", one(13).U8(0).U8(101).U16(0), "Cinematic sound category 0 at 101%", nullptr});
    cases.push_back({"offset 0 once", one(52).U32(1).U32(8).U32(0),
                     "CharacterAnimateOffset will choose a random animation if offset is 0!", "AvCharPlaySequence"});
    cases.push_back({"offset 0 looped", one(53).U32(1).U32(8).U32(0),
                     "CharacterAnimateLoopBeginOffset will choose a random animation if offset is 0!",
                     "AvCharPlaySequence"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CineScript* s = Make(c.bytes);
        CineScriptAddToken(s, 1, 9, u"");
        CineScriptPlayTrack(s, 0);
        CineScriptAdvance(s, 0);
        const std::vector<CineTestCall> calls = CineTestTakeCalls();
        EXPECT_TRUE(Logged(c.log));
        ASSERT_EQ(calls.size(), c.call ? 1u : 0u);
        if (c.call) {
            EXPECT_EQ(calls[0].name, c.call);
        }
        // A refused volume must not mark the volumes as changed.
        EXPECT_EQ(s->flags & CINE_FLAG_VOLUMES_CHANGED, 0u);
    }
}

// Each sound statement is played on a fresh engine, and the one sound it makes is checked for
// file, flags, place and volume.
TEST_F(CineScriptTest, SoundsPlayWhereTheScriptSays) {
    struct Case {
        const char* what;
        CineBytes bytes;
        uint32_t flags;
        bool positioned;
        // Compared only when positioned is set; a sound without a place has its position left
        // unchecked.
        CVector3 at;
        // A script volume of 100 leaves the sound's own, expected as 1; 99 gives 0.99.
        float volume;  // 0: the sound's own
    };
    auto one = [](uint8_t statement) {
        CineBytes b;
        b.S(statement, 0, 0);
        return b;
    };
    std::vector<Case> cases;
    cases.push_back({"2-D", one(14).U32(5).U8(100), 0x2001, false, {}, 0});
    cases.push_back({"2-D flags 3 at 99", one(16).U32(5).U8(99), 0x2003, false, {}, 0.99f});
    cases.push_back({"2-D flags 4", one(18).U32(5).U8(30), 0x2004, false, {}, 0.3f});
    cases.push_back({"at the character", one(15).U32(1).U32(5).U8(100), 0x2001, true, {1, 2, 3}, 0});
    cases.push_back({"at the point", one(17).U32(7).U32(5).U8(100), 0x2001, true, {-4, 5, 6}, 0});
    // A missing point or character takes away the place but not the sound, which plays with the
    // same flags as a plain 2-D one.
    cases.push_back({"at an undefined point", one(17).U32(8).U32(5).U8(100), 0x2001, false, {}, 0});
    cases.push_back({"at a gone character", one(15).U32(2).U32(5).U8(100), 0x2001, false, {}, 0});
    cases.push_back({"lip-sync", one(19).U32(1).U32(5).U8(100), 0x12004, true, {1, 2, 3}, 0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CineScriptDestroy(m_script);  // its sounds go before the engine is reset
        m_script = nullptr;
        SndTestReset();
        CineBytes bytes;
        // Point 7 is defined at the head of each case's script, so a row only needs its own
        // statement. Point 8 stays undefined on purpose.
        bytes.U8(8).U8(7).U32(uint32_t(-4)).U32(5).U32(6);
        const std::vector<uint8_t>& tail = c.bytes.Bytes();
        // Starts at 1 to leave out the case's format byte, because the joined script already has
        // one of its own.
        for (size_t i = 1; i < tail.size(); ++i)
            bytes.U8(tail[i]);
        CineScript* s = Make(bytes);
        CineScriptAddToken(s, 1, 30, u"");
        // Agent 31 is bound but never placed in the test map, which makes it the gone character.
        CineScriptAddToken(s, 2, 31, u"");
        CineTestPlaceAgent(30, CineTestAgent{{1, 2, 3}, 100});
        CineScriptPlayTrack(s, 0);
        CineScriptAdvance(s, 0);
        const auto& sounds = SndTestGetSounds();
        ASSERT_EQ(sounds.size(), 1u);
        char16_t path[4];
        FileMakeArchivePathId(5, path);
        EXPECT_EQ(std::u16string(sounds[0].name), std::u16string(path));
        EXPECT_EQ(sounds[0].flags, c.flags);
        if (c.positioned) {
            EXPECT_EQ(sounds[0].position[0], c.at.x);
            EXPECT_EQ(sounds[0].position[1], c.at.y);
            EXPECT_EQ(sounds[0].position[2], c.at.z);
        }
        EXPECT_FLOAT_EQ(sounds[0].volume, c.volume ? c.volume : 1.0f);
        // The script keeps the handle of each sound it starts; destroying the script uses these to
        // stop them.
        ASSERT_EQ(s->sounds.Count(), 1u);
        const std::vector<CineTestCall> calls = CineTestTakeCalls();
        // Bit 0x10000 is set for lip-sync alone. The character's view gets the same sound handle
        // that the script keeps, and the agent is remembered so that the lip-sync can be stopped
        // later.
        if (c.flags & 0x10000) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].name, "AvCharStartLipSync");
            EXPECT_EQ(calls[0].values, (std::vector<double>{30, double(s->sounds[0])}));
            EXPECT_EQ(s->lipSyncAgents.Count(), 1u);
        }
    }
    // File 0 plays nothing, nor does a file no archive path can name.
    CineScriptDestroy(m_script);
    m_script = nullptr;
    SndTestReset();
    CineBytes none;
    none.S(14, 0, 0).U32(0).U8(100).S(16, 0, 0).U32(0xFFFFFFFF).U8(100);
    CineScript* s = Make(none);
    CineScriptPlayTrack(s, 0);
    CineScriptAdvance(s, 0);
    EXPECT_EQ(SndTestGetSounds().size(), 0u);
    EXPECT_EQ(s->sounds.Count(), 0u);
    EXPECT_TRUE(Logged("Cinematic sound file 0xffffffff refused"));
}

// A spoken line is sent as coded text 754, with the token's name as first parameter and the line
// as second. Statement 41 shows its first line when it runs and keeps the second until the sound
// system calls back.
TEST_F(CineScriptTest, SpeechLinesAreTextsOfTheirToken) {
    const std::u16string name = TextBuildCodedId(1001), line = TextBuildCodedId(1002),
                         second = TextBuildCodedId(1003);
    CineBytes b;
    // Lines at 0, 1 and 2 seconds: a single one, a pair, and a string that is not a coded text.
    b.S(40, 0, 0).U32(1).Str(line).S(41, 0, 1000).U32(1).Str(line).Str(second).S(40, 0, 2000).U32(1).Str(u"\xFFFF");
    CineScript* s = Make(b);
    CineScriptAddToken(s, 1, 12, name.c_str());
    CineScriptPlayTrack(s, 0);
    CineScriptAdvance(s, 0);
    std::vector<CineHeard> heard = Heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, UI_MSG_CINE_TEXT);
    EXPECT_EQ(heard[0].values, std::vector<double>{10000});
    EXPECT_EQ(UiFixture::CodedTextId(heard[0].text.c_str()), 754u);
    const std::u16string expected =
        TextBuildCoded(754, {{TEXT_PARAM_CODED1, name.c_str()}, {TEXT_PARAM_CODED1 + 1, line.c_str()}});
    EXPECT_EQ(heard[0].text, expected);
    // The sound system calls back for the kept second line.
    SndCallCallback(CINE_SOUND_CALLBACK_ID);
    EXPECT_TRUE(Heard().empty());
    CineScriptAdvance(s, 1);
    ASSERT_EQ(Heard().size(), 1u);
    SndCallCallback(CINE_SOUND_CALLBACK_ID);
    heard = Heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text,
              std::u16string(TextBuildCoded(754, {{TEXT_PARAM_CODED1, name.c_str()}, {TEXT_PARAM_CODED1 + 1, second.c_str()}})));
    // A line that is no coded string is refused.
    CineScriptAdvance(s, 1);
    EXPECT_TRUE(Heard().empty());
    EXPECT_TRUE(Logged("Invalid coded string received from server"));
}

// ---------------------------------------------------------------- repeats

TEST_F(CineScriptTest, ARepeatSchedulesItsGroupOnceMorePerCount) {
    CineBytes b(true);
    b.S(10, 0, 500, 4).U16(1);
    b.S(23, 0, 0, 4).U16(100).U16(0).U8(0).U8(0);  // a keyframe: not repeated
    b.S(13, 0, 700, 4).U8(0).U8(50).U16(0);       // not among the repeated statements
    b.S(90, 0, 3000, 4).U8(1);
    b.S(10, 0, 200, 5).U16(2);  // another group
    CineScript* s = Make(b);
    CineScriptPlayTrack(s, 0);
    CineScriptAdvance(s, 3);
    // The fades of both groups, at 0.2 and 0.5 seconds; the volume statement at 0.7 sends no UI
    // message.
    EXPECT_EQ(Heard().size(), 2u);
    std::vector<std::pair<float, uint32_t>> pending;
    for (const CineAction& a : CinePending(s))
        pending.push_back({a.time, a.statement});
    // The repeat ran at 3, so the fade at 0.5 returns at 3.5 and the repeat itself at 3 + 3 = 6.
    // The volume statement and group 5 are not among them.
    EXPECT_EQ(pending, (std::vector<std::pair<float, uint32_t>>{{3.5f, 10}, {6.0f, 90}}));
    // The count went from 1 to 0, so the run at 6 schedules nothing more and the script comes to
    // an end.
    EXPECT_EQ(CinePending(s)[1].a, 0u);
    CineScriptAdvance(s, 10);
    const std::vector<CineHeard> heard = Heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].values, std::vector<double>{double(0.001f)});
    EXPECT_EQ(s->actions.Count(), 0u);
}

// Two repeats in one group schedule each other as well as themselves, so the entries multiply. At
// time 0 they are due again at once, and only the limit on scheduled entries ends this.
TEST_F(CineScriptTest, DoublingRepeatsStopAtTheScheduleLimit) {
    CineBytes b;
    b.S(90, 0, 0).U8(255).S(90, 0, 0).U8(255).S(10, 0, 0).U16(1);
    CineScript* s = Make(b);
    CineScriptPlayTrack(s, 0);
    // Bounded by a step count as well, so the test ends with a failure instead of looping on if
    // the schedule never empties.
    for (int i = 0; i < 3 && s->actions.Count(); ++i)
        CineScriptAdvance(s, 1);
    EXPECT_EQ(s->actions.Count(), 0u);
    // This counts entries scheduled over the script's life, not those pending: it stays at the
    // limit although the action list is empty, and so blocks the track played below.
    EXPECT_EQ(s->scheduled, CINE_SCHEDULE_MAX);
    EXPECT_TRUE(Logged("schedules more than 10000 entries"));
    EXPECT_LE(Heard().size(), size_t(CINE_SCHEDULE_MAX));
    // Nothing more is scheduled for this script.
    CineScriptPlayTrack(s, 0);
    EXPECT_EQ(s->actions.Count(), 0u);
}

// ---------------------------------------------------------------- life

TEST_F(CineScriptTest, TokensAreBoundOnceEachWithinTheirRange) {
    CineScript* s = Make(CineBytes());
    for (uint32_t t = 0; t < 5000; ++t)
        CineScriptAddToken(s, t, 1000 + t, std::u16string(CINE_NAME_CHARS + 20, u'n').c_str());
    // Binding token 3 again replaces its agent and takes a null name, but adds no second entry to
    // the order, as the next count shows.
    CineScriptAddToken(s, 3, 55, nullptr);
    EXPECT_EQ(s->tokensInOrder.Count(), CINE_TOKEN_MAX + 1);
    EXPECT_EQ(CineScriptGetTokenAgent(s, 3), 55u);
    EXPECT_EQ(CineScriptGetTokenAgent(s, CINE_TOKEN_MAX), 1000 + CINE_TOKEN_MAX);
    EXPECT_EQ(CineScriptGetTokenAgent(s, CINE_TOKEN_MAX + 1), 0u);
    // Names longer than the buffer are cut, with one place kept for the ending zero.
    EXPECT_EQ(std::u16string(s->names[s->tokens[1].name].text).size(), CINE_NAME_CHARS - 1);
    EXPECT_TRUE(Logged("Cinematic token 1025 out of range"));
    // Each bound character shows fully again when the script goes.
    CineScriptDestroy(s);
    // The script is already gone; the member is cleared so that it no longer points to it.
    m_script = nullptr;
    unsigned fades = 0;
    for (const CineTestCall& c : CineTestTakeCalls())
        if (c.name == "AvCharSetFade") {
            EXPECT_EQ(c.values[1], 1.0);
            EXPECT_EQ(c.values[2], 0.0);
            ++fades;
        }
    // One call for each entry in the order, full opacity over 0 milliseconds; the token bound
    // twice gets one as well, not two.
    EXPECT_EQ(fades, CINE_TOKEN_MAX + 1);
}

// Follows what a script changes in the sound engine from creation to destruction: the sound
// parameter, the type volumes and scales, and the sounds it started.
TEST_F(CineScriptTest, BeginSavesTheVolumesAndDestroyPutsTheSoundBack) {
    CineBytes b;
    // One statement for each thing that has to be undone: a category volume, a lip-sync line and a
    // plain sound.
    b.S(13, 0, 0).U8(1).U8(20).U16(0).S(19, 0, 0).U32(1).U32(5).U8(100).S(14, 0, 0).U32(6).U8(100);
    float volumes[SND_TYPES];
    for (unsigned type = 0; type < SND_TYPES; ++type) {
        // A different volume for each type, so a value saved or restored under the wrong type
        // would show.
        SndSetTypeVolume(type, 0.1f * float(type + 1));
        volumes[type] = SndGetTypeVolume(type);  // as the engine keeps it
    }
    CineScript* s = Make(b);
    uint32_t param = 0;
    // The parameter is 1 as soon as the script exists, before it begins, and returns to 0 when it
    // is destroyed.
    EXPECT_TRUE(SndTestGetParam(CINE_SOUND_PARAM, &param));
    EXPECT_EQ(param, 1u);
    CineScriptBegin(s);
    EXPECT_TRUE(s->flags & CINE_FLAG_STARTED);
    std::vector<CineTestCall> calls = CineTestTakeCalls();
    ASSERT_EQ(calls.size(), SND_TYPES);
    for (unsigned type = 0; type < SND_TYPES; ++type) {
        EXPECT_EQ(s->savedVolumes[type], volumes[type]);
        // Begin sets each type's scale to 1 at once, so a script starts from full scales whatever
        // was set before.
        EXPECT_EQ(calls[type].values, (std::vector<double>{double(type), 1, 0}));
    }
    CineScriptAddToken(s, 1, 30, u"");
    CineTestPlaceAgent(30, CineTestAgent{{1, 2, 3}, 100});
    CineScriptPlayTrack(s, 0);
    CineScriptAdvance(s, 0);
    EXPECT_TRUE(s->flags & CINE_FLAG_VOLUMES_CHANGED);
    ASSERT_EQ(s->sounds.Count(), 2u);
    // Changed after Begin saved the volumes, so the restore has something to put back.
    SndSetTypeVolume(2, 0.9f);
    CineScriptRestoreVolumes(s);
    EXPECT_NEAR(SndGetTypeVolume(2), volumes[2], 0.002);
    // Empties the record, so that the next take holds the calls of the destruction alone.
    CineTestTakeCalls();
    // Copied now because the list goes away with the script, while the test engine can still be
    // asked about the sounds.
    const HSound first = s->sounds[0], second = s->sounds[1];
    CineScriptDestroy(s);
    m_script = nullptr;
    // Both sounds fade out over 500 milliseconds instead of being cut off.
    EXPECT_EQ(SndTestGetSound(first)->stopFadeMs, 500u);
    EXPECT_EQ(SndTestGetSound(second)->stopFadeMs, 500u);
    EXPECT_TRUE(SndTestGetParam(CINE_SOUND_PARAM, &param));
    EXPECT_EQ(param, 0u);
    calls = CineTestTakeCalls();
    std::vector<std::string> names;
    for (const CineTestCall& c : calls)
        names.push_back(c.name);
    // The order is part of the check: lip-sync and opacity of the characters first, then the
    // effects, and the type scales last.
    EXPECT_EQ(names, (std::vector<std::string>{"AvCharStopLipSync", "AvCharSetFade", "PostProcFadeOut",
                                               "SndSetTypeScale", "SndSetTypeScale", "SndSetTypeScale",
                                               "SndSetTypeScale", "SndSetTypeScale"}));
    EXPECT_EQ(calls[2].values, std::vector<double>{0});
    // The last type, 4, goes back to scale 1 over 250 milliseconds, where Begin used 0.
    EXPECT_EQ(calls[7].values, (std::vector<double>{4, 1, 250}));
}

// Skipping drops the pending actions and all three key lists, marks the script as ending and puts
// back the camera captured at the start.
TEST_F(CineScriptTest, SkipEmptiesTheScheduleAndReturnsToTheStartCamera) {
    CineBytes b;
    b.S(1, 1, 5000).U32(0).S(23, 1, 1000).U16(300).U16(10).U8(10).U8(1).S(10, 1, 1000).U16(1);
    CineScript* s = Make(b);
    CineScriptBegin(s);
    CineScriptPlayTrack(s, 1);
    EXPECT_GT(s->actions.Count(), 0u);
    // The camera is moved away from its start by hand, so that the checks after the skip cannot
    // pass by chance.
    s->angle.distance = 1;
    s->fov = 2;
    s->lookAt = CVector3{5, 5, 5};
    CineScriptSkip(s);
    EXPECT_TRUE(s->flags & CINE_FLAG_ENDING);
    EXPECT_EQ(s->actions.Count() + s->angleKeys.Count() + s->fovKeys.Count() + s->lookAtKeys.Count(), 0u);
    EXPECT_EQ(s->angle.distance, s->startAngle.distance);
    EXPECT_EQ(s->fov, CINE_DEFAULT_FOV);
    EXPECT_EQ(s->lookAt.x, 0.0f);
    // Well past the fade at one second, which must not come through any more.
    CineScriptAdvance(s, 10);
    EXPECT_TRUE(Heard().empty());
}

}  // namespace
