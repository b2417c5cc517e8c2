#include "app/file_dialog_window.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>

#include "app/file_type_filter_model.h"

namespace qelvan {

namespace {

using Operation = FileDialogRequest::Operation;
using Flag = FileDialogRequest::Flag;

QString text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QStringList extensionsOf(const FileDialogRequest::Filter& filter) {
    QStringList extensions;
    for (const std::string& extension : filter.extensions) extensions << text(extension);
    return extensions;
}

// The dialog reads a name filter as "title (patterns)" and takes a title it cannot match for
// patterns; a line break in a label would break the match.
QString nameFilterFor(QString title) {
    for (QChar& c : title)
        if (c.category() == QChar::Other_Control) c = u' ';
    // Every file: the filter model does the narrowing.
    return title + QStringLiteral(" (*)");
}

}  // namespace

QString FileDialogWindow::filterTitle(const FileDialogRequest& request, std::size_t position) {
    const std::string& label = request.filters.at(position).label;
    if (!label.empty()) return text(label);
    return QString::fromUtf8("格式 ") + QString::number(position + 1);
}

QString FileDialogWindow::defaultTitle(std::uint32_t operation) {
    if (operation == Operation::save) return QString::fromUtf8("另存为");
    if (operation == Operation::folder) return QString::fromUtf8("选择文件夹");
    return QString::fromUtf8("打开");
}

QString FileDialogWindow::defaultDirectory() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

FileDialogWindow::FileDialogWindow(const FileDialogRequest& request) : request_(request) {
    // Qt's own dialog, not the desktop's: it looks and behaves the same on every desktop, and
    // only it has the filter menu and the list this class configures.
    setOption(DontUseNativeDialog, true);
    const FileDialogOptions& options = request_.options;
    if (request_.operation == Operation::save) {
        setAcceptMode(AcceptSave);
        setFileMode(AnyFile);
        setOption(DontConfirmOverwrite, !options.overwritePrompt);
    } else if (request_.operation == Operation::folder) {
        setAcceptMode(AcceptOpen);
        setFileMode(Directory);
        setOption(ShowDirsOnly, true);
    } else {
        setAcceptMode(AcceptOpen);
        // A name of a file that does not exist is the program's to take when it did not ask
        // for existing files, or once the user agrees to create it. The dialog's list chooses
        // several existing files only.
        if (request_.flags & Flag::multipleSelection)
            setFileMode(ExistingFiles);
        else
            setFileMode(options.fileMustExist && !options.createPrompt ? ExistingFile : AnyFile);
    }
    if (request_.flags & Flag::showHiddenFiles) setFilter(filter() | QDir::Hidden);
    // A read-only list offers no new folder (nor renaming or deleting).
    setOption(ReadOnly, (request_.flags & Flag::canCreateFolders) == 0);

    if (hasFilterMenu()) {
        typeFilter_ = new FileTypeFilterModel(this);
        setProxyModel(typeFilter_);
    }
    setDirectory(request_.directory.empty() ? defaultDirectory() : text(request_.directory));

    if (hasFilterMenu()) {
        const std::size_t count = request_.filters.size();
        setOption(HideNameFilterDetails, true);
        QStringList nameFilters;
        for (std::size_t i = 0; i < count; ++i) nameFilters << nameFilterFor(filterTitle(request_, i));
        setNameFilters(nameFilters);
        const int preselected =
            request_.filterIndex == 0
                ? 0
                : static_cast<int>(std::min<std::size_t>(request_.filterIndex, count) - 1);
        // The menu is the dialog's combo box; its items are set to the titles as they are, since
        // the dialog would tidy the spaces of a title it shows from a name filter. Two filters may
        // share a title, so the position, never the text, tells which one is selected.
        filterMenu_ = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        if (filterMenu_ != nullptr && filterMenu_->count() == static_cast<int>(count)) {
            for (std::size_t i = 0; i < count; ++i)
                filterMenu_->setItemText(static_cast<int>(i), filterTitle(request_, i));
            filterMenu_->setCurrentIndex(preselected);
            connect(filterMenu_, &QComboBox::currentIndexChanged, this, [this](int position) { applyFilter(position); });
        } else {
            filterMenu_ = nullptr;
            selectNameFilter(nameFilters.at(preselected));
            connect(this, &QFileDialog::filterSelected, this,
                    [this](const QString& filter) { applyFilter(static_cast<int>(this->nameFilters().indexOf(filter))); });
        }
        applyFilter(preselected);
    } else if (request_.operation == Operation::save && !request_.defaultExtension.empty()) {
        saveTypes_ = {text(request_.defaultExtension)};
        setDefaultSuffix(saveTypes_.first());
    }

    if (request_.operation == Operation::save && !request_.name.empty()) selectFile(text(request_.name));
    setWindowTitle(request_.title.empty() ? defaultTitle(request_.operation) : text(request_.title));
    labelFilterMenu();
    if (options.ownerWindow != 0) stayAbove(options.ownerWindow);
}

FileDialogWindow::~FileDialogWindow() = default;

void FileDialogWindow::labelFilterMenu() {
    // Only the request's own menu: without filters the dialog's row is its own.
    if (!hasFilterMenu()) return;
    const QString label = QString::fromUtf8("文件类型");
    if (auto* title = findChild<QLabel*>(QStringLiteral("fileTypeLabel"))) title->setText(label);
    if (auto* menu = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) menu->setAccessibleName(label);
}

void FileDialogWindow::changeEvent(QEvent* event) {
    QFileDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) labelFilterMenu();
}

// The client's window is disabled while its dialog is open. Without this hint the window
// manager raises the client over the dialog when the user clicks it, and the client then looks
// hung; with it, the dialog stays above the window it belongs to.
void FileDialogWindow::stayAbove(std::uint32_t owner) {
    owner_.reset(QWindow::fromWinId(owner));
    if (!owner_) return;
    winId();
    if (QWindow* window = windowHandle()) window->setTransientParent(owner_.get());
}

bool FileDialogWindow::creationAgreed(const QString& file) {
    QMessageBox question(QMessageBox::Question, windowTitle(),
                         QString::fromUtf8("“%1”不存在。\n要创建这个文件吗？").arg(QFileInfo(file).fileName()),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::Yes);
    return question.exec() == QMessageBox::Yes;
}

bool FileDialogWindow::hasFilterMenu() const {
    return request_.operation != Operation::folder && !request_.filters.empty();
}

void FileDialogWindow::applyFilter(int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= request_.filters.size()) return;
    const QStringList extensions = extensionsOf(request_.filters[static_cast<std::size_t>(position)]);
    if (typeFilter_ != nullptr) typeFilter_->setExtensions(extensions);
    if (request_.operation != Operation::save) return;
    if (!extensions.isEmpty())
        saveTypes_ = extensions;
    else if (!request_.defaultExtension.empty())
        saveTypes_ = {text(request_.defaultExtension)};
    else
        saveTypes_.clear();
    otherTypesAllowed_ = (request_.flags & Flag::listedTypesOnly) == 0 || extensions.isEmpty();
    setDefaultSuffix(saveTypes_.isEmpty() ? QString() : saveTypes_.first());
}

std::optional<std::uint32_t> FileDialogWindow::selectedFilter() const {
    if (!hasFilterMenu()) return std::nullopt;
    const int position = filterMenu_ != nullptr ? filterMenu_->currentIndex()
                                                : static_cast<int>(nameFilters().indexOf(selectedNameFilter()));
    if (position < 0) return std::nullopt;
    return static_cast<std::uint32_t>(position);
}

std::vector<std::string> FileDialogWindow::chosenPaths() const {
    std::vector<std::string> paths;
    for (const QString& file : selectedFiles()) paths.push_back(QFileInfo(file).absoluteFilePath().toStdString());
    return paths;
}

void FileDialogWindow::setTypedName(const QString& name) {
    // selectFile() leaves the name field alone while it has the focus, as it has while the user
    // confirms by pressing Return in it.
    if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        field->setText(name);
    else
        selectFile(name);
}

QString FileDialogWindow::refusal(const QStringList& paths) {
    static const QString forbidden = QStringLiteral("\\:*?\"<>|");
    for (const QString& path : paths) {
        QString prefix;
        for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
            prefix += u'/' + name;
            for (QChar c : name)
                if (forbidden.contains(c))
                    return QString::fromUtf8("“%1”含有 Windows 程序不能使用的字符（\\ : * ? \" < > |），请选择其他名称。")
                        .arg(name);
            // A name on disk that is not UTF-8 comes with U+FFFD and then names nothing; a
            // real name holding that character exists as spelled.
            if (name.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(prefix))
                return QString::fromUtf8("“%1”的名称不是有效的 UTF-8 编码，Windows 程序无法打开它，请选择其他项目或先为它改名。")
                    .arg(name);
        }
    }
    return {};
}

void FileDialogWindow::accept() {
    // Checked before the dialog goes into a folder or asks to replace a file: a path through
    // such a name cannot reach the program either.
    if (const QString message = refusal(selectedFiles()); !message.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Window-modal and without a loop of its own: the host's poll goes on meanwhile, and a
        // cancel of the panel closes it with the dialog.
        box->open();
        return;
    }
    if (acceptMode() == AcceptSave && !otherTypesAllowed_ && !saveTypes_.isEmpty()) {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo chosen(files.first());
            if (!chosen.isDir() && !FileTypeFilterModel::hasExtension(chosen.fileName(), saveTypes_))
                setTypedName(chosen.absoluteFilePath() + u'.' + saveTypes_.first());
        }
    }
    if (request_.options.createPrompt && fileMode() == AnyFile) {
        const QStringList files = selectedFiles();
        if (files.size() == 1) {
            const QFileInfo chosen(files.first());
            // A folder that is not there is the dialog's to report; only a file is created.
            if (!chosen.exists() && !chosen.fileName().isEmpty() && QFileInfo(chosen.absolutePath()).isDir() &&
                !creationAgreed(chosen.absoluteFilePath()))
                return;
        }
    }
    QFileDialog::accept();
}

}  // namespace qelvan
