// The gadget text's read-back and reset for tests (gadgetmsg.h). Test
// support: the tests and fuzz targets link it, the program does not.
#include "qv/gadget/gadgetmsg.h"
#include "qv/gadget/gadgetpriv.h"

uint32_t GadgetMsgTextUnits() {
    return uint32_t(gadgetmsg::s_text.size());
}

void GadgetMsgTestReset() {
    gadgetmsg::TextFree();
}
