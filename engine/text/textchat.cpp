// The chat word filter and the chat text check (see textchat.h).
//
// The filter runs up to 17 matchers at once, in a ring: one starts at every
// character that is not a space, and each follows the trie as long as the
// characters after its start are children of its current node. A matcher
// remembers the end of its last match and censors up to there when it
// falls off the trie (at the latest at the terminator, which no node
// holds). The list is outside data when a caller installs it: every child
// range is checked once at install, so a walk never leaves the table.
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/services/charclass.h"
#include "engine/text/textchat.h"

namespace {

struct Node {
    char16_t c;
    uint16_t first;
    uint16_t count;
    uint8_t action[3];
};

std::vector<Node> s_nodes;     // the installed list
unsigned s_rootChildren = 0;   // the first nodes are the root's children

constexpr unsigned MATCHERS = 17;

// The 58 halfwidth katakana 0xFF66-0xFF9F as offsets from hiragana 0x3041.
constexpr uint8_t s_halfwidth[58] = {
    81, 0,  2,  4,  6,  8,  66, 68, 70, 34, 91, 1,  3,  5,  7,  9,  10, 12, 14, 16,
    18, 20, 22, 24, 26, 28, 30, 32, 34, 37, 39, 41, 42, 43, 44, 45, 46, 49, 52, 55,
    58, 61, 62, 63, 64, 65, 67, 69, 71, 72, 73, 74, 75, 76, 78, 82, 90, 91,
};

char16_t Normalize(char16_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E)
        c = char16_t(c - 0xFEE0);
    if (c >= u'A' && c <= u'Z')
        return char16_t(c + 32);
    if ((c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
        (c >= 0x7B && c <= 0xBF) || (c >= 0x3000 && c <= 0x301F) || (c >= 0x2010 && c <= 0x2670) ||
        (c >= 0xFF61 && c <= 0xFF65))
        return u' ';
    if (c >= 0x30A1 && c <= 0x30F6)
        return char16_t(c - 0x60);
    if (c >= 0xFF66 && c <= 0xFF9F)
        return char16_t(0x3041 + s_halfwidth[c - 0xFF66]);
    return c;
}

const Node* FindChild(unsigned first, unsigned count, char16_t c) {
    unsigned lo = first, hi = first + count;
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        if (s_nodes[mid].c < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < first + count && s_nodes[lo].c == c ? &s_nodes[lo] : nullptr;
}

struct Matcher {
    bool active = false;
    size_t start = 0;
    size_t end = 0;  // one past the last match; 0: none
    unsigned first = 0;
    unsigned count = 0;
    bool wordStart = false;
};

}  // namespace

bool ConstFilterSetWords(const void* data, size_t bytes, unsigned rootChildren) {
    size_t count = bytes / CHAT_FILTER_NODE_BYTES;
    if (bytes % CHAT_FILTER_NODE_BYTES || count > 0x10000 || rootChildren > count) {
        LogMsg(2, "Chat filter: word list of %u bytes refused.", unsigned(bytes));
        return false;
    }
    std::vector<Node> nodes(count);
    CByteReader reader(data, bytes);
    for (Node& node : nodes) {
        node.c = reader.U16();
        node.first = reader.U16();
        node.count = reader.U16();
        for (uint8_t& action : node.action)
            action = reader.U8();
        reader.U8();
        if (size_t(node.first) + node.count > count) {
            LogMsg(2, "Chat filter: word list node %u points outside the list.",
                   unsigned(&node - nodes.data()));
            return false;
        }
    }
    s_nodes.swap(nodes);
    s_rootChildren = rootChildren;
    return true;
}

void ConstFilterChat(char16_t* text, unsigned level) {
    ASSERT(text);
    if (level < 1 || level > 3 || !s_rootChildren)
        return;
    size_t length = 0;
    while (text[length])
        ++length;
    std::vector<char16_t> norm(length + 1);
    std::vector<uint32_t> spaces(length + 2);  // spaces before each position
    for (size_t i = 0; i < length; ++i) {
        norm[i] = Normalize(text[i]);
        spaces[i + 1] = spaces[i] + (norm[i] == u' ');
    }
    norm[length] = 0;
    auto spaceBetween = [&](size_t from, size_t to) {  // in [from, to]
        return spaces[to + 1] != spaces[from];
    };
    auto censor = [&](const Matcher& m) {
        for (size_t k = m.start; k < m.end; ++k)
            if (norm[k] != u' ')
                text[k] = u'-';
    };
    Matcher ring[MATCHERS];
    unsigned slot = 0;
    bool wordStart = true;
    for (size_t i = 0; i <= length; ++i) {
        char16_t c = norm[i];
        if (c == u' ') {
            wordStart = true;
            continue;
        }
        ring[slot] = Matcher{true, i, 0, 0, s_rootChildren, wordStart};
        slot = (slot + 1) % MATCHERS;
        wordStart = false;
        for (Matcher& m : ring) {
            if (!m.active)
                continue;
            const Node* node = FindChild(m.first, m.count, c);
            if (!node) {
                if (m.end)
                    censor(m);
                m.active = false;
                continue;
            }
            m.first = node->first;
            m.count = node->count;
            bool inside = !spaceBetween(m.start, i);
            bool wordEnd = i + 1 >= length || norm[i + 1] == u' ';
            switch (node->action[level - 1]) {
            case 1: if (inside) m.end = i + 1; break;
            case 2: m.end = i + 1; break;
            case 3: if (inside && m.wordStart) m.end = i + 1; break;
            case 4: if (inside && m.wordStart && wordEnd) m.end = i + 1; break;
            default: break;
            }
        }
    }
}

uint32_t GmChatTextCheck(char16_t* dest, const char16_t* source, size_t maxDest, unsigned region,
                         bool unrestricted, uint32_t* failureFlags) {
    ASSERT(dest && source && failureFlags && maxDest);
    // Allowed range classes (bit per class) and ideograph class bits.
    static const struct {
        uint32_t classes;
        unsigned cjk;
    } s_regions[8] = {
        {0x0001E, 0x00},
        {0x17C76, 0x03},
        {0x0001E, 0x00},
        {0x16A76, 0x10},
        {0x1E9FE, 0x0C},
        {0x16856, 0xC0},
        {0x16856, 0xC0},
        {0x1FFFF, 0xFF},
    };
    uint32_t classes = 0x1FFFF;
    unsigned cjk = 0xFF;
    if (!unrestricted) {
        unsigned r = region > 7 ? 0 : region;
        classes = s_regions[r].classes;
        cjk = s_regions[r].cjk;
    }
    uint32_t flags = 0;
    size_t i = 0;
    for (; i < maxDest; ++i) {
        char16_t c = source[i];
        if (!c)
            break;
        int cls = CharFindRange(c);
        if (cls <= 0) {
            c = u'#';
            flags |= CHAT_CHECK_CONTROL;
        } else if (cls == 11 ? !(CharGetCjkClass(c) & cjk) : !(classes >> cls & 1)) {
            c = u'#';
            flags |= CHAT_CHECK_REGION;
        }
        dest[i] = c;
    }
    if (i == maxDest) {
        dest[maxDest - 1] = 0;
        flags |= CHAT_CHECK_CUT;
    } else {
        dest[i] = 0;
    }
    *failureFlags = flags;
    return flags ? CHAT_TEXT_REFUSED : 0;
}
