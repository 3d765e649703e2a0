// The composites' resets for tests (composite.h) on their module state
// (compositepriv.h). Test support: the tests link it, the program does not.
#include "qv/composite/compbase.h"
#include "qv/composite/composite.h"
#include "qv/composite/compositepriv.h"

void CompositeTestReset() {
    composite::s_resets = 0;
    CompositeTestClearKnown();
}

void CompositeTestClearKnown() {
    CompositeDataClear();
    composite::s_polls = 0;
}

CICompositePlayer* CompositeTestGetControlledPlayer() {
    if (!composite::s_controlledPlayer)
        return nullptr;
    return dynamic_cast<CICompositePlayer*>(CompositeGet(composite::s_controlledPlayer));
}
