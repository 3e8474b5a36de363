/*
 * Resolves ids by linear search; the returned pointer refers into the searched table itself, not
 * to a copy.
 */
#include "Template.h"

#include <vector>

namespace ui {

namespace {
// Function-local, so the list exists even when static initialisers register templates.
std::vector<std::span<const DialogTemplate>>& Extra() {
    static std::vector<std::span<const DialogTemplate>> extra;
    return extra;
}
}  // namespace

const DialogTemplate* FindDialogTemplate(unsigned id) {
    for (const auto& t : AppDialogTemplates())
        if (t.id == id) return &t;
    for (auto set : Extra())
        for (const auto& t : set)
            if (t.id == id) return &t;
    return nullptr;
}

void AddDialogTemplates(std::span<const DialogTemplate> templates) { Extra().push_back(templates); }

}  // namespace ui
