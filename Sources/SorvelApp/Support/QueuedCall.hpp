#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <tuple>
#include <utility>

namespace sorvel {

// Wraps a handler for a callback that a core thread calls: the returned function may be called
// from any thread; it copies its arguments and queues the handler on the context object's
// thread. A call that arrives after the context is gone is dropped.
template <typename... Args, typename Handler>
std::function<void(Args...)> queuedOn(QObject* context, Handler handler) {
    return [context = QPointer<QObject>(context), handler = std::move(handler)](Args... args) {
        QObject* target = context.data();
        if (target == nullptr)
            return;
        QMetaObject::invokeMethod(
            target,
            [handler, arguments = std::make_tuple(std::decay_t<Args>(args)...)]() mutable {
                std::apply(handler, std::move(arguments));
            },
            Qt::QueuedConnection);
    };
}

} // namespace sorvel
