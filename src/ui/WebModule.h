#pragma once
// Loads the web engine's module (velmo_web) on first use and makes panes from it. Only the module
// maps the engine, so nothing does until the first page is asked for.
#include "ui/WebPane.h"

#include <QStringList>
#include <memory>

namespace ui {

// A pane, or nullptr with a warning logged when the module cannot be loaded: the caller shows its
// usual failure message. Main thread only.
std::unique_ptr<WebPane> createWebPane(const WebPaneOptions& options);

// Where the module is looked for, in this order: beside the executable, in the installed library
// folder relative to it, and in test builds the build tree's bin folder. Absolute paths only.
QStringList webModulePaths();

// The factory of the first of paths that loads and has one; relative paths are never tried, so
// that no library search path can stand in for ours.
VelmoCreateWebPane loadWebModule(const QStringList& paths);

}  // namespace ui
