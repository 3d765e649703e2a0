// The client's reset for tests (client.h). Test support: the tests link it,
// the program does not.
#include "qv/main/client.h"
#include "qv/main/clientpriv.h"

void ClientTestReset() {
    client::s_appActive = 0;
}
