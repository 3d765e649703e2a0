// Model preloading: the expanded streams of models wanted soon are read in
// the background; once one is in, a hidden instance holds the file records
// loaded, so that the first real instance finds them at once. The most
// recently requested 32 entries stay; entries still reading are never
// dropped.
#include <unordered_map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/calllog.h"
#include "base/rtl/file.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"

namespace mdlpreload {

inline constexpr unsigned kKeep = 32;
inline constexpr unsigned kExpandedStream = 2;

struct Entry {
    uint32_t fileId = 0;
    HFile stream = nullptr;
    HModel model = nullptr;
};

struct State {
    std::unordered_map<uint32_t, Entry*> byId{8};
    CArray<Entry*> recency;  // oldest first
    CArray<Entry*> pending;  // streams still open
    unsigned count = 0;
    int preloadMode = 0;
};

State& Get() {
    static State s;
    return s;
}

void RemoveFrom(CArray<Entry*>* list, Entry* e) {
    for (unsigned i = 0; i < list->Count(); ++i)
        if ((*list)[i] == e) {
            list->RemoveAt(i);
            return;
        }
}

// Creates the instance once the stream's read has finished; whether the
// entry has its model.
bool Complete(Entry* e) {
    if (e->model)
        return true;
    if (e->stream && !FileIsReady(e->stream))
        return false;
    char16_t path[8];
    FileMakeArchivePathId(e->fileId, path);
    e->model = ModelCreateBasic(path, {0, 0, 0});
    RemoveFrom(&Get().pending, e);
    HandleCloseSafe(e->stream);
    e->stream = nullptr;
    return true;
}

void Destroy(Entry* e) {
    State& s = Get();
    HandleCloseSafe(e->stream);
    HandleCloseSafe(e->model);
    --s.count;
    s.byId.erase(e->fileId);
    RemoveFrom(&s.recency, e);
    RemoveFrom(&s.pending, e);
    delete e;
}

}  // namespace mdlpreload

int ModelPreload(const char16_t* fileName) {
    using namespace mdlpreload;
    ASSERT_TEXT(fileName, "fileName");
    if (CallLogIsOn()) {
        CallLogBegin("ModelPreload", 0);
        CallLogText(fileName);
    }
    const uint32_t fileId = ExtractArchiveFileId(fileName, nullptr);
    if (!fileId)
        return 1;
    State& s = Get();
    if (auto found = s.byId.find(fileId); found != s.byId.end()) {
        Entry* e = found->second;
        const bool done = Complete(e);
        RemoveFrom(&s.recency, e);
        s.recency.Add(e);
        return done ? 1 : 0;
    }
    if (ModelIsFileLoaded(MODEL_FILE_GEOMETRY, fileName) || !FileHasDefaultArchive() ||
        !FileExists(nullptr, fileId, kExpandedStream))
        return 1;
    auto* e = new Entry;
    e->fileId = fileId;
    ++s.count;
    char16_t path[8];
    FileMakeArchivePath(fileId, kExpandedStream, path);
    e->stream = FileOpen(path, FILE_OPEN_READ, nullptr);
    s.byId.emplace(fileId, e);
    s.recency.Add(e);
    s.pending.Add(e);
    return Complete(e) ? 1 : 0;
}

void ModelPreloadUpdate() {
    using namespace mdlpreload;
    State& s = Get();
    for (unsigned i = 0; i < s.pending.Count();) {
        // Completing takes the entry off the list.
        if (!Complete(s.pending[i]))
            ++i;
    }
    for (unsigned i = 0; i < s.recency.Count() && s.count > kKeep;) {
        Entry* e = s.recency[i];
        if (!e->model) {
            ++i;
            continue;
        }
        Destroy(e);
    }
}

void ModelPreloadClear() {
    using namespace mdlpreload;
    State& s = Get();
    while (s.recency.Count())
        Destroy(s.recency[s.recency.Count() - 1]);
    s.byId.clear();
}

unsigned ModelPreloadGetCount() {
    return mdlpreload::Get().count;
}

bool ModelPreloadHas(const char16_t* fileName) {
    const uint32_t fileId = ExtractArchiveFileId(fileName, nullptr);
    return fileId && mdlpreload::Get().byId.count(fileId);
}

void ModelSetPreloadMode(int on) {
    mdlpreload::Get().preloadMode += on ? 1 : -1;
    ASSERT_TEXT(mdlpreload::Get().preloadMode >= 0, "s_preloadMode >= 0");
}

int ModelGetPreloadMode() {
    return mdlpreload::Get().preloadMode;
}
