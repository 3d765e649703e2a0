// The command line the local test peers share: "--port N" and
// "--address 127.x.y.z", in pairs of option and value, plus options of a
// peer's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct PeerArgs {
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0: an ephemeral one
};

// Takes "--port" and "--address"; every other option goes to own(option,
// value), which returns false to refuse it. False on a line to refuse (an
// option without its value, a bad port, an unknown option).
bool PeerParseArgs(int argc, char** argv, PeerArgs* args,
                   const std::function<bool(const std::string&, const char*)>& own = {});
