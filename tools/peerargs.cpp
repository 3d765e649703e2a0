/*
 * Walks the command line in steps of two, option then value, and stops at the first pair it
 * refuses; pairs before that one are already stored.
 */
#include "tools/peerargs.h"

#include <cstdlib>

bool PeerParseArgs(int argc, char** argv, PeerArgs* args,
                   const std::function<bool(const std::string&, const char*)>& own) {
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            return false;
        const std::string option = argv[i];
        const char* value = argv[++i];
        if (option == "--port") {
            char* end = nullptr;
            const unsigned long port = std::strtoul(value, &end, 10);
            // An empty value leaves *end zero too, hence the !*value test; "80x" stops at the x.
            if (*end || !*value || port > 65535)
                return false;
            args->port = uint16_t(port);
        } else if (option == "--address") {
            args->address = value;
        } else if (!own || !own(option, value)) {
            return false;
        }
    }
    return true;
}
