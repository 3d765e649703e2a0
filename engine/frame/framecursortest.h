// Test access to the cursor's show count (FrameShowCursor).
#pragma once

// Whether the cursor is shown: no more hide requests than show requests.
bool FrameTestIsCursorShown();
