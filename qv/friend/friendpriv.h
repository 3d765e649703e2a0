// The friend list's event handler, which its test support calls too.
#pragma once

struct EventHdr;

// Takes the login client's friend events (event 35, codes 38 to 44).
void FriendOnEvent(const EventHdr* hdr, const void* data);
