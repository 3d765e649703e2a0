// Inside the error report (report.cpp): the log reader it keeps, shared
// with its test support (report_testsupport.cpp).
#pragma once

#include "base/rtl/log.h"

// The crash report's reader of the log, opened by ErrReportPrepareLogs;
// null until then.
extern LogQueueNode* g_errCrashLog;
