#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace qelvan {

// The libarchive functions the unpacker calls, from the library loaded on first use.
struct ArchiveLibrary {
    decltype(&archive_read_new) readNew;
    decltype(&archive_read_free) readFree;
    decltype(&archive_read_support_format_tar) readSupportFormatTar;
    decltype(&archive_read_support_filter_xz) readSupportFilterXz;
    decltype(&archive_read_open_filename) readOpenFilename;
    decltype(&archive_read_next_header) readNextHeader;
    decltype(&archive_read_data_block) readDataBlock;
    decltype(&archive_write_disk_new) writeDiskNew;
    decltype(&archive_write_free) writeFree;
    decltype(&archive_write_disk_set_options) writeDiskSetOptions;
    decltype(&archive_write_header) writeHeader;
    decltype(&archive_write_data_block) writeDataBlock;
    decltype(&archive_write_finish_entry) writeFinishEntry;
    decltype(&archive_write_close) writeClose;
    decltype(&archive_entry_pathname) entryPathname;
    decltype(&archive_entry_hardlink) entryHardlink;
    decltype(&archive_entry_filetype) entryFiletype;
    decltype(&archive_entry_perm) entryPerm;
    decltype(&archive_entry_size) entrySize;
    decltype(&archive_entry_size_is_set) entrySizeIsSet;
    decltype(&archive_entry_set_pathname) entrySetPathname;
    decltype(&archive_entry_set_hardlink) entrySetHardlink;
    decltype(&archive_entry_set_perm) entrySetPerm;
    decltype(&archive_error_string) errorString;
    decltype(&archive_errno) errorNumber;
};

// Loaded the first time it is asked for; fails with the loading error, and is tried again at
// the next call.
const ArchiveLibrary& archiveLibrary();

}  // namespace qelvan
