/*
 * Destroys the account context, then clears its slot of the stale pointer.
 */
#include "base/rtl/prop.h"
#include "qv/account/accountcli.h"
#include "qv/account/accounttest.h"

void AccountCliTestReset() {
    AccountCliContextDestroy(PropGet(PROP_SLOT_ACCOUNT));
    PropSet(PROP_SLOT_ACCOUNT, nullptr);
}
