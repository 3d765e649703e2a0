/*
 * Writes a non-null preload name to the call log when logging is on, and returns 1 either way.
 */
#include "base/rtl/calllog.h"
#include "engine/model/model.h"

int ModelPreload(const char16_t* fileName) {
    if (fileName && CallLogIsOn()) {
        CallLogBegin("ModelPreload", 0);
        CallLogText(fileName);
    }
    return 1;
}
