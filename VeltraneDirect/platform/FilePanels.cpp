#include "VeltraneDirect/platform/FilePanels.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QStandardPaths>

namespace veltrane::direct {

namespace {

// The image files the import panel lists; folders are always listed.
const QStringList importFilters{
    QStringLiteral("Images (*.jpg *.jpeg *.jpe *.png *.webp *.heic *.heif *.tif *.tiff *.gif *.bmp)"),
    QStringLiteral("All files (*)"),
};

const QStringList jsonFilters{QStringLiteral("JSON (*.json)")};

std::filesystem::path pathOf(const QString& text) { return std::filesystem::path(text.toStdString()); }

// When panel closes, answers its first chosen path, or none when cancelled or nothing was chosen.
void answerOnePath(QFileDialog* panel, std::function<void(std::optional<std::filesystem::path>)> answer)
{
    QObject::connect(panel, &QDialog::finished, panel, [panel, answer = std::move(answer)](int result) {
        const QStringList chosen = panel->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            answer(pathOf(chosen.front()));
        } else {
            answer(std::nullopt);
        }
    });
}

// A window-modal panel over parent that answers its one chosen path, or none.
QFileDialog* jsonPanel(QWidget* parent, QFileDialog::AcceptMode mode,
                       std::function<void(std::optional<std::filesystem::path>)> answer)
{
    auto* panel = new QFileDialog(parent);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setAcceptMode(mode);
    panel->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    panel->setNameFilters(jsonFilters);
    panel->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    answerOnePath(panel, std::move(answer));
    return panel;
}

// Qt's file dialog picks files or a folder, never both. This one keeps its
// list in extended selection and takes whatever is selected when the user
// chooses, folders included; a double click still opens a folder.
class ImportPanel final : public QFileDialog {
public:
    explicit ImportPanel(QWidget* parent) : QFileDialog(parent)
    {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::ExistingFiles);
        setNameFilters(importFilters);
        setWindowTitle(QStringLiteral("Import"));
        setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
        // The file list and its detail view share one selection; the places sidebar keeps its own.
        for (const QString& name : {QStringLiteral("listView"), QStringLiteral("treeView")}) {
            if (auto* view = findChild<QAbstractItemView*>(name)) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            }
        }
    }

    const FilePanels::Paths& chosen() const noexcept { return chosen_; }

    void accept() override
    {
        chosen_.clear();
        for (const QString& file : selectedFiles()) {
            chosen_.push_back(pathOf(file));
        }
        if (chosen_.empty()) {
            // Nothing selected: the dialog's own handling of a typed path.
            QFileDialog::accept();
            return;
        }
        QDialog::accept();
    }

private:
    FilePanels::Paths chosen_;
};

class SystemFilePanels final : public FilePanels {
public:
    void chooseImportItems(QWidget* parent, std::function<void(Paths)> answer) override
    {
        auto* panel = new ImportPanel(parent);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setWindowModality(Qt::WindowModal);
        panel->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
        QObject::connect(panel, &QDialog::finished, panel, [panel, answer = std::move(answer)](int result) {
            answer(result == QDialog::Accepted ? panel->chosen() : Paths{});
        });
        panel->open();
    }

    void chooseFolder(QWidget* parent, const FolderRequest& request,
                      std::function<void(std::optional<std::filesystem::path>)> answer) override
    {
        auto* panel = new QFileDialog(parent, request.title);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setWindowModality(Qt::WindowModal);
        panel->setOption(QFileDialog::DontUseNativeDialog, true);
        panel->setFileMode(QFileDialog::Directory);
        panel->setOption(QFileDialog::ShowDirsOnly, true);
        if (!request.prompt.isEmpty()) {
            panel->setLabelText(QFileDialog::Accept, request.prompt);
        }
        if (request.start) {
            panel->setDirectory(QString::fromStdString(request.start->string()));
        }
        answerOnePath(panel, std::move(answer));
        panel->open();
    }

    void chooseJsonFileToOpen(QWidget* parent,
                              std::function<void(std::optional<std::filesystem::path>)> answer) override
    {
        jsonPanel(parent, QFileDialog::AcceptOpen, std::move(answer))->open();
    }

    void chooseJsonFileToSave(QWidget* parent, const QString& proposedName,
                              std::function<void(std::optional<std::filesystem::path>)> answer) override
    {
        QFileDialog* panel = jsonPanel(parent, QFileDialog::AcceptSave, std::move(answer));
        // A name typed without the extension still saves a .json file. Replacing
        // an existing file is confirmed by the panel itself (Qt's default).
        panel->setDefaultSuffix(QStringLiteral("json"));
        panel->selectFile(proposedName);
        panel->open();
    }
};

} // namespace

std::shared_ptr<FilePanels> FilePanels::system()
{
    static const std::shared_ptr<FilePanels> panels = std::make_shared<SystemFilePanels>();
    return panels;
}

} // namespace veltrane::direct
