// The texts the game server pushes for the windows (message 417, and the
// party channel's 473), and the named settings (messages 393, 394 and 395):
// three tables keyed by the setting's name in the 8-bit code page and its
// hash. A name equal to one already held replaces its value; the tables
// last as long as the record.
//
// Names and texts come bounded by their message fields (128 and 256
// units); each table takes at most MISSION_SETTINGS_MAX names, and a new
// one beyond that is logged and dropped.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/gamemsg.h"

namespace missioncfg {

// A name of 128 units as 8-bit text: up to three bytes a unit.
constexpr unsigned NAME_BYTES = 3 * MISSION_SETTING_NAME_CHARS + 1;
constexpr uint32_t NAME_OFFSET = 4;
constexpr uint32_t VALUE_OFFSET = NAME_OFFSET + 2 * MISSION_SETTING_NAME_CHARS;

MissionSetting* Find(MissionSettingTable& table, uint32_t hash, const char* name) {
    for (MissionSetting& entry : table.entries)
        if (entry.hash == hash && entry.name == name)
            return &entry;
    return nullptr;
}

// The table's entry of the record's name, made when new; null (logged)
// when the table is full.
MissionSetting* Take(MissionSettingTable& table, const uint8_t* record, const char* what) {
    char name[NAME_BYTES];
    OsStrToAnsi(name, GameMsgText(record + NAME_OFFSET), sizeof name);
    const uint32_t hash = StrHashA(name);
    if (MissionSetting* found = Find(table, hash, name))
        return found;
    if (table.entries.size() >= MISSION_SETTINGS_MAX) {
        LogMsg(2, "Mission: %s setting '%s' dropped: the table holds %u", what, name, MISSION_SETTINGS_MAX);
        return nullptr;
    }
    table.entries.push_back(MissionSetting{hash, name, 0, {}});
    return &table.entries.back();
}

void SetValue(MissionSettingTable& table, const uint8_t* record, const char* what) {
    if (MissionSetting* entry = Take(table, record, what))
        entry->value = int32_t(ByteLoadLe32(record + VALUE_OFFSET));
}

}  // namespace missioncfg

int32_t MissionCliGetConfigValue(const char* name, int32_t defaultValue) {
    ASSERT(name);
    MissionSettingTable& table = MissionCliCtx().settingsB;
    const MissionSetting* found = missioncfg::Find(table, StrHashA(name), name);
    return found ? found->value : defaultValue;
}

int MissionCliOnMsg417(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg417", record);
    // The room holds 122 units; the copy makes sure of its end.
    char16_t text[123] = {};
    std::memcpy(text, record + 4, 2 * 122);
    MissionUiServerText msg{text[0] && TextValidateCoded(text) ? text : nullptr};
    if (msg.text)
        FrameBroadcastMsg(UI_MSG_MISSION_SERVER_TEXT, &msg, nullptr);
    return 1;
}

int MissionCliOnMsg393(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg393", record);
    missioncfg::SetValue(MissionCliCtx().settingsA, record, "integer");
    return 1;
}

int MissionCliOnMsg395(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg395", record);
    missioncfg::SetValue(MissionCliCtx().settingsB, record, "client");
    return 1;
}

int MissionCliOnMsg394(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg394", record);
    if (MissionSetting* entry = missioncfg::Take(MissionCliCtx().settingsText, record, "text"))
        entry->text = GameMsgText(record + missioncfg::VALUE_OFFSET);
    return 1;
}

const MissionSetting* MissionCliFindSetting(unsigned table, const char* name) {
    MissionCliContext& c = MissionCliCtx();
    MissionSettingTable& t = table == 0 ? c.settingsA : table == 1 ? c.settingsB : c.settingsText;
    return missioncfg::Find(t, StrHashA(name), name);
}
