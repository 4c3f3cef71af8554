#include "Routes.h"

#include "DevService.h"

namespace devservice {

// Each area adds its endpoints here as the client gains the calls that use them.
void registerRoutes(DevService& service)
{
    (void)service;
}

}  // namespace devservice
