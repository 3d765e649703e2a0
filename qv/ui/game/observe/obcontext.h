// The observer windows' context: made and freed with the in-game
// interface's context, validated when that context is reset. It holds
// nothing yet; the observer windows bring their state with them. Game
// thread only.
#pragma once

void ObContextCreate();
// Frees nothing when there is no context.
void ObContextDestroy();
void ObContextValidate();
