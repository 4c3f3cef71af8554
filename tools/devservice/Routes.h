#pragma once
// The endpoints of the stand-in service, registered by area.
namespace devservice {

class DevService;

void registerRoutes(DevService& service);

}  // namespace devservice
