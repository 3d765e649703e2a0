// The cinematic script's neighbours as the tests see them (cinescripttest.h).
// Test support: the tests and fuzz targets link it, the program does not.
// Their links wrap the map, post-processing, sound-type, character-view,
// download and send calls that cinematics make (the link options come with this library, under
// the functions' mangled names): while doubling is on, each call is noted
// and not passed on, a map counts as loaded with the terrain altitude the
// test set, and the agents the test placed are the live ones. While it is
// off, every call goes to the real function.
#include <map>
#include <string>
#include <vector>

#include "base/rtl/math.h"
#include "engine/map/map.h"
#include "qv/cinematic/cinescripttest.h"
#include "qv/mission/missiontest.h"

namespace {

// The whole state of the doubles is one value, so that CineTestSetDoubles can clear it by
// assigning a fresh one. The setters fill it whether or not doubling is on, but the wraps use the
// other fields only while on is true.
struct CineTestDoubles {
    bool on = false;
    std::vector<CineTestCall> calls;
    float altitude = 0;
    std::map<uint32_t, CineTestAgent> agents;
};

// Built on the first call, so a wrap reached while other files' globals are still being
// constructed finds it ready.
CineTestDoubles& CineTestState() {
    static CineTestDoubles s_doubles;
    return s_doubles;
}

// Notes the call while doubling; whether it was taken.
bool CineTestNote(const char* name, std::initializer_list<double> values) {
    CineTestDoubles& d = CineTestState();
    // Leaves before storing anything, so that with doubling off the caller goes on to the real
    // function and no notes pile up.
    if (!d.on)
        return false;
    d.calls.push_back(CineTestCall{name, std::vector<double>(values)});
    return true;
}

}  // namespace

// The linker's wrap option sends references to a symbol to __wrap_ plus its name and resolves
// __real_ plus that name to the original. extern "C" keeps these already mangled names from being
// mangled again. The letters at the end encode the parameters, f for float, j for unsigned int and
// b for bool, so a changed parameter list needs new names here and in the link options.
extern "C" void __real__Z14PostProcFadeInf(float a);
extern "C" void __wrap__Z14PostProcFadeInf(float a);
extern "C" void __real__Z15PostProcFadeOutf(float a);
extern "C" void __wrap__Z15PostProcFadeOutf(float a);
extern "C" void __real__Z24PostProcSetEffect1Targetf(float a);
extern "C" void __wrap__Z24PostProcSetEffect1Targetf(float a);
extern "C" void __real__Z24PostProcSetEffect4Targetff(float a, float b);
extern "C" void __wrap__Z24PostProcSetEffect4Targetff(float a, float b);
extern "C" void __real__Z24PostProcSetEffect8Targetfjf(float a, uint32_t b, float c);
extern "C" void __wrap__Z24PostProcSetEffect8Targetfjf(float a, uint32_t b, float c);
extern "C" void __real__Z10MapEnvFadejjf(uint32_t a, uint32_t b, float c);
extern "C" void __wrap__Z10MapEnvFadejjf(uint32_t a, uint32_t b, float c);
extern "C" void __real__Z20MapSetTerrainUpdatesb(bool a);
extern "C" void __wrap__Z20MapSetTerrainUpdatesb(bool a);
extern "C" void __real__Z15SndSetTypeScalejfj(unsigned a, float b, uint32_t c);
extern "C" void __wrap__Z15SndSetTypeScalejfj(unsigned a, float b, uint32_t c);
// The mangled name of a plain function leaves out the return type, so int32_t has to be kept in
// step with the real function by hand; the linker will not notice a difference.
extern "C" int32_t __real__Z18AvCharPlaySequencejjb(uint32_t a, uint32_t b, bool c);
extern "C" int32_t __wrap__Z18AvCharPlaySequencejjb(uint32_t a, uint32_t b, bool c);
extern "C" void __real__Z18AvCharStopSequencej(uint32_t a);
extern "C" void __wrap__Z18AvCharStopSequencej(uint32_t a);
extern "C" void __real__Z20AvCharApplyDeformersjjj(uint32_t a, uint32_t b, uint32_t c);
extern "C" void __wrap__Z20AvCharApplyDeformersjjj(uint32_t a, uint32_t b, uint32_t c);
extern "C" void __real__Z21AvCharRemoveDeformersjj(uint32_t a, uint32_t b);
extern "C" void __wrap__Z21AvCharRemoveDeformersjj(uint32_t a, uint32_t b);
extern "C" void __real__Z23AvCharSetDeformerWeightjjf(uint32_t a, uint32_t b, float c);
extern "C" void __wrap__Z23AvCharSetDeformerWeightjjf(uint32_t a, uint32_t b, float c);
extern "C" void __real__Z13AvCharSetFadejfj(uint32_t a, float b, uint32_t c);
extern "C" void __wrap__Z13AvCharSetFadejfj(uint32_t a, float b, uint32_t c);
extern "C" void __real__Z22AvCharRefreshEquipmentjb(uint32_t a, bool b);
extern "C" void __wrap__Z22AvCharRefreshEquipmentjb(uint32_t a, bool b);
extern "C" void __real__Z18AvCharStartLipSyncjj(uint32_t a, uint32_t b);
extern "C" void __wrap__Z18AvCharStartLipSyncjj(uint32_t a, uint32_t b);
extern "C" void __real__Z17AvCharStopLipSyncj(uint32_t a);
extern "C" void __wrap__Z17AvCharStopLipSyncj(uint32_t a);

// The pattern for the actions below: a noted call stops here, any other goes through with its
// arguments unchanged. A float widens to double exactly, so a test should compare with the float's
// value: 0.1f is noted as about 0.10000000149, not 0.1.
void __wrap__Z14PostProcFadeInf(float a) {
    if (CineTestNote("PostProcFadeIn", {double(a)}))
        return;
    return __real__Z14PostProcFadeInf(a);
}

void __wrap__Z15PostProcFadeOutf(float a) {
    if (CineTestNote("PostProcFadeOut", {double(a)}))
        return;
    return __real__Z15PostProcFadeOutf(a);
}

void __wrap__Z24PostProcSetEffect1Targetf(float a) {
    if (CineTestNote("PostProcSetEffect1Target", {double(a)}))
        return;
    return __real__Z24PostProcSetEffect1Targetf(a);
}

void __wrap__Z24PostProcSetEffect4Targetff(float a, float b) {
    if (CineTestNote("PostProcSetEffect4Target", {double(a), double(b)}))
        return;
    return __real__Z24PostProcSetEffect4Targetff(a, b);
}

void __wrap__Z24PostProcSetEffect8Targetfjf(float a, uint32_t b, float c) {
    // The cast is required for the integer, since a braced list refuses an implicit conversion
    // from an integer variable to double. No value is lost: a double holds each uint32_t exactly,
    // 4294967295 included.
    if (CineTestNote("PostProcSetEffect8Target", {double(a), double(b), double(c)}))
        return;
    return __real__Z24PostProcSetEffect8Targetfjf(a, b, c);
}

void __wrap__Z10MapEnvFadejjf(uint32_t a, uint32_t b, float c) {
    if (CineTestNote("MapEnvFade", {double(a), double(b), double(c)}))
        return;
    // A symbol can have just one wrap in a link, so the mission tests' recorder is asked here as
    // well. It comes second: while the cinematic doubles are on it hears nothing of the fade, and
    // the real function runs only when both decline.
    if (MissionTestWorldNoteFade(a, b, c))
        return;
    return __real__Z10MapEnvFadejjf(a, b, c);
}

void __wrap__Z20MapSetTerrainUpdatesb(bool a) {
    if (CineTestNote("MapSetTerrainUpdates", {double(a)}))
        return;
    return __real__Z20MapSetTerrainUpdatesb(a);
}

void __wrap__Z15SndSetTypeScalejfj(unsigned a, float b, uint32_t c) {
    if (CineTestNote("SndSetTypeScale", {double(a), double(b), double(c)}))
        return;
    return __real__Z15SndSetTypeScalejfj(a, b, c);
}

int32_t __wrap__Z18AvCharPlaySequencejjb(uint32_t a, uint32_t b, bool c) {
    // While doubling, the caller gets 0, the value of an empty-braced int32_t, whatever sequence
    // it asked for.
    if (CineTestNote("AvCharPlaySequence", {double(a), double(b), double(c)}))
        return {};
    return __real__Z18AvCharPlaySequencejjb(a, b, c);
}

void __wrap__Z18AvCharStopSequencej(uint32_t a) {
    if (CineTestNote("AvCharStopSequence", {double(a)}))
        return;
    return __real__Z18AvCharStopSequencej(a);
}

void __wrap__Z20AvCharApplyDeformersjjj(uint32_t a, uint32_t b, uint32_t c) {
    if (CineTestNote("AvCharApplyDeformers", {double(a), double(b), double(c)}))
        return;
    return __real__Z20AvCharApplyDeformersjjj(a, b, c);
}

void __wrap__Z21AvCharRemoveDeformersjj(uint32_t a, uint32_t b) {
    if (CineTestNote("AvCharRemoveDeformers", {double(a), double(b)}))
        return;
    return __real__Z21AvCharRemoveDeformersjj(a, b);
}

void __wrap__Z23AvCharSetDeformerWeightjjf(uint32_t a, uint32_t b, float c) {
    if (CineTestNote("AvCharSetDeformerWeight", {double(a), double(b), double(c)}))
        return;
    return __real__Z23AvCharSetDeformerWeightjjf(a, b, c);
}

void __wrap__Z13AvCharSetFadejfj(uint32_t a, float b, uint32_t c) {
    if (CineTestNote("AvCharSetFade", {double(a), double(b), double(c)}))
        return;
    return __real__Z13AvCharSetFadejfj(a, b, c);
}

void __wrap__Z22AvCharRefreshEquipmentjb(uint32_t a, bool b) {
    if (CineTestNote("AvCharRefreshEquipment", {double(a), double(b)}))
        return;
    return __real__Z22AvCharRefreshEquipmentjb(a, b);
}

void __wrap__Z18AvCharStartLipSyncjj(uint32_t a, uint32_t b) {
    if (CineTestNote("AvCharStartLipSync", {double(a), double(b)}))
        return;
    return __real__Z18AvCharStartLipSyncjj(a, b);
}

void __wrap__Z17AvCharStopLipSyncj(uint32_t a) {
    if (CineTestNote("AvCharStopLipSync", {double(a)}))
        return;
    return __real__Z17AvCharStopLipSyncj(a);
}
extern "C" void __real__Z15MapPauseUpdatesv();
extern "C" void __wrap__Z15MapPauseUpdatesv();
extern "C" void __real__Z16MapResumeUpdatesv();
extern "C" void __wrap__Z16MapResumeUpdatesv();
extern "C" void __real__Z20DownloadSetSuspendedb(bool a);
extern "C" void __wrap__Z20DownloadSetSuspendedb(bool a);
extern "C" void __real__Z16AvCinematicBeginv();
extern "C" void __wrap__Z16AvCinematicBeginv();
extern "C" void __real__Z14AvCinematicEndv();
extern "C" void __wrap__Z14AvCinematicEndv();
extern "C" void __real__Z19CinematicMsgSend105v();
extern "C" void __wrap__Z19CinematicMsgSend105v();

void __wrap__Z15MapPauseUpdatesv() {
    if (CineTestNote("MapPauseUpdates", {}))
        return;
    return __real__Z15MapPauseUpdatesv();
}

void __wrap__Z16MapResumeUpdatesv() {
    if (CineTestNote("MapResumeUpdates", {}))
        return;
    return __real__Z16MapResumeUpdatesv();
}

void __wrap__Z20DownloadSetSuspendedb(bool a) {
    if (CineTestNote("DownloadSetSuspended", {double(a)}))
        return;
    return __real__Z20DownloadSetSuspendedb(a);
}

void __wrap__Z16AvCinematicBeginv() {
    if (CineTestNote("AvCinematicBegin", {}))
        return;
    return __real__Z16AvCinematicBeginv();
}

void __wrap__Z14AvCinematicEndv() {
    if (CineTestNote("AvCinematicEnd", {}))
        return;
    return __real__Z14AvCinematicEndv();
}

void __wrap__Z19CinematicMsgSend105v() {
    if (CineTestNote("CinematicMsgSend105", {}))
        return;
    return __real__Z19CinematicMsgSend105v();
}

extern "C" bool __real__Z11MapIsLoadedv();
extern "C" bool __wrap__Z11MapIsLoadedv();
extern "C" bool __real__Z23MapQueryTerrainAltitudeRK8MapPointfPf(const MapPoint& point, float radius, float* altitude);
extern "C" bool __wrap__Z23MapQueryTerrainAltitudeRK8MapPointfPf(const MapPoint& point, float radius, float* altitude);
extern "C" bool __real__Z14AvAgentIsValidj(uint32_t agent);
extern "C" bool __wrap__Z14AvAgentIsValidj(uint32_t agent);
extern "C" void __real__Z13AvGetPositionP8CVector3j(CVector3* out, uint32_t agent);
extern "C" void __wrap__Z13AvGetPositionP8CVector3j(CVector3* out, uint32_t agent);
extern "C" float __real__Z11AvGetHeightj(uint32_t agent);
extern "C" float __wrap__Z11AvGetHeightj(uint32_t agent);

// True as soon as either test recorder is active; the real function is asked only when both are
// off. The question leaves no note.
bool __wrap__Z11MapIsLoadedv() {
    return CineTestState().on || MissionTestWorldRecording() || __real__Z11MapIsLoadedv();
}

bool __wrap__Z23MapQueryTerrainAltitudeRK8MapPointfPf(const MapPoint& point, float radius, float* altitude) {
    if (!CineTestState().on)
        return __real__Z23MapQueryTerrainAltitudeRK8MapPointfPf(point, radius, altitude);
    // The radius is not among the noted values; a test finds just x and y. The query then succeeds
    // each time, so a script under the doubles does not meet a failed one.
    CineTestNote("MapQueryTerrainAltitude", {double(point.x), double(point.y)});
    *altitude = CineTestState().altitude;
    return true;
}

bool __wrap__Z14AvAgentIsValidj(uint32_t agent) {
    if (!CineTestState().on)
        return __real__Z14AvAgentIsValidj(agent);
    return CineTestState().agents.count(agent) != 0;
}

// Under the doubles the agent must have been placed: at throws std::out_of_range for an unknown
// number, where the index operator would quietly add an entry and so make the agent valid.
// AvAgentIsValid tells beforehand.
void __wrap__Z13AvGetPositionP8CVector3j(CVector3* out, uint32_t agent) {
    if (!CineTestState().on)
        return __real__Z13AvGetPositionP8CVector3j(out, agent);
    *out = CineTestState().agents.at(agent).position;
}

// Has the same precondition as the position query and throws for an agent that was not placed.
float __wrap__Z11AvGetHeightj(uint32_t agent) {
    if (!CineTestState().on)
        return __real__Z11AvGetHeightj(agent);
    return CineTestState().agents.at(agent).height;
}

void CineTestSetDoubles(bool on) {
    CineTestDoubles& d = CineTestState();
    // The order matters: the fresh value has on false, so the flag is set after it. Even a call
    // with the same flag drops the notes, the altitude and the agents, so a test turns doubling on
    // first and sets up its world afterwards.
    d = CineTestDoubles{};
    d.on = on;
}

std::vector<CineTestCall> CineTestTakeCalls() {
    std::vector<CineTestCall> calls;
    // Swapping with an empty list hands the notes over without copying and leaves none behind, so
    // a second take right after the first returns nothing. CineFixture::Make uses this to drop the
    // notes of creating a script.
    calls.swap(CineTestState().calls);
    return calls;
}

void CineTestSetTerrainAltitude(float altitude) {
    CineTestState().altitude = altitude;
}

void CineTestPlaceAgent(uint32_t agent, const CineTestAgent& placed) {
    // Placing an agent again replaces its position and height, which lets a test move it.
    CineTestState().agents[agent] = placed;
}

void CineTestRemoveAgent(uint32_t agent) {
    // Removing an agent that was not placed does nothing. Afterwards AvAgentIsValid answers false
    // for the number while doubling is on.
    CineTestState().agents.erase(agent);
}
