#include "Routes.h"

#include "ApiClientRoutes.h"
#include "DevService.h"

namespace devservice {

// Each area adds its endpoints here as the client gains the calls that use them.
void registerRoutes(DevService& service)
{
    registerApiClientRoutes(service);
}

}  // namespace devservice
