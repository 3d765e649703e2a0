// Process entry of the client. The start-up and shut-down sequence is not
// built yet: the program registers its modules, then ends.
#include "base/startup.h"

int main() {
    BaseStartup();
    return 0;
}
