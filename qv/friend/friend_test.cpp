// The friend list: local entries, the login server's answers and presence
// events as the login client posts them, the UI messages each step sends,
// and the table's counters and lookups over random sequences checked
// against a model.
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/comm/commtest.h"
#include "qv/friend/friend.h"
#include "qv/friend/friendtest.h"
#include "qv/net/cli/gcgametest.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/uitest.h"

namespace {

struct FriendHeard {
    uint32_t msg = 0;
    uint32_t id = 0;          // 0x85, 0x87: the friend id; 0x89: the record's
    uint32_t before[2] = {};  // 0x89: category and status before
    std::u16string name;      // 0x88
    uint32_t error = 0;       // 0x88
};
std::vector<FriendHeard> g_friendHeard;

int FriendListenProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    FriendHeard h;
    h.msg = hdr->msgId;
    switch (hdr->msgId) {
    case UI_MSG_FRIEND_ADDED:
    case UI_MSG_FRIEND_RELEASED:
        h.id = uint32_t(reinterpret_cast<uintptr_t>(msg));
        break;
    case UI_MSG_FRIEND_REFUSED:
        break;
    case UI_MSG_FRIEND_RENAMED: {
        const auto* r = static_cast<const FriendUiRename*>(msg);
        h.name = r->name;
        h.error = r->error;
        break;
    }
    case UI_MSG_FRIEND_CHANGED: {
        const auto* c = static_cast<const FriendUiChange*>(msg);
        h.id = c->record->id;
        h.before[0] = c->category;
        h.before[1] = c->status;
        break;
    }
    default:
        return FrameDefProc(hdr, msg, out);
    }
    g_friendHeard.push_back(h);
    return 0;
}

std::vector<uint8_t> FriendKey(uint8_t b) {
    return std::vector<uint8_t>(FRIEND_KEY_BYTES, b);
}

void FriendAnswer(int32_t error, uint32_t category, const std::vector<uint8_t>& key,
                  const std::u16string& character, const std::u16string& name) {
    GcEventFriendSet e{};
    e.error = error;
    e.category = category;
    std::memcpy(e.friendId, key.data(), FRIEND_KEY_BYTES);
    std::memcpy(e.characterName, character.data(), std::min<size_t>(character.size(), 20) * 2);
    std::memcpy(e.friendName, name.data(), std::min<size_t>(name.size(), 20) * 2);
    FriendTestEvent(GC_EVENT_FRIEND_SET, &e, sizeof e);
}

void FriendPresence(const std::vector<uint8_t>& key, const std::u16string& name,
                    const std::u16string& character, uint32_t status) {
    GcEventServer11 e{};
    std::memcpy(e.id, key.data(), FRIEND_KEY_BYTES);
    std::memcpy(e.names[0], name.data(), std::min<size_t>(name.size(), 20) * 2);
    std::memcpy(e.names[1], character.data(), std::min<size_t>(character.size(), 20) * 2);
    e.value = status;
    FriendTestEvent(GC_EVENT_SERVER_11, &e, sizeof e);
}

class Friend : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GcTestReset();
        FriendClear();
        g_friendHeard.clear();
        const uint32_t listener = FrameCreate(m_parent, 0, 0, FriendListenProc, nullptr);
        for (uint32_t id = UI_MSG_FRIEND_ADDED; id <= UI_MSG_FRIEND_CHANGED; ++id)
            FrameRegisterMsg(listener, id);
    }
    void TearDown() override {
        FriendClear();
        GcTestReset();
        UiFixture::TearDown();
    }
    static std::vector<uint32_t> Heard() {
        std::vector<uint32_t> ids;
        for (const FriendHeard& h : g_friendHeard)
            ids.push_back(h.msg - 0x10000000);
        g_friendHeard.clear();
        return ids;
    }
};

using Msgs = std::vector<uint32_t>;

}  // namespace

// The Part's own cases, one after another on one list.
TEST_F(Friend, LocalEntriesAnswersAndPresence) {
    EXPECT_EQ(FriendGetPlayerStatus(), FRIEND_STATUS_NONE);
    FriendAnswer(0, 1, FriendKey(1), u"Aster Dawn", u"Aster");
    ASSERT_EQ(g_friendHeard.size(), 1u);
    const uint32_t aster = g_friendHeard[0].id;
    EXPECT_EQ(Heard(), (Msgs{0x85}));
    const FriendRecord* a = FriendGetById(aster);
    EXPECT_EQ(a->status, FRIEND_STATUS_NONE);
    EXPECT_EQ(std::u16string(a->characterName), u"Aster Dawn");

    // A local entry for a friend name that exists changes nothing.
    FriendAdd(u"Someone", u"Aster", 3);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(FriendGetCategoryCount(3), 0u);

    // A local entry: status 1, at once.
    FriendAdd(u"Bram Oak", u"Bram", 4);
    ASSERT_EQ(g_friendHeard.size(), 1u);
    const uint32_t bram = g_friendHeard[0].id;
    EXPECT_EQ(Heard(), (Msgs{0x85}));
    EXPECT_EQ(FriendGetById(bram)->status, 1u);
    EXPECT_EQ(FriendGetCategoryCount(4), 1u);

    // Released at once, and made again by a server answer (the freed id
    // is the next one handed out), with no status yet. (Moving it with
    // FriendSetCategory releases it the same way after sending its
    // request, which needs a started login client.)
    FriendRemove(bram);
    EXPECT_EQ(Heard(), (Msgs{0x87}));
    EXPECT_EQ(FriendFindByName(u"Bram"), nullptr);
    FriendAnswer(0, 1, FriendKey(2), u"", u"Bram");
    EXPECT_EQ(Heard(), (Msgs{0x85}));
    const FriendRecord* b = FriendFindByName(u"Bram");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, bram);
    EXPECT_EQ(b->status, FRIEND_STATUS_NONE);
    EXPECT_EQ(b->category, 1u);
    EXPECT_EQ(std::u16string(b->characterName), u"Bram") << "no character name: the friend name";
    EXPECT_EQ(FriendGetCategoryCount(4), 0u);
    EXPECT_EQ(FriendGetCategoryCount(1), 2u);

    // An answer of category 0 for a name without an entry: nothing.
    FriendAnswer(0, 0, FriendKey(3), u"Cora", u"Cora");
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(FriendFindByName(u"Cora"), nullptr);

    // Presence: status 7 reads as none; the character name follows.
    FriendPresence(FriendKey(1), u"Aster", u"Aster Night", 2);
    ASSERT_EQ(g_friendHeard.size(), 1u);
    EXPECT_EQ(g_friendHeard[0].before[1], FRIEND_STATUS_NONE);
    EXPECT_EQ(Heard(), (Msgs{0x89}));
    EXPECT_EQ(FriendGetById(aster)->status, 2u);
    EXPECT_EQ(FriendFindByCharacterName(u"Aster Night"), FriendGetById(aster));
    EXPECT_EQ(FriendFindByCharacterName(u"Aster Dawn"), nullptr);
    FriendPresence(FriendKey(1), u"Aster", u"", 7);
    EXPECT_EQ(FriendGetById(aster)->status, FRIEND_STATUS_NONE);
    EXPECT_EQ(Heard(), (Msgs{0x89}));

    // A rename answer with an error: only 0x88, with the error.
    GcEventFriendSetName rename{};
    rename.error = 23;
    std::memcpy(rename.friendId, FriendKey(1).data(), FRIEND_KEY_BYTES);
    std::memcpy(rename.name, u"Astra", 10);
    FriendTestEvent(GC_EVENT_FRIEND_SET_NAME, &rename, sizeof rename);
    ASSERT_EQ(g_friendHeard.size(), 1u);
    EXPECT_EQ(g_friendHeard[0].error, 23u);
    EXPECT_EQ(g_friendHeard[0].name, u"Astra");
    EXPECT_EQ(Heard(), (Msgs{0x88}));
    rename.error = 0;
    FriendTestEvent(GC_EVENT_FRIEND_SET_NAME, &rename, sizeof rename);
    EXPECT_EQ(Heard(), (Msgs{0x89, 0x88}));
    EXPECT_EQ(FriendFindByUserKey(FriendKey(1).data()), FriendFindByName(u"Astra"));

    // Ignoring a character; a location event sets the map.
    FriendAnswer(0, 2, FriendKey(1), u"", u"Astra");
    EXPECT_EQ(Heard(), (Msgs{0x89}));
    EXPECT_TRUE(FriendIsIgnored(u"Aster Night"));
    EXPECT_FALSE(FriendIsIgnored(u"Bram"));
    GcEventServerName where{};
    std::memcpy(where.name, u"Bram", 8);
    where.values[0] = 30;
    FriendTestEvent(GC_EVENT_SERVER_32, &where, sizeof where);
    EXPECT_EQ(Heard(), (Msgs{0x89}));
    EXPECT_EQ(FriendFindByName(u"Bram")->map, 30u);

    // The server removes Astra; the freed id comes back first.
    FriendAnswer(0, 0, FriendKey(0), u"", u"Astra");
    EXPECT_EQ(Heard(), (Msgs{0x87}));
    uint32_t cursor = 0;
    std::vector<uint32_t> ids;
    while (const FriendRecord* r = FriendEnum(&cursor))
        ids.push_back(r->id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{bram}));
    FriendAdd(u"Dov", u"Dov", 3);
    EXPECT_EQ(FriendFindByName(u"Dov")->id, aster);
    Heard();

    // A refusal: the code's text with the friend name on the friends'
    // channel, then 0x86; nothing else changes.
    CommTestListen(m_parent);
    FriendAnswer(36, 1, FriendKey(9), u"", u"Edda");
    EXPECT_EQ(Heard(), (Msgs{0x86}));
    ASSERT_EQ(CommTestLines().size(), 1u);
    EXPECT_EQ(CommTestLines()[0].channel, 7u);
    EXPECT_EQ(CommTestLines()[0].text, std::u16string(TextBuildCoded(499, {{TEXT_PARAM_STR1, u"Edda"}})));
    EXPECT_EQ(FriendFindByName(u"Edda"), nullptr);

    // The player's own status; a clear forgets it.
    FriendSetPlayerStatus(3);
    EXPECT_EQ(FriendGetPlayerStatus(), 3u);
    EXPECT_ASSERT(FriendSetPlayerStatus(4), "status < FRIEND_STATUSES");
    FriendClear();
    EXPECT_EQ(FriendGetPlayerStatus(), FRIEND_STATUS_NONE);
    EXPECT_EQ(FriendGetCategoryCount(1), 0u);
    EXPECT_TRUE(Heard().empty());
}

// What the login server sends is outside input: names without their
// terminator are cut, a category the table does not count re-files an
// entry without moving it and makes none, short records are dropped, and
// the table stops at its limit.
TEST_F(Friend, HostileAnswersAreBounded) {
    const std::u16string longName(20, u'x');
    FriendAnswer(0, 1, FriendKey(4), longName + u"y", longName);
    ASSERT_EQ(Heard(), (Msgs{0x85}));
    const FriendRecord* x = FriendFindByName(std::u16string(19, u'x').c_str());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(std::u16string(x->characterName), std::u16string(19, u'x'));

    FriendAnswer(0, 7, FriendKey(5), u"Other", longName);
    EXPECT_EQ(Heard(), (Msgs{0x89}));
    EXPECT_EQ(x->category, 1u);
    EXPECT_EQ(std::u16string(x->characterName), u"Other");
    EXPECT_EQ(FriendFindByUserKey(FriendKey(5).data()), x);
    EXPECT_EQ(FriendFindByUserKey(FriendKey(4).data()), nullptr);
    FriendAnswer(0, 3, FriendKey(6), u"", u"Nobody");
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(FriendFindByName(u"Nobody"), nullptr);

    GcEventFriendSet shortRecord{};
    FriendTestEvent(GC_EVENT_FRIEND_SET, &shortRecord, sizeof shortRecord - 1);
    FriendTestEvent(GC_EVENT_SERVER_11, nullptr, 0);
    EXPECT_TRUE(Heard().empty());

    for (unsigned i = 1; i < FRIEND_MAX_ENTRIES + 3; ++i)
        FriendAnswer(0, 2, FriendKey(0), u"", u"n" + TestWide(std::to_string(i)));
    EXPECT_EQ(FriendGetCategoryCount(1) + FriendGetCategoryCount(2), FRIEND_MAX_ENTRIES);
    EXPECT_EQ(FriendFindByName(u"n4096"), nullptr);
}

// Random local adds, answers, presence, renames, removals and category
// changes; after each step the counters, the enumeration and every lookup
// agree with a model of the list.
TEST_F(Friend, RandomSequencesKeepTheTableConsistent) {
    struct Entry {
        uint32_t category;
        uint8_t key;  // 0: none
        std::u16string character;
    };
    std::map<std::u16string, Entry> model;
    std::mt19937 rng(20261216);
    auto name = [&] { return u"f" + TestWide(std::to_string(rng() % 24)); };
    for (int step = 0; step < 3000; ++step) {
        const std::u16string n = name();
        const uint32_t op = rng() % 6;
        const std::u16string character = rng() % 3 ? u"c" + TestWide(std::to_string(rng() % 30)) : u"";
        auto found = model.find(n);
        switch (op) {
        case 0: {  // local add
            const uint32_t category = 3 + rng() % 2;
            FriendAdd(character.empty() ? n.c_str() : character.c_str(), n.c_str(), category);
            if (found == model.end())
                model[n] = {category, 0, character.empty() ? n : character};
            break;
        }
        case 1: {  // an answer
            const uint32_t category = rng() % 4;
            // Keys are the server's: one per name in this model.
            const uint8_t k = uint8_t(1 + std::stoi(std::string(n.begin() + 1, n.end())));
            FriendAnswer(0, category, FriendKey(k), character, n);
            if (found == model.end()) {
                if (category == 1 || category == 2)
                    model[n] = {category, k, character.empty() ? n : character};
            } else if (category == 0) {
                model.erase(found);
            } else {
                if (!character.empty())
                    found->second.character = character;
                found->second.key = k;
                if (category <= 2)
                    found->second.category = category;
            }
            break;
        }
        case 2:  // presence
            FriendPresence(FriendKey(0), n, character, rng() % 8);
            if (found != model.end() && !character.empty())
                found->second.character = character;
            break;
        case 3:  // removal of a local entry
            if (found != model.end() && found->second.category >= 3) {
                FriendRemove(FriendFindByName(n.c_str())->id);
                model.erase(found);
            }
            break;
        case 4:  // a rename answer for the name's key
            if (found != model.end() && found->second.key) {
                GcEventFriendSetName e{};
                std::memcpy(e.friendId, FriendKey(found->second.key).data(), FRIEND_KEY_BYTES);
                const std::u16string to = name();
                std::memcpy(e.name, to.data(), to.size() * 2);
                FriendTestEvent(GC_EVENT_FRIEND_SET_NAME, &e, sizeof e);
                if (to != n && !model.count(to)) {
                    Entry moved = found->second;
                    model.erase(found);
                    model[to] = moved;
                } else if (to != n) {
                    // Two entries of one friend name: the table keeps both,
                    // the model cannot; start over from an empty list.
                    FriendClear();
                    model.clear();
                }
            }
            break;
        default:
            if (rng() % 50 == 0) {
                FriendClear();
                model.clear();
            }
            break;
        }
        // The table against the model.
        uint32_t counts[FRIEND_CATEGORIES] = {};
        for (const auto& [friendName, e] : model) {
            ++counts[e.category];
            const FriendRecord* r = FriendFindByName(friendName.c_str());
            ASSERT_NE(r, nullptr) << "step " << step;
            EXPECT_EQ(r->category, e.category);
            EXPECT_EQ(std::u16string(r->characterName), e.character);
            EXPECT_EQ(FriendGetById(r->id), r);
            EXPECT_NE(FriendFindByCharacterName(e.character.c_str()), nullptr);
            if (e.key) {
                EXPECT_EQ(std::memcmp(r->userKey, FriendKey(e.key).data(), FRIEND_KEY_BYTES), 0);
                const FriendRecord* byKey = FriendFindByUserKey(r->userKey);
                ASSERT_NE(byKey, nullptr);
                EXPECT_EQ(std::memcmp(byKey->userKey, r->userKey, FRIEND_KEY_BYTES), 0);
            }
        }
        for (uint32_t c = 0; c < FRIEND_CATEGORIES; ++c)
            ASSERT_EQ(FriendGetCategoryCount(c), counts[c]) << "step " << step << " category " << c;
        size_t listed = 0;
        uint32_t cursor = 0;
        while (const FriendRecord* r = FriendEnum(&cursor)) {
            ++listed;
            EXPECT_TRUE(model.count(r->friendName)) << "step " << step;
        }
        ASSERT_EQ(listed, model.size()) << "step " << step;
        g_friendHeard.clear();
    }
}

namespace {

// The friend list in the client's event context, its requests going to the
// local login server, which answers them and sends presence of its own.
class FriendServers : public GcGame {
protected:
    void SetUp() override {
        GcGame::SetUp();
        Start();
        ASSERT_TRUE(AwaitEvent(GC_EVENT_WELCOME));
        Client([] { FriendStartup(); });
    }
    void TearDown() override {
        if (g_clientProp)
            Client([] { FriendShutdown(); });
        GcGame::TearDown();
    }
    const FriendRecord* Named(const char16_t* name) {
        const FriendRecord* r = nullptr;
        Client([&] { r = FriendFindByName(name); });
        return r;
    }
    // The requests the login server received so far, of one id.
    std::vector<MprMessage> Requests(uint16_t id) {
        for (MprMessage& m : m_login.TakeReceived())
            m_requests.push_back(m);
        std::vector<MprMessage> out;
        for (const MprMessage& m : m_requests)
            if (m.id == id)
                out.push_back(m);
        return out;
    }
    std::vector<MprMessage> m_requests;
};

}  // namespace

TEST_F(FriendServers, RequestsAnswersAndPresenceThroughTheLoginServer) {
    // Add by name: the request, then the server's answer makes the entry.
    Client([] { FriendAdd(u"Aster Dawn", u"Aster", 1); });
    ASSERT_TRUE(Await([&] { return Named(u"Aster") != nullptr; }));
    ASSERT_EQ(Requests(26).size(), 1u);
    EXPECT_EQ(Requests(26)[0].values[1].word, 1u);
    EXPECT_EQ(Requests(26)[0].values[2].text, u"Aster Dawn");
    EXPECT_EQ(Requests(26)[0].values[3].text, u"Aster");
    EXPECT_EQ(Named(u"Aster")->category, 1u);
    EXPECT_EQ(Named(u"Aster")->status, FRIEND_STATUS_NONE);

    // A local entry moved to the ignore list: released at once, back with
    // the answer; any other category goes as wire value 3.
    uint32_t bram = 0;
    Client([&] {
        FriendAdd(u"Bram Oak", u"Bram", 4);
        bram = FriendFindByName(u"Bram")->id;
        FriendSetCategory(bram, 2);
        EXPECT_EQ(FriendFindByName(u"Bram"), nullptr);
        FriendAdd(u"Cora Vey", u"Cora", 9);
    });
    ASSERT_TRUE(Await([&] { return Named(u"Bram") != nullptr && Requests(26).size() == 3; }));
    EXPECT_EQ(Requests(26)[1].values[1].word, 2u);
    EXPECT_EQ(Requests(26)[1].values[2].text, u"Bram Oak");
    EXPECT_EQ(Requests(26)[2].values[1].word, 3u);
    Client([] { EXPECT_TRUE(FriendIsIgnored(u"Bram Oak")); });

    // Presence from the server: status, character name and key.
    const std::vector<uint8_t> key(16, 0x5A);
    m_login.Send(MprMake(11, {MprWord(1), MprBytes(key), MprText(u"Aster"), MprText(u"Aster Night")}));
    ASSERT_TRUE(Await([&] { return Named(u"Aster")->status == 1; }));
    Client([&] {
        const FriendRecord* a = FriendFindByName(u"Aster");
        EXPECT_EQ(FriendFindByCharacterName(u"Aster Night"), a);
        EXPECT_EQ(FriendFindByUserKey(key.data()), a);
    });

    // A server entry moved and renamed: requests by key, the list changing
    // only with the answers (the rename's completion names the new name).
    Client([] {
        FriendSetCategory(FriendFindByName(u"Aster")->id, 2);
        EXPECT_EQ(FriendFindByName(u"Aster")->category, 1u);
    });
    ASSERT_TRUE(Await([&] { return Named(u"Aster")->category == 2; }));
    EXPECT_EQ(Named(u"Aster")->map, 0u);
    ASSERT_EQ(Requests(12).size(), 1u);
    EXPECT_EQ(Requests(12)[0].values[1].word, 2u);
    EXPECT_EQ(Requests(12)[0].values[2].bytes, key);
    Client([] { FriendRename(FriendFindByName(u"Aster")->id, u"Astra"); });
    ASSERT_TRUE(Await([&] { return Named(u"Astra") != nullptr; }));
    ASSERT_EQ(Requests(27).size(), 1u);
    EXPECT_EQ(Requests(27)[0].values[1].bytes, key);
    EXPECT_EQ(Requests(27)[0].values[2].text, u"Astra");

    // Removal: the request by key with category 0; the answer releases it.
    Client([] { FriendRemove(FriendFindByName(u"Astra")->id); });
    ASSERT_TRUE(Await([&] { return Named(u"Astra") == nullptr; }));
    ASSERT_EQ(Requests(12).size(), 2u);
    EXPECT_EQ(Requests(12)[1].values[1].word, 0u);
    EXPECT_EQ(Requests(12)[1].values[2].bytes, key);

    // Going away reports the player offline.
    Client([] { FriendShutdown(); });
    ASSERT_TRUE(Await([&] { return !Requests(14).empty(); }));
    EXPECT_EQ(Requests(14).back().values[0].word, 0u);
}

// The local world's demo account has a friend in its accounts file; the
// login server sends it with the login, and its presence.
TEST_F(FriendServers, TheDemoLoginBringsTheAccountsFriend) {
    TestTempDir dir;
    TestWriteFile(dir.File("accounts.txt"), TestDataSetText("accounts_text()"));
    std::vector<WorldAccount> world;
    std::string error;
    ASSERT_TRUE(WorldAccountsRead(dir.File("accounts.txt"), &world, &error)) << error;
    ASSERT_GE(world.size(), 1u);  // the demo account first
    ASSERT_EQ(world[0].friends.size(), 1u);
    const WorldFriend wanted = world[0].friends[0];
    m_login.AddAccount(LsAccountFromWorld(world[0]));
    const WorldAccount& a = world[0];
    Client([&] {
        GcSetLoginCharacter(a.characters[0].name.c_str());
        GcSetLoginAccount(a.email.c_str(), u"");
        GcQueueLogin(a.portalUserId.data(), a.token.data());
    });
    ASSERT_TRUE(AwaitEvent(GC_EVENT_LOGIN));
    ASSERT_EQ(Event(GC_EVENT_LOGIN)->Word(), 0u);
    ASSERT_TRUE(Await([&] {
        const FriendRecord* f = Named(wanted.friendName.c_str());
        return f && f->status == wanted.status;
    }));
    Client([&] {
        const FriendRecord* f = FriendFindByName(wanted.friendName.c_str());
        EXPECT_EQ(f->category, wanted.category);
        EXPECT_EQ(std::u16string(f->characterName), wanted.characterName);
        EXPECT_EQ(FriendGetCategoryCount(wanted.category), 1u);
        EXPECT_EQ(FriendFindByCharacterName(wanted.characterName.c_str()), f);
    });
}
