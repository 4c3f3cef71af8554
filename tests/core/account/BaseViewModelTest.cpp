// One instance per view-model class, made once even when two threads ask first, all sharing the
// one API client.
#include "core/account/BaseViewModel.h"
#include "core/account/UserViewModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <type_traits>

namespace {

// Each counter counts constructor runs of one class; the test expects each to end at exactly 1.
std::atomic<int> g_firstMade{0};
std::atomic<int> g_secondMade{0};
std::atomic<int> g_nestingMade{0};

class FirstViewModel : public ViewModel<FirstViewModel> {
    friend class ViewModel<FirstViewModel>;
    // The constructor is private and the base is a friend, so only
    // ViewModel<FirstViewModel>::sharedBaseViewModel can build it; the static_asserts below check
    // this from outside.
    FirstViewModel()
    {
        ++g_firstMade;
        // Yielding inside the constructor widens the window in which another thread could also
        // start a construction.
        std::this_thread::yield();
    }
};

class SecondViewModel : public ViewModel<SecondViewModel> {
    friend class ViewModel<SecondViewModel>;
    SecondViewModel()
    {
        ++g_secondMade;
        std::this_thread::yield();
    }
};

// A construction that asks for another view model.
class NestingViewModel : public ViewModel<NestingViewModel> {
public:
    FirstViewModel* inner = nullptr;

private:
    friend class ViewModel<NestingViewModel>;
    // The constructor asks for FirstViewModel while NestingViewModel is itself being made, so one
    // class's first construction must be able to complete another class's without blocking.
    NestingViewModel() : inner(&FirstViewModel::sharedBaseViewModel()) { ++g_nestingMade; }
};

static_assert(!std::is_copy_constructible_v<UserViewModel>);
static_assert(!std::is_default_constructible_v<UserViewModel>);
static_assert(!std::is_copy_constructible_v<FirstViewModel>);
static_assert(!std::is_default_constructible_v<FirstViewModel>);

TEST(BaseViewModel, ConcurrentFirstCallsMakeOneInstancePerClassSharingOneClient)
{
    constexpr int kThreads = 8;
    // Every thread waits at the latch until all eight arrive, so their first calls race.
    std::latch start(kThreads);
    FirstViewModel* firsts[kThreads] = {};
    SecondViewModel* seconds[kThreads] = {};
    NestingViewModel* nestings[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Half the threads take the classes in the other order.
            if (i % 2) {
                // Odd threads ask for NestingViewModel first, so FirstViewModel may be created
                // either inside NestingViewModel's constructor or by a direct call.
                nestings[i] = &NestingViewModel::sharedBaseViewModel();
                seconds[i] = &SecondViewModel::sharedBaseViewModel();
                firsts[i] = &FirstViewModel::sharedBaseViewModel();
            } else {
                firsts[i] = &FirstViewModel::sharedBaseViewModel();
                seconds[i] = &SecondViewModel::sharedBaseViewModel();
                nestings[i] = &NestingViewModel::sharedBaseViewModel();
            }
        });
    }
    for (auto& t : threads)
        t.join();

    // Eight racing threads, yet each constructor ran exactly once.
    EXPECT_EQ(g_firstMade.load(), 1);
    EXPECT_EQ(g_secondMade.load(), 1);
    EXPECT_EQ(g_nestingMade.load(), 1);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(firsts[i], firsts[0]);
        EXPECT_EQ(seconds[i], seconds[0]);
        EXPECT_EQ(nestings[i], nestings[0]);
    }
    // The instance NestingViewModel got during its construction is the same one every thread
    // received.
    EXPECT_EQ(nestings[0]->inner, firsts[0]);
    EXPECT_NE(static_cast<BaseViewModel*>(firsts[0]), static_cast<BaseViewModel*>(seconds[0]));
    // BaseViewModel's own shared instance is separate from each derived class's instance.
    EXPECT_NE(&BaseViewModel::sharedBaseViewModel(), static_cast<BaseViewModel*>(firsts[0]));
    EXPECT_EQ(&BaseViewModel::sharedBaseViewModel(), &BaseViewModel::sharedBaseViewModel());

    // Every view model, the base one included, returns the same process-wide client.
    WINetworkClient* const client = &WINetworkClient::sharedWINetworkClient();
    EXPECT_EQ(&firsts[0]->client(), client);
    EXPECT_EQ(&seconds[0]->client(), client);
    EXPECT_EQ(&nestings[0]->client(), client);
    EXPECT_EQ(&BaseViewModel::sharedBaseViewModel().client(), client);
}

}  // namespace
