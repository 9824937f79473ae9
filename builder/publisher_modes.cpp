#include "builder/publisher_modes.h"

namespace builder {

void runHashMode() {}
void runInstallBuilder() {}
void runReleaseBuilder() {}

}  // namespace builder
