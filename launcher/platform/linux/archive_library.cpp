/*
 * Looks up libarchive's functions by name at run time and gathers them in one table that the
 * process shares. The headers supply only the function types, since decltype does not evaluate its
 * operand and so needs no link against the library. The first successful call fills the table, and
 * later calls return the same one.
 */
#include "platform/linux/archive_library.h"

#include "platform/linux/loaded_library.h"

namespace qelvan {

namespace {

ArchiveLibrary load() {
    // The number in the name fixes the library's binary interface, which has to agree with the
    // headers the types come from. This object ends with the function while the pointers live on,
    // so they are usable only as long as the library stays mapped.
    const LoadedLibrary library("libarchive.so.13");
    // The initialisers are matched to the fields by position, so their order must be that of the
    // struct. The compiler does not catch every slip: archive_read_free and archive_write_free
    // have the same type and could be swapped unnoticed, and an entry left off the end would leave
    // a null pointer.
    return ArchiveLibrary{
        library.function<decltype(&archive_read_new)>("archive_read_new"),
        library.function<decltype(&archive_read_free)>("archive_read_free"),
        library.function<decltype(&archive_read_support_format_tar)>("archive_read_support_format_tar"),
        library.function<decltype(&archive_read_support_filter_xz)>("archive_read_support_filter_xz"),
        library.function<decltype(&archive_read_open_filename)>("archive_read_open_filename"),
        library.function<decltype(&archive_read_next_header)>("archive_read_next_header"),
        library.function<decltype(&archive_read_data_block)>("archive_read_data_block"),
        library.function<decltype(&archive_write_disk_new)>("archive_write_disk_new"),
        library.function<decltype(&archive_write_free)>("archive_write_free"),
        library.function<decltype(&archive_write_disk_set_options)>("archive_write_disk_set_options"),
        library.function<decltype(&archive_write_header)>("archive_write_header"),
        library.function<decltype(&archive_write_data_block)>("archive_write_data_block"),
        library.function<decltype(&archive_write_finish_entry)>("archive_write_finish_entry"),
        library.function<decltype(&archive_write_close)>("archive_write_close"),
        library.function<decltype(&archive_entry_pathname)>("archive_entry_pathname"),
        library.function<decltype(&archive_entry_hardlink)>("archive_entry_hardlink"),
        library.function<decltype(&archive_entry_filetype)>("archive_entry_filetype"),
        library.function<decltype(&archive_entry_perm)>("archive_entry_perm"),
        library.function<decltype(&archive_entry_size)>("archive_entry_size"),
        library.function<decltype(&archive_entry_size_is_set)>("archive_entry_size_is_set"),
        library.function<decltype(&archive_entry_set_pathname)>("archive_entry_set_pathname"),
        library.function<decltype(&archive_entry_set_hardlink)>("archive_entry_set_hardlink"),
        library.function<decltype(&archive_entry_set_perm)>("archive_entry_set_perm"),
        library.function<decltype(&archive_error_string)>("archive_error_string"),
        library.function<decltype(&archive_errno)>("archive_errno"),
    };
}

}  // namespace

const ArchiveLibrary& archiveLibrary() {
    // Initialised once by the first caller (thread-safe); a failed load leaves it for the next.
    static const ArchiveLibrary library = load();
    // The table is never changed after this, and the reference stays valid until static
    // destruction, so a caller can hold it through a whole unpacking.
    return library;
}

}  // namespace qelvan
