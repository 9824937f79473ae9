/*
 * Hands hash mode's list of paths unchanged to the digest printer.
 */
#include "builder/publisher_modes.h"

#include "builder/hash_list.h"

namespace builder {

void runHashMode(const std::vector<std::string>& paths) { printFileDigests(paths); }

}  // namespace builder
