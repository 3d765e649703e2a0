// The frame of a model test: the core on the recording driver, an archive
// of the test's own as the default, the model system reset and a reader of
// the log; at the end every instance must be gone. Fixtures with more to
// set up or release derive from it and call it first and last.
#pragma once

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

class MdlFixture : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelTestReset();
        LogQueueClose(m_log);
        m_archive.Close();
        GrCore::TearDown();
    }

    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};
