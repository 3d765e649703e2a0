#include "base/rtl/calllog.h"
#include "engine/model/model.h"

void ModelPreload(const char16_t* fileName) {
    if (!fileName || !CallLogIsOn())
        return;
    CallLogBegin("ModelPreload", 0);
    CallLogText(fileName);
}
