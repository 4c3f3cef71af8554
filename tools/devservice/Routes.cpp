#include "Routes.h"

#include "AccountRoutes.h"
#include "AnswerPlans.h"
#include "ApiClientRoutes.h"
#include "DevService.h"
#include "DownloadRoutes.h"
#include "LineRoutes.h"
#include "ProbePageRoutes.h"
#include "StoreRoutes.h"
#include "UtilRoutes.h"

namespace devservice {

void registerAnalyticsRoutes(DevService& service);
void registerIconRoutes(DevService& service);

// Each area adds its endpoints here as the client gains the calls that use them.
void registerRoutes(DevService& service)
{
    registerApiClientRoutes(service);
    registerLineRoutes(service);  // after the API client's: replaces its line list and probe tasks
    registerAnalyticsRoutes(service);
    registerAccountRoutes(service);
    registerUtilRoutes(service);
    registerStoreRoutes(service);
    registerIconRoutes(service);
    registerDownloadRoutes(service);
    registerProbePageRoutes(service);
    registerAnswerPlanRoutes(service);
}

}  // namespace devservice
