#pragma once
// Base of every view model: each view-model class has exactly one process-wide instance, made on
// first use from any thread, and every instance talks to the service through the shared client.
#include "core/net/WINetworkClient.h"

class BaseViewModel {
public:
    virtual ~BaseViewModel() = default;
    BaseViewModel(const BaseViewModel&) = delete;
    BaseViewModel& operator=(const BaseViewModel&) = delete;

    // The base class's own instance (a subclass has its own, see ViewModel).
    static BaseViewModel& sharedBaseViewModel();

    WINetworkClient& client() const { return *m_client; }
    void setClient(WINetworkClient& client) { m_client = &client; }

protected:
    BaseViewModel();

private:
    WINetworkClient* m_client;
};

// A view-model class C derives from ViewModel<C>, keeps its constructor private and befriends
// ViewModel<C>; C::sharedBaseViewModel() is then the only way to reach an instance. The instance is
// made under C's own initialisation lock (a construction that asks for another view model takes
// that class's lock in turn) and lives until the process ends.
template <class Derived>
class ViewModel : public BaseViewModel {
public:
    static Derived& sharedBaseViewModel()
    {
        static Derived* const instance = new Derived();
        return *instance;
    }

protected:
    ViewModel() = default;
};
