// Everything the account channel takes comes from the game server: whatever
// the records, in whatever order, the handlers never assert or fault, the
// committed entries stay sorted and within their pool, the pool within its
// bound, and the bit sets within what their messages can name.
//
// The input is a run of steps. A step's first byte chooses one of the
// account messages the client handles, or a dropped connection (mod their
// count); its record follows (its size by the channel's table; an unlock
// index in the first word is taken mod 400 and a word count mod 70, so
// the messages meet the unlocks they stored and pass the bounds now and
// then). After each step the sets are checked; at the end every committed unlock is named.
#include <cstdint>

#include "base/rtl/bytes.h"
#include "base/rtl/prop.h"
#include "engine/text/text.h"
#include "qv/account/accountcli.h"
#include "qv/account/accountctx.h"
#include "qv/account/accountmsggen.h"
#include "qv/account/accounttest.h"
#include "qv/const/constitem.h"

namespace {

using AccountFuzzHandler = int (*)(const uint8_t*, void*);
struct AccountFuzzStep {
    uint32_t id;
    AccountFuzzHandler handler;
    uint32_t countAt;  // the word count's offset, 0 for none
};
const AccountFuzzStep kAccountFuzzSteps[] = {
    {17, AccountCliOnMsg17, 0}, {18, AccountCliOnMsg18, 0}, {19, AccountCliOnMsg19, 0},
    {23, AccountCliOnMsg23, 0}, {24, AccountCliOnMsg24, 0}, {25, AccountCliOnMsg25, 0},
    {26, AccountCliOnMsg26, 12}, {27, AccountCliOnMsg27, 8}, {28, AccountCliOnMsg28, 0},
    {29, AccountCliOnMsg29, 0}, {30, AccountCliOnMsg30, 0}, {0, nullptr, 0},  // the connection drops
};
constexpr unsigned kAccountFuzzStepCount = sizeof kAccountFuzzSteps / sizeof kAccountFuzzSteps[0];

void AccountFuzzCheckList(const AccountPvpList& list) {
    if (list.pool.size() > ITEM_PVP_UNLOCK_COUNT * ACCOUNT_PVP_WORDS || list.bits.Count() > ITEM_PVP_UNLOCK_COUNT / 32 + 1)
        __builtin_trap();
    for (size_t i = 0; i < list.entries.size(); ++i) {
        const AccountPvpEntry& e = list.entries[i];
        if ((i && list.entries[i - 1].unlock >= e.unlock) || e.count > ACCOUNT_PVP_WORDS ||
            uint64_t(e.first) + e.count > list.pool.size() || !list.bits.BitTest(e.unlock))
            __builtin_trap();
    }
}

void AccountFuzzCheckAll() {
    const AccountCliContext& c = AccountCliCtx();
    AccountFuzzCheckList(c.pvp);
    AccountFuzzCheckList(c.pending);
    if (c.flags.Count() > 8 || c.skills.Count() > 128)
        __builtin_trap();
}

// Names every committed unlock and a few others, once the run is through.
void AccountFuzzNameAll() {
    for (const AccountPvpEntry& e : AccountCliCtx().pvp.entries) {
        const char16_t *name, *description;
        (void)AccountCliPvpUnlockName(e.unlock, 1, &name, &description);
    }
    for (uint32_t unlock : {0u, ITEM_PVP_UNLOCK_COUNT - 1, ITEM_PVP_UNLOCK_COUNT}) {
        const char16_t *name, *description;
        (void)AccountCliPvpUnlockName(unlock, 1, &name, &description);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    // A fuzzing process has no start-up list; the test replay has run it.
    if (!PropGet(PROP_SLOT_TEXT))
        TextStartup();
    AccountCliTestReset();
    size_t at = 0;
    uint8_t rec[1024];
    while (at < size) {
        const AccountFuzzStep& step = kAccountFuzzSteps[data[at++] % kAccountFuzzStepCount];
        if (!step.handler) {
            AccountCliReset();
            AccountFuzzCheckAll();
            continue;
        }
        const size_t bytes = AccountMsgRecordBytes(step.id);
        if (bytes > sizeof rec || size - at < bytes - 4)
            break;
        ByteStoreLe32(rec, step.id);
        for (size_t i = 4; i < bytes; ++i)
            rec[i] = data[at++];
        if (step.id == 18 || step.id == 26 || step.id == 27)
            ByteStoreLe32(rec + 4, ByteLoadLe32(rec + 4) % 400);
        if (step.countAt)
            ByteStoreLe32(rec + step.countAt, ByteLoadLe32(rec + step.countAt) % 70);
        step.handler(rec, nullptr);
        AccountFuzzCheckAll();
    }
    AccountFuzzNameAll();
    AccountCliTestReset();
    // The names went into the text buffers, which the program lets go of
    // every tick.
    TextReleaseBuffers();
    return 0;
}
