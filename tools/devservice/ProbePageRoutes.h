#pragma once
// The page of the web page probe task, /pages/probe.html, and the resources it names.
namespace devservice {

class DevService;

void registerProbePageRoutes(DevService& service);

}  // namespace devservice
