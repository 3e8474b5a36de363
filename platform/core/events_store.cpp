// Named events as the store keeps them: a service's own events exist from the moment the unit
// is made (the platform's event calls live above, in the Win32-named layer).
#include "events.h"

#include <string>

#include "store.h"
#include "text.h"

namespace nv::events {

void ensure_owned(std::u16string_view name) {
    auto& db = store::Db::get();
    std::string n8 = text::to8(name);
    store::write([&] {
        db.prepare("INSERT INTO events(fold, name, manual, signalled, count, owned, opens)"
                   " VALUES(?, ?, 0, 0, 0, 1, 0) ON CONFLICT(fold) DO UPDATE SET owned = 1")
            .bind(1, text::fold(n8))
            .bind(2, n8)
            .run();
    });
}

}  // namespace nv::events
