// Every game module's messages between the client and the local game
// server, whose tables are its own transcription (tools/gameserver): every
// message the client sends is sent by its sender with distinct values and
// must reach the server as those values; every message the server sends
// must reach the client's handler with the arguments of its dispatch. The
// expected arguments are worked out here, from the server's field lists
// and the values sent, by the rules of the dispatch, so a misreading in
// either table shows as a difference.
#include "qv/net/gamemsg.h"
#include "qv/download/download.h"

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/calllog.h"
#include "engine/agent/agentint.h"
#include "engine/text/text.h"
#include "net/msg/msgdef.h"
#include "qv/account/accountmsggen.h"
#include "qv/agentview/avmannequin.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charskill.h"
#include "qv/cinematic/cinestmt.h"
#include "qv/gadget/gadgetcli.h"
#include "qv/gadget/gadgetmsg.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemmsg.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/pref/pref.h"

// Each module's invoker takes a message id and the sender's arguments, one machine word apiece
// with pointers cast to words. It returns true if it sent the message, so a caller can offer an id
// to one module after another until one accepts it.
bool CharMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool ItemMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool TradeMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool MissionMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool PartyMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool GuildMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool AccountMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool CinematicMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool GadgetMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool AgentMsgSendTestInvoke(uint32_t id, const uintptr_t* w);
bool CommMsgSendTestInvoke(uint32_t id, const uintptr_t* w);

namespace {

// ---- arguments as the call log keeps them

struct Arg {
    // The tag selects which one of the other members counts. The builders below fill only that
    // member and leave the rest at their defaults, so the defaulted comparison comes down to the
    // tag and the value.
    uint8_t tag = 0;
    uint32_t word = 0;
    std::u16string text;
    std::vector<uint8_t> bytes;
    bool operator==(const Arg&) const = default;
};
using Args = std::vector<Arg>;

// Floats go through here too, as their 32 bits. They are therefore compared bit for bit, without
// any tolerance.
Arg W(uint32_t v) {
    Arg a;
    a.tag = CALLLOG_ARG_WORD;
    a.word = v;
    return a;
}
Arg T(const std::u16string& t) {
    Arg a;
    a.tag = CALLLOG_ARG_TEXT;
    a.text = t;
    return a;
}
// A null pointer has its own tag, so it differs from the word 0 and from an empty text.
Arg Null() {
    Arg a;
    a.tag = CALLLOG_ARG_NULL;
    return a;
}
Arg B(const std::vector<uint8_t>& b) {
    Arg a;
    a.tag = CALLLOG_ARG_BYTES;
    a.bytes = b;
    return a;
}
// Lays the words out little-endian, as a logged block of words holds them: {1, 0x10203} becomes 01
// 00 00 00 03 02 01 00.
Arg Words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> b(4 * words.size());
    for (size_t i = 0; i < words.size(); ++i)
        ByteStoreLe32(b.data() + 4 * i, words[i]);
    return B(b);
}

// For messages of failed checks. Byte arguments show only their length, so two different blocks of
// one size print alike; whoever compares by this text must compare the arguments themselves as
// well.
std::string Show(const Args& args) {
    std::string s;
    for (const Arg& a : args) {
        if (a.tag == CALLLOG_ARG_WORD)
            s += "w" + std::to_string(a.word) + " ";
        else if (a.tag == CALLLOG_ARG_TEXT)
            s += "t'" + std::string(a.text.begin(), a.text.end()) + "' ";
        else if (a.tag == CALLLOG_ARG_NULL)
            s += "null ";
        else
            s += "b" + std::to_string(a.bytes.size()) + " ";
    }
    return s;
}

// Decodes one log entry. Each argument is a tag byte and its content: a word has four bytes, a
// text its unit count and the units, null nothing, and bytes their length and the data. The loop
// also ends on a read error, so a short entry cannot keep it going.
Args Logged(const CallLogEntry* e) {
    Args out;
    CByteReader r(e->data, e->bytes);
    while (r.Offset() < e->bytes && !r.Error()) {
        const uint8_t tag = r.U8();
        if (tag == CALLLOG_ARG_WORD) {
            out.push_back(W(r.U32()));
        } else if (tag == CALLLOG_ARG_TEXT) {
            const uint32_t n = r.U32();
            std::u16string t;
            for (uint32_t i = 0; i < n; ++i)
                t.push_back(char16_t(r.U16()));
            out.push_back(T(t));
        } else if (tag == CALLLOG_ARG_NULL) {
            out.push_back(Null());
        } else {
            std::vector<uint8_t> b(r.U32());
            r.Read(b.data(), b.size());
            out.push_back(B(b));
        }
    }
    return out;
}

// ---- the server's field lists: values, record layout, default arguments

// One field of the message as the tables number them: a count and its
// elements are one.
struct Group {
    const MprField* field;  // the count for a count and its elements
    size_t value;           // index of its (first) value
};

// Fields and values run in step, so one walk serves both. For a word, a count, its elements and an
// integer this gives three groups with the values 0, 1 and 3. Value indices count from the field
// at first, and the groups point into the caller's field list, which must outlive them.
std::vector<Group> Groups(const std::vector<MprField>& fields, size_t first, size_t end) {
    std::vector<Group> out;
    size_t v = 0;
    for (size_t i = first; i < end; ++i, ++v) {
        out.push_back({&fields[i], v});
        if (fields[i].kind == MPR_COUNT) {
            ++i;
            ++v;
        } else if (fields[i].kind == MPR_STRUCT) {
            // The fields after a struct describe its items and are no groups of the message, so
            // the list ends here.
            break;
        }
    }
    return out;
}

// The state behind every generated value. A test sets it before it generates anything, so each run
// sends the same messages; one more call to Next anywhere changes all the values after it.
uint32_t g_seed;

// A linear congruential step. The lowest bit of such a state merely alternates between 0 and 1, so
// it is shifted out, which leaves a number of 31 bits.
uint32_t Next() {
    g_seed = g_seed * 1103515245u + 12345u;
    return (g_seed >> 1) & 0x7FFFFFFF;
}

// The floats run from 0.5 to 3999.5 in whole steps. All of them are finite, nonzero and exact in a
// float, so they can be compared by their bits after the trip.
std::vector<uint8_t> FloatBytes(unsigned n) {
    std::vector<uint8_t> b(4 * n);
    for (unsigned k = 0; k < n; ++k) {
        const float f = float(Next() % 4000) + 0.5f;
        std::memcpy(&b[4 * k], &f, 4);
    }
    return b;
}

// Makes one value for each field from first on. A struct takes the rest of the list for its items,
// whose values are made by the recursive call and nested in the struct's value. The element count
// is carried from a count field to the bytes that follow it.
std::vector<MprValue> MakeValues(const std::vector<MprField>& fields, size_t first) {
    std::vector<MprValue> out;
    uint32_t countElements = 0;
    for (size_t i = first; i < fields.size(); ++i) {
        const MprField& f = fields[i];
        MprValue v;
        switch (f.kind) {
        case MPR_WORD:
            // Odd, and so never zero: a field that was dropped or left cleared shows up as a
            // difference. The sentinel of the fixture below also relies on this, since its mark is
            // even.
            v.word = Next() | 1;
            break;
        case MPR_FLOAT: {
            const std::vector<uint8_t> b = FloatBytes(1);
            v.word = ByteLoadLe32(b.data());
            break;
        }
        case MPR_VEC2:
        case MPR_VEC3:
            v.bytes = FloatBytes(f.kind == MPR_VEC3 ? 3 : 2);
            break;
        case MPR_INT:
            // Cuts the number to the field's width: 0xFF for one byte, 0xFFFF for two. Four bytes
            // need their own case because shifting a 32-bit number by 32 is undefined. Bit 0
            // passes each of these masks, so the value stays odd.
            v.word = (Next() | 1) & (f.size == 4 ? 0x7FFFFFFFu : (1u << (8 * f.size)) - 1);
            if (!v.word)
                v.word = 1;
            break;
        case MPR_BYTES:
            for (uint32_t k = 0; k < f.size; ++k)
                v.bytes.push_back(uint8_t(Next()));
            break;
        case MPR_STRING:
            // Two to seven letters, but at most one less than the room, which leaves space for the
            // terminator: a room of 6 takes five at most.
            for (uint32_t k = 0, n = std::min<uint32_t>(f.size - 1, 2 + Next() % 6); k < n; ++k)
                v.text.push_back(char16_t(u'a' + Next() % 26));
            break;
        case MPR_COUNT:
            countElements = std::min<uint32_t>(f.size, 1 + Next() % 4);
            v.word = countElements;
            break;
        case MPR_VAR_BYTES:
            // The count field just before holds the element size as a shift: 3 elements with a
            // shift of 2 make 12 bytes.
            for (uint32_t k = 0; k < countElements << fields[i - 1].shift; ++k)
                v.bytes.push_back(uint8_t(Next()));
            break;
        case MPR_STRUCT: {
            // Two items show whether the step from one item to the next is right; a room for one
            // item gets one.
            const uint32_t items = std::min<uint32_t>(f.size, 2);
            v.word = items;
            for (uint32_t k = 0; k < items; ++k)
                v.items.push_back(MakeValues(fields, i + 1));
            out.push_back(v);
            // The recursive calls have used up the remaining fields, so going on would generate
            // the item's fields a second time at the top level.
            return out;
        }
        default:
            ADD_FAILURE() << "kind " << int(f.kind);
        }
        out.push_back(v);
    }
    return out;
}

// The bytes of one item as records hold it.
void ItemRecord(const std::vector<MprField>& fields, size_t first, const std::vector<MprValue>& values,
                std::vector<uint8_t>* out) {
    // Fields and values advance together, and a count moves both on by one more, as in Groups. The
    // result is appended to out, so calls for several items pack them one behind the other.
    size_t v = 0;
    for (size_t i = first; i < fields.size(); ++i, ++v) {
        const MprField& f = fields[i];
        const MprValue& val = values[v];
        std::vector<uint8_t> b;
        switch (f.kind) {
        case MPR_WORD:
        case MPR_FLOAT:
        case MPR_INT:
            // Records widen integers to a full word, whatever their size in the message: a
            // one-byte field still takes four bytes here.
            b.resize(4);
            ByteStoreLe32(b.data(), val.word);
            break;
        case MPR_VEC2:
        case MPR_VEC3:
        case MPR_BYTES:
            b = val.bytes;
            break;
        case MPR_STRING:
            // The string takes its whole room, and the resize has zeroed everything behind the
            // text, the terminator included.
            b.resize(2 * f.size);
            for (size_t k = 0; k < val.text.size(); ++k)
                ByteStoreLe16(&b[2 * k], val.text[k]);
            break;
        case MPR_COUNT: {
            // A count word, then room for the most elements the field allows: a size of 8 with a
            // shift of 2 gives 4 + 32 = 36 bytes. Only the elements present are copied, and the
            // rest stays zero.
            b.resize(4 + (size_t(f.size) << f.shift));
            ByteStoreLe32(b.data(), val.word);
            std::copy(values[v + 1].bytes.begin(), values[v + 1].bytes.end(), b.begin() + 4);
            ++i;
            ++v;
            break;
        }
        default:
            ADD_FAILURE() << "kind " << int(f.kind) << " in an item";
        }
        out->insert(out->end(), b.begin(), b.end());
    }
}

// The arguments of each field by the default rule.
std::vector<Args> DefaultArgs(const std::vector<MprField>& fields,
                              const std::vector<MprValue>& values) {
    // The default rule passes a number as one word, a vector as one word per coordinate, and a
    // text or byte block as one argument. Counted fields and structs become two arguments: the
    // count, then the data. One entry is kept per group, so that Shapes can pick groups by number
    // before Cat joins them.
    std::vector<Args> out;
    for (const Group& g : Groups(fields, 0, fields.size())) {
        const MprValue& v = values[g.value];
        Args a;
        switch (g.field->kind) {
        case MPR_WORD:
        case MPR_FLOAT:
        case MPR_INT:
            a.push_back(W(v.word));
            break;
        case MPR_VEC2:
        case MPR_VEC3:
            for (size_t k = 0; k < v.bytes.size(); k += 4)
                a.push_back(W(ByteLoadLe32(&v.bytes[k])));
            break;
        case MPR_BYTES:
            a.push_back(B(v.bytes));
            break;
        case MPR_STRING:
            a.push_back(T(v.text));
            break;
        case MPR_COUNT:
            a.push_back(W(v.word));
            // Just the elements that were sent, without the unused rest of the room; RecordArgs
            // cuts its side to the same length.
            a.push_back(B(values[g.value + 1].bytes));
            break;
        case MPR_STRUCT: {
            a.push_back(W(v.word));
            std::vector<uint8_t> items;
            // The group points into this same field list, so the difference is the struct's index
            // and the item's fields start one after it.
            const size_t at = size_t(g.field - fields.data());
            for (const std::vector<MprValue>& item : v.items)
                ItemRecord(fields, at + 1, item, &items);
            a.push_back(B(items));
            break;
        }
        default:
            break;
        }
        out.push_back(a);
    }
    return out;
}

// Drops the borders between the groups, which gives the flat argument list that a log entry
// decodes to.
Args Cat(const std::vector<Args>& groups) {
    Args out;
    for (const Args& g : groups)
        out.insert(out.end(), g.begin(), g.end());
    return out;
}

// A record read back by the field list (what a record handler received).
std::vector<Args> RecordArgs(const std::vector<MprField>& fields, const std::vector<uint8_t>& rec) {
    // Yields the same groups as DefaultArgs, but reads them from the bytes a handler was given.
    // Both sides can then be joined with Cat and compared argument by argument.
    std::vector<Args> out;
    CByteReader r(rec.data(), rec.size());
    r.U32();  // the id
    for (size_t i = 0; i < fields.size(); ++i) {
        const MprField& f = fields[i];
        Args a;
        switch (f.kind) {
        case MPR_WORD:
        case MPR_FLOAT:
        case MPR_INT:
            a.push_back(W(r.U32()));
            break;
        case MPR_VEC2:
        case MPR_VEC3:
            for (int k = 0; k < (f.kind == MPR_VEC3 ? 3 : 2); ++k)
                a.push_back(W(r.U32()));
            break;
        case MPR_BYTES: {
            std::vector<uint8_t> b(f.size);
            r.Read(b.data(), b.size());
            a.push_back(B(b));
            break;
        }
        case MPR_STRING: {
            std::u16string t;
            bool end = false;
            // Reads the whole room even after the terminator, because the next field begins behind
            // the room and not behind the text. Units after the first zero are skipped.
            for (uint32_t k = 0; k < f.size; ++k) {
                const char16_t c = char16_t(r.U16());
                end = end || !c;
                if (!end)
                    t.push_back(c);
            }
            a.push_back(T(t));
            break;
        }
        case MPR_COUNT: {
            const uint32_t n = r.U32();
            std::vector<uint8_t> room(size_t(f.size) << f.shift);
            r.Read(room.data(), room.size());
            // Keeps only the counted elements. The smaller of the two sizes is taken, so a wrong
            // count in the record cannot stretch the data beyond its room with zeros; it shows up
            // as a difference instead.
            room.resize(std::min(room.size(), size_t(n) << f.shift));
            a.push_back(W(n));
            a.push_back(B(room));
            ++i;
            break;
        }
        case MPR_STRUCT: {
            const uint32_t n = r.U32();
            size_t itemBytes = 0;
            std::vector<uint8_t> probe;
            // Only the size of this item matters, not its values. Making it does draw numbers from
            // Next, so reading a record with a struct changes the values generated for later
            // messages, though in the same way on each run.
            std::vector<MprValue> zero = MakeValues(fields, i + 1);
            ItemRecord(fields, i + 1, zero, &probe);
            itemBytes = probe.size();
            // Reads the items present and leaves the rest of the room alone. Nothing follows a
            // struct in a record, so the reader need not stand at any particular place afterwards.
            std::vector<uint8_t> items(n * itemBytes);
            r.Read(items.data(), items.size());
            a.push_back(W(n));
            a.push_back(B(items));
            i = fields.size();
            break;
        }
        default:
            break;
        }
        out.push_back(a);
    }
    return out;
}

// Uses at(), so a group with too few arguments throws instead of reading past its end.
uint32_t Word(const Args& g, size_t k = 0) {
    return g.at(k).word;
}

// {x, y, plane, 0} from a vec2 group and the plane's group.
Arg Pos(const Args& xy, const Args& plane) {
    // The plane is a field of its own in the message but the third word of the position, and the
    // fourth word is always 0.
    return Words({Word(xy, 0), Word(xy, 1), Word(plane), 0});
}

// Both ends are included and count from 1: (g, 2, 4) takes g[1], g[2] and g[3]. Only the first
// word of each group is used, so this suits runs of plain numbers.
std::vector<uint32_t> GroupWords(const std::vector<Args>& g, size_t first, size_t last) {
    std::vector<uint32_t> out;
    for (size_t i = first; i <= last; ++i)
        out.push_back(Word(g[i - 1]));
    return out;
}

// Elements of a counted field, first n of them, zero-filled past the data.
Arg Elements(const Args& g, uint32_t n, uint32_t bytes) {
    std::vector<uint8_t> b = g.at(1).bytes;
    // Cuts or extends as needed: one element of 4 bytes asked for as three gives 12 bytes, of
    // which the last 8 are zero.
    b.resize(size_t(n) * bytes, 0);
    return B(b);
}

// The arguments of the dispatch procedures that do not follow the rule, by
// message id, from the groups of fields (numbered from 1 as in the tables)
// and the values.
using Shape = std::function<Args(const std::vector<Args>& g, const std::vector<MprValue>& v)>;

// Builds the table of exceptions to the default rule. The functions outlive this call, so they
// hold the small helpers by copy, and each reads only the groups and values it is handed. A
// message without an entry here follows DefaultArgs.
std::map<uint32_t, Shape> Shapes() {
    std::map<uint32_t, Shape> s;
    // Turns the field numbers of the tables, which start at 1, into indices; a number beyond the
    // groups throws.
    auto G = [](const std::vector<Args>& g, size_t i) -> const Args& { return g.at(i - 1); };
    // For dispatches that give the length in bytes where the message counts 4-byte elements: 3
    // elements are passed as 12.
    auto byteCounted = [G](size_t i) {
        return [G, i](const std::vector<Args>& g, const std::vector<MprValue>&) {
            return Args{W(Word(G(g, i)) * 4), G(g, i).at(1)};
        };
    };
    auto positionBetween = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], Pos(G(g, 2), G(g, 3)), G(g, 4)[0]};
    };
    // One counted array holds three equal ones in a row. Seven elements give 7 / 3 = 2 for each:
    // bytes 0 to 7, 8 to 15 and 16 to 23, while the seventh element is left out.
    s[59] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        const uint32_t third = Word(G(g, 2)) / 3;
        const std::vector<uint8_t>& e = G(g, 2)[1].bytes;
        Args a{G(g, 1)[0], W(third)};
        for (uint32_t k = 0; k < 3; ++k)
            a.push_back(B(std::vector<uint8_t>(e.begin() + 12 * third * 0 + 4 * third * k,
                                               e.begin() + 4 * third * (k + 1))));
        return a;
    };
    s[71] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], G(g, 2)[0], Pos(G(g, 3), G(g, 4))};
    };
    s[73] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        Args a{G(g, 1)[0], Pos(G(g, 2), G(g, 3))};
        for (size_t i = 4; i <= 9; ++i)
            a.push_back(G(g, i)[0]);
        return a;
    };
    s[75] = byteCounted(1);
    s[212] = byteCounted(1);
    s[251] = byteCounted(1);
    s[77] = s[81] = s[83] = positionBetween;
    // Groups 2 to 8 make a block of eight words, not seven: a 0 stands between group 7 and group
    // 8.
    s[86] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        std::vector<uint32_t> block = GroupWords(g, 2, 7);
        block.push_back(0);
        block.push_back(Word(G(g, 8)));
        return Args{G(g, 1)[0], Words(block), G(g, 9)[0]};
    };
    s[89] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        const uint32_t appearance = Word(G(g, 3));
        // Slot 3 of the appearance word: 4 bits from bit 20.
        return Args{G(g, 1)[0], G(g, 2)[0],
                    Words({0, 0, 0, appearance, Word(G(g, 5)), (appearance >> 20) & 0xF,
                           Word(G(g, 4)), 0}),
                    G(g, 7)[0]};
    };
    // The last two arguments change places against the order of the message.
    s[95] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], G(g, 3)[0], G(g, 2)[0]};
    };
    s[96] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 2)[0], G(g, 3)[0], G(g, 1)[0]};
    };
    s[102] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], Pos(G(g, 2), G(g, 3))};
    };
    s[103] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{Pos(G(g, 1), G(g, 2))};
    };
    s[109] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], Words(GroupWords(g, 2, 3))};
    };
    s[110] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], Words(GroupWords(g, 2, 10))};
    };
    // Has the twelve arguments of 116 below, with constants for what this message does not carry:
    // the ninth word is 0, both five-word blocks are zero and the last argument is null.
    s[115] = [](const std::vector<Args>& g, const std::vector<MprValue>&) {
        Args a;
        for (uint32_t w : GroupWords(g, 1, 8))
            a.push_back(W(w));
        a.push_back(W(0));
        a.push_back(Words({0, 0, 0, 0, 0}));
        a.push_back(Words({0, 0, 0, 0, 0}));
        a.push_back(Null());
        return a;
    };
    s[116] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        Args a;
        for (uint32_t w : GroupWords(g, 1, 9))
            a.push_back(W(w));
        a.push_back(Words(GroupWords(g, 10, 14)));
        a.push_back(Words(GroupWords(g, 15, 19)));
        a.push_back(G(g, 20)[0]);
        return a;
    };
    // Each item of five numbers a, b, c, d, e spreads over 30 words: a goes to word 0, b to 3, c
    // to 5 and d to 6. Word 2 is the constant 20, word 8 is 2 when e is nonzero, and all others
    // stay 0. Two items thus give 60 words.
    s[120] = [G](const std::vector<Args>& g, const std::vector<MprValue>& v) {
        const MprValue& items = v.at(1);
        std::vector<uint32_t> words;
        for (const std::vector<MprValue>& item : items.items) {
            std::vector<uint32_t> r(30, 0);
            r[0] = item[0].word;
            r[2] = 20;
            r[3] = item[1].word;
            r[5] = item[2].word;
            r[6] = item[3].word;
            r[8] = item[4].word ? 2 : 0;
            words.insert(words.end(), r.begin(), r.end());
        }
        return Args{G(g, 1)[0], W(uint32_t(items.items.size())), Words(words)};
    };
    s[126] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], G(g, 2)[0], G(g, 3)[0], G(g, 4)[0]};
    };
    s[131] = [](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{Words(GroupWords(g, 1, 3))};
    };
    s[135] = [](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{W(Word(g[0])), W(Word(g[1])), W(Word(g[2])), Words(GroupWords(g, 4, 8)),
                    Words(GroupWords(g, 9, 13)), Words(GroupWords(g, 14, 18))};
    };
    s[137] = [G](const std::vector<Args>& g, const std::vector<MprValue>& v) {
        return Args{G(g, 1)[0], B(v.at(1).bytes), B(v.at(2).bytes)};
    };
    s[139] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{Words(GroupWords(g, 1, 2)), G(g, 3)[0]};
    };
    s[140] = [](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{Words(GroupWords(g, 1, 2))};
    };
    s[141] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], Pos(G(g, 2), G(g, 3)), G(g, 4)[0], G(g, 5)[0], G(g, 6)[0],
                    G(g, 7)[0]};
    };
    // Splits a word into two signed halves, x low and y high. The cast through int16_t extends the
    // sign: 0x0002FFFF gives -1 and 2, and 0xFFFC0003 gives 3 and -4.
    auto knot = [](uint32_t w) {
        return std::vector<uint32_t>{uint32_t(int32_t(int16_t(w & 0xFFFF))),
                                     uint32_t(int32_t(int16_t(w >> 16)))};
    };
    // The count goes on in knots, while the data doubles, since each packed word becomes two: 2
    // knots arrive as 8 bytes and are passed as 16.
    s[146] = [G, knot](const std::vector<Args>& g, const std::vector<MprValue>&) {
        const Args& k = G(g, 3);
        std::vector<uint32_t> words;
        for (size_t i = 0; i < k[1].bytes.size(); i += 4) {
            const std::vector<uint32_t> p = knot(ByteLoadLe32(&k[1].bytes[i]));
            words.insert(words.end(), p.begin(), p.end());
        }
        return Args{G(g, 1)[0], G(g, 2)[0], k[0], Words(words)};
    };
    s[147] = [G, knot](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{Words(knot(Word(G(g, 1)))), G(g, 2)[0]};
    };
    // Five counted arrays, each passed as its length in bytes and its data.
    s[149] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        Args a;
        for (size_t i = 1; i <= 5; ++i) {
            a.push_back(W(Word(G(g, i)) * 4));
            a.push_back(G(g, i)[1]);
        }
        return a;
    };
    s[159] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], G(g, 2)[0], G(g, 4)[0], G(g, 3)[0]};
    };
    // The third argument is a constant 0 that the message does not contain.
    s[160] = s[163] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], G(g, 2)[0], W(0), G(g, 3)[0]};
    };
    s[162] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{Pos(G(g, 1), G(g, 2)), G(g, 3)[0], G(g, 4)[0], G(g, 5)[0], G(g, 6)[0]};
    };
    s[165] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], Pos(G(g, 2), G(g, 3)), G(g, 4)[0], G(g, 5)[0], G(g, 6)[0],
                    G(g, 7)[0]};
    };
    s[169] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{Pos(G(g, 1), G(g, 2)), G(g, 3)[0]};
    };
    s[193] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], G(g, 4)[0], G(g, 2)[0], G(g, 5)[0], G(g, 3)[0]};
    };
    // Both arrays are passed under the first one's count. With 3 elements in the first and 1 in
    // the second, the second is extended to 3 words, the last two of them 0.
    s[219] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        const uint32_t first = Word(G(g, 2));
        return Args{G(g, 1)[0], W(first), G(g, 2)[1], Elements(G(g, 3), first, 4), G(g, 4)[0]};
    };
    // The first number is reduced to a flag: 2 becomes 1, anything else 0.
    s[225] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{W(Word(G(g, 1)) == 2 ? 1 : 0), G(g, 2)[0], G(g, 2)[1]};
    };
    s[234] = [](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{Words(GroupWords(g, 1, 15))};
    };
    s[244] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], Words(GroupWords(g, 2, 3)), G(g, 4)[0]};
    };
    s[247] = [G](const std::vector<Args>& g, const std::vector<MprValue>&) {
        return Args{G(g, 1)[0], Words(GroupWords(g, 2, 9)), G(g, 10)[0], G(g, 11)[0]};
    };
    s[269] = s[126];
    return s;
}

// What the call log holds after one message, and the handler's name.
struct Expect {
    bool logged = true;
    Args args;
};

// Tried in this order until one accepts the id, so the order has no effect as long as no two
// modules send the same id.
bool (*const INVOKERS[])(uint32_t, const uintptr_t*) = {
    CharMsgSendTestInvoke,    ItemMsgSendTestInvoke,   TradeMsgSendTestInvoke,
    MissionMsgSendTestInvoke, PartyMsgSendTestInvoke,  GuildMsgSendTestInvoke,
    AccountMsgSendTestInvoke, CinematicMsgSendTestInvoke, GadgetMsgSendTestInvoke,
    AgentMsgSendTestInvoke,   CommMsgSendTestInvoke,
};

// The character module's senders take a map position for a vec2:1 with a
// u32 after it.
constexpr uint32_t CHAR_FIRST_SEND = 14, CHAR_LAST_SEND = 104;

// Arguments for a sender from the client's definition, and the values the
// server must decode; storage keeps what pointers point at.
struct SendCase {
    // What the sender is called with: numbers and float bits as they are, everything else as an
    // address inside storage.
    std::vector<uintptr_t> words;
    // What the server should decode. It can be longer than the argument list, since a position is
    // one argument but two values.
    std::vector<MprValue> values;
    // One buffer for each pointer argument. The addresses stay good when more buffers are added or
    // the whole case is moved, but the words of a copied case would still point into the original.
    std::deque<std::vector<uint8_t>> storage;
};

// Walks the client's definition, whose first entry is the message id and not a field, and builds
// both sides at once. Cases that add their own values end with continue; the others share the push
// at the end of the loop.
SendCase BuildSend(const MsgSendEntry* entry) {
    SendCase c;
    const uint32_t id = entry->cmds[0];
    const bool position = (id >= CHAR_FIRST_SEND && id <= CHAR_LAST_SEND) || id == 199;
    // Stores the bytes and returns their address as an argument word. Each call must bring all its
    // bytes, because a buffer must not grow once its address has been given out.
    auto keep = [&](std::vector<uint8_t> b) {
        c.storage.push_back(std::move(b));
        return reinterpret_cast<uintptr_t>(c.storage.back().data());
    };
    for (uint32_t i = 1; i < entry->count; ++i) {
        const uint32_t cmd = entry->cmds[i];
        const uint32_t kind = MSG_FIELD_TYPE_GET(cmd), count = MSG_FIELD_COUNT_GET(cmd);
        MprValue v;
        switch (kind) {
        case MSG_FIELD_WORD:
        case MSG_FIELD_FLOAT:
            // Senders are called through integer words, so a float is handed over as its bits.
            v.word = kind == MSG_FIELD_FLOAT ? ByteLoadLe32(FloatBytes(1).data()) : Next();
            c.words.push_back(v.word);
            break;
        case MSG_FIELD_INT:
            v.word = Next() & (count == 4 ? 0xFFFFFFFFu : (1u << (8 * count)) - 1);
            c.words.push_back(v.word);
            break;
        case MSG_FIELD_VEC2:
        case MSG_FIELD_VEC3: {
            v.bytes = FloatBytes(kind == MSG_FIELD_VEC3 ? 3 : 2);
            // The two fields count as a position only if a 4-byte integer comes right after the
            // vec2. Otherwise the vec2 is passed by itself as a pointer to two floats.
            const bool pos = position && kind == MSG_FIELD_VEC2 && i + 1 < entry->count &&
                             entry->cmds[i + 1] == MSG_FIELD_MAKE(MSG_FIELD_INT, 4);
            std::vector<uint8_t> b = v.bytes;
            if (pos) {
                MprValue plane;
                plane.word = Next();
                // Laid out as a GamePosition: x at 0, y at 4 and the plane at 8, 12 bytes in all.
                // The server still sees two fields, hence the two values.
                b.resize(12);
                ByteStoreLe32(&b[8], plane.word);
                c.words.push_back(keep(b));
                c.values.push_back(v);
                c.values.push_back(plane);
                // The plane's field has been used here, so the loop must step over it.
                ++i;
                continue;
            }
            c.words.push_back(keep(b));
            break;
        }
        case MSG_FIELD_BYTES:
            for (uint32_t k = 0; k < count; ++k)
                v.bytes.push_back(uint8_t(Next()));
            c.words.push_back(keep(v.bytes));
            break;
        case MSG_FIELD_STRING: {
            std::vector<uint8_t> b;
            // Three to seven letters, held below the room so that the sender has no reason to cut
            // the text; cutting is covered by message 60 in the test of the hand-written senders.
            for (uint32_t k = 0, n = std::min<uint32_t>(count - 1, 3 + Next() % 5); k < n; ++k) {
                v.text.push_back(char16_t(u'A' + Next() % 26));
                b.push_back(uint8_t(v.text.back()));
                b.push_back(0);
            }
            b.push_back(0);
            b.push_back(0);
            std::vector<uint8_t> aligned(b.size() + 2);
            std::copy(b.begin(), b.end(), aligned.begin());
            c.words.push_back(keep(aligned));
            break;
        }
        case MSG_FIELD_COUNT: {
            const uint32_t n = std::min<uint32_t>(count, 1 + Next() % 4);
            v.word = n;
            MprValue e;
            // The index part of the definition is the element size as a shift, like the shift of
            // the server's fields: 3 elements with a shift of 1 are 6 bytes.
            for (uint32_t k = 0; k < n << MSG_FIELD_INDEX_GET(cmd); ++k)
                e.bytes.push_back(uint8_t(Next()));
            c.words.push_back(n);
            c.words.push_back(keep(e.bytes));
            c.values.push_back(v);
            c.values.push_back(e);
            ++i;  // the elements' field
            continue;
        }
        case MSG_FIELD_STRUCT: {
            // The fields after the struct describe one item. Every number takes a whole word in
            // the sender's array, whatever its width in the message: two items of three numbers
            // are 24 bytes. The mask keeps each number within its width, so the server can return
            // it unchanged.
            const uint32_t n = std::min<uint32_t>(count, 2);
            v.word = n;
            std::vector<uint8_t> words;
            for (uint32_t k = 0; k < n; ++k) {
                std::vector<MprValue> item;
                for (uint32_t j = i + 1; j < entry->count; ++j) {
                    const uint32_t bytes = MSG_FIELD_COUNT_GET(entry->cmds[j]);
                    MprValue iv;
                    iv.word = Next() & (bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1);
                    item.push_back(iv);
                    words.resize(words.size() + 4);
                    ByteStoreLe32(&words[words.size() - 4], iv.word);
                }
                v.items.push_back(item);
            }
            words.resize(words.size() + 4);
            c.words.push_back(n);
            c.words.push_back(keep(words));
            c.values.push_back(v);
            // The item's fields reach to the end of the definition, so this ends the walk.
            i = entry->count;
            continue;
        }
        default:
            ADD_FAILURE() << "kind " << kind;
        }
        c.values.push_back(v);
    }
    return c;
}

// Compares every member, including those a kind does not use, which are empty on both sides. The
// size checks must be fatal, because the loops index both lists; a fatal check leaves just this
// call, and the caller goes on with its next message.
void ExpectSameValues(const std::vector<MprValue>& got, const std::vector<MprValue>& want,
                      const std::string& where) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].word, want[i].word) << where << " value " << i;
        EXPECT_EQ(got[i].bytes, want[i].bytes) << where << " value " << i;
        EXPECT_EQ(got[i].text, want[i].text) << where << " value " << i;
        ASSERT_EQ(got[i].items.size(), want[i].items.size()) << where;
        for (size_t k = 0; k < got[i].items.size(); ++k)
            ExpectSameValues(got[i].items[k], want[i].items[k], where + " item");
    }
}

// Runs a client against the local game server. Exchange sends one server message and returns what
// it left in the client's call log. Several things the messages touch belong to the process and
// not to the connection, so SetUp and TearDown reset them around each test.
class GameMsgTest : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        GadgetMsgTestReset();  // the gadget text is the process's
        PrefTestReset();  // and so are the preferences, unloaded until a test loads them
        // Character message 106 fetches a file: there is no file client
        // here, so fetching is off.
        DownloadEnable(false);
        CallLogClear();
    }
    void TearDown() override {
        GcGame::TearDown();
        GadgetMsgTestReset();
        // The mission messages started the mission client's travel state
        // (its refresh among it) in a context that is gone now.
        MissionCliTestReset();
        PrefTestReset();
        // The test of message 182 installs an environment of its own, which must not carry over
        // into the next test.
        PrefSetEnv(nullptr);
        DownloadEnable(true);
        // The figure messages placed figures of the agent views'.
        AvMannequinShutdown();
    }
    // The call log's entries up to the sentinel message sent after each.
    std::vector<const CallLogEntry*> Exchange(const MprMessage& m, uint32_t marker) {
        // Cleared on the client's side before anything is sent, so that every entry found below
        // comes from this message. The entries of an earlier Exchange must have been read by now,
        // since they were in this log.
        Client([] { CallLogClear(); });
        m_game.Send(m);
        MprMessage sentinel;
        sentinel.id = SENTINEL;
        MprValue mark, number, spare;
        mark.word = SENTINEL_MARK;
        // The number travels in a 16-bit field, so a test can number its exchanges up to 65535.
        number.word = marker;
        sentinel.values = {mark, number, spare};
        // The connection keeps the order of messages. Once the sentinel is in the log, the message
        // before it has been handled, even if it logged nothing; without the sentinel an empty log
        // could also mean that the message is still on its way.
        m_game.Send(sentinel);
        std::vector<const CallLogEntry*> out;
        // Each poll reads the log from the start, so the list is emptied first; otherwise entries
        // seen by an earlier poll would be there twice.
        const bool done = Await([&] {
            out.clear();
            for (unsigned i = 0; i < CallLogCount(); ++i) {
                const CallLogEntry* e = CallLogGet(i);
                // the handler's words: mark, marker, spare
                if (e->id == SENTINEL && IsSentinel(e, marker))
                    return true;
                out.push_back(e);
            }
            return false;
        });
        if (!done) {
            ADD_FAILURE() << "message " << m.id << " did not come through";
            m_broken = true;
        }
        return out;
    }
    // A message whose handler is still a least form (the mission client's
    // 412: u8, u16, u32), marked by an even first value, which no
    // generated value takes (they are odd), and numbered by the second.
    static constexpr uint16_t SENTINEL = 412;
    static constexpr uint32_t SENTINEL_MARK = 0x5E;
    // Its least form logs the record: the id, then each field as a word.
    static bool IsSentinel(const CallLogEntry* e, uint32_t marker) {
        const Args args = Logged(e);
        // The smallest record that fits is the id and three words, 16 bytes, with the mark at 4,
        // the number at 8 and the spare at 12. A generated message 412 also gets this far, but its
        // odd first value is not the mark.
        if (args.size() != 1 || args[0].tag != CALLLOG_ARG_BYTES || args[0].bytes.size() < 16)
            return false;
        const uint8_t* r = args[0].bytes.data();
        return ByteLoadLe32(r + 4) == SENTINEL_MARK && ByteLoadLe32(r + 8) == marker && ByteLoadLe32(r + 12) == 0;
    }
    bool m_broken = false;  // the connection went: the rest would only wait
};

}  // namespace

TEST(GameMsgTables, EveryModuleRegistersItsTablesOnTheGameChannel) {
    // Starts from an empty channel, whatever ran before in this process, so the counts below come
    // from one registration.
    GcGameUnregister();
    GcGameRegister();
    uint32_t maxRecv = 0;
    MsgChannel* channel = MsgChannelAcquire(GAME_MSG_PROTOCOL, 0, &maxRecv);
    ASSERT_NE(channel, nullptr);
    EXPECT_LE(maxRecv, MSG_MAX_BUFFER_SIZE);
    // Module by module, with the game commands (sends 9, 11; receives
    // 10-14) beside them.
    unsigned recvs = 0;
    // Looks up each id, so two modules claiming the same receive id would count once and the sum
    // below would come out short.
    for (uint32_t id = 0; id < 600; ++id)
        recvs += MsgChannelGetReceive(channel, id) != nullptr;
    MsgChannelRelease(channel);
    EXPECT_EQ(recvs, 202u + 56 + 10 + 67 + 52 + 31 + 15 + 8 + 15 + 18 + 1 + 5);
    EXPECT_EQ(CHAR_MSG_SENDS, 85u);
    EXPECT_EQ(CHAR_MSG_RECVS, 202u);
    EXPECT_EQ(ACCOUNT_MSG_SENDS, 0u);
    EXPECT_EQ(ACCOUNT_MSG_RECVS, 15u);
    // The server's transcription has as many.
    EXPECT_EQ(GsModuleMessages(false).size(), 85u + 34 + 8 + 15 + 27 + 13 + 1 + 1 + 2);
    // Makes 475, which is the 480 receives counted above without the five game commands.
    EXPECT_EQ(GsModuleMessages(true).size(), 474u + 1);
    // Unregistering drops the channel; the next start registers it all again.
    GcGameUnregister();
    EXPECT_EQ(MsgChannelAcquire(GAME_MSG_PROTOCOL, 0, &maxRecv), nullptr);
    GcGameRegister();
    channel = MsgChannelAcquire(GAME_MSG_PROTOCOL, 0, &maxRecv);
    ASSERT_NE(channel, nullptr);
    EXPECT_NE(MsgChannelGetReceive(channel, 491), nullptr);
    MsgChannelRelease(channel);
    GcGameUnregister();
}

TEST_F(GameMsgTest, EverySenderReachesTheServerWithItsValues) {
    Start();
    ConnectReady();
    g_seed = 71;
    // These senders take arguments in another shape than their definitions, so BuildSend cannot
    // call them. The test HandWrittenSendersShapeTheirMessages covers them with fixed values.
    const std::set<uint32_t> handWritten = {16, 49, 58, 62, 67, 80, 82, 83, 99};
    std::vector<std::pair<uint16_t, std::vector<MprValue>>> sent;
    unsigned skipped = 0;
    Client([&] {
        uint32_t maxRecv;
        MsgChannel* channel = MsgChannelAcquire(GAME_MSG_PROTOCOL, 0, &maxRecv);
        for (const MprMessageDef& def : GsModuleMessages(false)) {
            const MsgSendEntry* entry = MsgChannelGetSendDef(channel, def.id);
            if (handWritten.count(def.id))
                continue;
            SendCase c = BuildSend(entry);
            bool invoked = false;
            for (auto invoke : INVOKERS)
                invoked = invoked || invoke(def.id, c.words.data());
            if (!invoked) {
                ++skipped;  // no client operation sends it
                continue;
            }
            // Only the values are kept. The buffers behind the pointers end with this round of the
            // loop, so a sender must have taken its data by the time it returns.
            sent.push_back({def.id, c.values});
        }
        MsgChannelRelease(channel);
    });
    EXPECT_EQ(skipped, 7u) << "27, 48, 61, 64, 90, 103 and 104 have no sender";
    // Waits until at least as many messages have come as were sent; the exact comparison after it
    // then catches any that came on top.
    ASSERT_TRUE(Await([&] { return Received().size() >= sent.size(); }));
    ASSERT_EQ(Received().size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const MprMessage& got = Received()[i];
        // Messages arrive in the order they were sent, so the position is enough to pair them. A
        // wrong id ends the test, as every later pair would be shifted too.
        ASSERT_EQ(got.id, sent[i].first);
        ExpectSameValues(got.values, sent[i].second, "message " + std::to_string(got.id));
    }
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
}

TEST_F(GameMsgTest, EveryServerMessageReachesItsHandlerWithTheDispatchsArguments) {
    Start();
    ConnectReady();
    // Agents are made inside the map's world; this one holds every position
    // the generated messages carry (0.5 to 4000.5).
    Client([] { AgentSetWorldBounds(0, 0, 8192, 8192); });
    g_seed = 17;
    const std::map<uint32_t, Shape> shapes = Shapes();
    // Handled by hand or not logged at all; the agent channel (31-48) acts
    // on the agents (its tests are qv/agent/agentnet_test.cpp and the
    // agents' own).
    // 354 goes to the item client's records (its tests are its own).
    // 265 forwards a stored chat line, of which there is none here.
    std::set<uint32_t> silent = {182, 265, 266, 270, 320, 354, 385, 402, 403};
    for (uint32_t id = 31; id <= 48; ++id)
        silent.insert(id);
    // The cinematic client's own handlers (their tests are its own).
    for (uint32_t id = 256; id <= 263; ++id)
        silent.insert(id);
    // The gadget client's own handlers (their tests are its own); 269 goes
    // to the character client.
    for (uint32_t id = 266; id <= 280; ++id)
        if (id != 269)
            silent.insert(id);
    // The account client's handlers, its own and those it ignores (their
    // tests are its own).
    for (uint32_t id = 16; id <= 30; ++id)
        silent.insert(id);
    // The party client's own handlers (their tests are its own); 473 goes
    // to the mission client's 417; there is no 486.
    for (uint32_t id = 439; id <= 491; ++id)
        if (id != 473 && id != 486)
            silent.insert(id);
    // The character client's own handlers (their tests are its own): they
    // log nothing under their names, only what they call of modules that
    // are still least forms.
    const std::set<uint32_t> charOwn = {49,  50,  51,  53,  55,  56,  57,  58,  59,  60,  62,  86,  87,  88,  89,
                                        90,  91,  112, 113, 124, 125, 155, 156, 171,
                                        175, 176, 177, 178, 191, 243, 245, 249,
                                        158, 160, 161, 163, 164, 241, 242, 54,  72,
                                        92,  109, 110, 111, 135, 136, 137, 162, 165,
                                        167, 168, 170, 98,  99,  157, 179, 180, 181, 183, 184,
                                        100, 101, 104, 105, 208, 209, 210, 211, 212, 215, 218, 219,
                                        220, 221, 222, 223, 227, 228, 229, 230, 231, 232, 233,
                                        63,  64,  65,  66,  67,  68,  102, 114, 115, 116, 117, 118, 119, 121,
                                        73,  74,  75,  76,  77,  80,  81,  82,  83,  84,  103,
                                        138, 139, 140, 141, 143, 144, 145, 149, 150, 154, 251, 252,
                                        234, 235, 236, 237, 238, 239, 240, 244, 246, 247, 253, 173, 174,
                                        // the server's texts, dialogs and notices (269: the gadget's 126)
                                        52,  61,  69,  70,  71,  78,  93,  94,  95,  96,  97,  106, 107, 108,
                                        120, 122, 123, 126, 128, 129, 130, 131, 132, 133, 134, 146, 147, 148,
                                        151, 152, 153, 159, 166, 169, 172, 185, 186, 187, 188, 189, 190, 192,
                                        193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206,
                                        207, 213, 214, 216, 217, 224, 225, 226, 248, 250, 254, 269};
    // The item and trade clients' own handlers (their tests are their
    // own): they log nothing under their names, only what they call of
    // least forms.
    std::set<uint32_t> itemOwn;
    // The four ids left out are treated apart: 320 and 354 are in the silent set, while 333 and
    // 342 go through the comparison of arguments.
    for (uint32_t id = 312; id <= 369; ++id)
        if (id != 320 && id != 333 && id != 342 && id != 354)
            itemOwn.insert(id);
    for (uint32_t id = 0; id <= 9; ++id)
        itemOwn.insert(id);
    // The guild client's own handlers (their tests are its own): they log
    // nothing under their names, only what they call of least forms.
    std::set<uint32_t> guildOwn;
    for (uint32_t id = 281; id <= 311; ++id)
        guildOwn.insert(id);
    // The mission client's redirects act (they leave this server): their
    // tests are the travel's own.
    const std::set<uint32_t> acting = {406, 426};
    std::u16string gadgetText;
    uint32_t marker = 0;
    unsigned checked = 0;
    // Each message takes one of four ways: redirects are not sent, the clients' own handlers must
    // not log under their own names, silent ones must log nothing, and the others must log exactly
    // one entry with the expected arguments.
    for (const MprMessageDef& def : GsModuleMessages(true)) {
        if (acting.count(def.id))
            continue;
        MprMessage m;
        m.id = def.id;
        m.values = MakeValues(def.fields, 0);
        if (def.id == 271 && gadgetText.empty())
            ADD_FAILURE() << "270 comes before 271";
        const std::vector<const CallLogEntry*> log = Exchange(m, ++marker);
        // Without a connection each remaining message would wait for its whole time limit and fail
        // in the same way.
        if (m_broken)
            return;
        const std::string where = "message " + std::to_string(def.id);
        if (charOwn.count(def.id)) {
            // Searching backwards from position 0 finds the prefix only at the very start of the
            // name, so this tests whether the name begins with it. Entries of other modules that
            // the handler called are allowed.
            for (const CallLogEntry* e : log)
                EXPECT_NE(std::string(e->name).rfind("CharCliOnMsg", 0), 0u) << where;
            continue;
        }
        if (itemOwn.count(def.id)) {
            for (const CallLogEntry* e : log) {
                EXPECT_NE(std::string(e->name).rfind("ItemCliOnMsg", 0), 0u) << where;
                EXPECT_NE(std::string(e->name).rfind("TradeCliOnMsg", 0), 0u) << where;
            }
            continue;
        }
        if (guildOwn.count(def.id)) {
            for (const CallLogEntry* e : log)
                EXPECT_NE(std::string(e->name).rfind("GuildCliOnMsg", 0), 0u) << where;
            continue;
        }
        if (silent.count(def.id)) {
            // Passes only because Exchange has seen the sentinel: the message was handled and
            // still left no entry.
            EXPECT_TRUE(log.empty()) << where;
            if (def.id == 270)
                gadgetText = m.values[0].text;
            continue;
        }
        // Must be fatal, since the next line takes the first entry.
        ASSERT_EQ(log.size(), 1u) << where;
        const CallLogEntry* e = log[0];
        const std::vector<Args> groups = DefaultArgs(def.fields, m.values);
        Args want;
        if (auto s = shapes.find(def.id); s != shapes.end())
            want = s->second(groups, m.values);
        else if (def.id == 271)
            want = {W(m.values[0].word), T(gadgetText)};
        else
            want = Cat(groups);
        Args got = Logged(e);
        // Record handlers log the record: read it back by the field list.
        // (The character, cinematic and gadget modules, 49-280, dispatch
        // into arguments; the others hand over their records.)
        if (def.id < 49 || def.id > 280) {
            EXPECT_EQ(e->id, def.id) << where;
            ASSERT_EQ(got.size(), 1u) << where;
            got = Cat(RecordArgs(def.fields, got[0].bytes));
        }
        // Both comparisons are needed: the first prints a readable difference, and the second also
        // sees byte blocks of equal length that differ in content.
        EXPECT_EQ(Show(got), Show(want)) << where << " (" << e->name << ")";
        EXPECT_TRUE(got == want) << where << " (" << e->name << ")";
        ++checked;
    }
    // Holds only if the five sets share no id and name only messages that exist. A new message or
    // a changed set therefore has to be entered in the right place. An id put into one set twice,
    // like 266 and 270, counts once.
    EXPECT_EQ(checked, 475u - silent.size() - charOwn.size() - itemOwn.size() - guildOwn.size() - acting.size());
    EXPECT_EQ(m_game.PeerStats().refused, 0u);
    Client([] { AgentTestReset(); });
}

namespace {

// These four build the values of a message by hand, as W, B, T and Words build logged arguments. A
// value has one member filled, and Elems holds the elements of a counted field as little-endian
// words.
MprValue Wv(uint32_t v) {
    MprValue out;
    out.word = v;
    return out;
}
MprValue Bv(const std::vector<uint8_t>& b) {
    MprValue out;
    out.bytes = b;
    return out;
}
MprValue Tv(const std::u16string& t) {
    MprValue out;
    out.text = t;
    return out;
}
MprValue Elems(const std::vector<uint32_t>& words) {
    return Bv(Words(words).bytes);
}
MprMessage Msg(uint16_t id, std::vector<MprValue> values) {
    MprMessage m;
    m.id = id;
    m.values = std::move(values);
    return m;
}

}  // namespace

TEST_F(GameMsgTest, HandWrittenSendersShapeTheirMessages) {
    Start();
    ConnectReady();
    struct Case {
        const char* name;
        std::function<void()> send;
        uint16_t id;
        std::vector<MprValue> values;
    };
    const int32_t knots[] = {-1, 2, 3, -4};
    const uint32_t twelve[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Flags are sent as single bytes, so 0x105 must arrive as 5.
    const uint32_t giveFlags[] = {0x105, 7};
    const uint32_t block[] = {1, 2, 3, 4, 5, 6, 7};
    const GamePosition pos = {1.5f, -2.0f, 3};
    const float point[] = {4.0f, 5.0f};
    auto floats = [](std::initializer_list<float> fs) {
        std::vector<uint8_t> b;
        for (float f : fs) {
            uint32_t w;
            std::memcpy(&w, &f, 4);
            b.resize(b.size() + 4);
            ByteStoreLe32(&b[b.size() - 4], w);
        }
        return b;
    };
    // Each case pairs a call with the message the server must decode. The values may differ from
    // the arguments on purpose: 82 turns 77 into 1, 99 cuts twelve values to eight, and 80 becomes
    // 83 as soon as one flag array is given, with 1 for each flag of the array that is missing.
    const Case cases[] = {
        {"49 packs each knot into one word, y high",
         [&] { CharMsgSend49(9, 2, knots); }, 49,
         {Wv(9), Wv(2), Elems({0x0002FFFF, 0xFFFC0003})}},
        {"16: one count for both arrays",
         [&] { CharMsgSend16(5, 2, twelve, twelve + 2); }, 16,
         {Wv(5), Wv(2), Elems({1, 2}), Wv(2), Elems({3, 4})}},
        {"58 takes the byte first", [&] { CharMsgSend58(7, 0x12345, 1, twelve); }, 58,
         {Wv(0x12345), Wv(7), Wv(1), Elems({1})}},
        {"62: a block of seven words", [&] { CharMsgSend62(9, block); }, 62,
         {Wv(9), Wv(1), Wv(2), Wv(3), Wv(4), Wv(5), Wv(6), Wv(7)}},
        {"67: a position and a point", [&] { CharMsgSend67(&pos, point, 8); }, 67,
         {Bv(floats({1.5f, -2.0f})), Wv(3), Bv(floats({4.0f, 5.0f})), Wv(8)}},
        {"80 without flags", [&] { CharMsgSend80(1, 2, 1, twelve, nullptr, 3, 2, twelve, nullptr); },
         80, {Wv(1), Wv(2), Wv(1), Elems({1}), Wv(3), Wv(2), Elems({1, 2})}},
        {"80 with give flags only sends 83, the receive bytes all 1",
         [&] { CharMsgSend80(1, 2, 2, twelve, giveFlags, 3, 3, twelve, nullptr); }, 83,
         {Wv(1), Wv(2), Wv(2), Elems({1, 2}), Wv(2), Bv({5, 7}), Wv(3), Wv(3), Elems({1, 2, 3}),
          Wv(3), Bv({1, 1, 1})}},
        {"82 sends its flag as 0 or 1",
         [&] { CharMsgSend82(4, 77, 5, 1, twelve, 6, 0, nullptr); }, 82,
         {Wv(4), Wv(1), Wv(5), Wv(1), Elems({1}), Wv(6), Wv(0), Bv({})}},
        {"99 with 12 values sends the first 8", [&] { CharMsgSend99(3, 12, twelve); }, 99,
         {Wv(3), Wv(8), Elems({1, 2, 3, 4, 5, 6, 7, 8})}},
        {"60 cuts its strings to their rooms",
         [&] { CharMsgSend60(4, std::u16string(40, u'n').c_str(), u"abcdefgh"); }, 60,
         {Wv(4), Tv(std::u16string(31, u'n')), Tv(u"abcde")}},
    };
    // All cases are sent in one go and in table order, so the received message at an index belongs
    // to the case at that index.
    Client([&] {
        for (const Case& c : cases)
            c.send();
    });
    ASSERT_TRUE(Await([&] { return Received().size() >= std::size(cases); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(Received()[i].id, cases[i].id);
        ExpectSameValues(Received()[i].values, cases[i].values, cases[i].name);
    }
}

TEST_F(GameMsgTest, ThePreferencesCharacterUploadSends75OnlyWithAnActiveCharacter) {
    Start();
    ConnectReady();
    const uint8_t blob[] = {5, 0, 9, 8};
    Client([&] {
        PrefGetEnv().sendCharacter(sizeof blob, blob);  // no active character
        // The same call is made before and after this line, so the active character is the only
        // difference between the upload that is dropped and the one that is sent.
        CharCliSetActiveCharacter(1);
        PrefGetEnv().sendCharacter(sizeof blob, blob);
        CharCliSetActiveCharacter(0);
        CharMsgSend20();  // a marker after them
    });
    ASSERT_TRUE(Await([&] { return Got(20); }));
    // The 75 and the marker 20. The marker was sent last, so once it is here an upload sent
    // without a character would have arrived too and made it three.
    ASSERT_EQ(Received().size(), 2u);
    EXPECT_EQ(Received()[0].id, 75);
    ExpectSameValues(Received()[0].values, {Wv(4), Bv({5, 0, 9, 8})}, "75");
}

TEST_F(GameMsgTest, DispatchCasesOfTheCharacterAndGadgetMessages) {
    Start();
    ConnectReady();
    uint32_t marker = 0;
    auto one = [&](const MprMessage& m) {
        const std::vector<const CallLogEntry*> log = Exchange(m, ++marker);
        return log.size() == 1 ? Logged(log[0]) : Args{W(0xDEAD)};
    };
    // 59: seven elements give two per array (ids, bought levels, levels);
    // the seventh is not passed.
    EXPECT_TRUE(Exchange(Msg(56, {Wv(1), Wv(0), Wv(0)}), ++marker).empty());
    EXPECT_TRUE(Exchange(Msg(59, {Wv(1), Wv(7), Elems({10, 11, 2, 3, 4, 5, 16})}), ++marker).empty());
    // The arrays are {10, 11}, {2, 3} and {4, 5}: attribute 10 gets the base 2 and the value 4,
    // attribute 11 gets 3 and 5. Had the leftover 16 been taken for an id, it would show in the
    // last check.
    Client([] {
        EXPECT_EQ(CharCliAttribGet(1, 10).baseValue, 2u);
        EXPECT_EQ(CharCliAttribGet(1, 10).value, 4u);
        EXPECT_EQ(CharCliAttribGet(1, 11).baseValue, 3u);
        EXPECT_EQ(CharCliAttribGet(1, 11).value, 5u);
        EXPECT_EQ(CharCliAttribGet(1, 16).baseValue, 0u);
    });
    // 219: the second array's room is zeroed past what came, so the bar
    // takes copy 0 for elements the server did not send.
    EXPECT_TRUE(Exchange(Msg(219, {Wv(1), Wv(8), Elems({1, 2, 3, 4, 5, 6, 7, 8}), Wv(8),
                                   Elems({9, 9, 9, 9, 9, 9, 9, 9}), Wv(2)}),
                         ++marker)
                    .empty());
    // The message before has filled the second array with nines. Only one element comes now, so
    // slot 0 takes copy 4 while slots 1 and 2 must read 0 and not a 9 left behind; slot 3 loses
    // its skill.
    EXPECT_TRUE(Exchange(Msg(219, {Wv(1), Wv(3), Elems({1, 2, 3}), Wv(1), Elems({4}), Wv(2)}), ++marker).empty());
    Client([] {
        for (uint32_t k = 0; k < 4; ++k) {
            uint32_t skill = 0, copy = 0;
            CharCliSkillbarGetHotKey(1, k, &skill, &copy);
            EXPECT_EQ(skill, k < 3 ? k + 1 : 0) << k;
            EXPECT_EQ(copy, k ? 0u : 4u) << k;
        }
    });
    // 270 ab, 270 cd: the gadget text holds abcd until 271 hands it over.
    EXPECT_TRUE(Exchange(Msg(270, {Tv(u"ab")}), ++marker).empty());
    EXPECT_TRUE(Exchange(Msg(270, {Tv(u"cd")}), ++marker).empty());
    Client([] { EXPECT_EQ(GadgetMsgTextUnits(), 4u); });
    EXPECT_TRUE(Exchange(Msg(271, {Wv(6)}), ++marker).empty());
    Client([] { EXPECT_EQ(GadgetMsgTextUnits(), 0u); });
    // 266 describes a gadget kind: its model, flags, scale byte and name.
    EXPECT_TRUE(Exchange(Msg(266, {Wv(5), Wv(0x4000105), Wv(2), Wv(150), Tv(u"Chest")}), ++marker).empty());
    // State of the client is read on its own side, through Client. The records are reset at the
    // end so that the gadget kind made here does not stay.
    Client([] {
        const GadgetKind& kind = GadgetCliGetKind(5);
        EXPECT_EQ(kind.modelFileId, 0x4000105u);
        EXPECT_EQ(kind.flags, 2u);
        EXPECT_EQ(kind.scalePercent, 150u);
        GadgetCliResetRecords();
    });
    // 354 makes an item's record from its general fields; bit 31 of the
    // file id only asks for its data file, and a file id of 0 is dropped.
    EXPECT_TRUE(Exchange(Msg(354, {Wv(40), Wv(0x84000106), Wv(19), Wv(2), Wv(0x1234), Wv(0), Wv(0), Wv(0x2000),
                                   Wv(75)}),
                         ++marker)
                    .empty());
    EXPECT_TRUE(Exchange(Msg(354, {Wv(41), Wv(0), Wv(19), Wv(0), Wv(0), Wv(0), Wv(0), Wv(0), Wv(0)}), ++marker)
                    .empty());
    Client([] {
        ASSERT_TRUE(ItemCliValidate(40));
        const ItemData& item = ItemCliGetData(40);
        EXPECT_EQ(item.fileId, 0x4000106u);
        EXPECT_EQ(item.type, 19u);
        EXPECT_EQ(item.dyeByte, 2u);
        EXPECT_EQ(item.dyeColor, 0x1234u);
        EXPECT_EQ(item.flags, 0x2000u);
        EXPECT_EQ(item.value, 75u);
        // Item 41 came with a file id of 0, so no record may exist for it.
        EXPECT_FALSE(ItemCliValidate(41));
        ItemCliResetRecords();
    });
}

TEST_F(GameMsgTest, TheGadgetTextStopsAt64KiB) {
    Start();
    ConnectReady();
    const std::u16string piece(121, u'g');
    // The division rounds down, so this many pieces stay within the cap and one more would pass
    // it.
    const size_t fit = GADGET_TEXT_MAX_UNITS / piece.size();
    for (size_t i = 0; i < fit; ++i)
        m_game.Send(Msg(270, {Tv(piece)}));
    // Waits for the exact total, which shows that every piece up to the cap was kept before the
    // one too many is sent.
    ASSERT_TRUE(Await([&] {
        return AsClientValue<uint32_t>([] { return GadgetMsgTextUnits(); }) == fit * piece.size();
    }));
    // Past the cap: logged, dropped, and so is the rest until 271.
    m_game.Send(Msg(270, {Tv(piece)}));
    // Short as it is, this piece must go as well: once a piece has been dropped the text takes no
    // more, or it would continue with a gap in the middle.
    m_game.Send(Msg(270, {Tv(u"z")}));
    uint32_t marker = 0;
    Client([&] { EXPECT_EQ(GadgetMsgTextUnits(), fit * piece.size()); });
    // The exchange waits for its sentinel, so both dropped pieces have been handled when the log
    // is read in the next step.
    EXPECT_TRUE(Exchange(Msg(271, {Wv(1)}), ++marker).empty());
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"gadget text"));
    Client([] { EXPECT_EQ(GadgetMsgTextUnits(), 0u); });
    // A new text starts after 271.
    m_game.Send(Msg(270, {Tv(u"new")}));
    ASSERT_TRUE(Await([&] { return AsClientValue<uint32_t>([] { return GadgetMsgTextUnits(); }) == 3; }));
}

TEST_F(GameMsgTest, TheAgentWorldDropsImpossibleTimesAndPositions) {
    Start();
    ConnectReady();
    auto clock = [&] {
        return AsClientValue<uint32_t>([] { return AgentTimerGetTime(); });
    };
    auto exists = [&](uint32_t agent) {
        return AsClientValue<bool>([agent] { return AgentExists(agent); });
    };
    uint32_t marker = 0;
    // Messages made below name definition 1, so it has to exist before the first agent is created.
    // Its notify function does nothing, as just the existence of the agents is checked.
    Client([] { AgentRegisterDef(1, [](uint32_t, uint32_t, void*, AgentNotifyFunc* func, void**,
                                      float*, uint32_t*) { *func = [](const AgentNotify*) {}; }); });
    // As a signed number this is the lowest there is, so the clock must stay at 0. The next
    // message carries the highest positive time, which is still accepted.
    Exchange(Msg(31, {Wv(0x80000000)}), ++marker);
    EXPECT_EQ(clock(), 0u) << "a negative time";
    Exchange(Msg(31, {Wv(0x7FFFFFFF)}), ++marker);
    EXPECT_EQ(clock(), 0x7FFFFFFFu);
    g_seed = 5;
    const MprMessageDef* create = nullptr;
    for (const MprMessageDef& d : GsModuleMessages(true))
        if (d.id == 33)
            create = &d;
    ASSERT_NE(create, nullptr);
    // A standing character (definition 1, speed 0 at fraction 1, facing
    // mode 1, radii 0, no target) at (x, y).
    uint32_t agent = 0;
    // Starts from generated values and replaces those that decide whether the agent can stand at
    // the point. Each call takes a new agent id, so the check after an exchange looks at the agent
    // of that very message.
    auto at = [&](float x, float y) {
        MprMessage m = Msg(33, MakeValues(create->fields, 0));
        m.values[0].word = ++agent;
        m.values[2].word = 1;
        const float one = 1.0f;
        uint32_t bits;
        std::memcpy(&bits, &one, 4);
        m.values[7].word = 1;
        m.values[9].word = bits;
        m.values[8].word = m.values[10].word = m.values[12].word = 0;
        m.values[20].word = 0;  // no target agent
        m.values[13].word = m.values[14].word = 0;
        // Each of these three values is a pair of floats, and all get the same point, so no
        // generated position remains beside the one under test.
        for (size_t v : {4, 18, 21}) {
            m.values[v].bytes.resize(8);
            std::memcpy(&m.values[v].bytes[0], &x, 4);
            std::memcpy(&m.values[v].bytes[4], &y, 4);
        }
        return m;
    };
    const float inf = std::numeric_limits<float>::infinity();
    Exchange(at(inf, inf), ++marker);
    EXPECT_FALSE(exists(agent)) << "the invalid position";
    // A NaN makes every ordered comparison false, so a check that only asks whether a coordinate
    // is below the minimum or above the maximum would let it through.
    Exchange(at(5.0f, std::nanf("")), ++marker);
    EXPECT_FALSE(exists(agent));
    Exchange(at(0.0f, 0.0f), ++marker);
    EXPECT_FALSE(exists(agent)) << "before a map, the world has no bounds";
    Client([] { AgentSetWorldBounds(0, 0, 1000, 1000); });
    // A map from 0 to 1000 allows -1024 to 2024 on both axes. This point lies exactly on two of
    // the edges, which still count as inside; the two messages after it are just beyond one edge
    // each.
    Exchange(at(-1024.0f, 2024.0f), ++marker);
    EXPECT_TRUE(exists(agent)) << "the bounds are the map enlarged by 1024";
    Exchange(at(-1025.0f, 0.0f), ++marker);
    EXPECT_FALSE(exists(agent));
    Exchange(at(0.0f, 2024.5f), ++marker);
    EXPECT_FALSE(exists(agent));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"a position outside the world"));
    Client([] { AgentTestReset(); });
}

TEST(GameMsgValues, EveryContextGetsTheGameClientsRecords) {
    // Made directly, without a connection or a client, so the slots can have been filled only by
    // what the modules hook into the creation of a context.
    PropContext* context = PropContextCreate(0);
    for (unsigned slot : {PROP_SLOT_CHAR, PROP_SLOT_GADGET, PROP_SLOT_GUILD, PROP_SLOT_PARTY,
                          PROP_SLOT_TRADE})
        EXPECT_NE(context->slots[slot], nullptr) << slot;
    PropContextDestroy(context);
}

TEST(GameMsgValues, CostStepsAppearanceSlotsAndMoney) {
    EXPECT_EQ(CharMsgGetCostStep(0), 50u);
    EXPECT_EQ(CharMsgGetCostStep(7), 150u);
    EXPECT_EQ(CharMsgGetCostStep(20), 1000u);
    // The same cost as step 20, so the cost no longer rises between the two.
    EXPECT_EQ(CharMsgGetCostStep(25), 1000u);
    EXPECT_EQ(CharDataAppearanceGetSlot(2, 0xFF000000), 63u);
    // Slot 3 is four bits from bit 20, so with all of them set it reads 15.
    EXPECT_EQ(CharDataAppearanceGetSlot(3, 0x00F00000), 15u);
    const struct {
        uint32_t amount, flag, text;
        std::vector<uint32_t> params;
    } cases[] = {
        {999, 1, 2498, {999}},      {1000, 1, 2499, {1}},  {1500, 1, 2500, {1, 500}},
        {1500, 0, 2501, {1, 500}},  {0, 1, 2498, {0}},     {0, 0, 2498, {0}},
    };
    // An amount is split at 1000. 999 has no thousands and 1000 no remainder, so each gives one
    // number, under different texts; 1500 gives 1 and 500. Among these cases the flag changes the
    // text only where both numbers appear.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        const std::u16string want =
            c.params.size() == 1
                ? TextBuildCoded(c.text, {{TEXT_PARAM_NUM1, c.params[0]}})
                : TextBuildCoded(c.text, {{TEXT_PARAM_NUM1, c.params[0]},
                                          {TEXT_PARAM_NUM1 + 1, c.params[1]}});
        EXPECT_EQ(std::u16string(ItemFormatMoney(c.amount, c.flag)), want);
    }
}

TEST(GameMsgValues, StatementDefinitionsAndTheirSharing) {
    const std::vector<std::vector<uint32_t>> groups = {
        {10, 11}, {14, 16, 18}, {15, 19}, {29, 30}, {50, 51, 55, 56, 58}, {52, 53}, {82, 85}};
    // Compares addresses and not contents: the codes of a group must return the very same
    // definition.
    for (const auto& g : groups)
        for (uint32_t code : g)
            EXPECT_EQ(CineGetStatementDef(code), CineGetStatementDef(g[0])) << code;
    // Equal entries do not make a shared definition.
    EXPECT_NE(CineGetStatementDef(83), CineGetStatementDef(89));
    unsigned defined = 0;
    for (uint32_t code = 0; code < CINE_STATEMENTS; ++code) {
        const CineStatementDef* def = CineGetStatementDef(code);
        if (!def)
            continue;
        ++defined;
        EXPECT_EQ(def->word, 0u);
        size_t n = 0;
        // The walk has no length to go by, only the end mark. The limit fails the test when the
        // mark is not among the first 16 entries, instead of running on through memory.
        while (def->entries[n].targetField != CINE_FIELD_END)
            ASSERT_LT(++n, 16u) << code;
        EXPECT_EQ(def->entries[n].kind, CINE_KIND_END);
    }
    EXPECT_EQ(defined, 49u);
    EXPECT_EQ(CineGetStatementDef(0), nullptr);
    const CineStatementDef* d8 = CineGetStatementDef(8);
    EXPECT_EQ(d8->entries[1].targetField, 19u);
    EXPECT_EQ(d8->entries[4].third, 24u);
    const CineStatementEntry* d23 = CineGetStatementDef(23)->entries;
    EXPECT_EQ(std::vector<uint32_t>({d23[4].targetField, d23[4].kind, d23[7].targetField}),
              std::vector<uint32_t>({7, 1, 10}));
    EXPECT_THROW(CineGetStatementDef(CINE_STATEMENTS), ErrAssertFailure);
}

TEST(GameMsgValues, ItemTypes) {
    // The number of slots stands for "no slot". The mask has to treat it apart and return 0, since
    // shifting by it would set a bit that belongs to no slot.
    EXPECT_EQ(ItemTypeGet(3).equipSlot, ITEM_EQUIP_SLOTS);
    EXPECT_EQ(ItemTypeGet(3).nameText, TEXT_ID_NONE);
    EXPECT_EQ(ItemTypeGetEquipMask(3), 0u);
    EXPECT_EQ(ItemTypeGet(44).equipSlot, 7u);
    EXPECT_EQ(ItemTypeGetEquipMask(44), 1u << 7);
    EXPECT_EQ(ItemTypeGet(45).equipSlot, 8u);
    EXPECT_EQ(ItemTypeGet(45).nameText, 89032u);
    // 46 is one past the last type. The two equipment queries answer it as an item that cannot be
    // equipped, while ItemTypeGet asserts, as the last line of this test checks.
    EXPECT_EQ(ItemTypeGetEquipSlot(46), ITEM_EQUIP_SLOTS);
    EXPECT_EQ(ItemTypeGetEquipMask(46), 0u);
    EXPECT_EQ(ItemTypeGet(2).flags, 0x2000000u);
    EXPECT_EQ(ItemTypeGet(26).bits, 0x1E5u);
    EXPECT_THROW(ItemTypeGet(46), ErrAssertFailure);
}

TEST_F(GameMsgTest, Message182LoadsTheCharactersPreferences) {
    Start();
    ConnectReady();
    uint32_t marker = 0;
    // Before the preferences are loaded the blob has nowhere to go.
    EXPECT_TRUE(Exchange(Msg(182, {Wv(1), Bv({5})}), ++marker).empty());
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"before the preferences are loaded"));
    // Sized for the largest blob first and then shrunk to the length that was built, so the
    // message carries exactly the built bytes.
    std::vector<uint8_t> blob(PREF_CHARACTER_MAX_BYTES);
    // Makes a real blob with the client's own builder: set window 93, build, then set the window
    // back to zeros. After that the 9 checked at the end can have come only from message 182.
    Client([&] {
        PrefEnv env = PrefGetEnv();
        env.resetLocal = [] { return true; };  // no local profile
        PrefSetEnv(&env);
        PrefLoad();
        PrefWindow w = {0x8 | 1, {0, 5, 0, 9}};
        PrefSetWindow(93, &w);
        blob.resize(PrefDataBuild(PREF_LOCATION_CHAR, blob.data(), unsigned(blob.size())));
        PrefWindow none = {};
        PrefSetWindow(93, &none);
    });
    // An empty blob is no data, not a fault.
    EXPECT_TRUE(Exchange(Msg(182, {Wv(0), Bv({})}), ++marker).empty());
    EXPECT_TRUE(Exchange(Msg(182, {Wv(uint32_t(blob.size())), Bv(blob)}), ++marker).empty());
    Client([] {
        PrefWindow w;
        PrefGetWindow(93, &w);
        EXPECT_EQ(w.coords[3], 9.0f);
    });
}

// The heap's live bytes, where a sanitizer's allocator counts them.
#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GM_HEAP_BYTES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports a sanitizer through __has_feature, GCC through the __SANITIZE macros tested above;
// either way the same name switches the heap checks on.
#define GM_HEAP_BYTES 1
#endif
#endif
#endif
#endif
#ifdef GM_HEAP_BYTES
#include <sanitizer/allocator_interface.h>
#endif

// A server floods the client with valid messages of every module until the
// client drops it with a megabyte unread. What the session's messages made
// (player, character and pool records by id up to the id limit, items,
// guilds) goes with the session: after one more connection the client holds
// what it held before the flood, however long the flood.
TEST_F(GameMsgTest, AFloodedSessionsRecordsGoWithItsConnection) {
    Start();
    Client([] {
        AgentSetWorldBounds(0, 0, 8192, 8192);
        MissionCliStart();  // its leave clean-up runs when the connection goes
    });
    g_seed = 17;
    // Generated once and sent over and over, so the flood repeats the same ids and values however
    // long it lasts.
    std::vector<MprMessage> messages;
    for (const MprMessageDef& def : GsModuleMessages(true)) {
        if (def.id == 406 || def.id == 426)
            continue;  // redirects: the client leaves for another server
        MprMessage m;
        m.id = def.id;
        m.values = MakeValues(def.fields, 0);
        messages.push_back(m);
    }
    // Counts the records on the client's side. The player and pool records stand for what a
    // session makes, and this check also works in builds without the heap count.
    auto held = [this] {
        return AsClientValue<unsigned>([] { return CharCliCtx()->players.Count() + CharCliCtx()->poolRecords.Count(); });
    };
    ConnectReady();
#ifdef GM_HEAP_BYTES
    TestLogRead(m_log);
    const size_t before = __sanitizer_get_current_allocated_bytes();
#endif
    bool dropped = false;
    // Goes through the messages in a circle and looks into the client's log after every thousandth
    // one. The limit ends the test if the client never drops the connection.
    for (size_t i = 0; !dropped; ++i) {
        ASSERT_LT(i, 5000000u) << "the client never dropped the server";
        m_game.Send(messages[i % messages.size()]);
        if (i % 1000 == 999)
            dropped = TestLogHas(TestLogRead(m_log), 2, u"bytes received and not yet read");
    }
    ASSERT_TRUE(Await([&] { return Gone(); }));
    // Checked before the next connection is made, so the clean-up must come from the loss of the
    // connection and not from the start of a new one.
    EXPECT_EQ(held(), 0u) << "the session's records outlived it";
    // Events of the lost connection are removed, so that those found from here on belong to the
    // second one.
    g_events.clear();
    ConnectReady();
    EXPECT_EQ(held(), 0u);
#ifdef GM_HEAP_BYTES
    TestLogRead(m_log);  // the lines the flood logged are the log's, not the session's
    const size_t after = __sanitizer_get_current_allocated_bytes();
    // Allows 2 MiB of growth, since the heap need not return to the same byte. The first
    // measurement was also taken with a connection ready, so both compare the same state of the
    // client.
    EXPECT_LT(after, before + (size_t(2) << 20)) << before << " bytes before the flood";
#endif
    // Ends what the test started on the client: the mission client's run and the agents' world
    // with its bounds.
    Client([] {
        MissionCliStop();
        AgentTestReset();
    });
}
