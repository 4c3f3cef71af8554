#include "Routes.h"

#include "DevService.h"

namespace devservice {

void registerAnalyticsRoutes(DevService& service);

// Each area adds its endpoints here as the client gains the calls that use them.
void registerRoutes(DevService& service)
{
    registerAnalyticsRoutes(service);
}

}  // namespace devservice
