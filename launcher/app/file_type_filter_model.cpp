/*
 * Filters the rows of a file system model by how their names end: setExtensions stores the list
 * and re-runs the filter, and filterAcceptsRow passes folders and asks hasExtension about the
 * rest.
 */
#include "app/file_type_filter_model.h"

#include <QFileSystemModel>

namespace qelvan {

FileTypeFilterModel::FileTypeFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void FileTypeFilterModel::setExtensions(const QStringList& extensions) {
    extensions_ = extensions;
    invalidateFilter();
}

bool FileTypeFilterModel::hasExtension(const QString& fileName, const QStringList& extensions) {
    if (extensions.isEmpty()) return true;
    for (const QString& extension : extensions) {
        // The strict size test keeps the index below from going negative: "png" against "png"
        // would give -1. For "photo.png" and "png" it is 9 - 3 - 1 = 5, the dot.
        if (fileName.size() > extension.size() && fileName.endsWith(extension, Qt::CaseInsensitive) &&
            fileName.at(fileName.size() - extension.size() - 1) == u'.')
            return true;
    }
    return false;
}

bool FileTypeFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (extensions_.isEmpty()) return true;
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    // A source that is not a file system model cannot tell folders from files, so its rows all
    // stay.
    if (files == nullptr) return true;
    const QModelIndex index = files->index(sourceRow, 0, sourceParent);
    if (files->isDir(index)) return true;
    return hasExtension(files->fileName(index), extensions_);
}

}  // namespace qelvan
