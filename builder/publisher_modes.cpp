#include "builder/publisher_modes.h"

#include "builder/hash_list.h"

namespace builder {

void runHashMode() { printFileDigests(); }

}  // namespace builder
