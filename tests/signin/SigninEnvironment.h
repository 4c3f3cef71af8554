#pragma once
// What the sign-in tests stand on: an empty app cache with nothing remembered, the core hooks
// emptied, and an offline analytics library whose queue the test reads.
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "core/store/WICPreference.h"
#include "platform/Paths.h"
#include "support/QueuedEvents.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>

namespace signintest {

inline CacheManager& cache() { return CacheManager::sharedManager(); }
inline StatusViewModel& status() { return StatusViewModel::sharedBaseViewModel(); }

// Empties the cache and what the shared view models keep of it.
inline void resetStore()
{
    platform::paths::ensureDir(QFileInfo(cache().preference().dbPath()).absolutePath());
    cache().preference().clearDB();
    status().setLoginDic(std::nullopt);
    CoreHooks::shared() = CoreHooks();
}

// An offline analytics library whose queue the test reads.
using Analytics = testsupport::QueuedEvents;

}  // namespace signintest
