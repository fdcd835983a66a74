#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
#include <memory>
#include <utility>

namespace sorvel {

class AppEnvironment;

// How callbacks handed to services while the environment is still being built reach it: one
// shared holder, empty until construction has finished, then pointing at the environment for
// the rest of its life (its destructor empties it first, so a service torn down after it never
// reaches a half-destroyed environment). While it is empty each callback answers its fallback
// and does nothing else.
//
// GUI thread only (the environment lives there), except performLater.
class EnvironmentHolder {
public:
    AppEnvironment* environment() const { return environment_; }
    void fill(AppEnvironment& environment) { environment_ = &environment; }
    void empty() { environment_ = nullptr; }

    // `body(environment)` when filled, else `fallback`.
    template <typename Result, typename Body> Result ask(Result fallback, Body&& body) const {
        if (environment_ == nullptr)
            return fallback;
        return std::forward<Body>(body)(*environment_);
    }
    // `body(environment)` when filled, else nothing.
    template <typename Body> void perform(Body&& body) const {
        if (environment_ != nullptr)
            std::forward<Body>(body)(*environment_);
    }
    // perform(body) later on the GUI thread, from any thread: for services' callbacks that
    // arrive on their own threads.
    static void performLater(std::shared_ptr<EnvironmentHolder> holder,
                             std::function<void(AppEnvironment&)> body) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [holder = std::move(holder), body = std::move(body)] { holder->perform(body); },
            Qt::QueuedConnection);
    }

private:
    AppEnvironment* environment_ = nullptr;
};

} // namespace sorvel
