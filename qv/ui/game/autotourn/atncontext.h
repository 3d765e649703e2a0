// The tournament windows' context: made, reset and freed with the in-game
// interface's context. It holds nothing yet; the tournament windows bring
// their state with them. Game thread only.
#pragma once

void AtnContextCreate();
// Frees nothing when there is no context.
void AtnContextDestroy();
void AtnContextReset();
