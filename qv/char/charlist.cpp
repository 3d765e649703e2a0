// The character client's list, as far as it is kept: one entry.
#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/char/charcli.h"

uint32_t CharCliGetListEntry(uint32_t* index) {
    ASSERT_TEXT(index, "index");
    if (*index > 0)
        return CHAR_LIST_END;
    ++*index;
    return 0;
}
