// The real transport and clock of the engine: HTTP over net/'s shared
// connection, and the system's time (the tick the transport itself runs on).
#pragma once
#include <memory>

#include "engine/transport.h"

namespace engine {

// Stateless; one shared instance each. REQUIRES: as Transport and Clock.
std::shared_ptr<Transport> httpTransport();
std::shared_ptr<Clock> systemClock();

}  // namespace engine
