// Records of the game server's mission messages as the message layer hands
// them to the handlers (the id, each integer as a word, texts in their
// room), for tests of the mission client and of the screens that read it.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/time.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionmsggen.h"
#include "qv/pref/pref.h"

class MissionTestRec {
public:
    explicit MissionTestRec(uint32_t id) { U(id); }
    MissionTestRec& U(uint32_t v) {
        uint8_t b[4];
        ByteStoreLe32(b, v);
        m_bytes.insert(m_bytes.end(), b, b + 4);
        return *this;
    }
    MissionTestRec& F(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U(v);
    }
    MissionTestRec& S(const std::u16string& text, unsigned room) {
        std::vector<char16_t> units(room, 0);
        for (size_t i = 0; i < text.size() && i + 1 < room; ++i)
            units[i] = text[i];
        const uint8_t* p = reinterpret_cast<const uint8_t*>(units.data());
        m_bytes.insert(m_bytes.end(), p, p + 2 * room);
        return *this;
    }
    MissionTestRec& U64(uint64_t v) { return U(uint32_t(v)).U(uint32_t(v >> 32)); }
    const uint8_t* Data() {
        // Room for the largest record the message could be.
        m_bytes.resize(std::max<size_t>(m_bytes.size(), MissionMsgRecordBytes(ByteLoadLe32(m_bytes.data()))));
        return m_bytes.data();
    }

private:
    std::vector<uint8_t> m_bytes;
};

// 414's fields, with which 425 starts.
struct MissionTestEntry {
    uint32_t player = 1;
    uint32_t mission = 12;
    uint32_t kind = 0;
    uint32_t district = 1;
    uint32_t language = 0;
    uint32_t observe = 0;
};
// 410's fields, with which 425 goes on.
struct MissionTestMap {
    uint32_t fileId = 0x4000001;
    float x = 12288, y = 12288;
    uint32_t rotation = 0;
    uint32_t spawn = 0;
};

inline MissionTestRec& MissionTestPutEntry(MissionTestRec& r, const MissionTestEntry& e) {
    return r.U(e.player).U(e.mission).U(e.kind).U(e.district).U(e.language).U(e.observe);
}
inline MissionTestRec& MissionTestPutMap(MissionTestRec& r, const MissionTestMap& m) {
    return r.U(m.fileId).F(m.x).F(m.y).U(0).U(m.rotation).U(m.spawn);
}
inline MissionTestRec MissionTest425(const MissionTestEntry& e, const MissionTestMap& m,
                                     const std::u16string& name, uint64_t serverTime) {
    MissionTestRec r(425);
    MissionTestPutEntry(r, e);
    MissionTestPutMap(r, m);
    r.S(name, 20).U64(serverTime);
    return r;
}
inline MissionTestRec MissionTest414(const MissionTestEntry& e) {
    MissionTestRec r(414);
    MissionTestPutEntry(r, e);
    return r;
}
inline MissionTestRec MissionTest410(const MissionTestMap& m, uint64_t serverTime) {
    MissionTestRec r(410);
    MissionTestPutMap(r, m);
    r.U64(serverTime);
    return r;
}

// On the client's thread: the preferences loaded without a local profile
// (the handshake reads the languages), then the mission client listening to
// the game client's events.
inline void MissionTestStartClient() {
    PrefEnv env = PrefGetEnv();
    env.resetLocal = [] { return true; };  // no local profile
    PrefSetEnv(&env);
    PrefLoad();
    MissionCliStart();
}

// The server's clock as a map reload (410) of a map nobody loads states it.
inline void MissionTestSetServerTime(uint64_t serverFileTime) {
    MissionTestRec r = MissionTest410(MissionTestMap{}, serverFileTime);
    MissionCliOnMsg410(r.Data(), nullptr);
}

// The map environment and music calls of the mission handlers, recorded
// (missionworld_testsupport.cpp): while recording a map counts as loaded
// and no call reaches the map or the sound system.
struct MissionTestWorldCall {
    std::string what;  // "fade", "fireworks", "fireworks stop", "music"
    uint32_t a, b;     // the tags; the palette; the music state
    float seconds;
};
void MissionTestWorldRecord(bool on);
std::vector<MissionTestWorldCall> MissionTestWorldTake();
// For the one wrap of MapIsLoaded and MapEnvFade that the cinematics'
// doubles share: whether recording, and a fade noted (false: not recording).
bool MissionTestWorldRecording();
bool MissionTestWorldNoteFade(uint32_t fromTag, uint32_t toTag, float seconds);
