// Test support for the game's interface: the engine's control fixture
// (a started frame system, a parent that records its children's
// notifications, UI time that only the test moves) in a property context
// of its own with a text context and the default random record, as the UI
// root gives its windows.
#pragma once

#include <string>

#include "base/os/win32/exe/registry.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/file.h"
#include "base/rtl/prop.h"
#include "base/rtl/random.h"
#include "engine/controls/ctlnotifytest.h"
#include "engine/text/text.h"
#include "platform/registry/registry.h"
#include "qv/pref/pref.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

class UiFixture : public CtlNotifyFixture {
protected:
    void SetUp() override {
        CtlNotifyFixture::SetUp();
        m_previous = PropContextGet();
        // The interactive context, as the interface runs in (textures are
        // made there only).
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        PropSet(PROP_SLOT_RANDOM, RandomRecordDefault());
    }
    void TearDown() override {
        CtlNotifyFixture::TearDown();
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
    }
    // The first text id of a coded string (its first segment's id).
    static uint32_t CodedTextId(const char16_t* coded) {
        uint32_t value = 0;
        for (; coded && *coded; ++coded) {
            value = value * WORD_VALUE_RADIX + ((*coded & 0x7FFF) - WORD_VALUE_BASE);
            if (!(*coded & WORD_BIT_MORE))
                return value;
        }
        return 0;
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
};

// Preferences loaded from their defaults for the life of the object, kept in
// a temporary folder of their own, with no flush timers; changes broadcast
// their messages to the frames as in the game.
class UiTestPrefs {
public:
    UiTestPrefs() {
        m_local = TestWide(m_dir.File("prefs.ini"));
        PrefTestReset();
        PrefEnv env = PrefGetEnv();
        env.timerAdd = [](float, unsigned) {};
        env.timerRemove = [](unsigned) {};
        env.resetLocal = [] { return true; };
        env.isPlayback = [] { return 0; };
        env.localPath = m_local.c_str();
        PrefSetEnv(&env);
        PrefLoad();
    }
    ~UiTestPrefs() {
        PrefSetEnv(nullptr);
        PrefTestReset();
    }

private:
    TestTempDir m_dir;
    std::u16string m_local;
};

// The installation as the program's start makes it, for the life of the
// object, its registry kept in a temporary folder of its own; the
// installation's territory is absent until set.
class UiTestInstall {
public:
    UiTestInstall() {
        win::RegSetStoreFolder((m_dir.Path() + "/reg").c_str());
        static const char* const s_texts[INSTALL_STRINGS] = {"Quorvane"};
        static const uint8_t s_guid[16] = {};
        InstallReset();
        InstallInit(s_texts, s_guid);
    }
    ~UiTestInstall() {
        InstallReset();
        win::RegSetStoreFolder(nullptr);
    }
    void SetTerritory(uint32_t territory) {
        const std::u16string key = std::u16string(u"Software\\Kestrelo\\") + ProgramGetName();
        win::HKEY open = OsRegCreateKey(win::HKEY_CURRENT_USER, key.c_str(), win::KEY_ALL_ACCESS);
        OsRegSetNumber(open, u"Territory", territory);
        OsRegCloseKey(open);
    }

private:
    TestTempDir m_dir;
};

using UiTestArchive = TestArchive;
