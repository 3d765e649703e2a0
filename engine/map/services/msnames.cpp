/*
 * Looks names up in a map from lower-cased name to a heap entry. The text stays put while the map
 * grows, so a pointer from Acquire holds until the last Release. Lookup and count change under one
 * lock, which keeps Release from deleting an entry that Acquire is handing out.
 */
#include "engine/map/services/msnames.h"

#include "base/os/win32/exe/errdump/errassert.h"

std::u16string CMsNamePool::Key(const char16_t* name) {
    std::u16string key(name);
    for (char16_t& c : key)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return key;
}

const char16_t* CMsNamePool::Acquire(const char16_t* name) {
    if (!name || !*name)
        return nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    Entry*& entry = m_names[Key(name)];
    if (!entry) {
        entry = new Entry;
        // The first caller's spelling is kept: after Acquire of Tree, TREE gets the text Tree.
        entry->text = name;
    }
    entry->references.fetch_add(1);
    return entry->text.c_str();
}

void CMsNamePool::Release(const char16_t* name) {
    if (!name)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_names.find(Key(name));
    ASSERT_TEXT(it != m_names.end() && it->second->text.c_str() == name, "pooled name");
    if (it == m_names.end())
        return;
    if (it->second->references.fetch_sub(1) == 1) {
        delete it->second;
        m_names.erase(it);
    }
}

unsigned CMsNamePool::References(const char16_t* name) {
    if (!name)
        return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_names.find(Key(name));
    return it == m_names.end() ? 0 : unsigned(it->second->references.load());
}
