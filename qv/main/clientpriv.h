// Inside the client's start and end: whether the application is active
// (client.cpp), shared with its test support (client_testsupport.cpp).
#pragma once

namespace client {

extern int s_appActive;  // 0 or 1

}  // namespace client
