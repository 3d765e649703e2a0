// What the rest of the client asks of the cinematic client: whether a
// cinematic plays. Cinematic scripts are not run yet; the least form keeps
// the answer its owner sets (false until then). Game thread only.
#pragma once

bool CinematicCliIsRunning();
void CinematicCliSetRunning(bool running);
