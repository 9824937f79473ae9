// The program's icon as a PNG image, for window systems that take one (GTK).
// Windows takes the same picture from icon resource 132 instead.
#pragma once
#include <cstddef>

namespace resources {

extern const unsigned char updaterIconPng[];
extern const std::size_t updaterIconPngSize;

}  // namespace resources
