#pragma once

#include <QFileDialog>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/file_dialog_request.h"

class QComboBox;
class QWindow;

namespace qelvan {

class FileTypeFilterModel;

// Qt's own file dialog configured from one request: the open, save or folder panel with its
// title, start folder, proposed name, options and filter menu, kept above the client's window
// that asked for it. It is not shown here.
class FileDialogWindow final : public QFileDialog {
public:
    explicit FileDialogWindow(const FileDialogRequest& request);
    ~FileDialogWindow() override;

    // What the filter menu shows for the filter at 0-based `position`: its label, or "格式 N"
    // (N the 1-based position) when the label is empty.
    static QString filterTitle(const FileDialogRequest& request, std::size_t position);
    // The title of a request that names none: the one Windows gives the dialog of its operation.
    static QString defaultTitle(std::uint32_t operation);
    // Where a request without a folder starts: the user's documents folder when there is one,
    // else the home folder; never the launcher's own working directory.
    static QString defaultDirectory();

    // The 0-based position of the filter selected in the filter menu; absent when the dialog has
    // no filter menu (a folder request, or no filters).
    std::optional<std::uint32_t> selectedFilter() const;
    // The chosen items as absolute host paths, in the dialog's order.
    std::vector<std::string> chosenPaths() const;

    // A chosen item that cannot reach a Windows program (see refusal) is refused with a message
    // and the dialog stays open. A save dialog whose selected filter allows no other types
    // gives a name without one of its extensions the first of them before the dialog checks for
    // an existing file; a name of a file that does not exist is taken after asking, when the
    // request wants that asked.
    void accept() override;

    // The message for the first of `paths` (absolute, as the dialog gives them) that a Windows
    // program could not be given as chosen; empty when every one can. Wine would hand such a
    // path over as another one: a name holding \ : * ? " < > | becomes a mangled short name,
    // and one that is not valid UTF-8 on disk reaches the dialog with U+FFFD in place of its
    // bytes, so it names nothing. Every component counts, the folders' too.
    static QString refusal(const QStringList& paths);

protected:
    void changeEvent(QEvent* event) override;

private:
    bool hasFilterMenu() const;
    // Applies the filter at `position` to the list, the default suffix and the save rules.
    void applyFilter(int position);
    // Puts `name` into the name field, as if the user had typed it.
    void setTypedName(const QString& name);
    // Labels the filter menu, when there is one (again after a change of language, which resets
    // the dialog's own texts).
    void labelFilterMenu();
    // Makes the dialog a transient of the client's window `owner` (an X window id).
    void stayAbove(std::uint32_t owner);
    // Whether `file`, which does not exist, may be created: asks the user.
    bool creationAgreed(const QString& file);

    const FileDialogRequest request_;
    FileTypeFilterModel* typeFilter_ = nullptr;
    QComboBox* filterMenu_ = nullptr;
    // The types a saved name should have (the first is added when it has none), and whether a
    // name of another type is kept.
    QStringList saveTypes_;
    bool otherTypesAllowed_ = true;
    // The client's window, as Qt knows a window of another program.
    std::unique_ptr<QWindow> owner_;
};

}  // namespace qelvan
