#include "qv/composite/composite.h"

namespace {

bool s_loaded;
unsigned s_resets;

}  // namespace

void CompositeLoadData() {
    s_loaded = true;
}
void CompositeReset() {
    s_loaded = false;
    ++s_resets;
}
bool CompositeIsLoaded() {
    return s_loaded;
}
unsigned CompositeGetResetCount() {
    return s_resets;
}
void CompositeTestReset() {
    s_loaded = false;
    s_resets = 0;
}
