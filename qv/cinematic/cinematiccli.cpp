#include "qv/cinematic/cinematiccli.h"

namespace {

bool s_cinematicRunning;  // a script exists (loaded or playing)

}  // namespace

bool CinematicCliIsRunning() {
    return s_cinematicRunning;
}
void CinematicCliSetRunning(bool running) {
    s_cinematicRunning = running;
}
