// The quest log, the map markers and map point, the explored cells and
// the mission bits (charquest.h), filled by the character channel's
// messages.
#include "qv/char/charquest.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/net/gamemsg.h"

namespace {

constexpr uint32_t CHAR_QUEST_TEXTS = 3;
// Sets 0 and 1 make the first pair of mission bits, 2 and 3 the alternate pair, and 4 stands
// alone.
constexpr uint32_t CHAR_MISSION_SETS = 5;
constexpr uint32_t CHAR_MISSION_SET5 = 4;
constexpr uint32_t CHAR_MISSION_FLAG_SET_A = 0x1;  // in the first set of the pair
constexpr uint32_t CHAR_MISSION_FLAG_SET_B = 0x2;  // in the second
constexpr uint32_t CHAR_MISSION_FLAG_ALT = 0x4;    // the pair (M3, M4), else (M1, M2)
constexpr uint32_t CHAR_NOTICE_KIND_SERVER_BIT = 4;
const CharCliPoint s_questNoPoint = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};

CharCliPoint QuestPoint(const GamePositionRecord* pos) {
    return {pos->x, pos->y, pos->plane, 0};
}

bool QuestHasPosition(const CharCliQuest& q) {
    return q.pos.x != CHAR_POINT_NONE && q.pos.y != CHAR_POINT_NONE;
}

void QuestFreeTexts(CharCliQuest* q) {
    for (char16_t*& text : q->text)
        CharCliTextFree(&text);
    for (char16_t*& text : q->description)
        CharCliTextFree(&text);
}

// The log is sorted by quest id. On a miss, index receives the place where the quest belongs,
// which QuestFindOrAdd inserts at. The result points into the array, so do not hold it across an
// insertion or removal.
CharCliQuest* QuestFind(uint32_t quest, unsigned* index = nullptr) {
    return CharCliCtx()->challengeSortArray.FindSorted(quest, index);
}

// The quest a server update names; an absent one is logged.
CharCliQuest* QuestForUpdate(uint32_t msgId, uint32_t quest) {
    CharCliQuest* q = QuestFind(quest);
    if (!q)
        CharCliRefuse(msgId, "update of a quest the log does not hold", quest);
    return q;
}

// The quest's record, made (empty, in id order) when the log has room.
CharCliQuest* QuestFindOrAdd(uint32_t msgId, uint32_t quest, bool* made) {
    unsigned index;
    *made = false;
    if (CharCliQuest* q = QuestFind(quest, &index))
        return q;
    CArray<CharCliQuest>& log = CharCliCtx()->challengeSortArray;
    // The limit is checked only for a quest not yet held, so a full log still takes updates of its
    // own quests. Inserting at the searched index keeps the id order that the search depends on.
    if (log.Count() >= CHAR_QUEST_MAX) {
        CharCliRefuse(msgId, "new quest beyond the quest log's room", quest);
        return nullptr;
    }
    CharCliQuest empty{};
    empty.quest = quest;
    *made = true;
    return log.Insert(index, empty);
}

void QuestSetTexts(CharCliQuest* q, const char16_t* t1, const char16_t* t2, const char16_t* t3) {
    const char16_t* texts[CHAR_QUEST_TEXTS] = {t1, t2, t3};
    for (uint32_t i = 0; i < CHAR_QUEST_TEXTS; ++i)
        CharCliTextSet(&q->text[i], CharCliCodedFromServer(texts[i]));
}

// The message holds copies of the id and position on this stack, so a listener must copy what it
// wants to keep. Map and flags are passed apart because some callers send values other than the
// record's.
void QuestBroadcast(uint32_t msgId, const CharCliQuest& q, uint32_t mapId, uint32_t flags) {
    const CharUiQuestMsg msg{q.quest, q.pos, mapId, flags};
    CharCliBroadcast(msgId, &msg);
}

// Used when a quest goes (82) and when it is completed (74). The broadcast goes out even for a
// quest the log does not hold; record and active quest are settled first, so listeners that query
// the log find the quest gone.
void QuestRemove(uint32_t quest) {
    CharCliContext* c = CharCliCtx();
    unsigned index;
    if (CharCliQuest* q = QuestFind(quest, &index)) {
        QuestFreeTexts(q);
        c->challengeSortArray.RemoveAt(index);
    }
    if (c->activeQuest == quest)
        c->activeQuest = 0;
    CharCliBroadcastWord(UI_MSG_CHAR_QUEST_REMOVED, quest);
}

// Position updates (77, 81, 83): the quest, with its new position stored.
CharCliQuest* QuestMove(uint32_t msgId, uint32_t quest, const GamePositionRecord* pos, uint32_t mapId) {
    CharCliQuest* q = QuestForUpdate(msgId, quest);
    if (q) {
        q->pos = QuestPoint(pos);
        q->mapId = mapId;
    }
    return q;
}

// Two values mean no active quest: 0, left by a removal, and CHAR_QUEST_NONE, left by
// CharCliQuestClearActive. Both are excluded so that a message naming either id is not taken for
// the active quest.
bool QuestIsActive(uint32_t quest) {
    const uint32_t active = CharCliCtx()->activeQuest;
    return active == quest && active != 0 && active != CHAR_QUEST_NONE;
}

void MarkerFree(CharCliMarker* marker) {
    if (marker->name)
        MemFree(const_cast<char16_t*>(marker->name));
    *marker = {};
}

// The marker in the id's slot; null (without a line: markers go and come
// as the map changes) for an empty or absent one.
CharCliMarker* MarkerFind(uint32_t markerId) {
    // A marker sits at the index equal to its id, so slot 0 stays unused. The stored id must match
    // as well, since a freed slot is zeroed and holds id 0.
    CArray<CharCliMarker>& markers = CharCliCtx()->markers;
    if (!markerId || markerId >= markers.Count() || markers[markerId].markerId != markerId)
        return nullptr;
    return &markers[markerId];
}

void MarkerWrite(const CharCliMarker& marker) {
    CharCliMarker& slot = CharCliRecordAt(&CharCliCtx()->markers, marker.markerId);
    // The slot's old name is released before the overwrite, or it would leak. The slot then gets
    // its own duplicate, so the caller keeps ownership of the name it passed; an empty name is
    // stored as null.
    MarkerFree(&slot);
    slot = marker;
    slot.name = nullptr;
    if (marker.name && marker.name[0])
        slot.name = StrDupW(marker.name);
}

// Writes the cells of a group LSB first into whole words; the last word is
// stored only once all its bits are written.
class CMapGroupWriter {
public:
    // Positions count bits from the start of the whole map, not of the group. The first must be a
    // multiple of 32, since the accumulator starts empty and words are stored whole;
    // CharCliMapDecode ensures it by requiring a width that is a multiple of 32.
    CMapGroupWriter(uint32_t* words, uint64_t first, uint64_t bits)
        : m_words(words), m_pos(first), m_end(first + bits) {}
    bool Full() const { return m_pos >= m_end; }
    void Put(uint64_t count, bool explored) {
        while (count && m_pos < m_end) {
            const uint32_t bit = uint32_t(m_pos % 32);
            // Each step stops at the end of the run, the word or the group, whichever is nearest.
            // At position 30 a run of 5 puts 2 bits (mask 3 shifted by 30) into the word, stores
            // it, then puts 3 bits into the next.
            const uint64_t n = std::min<uint64_t>({count, 32 - bit, m_end - m_pos});
            if (explored)
                m_acc |= (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1) << bit);
            m_pos += n;
            count -= n;
            if (m_pos % 32 == 0) {
                m_words[m_pos / 32 - 1] = m_acc;
                m_acc = 0;
            }
        }
    }

private:
    uint32_t* m_words;
    uint64_t m_pos;
    uint64_t m_end;
    uint32_t m_acc = 0;
};

// Runs once the image is complete, or at once for an empty one. Only here do the new dimensions
// replace mapDims, so bits and dimensions change together and the former map stays in use while
// chunks arrive. Freeing the image makes message 138 refuse further chunks.
void MapDecodeAnnounced(CharCliContext* c) {
    const uint32_t x = c->accumMapInitDims[0], y = c->accumMapInitDims[1];
    CharCliMapDecode(c->accumMapInitData.Ptr(), c->accumMapInitData.Count(), x, y, &c->mapBits);
    c->mapDims[0] = x;
    c->mapDims[1] = y;
    c->accumMapInitData.Free();
    c->accumMapInitOffset = 0;
}

void MissionSetBit(CBitArray* set, uint32_t bit, bool on) {
    if (on)
        set->Set(bit);
    else
        set->ClearBit(bit);
}

}  // namespace

// Frees the texts and names before the arrays, since the records hold them by raw pointer. The
// active quest, the bit sets and the map data are left as they are.
void CharCliQuestsRelease(CharCliContext* context) {
    for (CharCliQuest& q : context->challengeSortArray)
        QuestFreeTexts(&q);
    context->challengeSortArray.Free();
    for (CharCliMarker& marker : context->markers)
        MarkerFree(&marker);
    context->markers.Free();
}

// ---- the quest log

void CharCliOnMsg73(uint32_t quest, const GamePositionRecord* pos, uint32_t mapId, uint32_t flags,
                    const char16_t* t1, const char16_t* t2, const char16_t* t3, uint32_t value) {
    bool made;
    CharCliQuest* q = QuestFindOrAdd(73, quest, &made);
    if (!q)
        return;
    // Only a new record takes the message's flags: an existing one keeps its own, such as the mark
    // that its descriptions are filled. The broadcast still carries the flags as received.
    if (made)
        q->flags = flags;
    QuestSetTexts(q, t1, t2, t3);
    q->pos = QuestPoint(pos);
    q->mapId = mapId;
    q->value = value;
    CharCliCtx()->activeQuest = quest;
    QuestBroadcast(UI_MSG_CHAR_QUEST, *q, mapId, flags);
}

void CharCliOnMsg80(uint32_t quest, uint32_t flags, const char16_t* t1, const char16_t* t2,
                    const char16_t* t3, uint32_t value) {
    // Descriptions come only with their own message.
    if (flags & CHAR_CHALLENGE_FLAG_DESC_FILLED) {
        CharCliRefuse(80, "quest flags claim descriptions", flags);
        return;
    }
    bool made;
    CharCliQuest* q = QuestFindOrAdd(80, quest, &made);
    if (!q)
        return;
    // Storing these flags drops the filled mark of a quest already held, so its descriptions are
    // no longer given out until message 76 comes again, although their texts stay in the record.
    q->flags = flags;
    QuestSetTexts(q, t1, t2, t3);
    q->pos = s_questNoPoint;
    q->mapId = CHAR_MAP_ID_NONE;
    q->value = value;
    QuestBroadcast(UI_MSG_CHAR_QUEST, *q, CHAR_MAP_ID_NONE, flags);
}

void CharCliOnMsg76(uint32_t quest, const char16_t* d1, const char16_t* d2) {
    CharCliQuest* q = QuestForUpdate(76, quest);
    if (!q)
        return;
    CharCliTextSet(&q->description[0], CharCliCodedFromServer(d1));
    CharCliTextSet(&q->description[1], CharCliCodedFromServer(d2));
    // The mark is set even when both texts are empty: it tells that a description was received,
    // and it opens message 84 and CharCliQuestGetDescription for this quest.
    q->flags |= CHAR_CHALLENGE_FLAG_DESC_FILLED;
    QuestBroadcast(UI_MSG_CHAR_QUEST_DESC, *q, 0, q->flags);
}

void CharCliOnMsg84(uint32_t quest, const char16_t* d2) {
    // Replaces the second description alone. Before message 76 has filled the descriptions it is
    // dropped without a log line, whereas a quest missing from the log is logged.
    CharCliQuest* q = QuestForUpdate(84, quest);
    if (!q || !(q->flags & CHAR_CHALLENGE_FLAG_DESC_FILLED))
        return;
    CharCliTextSet(&q->description[1], CharCliCodedFromServer(d2));
    QuestBroadcast(UI_MSG_CHAR_QUEST_DESC, *q, 0, q->flags);
}

void CharCliOnMsg77(uint32_t quest, const GamePositionRecord* pos, uint32_t mapId) {
    CharCliQuest* q = QuestMove(77, quest, pos, mapId);
    if (!q)
        return;
    q->flags |= CHAR_CHALLENGE_FLAG_POSITION;
    QuestBroadcast(UI_MSG_CHAR_QUEST_POSITION, *q, q->mapId, q->flags);
}

// The position is stored for whichever held quest is named, but heard only when that quest is
// active; 77 is broadcast in either case and also sets the position flag.
void CharCliOnMsg81(uint32_t quest, const GamePositionRecord* pos, uint32_t mapId) {
    CharCliQuest* q = QuestMove(81, quest, pos, mapId);
    if (q && QuestIsActive(quest))
        QuestBroadcast(UI_MSG_CHAR_QUEST_ACTIVE_POS, *q, q->mapId, q->flags);
}

void CharCliOnMsg83(uint32_t quest, const GamePositionRecord* pos, uint32_t mapId) {
    CharCliQuest* q = QuestMove(83, quest, pos, mapId);
    if (!q)
        return;
    CharCliCtx()->activeQuest = quest;
    QuestBroadcast(UI_MSG_CHAR_QUEST_MADE_ACTIVE, *q, q->mapId, q->flags);
}

void CharCliOnMsg82(uint32_t quest) {
    QuestRemove(quest);
}

void CharCliOnMsg74(uint32_t quest) {
    // The completed bits are kept for the character: an id beyond them
    // would make us keep half a gigabyte.
    if (quest < CHAR_ID_BITS_LIMIT)
        CharCliCtx()->completedQuests.Set(quest);
    else
        CharCliRefuse(74, "completed quest beyond the completed bits", quest);
    // The completed bit is set first, so a listener of the removal already sees it. A quest whose
    // id was refused above still leaves the log.
    QuestRemove(quest);
}

void CharCliOnMsg75(uint32_t bytes, const uint8_t* data) {
    CharCliCtx()->completedQuests.SetBytes(data, bytes);
}

// The cursor is an index into the sorted log, so quests come in id order. Removing a quest already
// passed shifts the others down and makes the walk skip one.
uint32_t CharCliQuestEnum(uint32_t* cursor) {
    ASSERT(cursor);
    const CArray<CharCliQuest>& log = CharCliCtx()->challengeSortArray;
    return *cursor < log.Count() ? log[(*cursor)++].quest : CHAR_QUEST_NONE;
}

// The quest must be in the log. The texts are the record's own, to be used only until a message
// replaces them or the quest goes; a missing text reads as empty, not null.
CharCliQuestInfo CharCliQuestGetInfo(uint32_t quest) {
    const CharCliQuest* q = QuestFind(quest);
    ASSERT_TEXT(q, "ptr");
    return {q->text[0] ? q->text[0] : u"", q->text[1] ? q->text[1] : u"", q->flags};
}

bool CharCliQuestGetDescription(uint32_t quest, CharCliQuestDescription* out) {
    ASSERT(out);
    const CharCliQuest* q = QuestFind(quest);
    ASSERT_TEXT(q, "ptr");
    *out = {};
    if (!(q->flags & CHAR_CHALLENGE_FLAG_DESC_FILLED))
        return false;
    *out = {q->description[0] ? q->description[0] : u"", q->description[1] ? q->description[1] : u"",
            q->text[2] ? q->text[2] : u"", q->value};
    return true;
}

bool CharCliQuestGetActive(uint32_t* quest, CharCliPoint* pos, uint32_t* mapId) {
    ASSERT(quest && pos && mapId);
    const uint32_t active = CharCliCtx()->activeQuest;
    const CharCliQuest* q = active && active != CHAR_QUEST_NONE ? QuestFind(active) : nullptr;
    if (!q) {
        *quest = 0;
        *pos = s_questNoPoint;
        *mapId = CHAR_MAP_ID_NONE;
        return false;
    }
    *quest = q->quest;
    *pos = q->pos;
    *mapId = q->mapId;
    return true;
}

void CharCliQuestSetActive(uint32_t quest) {
    const CharCliQuest* q = QuestFind(quest);
    ASSERT_TEXT(q, "ptr");
    CharCliCtx()->activeQuest = quest;
    if (QuestHasPosition(*q)) {
        QuestBroadcast(UI_MSG_CHAR_QUEST_ACTIVE_POS, *q, q->mapId, q->flags);
        CharMsgSend22(quest, 0);
    } else {
        CharMsgSend22(quest, 1);
    }
}

void CharCliQuestClearActive() {
    CharCliCtx()->activeQuest = CHAR_QUEST_NONE;
    CharCliBroadcast(UI_MSG_CHAR_QUEST_CLEAR_ACTIVE, nullptr);
    CharMsgSend20();
}

void CharCliQuestSendCommand(uint32_t quest) {
    ASSERT_TEXT(QuestFind(quest), "context->challengeSortArray.Find(challenge)");
    CharMsgSend18(quest);
}

void CharCliQuestRequestDescription(uint32_t quest) {
    ASSERT_TEXT(QuestFind(quest), "context->challengeSortArray.Find(challenge)");
    CharMsgSend19(quest);
}

const CBitArray& CharCliGetCompletedQuestBits() {
    return CharCliCtx()->completedQuests;
}

// ---- markers and the map point

void CharCliSetMarker(const CharCliMarker& marker) {
    ASSERT(marker.markerId && marker.markerId < CHAR_ID_BITS_LIMIT);
    MarkerWrite(marker);
}

void CharCliOnMsg141(uint32_t markerId, const GamePositionRecord* pos, uint32_t kind, uint32_t value1,
                     uint32_t value2, const char16_t* name) {
    if (!markerId || markerId >= CHAR_ID_BITS_LIMIT) {
        CharCliRefuse(141, "marker id outside the marker ids", markerId);
        return;
    }
    MarkerWrite({markerId, pos->x, pos->y, pos->plane, 0, kind, value1, value2, CharCliCodedFromServer(name)});
    CharCliBroadcastWord(UI_MSG_CHAR_MARKER, markerId);
}

// Removal is announced with the same message as a new or changed marker, carrying only the id; a
// listener learns that the marker is gone when CharCliMarkerGet returns false.
void CharCliOnMsg143(uint32_t markerId) {
    if (CharCliMarker* marker = MarkerFind(markerId)) {
        MarkerFree(marker);
        CharCliBroadcastWord(UI_MSG_CHAR_MARKER, markerId);
    }
}

void CharCliOnMsg144(uint32_t markerId, uint32_t kind) {
    if (CharCliMarker* marker = MarkerFind(markerId)) {
        marker->kind = kind;
        CharCliBroadcastWord(UI_MSG_CHAR_MARKER, markerId);
    }
}

void CharCliOnMsg145(uint32_t markerId, uint32_t value) {
    if (CharCliMarker* marker = MarkerFind(markerId)) {
        marker->value2 = value;
        CharCliBroadcastWord(UI_MSG_CHAR_MARKER, markerId);
    }
}

bool CharCliMarkerEnum(uint32_t* cursor, CharCliMarker* out) {
    ASSERT(cursor && out);
    const CArray<CharCliMarker>& markers = CharCliCtx()->markers;
    // The cursor counts slots, not markers, and is left one past the slot returned. With only
    // markers 2 and 5 held, the first call leaves it at 3 and the second at 6.
    while (*cursor < markers.Count()) {
        const CharCliMarker& marker = markers[(*cursor)++];
        if (marker.markerId) {
            *out = marker;
            return true;
        }
    }
    return false;
}

bool CharCliMarkerGet(uint32_t markerId, CharCliMarker* out) {
    ASSERT(out);
    *out = {};
    const CharCliMarker* marker = MarkerFind(markerId);
    if (!marker)
        return false;
    ASSERT_TEXT(marker->markerId == markerId, "marker.markerId == markerId");
    *out = *marker;
    return true;
}

void CharCliOnMsg103(const GamePositionRecord* pos) {
    CharCliPoint& point = CharCliCtx()->mapPoint;
    point = QuestPoint(pos);
    CharCliBroadcast(UI_MSG_CHAR_MAP_POINT, &point);
}

CharCliPoint CharCliGetMapPoint() {
    return CharCliCtx()->mapPoint;
}

// ---- explored cells

void CharCliMapDecode(const uint8_t* image, uint32_t bytes, uint32_t dimX, uint32_t dimY,
                      CArray<uint32_t>* words) {
    ASSERT_TEXT(!(dimX % 32), "!(context->accumMapInitDims.x % (8 * sizeof(unsigned)))");
    const uint64_t cells = uint64_t(dimX) * dimY;
    ASSERT(cells <= CHAR_MAP_MAX_CELLS);
    ASSERT(image || !bytes);
    words->Free();
    words->SetCount(uint32_t(cells / 32));
    // Cleared first, so that groups which are absent from the image or end early read as
    // unexplored. Rows beyond the last whole group stay cleared too.
    if (words->Count())
        std::memset(words->Ptr(), 0, words->Bytes());
    const uint64_t groupBits = uint64_t(dimX) * CHAR_MAP_GROUP_ROWS;
    uint32_t at = 0;
    // Each group is a 16-bit little-endian length and that many bytes of runs. A run is the sum of
    // its bytes, going on after each 255; runs after the first are stored as one less than their
    // length, hence extra. Bytes 3, 255, 10 mean 3 unexplored cells, then 1 + 255 + 10 = 266
    // explored.
    for (uint32_t group = 0; group < dimY / CHAR_MAP_GROUP_ROWS && bytes - at >= 2; ++group) {
        const uint32_t length = ByteLoadLe16(image + at);
        at += 2;
        // A length reaching past the image is cut to the bytes left, so at never passes the end
        // and the unsigned subtraction in the loop condition cannot wrap.
        const uint32_t end = at + std::min(length, bytes - at);
        CMapGroupWriter writer(words->Ptr(), group * groupBits, groupBits);
        // Runs alternate, unexplored first; only the first can be empty.
        bool explored = false;
        uint64_t extra = 0;
        while (at < end && !writer.Full()) {
            uint64_t run = extra;
            uint8_t b;
            do {
                b = image[at++];
                run += b;
            } while (b == 255 && at < end);
            writer.Put(run, explored);
            explored = !explored;
            extra = 1;
        }
        // The writer may be full before the group's bytes run out; the next length is still found
        // behind them.
        at = end;
    }
}

void CharCliOnMsg139(const uint32_t* dims, uint32_t size) {
    CharCliContext* c = CharCliCtx();
    // A new announcement drops what an earlier one left unfinished.
    c->accumMapInitData.Free();
    c->accumMapInitOffset = 0;
    c->accumMapInitDims[0] = c->accumMapInitDims[1] = 0;
    const uint32_t x = dims[0], y = dims[1];
    // The product is taken in 64 bits, so huge dimensions cannot wrap round to below the limit. A
    // refused announcement leaves no buffer, so message 138 refuses its chunks in turn.
    if (x % 32 || y < CHAR_MAP_GROUP_ROWS || uint64_t(x) * y > CHAR_MAP_MAX_CELLS) {
        LogMsg(2, "Char: message 139: exploration image of %u x %u cells; ignored", x, y);
        return;
    }
    if (size > CHAR_MAP_MAX_IMAGE_BYTES) {
        CharCliRefuse(139, "exploration image bytes beyond the limit", size);
        return;
    }
    c->accumMapInitDims[0] = x;
    c->accumMapInitDims[1] = y;
    if (!size) {
        MapDecodeAnnounced(c);
        return;
    }
    c->accumMapInitData.SetCount(size);
}

void CharCliOnMsg138(uint32_t count, const uint32_t* words) {
    CharCliContext* c = CharCliCtx();
    CArray<uint8_t>& image = c->accumMapInitData;
    if (c->accumMapInitOffset >= image.Count()) {
        CharCliRefuse(138, "exploration image chunk without an announced image", count);
        return;
    }
    // What the announcement did not ask for is no part of the image.
    const uint32_t bytes = uint32_t(std::min<uint64_t>(uint64_t(count) * 4, image.Count() - c->accumMapInitOffset));
    // Chunks come in whole words while the size is in bytes: for an image of 10 bytes, a chunk of
    // 3 words gives 10 and its last 2 are dropped. The chunk that completes the image starts the
    // decoding.
    if (bytes)
        std::memcpy(image.Ptr() + c->accumMapInitOffset, words, bytes);
    c->accumMapInitOffset += bytes;
    if (c->accumMapInitOffset == image.Count())
        MapDecodeAnnounced(c);
}

void CharCliMarkSpan(uint32_t x, uint32_t y, uint32_t count) {
    CharCliContext* c = CharCliCtx();
    ASSERT_TEXT(uint64_t(x) + count <= c->mapDims[0], "x + markSpanCount <= context->mapDims.x");
    ASSERT_TEXT(y < c->mapDims[1], "y < context->mapDims.y");
    ASSERT_TEXT(count, "markSpanCount");
    const uint64_t first = x + uint64_t(y) * c->mapDims[0];
    for (uint64_t bit = first; bit < first + count; ++bit) {
        ASSERT_TEXT(bit / 32 < c->mapBits.Count(), "targetCurr < context->mapBits.Term()");
        c->mapBits[uint32_t(bit / 32)] |= 1u << (bit % 32);
    }
}

void CharCliOnMsg140(const uint32_t* cell) {
    CharCliContext* c = CharCliCtx();
    if (!c->mapBits.Count())
        return;
    const uint32_t x = cell[0], y = cell[1], dimX = c->mapDims[0], dimY = c->mapDims[1];
    if (x >= dimX || y >= dimY) {
        LogMsg(2, "Char: message 140: cell (%u, %u) outside the %u x %u map; ignored", x, y, dimX, dimY);
        return;
    }
    // Takes in the cell and its neighbours, cut at the map's edges; right is exclusive. Cell (0,
    // 5) on a map 64 wide and high gives left 0 and right 2, so two cells in each of rows 4, 5 and
    // 6 are set. At the top or bottom edge one row is marked twice, without effect.
    const uint32_t left = x ? x - 1 : 0;
    const uint32_t right = uint32_t(std::min<uint64_t>(uint64_t(x) + 2, dimX));
    for (uint32_t row : {y ? y - 1 : 0, y, std::min(y + 1, dimY - 1)})
        CharCliMarkSpan(left, row, right - left);
    CharCliBroadcast(UI_MSG_CHAR_MAP_EXPLORED, nullptr);
}

const CBitArray& CharCliGetMapBits() {
    return CharCliCtx()->mapBits;
}

void CharCliGetMapDims(uint32_t* x, uint32_t* y) {
    ASSERT(x && y);
    *x = CharCliCtx()->mapDims[0];
    *y = CharCliCtx()->mapDims[1];
}

// ---- mission bits

void CharCliOnMsg149(uint32_t n1, const uint8_t* a1, uint32_t n2, const uint8_t* a2, uint32_t n3,
                     const uint8_t* a3, uint32_t n4, const uint8_t* a4, uint32_t n5, const uint8_t* a5) {
    const uint32_t bytes[CHAR_MISSION_SETS] = {n1, n2, n3, n4, n5};
    const uint8_t* images[CHAR_MISSION_SETS] = {a1, a2, a3, a4, a5};
    CBitArray* sets = CharCliCtx()->missionBits;
    for (uint32_t i = 0; i < CHAR_MISSION_SETS; ++i)
        sets[i].SetBytes(images[i], bytes[i]);
    CharCliBroadcast(UI_MSG_CHAR_MISSION_BITS, nullptr);
}

void CharCliOnMsg150(uint32_t mission, uint32_t flags) {
    // Both bits of the chosen pair are written, so a flag left out clears its bit. Flags 5 choose
    // the alternate pair, set the mission in set 2 and clear it in set 3.
    CBitArray* pair = CharCliCtx()->missionBits + (flags & CHAR_MISSION_FLAG_ALT ? 2 : 0);
    MissionSetBit(&pair[0], mission, flags & CHAR_MISSION_FLAG_SET_A);
    MissionSetBit(&pair[1], mission, flags & CHAR_MISSION_FLAG_SET_B);
    CharCliBroadcast(UI_MSG_CHAR_MISSION_BITS, nullptr);
}

void CharCliOnMsg154(uint32_t bit, uint32_t value) {
    CharCliCtx()->missionBits[CHAR_MISSION_SET5].Set(bit);
    const uint32_t msg[2] = {bit, value};
    CharCliBroadcast(UI_MSG_CHAR_MISSION_BIT5, msg);
}

void CharCliOnMsg251(uint32_t bytes, const uint8_t* data) {
    CharCliCtx()->serverBits.SetBytes(data, bytes);
}

void CharCliOnMsg252(uint32_t bit, uint32_t a, uint32_t b) {
    CharCliCtx()->serverBits.Set(bit);
    // Entry and form live on this stack and the form points to the entry, so a listener must copy
    // what it keeps beyond the broadcast.
    const CharCliNoticeEntry entry{CHAR_NOTICE_KIND_SERVER_BIT, a, 0, b, {}};
    const CharUiRewardForm form{nullptr, 1, &entry};
    CharCliBroadcast(UI_MSG_CHAR_SERVER_BIT, &form);
}

// Packs the mission's two bits of the first pair into 0 to 3: set 0 counts 2 and set 1 counts 1,
// so a mission in set 0 alone gives 2.
uint32_t CharCliGetMissionProgress(uint32_t mission) {
    const CBitArray* sets = CharCliCtx()->missionBits;
    return uint32_t(sets[0].BitTest(mission)) * 2 + uint32_t(sets[1].BitTest(mission));
}

uint32_t CharCliGetMissionProgressAlt(uint32_t mission) {
    const CBitArray* sets = CharCliCtx()->missionBits;
    return uint32_t(sets[2].BitTest(mission)) * 2 + uint32_t(sets[3].BitTest(mission));
}

// This and the getters below hand out the context's own sets, not copies, so a held reference
// shows what later messages change.
const CBitArray& CharCliGetMissionBitArray() {
    return CharCliCtx()->missionBits[0];
}

const CBitArray& CharCliGetMissionBitArray2() {
    return CharCliCtx()->missionBits[1];
}

const CBitArray& CharCliGetMissionBitArrayAlt() {
    return CharCliCtx()->missionBits[2];
}

const CBitArray& CharCliGetMissionBitArrayAlt2() {
    return CharCliCtx()->missionBits[3];
}

const CBitArray& CharCliGetMissionBitArray5() {
    return CharCliCtx()->missionBits[CHAR_MISSION_SET5];
}

const CBitArray& CharCliGetServerBits() {
    return CharCliCtx()->serverBits;
}
