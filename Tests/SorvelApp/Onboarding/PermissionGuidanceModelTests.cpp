/*
 * Drives PermissionGuidanceModel through fake operations to pin down which answers it stores,
 * which texts it shows and when it asks or opens settings. The tests hand the model callbacks into
 * a FakeOperations object, call the model, then compare its state with the calls the fake
 * recorded. With a hold flag set, a query or request suspends on its own timer, and the test frees
 * the oldest one through releaseQuery or releaseRequest. That puts overlapping runs in a fixed
 * order without threads or real delays.
 */
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"

#include <QCoro/QCoroSignal>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

namespace sorvel::test {
namespace {

using Case = PermissionAuthorization::Case;
using Kind = PermissionKind;

// Operations whose queries and requests either answer at once or, while `hold` is set, stay
// open until the test releases them, so interleavings can be driven step by step.
struct FakeOperations {
    // One suspended call. The coroutine and the held queue share it, so it stays alive after a
    // release function has popped it and until the coroutine has read its result.
    struct Held {
        Kind kind;
        QTimer gate;
        PermissionAuthorization answer;
        bool requestCompletes = true;
    };

    // Read at the moment an unheld query runs, so a test can change an entry between two
    // refreshes. A kind without an entry answers needsAccess.
    std::map<Kind, PermissionAuthorization> answers;
    bool holdQueries = false;
    bool holdRequests = false;
    bool requestCompletes = true;
    bool settingsOpen = true;
    // Recorded on arrival, before any hold, so a suspended call already counts.
    std::vector<Kind> queried;
    std::vector<Kind> requested;
    std::vector<Kind> settingsOpened;
    std::vector<QUrl> revealed;
    std::deque<std::shared_ptr<Held>> heldQueries;
    std::deque<std::shared_ptr<Held>> heldRequests;

    static std::shared_ptr<Held> makeHeld(Kind kind) {
        auto held = std::make_shared<Held>();
        held->kind = kind;
        // Once started with 0, a repeating timer would fire again on each pass of the event loop.
        held->gate.setSingleShot(true);
        return held;
    }

    QCoro::Task<PermissionAuthorization> query(Kind kind) {
        queried.push_back(kind);
        if (!holdQueries) {
            const auto found = answers.find(kind);
            co_return found == answers.end() ? PermissionAuthorization(Case::needsAccess)
                                             : found->second;
        }
        auto held = makeHeld(kind);
        // Queued before the co_await, because the test may look for the call as soon as the
        // suspended coroutine hands control back.
        heldQueries.push_back(held);
        co_await test::nextTimeout(held->gate);
        co_return held->answer;
    }

    QCoro::Task<bool> request(Kind kind) {
        requested.push_back(kind);
        if (!holdRequests)
            co_return requestCompletes;
        auto held = makeHeld(kind);
        heldRequests.push_back(held);
        co_await test::nextTimeout(held->gate);
        co_return held->requestCompletes;
    }

    // Lets the oldest held query answer and runs the loop until it has.
    void releaseQuery(PermissionAuthorization answer) {
        // A failed ASSERT leaves just this helper, not the calling test, which then goes on with
        // nothing released.
        ASSERT_FALSE(heldQueries.empty());
        auto held = heldQueries.front();
        heldQueries.pop_front();
        held->answer = answer;
        bool fired = false;
        QObject::connect(&held->gate, &QTimer::timeout, [&fired] { fired = true; });
        held->gate.start(0);
        ASSERT_TRUE(waitFor([&] { return fired; }));
        // fired says that the timeout was signalled, not that the coroutine has moved on. This
        // pass runs what is still queued, so the caller can check the model at once.
        QCoreApplication::processEvents();
    }

    // Same steps as releaseQuery, on the request queue; completes becomes the result of the
    // awaited request. If queries are not held, the follow-up query then answers without another
    // release.
    void releaseRequest(bool completes) {
        ASSERT_FALSE(heldRequests.empty());
        auto held = heldRequests.front();
        heldRequests.pop_front();
        held->requestCompletes = completes;
        bool fired = false;
        QObject::connect(&held->gate, &QTimer::timeout, [&fired] { fired = true; });
        held->gate.start(0);
        ASSERT_TRUE(waitFor([&] { return fired; }));
        QCoreApplication::processEvents();
    }

    // The callbacks capture this, so the object must neither move nor end while a model uses them.
    // The tests declare it before the model, which destroys the model first.
    PermissionGuidanceModel::Operations operations() {
        return {
            .query = [this](Kind kind) { return query(kind); },
            .request = [this](Kind kind) { return request(kind); },
            .openSettings =
                [this](Kind kind) {
                    settingsOpened.push_back(kind);
                    return settingsOpen;
                },
            .revealApp = [this](const QUrl& url) { revealed.push_back(url); },
        };
    }
};

PermissionAppIdentity someIdentity() {
    return PermissionAppIdentity(QStringLiteral("Sorvel"), QStringLiteral("com.sorvel.app"),
                                 QStringLiteral("1.0"), QStringLiteral("7"),
                                 QUrl::fromLocalFile(QStringLiteral("/opt/sorvel/bin/sorvel")));
}

// Runs a coroutine that is expected to finish without any held operation.
void run(QCoro::Task<> task) {
    awaitTask(std::move(task));
}

// The second flag counts only together with the first: (false, true) gives the same three kinds as
// (false, false), while (true, true) adds inputMonitoring behind accessibility. notifications
// stays last in all four lists.
TEST(PermissionGuidanceModelTest, visibleKindsFollowTheDictationFlags) {
    const std::vector<Kind> base{Kind::microphone, Kind::systemAudio, Kind::notifications};
    EXPECT_EQ(PermissionGuidanceModel::visibleKinds(false, false), base);
    EXPECT_EQ(PermissionGuidanceModel::visibleKinds(false, true), base);
    EXPECT_EQ(PermissionGuidanceModel::visibleKinds(true, false),
              (std::vector<Kind>{Kind::microphone, Kind::systemAudio, Kind::accessibility,
                                 Kind::notifications}));
    EXPECT_EQ(PermissionGuidanceModel::visibleKinds(true, true),
              (std::vector<Kind>{Kind::microphone, Kind::systemAudio, Kind::accessibility,
                                 Kind::inputMonitoring, Kind::notifications}));
}

// The first refresh asks for five kinds, the second for three. By then the fake would answer
// needsAccess for inputMonitoring, so the authorized that remains shows that the second refresh
// left the hidden kind alone.
TEST(PermissionGuidanceModelTest, refreshStoresEveryVisibleKindAndKeepsHiddenOnes) {
    FakeOperations fake;
    PermissionGuidanceModel model(fake.operations(), someIdentity());
    EXPECT_EQ(model.statusLabel(Kind::microphone), "Not checked");

    fake.answers = {{Kind::microphone, Case::authorized},
                    {Kind::systemAudio, Case::authorized},
                    {Kind::accessibility, Case::needsAccess},
                    {Kind::inputMonitoring, Case::authorized},
                    {Kind::notifications, Case::denied}};
    run(model.refresh(true, true));
    EXPECT_EQ(fake.queried.size(), 5u);
    EXPECT_EQ(model.authorization(Kind::inputMonitoring),
              PermissionAuthorization(Case::authorized));
    EXPECT_EQ(model.statusLabel(Kind::notifications), "Not allowed");

    fake.answers[Kind::inputMonitoring] = Case::needsAccess;
    run(model.refresh(false, false));
    EXPECT_EQ(model.authorization(Kind::inputMonitoring), PermissionAuthorization(Case::authorized))
        << "a kind no longer shown keeps its last state";
}

// A failed openSettings leaves a text on its kind. A denied answer keeps that text, an authorized
// one removes it, and so does a later openSettings that succeeds.
TEST(PermissionGuidanceModelTest, onlyAnAuthorizedRefreshClearsAProblem) {
    FakeOperations fake;
    fake.settingsOpen = false;
    PermissionGuidanceModel model(fake.operations(), someIdentity());
    model.openSettings(Kind::notifications);
    const QString settingsText =
        "Could not open the system settings. Open them from your desktop's application menu, "
        "then find Notifications (optional).";
    EXPECT_EQ(model.errorMessage(Kind::notifications), settingsText);

    fake.answers[Kind::notifications] = Case::denied;
    run(model.refresh(false, false));
    EXPECT_EQ(model.errorMessage(Kind::notifications), settingsText);

    fake.answers[Kind::notifications] = Case::authorized;
    run(model.refresh(false, false));
    EXPECT_EQ(model.errorMessage(Kind::notifications), std::nullopt);

    model.openSettings(Kind::microphone);
    ASSERT_TRUE(model.errorMessage(Kind::microphone).has_value());
    fake.settingsOpen = true;
    model.openSettings(Kind::microphone);
    EXPECT_EQ(model.errorMessage(Kind::microphone), std::nullopt) << "a settings success clears it";
}

// Labels and help worked out from the stored answers. The same denied reads "Not confirmed for
// this copy" for system audio but "Not allowed" for the microphone. Repair help shows for system
// audio while it is denied or needsAccess, and not before a first answer is stored.
TEST(PermissionGuidanceModelTest, derivedAnswers) {
    FakeOperations fake;
    fake.answers = {
        {Kind::microphone, Case::denied},
        {Kind::systemAudio, Case::denied},
        {Kind::notifications, PermissionAuthorization::unavailable(QStringLiteral("odd answer"))}};
    PermissionGuidanceModel model(fake.operations(), someIdentity());
    EXPECT_FALSE(model.showsRepairHelp(Kind::systemAudio)) << "no entry yet";
    run(model.refresh(false, false));
    EXPECT_EQ(model.statusLabel(Kind::systemAudio), "Not confirmed for this copy");
    EXPECT_TRUE(model.showsRepairHelp(Kind::systemAudio));
    EXPECT_EQ(model.statusLabel(Kind::microphone), "Not allowed");
    EXPECT_FALSE(model.showsRepairHelp(Kind::microphone));
    EXPECT_EQ(model.statusLabel(Kind::notifications), "Could not check access");
    EXPECT_EQ(model.errorMessage(Kind::notifications), "odd answer");

    fake.answers[Kind::systemAudio] = Case::needsAccess;
    run(model.refresh(false, false));
    EXPECT_TRUE(model.showsRepairHelp(Kind::systemAudio));
    fake.answers[Kind::systemAudio] = Case::authorized;
    run(model.refresh(false, false));
    EXPECT_FALSE(model.showsRepairHelp(Kind::systemAudio));
    EXPECT_EQ(model.statusLabel(Kind::systemAudio), "Allowed");

    // A failed request's text wins over the probe's own message.
    fake.requestCompletes = false;
    // notifications still answers unavailable, a state in which the model asks. The request
    // returns false and the follow-up query brings "odd answer" again, which must stay behind the
    // request text.
    run(model.requestAccess(Kind::notifications));
    EXPECT_EQ(model.errorMessage(Kind::notifications),
              "The permission request did not complete. Open Settings or try Re-check.");

    model.revealThisApp();
    ASSERT_EQ(fake.revealed.size(), 1u);
    EXPECT_EQ(fake.revealed.front(), someIdentity().bundleURL);
}

// One run of requestAccess: before answers the first query, after the one that follows the
// request. When asks is false no second query comes, and after goes unused.
struct RequestCase {
    const char* name;
    PermissionAuthorization before;
    bool requestCompletes;
    PermissionAuthorization after;
    bool asks;
    bool opensSettings;
    bool showsRequestText;
};

// Each row walks through query, request and query again. needsAccess, notDetermined and
// unavailable lead to a request; authorized, restricted and denied do not. Settings open if denied
// comes first, or if a completed request still leaves needsAccess, denied or unavailable. For
// example, needsAccess, a request returning false and needsAccess again give one request, no
// settings and the failure text.
TEST(PermissionGuidanceModelTest, requestDecidesOnTheStateBeforeAndAfterAsking) {
    const PermissionAuthorization odd = PermissionAuthorization::unavailable(QStringLiteral("?"));
    const std::vector<RequestCase> cases{
        {"authorized only re-probes", Case::authorized, true, Case::authorized, false, false,
         false},
        {"restricted only re-probes", Case::restricted, true, Case::restricted, false, false,
         false},
        {"denied opens settings without asking", Case::denied, true, Case::denied, false, true,
         false},
        {"granted after asking", Case::needsAccess, true, Case::authorized, true, false, false},
        {"restricted after asking", Case::notDetermined, true, Case::restricted, true, false,
         false},
        {"still needed after asking", Case::needsAccess, true, Case::needsAccess, true, true,
         false},
        {"denied after asking", Case::notDetermined, true, Case::denied, true, true, false},
        {"unavailable asks", odd, true, odd, true, true, false},
        {"failed request never opens settings", Case::needsAccess, false, Case::needsAccess, true,
         false, true},
        {"failed request keeps its text when granted", Case::needsAccess, false, Case::authorized,
         true, false, true},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOperations fake;
        // Held so that the first and second query can get different answers; with unheld requests
        // there is no pause between them in which to change the table.
        fake.holdQueries = true;
        fake.requestCompletes = c.requestCompletes;
        PermissionGuidanceModel model(fake.operations(), someIdentity());
        auto task = model.requestAccess(Kind::microphone);
        // The task runs up to its first suspension inside the call, so requesting is already set
        // here.
        EXPECT_EQ(model.requesting(), Kind::microphone);
        fake.releaseQuery(c.before);
        if (c.asks)
            fake.releaseQuery(c.after);
        awaitTask(std::move(task));
        EXPECT_EQ(fake.requested.size(), c.asks ? 1u : 0u);
        EXPECT_EQ(fake.settingsOpened.size(), c.opensSettings ? 1u : 0u);
        EXPECT_EQ(model.authorization(Kind::microphone), c.asks ? c.after : c.before);
        // Compares the text too, because an unavailable answer brings a message of its own.
        EXPECT_EQ(model.errorMessage(Kind::microphone).has_value() &&
                      model.errorMessage(Kind::microphone) ==
                          PermissionGuidanceModel::requestFailedText(),
                  c.showsRequestText);
        EXPECT_EQ(model.requesting(), std::nullopt);
    }
}

// The first call is held open inside its request, while a second one for another kind must come
// back finished, ask nothing and leave the older error text where it was.
TEST(PermissionGuidanceModelTest, aSecondRequestWhileOneWaitsDoesNothing) {
    FakeOperations fake;
    fake.holdRequests = true;
    fake.settingsOpen = false;
    PermissionGuidanceModel model(fake.operations(), someIdentity());
    model.openSettings(Kind::notifications);
    const auto notificationsText = model.errorMessage(Kind::notifications);

    auto first = model.requestAccess(Kind::microphone);
    ASSERT_EQ(fake.heldRequests.size(), 1u);
    const auto queriesBefore = fake.queried.size();
    auto second = model.requestAccess(Kind::notifications);
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(fake.queried.size(), queriesBefore);
    EXPECT_EQ(model.errorMessage(Kind::notifications), notificationsText);
    EXPECT_EQ(model.requesting(), Kind::microphone);

    fake.settingsOpen = true;
    // Set before the release, since the follow-up query reads the table once the request returns.
    fake.answers[Kind::microphone] = Case::authorized;
    fake.releaseRequest(true);
    awaitTask(std::move(first));
    EXPECT_EQ(model.requesting(), std::nullopt);
}

// The first run's microphone is answered and its system audio waits; then the second run queues
// its own microphone behind it. Releasing system audio resumes a run that has been overtaken, so
// it drops the answer and ends without asking for notifications. That is why five queries are
// expected and not six.
TEST(PermissionGuidanceModelTest, anOvertakenRefreshStoresOnlyWhatCameBefore) {
    FakeOperations fake;
    fake.holdQueries = true;
    PermissionGuidanceModel model(fake.operations(), someIdentity());
    auto first = model.refresh(false, false);
    fake.releaseQuery(Case::authorized);    // microphone of the first run
    ASSERT_EQ(fake.heldQueries.size(), 1u); // its system-audio query waits
    auto second = model.refresh(false, false);
    fake.releaseQuery(Case::authorized); // the first run's system audio: stale
    EXPECT_TRUE(first.isReady());
    EXPECT_EQ(model.authorization(Kind::systemAudio), PermissionAuthorization(Case::unchecked));

    fake.releaseQuery(Case::denied);
    fake.releaseQuery(Case::needsAccess);
    fake.releaseQuery(Case::authorized);
    awaitTask(std::move(second));
    EXPECT_EQ(fake.queried,
              (std::vector<Kind>{Kind::microphone, Kind::systemAudio, Kind::microphone,
                                 Kind::systemAudio, Kind::notifications}));
    EXPECT_EQ(model.authorization(Kind::microphone), PermissionAuthorization(Case::denied));
    EXPECT_EQ(model.authorization(Kind::systemAudio), PermissionAuthorization(Case::needsAccess));
}

// Starting a request makes a running refresh stale, whereas a refresh begun during a request
// leaves the request valid. Both coroutines share one first-in, first-out queue, so each release
// below must match the call that has waited longest.
TEST(PermissionGuidanceModelTest, aRequestStopsARunningRefreshButNotTheOtherWayRound) {
    FakeOperations fake;
    fake.holdQueries = true;
    PermissionGuidanceModel model(fake.operations(), someIdentity());
    auto refresh = model.refresh(false, false);
    auto request = model.requestAccess(Kind::notifications);
    // Oldest first: the refresh's microphone, then the request's notifications.
    fake.releaseQuery(Case::authorized);
    EXPECT_TRUE(refresh.isReady()) << "the request started after it: stale";
    EXPECT_EQ(model.authorization(Kind::microphone), PermissionAuthorization(Case::unchecked));

    fake.releaseQuery(Case::needsAccess); // the request's probe before asking
    // Requests are not held here, so the follow-up query already waits at the front of the queue,
    // ahead of the refresh started next.
    ASSERT_EQ(fake.requested.size(), 1u);
    // A refresh started while the request waits runs normally; the later store wins.
    auto later = model.refresh(false, false);
    fake.releaseQuery(Case::authorized); // request's follow-up for notifications
    fake.releaseQuery(Case::authorized); // the refresh's microphone
    fake.releaseQuery(Case::authorized); // system audio
    fake.releaseQuery(Case::denied);     // notifications, stored after the request's answer
    awaitTask(std::move(request));
    awaitTask(std::move(later));
    EXPECT_EQ(model.authorization(Kind::notifications), PermissionAuthorization(Case::denied));
    EXPECT_EQ(model.authorization(Kind::microphone), PermissionAuthorization(Case::authorized));
    // The request's own follow-up was authorized, so the denied that the refresh stored later must
    // not make it open settings.
    EXPECT_TRUE(fake.settingsOpened.empty());
}

} // namespace
} // namespace sorvel::test
