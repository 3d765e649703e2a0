// The guild windows' context: made, reset and freed with the in-game
// interface's context. It holds nothing yet; the guild windows bring their
// state with them. Game thread only.
#pragma once

void GuildContextCreate();
// Frees nothing when there is no context.
void GuildContextDestroy();
void GuildContextReset();
