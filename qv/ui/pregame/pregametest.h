// Test support for the pregame frame and the screens inside it: a data
// archive of the test's own as the default, the download system on the
// always-connected file client, and the sound and composite records
// cleared; the pregame frame, once made, is destroyed at the end.
#pragma once

#include "base/rtl/file.h"
#include "engine/frame/frame.h"
#include "engine/services/postproc/postproc.h"
#include "engine/sound/sndtest.h"
#include "qv/composite/composite.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/ui/pregame/pregamescene.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

class UiPregameFixture : public UiFixture {
protected:
    void SetUp() override {
        // The data archive first: only outside a context may it become the
        // default.
        ASSERT_TRUE(m_archive.Open());
        UiFixture::SetUp();
        DownloadSetFileCli(DlmTestConnectedFileCli());
        DownloadEnable(true);
        SndTestReset();
        CompositeTestClearKnown();
    }
    void DestroyPregame() {
        if (m_pregame)
            FrameDestroy(m_pregame);
        m_pregame = 0;
    }
    void TearDown() override {
        DestroyPregame();
        PostProcReset();
        CompositeTestClearKnown();
        UiFixture::TearDown();
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
        m_archive.Close();
    }

    UiTestArchive m_archive;
    UiTestPrefs m_prefs;  // the login frame reads its switch's preference
    UiTestInstall m_install;  // the login dialog reads the installation's territory
    uint32_t m_pregame = 0;
    CPregameScene* m_scene = nullptr;
};
