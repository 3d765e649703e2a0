// The game camera for tests: everything back to the start of the program
// (the distances, pitch and curve a reset keeps, the close view, the game
// field of view and rotation speed, the free camera's keys and speed).
#pragma once

void GmCamTestReset();
