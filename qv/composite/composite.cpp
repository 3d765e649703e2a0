#include "qv/composite/composite.h"

#include <vector>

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
    CompositeTestClearKnown();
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
    return (s_knownId && id == s_knownId) || CompositeGetKind(id) != 0;
}

void CompositeTestSetSummary(const CompositeSummary* summary, uint32_t knownId) {
    s_haveSummary = summary != nullptr;
    if (summary)
        s_summary = *summary;
    s_knownId = knownId;
    s_controlled = summary ? 1 : 0;
}

namespace {

struct KnownComposite {
    uint32_t id, kind, manifestFileId;
};
std::vector<KnownComposite> s_known;
unsigned s_polls;

const KnownComposite* Find(uint32_t id) {
    for (const KnownComposite& known : s_known)
        if (known.id == id)
            return &known;
    return nullptr;
}

}  // namespace

void CompositeTestAdd(uint32_t id, uint32_t kind, uint32_t manifestFileId) {
    s_known.push_back({id, kind, manifestFileId});
}

uint32_t CompositeGetKind(uint32_t id) {
    const KnownComposite* known = Find(id);
    return known ? known->kind : 0;
}

void CompositeGetManifestFiles(unsigned count, const uint32_t* ids, uint32_t* files) {
    for (unsigned i = 0; i < count; ++i) {
        const KnownComposite* known = Find(ids[i]);
        files[i] = known ? known->manifestFileId : 0;
    }
}

uint32_t CompositeCreateFor(uint32_t, uint32_t, uint32_t) {
    return 0;
}

void CompositePollPending(float) {
    ++s_polls;
}
unsigned CompositeGetPollCount() {
    return s_polls;
}

void CompositeTestClearKnown() {
    s_known.clear();
    s_polls = 0;
}
