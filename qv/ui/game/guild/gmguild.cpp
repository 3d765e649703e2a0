/*
 * Gives the guild window's frame a record of its own.
 */
#include "qv/ui/game/guild/gmguild.h"

#include "qv/ui/game/gmwindow.h"

int GmGuildProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmGuildProc, hdr, msg, out);
}
