/*
 * Holds the player's status and a started flag in file statics; setting a status doesn't check the
 * flag.
 */
#include "qv/account/friendcli.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/net/cli/lscli.h"

namespace {

uint32_t s_status;
// Two starts still need only one stop.
bool s_started;

}  // namespace

void FriendSetPlayerStatus(uint32_t status) {
    ASSERT_TEXT(status < FRIEND_STATUSES, "status < FRIEND_STATUSES");
    // Stored without waiting for any server reply; reads 0 before the first set.
    s_status = status;
    GcSendPlayerStatus(status);
}
uint32_t FriendGetPlayerStatus() {
    return s_status;
}
void FriendCliStart() {
    s_started = true;
}
void FriendCliStop() {
    s_started = false;
}
bool FriendCliIsStarted() {
    return s_started;
}
