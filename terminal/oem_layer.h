/*
 * Declares the factory that hands out an OEM layer by shared pointer.
 */
#pragma once

#include <memory>

#include "services.h"

namespace nv::terminal {

std::shared_ptr<services::OemLayer> make_oem_layer();

}  // namespace nv::terminal
