/*
 * Takes two independent inhibitions, one from logind and one from the session's screen saver
 * service, and bundles them in a token whose end() gives both back. Failure of one is logged and
 * leaves the other in force, so a token is returned even if neither was obtained.
 */
#include "SorvelCore/Platform/SystemIdleSleepPreventer.hpp"

#include "SorvelCore/Platform/SdBusConnection.hpp"

#include <mutex>
#include <optional>
#include <unistd.h>

namespace sorvel {

namespace {

constexpr const char* applicationName = "Sorvel";

class SystemToken final : public IdleSleepToken {
public:
    SystemToken(int inhibitorFd, std::optional<SdBusConnection> session,
                std::optional<std::uint32_t> cookie, Logger log)
        : inhibitorFd_(inhibitorFd), session_(std::move(session)), cookie_(cookie),
          log_(std::move(log)) {}

    void end() override {
        std::lock_guard guard(lock_);
        // Only the first call does the work: a second close could hit an unrelated file that has
        // since been given the same descriptor number.
        if (ended_)
            return;
        ended_ = true;
        if (inhibitorFd_ >= 0)
            ::close(inhibitorFd_); // logind drops the inhibitor when its descriptor closes
        if (session_ && cookie_) {
            try {
                session_->screenSaverUnInhibit(*cookie_);
            } catch (const std::exception& error) {
                log_("Could not end the display sleep inhibition: " + std::string(error.what()));
            }
        }
        // Closing the connection also drops the inhibition if UnInhibit failed.
        session_.reset();
    }

private:
    std::mutex lock_;
    bool ended_ = false;
    int inhibitorFd_;
    std::optional<SdBusConnection> session_;
    std::optional<std::uint32_t> cookie_;
    Logger log_;
};

} // namespace

SystemIdleSleepPreventer::SystemIdleSleepPreventer(LogSink log)
    : log_("IdleSleepPreventer", std::move(log)) {}

std::shared_ptr<IdleSleepToken> SystemIdleSleepPreventer::begin(const std::string& reason) {
    int inhibitorFd = -1;
    try {
        // This connection may close at the end of the block, as the descriptor alone keeps the
        // inhibitor.
        auto bus = SdBusConnection::system();
        inhibitorFd = bus.logindInhibit("idle", applicationName, reason, "block");
    } catch (const std::exception& error) {
        log_("Could not hold off idle system sleep: " + std::string(error.what()));
    }
    // Unlike the system bus connection, this one must live on in the token, because the inhibition
    // ends when it closes.
    std::optional<SdBusConnection> session;
    std::optional<std::uint32_t> cookie;
    try {
        session = SdBusConnection::session();
        cookie = session->screenSaverInhibit(applicationName, reason);
    } catch (const std::exception& error) {
        log_("Could not hold off idle display sleep: " + std::string(error.what()));
        session.reset();
    }
    return std::make_shared<SystemToken>(inhibitorFd, std::move(session), cookie, log_);
}

} // namespace sorvel
