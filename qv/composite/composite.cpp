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

namespace {

CompositeSummary s_summary;
bool s_haveSummary;
uint32_t s_knownId;
uint32_t s_controlled;

}  // namespace

int CompositeGetSummary(uint32_t flags, CompositeSummary* out) {
    (void)flags;
    if (!s_haveSummary || !s_controlled)
        return 0;
    *out = s_summary;
    return 1;
}

void CompositeSetControlledPlayer(uint32_t composite) {
    s_controlled = composite;
}

bool CompositeIsKnown(uint32_t id) {
    return s_knownId && id == s_knownId;
}

void CompositeTestSetSummary(const CompositeSummary* summary, uint32_t knownId) {
    s_haveSummary = summary != nullptr;
    if (summary)
        s_summary = *summary;
    s_knownId = knownId;
    s_controlled = summary ? 1 : 0;
}
