// Test access to the communication client: its ring, and the chat lines it
// broadcasts as the windows receive them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The text stored in a slot (null: empty) and the slot of the next line.
const char16_t* CommCliTestSlot(unsigned index);
unsigned CommCliTestWriteIndex();

struct CommTestLine {
    uint32_t channel;
    std::u16string text;  // coded
};
// Makes a child of parent that records every chat line (UI message 126)
// broadcast from now on into CommTestLines (test thread only; the list is
// emptied here).
uint32_t CommTestListen(uint32_t parent);
std::vector<CommTestLine>& CommTestLines();
