// A recording stand-in for the map environment and the music state that the
// mission channel's handlers call (missiontest.h). Test support: the tests
// and fuzz targets link it, the program does not. Their links wrap the
// functions (the link options come with this library, under the mangled
// names); while recording, a map counts as loaded and each call is written
// down instead of reaching the map or the sound system. MapIsLoaded and
// MapEnvFade are wrapped once for the cinematics' doubles as well
// (cinescript_testsupport.cpp), which ask MissionTestWorldRecording and
// MissionTestWorldNoteFade.
#include <cstdint>

#include "qv/mission/missiontest.h"

extern "C" {
void __real__Z20MapEnvFireworksStartPKPKDsS0_S0_j(const char16_t* const textures[4], const char16_t* sky,
                                                  const char16_t* sound, unsigned palette);
void __real__Z19MapEnvFireworksStopv();
void __real__Z15AvSetMusicStatej(unsigned index);

void __wrap__Z20MapEnvFireworksStartPKPKDsS0_S0_j(const char16_t* const textures[4], const char16_t* sky,
                                                  const char16_t* sound, unsigned palette);
void __wrap__Z19MapEnvFireworksStopv();
void __wrap__Z15AvSetMusicStatej(unsigned index);
}

namespace {

bool s_worldRecording;
std::vector<MissionTestWorldCall> s_worldCalls;

}  // namespace

bool MissionTestWorldRecording() {
    return s_worldRecording;
}

bool MissionTestWorldNoteFade(uint32_t fromTag, uint32_t toTag, float seconds) {
    if (!s_worldRecording)
        return false;
    s_worldCalls.push_back({"fade", fromTag, toTag, seconds});
    return true;
}

void __wrap__Z20MapEnvFireworksStartPKPKDsS0_S0_j(const char16_t* const textures[4], const char16_t* sky,
                                                  const char16_t* sound, unsigned palette) {
    if (!s_worldRecording)
        return __real__Z20MapEnvFireworksStartPKPKDsS0_S0_j(textures, sky, sound, palette);
    s_worldCalls.push_back({"fireworks", palette, 0, 0});
}

void __wrap__Z19MapEnvFireworksStopv() {
    if (!s_worldRecording)
        return __real__Z19MapEnvFireworksStopv();
    s_worldCalls.push_back({"fireworks stop", 0, 0, 0});
}

void __wrap__Z15AvSetMusicStatej(unsigned index) {
    if (!s_worldRecording)
        return __real__Z15AvSetMusicStatej(index);
    s_worldCalls.push_back({"music", index, 0, 0});
}

void MissionTestWorldRecord(bool on) {
    s_worldRecording = on;
    s_worldCalls.clear();
}

std::vector<MissionTestWorldCall> MissionTestWorldTake() {
    std::vector<MissionTestWorldCall> calls;
    calls.swap(s_worldCalls);
    return calls;
}
