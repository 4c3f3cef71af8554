#pragma once
// Endpoints for the API client's own calls: routing-rule files and the web-measurement hit.
#include <QByteArray>
#include <QString>

namespace devservice {

class DevService;

void registerApiClientRoutes(DevService& service);

// The rule text served under /rules/<name> (encrypted with the normal key set) and
// /rules/plain/<name> (as it is).
QByteArray ruleFileText(const QString& name);

}  // namespace devservice
