#include "qv/mission/missioncli.h"

#include <cstring>

namespace {
SocketAddr s_server;  // game thread only
}

void MissionCliGetServerAddress(SocketAddr* addr) {
    *addr = s_server;
}

void MissionCliSetServerAddress(const SocketAddr* addr) {
    if (addr)
        s_server = *addr;
    else
        std::memset(&s_server, 0, sizeof s_server);
}
