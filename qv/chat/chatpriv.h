// What the chat log and the edit line's state share.
#pragma once

// The edit line's state with the log: emptied and ready, and released.
void ChatEditInitialize();
void ChatEditShutdown();
// Writes a resolved dump to the next free "ChatDumps/qvNNN.txt" and says
// where in a chat line (or that all numbers are taken).
void ChatDumpWrite(const char16_t* text);
