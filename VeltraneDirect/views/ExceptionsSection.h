#pragma once
// The inspector's Exceptions section, as a component the inspector hosts while
// the preflight report holds a conflict or an exception: one row per plan
// conflict, then one per exception for the first 50 only. Rows only show; they
// cannot be selected or pressed.
//
// It refreshes in place when the preflight report changes: rows made before
// are reused, and a row's texts are set only when they differ.

#include <memory>
#include <vector>

#include <QWidget>

#include "VeltraneDirect/presentation/BackgroundRemovalPresentation.h"

class QVBoxLayout;

namespace veltrane::direct {

class ElidedLabel;
class SymbolView;
class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

class ExceptionsSection : public QWidget {
    Q_OBJECT
public:
    explicit ExceptionsSection(std::shared_ptr<WorkspaceModel> model, QWidget* parent = nullptr);

    // Reads the model's preflight report and brings the rows up to date.
    void refresh();
    // Brings the rows up to date with this report (refresh's work, for a given report).
    void showReport(const PreflightReport& report);

    const std::vector<backgroundRemovalPresentation::ConflictRow>& conflicts() const noexcept { return conflicts_; }
    const std::vector<backgroundRemovalPresentation::ExceptionRow>& exceptions() const noexcept
    {
        return exceptions_;
    }
    // The rows shown, conflicts first: each row's accessible text.
    std::vector<QString> shownRows() const;

private:
    struct RowWidgets {
        QWidget* row = nullptr;
        SymbolView* symbol = nullptr;
        ThemedText* title = nullptr;
        ElidedLabel* path = nullptr;
        ThemedText* recovery = nullptr;
    };

    RowWidgets makeRow(bool exception);
    void showRow(RowWidgets& widgets, std::string_view symbol, std::string_view colour, const std::string& title,
              const std::string* path, const std::string* recovery, const QString& accessibleText);

    std::shared_ptr<WorkspaceModel> model_;
    WorkspaceModelSignals* signals_;
    QVBoxLayout* conflictLayout_ = nullptr;
    QVBoxLayout* exceptionLayout_ = nullptr;
    std::vector<RowWidgets> conflictRows_;
    std::vector<RowWidgets> exceptionRows_;
    std::vector<backgroundRemovalPresentation::ConflictRow> conflicts_;
    std::vector<backgroundRemovalPresentation::ExceptionRow> exceptions_;
};

} // namespace veltrane::direct
