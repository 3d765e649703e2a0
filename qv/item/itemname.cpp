// The item-name composer (see itemname.h for its map).
//
// Every code id the composer describes has one row in s_rows: the row's
// operations (a condition, a line, a signed line, the requirement flag, the
// restriction condition, the end of the line) with their arguments, run by
// RunOps, or a handler of its own for what a list of operations cannot say
// (choices by value, the name parts, loops). Arguments name where a value
// comes from: the word (d, f, e, s), the composer's stored state, a fixed
// text, or a lookup in a table of the game's vocabulary.
//
// A word is described in two steps: every lookup it needs is made first,
// and only when all of them fall inside their tables does the word write
// anything. So a word from the server whose argument indexes past a table
// leaves no half line behind.
#include "qv/item/itemname.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/text/text.h"
#include "qv/const/constchar.h"
#include "qv/const/constitem.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemmsg.h"

namespace ItemNameImpl {

// TEXT_COND_COLOR is the same id as entry 0 of s_colorText, while TEXT_COND_COLOR_REQUIRE is not
// in that table at all. A condition list is therefore coloured apart from its line, whatever
// colour index the line carries.
enum : uint32_t {
    TEXT_BREAK = 2,         // between lines
    TEXT_DAMAGE_NONE = 3,   // a damage type past the table, in code 5
    TEXT_NUMBER = 4,        // one number
    TEXT_WRAP = 8,          // a text inside a name part or a line
    TEXT_JOIN = 2443,       // two texts side by side
    TEXT_MONEY_LINE = 2442,
    TEXT_COND_WRAP = 2472,
    TEXT_COND_SEPARATOR = 2475,
    TEXT_COND_COLOR = 2366,
    TEXT_COND_COLOR_REQUIRE = 2369,
    TEXT_ATTRIB_NAME = 56261,
    TEXT_PRICE_SUFFIX = 71729,
};

// This index has no text of its own in s_colorText. EndLine must replace it with the result of
// RarityColor before the lookup, or its second assertion fails.
constexpr uint32_t RARITY = 2;  // the colour that stands for the item's rarity

constexpr uint32_t s_colorText[ITEM_NAME_COLORS] = {2366, 2363, TEXT_ID_NONE, 2364, 2370, 2368, 2371, 65820, 71727};
// Indexed by a rank from 1. Entry 0 is a filler, which is why Ranked tests for at least 1 before
// it reads the table.
constexpr uint32_t s_rankText[ITEM_NAME_RANKS] = {TEXT_ID_NONE, 2394, 2395, 2396};
// Several codes share this table, and each adds an offset of its own to its argument: 611 adds 0,
// 615 adds 2, 606 adds 3 and 609 adds 13. With argument 0, code 606 gets entry 3 (2446) and code
// 609 gets entry 13 (69416). Inserting an entry in the middle would shift the texts of the codes
// that start behind it.
constexpr uint32_t s_extraText[ITEM_NAME_EXTRA_TEXTS] = {
    TEXT_ID_NONE, 2444, 2445, 2446, 2448, 2449, 2450, 2447, 74690, 74699, TEXT_ID_NONE, 84431, 84432,
    69416,        69417, 69418, 69419, 69420,
};

struct TypeNames {
    uint32_t text[ITEM_TYPES];
};
// Runs at compile time, so a pair whose type number lies past ITEM_TYPES stops the build. Types
// that are not listed keep TEXT_ID_NONE: the list goes from 12 to 14, so type 13 has no name, and
// a code 11 or 20 word with d = 13 adds no condition.
constexpr TypeNames MakeTypeNames() {
    TypeNames t{};
    for (uint32_t& text : t.text)
        text = TEXT_ID_NONE;
    constexpr uint32_t NAMED[][2] = {
        {1, 34036}, {2, 931},   {3, 956},   {4, 948},   {5, 946},   {6, 950},   {7, 936},
        {8, 940},   {9, 32224}, {10, 960},  {11, 32222}, {12, 952}, {14, 911},  {15, 944},
        {16, 942},  {19, 923},  {20, 938},  {21, 958},  {23, 32219}, {24, 32220}, {25, 954},
        {26, 38863}, {27, 36382}, {28, 18450}, {29, 51773},
    };
    for (const auto& named : NAMED)
        t.text[named[0]] = named[1];
    return t;
}
constexpr TypeNames s_typeName = MakeTypeNames();

// The attributes of the restrictions 45-50, which stand for groups.
constexpr uint32_t ATTRIB_GROUP_FIRST = 45;
// The entries are text ids, not attribute ids, so they go into a condition without another lookup.
// The count is needed because a group of four leaves the fifth entry at 0.
struct AttribGroup {
    uint32_t count;
    uint32_t text[5];
};
// Row 0 belongs to restriction 45 and row 5 to restriction 50; restriction 47 reads row 2.
// OnRequirement tests the restriction against CHAR_ATTRIBS and then subtracts 45, so there must be
// a row for each attribute id from 45 up to that bound.
constexpr AttribGroup s_attribGroup[6] = {
    {5, {2104, 2078, 2092, 2098, 2146}}, {4, {2078, 2080, 2082, 2084}}, {4, {2092, 2086, 2090, 2088}},
    {5, {2098, 2094, 2096, 2100, 2102}}, {4, {2104, 2106, 2110, 2108}}, {4, {2144, 2148, 2150, 2146}},
};

// ---------------------------------------------------------------- words

struct Word {
    uint32_t word;
    // Lets a handler look at neighbouring words: LaterHas starts one past it, and OnSlaying reads
    // two before it.
    uint32_t index;       // in the code
    // Keeps OnSlaying from taking a word of the preceding group for a part of its own pattern.
    uint32_t groupBegin;  // index of the group's first word
    uint32_t id;
    uint32_t d;  // the argument
    int32_t s;   // the argument, signed
    uint32_t f;  // the low byte
    uint32_t e;  // the value
};

// Where an argument comes from.
enum Src : uint8_t {
    SRC_NONE,
    SRC_D,
    SRC_F,
    SRC_E,
    SRC_S,
    SRC_E_SIGNED,  // the value, bit 17 its sign
    SRC_100_MINUS_D,
    SRC_ONE,
    SRC_RANK,          // of the restriction
    SRC_STORED_VALUE,  // code 579's
    SRC_TEXT,          // a fixed text
    SRC_ATTR_D,
    SRC_ATTR_F,
    SRC_ATTR_RESTRICT,
    SRC_ATTR_STORED,
    SRC_DMG_D,
    SRC_DMG_F,
    SRC_KIND_D,
    SRC_SKILL_E,
};

// The text field counts for SRC_TEXT alone. A default Arg has the source SRC_NONE, which marks the
// end of an operation's arguments, so an empty first argument followed by a used one would pass
// none.
struct Arg {
    uint8_t src = SRC_NONE;
    uint32_t text = 0;
};
constexpr Arg T(uint32_t text) {
    return {SRC_TEXT, text};
}
constexpr Arg D{SRC_D}, F{SRC_F}, E{SRC_E}, S{SRC_S}, E_SIGNED{SRC_E_SIGNED}, HUNDRED_MINUS_D{SRC_100_MINUS_D},
    ONE{SRC_ONE}, STORED_VALUE{SRC_STORED_VALUE}, ATTR_D{SRC_ATTR_D}, ATTR_F{SRC_ATTR_F},
    ATTR_STORED{SRC_ATTR_STORED}, DMG_D{SRC_DMG_D}, DMG_F{SRC_DMG_F}, KIND_D{SRC_KIND_D}, SKILL_E{SRC_SKILL_E};

enum OpKind : uint8_t {
    OP_NONE,
    OP_COND,
    OP_LINE,
    OP_SIGNED,    // text for values from 0, text2 with the value negated below 0
    OP_REQUIRE,   // the condition list holds a requirement
    OP_RESTRICT,  // the restriction condition
};

constexpr unsigned OP_ARGS = 2;
// Under RunOps an operation is executed as it stands. Some handlers treat it as plain data
// instead: OnTypeCond and OnSteps take just the text of the first operation, and OnTriple takes
// its text and arguments but sets group and colour itself.
struct Op {
    uint8_t kind = OP_NONE;
    uint8_t group = 0;
    uint8_t color = 0;
    uint32_t text = 0;
    uint32_t text2 = 0;
    Arg args[OP_ARGS] = {};
};
constexpr Op Cond(uint32_t text, Arg a = {}, Arg b = {}) {
    return {OP_COND, 0, 0, text, 0, {a, b}};
}
constexpr Op Line(uint8_t group, uint8_t color, uint32_t text, Arg a = {}, Arg b = {}) {
    return {OP_LINE, group, color, text, 0, {a, b}};
}
// Both arguments are required, in this order, because ExecOps reads the label from slot 0 and the
// value from slot 1 without counting them. For code 527, s = 5 gives text 2436 with 5, and s = -5
// gives text 2430 with 5.
constexpr Op Signed(uint8_t group, uint8_t color, uint32_t text, uint32_t text2, Arg label, Arg value) {
    return {OP_SIGNED, group, color, text, text2, {label, value}};
}
constexpr Op REQUIRE{OP_REQUIRE};
constexpr Op RESTRICT{OP_RESTRICT};

// A resolved argument: a number, a text id, or a coded string.
struct Val {
    // The default is a number of 0, so the slots that ResolveOps leaves alone for unused arguments
    // hold a defined value.
    enum Kind : uint8_t { NUM, TEXT, CODED } kind = NUM;
    // Kept in 64 bits so that handlers can subtract, multiply and negate without overflow. Segment
    // narrows it to 32 bits when it builds the parameter.
    int64_t num = 0;
    uint32_t id = 0;
    // Borrowed, not copied. The buffer behind it must stay unchanged until Segment has appended
    // the text.
    const char16_t* coded = nullptr;
};
Val Num(int64_t n) {
    return {Val::NUM, n};
}
Val Text(uint32_t id) {
    return {Val::TEXT, 0, id};
}
Val Coded(const char16_t* coded) {
    return {Val::CODED, 0, 0, coded};
}

struct Row;
class Writer;
using Handler = void (*)(Writer& w, const Word& word, const Row& row, uint32_t kind);

constexpr unsigned ROW_OPS = 3;
// The handler receives its own row, so one function can serve several codes that differ in their
// texts, as OnTypeCond does for codes 11 and 20. Operations left out are OP_NONE and do nothing.
struct Row {
    uint16_t id;
    Handler handler;
    Op ops[ROW_OPS];
};

// ---------------------------------------------------------------- the writer

// One composition: the composer's state and the input it describes.
class Writer {
public:
    // Holds references, so the composer and the input must outlive the writer. State that handlers
    // pass to later words sits in the composer and is reset by Compose, not here. The composer's
    // m_args and m_scratch are shared work buffers: a pointer into one of them is good until the
    // next build into that buffer.
    Writer(ItemNameComposer& c, const ItemNameInput& in) : c(c), in(in) {}

    ItemNameComposer& c;
    const ItemNameInput& in;

    // Logs the first word of the composition that looks past a table.
    void Bad(const Word& w, const char* table) {
        // Compose clears the flag, so a code with many bad words logs one message for each
        // composition, not one for each word.
        if (c.m_logged)
            return;
        c.m_logged = true;
        LogMsg(2, "Item name: code word 0x%08X (code %u) indexes past the %s table; it adds nothing", w.word, w.id,
               table);
    }

    // ---- lookups: false when the index lies past the table

    static bool Attr(uint32_t i, Val* v) {
        // On failure v stays untouched. OnRestrictedChance and OnLaterAttrib depend on a success
        // replacing the default text they put there beforehand.
        if (i >= CHAR_ATTRIBS)
            return false;
        *v = Text(ConstAttribGetTextId(i));
        return true;
    }
    // Lines and conditions use this text, while OnDamageType takes the name part from
    // ConstCharGetDamageTextId. The two should not be exchanged.
    static bool Damage(uint32_t i, Val* v) {  // the second text
        if (i >= CHAR_DAMAGE_TYPES)
            return false;
        *v = Text(ConstCharGetDamageTextId2(i));
        return true;
    }
    static bool Kind(uint32_t i, Val* v) {
        if (i >= CHAR_KINDS)
            return false;
        *v = Text(ConstCharGetKindTextId(i));
        return true;
    }
    static bool Skill(uint32_t i, Val* v) {
        if (i >= CONST_SKILLS)
            return false;
        *v = Text(ConstSkillGet(i)->nameTextId);
        return true;
    }
    static bool Condition(uint32_t i, Val* v) {
        if (i >= CHAR_CONDITIONS)
            return false;
        *v = Text(ConstCharGetConditionTextId(i));
        return true;
    }
    // True means that the type lies inside the table, not that it has a name. Callers must still
    // compare the text with TEXT_ID_NONE, which they treat as nothing to say and do not log.
    static bool TypeName(uint32_t type, uint32_t* text) {
        if (type >= ITEM_TYPES)
            return false;
        *text = s_typeName.text[type];
        return true;
    }
    static bool Extra(uint32_t i, uint32_t* text) {
        if (i >= ITEM_NAME_EXTRA_TEXTS)
            return false;
        *text = s_extraText[i];
        return true;
    }

    // The argument's value; false (and the table's name) past a table.
    bool Resolve(const Arg& a, const Word& w, Val* v, const char** table) {
        // Stored sources are read at this moment, before any operation of the row has run, so what
        // they yield was left by earlier words or by Compose. The table name is set just before
        // each lookup, so it is right when that lookup fails.
        switch (a.src) {
        case SRC_D: *v = Num(w.d); return true;
        case SRC_F: *v = Num(w.f); return true;
        case SRC_E: *v = Num(w.e); return true;
        case SRC_S: *v = Num(w.s); return true;
        // Reads the value as an 18-bit two's complement number: 0x3FFFF has bit 17 set and becomes
        // 262143 - 262144 = -1, while 0x1FFFF stays 131071.
        case SRC_E_SIGNED: *v = Num(w.e & 0x20000 ? int64_t(w.e) - 0x40000 : int64_t(w.e)); return true;
        case SRC_100_MINUS_D: *v = Num(100 - int64_t(w.d)); return true;
        case SRC_ONE: *v = Num(1); return true;
        case SRC_RANK: *v = Num(c.m_attribRank); return true;
        // The field has three writers: code 8 puts a creature kind there, code 579 a value and
        // code 600 a skill. The last of them wins, so a reader depends on the right code having
        // come shortly before it.
        case SRC_STORED_VALUE: *v = Num(c.m_skillOrKind); return true;
        case SRC_TEXT: *v = Text(a.text); return true;
        case SRC_ATTR_D: *table = "attribute"; return Attr(w.d, v);
        case SRC_ATTR_F: *table = "attribute"; return Attr(w.f, v);
        case SRC_ATTR_RESTRICT: *table = "attribute (restriction)"; return Attr(c.m_attribRestrict, v);
        case SRC_ATTR_STORED: *table = "attribute"; return Attr(c.m_attribute, v);
        case SRC_DMG_D: *table = "damage type"; return Damage(w.d, v);
        case SRC_DMG_F: *table = "damage type"; return Damage(w.f, v);
        case SRC_KIND_D: *table = "creature kind"; return Kind(w.d, v);
        case SRC_SKILL_E: *table = "skill"; return Skill(w.e, v);
        default: ASSERT_SWITCH(a.src); return false;
        }
    }

    // ---- writing

    // Appends text with its arguments to dst. Text ids become nested coded
    // strings (%str1%-%str3%), numbers %num1%-%num6%, in argument order.
    void Segment(CArray<char16_t>* dst, uint32_t text, const Val* v, unsigned n) {
        // Four is the most that one text receives: Name passes a quantity, the base name and two
        // name parts.
        ASSERT(n <= 4);
        // The slots that are not filled stay end markers, which close the parameter list.
        TextParam p[4] = {{TEXT_PARAM_END, 0u}, {TEXT_PARAM_END, 0u}, {TEXT_PARAM_END, 0u}, {TEXT_PARAM_END, 0u}};
        // Numbers and texts are counted apart, so an argument's place depends on how many of its
        // own sort came before it. For {Text, Num, Num} the result is %str1%, %num1%, %num2%, and
        // putting a number in front of a text does not move the text.
        uint32_t nums = 0, texts = 0;
        for (unsigned i = 0; i < n; ++i) {
            switch (v[i].kind) {
            case Val::NUM: p[i] = {TEXT_PARAM_NUM1 + nums++, uint32_t(v[i].num)}; break;
            case Val::TEXT:
                // Each text argument is built into the buffer of its own position, because all the
                // pointers must still be valid at the append below. A caller that passes a coded
                // string held in m_args must not put a text argument at that same position.
                p[i] = {TEXT_PARAM_CODED1 + texts++, TextBuildCodedBufId(&c.m_args[i], v[i].id)};
                break;
            case Val::CODED: p[i] = {TEXT_PARAM_CODED1 + texts++, v[i].coded}; break;
            }
        }
        ASSERT(texts <= 3);
        TextAppendCodedBuf(dst, text, {p[0], p[1], p[2], p[3]});
    }
    void Segment(CArray<char16_t>* dst, uint32_t text, std::initializer_list<Val> v) {
        Segment(dst, text, v.begin(), unsigned(v.size()));
    }

    // Nothing reaches a group here: the text gathers in m_line until EndLine. A second call before
    // then appends to the same line, and its group and colour replace the earlier ones for the
    // whole line.
    void LineN(uint32_t group, uint32_t color, uint32_t text, const Val* v, unsigned n) {
        ASSERT(group < ITEM_NAME_GROUPS);
        c.m_lineGroup = group;
        c.m_colorCurr = color;
        Segment(&c.m_line, text, v, n);
    }
    void Line(uint32_t group, uint32_t color, uint32_t text, std::initializer_list<Val> v = {}) {
        LineN(group, color, text, v.begin(), unsigned(v.size()));
    }
    void CondN(uint32_t text, const Val* v, unsigned n) {
        // The separator goes in front of every condition but the first, so the list never starts
        // or ends with one. Conditions are held apart from the line, which is why a word may add
        // them before or after the line they belong to.
        if (c.m_condList.Count())
            TextAppendCodedBufId(&c.m_condList, TEXT_COND_SEPARATOR);
        Segment(&c.m_condList, text, v, n);
    }
    void Cond(uint32_t text, std::initializer_list<Val> v = {}) { CondN(text, v.begin(), unsigned(v.size())); }
    void Signed(uint32_t group, uint32_t color, uint32_t text, uint32_t text2, Val label, int64_t value) {
        // Zero takes the first text. The value is negated in 64 bits, so even the lowest 32-bit
        // number has a positive counterpart.
        if (value < 0)
            Line(group, color, text2, {label, Num(-value)});
        else
            Line(group, color, text, {label, Num(value)});
    }
    // Call only when the restriction is an attribute (the word's check).
    void Restriction() {
        // The rows reach this through ResolveOps, which refuses a restriction past the table
        // before any operation runs. A new caller has to make the same test first.
        ASSERT_TEXT(c.m_attribRestrict < CHAR_ATTRIBS, "m_attribRestrict < CHAR_ATTRIBS");
        Cond(2473, {Text(ConstAttribGetTextId(c.m_attribRestrict)), Num(c.m_attribRank)});
        c.m_flags |= ITEM_COMPOSE_REQUIREMENT;
    }

    // The first matching flag decides, so 0x10 outranks the other two. An item with 0x10 and
    // 0x10000000 gets colour 7, which s_colorText turns into text 65820; one with none of these
    // flags gets colour 3, text 2364.
    uint32_t RarityColor() const {
        const uint32_t f = c.m_itemFlags;
        if (f & 0x10)
            return f & 0x10000000 ? 7 : 6;
        if (f & 0x400000)
            return 4;
        if (f & 0x20000)
            return 5;
        return 3;
    }

    void EndLine() {
        // An empty line returns before the condition list is touched. Conditions without a line of
        // their own therefore stay pending and join the next line that is written.
        if (!c.m_line.Count())
            return;
        CArray<char16_t>* group = &c.m_groups[c.m_lineGroup];
        // The break goes in front of a line when the group already has one, so a group neither
        // starts nor ends with a break.
        if (group->Count())
            TextAppendCodedBufId(group, TEXT_BREAK);
        // The placeholder is resolved here and not in LineN, so one place decides the colour and
        // records that it was used. Name reads that record for its default colour, which is why it
        // must run after the description has been composed.
        if (c.m_colorCurr == RARITY) {
            c.m_colorCurr = RarityColor();
            c.m_flags |= ITEM_COMPOSE_RARITY_USED;
        }
        ASSERT_TEXT(c.m_colorCurr < ITEM_NAME_COLORS, "m_colorCurr < arrsize(s_colorText)");
        ASSERT_TEXT(s_colorText[c.m_colorCurr] != TEXT_ID_NONE, "s_colorText[m_colorCurr] != TEXTSTRS");
        // Without wrapping the colour is dropped and the plain line is appended. The colour
        // assertions above run in both cases, so a wrong index shows up either way.
        if (c.m_flags & ITEM_COMPOSE_WRAP)
            TextAppendCodedBuf(group, s_colorText[c.m_colorCurr], {{TEXT_PARAM_CODED1, c.m_line.Ptr()}});
        else
            TextAppendCodedStrBuf(group, c.m_line.Ptr());
        if (c.m_condList.Count()) {
            // Building into m_scratch is possible here because the line has already been appended
            // to the group. Any pointer a handler still holds into m_scratch is stale once a line
            // with conditions has ended.
            const char16_t* list = TextBuildCodedBuf(&c.m_scratch, TEXT_COND_WRAP, {{TEXT_PARAM_CODED1, c.m_condList.Ptr()}});
            if (c.m_flags & ITEM_COMPOSE_WRAP) {
                // The requirement colour needs both the caller's request flag and a requirement
                // among this line's conditions.
                const uint32_t both = ITEM_COMPOSE_REQUIRE_LINE | ITEM_COMPOSE_REQUIREMENT;
                TextAppendCodedBuf(group, (c.m_flags & both) == both ? TEXT_COND_COLOR_REQUIRE : TEXT_COND_COLOR,
                                   {{TEXT_PARAM_CODED1, list}});
            } else {
                TextAppendCodedStrBuf(group, list);
            }
            // Cleared along with the list, so a requirement colours the conditions of its own line
            // and not those of the lines after it.
            c.m_flags &= ~ITEM_COMPOSE_REQUIREMENT;
            c.m_condList.Clear();
        }
        c.m_line.Clear();
    }

    // The name parts: set while empty, unless the item's flags forbid.
    bool PartOpen(const CArray<char16_t>& part) const {
        // A part is closed when 0x10 is set without 0x10000000; with both bits set, or with
        // neither, it is open. The count test makes the first writer win, so later words cannot
        // replace a part that is already there.
        return (c.m_itemFlags & 0x10000010) != 0x10 && !part.Count();
    }
    // The coded text is built by the caller before this test, so the buffers used for it are
    // overwritten even when the part turns out to be closed.
    void SetPart(CArray<char16_t>* part, const char16_t* coded) {
        if (PartOpen(*part))
            TextAppendCodedStrBuf(part, coded);
    }
    // Text 8 around `inner` (a text id), or around text 2443 joining it
    // with the rank text when rank is 1-3.
    const char16_t* Ranked(uint32_t inner, uint32_t rank) {
        // Uses m_args 0 to 2 and returns a pointer into m_scratch, so the result must be consumed
        // before the next build. With rank 2 the inner text is joined with s_rankText[2], 2395,
        // and the pair is wrapped; rank 0 wraps the inner text alone.
        const char16_t* text = TextBuildCodedBufId(&c.m_args[0], inner);
        if (rank >= 1 && rank < ITEM_NAME_RANKS) {
            TextBuildCodedBufId(&c.m_args[1], s_rankText[rank]);
            text = TextBuildCodedBuf(&c.m_args[2], TEXT_JOIN,
                                     {{TEXT_PARAM_CODED1, c.m_args[0].Ptr()}, {TEXT_PARAM_CODED1 + 1, c.m_args[1].Ptr()}});
        }
        return TextBuildCodedBuf(&c.m_scratch, TEXT_WRAP, {{TEXT_PARAM_CODED1, text}});
    }

    // ---- the rows' operations

    bool ResolveOps(const Row& row, const Word& w, Val (*v)[OP_ARGS]) {
        // Slot v[o][a] belongs to argument a of operation o. Since this pass only looks things up,
        // a failure in the last operation still leaves the composer as it was, apart from the
        // logged flag.
        for (unsigned o = 0; o < ROW_OPS; ++o) {
            const Op& op = row.ops[o];
            const char* table = "";
            // The restriction is not an argument, so Resolve would not see it. It has to be tested
            // here to hold to the rule that no operation runs after a failed lookup.
            if (op.kind == OP_RESTRICT && c.m_attribRestrict >= CHAR_ATTRIBS) {
                Bad(w, "attribute (restriction)");
                return false;
            }
            for (unsigned a = 0; a < OP_ARGS; ++a)
                if (op.args[a].src != SRC_NONE && !Resolve(op.args[a], w, &v[o][a], &table)) {
                    Bad(w, table);
                    return false;
                }
        }
        return true;
    }
    void ExecOps(const Row& row, Val (*v)[OP_ARGS]) {
        for (unsigned o = 0; o < ROW_OPS; ++o) {
            const Op& op = row.ops[o];
            unsigned n = 0;
            // Arguments are packed from the front, so the first unused one ends the count.
            while (n < OP_ARGS && op.args[n].src != SRC_NONE)
                ++n;
            switch (op.kind) {
            case OP_NONE: break;
            case OP_COND: CondN(op.text, v[o], n); break;
            case OP_LINE: LineN(op.group, op.color, op.text, v[o], n); break;
            case OP_SIGNED: Signed(op.group, op.color, op.text, op.text2, v[o][0], v[o][1].num); break;
            case OP_REQUIRE: c.m_flags |= ITEM_COMPOSE_REQUIREMENT; break;
            case OP_RESTRICT: Restriction(); break;
            }
        }
    }

    // Whether a later word of the code has the id (up to its end).
    bool LaterHas(const Word& w, uint32_t id, uint32_t* arg = nullptr) const {
        // The search runs across group ends, so a word in a later group is found too. It starts
        // after the word itself, so a code word does not find itself when OnLast looks for its own
        // id.
        for (uint32_t i = w.index + 1; i < in.codeCount && in.code[i] < ITEM_CODE_TERMINATOR; ++i)
            if (ItemCodeGetId(in.code[i]) == id) {
                if (arg)
                    *arg = ItemCodeGetArg(in.code[i]);
                return true;
            }
        return false;
    }

    // Requirement line of attribute text t.
    void Requirement(const Word& w, uint32_t t) {
        // CHAR_DAMAGE_TYPES stands for no damage type, as Compose sets it; it stays until a code
        // 587 word stores one. Without a type, text 2440 shows just the range; with one, text 2441
        // names the type as well.
        if (c.m_damage == CHAR_DAMAGE_TYPES) {
            Line(0, 1, 2440, {Text(2382), Num(w.f), Num(w.d)});
        } else {
            Val damage;
            ASSERT(Damage(c.m_damage, &damage));  // code 587 keeps it inside the table
            Line(0, c.m_flags & ITEM_COMPOSE_DAMAGE_PART ? RARITY : 1, 2441,
                 {Text(2382), damage, Num(w.f), Num(w.d)});
        }
        Cond(2473, {Text(t), Num(c.m_attribRank)});
        c.m_flags |= ITEM_COMPOSE_REQUIREMENT;
        // The line is closed at once, so that OnRequirement can call this for several attributes
        // and get a separate line, with its own condition, for each.
        EndLine();
    }

    void SkillLine(const Word& w, uint32_t skill, uint64_t rank, uint32_t kind);

    void Describe(const Word& w, uint32_t kind);
    void Compose();
    void Name(CArray<char16_t>* out, uint32_t quantity);
};

void Writer::SkillLine(const Word& w, uint32_t skill, uint64_t rank, uint32_t kind) {
    // Tested before anything is written, because the skill may come from the composer's stored
    // state and not from a row's checked argument.
    if (skill >= CONST_SKILLS) {
        Bad(w, "skill");
        return;
    }
    const ConstSkill* record = ConstSkillGet(skill);
    // This must precede the loop below, since Ranked works in the same m_args buffers that the
    // loop fills. A rank past the rank texts is passed as 0, so the name part then carries no
    // rank.
    if (kind == 4 && PartOpen(c.m_namePartB))
        SetPart(&c.m_namePartB, Ranked(record->nameTextId, rank < ITEM_NAME_RANKS ? uint32_t(rank) : 0));
    // The skill's own flags pick the condition. The first bit is preferred when both are set, and
    // a skill with neither gets no condition.
    if (record->flags & 0x10000)
        Cond(2481);
    else if (record->flags & 0x20000)
        Cond(2482);
    // The description's parameters 10-12 are the skill's three scaled
    // values, each as a number text.
    const uint32_t* pairs[3] = {record->scaleA, record->scaleB, record->scaleC};
    for (unsigned i = 0; i < 3; ++i)
        TextBuildCodedBuf(&c.m_args[i], TEXT_NUMBER,
                          {{TEXT_PARAM_NUM1, ItemNameSkillValue(rank, pairs[i][0], pairs[i][1])}});
    TextBuildCodedBuf(&c.m_scratch, record->descriptionTextId,
                      {{TEXT_PARAM_CODED1, c.m_args[0].Ptr()},
                       {TEXT_PARAM_CODED1 + 1, c.m_args[1].Ptr()},
                       {TEXT_PARAM_CODED3, c.m_args[2].Ptr()}});
    // Passing the description as a coded string keeps Segment from building over it, as it builds
    // buffers for text ids only. Its contents are in m_line before EndLine reuses m_scratch.
    Line(1, RARITY, TEXT_WRAP, {Coded(c.m_scratch.Ptr())});
    EndLine();
}

// ---------------------------------------------------------------- handlers

void RunOps(Writer& w, const Word& word, const Row& row, uint32_t) {
    Val v[ROW_OPS][OP_ARGS];
    if (w.ResolveOps(row, word, v))
        w.ExecOps(row, v);
}

// 5: a damage type past the table reads as text 3.
void OnDamageCond(Writer& w, const Word& word, const Row&, uint32_t) {
    Val damage = Text(TEXT_DAMAGE_NONE);
    // The one damage lookup that does not log: a type past the table keeps the default text, so
    // the condition is still written.
    if (word.d < CHAR_DAMAGE_TYPES)
        Writer::Damage(word.d, &damage);
    w.Cond(2476, {damage});
}

// 6: bit 31 makes it a requirement.
void OnLevelCond(Writer& w, const Word& word, const Row&, uint32_t) {
    // The same code gives either a condition on the current line or a line of its own in the last
    // group. Just the first form marks the list as holding a requirement.
    if (word.word & 0x80000000) {
        w.Cond(2473, {Text(2390), Num(word.d)});
        w.c.m_flags |= ITEM_COMPOSE_REQUIREMENT;
    } else {
        w.Line(2, 0, 2474, {Text(2389), Num(word.d)});
    }
}

// 7, 595: an upgrade's name part from an item attribute (bits 1-16); the
// kind it leaves tells the next word which part it writes.
void OnUpgrade(Writer& w, const Word& word, const Row&, uint32_t) {
    ItemNameComposer& c = w.c;
    // The upgrade word and the one behind it belong together. Dropping just the first would leave
    // the second to be described as if it were the item's own, so Compose is told to pass over the
    // next word it would have described.
    if (c.m_flags & ITEM_COMPOSE_SKIP_UPGRADES) {
        c.m_skipNext = true;
        return;
    }
    // Bit 0 chooses between the name parts and bit 17 chooses the attribute text. Low bits 0x0000B
    // give attribute 5 with bit 0 set, so part B is written and the next word gets kind 4.
    const uint32_t attribute = (word.word >> 1) & 0xFFFF;
    if (attribute >= ITEM_ATTRIBUTES) {
        w.Bad(word, "item attribute");
        return;
    }
    const uint32_t text = ConstItemGetAttribute(attribute);
    if (word.word & 0x20000) {
        // The first such word wins. On an item of the upgrade type the text is only stored, since
        // Name uses it as the whole name; on other items it becomes a line.
        if (!(c.m_flags & ITEM_COMPOSE_ATTRIB_TEXT)) {
            c.m_attribText = text;
            if (w.in.type != ITEM_TYPE_UPGRADE) {
                w.Line(1, RARITY, TEXT_ATTRIB_NAME, {Text(text)});
                w.EndLine();
            }
        }
        c.m_flags |= ITEM_COMPOSE_ATTRIB_TEXT;
        // No handler looks for kind 1, so the next word is described without writing a name part.
        // Kind 4 is what the part B handlers test for, and kind 2 is tested by OnDamageType.
        c.m_kindNext = 1;
    } else if (word.word & 1) {
        // An attribute without a text leaves the part to the next word.
        if (!(c.m_flags & ITEM_COMPOSE_UPGRADE_B) && text != TEXT_ID_NONE)
            w.SetPart(&c.m_namePartB, TextBuildCodedBufId(&c.m_scratch, text));
        // Set even when the attribute had no text, so a second upgrade of this side does not write
        // its attribute's text into the part. The kind is passed on in either case, which gives
        // the next word its chance to fill a part that is still empty.
        c.m_flags |= ITEM_COMPOSE_UPGRADE_B;
        c.m_kindNext = 4;
    } else {
        if (!(c.m_flags & ITEM_COMPOSE_UPGRADE_A) && text != TEXT_ID_NONE)
            w.SetPart(&c.m_namePartA, TextBuildCodedBufId(&c.m_scratch, text));
        c.m_flags |= ITEM_COMPOSE_UPGRADE_A;
        c.m_kindNext = 2;
    }
}

// 8: the creature kind, remembered for its slaying name.
void OnKind(Writer& w, const Word& word, const Row& row, uint32_t kind) {
    Val v[ROW_OPS][OP_ARGS];
    if (!w.ResolveOps(row, word, v))
        return;
    w.ExecOps(row, v);
    // Stored after the lookup has succeeded, so a kind from this handler lies inside the table.
    // OnSlaying picks it up two words later.
    w.c.m_skillOrKind = word.d;
    (void)kind;
}

// 11, 20: a requirement of an item type, when the type has a name.
void OnTypeCond(Writer& w, const Word& word, const Row& row, uint32_t) {
    uint32_t text;
    if (!Writer::TypeName(word.d, &text)) {
        w.Bad(word, "item type");
        return;
    }
    if (text == TEXT_ID_NONE)
        return;
    // The row's operation is not executed; it merely lends its text, 52124 for code 11 and 52125
    // for code 20.
    w.Cond(row.ops[0].text, {Text(text)});
    w.c.m_flags |= ITEM_COMPOSE_REQUIREMENT;
}

// 542, 543: with kind 4 the attribute (and its rank) is name part B.
void OnAttribPart(Writer& w, const Word& word, const Row& row, uint32_t kind) {
    Val v[ROW_OPS][OP_ARGS];
    // Besides preparing the row, this proves that word.d lies inside the attribute table, because
    // both rows use it as an attribute argument. The direct call to ConstAttribGetTextId below
    // rests on that.
    if (!w.ResolveOps(row, word, v))
        return;
    if (kind == 4 && w.PartOpen(w.c.m_namePartB))
        w.SetPart(&w.c.m_namePartB, w.Ranked(ConstAttribGetTextId(word.d), word.f));
    w.ExecOps(row, v);
}

// 546, 548: with kind 4 after a creature kind two words earlier in the
// group, its slaying name is name part B.
void OnSlaying(Writer& w, const Word& word, const Row& row, uint32_t kind) {
    Val v[ROW_OPS][OP_ARGS];
    if (!w.ResolveOps(row, word, v))
        return;
    // Kind 4 means that the word in between was an upgrade for part B, so the pattern is code 8,
    // then 7 or 595, then this word. The group test comes first and also keeps index - 2 from
    // falling below zero.
    if (kind == 4 && word.index >= word.groupBegin + 2 && ItemCodeGetId(w.in.code[word.index - 2]) == 8) {
        // A rejected code 8 word stores nothing, so the field may still hold the value of a code
        // 579 or the skill of a code 600. It therefore has to be tested again before it is used as
        // a kind.
        if (w.c.m_skillOrKind >= CHAR_KINDS) {
            w.Bad(word, "creature kind");
            return;
        }
        w.SetPart(&w.c.m_namePartB,
                  TextBuildCodedBufId(&w.c.m_scratch, ConstCharGetKindSlayingTextId(w.c.m_skillOrKind)));
    }
    w.ExecOps(row, v);
}

// 556, 572, 584: only the code's last word of the id is described.
void OnLast(Writer& w, const Word& word, const Row& row, uint32_t kind) {
    // When a later word repeats the id, the earlier one adds nothing, so the value shown is the
    // last one, in the place where the last one stands.
    if (!w.LaterHas(word, word.id))
        RunOps(w, word, row, kind);
}

// 570: the bonus of f = 1 heads the description.
void OnHeadBonus(Writer& w, const Word& word, const Row&, uint32_t) {
    w.Cond(2439, {Text(2376), Num(word.d)});
    if (word.f == 1)
        w.Line(0, 1, 2432, {Text(2392)});
    else
        w.Line(1, RARITY, 2432, {Text(2392)});
}

// 573: a range, or its value at the caller's level (0-20).
void OnRange(Writer& w, const Word& word, const Row&, uint32_t) {
    if (w.in.level) {
        // Level 20 gives d itself, and level 0 is taken as no level and shows the range. With f =
        // 25, d = 80 and level 10 the value is 25 + 10 * 55 / 20 = 25 + 27 = 52. Signed arithmetic
        // lets the range fall as well as rise.
        const int64_t f = word.f, d = word.d;
        w.Line(0, 1, 2438, {Text(2372), Num(f + int64_t(w.in.level) * (d - f) / 20)});
    } else {
        w.Line(0, 1, 2440, {Text(2372), Num(word.f), Num(word.d)});
    }
    w.Cond(51163);
}

// 577: with kind 4 the attribute is name part B.
void OnAttribBonus(Writer& w, const Word& word, const Row& row, uint32_t kind) {
    Val v[ROW_OPS][OP_ARGS];
    if (!w.ResolveOps(row, word, v))
        return;
    if (kind == 4)
        w.SetPart(&w.c.m_namePartB, TextBuildCodedBufId(&w.c.m_scratch, ConstAttribGetTextId(word.d)));
    w.ExecOps(row, v);
}

// 578: with kind 4 the skill is name part B; the line is code 579's.
void OnSkillBonus(Writer& w, const Word& word, const Row& row, uint32_t kind) {
    // The row reads the stored value and attribute, so code 579 must come before this word. After
    // a 579 with f = 3 and d = 5, the line shows attribute 5 with 3, under a condition naming the
    // skill. With no 579 before it, the attribute read is 0, from the reset.
    Val v[ROW_OPS][OP_ARGS];
    if (!w.ResolveOps(row, word, v))
        return;
    if (kind == 4 && w.PartOpen(w.c.m_namePartB))
        w.SetPart(&w.c.m_namePartB, w.Ranked(ConstSkillGet(word.e)->nameTextId, 0));
    w.ExecOps(row, v);
}

// 579: the value and attribute of code 578.
void OnStore(Writer& w, const Word& word, const Row&, uint32_t) {
    // The attribute is stored unchecked; the lookup of ATTR_STORED in code 578 tests it and
    // reports a bad one against that later word.
    w.c.m_skillOrKind = word.f;
    w.c.m_attribute = word.d;
}

// 584: the damage range, named after code 587's damage type.
void OnDamageRange(Writer& w, const Word& word, const Row&, uint32_t) {
    ItemNameComposer& c = w.c;
    // Returns before the flag below is cleared, so the damage part mark lasts until the word that
    // does write the line.
    if (w.LaterHas(word, word.id))
        return;
    // Depends on order: a code 587 word has to come earlier in the code for its damage type to
    // appear here.
    if (c.m_damage == CHAR_DAMAGE_TYPES) {
        w.Line(0, 1, 2440, {Text(2382), Num(word.f), Num(word.d)});
    } else {
        Val damage;
        ASSERT(Writer::Damage(c.m_damage, &damage));
        w.Line(0, c.m_flags & ITEM_COMPOSE_DAMAGE_PART ? RARITY : 1, 2441,
               {Text(2382), damage, Num(word.f), Num(word.d)});
    }
    // Once the range has been written in the rarity colour, later damage lines go back to colour
    // 1, unless another code 587 word sets the flag again.
    c.m_flags &= ~ITEM_COMPOSE_DAMAGE_PART;
}

// 585: a chance above 100.
void OnChance(Writer& w, const Word& word, const Row&, uint32_t) {
    // Shows just the excess: d = 120 gives 20, and d = 100 or less adds no line. The test also
    // keeps the unsigned subtraction from wrapping.
    if (word.d > 100)
        w.Line(1, 1, 2437, {Text(2380), Num(word.d - 100)});
}

// 587: the damage type; with kind 2 its name is name part A.
void OnDamageType(Writer& w, const Word& word, const Row&, uint32_t kind) {
    ItemNameComposer& c = w.c;
    if (word.d >= CHAR_DAMAGE_TYPES) {
        w.Bad(word, "damage type");
        return;
    }
    // Stored after the range check, because the damage lines of codes 584 and 634 later look this
    // value up and expect it inside the table.
    c.m_damage = word.d;
    if (kind == 2) {
        w.SetPart(&c.m_namePartA, TextBuildCodedBufId(&c.m_scratch, ConstCharGetDamageTextId(word.d)));
        // Set even if the name part was already taken or closed. It records that the damage type
        // came from an upgrade, which colours the damage line.
        c.m_flags |= ITEM_COMPOSE_DAMAGE_PART;
    }
    if (w.in.type == ITEM_TYPE_UPGRADE) {
        Val damage;
        Writer::Damage(word.d, &damage);
        w.Line(1, RARITY, 2443, {Text(2380), damage});
    }
}

// 589: the dye colour.
void OnColor(Writer& w, const Word& word, const Row&, uint32_t) {
    ItemNameComposer& c = w.c;
    if (word.d >= ITEM_COLORS) {
        w.Bad(word, "colour");
        return;
    }
    // Colour 0 means undyed and leaves both the line and the name alone.
    if (!word.d)
        return;
    const uint32_t text = ConstItemGetColor(word.d);
    // Colour 1 gets a line in addition to the name part; the other colours show in the name alone.
    if (word.d == 1)
        w.Line(0, 1, 2442, {Text(2378), Text(text)});
    if (w.PartOpen(c.m_namePartB)) {
        TextBuildCodedBufId(&c.m_args[0], text);
        w.SetPart(&c.m_namePartB,
                  TextBuildCodedBuf(&c.m_scratch, TEXT_WRAP, {{TEXT_PARAM_CODED1, c.m_args[0].Ptr()}}));
    }
    // Name consults this flag only when part B is filled, where it selects the dyed form of the
    // name text.
    c.m_flags |= ITEM_COMPOSE_DYED;
}

// 600: a skill, or the skill of a later code 601.
void OnSkill(Writer& w, const Word& word, const Row&, uint32_t kind) {
    // With a code 601 further on, this word just hands over the skill and writes nothing, so the
    // skill is not described twice. Otherwise it is described at rank 1.
    if (w.LaterHas(word, 601))
        w.c.m_skillOrKind = word.e;
    else
        w.SkillLine(word, word.e, 1, kind);
}

// 601: code 600's skill at a rank.
void OnSkillRank(Writer& w, const Word& word, const Row&, uint32_t kind) {
    // The word counts ranks from 0, so e = 0 is rank 1. The sum is made in 64 bits so that the
    // largest value does not wrap round to rank 0.
    w.SkillLine(word, w.c.m_skillOrKind, uint64_t(word.e) + 1, kind);
}

// 638: a skill and its rank in one word.
void OnSkillPacked(Writer& w, const Word& word, const Row&, uint32_t kind) {
    // The low 16 bits are the skill and the next two the rank less one. Bits 0x20005 give skill 5
    // at rank 3, and the rank runs from 1 to 4.
    w.SkillLine(word, word.word & 0xFFFF, ((word.e >> 16) & 3) + 1, kind);
}

// 603: the item type an upgrade applies to.
void OnUpgradeTarget(Writer& w, const Word& word, const Row&, uint32_t) {
    if (word.d >= ITEM_TYPES) {
        w.Bad(word, "item type");
        return;
    }
    const uint32_t text = ItemTypeGet(word.d).nameText;
    if (text == TEXT_ID_NONE)
        return;
    if (w.in.type == ITEM_TYPE_UPGRADE && (w.in.itemFlags & 0x4000000)) {
        // Segment writes no buffer for a coded argument, so the wrapped text in m_scratch reaches
        // the line intact.
        TextBuildCodedBufId(&w.c.m_args[3], text);
        w.Line(2, 0, 37404, {Coded(TextBuildCodedBuf(&w.c.m_scratch, 56363, {{TEXT_PARAM_CODED1, w.c.m_args[3].Ptr()}}))});
    } else {
        w.Line(2, 0, 37404, {Text(text)});
    }
}

// 606 (with the type line), 611: a note of the extra texts.
void OnExtraNote(Writer& w, const Word& word, const Row& row, uint32_t) {
    const bool tool = word.id == 606;
    if (tool && !(w.c.m_flags & ITEM_COMPOSE_TYPE_LINE))
        return;
    uint32_t text;
    // Code 606 starts three entries into the table, so its d = 0 is entry 3, while d = 0 of code
    // 611 is entry 0, which has no text and adds no line.
    if (!Writer::Extra(word.d + (tool ? 3 : 0), &text)) {
        w.Bad(word, "extra text");
        return;
    }
    if (text != TEXT_ID_NONE)
        w.Line(2, 0, text);
    (void)row;
}

// 609: for type 5 only.
void OnTypeNote(Writer& w, const Word& word, const Row&, uint32_t) {
    if (w.in.type != 5)
        return;
    uint32_t text;
    if (!Writer::Extra(word.d + 13, &text)) {
        w.Bad(word, "extra text");
        return;
    }
    w.Line(2, 0, 69415, {Text(text)});
}

// 615: an extra text with a number.
void OnExtraNumber(Writer& w, const Word& word, const Row&, uint32_t) {
    uint32_t text;
    if (!Writer::Extra(word.f + 2, &text)) {
        w.Bad(word, "extra text");
        return;
    }
    w.Line(2, 1, text, {Num(word.d)});
}

// 620, 621, 629, 646: the row's line once, or three times with the
// conditions of three, two and one.
void OnTriple(Writer& w, const Word& word, const Row& row, uint32_t) {
    Val v[ROW_OPS][OP_ARGS];
    if (!w.ResolveOps(row, word, v))
        return;
    // The row serves as data: the lookup has been made, but the line is written here since its
    // number depends on the item type.
    const Op& op = row.ops[0];
    const Val label = v[0][0];
    const int64_t value = v[0][1].num;
    // With a value of 5, types 4, 13 and 16 show one line with 5, type 7 one with 15 and type 19
    // one with 10. Any other type gets three lines, 15, 10 and 5, under conditions 51815, 51816
    // and 51817.
    switch (w.in.type) {
    case 4:
    case 13:
    case 16: w.Line(1, RARITY, op.text, {label, Num(value)}); return;
    case 7: w.Line(1, RARITY, op.text, {label, Num(3 * value)}); return;
    case 19: w.Line(1, RARITY, op.text, {label, Num(2 * value)}); return;
    default: break;
    }
    const uint32_t conds[3] = {51815, 51816, 51817};
    for (int64_t n = 3; n >= 1; --n) {
        w.Line(1, RARITY, op.text, {label, Num(n * value)});
        w.Cond(conds[3 - n]);
        // Ends the line inside the loop; otherwise the three texts and their conditions would run
        // together into one line. The other handlers that repeat a line do the same.
        w.EndLine();
    }
}

// 622, 623, 626, 627: the bonus once for each step of a condition.
void OnSteps(Writer& w, const Word& word, const Row& row, uint32_t) {
    // A 0 ends the shorter lists. HEALTH uses all four entries and has no such end, so the loop
    // also needs its bound of four.
    static constexpr uint32_t ODD[] = {1, 3, 5, 0}, FIRST[] = {1, 2, 3, 0}, HEALTH[] = {80, 60, 40, 20};
    const uint32_t* steps = word.id == 623 ? FIRST : word.id == 627 ? HEALTH : ODD;
    for (unsigned i = 0; i < 4 && steps[i]; ++i) {
        w.Line(1, RARITY, 2436, {Text(2372), Num(word.d)});
        // Code 627 has no operation in its row because its condition takes a label as well as the
        // number. The other three use the row's text with the step as its single argument.
        if (word.id == 627)
            w.Cond(2491, {Text(2386), Num(steps[i])});
        else
            w.Cond(row.ops[0].text, {Num(steps[i])});
        w.EndLine();
    }
}

// 624: the bonus once for each of four attributes.
void OnAttribSteps(Writer& w, const Word& word, const Row&, uint32_t) {
    for (uint32_t t : {2094, 2096, 2100, 2102}) {
        w.Line(1, RARITY, 2436, {Text(2372), Num(word.d)});
        w.Cond(2473, {Text(t), Num(word.f)});
        w.EndLine();
    }
}

// 625: the bonus once for each of four items of a type.
void OnTypeSteps(Writer& w, const Word& word, const Row&, uint32_t) {
    uint32_t text;
    if (!Writer::TypeName(word.f, &text)) {
        w.Bad(word, "item type");
        return;
    }
    if (text == TEXT_ID_NONE)
        return;
    // Produces four lines with the same bonus, whose conditions count from 1 to 4 items.
    for (uint32_t n = 1; n <= 4; ++n) {
        w.Line(1, RARITY, 2436, {Text(2372), Num(word.d)});
        w.Cond(52126, {Text(text), Num(n)});
        w.EndLine();
    }
}

// 631: two conditions, unless either is none (9).
void OnConditions(Writer& w, const Word& word, const Row&, uint32_t) {
    if (word.f == 9 || word.d == 9)
        return;
    Val first, second;
    // Both lookups come before the first write, since a failure of the second would otherwise
    // leave the first line standing alone.
    if (!Writer::Condition(word.f, &first) || !Writer::Condition(word.d, &second)) {
        w.Bad(word, "condition");
        return;
    }
    w.Cond(2482);
    w.Line(1, RARITY, 2471, {first});
    // Closes the first line so that its condition is not shared with the second, which is ended
    // later by the end of its group.
    w.EndLine();
    w.Cond(2482);
    w.Line(1, RARITY, 2471, {second});
}

// 632: an item description as a note.
void OnDescription(Writer& w, const Word& word, const Row&, uint32_t) {
    if (word.e >= ITEM_DESCRIPTIONS) {
        w.Bad(word, "item description");
        return;
    }
    w.Line(2, 0, ConstItemGetDescription(word.e));
}

// 634: the requirement line, once for each attribute of a group.
void OnRequirement(Writer& w, const Word& word, const Row&, uint32_t) {
    ItemNameComposer& c = w.c;
    const uint32_t restriction = c.m_attribRestrict;
    // The restriction was found by Compose before any word was described, so it does not matter
    // whether code 633 stands before or after this one. Without a 633 it equals CHAR_ATTRIBS, and
    // this word is then reported and adds nothing.
    if (restriction >= ATTRIB_GROUP_FIRST && restriction < CHAR_ATTRIBS) {
        const AttribGroup& group = s_attribGroup[restriction - ATTRIB_GROUP_FIRST];
        for (uint32_t i = 0; i < group.count; ++i)
            w.Requirement(word, group.text[i]);
    } else if (restriction < CHAR_ATTRIBS) {
        w.Requirement(word, ConstAttribGetTextId(restriction));
    } else {
        w.Bad(word, "attribute (restriction)");
        return;
    }
    // Cleared after the loop and not inside Requirement, so all lines of one group share the
    // colour that the damage part gave them.
    c.m_flags &= ~ITEM_COMPOSE_DAMAGE_PART;
}

// 636: for group 45, the bonus once for each of its attributes.
void OnRestrictedBonus(Writer& w, const Word& word, const Row& row, uint32_t kind) {
    ItemNameComposer& c = w.c;
    // Restrictions other than this group, including the remaining groups, go through the row,
    // which writes one line with the restriction's own attribute text.
    if (c.m_attribRestrict != ATTRIB_GROUP_FIRST) {
        RunOps(w, word, row, kind);
        return;
    }
    const AttribGroup& group = s_attribGroup[0];
    for (uint32_t i = 0; i < group.count; ++i) {
        w.Signed(0, 1, 2436, 2430, Text(2071), word.s);
        w.Cond(2473, {Text(group.text[i]), Num(c.m_attribRank)});
        c.m_flags |= ITEM_COMPOSE_REQUIREMENT;
        w.EndLine();
    }
}

// 640, 642, 643: a chance, for the restriction's attribute when there is one.
void OnRestrictedChance(Writer& w, const Word& word, const Row&, uint32_t) {
    ItemNameComposer& c = w.c;
    Val attribute = Text(56454);
    // The exact value CHAR_ATTRIBS means that no restriction was given and keeps the default text.
    // A larger value is a bad argument from code 633 and is reported.
    const bool none = c.m_attribRestrict == CHAR_ATTRIBS;
    if (!none && !Writer::Attr(c.m_attribRestrict, &attribute)) {
        w.Bad(word, "attribute (restriction)");
        return;
    }
    w.Cond(2439, {Text(2376), Num(word.d)});
    if (word.id == 643) {
        w.Line(1, RARITY, 2436, {attribute, Num(1)});
        return;
    }
    const Val label = Text(word.id == 640 ? 2375 : 2392);
    if (none)
        w.Line(1, RARITY, 56260, {label});
    else
        w.Line(1, RARITY, 2433, {label, attribute});
}

// 644: the attribute of a later code 542, if any.
void OnLaterAttrib(Writer& w, const Word& word, const Row&, uint32_t) {
    uint32_t arg = 0;
    Val attribute = Text(56454);
    // The default text stays when no code 542 follows. When one does, its attribute must be inside
    // the table or this word adds nothing.
    if (w.LaterHas(word, 542, &arg) && !Writer::Attr(arg, &attribute)) {
        w.Bad(word, "attribute");
        return;
    }
    w.Cond(2481);
    w.Line(1, RARITY, 2436, {attribute, Num(word.f)});
}

// 645: a condition, unless none (9).
void OnCondition(Writer& w, const Word& word, const Row&, uint32_t) {
    if (word.d == 9)
        return;
    Val condition;
    if (!Writer::Condition(word.d, &condition)) {
        w.Bad(word, "condition");
        return;
    }
    w.Cond(2481);
    w.Line(1, RARITY, 2471, {condition});
}

// ---------------------------------------------------------------- the code table

constexpr uint8_t G = RARITY;
// These shared operations keep rows that differ only in their condition to a single line. Changing
// one of them changes the text or argument of all rows that name it.
constexpr Op BONUS_F = Line(1, G, 2436, T(2372), F);
constexpr Op BONUS_F_2430 = Line(1, G, 2430, T(2372), F);
constexpr Op CHANCE_F = Line(1, G, 2437, T(2380), F);
constexpr Op HEALTH_F = Line(1, G, 2436, T(2383), F);
constexpr Op ENERGY_D = Line(1, G, 2436, T(2386), D);
constexpr Op ARMOR_F = Line(1, G, 2430, T(56143), F);
constexpr Op HEX = Cond(2492, T(2386), D);
constexpr Op ENCHANTED = Cond(2491, T(2386), D);

// The order of the rows has no effect, but ids must be unique, since a later row would replace an
// earlier one in the index. Code 633 has no row because Compose reads it ahead of the others.
constexpr Row s_rows[] = {
    {1, RunOps, {Cond(2473, ATTR_D, F), REQUIRE}},
    {3, RunOps, {Cond(2477)}},
    {4, RunOps, {Cond(2480)}},
    {5, OnDamageCond, {}},
    {6, OnLevelCond, {}},
    {7, OnUpgrade, {}},
    {8, OnKind, {Cond(2479, KIND_D)}},
    {9, RunOps, {Cond(2484)}},
    {10, RunOps, {Cond(2496)}},
    {11, OnTypeCond, {Cond(52124)}},
    {12, RunOps, {Cond(2489)}},
    {13, RunOps, {Cond(2495)}},
    {14, RunOps, {Cond(2483, ATTR_D, F), REQUIRE}},
    {15, RunOps, {Cond(27726, D)}},
    {16, RunOps, {Cond(31874, D)}},
    {17, RunOps, {Cond(2490)}},
    {18, RunOps, {Cond(52062)}},
    {19, RunOps, {Cond(52064)}},
    {20, OnTypeCond, {Cond(52125)}},
    {513, RunOps, {Cond(2484), BONUS_F_2430}},
    {514, RunOps, {Cond(2485), BONUS_F_2430}},
    {515, RunOps, {Line(1, G, 2431, T(2374), HUNDRED_MINUS_D)}},
    {516, RunOps, {Line(1, G, 2431, T(2375), HUNDRED_MINUS_D)}},
    {517, RunOps, {Line(1, G, 2431, T(2379), F)}},
    {518, RunOps, {Line(1, G, 2431, T(2380), F)}},
    {519, RunOps, {Cond(2439, T(2376), D), ARMOR_F}},
    {520, RunOps, {Cond(2487), ARMOR_F}},
    {521, RunOps, {Cond(2488), ARMOR_F}},
    {522, RunOps, {Cond(2490), ARMOR_F}},
    {523, RunOps, {Line(1, G, 2430, T(2383), F)}},
    {524, RunOps, {Line(1, G, 2430, T(2385), F)}},
    {525, RunOps, {Line(1, G, 2430, T(2386), F)}},
    {526, RunOps, {Line(1, G, 2430, T(2387), F)}},
    {527, RunOps, {Signed(1, G, 2436, 2430, T(2372), S)}},
    {528, RunOps, {BONUS_F}},
    {529, RunOps, {Cond(2476, DMG_D), BONUS_F}},
    {530, RunOps, {Cond(2477), BONUS_F}},
    {531, RunOps, {Cond(2477), BONUS_F}},
    {532, RunOps, {Cond(2479, KIND_D), BONUS_F}},
    {533, RunOps, {Cond(2480), BONUS_F}},
    {534, RunOps, {Cond(2480), BONUS_F}},
    {535, RunOps, {Cond(2484), BONUS_F}},
    {536, RunOps, {Cond(2485), BONUS_F}},
    {537, RunOps, {Cond(2487), BONUS_F}},
    {538, RunOps, {HEX, BONUS_F}},
    {539, RunOps, {ENCHANTED, BONUS_F}},
    {540, RunOps, {Cond(2488), BONUS_F}},
    {541, RunOps, {Line(1, G, 2437, T(2374), D)}},
    {542, OnAttribPart, {Cond(2482), Line(1, G, 2436, ATTR_D, F)}},
    {543, OnAttribPart, {Cond(2481), Line(1, G, 2436, ATTR_D, F)}},
    {544, RunOps, {Cond(2439, T(2376), D), Line(1, G, 2432, T(2375))}},
    {545, RunOps, {Cond(2439, T(2376), D), Line(1, G, 2433, T(2375), ATTR_F)}},
    {546, OnSlaying, {Signed(1, G, 2436, 2430, T(2382), S)}},
    {547, RunOps, {CHANCE_F}},
    {548, OnSlaying, {Signed(1, G, 2437, 2431, T(2382), S)}},
    {549, RunOps, {Cond(2478), CHANCE_F}},
    {550, RunOps, {Cond(2487), CHANCE_F}},
    {551, RunOps, {HEX, CHANCE_F}},
    {552, RunOps, {ENCHANTED, CHANCE_F}},
    {553, RunOps, {Cond(2488), CHANCE_F}},
    {554, RunOps, {Cond(2490), CHANCE_F}},
    {555, RunOps, {Line(1, G, 2466, F)}},
    {556, OnLast, {Signed(0, 1, 2436, 2430, T(2071), S)}},
    {557, RunOps, {HEALTH_F}},
    {558, RunOps, {Signed(1, G, 2436, 2430, T(2072), S)}},
    {559, RunOps, {Cond(2487), HEALTH_F}},
    {560, RunOps, {HEX, HEALTH_F}},
    {561, RunOps, {ENCHANTED, HEALTH_F}},
    {562, RunOps, {Cond(2488), HEALTH_F}},
    {563, RunOps, {Signed(1, G, 2436, 2430, T(2069), S)}},
    {564, RunOps, {ENERGY_D}},
    {565, RunOps, {Signed(1, G, 2436, 2430, T(2070), S)}},
    {566, RunOps, {Cond(2487), ENERGY_D}},
    {567, RunOps, {Cond(2488), ENERGY_D}},
    {568, RunOps, {Cond(2490), ENERGY_D}},
    {569, RunOps, {Cond(2439, T(2376), D), Line(1, G, 2433, T(2392), ATTR_F)}},
    {570, OnHeadBonus, {}},
    {571, RunOps, {Cond(2439, T(2376), F), Line(1, G, 2465)}},
    {572, OnLast, {Line(0, 1, 2438, T(2372), D)}},
    {573, OnRange, {}},
    {574, RunOps, {Line(1, G, 2437, T(2373), F)}},
    {575, RunOps, {Cond(2439, T(2376), D), Line(1, G, 2437, T(2373), F)}},
    {577, OnAttribBonus, {Cond(2497, F), Line(1, G, 2436, ATTR_D, ONE)}},
    {578, OnSkillBonus, {Cond(2494, SKILL_E), Line(1, G, 2436, ATTR_STORED, STORED_VALUE)}},
    {579, OnStore, {}},
    {580, RunOps, {Line(0, 1, 2464, D)}},
    {581, RunOps, {Line(1, 0, 2438, T(2377), E)}},
    {582, RunOps, {Cond(2481), Line(1, G, 2468, SKILL_E)}},
    {583, RunOps, {Cond(2481), Line(1, G, 2471, SKILL_E)}},
    {584, OnDamageRange, {}},
    {585, OnChance, {}},
    {587, OnDamageType, {}},
    {589, OnColor, {}},
    {593, RunOps, {Line(1, G, 2438, T(2384), F)}},
    {594, RunOps, {Line(1, G, 2438, T(2388), D)}},
    {595, OnUpgrade, {}},
    {596, RunOps, {Line(1, G, 2439, T(2391), F)}},
    {600, OnSkill, {}},
    {601, OnSkillRank, {}},
    {602, RunOps, {Cond(2439, T(2376), F), Line(1, G, 2467)}},
    {603, OnUpgradeTarget, {}},
    {606, OnExtraNote, {}},
    {607, RunOps, {Line(1, G, 2470)}},
    {608, RunOps, {Line(1, G, 2469)}},
    {609, OnTypeNote, {}},
    {610, RunOps, {Line(1, 1, 2505)}},
    {611, OnExtraNote, {}},
    {613, RunOps, {Signed(1, G, 2436, 2430, T(2071), S)}},
    {615, OnExtraNumber, {}},
    {619, RunOps, {Signed(1, G, 2436, 2430, T(56143), S)}},
    {620, OnTriple, {Line(1, G, 2436, T(2383), F)}},
    {621, OnTriple, {Line(1, G, 2436, T(2386), D)}},
    {622, OnSteps, {Cond(27726)}},
    {623, OnSteps, {Cond(31874)}},
    {624, OnAttribSteps, {}},
    {625, OnTypeSteps, {}},
    {626, OnSteps, {Cond(52063)}},
    {627, OnSteps, {}},
    {628, RunOps, {Cond(53730), Line(1, G, 2436, T(2372), D)}},
    {629, OnTriple, {Line(1, G, 53729, DMG_F, D)}},
    {631, OnConditions, {}},
    {632, OnDescription, {}},
    {634, OnRequirement, {}},
    {635, RunOps, {Line(0, 1, 2438, T(2372), D), RESTRICT}},
    {636, OnRestrictedBonus, {Signed(0, 1, 2436, 2430, T(2071), S), RESTRICT}},
    {637, RunOps, {Signed(0, 1, 2436, 2430, T(2069), S), RESTRICT}},
    {638, OnSkillPacked, {}},
    {639, RunOps, {Line(1, G, 2430, T(56143), D)}},
    {640, OnRestrictedChance, {}},
    {641, RunOps, {Signed(1, G, 2436, 2430, T(2372), S), RESTRICT}},
    {642, OnRestrictedChance, {}},
    {643, OnRestrictedChance, {}},
    {644, OnLaterAttrib, {}},
    {645, OnCondition, {}},
    {646, OnTriple, {Line(1, G, 53729, DMG_F, D)}},
    {649, RunOps, {Signed(1, G, 2436, 2430, T(2069), E_SIGNED)}},
};

// The row of each code id, null for the ids that describe nothing.
struct RowIndex {
    // Describe indexes this directly with the word's id, so the array has to cover every id that
    // ItemCodeGetId can return.
    const Row* rows[1024] = {};
};
constexpr RowIndex MakeRowIndex() {
    RowIndex index;
    // Evaluated at compile time, so a row with an id of 1024 or more stops the build. The stored
    // addresses point into s_rows, which has static storage.
    for (const Row& row : s_rows)
        index.rows[row.id] = &row;
    return index;
}
constexpr RowIndex s_rowIndex = MakeRowIndex();

// ---------------------------------------------------------------- composing

void Writer::Describe(const Word& word, uint32_t kind) {
    // An id without a row is passed over without a log message; only arguments past a table are
    // reported.
    if (const Row* row = s_rowIndex.rows[word.id])
        row->handler(*this, word, *row, kind);
}

// The order of the stages matters. The reset comes first because a composer is reused, the
// restriction is found before the words that need it, and the trailer follows the code so that its
// lines end up last in their groups.
void Writer::Compose() {
    // Reset.
    c.m_baseName = in.baseName;
    c.m_itemFlags = in.itemFlags;
    c.m_type = in.type;
    c.m_level = in.level;
    // The bound itself is the mark for no restriction. It fails the range tests, so a code that
    // needs a restriction reports its absence instead of showing attribute 0.
    c.m_attribRestrict = CHAR_ATTRIBS;
    c.m_attribRank = 0;
    c.m_colorCurr = 1;
    c.m_damage = CHAR_DAMAGE_TYPES;
    c.m_attribText = TEXT_ID_NONE;
    c.m_skillOrKind = 0;
    c.m_attribute = 0;
    c.m_lineGroup = 2;
    c.m_condList.Clear();
    c.m_namePartA.Clear();
    c.m_namePartB.Clear();
    c.m_line.Clear();
    for (CArray<char16_t>& group : c.m_groups)
        group.Clear();
    c.m_kindNext = 0;
    c.m_skipNext = false;
    c.m_logged = false;
    c.m_flags = 0;
    const uint32_t request = in.request;
    if (request & ITEM_NAME_WRAP_COLOR)
        c.m_flags |= ITEM_COMPOSE_WRAP;
    if (request & ITEM_NAME_REQUIRE_LINE)
        c.m_flags |= ITEM_COMPOSE_REQUIRE_LINE;
    if (request & ITEM_NAME_ALWAYS_QUANTITY)
        c.m_flags |= ITEM_COMPOSE_QUANTITY_FORM;
    if (request & ITEM_NAME_SKIP_UPGRADES)
        c.m_flags |= ITEM_COMPOSE_SKIP_UPGRADES;

    // Preamble: lines of the item's flags and type.
    if ((request & ITEM_NAME_PRICE) && in.price)
        c.m_flags |= ITEM_COMPOSE_PRICE;
    if (request & ITEM_NAME_TYPE_LINE)
        c.m_flags |= ITEM_COMPOSE_TYPE_LINE;
    const uint32_t flags = in.itemFlags, type = in.type;
    // Ends the line immediately, so preamble and trailer texts are separate lines and do not run
    // into those of the code.
    auto line = [&](uint32_t group, uint32_t color, uint32_t text) {
        Line(group, color, text);
        EndLine();
    };
    if (flags & 0x800000)
        line(1, RARITY, 2453);
    // True for bit 27 set with bit 26 clear; both set, or just bit 26, gives no line.
    if (((flags >> 26) & 3) == 2)
        line(2, RARITY, 55327);
    if ((flags & 0x2) && type && (flags & 0x4000))
        line(2, 1, 70534);
    if (request & ITEM_NAME_TYPE_NAME_LINE) {
        switch (type) {
        case 0:
        case 17: line(0, 1, 2461); break;
        case 8: line(0, 1, 2454); break;
        case 11:
            if (!(flags & 0x20100))
                line(0, 1, flags & 0x20 ? 2458 : 2457);
            break;
        case 21: line(0, 1, 2460); break;
        default: break;
        }
    }
    // An item of type 17 has its code passed over as a whole, while its preamble and trailer lines
    // are still written.
    if (type == 17)
        c.m_flags |= ITEM_COMPOSE_NO_CODE;
    if ((flags & 0x200000) && type != 5)
        line(2, 0, type == 32 ? 2451 : 2452);
    // A pass of its own, because words that use the restriction may stand before the 633. When
    // there are several, the last one counts.
    for (uint32_t i = 0; i < in.codeCount && in.code[i] < ITEM_CODE_TERMINATOR; ++i)
        if (ItemCodeGetId(in.code[i]) == 633) {
            c.m_attribRank = ItemCodeGetLowByte(in.code[i]);
            c.m_attribRestrict = ItemCodeGetArg(in.code[i]);
        }

    // The code, group by group.
    if (!(c.m_flags & ITEM_COMPOSE_NO_CODE)) {
        uint32_t begin = 0;
        for (uint32_t i = 0; i < in.codeCount; ++i) {
            const uint32_t word = in.code[i];
            // Words with bit 0x40000 are not described, but the test for the end of the group
            // further down still applies to them. They also leave a pending skip or kind in place
            // for the next word that is described.
            if (word < ITEM_CODE_TERMINATOR && !(word & 0x40000)) {
                if (c.m_skipNext) {
                    c.m_skipNext = false;
                    // The skipped word uses up the kind as well, so it cannot pass to the word
                    // after it.
                    c.m_kindNext = 0;
                } else {
                    const uint32_t kind = c.m_kindNext;
                    // Cleared before the word is described and not after, because OnUpgrade sets a
                    // new kind for the following word during the call.
                    c.m_kindNext = 0;
                    Describe({word, i, begin, ItemCodeGetId(word), ItemCodeGetArg(word), ItemCodeGetSignedArg(word),
                              ItemCodeGetLowByte(word), ItemCodeGetValue(word)},
                             kind);
                }
            }
            if (word & 0x80000) {
                // Words of one group add to the same line and condition list, so the line can be
                // closed only at the group's end. Handlers that write several lines close the
                // earlier ones themselves.
                EndLine();
                begin = i + 1;
            }
        }
        // Closes a last group whose final word carries no end bit; if everything is already
        // closed, the line is empty and nothing happens.
        EndLine();
    }

    // Trailer: value, price and type lines.
    if ((request & ITEM_NAME_VALUE_LINE) && in.unitValue && type != 20 && type != ITEM_TYPE_BAG && (flags & 1)) {
        // Multiplied in 64 bits and then capped at the largest 32-bit number, so a large stack
        // shows the cap and not a small wrapped amount. Type 20 is left out because its unit value
        // serves as its quantity, as ItemNameCompose passes it to Name.
        const uint64_t value = uint64_t(in.quantity) * in.unitValue;
        const char16_t* money = ItemFormatMoney(value > UINT32_MAX ? UINT32_MAX : uint32_t(value), 1);
        Line(2, 0, TEXT_MONEY_LINE, {Text(2393), Coded(money)});
        EndLine();
    }
    if (c.m_flags & ITEM_COMPOSE_PRICE) {
        Line(2, 8, TEXT_MONEY_LINE, {Text(71728), Coded(ItemFormatMoney(in.price, 1))});
        EndLine();
    }
    if (c.m_flags & ITEM_COMPOSE_TYPE_LINE) {
        // Here 0 stands for no line, so types outside the switch add nothing.
        uint32_t text = 0;
        switch (type) {
        case 0:
        case 17: text = 2462; break;
        case 8: text = 2455; break;
        case 10: text = 2456; break;
        case 14: text = 2459; break;
        case 31: text = 2463; break;
        case 33: text = 771; break;
        case 34: text = 770; break;
        default: break;
        }
        if (text)
            line(2, 0, text);
    }
}

// May run more than once after a single Compose, with different quantities, as it changes none of
// the stored results and uses just the work buffers.
void Writer::Name(CArray<char16_t>* out, uint32_t quantity) {
    out->Clear();
    const char16_t* base = c.m_baseName;
    // An upgrade with an attribute text is named by that text alone: the base name, the quantity,
    // the parts and the colour do not enter into it.
    if (in.type == ITEM_TYPE_UPGRADE && c.m_attribText != TEXT_ID_NONE) {
        Segment(out, TEXT_ATTRIB_NAME, {Text(c.m_attribText)});
    } else {
        const bool a = c.m_namePartA.Count(), b = c.m_namePartB.Count(), dyed = c.m_flags & ITEM_COMPOSE_DYED;
        // The request flag selects the texts with a number even for a quantity of 1.
        const bool plural = quantity > 1 || (c.m_flags & ITEM_COMPOSE_QUANTITY_FORM);
        uint32_t text = 0;
        // Every plural form has a text, down to 2357 for a plain name. In the singular, a name
        // without parts keeps 0 and the base name is used directly.
        if (plural)
            text = a && b ? (dyed ? 2360 : 2359) : a ? 2358 : b ? (dyed ? 2362 : 2361) : 2357;
        else if (a || b)
            text = a && b ? (dyed ? 2354 : 2353) : a ? 2352 : (dyed ? 2356 : 2355);
        if (text) {
            // Filled in the order the texts expect. A quantity of 5 with both parts and no dye
            // uses text 2359 with 5 as %num1% and base, A and B as %str1% to %str3%. If part A is
            // missing, part B moves up to %str2%.
            Val v[4];
            unsigned n = 0;
            if (plural)
                v[n++] = Num(quantity);
            v[n++] = Coded(base);
            if (a)
                v[n++] = Coded(c.m_namePartA.Ptr());
            if (b)
                v[n++] = Coded(c.m_namePartB.Ptr());
            Segment(out, text, v, n);
        } else {
            TextAppendCodedStrBuf(out, base);
        }
        if (c.m_flags & ITEM_COMPOSE_WRAP) {
            const uint32_t f = c.m_itemFlags;
            const uint32_t wrap = f & 0x10         ? (f & 0x10000000 ? 65820 : 2371)
                                  : f & 0x20000    ? 2368
                                  : f & 0x400000   ? 2370
                                  : c.m_flags & ITEM_COMPOSE_RARITY_USED ? 2367
                                                                         : 2365;
            // The name is an input to its own wrapping, so the result is built in the scratch
            // buffer and the two are swapped. Building straight into out would overwrite the text
            // being read.
            TextBuildCodedBuf(&c.m_scratch, wrap, {{TEXT_PARAM_CODED1, out->Ptr()}});
            std::swap(*out, c.m_scratch);
        }
    }
    if (c.m_flags & ITEM_COMPOSE_PRICE)
        TextAppendCodedBufId(out, TEXT_PRICE_SUFFIX);
}

}  // namespace ItemNameImpl

// Any of the three outputs may be null and is then not written; the composition runs regardless.
// The composer may be reused for another item, since each call resets it first.
void ItemNameCompose(ItemNameComposer* composer, const ItemNameInput& input, const ItemNameOutput& output) {
    using namespace ItemNameImpl;
    ASSERT(composer);
    ASSERT_TEXT(input.baseName && *input.baseName, "m_baseName");
    ASSERT(input.level <= 20);
    ASSERT(input.code || !input.codeCount);
    Writer writer(*composer, input);
    writer.Compose();
    // For type 20 the unit value takes the place of the stack size, so it decides between singular
    // and plural and is the number shown.
    if (output.nameWithQuantity)
        writer.Name(output.nameWithQuantity, input.type == 20 ? input.unitValue : input.quantity);
    if (output.singleName)
        writer.Name(output.singleName, 1);
    if (CArray<char16_t>* description = output.description) {
        description->Clear();
        for (const CArray<char16_t>& group : composer->m_groups) {
            // Empty groups are passed over so that they leave no doubled break. The groups appear
            // in index order, whatever order their lines were written in.
            if (!group.Count())
                continue;
            if (description->Count())
                TextAppendCodedBufId(description, TEXT_BREAK);
            TextAppendCodedStrBuf(description, group.Ptr());
        }
    }
}

// Interpolates linearly between low at attribute rank 0 and high at 15. Rank 1 maps to 0, rank 2
// to 8 and rank 3 to 15, so with low 10 and high 40 they give 10, 10 + 30 * 8 / 15 = 26, and 40.
// Higher ranks go on past high.
uint32_t ItemNameSkillValue(uint64_t rank, uint32_t low, uint32_t high) {
    // As ConstSkillScaleValue, in 64 bits: an item code's ranks run far
    // past the attribute ranks of the table.
    const uint64_t attribRank = rank ? (rank * 15 - 14) / 2 : 0;
    // The unsigned arguments are read as signed, so a negative bound keeps its sign and high may
    // lie below low: 30 and 10 at rank 3 give 30 - 20 = 10.
    const int64_t lo = int32_t(low), hi = int32_t(high);
    const float step = float((hi - lo) * int64_t(attribRank)) / 15.0f;
    const int64_t value = lo + int64_t(std::nearbyint(step));
    // A falling scale at a high rank drops below zero and is cut to 0; a rising one is cut to the
    // 32-bit maximum, so the conversion does not wrap.
    return value < 0 ? 0 : value > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(value);
}

bool ItemNameUpgradeFlagsFit(uint32_t componentFlags, uint32_t baseFlags, uint32_t typeBits) {
    // Keeps the three kind bits of the component. The switch matches exact values, so a component
    // with two of them set fits nothing.
    const uint32_t kind = componentFlags & (0x4000000 | 0x100000 | 0x10000);
    switch (kind) {
    // Needs both the base's own flag and bit 6 of typeBits; either one alone is not enough.
    case 0x4000000: return (baseFlags & 0x8000000) && (typeBits & (1u << 6));
    case 0x10000:
        // Refuses a base that has 0x40 and 0x2 set with 0x400 clear, or one with 0x4000. A base
        // with flags 0x442 passes the first test because 0x400 is set, and bit 7 of typeBits then
        // decides.
        if ((baseFlags & 0x442) == 0x42 || (baseFlags & 0x4000))
            return false;
        return typeBits & (1u << 7);
    case 0x100000:
        // Bit 9 of typeBits demands 0x400 on the base, and 0x8000 on the base refuses in any case.
        // Passing these is not yet a fit: bit 8 must be set as well.
        if (((typeBits & (1u << 9)) && !(baseFlags & 0x400)) || (baseFlags & 0x8000))
            return false;
        return typeBits & (1u << 8);
    default: return false;  // none, or more than one
    }
}
