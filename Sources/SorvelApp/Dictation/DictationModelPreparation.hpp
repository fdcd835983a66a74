#pragma once

#include "SorvelCore/Transcriber/ModelPreparationState.hpp"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace sorvel {

// The progress of getting the dictation model downloaded and loaded, and the status text Home,
// Settings and trigger notices show. Each operation has a token: updates and the finish of an
// abandoned operation (after reset() or a newer begin()) are dropped.
//
// GUI thread only; changed() follows every change.
class DictationModelPreparation : public QObject {
    Q_OBJECT
public:
    explicit DictationModelPreparation(QObject* parent = nullptr);

    // Starts an operation and returns its token.
    QUuid begin();
    void update(const ModelPreparationState& state, const QUuid& operation);
    // No operation given: applies whatever operation is current.
    void finish(const std::optional<QString>& error, const std::optional<QUuid>& operation);
    void reset();

    bool isPreparing() const { return m_isPreparing; }
    std::optional<double> progress() const { return m_progress; }
    std::optional<ModelPreparationState> stage() const { return m_stage; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool isReady() const { return m_isReady; }

    std::optional<QString> statusText() const;
    static std::optional<QString> preparingCaption(bool isPreparing,
                                                   std::optional<double> progress);

signals:
    void changed();

private:
    bool m_isPreparing = false;
    std::optional<double> m_progress;
    std::optional<ModelPreparationState> m_stage;
    std::optional<QString> m_errorMessage;
    bool m_isReady = false;
    QUuid m_operation = QUuid::createUuid();
};

} // namespace sorvel
