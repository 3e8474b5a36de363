/*
 * Rethrows the exception being handled so that the first matching catch clause picks the
 * last-error value.
 */
#include "boundary.h"

#include <new>
#include <stdexcept>

namespace nv::boundary {

DWORD current_error(const Rules& rules) noexcept {
    try {
        // Outside a catch block this bare throw would end the process.
        throw;
    } catch (const store::Error& e) {
        return store::last_error(e, rules.use);
    } catch (const std::bad_alloc&) {
        return rules.no_memory;
    } catch (const std::length_error&) {
        return rules.no_memory;
    } catch (...) {
        return rules.other;
    }
}

}  // namespace nv::boundary
