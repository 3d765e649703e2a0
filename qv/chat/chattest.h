// Test access to the chat modules.
#pragma once

// The word filter back to the state of a fresh process: no lists, the
// player's file never looked at, the built-in lists not read.
void ChatFilterTestReset();
