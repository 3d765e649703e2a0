// Test access to the account client.
#pragma once

// Frees the current property context's record; the next use makes a new one.
void AccountCliTestReset();
