/*
 * Gives the extended system information record's size in bytes and declares the function that
 * returns the control driver.
 */
#pragma once

#include <memory>

#include "services.h"

namespace nv::terminal {

constexpr DWORD kSystemInfoExSize = 880;

std::shared_ptr<services::StreamDriver> make_mis_driver();

}  // namespace nv::terminal
