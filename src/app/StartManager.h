#pragma once
// The start-up requests, run once per process when consent is known: client configuration
// (twice) and feature switches, then, on the first configuration reply, the sign-in (the stored
// user or the device guest) and the VIP plan lists; at once the start-up prompt boxes
// (anti-fraud notice on the first run, update reminder, unseen coupons) and the analytics login.
// It keeps no state between steps: every result lands in the services it calls. Main thread.
#include <QString>
#include <memory>

class ClientManagerViewModel;
class StatusViewModel;

class StartManager {
public:
    static const QString kRefershAllLineNotification;  // "RefershAllLineNotification"
    static const QString kGracePeriodStatus;           // "GRACE_PERIOD"

    static StartManager& sharedManager();
    // A sequence over other view models (tests); the app uses sharedManager().
    StartManager(ClientManagerViewModel& clVM, StatusViewModel& statusVM);
    ~StartManager();
    StartManager(const StartManager&) = delete;
    StartManager& operator=(const StartManager&) = delete;

    ClientManagerViewModel& clVM() const { return *m_clVM; }
    StatusViewModel& statusVM() const { return *m_statusVM; }

    // Starts the sequence and returns while its requests are under way.
    void startRequest();

    // The steps of the sequence, called only from it.
    void doUserLogin();
    void requestVipList();
    void showBox();
    void showNextBox();

private:
    ClientManagerViewModel* m_clVM;
    StatusViewModel* m_statusVM;
    // Replies that arrive after this manager is gone are dropped.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
