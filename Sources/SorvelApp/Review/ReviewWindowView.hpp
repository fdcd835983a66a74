#pragma once

#include "SorvelApp/Review/ReviewSection.hpp"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <filesystem>

class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace sorvel {

class DesktopOpener;
class ReviewContext;

// The review window's content: a banner marking the run as synthetic, a sidebar of the six
// sections and the selected section's real product view over the review context. The detail
// is built anew at each selection (the models keep their state in the context). A sample
// control bar drives recordings through the real coordinator; a sheet shows a saved note while
// the context holds a preview, and any dismissal clears it.
//
// GUI thread only. The context and the opener must outlive the view.
class ReviewWindowView : public QWidget {
    Q_OBJECT
public:
    struct Request {
        ReviewContext& context;
        // Links of the hosted views go here.
        DesktopOpener& desktopOpener;
        ReviewSection section = ReviewSection::permissions;
    };

    static constexpr int sidebarWidth = 180;
    static constexpr const char* bannerTitle = "ISOLATED UI REVIEW";
    static constexpr const char* bannerText = "Synthetic permissions, model progress and 16 GB "
                                              "profile. No capture, API or production data.";
    static constexpr const char* previewTitle = "Saved sample note";

    explicit ReviewWindowView(Request request, QWidget* parent = nullptr);
    ~ReviewWindowView() override;

    ReviewSection section() const { return section_; }
    void setSection(ReviewSection section);
    // The view of the selected section.
    QWidget* detail() const { return detail_; }
    // The open note preview, or null.
    QDialog* previewSheet() const { return sheet_; }

    // Reads the note as UTF-8 into the context's preview (nothing when unreadable or not
    // UTF-8) and tells whether a preview is now held.
    bool loadNote(const std::filesystem::path& file);
    // Finishes the running sample, or starts one. Never throws.
    QCoro::Task<void> toggleSample();

private:
    QWidget* makeBanner();
    QWidget* makeDetail(ReviewSection section);
    QWidget* makeSampleControls();
    QWidget* makeChecklistCard();
    QWidget* makeNotesPane();
    void showOrHidePreview();

    ReviewContext& context_;
    DesktopOpener& desktopOpener_;
    ReviewSection section_;
    QListWidget* sidebar_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QWidget* detail_ = nullptr;
    QPointer<QDialog> sheet_;
};

} // namespace sorvel
