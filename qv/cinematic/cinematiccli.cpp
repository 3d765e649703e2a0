// The cinematic client (cinematiccli.h is the map): the slot-12 context,
// the channel's handlers, the start and end of a cinematic and the update
// the game camera calls. The script itself is cinescript.h.
//
// State (one context per event context, slot 12; game thread only):
//   script  the cinematic loaded or playing, null when none
//   bytes   the pieces of the script being received
//   tooLong the pieces passed CINEMATIC_SCRIPT_MAX_BYTES: the rest of the
//           transfer is dropped and its end builds nothing
#include "qv/cinematic/cinematiccli.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "qv/agentview/av.h"
#include "qv/cinematic/cinematicmsggen.h"
#include "qv/cinematic/cinescript.h"
#include "qv/download/download.h"

namespace cinematiccli {

// Keeps at most one cinematic script and carries it from received bytes to its end. Pieces gather
// in bytes until an empty one builds the script; Start sets it running, and the camera's update
// advances it and ends it once it is marked as ending and has no action left. Each path that
// replaces or removes the script goes through End, which undoes Start's effects on the map, the
// agent views and the downloads only if the script had started.
struct Context {
    CineScript* script = nullptr;
    CArray<uint8_t> bytes{CINEMATIC_BYTES_CHUNK};
    bool tooLong = false;
};

Context* Ctx() {
    return static_cast<Context*>(PropGet(PROP_SLOT_CINEMATIC));
}

// The context's script, or null after logging that the message needs one.
CineScript* ScriptFor(const char* message) {
    Context* c = Ctx();
    if (c && c->script)
        return c->script;
    LogMsg(2, "Cinematic message %s without a script ignored", message);
    return nullptr;
}

// The payload word travels in the pointer argument itself, so a listener reads it as a number and
// must not dereference it.
void Broadcast(uint32_t msgId, uintptr_t payload) {
    FrameBroadcastMsg(msgId, reinterpret_cast<void*>(payload), nullptr);
}

// Steps of the end; the interface hears of it unless quiet.
void End(Context* c, bool quiet) {
    CineScript* s = c->script;
    if (!s)
        return;
    // Read now because the flags go with the script, while the last step below still needs the
    // answer.
    const bool started = s->flags & CINE_FLAG_STARTED;
    CineScriptRestoreVolumes(s);
    if (started) {
        if (MapIsLoaded())
            MapResumeUpdates();
        AvCinematicEnd();
    }
    // Cleared before the destroy and the broadcast, so code that asks for the script during either
    // finds none.
    c->script = nullptr;
    CineScriptDestroy(s);
    // This does not depend on the script having started: a loaded one that gives way to another is
    // announced as ended too.
    if (!quiet)
        Broadcast(UI_MSG_CINE_END, 0);
    if (started)
        DownloadSetSuspended(false);
}

// A script that is running gives way to a new one.
void EndRunning(Context* c) {
    if (!c->script)
        return;
    LogMsg(0, "Cinematic already running (map #%d)", int(MapGetId()));
    CineScriptSkip(c->script);
    End(c, false);
}

// The caller must have put a script in the context. CineScriptBegin leaves it marked as started,
// which End relies on to know that the steps below must be undone.
void Start(Context* c, uint32_t payload) {
    CineScriptBegin(c->script);
    if (MapIsLoaded())
        MapPauseUpdates();
    AvCinematicBegin();
    Broadcast(UI_MSG_CINE_START, payload);
    DownloadSetSuspended(true);
}

void DropBytes(Context* c) {
    c->bytes.Free();
    c->tooLong = false;
}

// Cinematic agents carry no client object and hear only their own making
// and ending.
void AgentNotify(const AgentNotify* notify) {
    (void)notify;
}

void AgentFactory(uint32_t agent, uint32_t defValue, void* serverData, AgentNotifyFunc* notifyFunc, void** object,
                  float radius[3], uint32_t mask[3]) {
    (void)defValue;
    (void)radius;
    (void)mask;
    if (serverData)
        LogMsg(2, "Cinematic agent %u made without its server data", agent);
    *notifyFunc = AgentNotify;
    *object = nullptr;
}

}  // namespace cinematiccli

void CinematicCliRegisterAgentDef() {
    AgentRegisterDef(QV_AGENTDEF_CINEMATIC, cinematiccli::AgentFactory);
}

void CinematicCliContextRegister() {
    PropRegisterCreate(PROP_SLOT_CINEMATIC, CinematicCliContextCreate);
    PropRegisterDestroy(PROP_SLOT_CINEMATIC, CinematicCliContextDestroy);
}

void* CinematicCliContextCreate() {
    CinematicCliRegisterAgentDef();
    return new cinematiccli::Context;
}

void CinematicCliContextDestroy(void* record) {
    auto* c = static_cast<cinematiccli::Context*>(record);
    if (!c)
        return;
    // Works on the record passed in, not on the slot. Quiet silences only the interface: map,
    // views and downloads are still given back.
    cinematiccli::End(c, true);
    delete c;
}

bool CinematicCliIsRunning() {
    return CinematicCliGetScript() != nullptr;
}

CineScript* CinematicCliGetScript() {
    const cinematiccli::Context* c = cinematiccli::Ctx();
    return c ? c->script : nullptr;
}

void CinematicCliUpdate(float elapsed, CVector3* position, CVector3* lookAt, float* fov, uint32_t* flags) {
    cinematiccli::Context* c = cinematiccli::Ctx();
    ASSERT_TEXT(c && c->script, "context->script");
    CineScript* s = c->script;
    *flags = 0;
    // The script advances first, so the camera belongs to the time after elapsed. Both calls must
    // come before End, which destroys s.
    CineScriptAdvance(s, elapsed);
    CineScriptGetCamera(s, position, lookAt, fov, flags);
    // Checked after the advance, so an action that ran in this very call no longer holds the end
    // back. With a wait marker at 2000 ms and updates of 1 s, the first leaves it pending and the
    // second ends the cinematic.
    if ((s->flags & CINE_FLAG_ENDING) && !s->actions.Count()) {
        *flags |= CINEMATIC_UPDATE_ENDED;
        cinematiccli::End(c, false);
    }
}

void CinematicCliReset() {
    cinematiccli::Context* c = cinematiccli::Ctx();
    if (!c)
        return;
    cinematiccli::End(c, true);
    // Without this, an empty piece arriving later would build a script from half a transfer.
    cinematiccli::DropBytes(c);
}

int CinematicCliRequestSkip() {
    // Only asks: the script plays on until message 256 comes back and reaches CinematicCliOnSkip.
    if (CinematicCliIsRunning())
        CinematicMsgSend105();
    return 0;
}

void CinematicCliOnSkip() {
    if (CineScript* s = CinematicCliGetScript())
        CineScriptSkip(s);
}

void CinematicCliOnNotify(uint32_t a, uint32_t b) {
    CineScript* s = CinematicCliGetScript();
    if (!s || !(s->flags & CINE_FLAG_STARTED))
        return;
    uint32_t words[2] = {a, b};
    FrameBroadcastMsg(UI_MSG_CINE_NOTIFY, words, nullptr);
}

void CinematicCliOnPlayTrack(uint32_t track) {
    if (CineScript* s = cinematiccli::ScriptFor("258"))
        CineScriptPlayTrack(s, track);
}

void CinematicCliOnBegin(uint32_t flag) {
    cinematiccli::Context* c = cinematiccli::Ctx();
    if (!c)
        return;
    // Must come before the pointer is overwritten, or the old script would be lost without its end
    // steps.
    cinematiccli::EndRunning(c);
    c->script = CineScriptCreate(0, nullptr);
    cinematiccli::DropBytes(c);
    cinematiccli::Start(c, 0);
    if (flag)
        cinematiccli::Broadcast(UI_MSG_CINE_FLAGGED, 0);
}

void CinematicCliOnToken(uint32_t token, uint32_t agent, const char16_t* name) {
    if (CineScript* s = cinematiccli::ScriptFor("260"))
        CineScriptAddToken(s, token, agent, name);
}

void CinematicCliOnStart() {
    cinematiccli::Context* c = cinematiccli::Ctx();
    CineScript* s = cinematiccli::ScriptFor("261");
    if (!s)
        return;
    // A second Start would pause and suspend again, while End undoes them once.
    if (s->flags & CINE_FLAG_STARTED) {
        LogMsg(2, "Cinematic message 261 for a script already started ignored");
        return;
    }
    cinematiccli::Start(c, 1);
}

void CinematicCliOnScriptData(uint32_t count, const uint8_t* bytes) {
    cinematiccli::Context* c = cinematiccli::Ctx();
    if (!c)
        return;
    if (count) {
        if (c->tooLong)
            return;
        // The comparison is strict, so exactly the limit is allowed: 1024 pieces of 1024 bytes
        // make 1048576 and pass, and one more byte drops the lot.
        if (c->bytes.Count() + count > CINEMATIC_SCRIPT_MAX_BYTES) {
            LogMsg(2, "Cinematic script longer than %u bytes dropped", CINEMATIC_SCRIPT_MAX_BYTES);
            c->bytes.Free();
            // Stays set until the empty piece, so the rest of this transfer is not gathered as if
            // it were a new script.
            c->tooLong = true;
            return;
        }
        c->bytes.Append(bytes, count);
        return;
    }
    if (c->tooLong) {
        cinematiccli::DropBytes(c);
        return;
    }
    // The current script plays on while pieces arrive and gives way only now that the new one is
    // complete.
    cinematiccli::EndRunning(c);
    c->script = CineScriptCreate(c->bytes.Count(), c->bytes.Ptr());
    cinematiccli::DropBytes(c);
}

void CinematicCliOnEnd() {
    // Only marks the script; the next CinematicCliUpdate that finds no pending action does the
    // ending.
    if (CineScript* s = cinematiccli::ScriptFor("263"))
        s->flags |= CINE_FLAG_ENDING;
}

// The channel's dispatch: the fields in definition order.
void CinematicCliOnMsg256() {
    CinematicCliOnSkip();
}
void CinematicCliOnMsg257(uint32_t a, uint32_t b) {
    CinematicCliOnNotify(a, b);
}
void CinematicCliOnMsg258(uint32_t track) {
    CinematicCliOnPlayTrack(track);
}
void CinematicCliOnMsg259(uint32_t flag) {
    CinematicCliOnBegin(flag);
}
void CinematicCliOnMsg260(uint32_t token, uint32_t agent, const char16_t* name) {
    CinematicCliOnToken(token, agent, name);
}
void CinematicCliOnMsg261() {
    CinematicCliOnStart();
}
void CinematicCliOnMsg262(uint32_t count, const uint8_t* bytes) {
    CinematicCliOnScriptData(count, bytes);
}
void CinematicCliOnMsg263() {
    CinematicCliOnEnd();
}
