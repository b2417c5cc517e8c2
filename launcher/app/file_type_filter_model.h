#pragma once

#include <QSortFilterProxyModel>
#include <QStringList>

namespace qelvan {

// Narrows a file dialog's list to the file types of the selected filter. The dialog's own name
// filters are glob patterns split at spaces, which cannot hold every extension a Windows
// program may list (spaces, brackets, characters outside ASCII); this compares the extension
// itself, ignoring case as Windows does. Folders are always shown, so the user can move about.
class FileTypeFilterModel final : public QSortFilterProxyModel {
public:
    explicit FileTypeFilterModel(QObject* parent = nullptr);

    // Extensions without the dot; a file is shown when its name ends in "." and one of them.
    // An empty list shows every file.
    void setExtensions(const QStringList& extensions);

    // Whether `fileName` has one of `extensions` (every name does when the list is empty).
    static bool hasExtension(const QString& fileName, const QStringList& extensions);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QStringList extensions_;
};

}  // namespace qelvan
