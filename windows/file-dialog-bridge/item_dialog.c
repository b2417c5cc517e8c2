/* The COM file dialogs through the launcher's panels.

   Each object holds Wine's own dialog object and hands it every setting as it comes, keeping
   for itself what a request needs. Show then either sends one request and answers from the
   panel, or, when the panel cannot do what the program asked for, lets Wine's object show its
   dialog with everything already set: nothing is replayed, and nothing the program set is
   lost on the way.

   What a request cannot carry:
   - custom controls (IFileDialogCustomize) that take input (check buttons, combo boxes, radio
     buttons, edit boxes, push buttons, menus, the open button's drop-down): the program reads
     what the user chose in them after Show, so a dialog with one of them visible is Wine's.
     Text, separators and visual groups only show something; they are accepted and not shown.
   - events (Advise): kept. OnTypeChange and OnFileOk are called after the panel, as the
     dialog would call them before it closes; when OnFileOk refuses the choice, the panel is
     shown again, as the dialog would stay open. The other events (folder and selection
     changes, overwrite and share questions) have nothing to report: the panel runs in the
     launcher.
   - labels (OK button, file name, cancel button), places, the client GUID and its data, an
     item filter, the navigation root, property stores: given to Wine's object, which ignores
     most of them itself, and not shown by the panel.
   - more than 64 file types, or a pattern the exchange cannot express: Wine's dialog. */
#define COBJMACROS
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <stddef.h>

#include "exchange.h"
#include "file_selection.h"
#include "item_dialog.h"

/* Another IID Windows answers with the customization interface; Wine's dialog knows it too. */
static const IID customize_alias = {0x8016B7B3, 0x3D49, 0x4504, {0xA0, 0xAA, 0x2A, 0x37, 0x49, 0x4E, 0x60, 0x6F}};

/* Declared ahead because a slot points back at the object that embeds it. */
struct item_dialog;

/* Every interface pointer handed out points at one of these: methods shared between
   interfaces (IFileDialog's, in IFileOpenDialog, IFileSaveDialog and IFileDialog2) find the
   object through it whatever the interface. */
struct slot {
    /* Must stay first: a COM caller reads the vtable pointer at the address it was given, so the
       address of a slot is itself the interface pointer. */
    const void *vtbl;
    /* Set once by the factory to the enclosing object. It is no counted reference: the slot lives
       inside the object it points to. */
    struct item_dialog *dialog;
};

/* One registered event receiver. The cookie is the one Wine's object issued, so the same number
   removes the sink from both lists; `events` carries a reference of its own, dropped by
   dialog_Unadvise or by the final release. */
struct sink {
    DWORD cookie;
    IFileDialogEvents *events;
};

/* One COM object with four interface slots and one reference count. Settings live in two places:
   Wine's object receives them through the forwarding methods and is asked at Show for options,
   type index, folder and file name, while the title, default extension, file types and save-as
   item are read from the copies here. A setter that changes one of those copied values must
   therefore update both sides. */
struct item_dialog {
    struct slot primary; /* IFileOpenDialog or IFileSaveDialog; IFileDialog and IUnknown too */
    struct slot dialog2;
    struct slot customize;
    struct slot window;
    /* Shared by the four interfaces: an AddRef through one may be matched by a Release through
       another. */
    LONG references;
    /* Chosen by the class the program created. It decides the primary vtable and which of the two
       specific interfaces query grants. */
    BOOL save;
    /* An owned reference, present from creation to the final release, so the forwarding methods
       use it without a check. */
    IFileDialog *wine;
    IFileDialog2 *wine2;                  /* NULL when Wine's object has no IFileDialog2 */
    IFileDialogCustomize *wine_customize; /* likewise */
    WCHAR *title;
    WCHAR *default_extension;
    /* Owned array whose strings are separate heap blocks; a request's filters point straight into
       them. */
    COMDLG_FILTERSPEC *types;
    UINT type_count;
    BOOL types_lost; /* Wine's object has file types this one could not copy */
    /* Counted reference, or NULL. prepare_asking uses its path to fill in a name or folder that
       nothing else supplied. */
    IShellItem *save_as;
    /* The program named a folder (SetFolder, SetDefaultFolder): without one, Wine's object
       answers GetFolder with its own default, the desktop, which is no folder of the program's. */
    BOOL folder_set;
    /* Grown by one with each Advise. The entries from 0 to sink_count - 1 are live. */
    struct sink *sinks;
    size_t sink_count;
    DWORD *controls; /* custom controls that take input */
    size_t control_count;
    /* Owned. NULL until a panel choice is taken, and dropped again when the next Show starts or
       when an event sink refuses the choice. */
    IShellItemArray *results; /* the panel's answer to the last Show */
    BOOL wine_answered;       /* the last Show was Wine's dialog: results are its own */
    /* Set for the whole of Show. It blocks a nested Show and tells dialog_Close that there is
       something to close. */
    BOOL showing;
    /* Handed to qfd_ask as its stop flag, so a nonzero value ends the wait. It is reset at the
       start of each Show that is let in. */
    volatile LONG closing; /* Close() during Show */
    /* Has a meaning only while `closing` is nonzero; dialog_Close stores it first and raises the
       flag afterwards. */
    HRESULT close_result;
};

/* Works for each of the four interfaces because their pointers are slot addresses and slots share
   one layout. The factory's pointer is not a slot and goes through factory_of instead. */
static struct item_dialog *dialog_of(const void *iface) { return ((const struct slot *)iface)->dialog; }

/* NULL in gives NULL out, but NULL can also mean that the allocation failed. A caller that must
   tell the two apart passes a non-null text, as dialog_SetFileTypes does. */
static WCHAR *duplicate(const WCHAR *text) { return text ? qfd_copy(text, qfd_wide_length(text)) : NULL; }

/* ---- IUnknown, shared by every interface ---- */

static HRESULT query(struct item_dialog *d, REFIID iid, void **out) {
    /* The out pointer is cleared before the interface is looked up, so a refused request leaves
       NULL behind. */
    if (!out) return E_POINTER;
    *out = NULL;
    /* IUnknown leads to the primary slot whichever interface was asked, as COM's identity rule
       requires: two IUnknown pointers of one object must compare equal. The specific interface
       depends on `save`, so an open dialog refuses IFileSaveDialog and the reverse. IFileDialog2
       and the customization interface are granted only when Wine's object has them, which is why
       their methods can use wine2 and wine_customize unchecked. */
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IFileDialog) ||
        IsEqualIID(iid, d->save ? &IID_IFileSaveDialog : &IID_IFileOpenDialog))
        *out = &d->primary;
    else if (IsEqualIID(iid, &IID_IFileDialog2) && d->wine2)
        *out = &d->dialog2;
    else if ((IsEqualIID(iid, &IID_IFileDialogCustomize) || IsEqualIID(iid, &customize_alias)) &&
             d->wine_customize)
        *out = &d->customize;
    else if (IsEqualIID(iid, &IID_IOleWindow))
        *out = &d->window;
    else
        return E_NOINTERFACE;
    /* Counted for the pointer just handed out; the early return for an unknown interface skips it. */
    InterlockedIncrement(&d->references);
    return S_OK;
}

/* Clearing the pointer makes repeated calls harmless and sends the result getters back to Wine's
   object. */
static void forget_results(struct item_dialog *d) {
    if (d->results) IShellItemArray_Release(d->results);
    d->results = NULL;
}

/* Drops one reference and returns how many remain. The last one tears the object down, so nothing
   may touch `d` after a call that returned 0. The factory also relies on this to clean up an
   object whose first query failed. */
static ULONG release(struct item_dialog *d) {
    const LONG left = InterlockedDecrement(&d->references);
    /* Only the call that brought the count to zero passes this line. */
    if (left) return (ULONG)left;
    for (size_t i = 0; i < d->sink_count; ++i) IFileDialogEvents_Release(d->sinks[i].events);
    /* type_count is set together with `types`, so the strings are freed even when some copies
       failed and types_lost is set. */
    for (UINT i = 0; i < d->type_count; ++i) {
        qfd_free((void *)d->types[i].pszName);
        qfd_free((void *)d->types[i].pszSpec);
    }
    forget_results(d);
    if (d->save_as) IShellItem_Release(d->save_as);
    /* The two optional interfaces and `wine` were obtained separately and each holds its own
       reference, so each needs its own release. */
    if (d->wine_customize) IFileDialogCustomize_Release(d->wine_customize);
    if (d->wine2) IFileDialog2_Release(d->wine2);
    IFileDialog_Release(d->wine);
    qfd_free(d->sinks);
    qfd_free(d->controls);
    qfd_free(d->types);
    qfd_free(d->title);
    qfd_free(d->default_extension);
    qfd_free(d);
    return 0;
}

/* ---- Show through the panel ---- */

/* The file-system path of a shell item (CoTaskMem block), or NULL. */
static WCHAR *path_of(IShellItem *item) {
    WCHAR *path = NULL;
    /* Virtual items, such as a library or a network root, have no file-system path and end here as
       NULL. The caller frees the result with CoTaskMemFree, not qfd_free. */
    if (!item || FAILED(IShellItem_GetDisplayName(item, SIGDN_FILESYSPATH, &path))) return NULL;
    return path;
}

/* Whether a custom control the user would answer is shown: then the dialog must be Wine's. */
static BOOL has_input_controls(struct item_dialog *d) {
    /* The array holds ids noted when the controls were added, while visibility is read at this
       moment. A control the program has hidden by the time of Show no longer rules out the panel. */
    for (size_t i = 0; i < d->control_count; ++i) {
        CDCONTROLSTATEF state = CDCS_VISIBLE;
        /* A state that cannot be read counts as visible, so the doubtful case goes to Wine's
           dialog and no input is lost. */
        if (FAILED(IFileDialogCustomize_GetControlState(d->wine_customize, d->controls[i], &state)) ||
            (state & CDCS_VISIBLE))
            return TRUE;
    }
    return FALSE;
}

/* Shell items for the chosen Windows paths: the shell's own item where the path exists, a
   simple one (as Wine's dialog makes) for a file yet to be saved. */
static IShellItemArray *items_of(WCHAR **paths, size_t count) {
    /* All or nothing: one path that cannot be turned into an item makes the whole call return
       NULL, and take_choice then leaves the Show to Wine's dialog. */
    PIDLIST_ABSOLUTE *pidls = qfd_alloc(count * sizeof *pidls);
    if (!pidls) return NULL;
    size_t made = 0;
    for (; made < count; ++made) {
        PIDLIST_ABSOLUTE pidl = NULL;
        /* Parsing needs the path to exist, which the target of a save often does not. The simple
           list is built from the path text and covers that case. */
        if (FAILED(SHParseDisplayName(paths[made], NULL, &pidl, 0, NULL)) || !pidl) pidl = SHSimpleIDListFromPath(paths[made]);
        /* `made` is not advanced here, so it differs from `count` below and also marks how many
           entries are to be freed. */
        if (!pidl) break;
        pidls[made] = pidl;
    }
    IShellItemArray *items = NULL;
    if (made != count || FAILED(SHCreateShellItemArrayFromIDLists((UINT)count, (PCIDLIST_ABSOLUTE_ARRAY)pidls, &items)))
        items = NULL;
    /* Runs after success as well as failure: the ID lists belong to this function, and the caller
       gets only the array. */
    for (size_t i = 0; i < made; ++i) CoTaskMemFree(pidls[i]);
    qfd_free(pidls);
    return items;
}

/* What one Show asks the launcher, built from Wine's object and what was kept. */
struct asking {
    /* Its text fields are views into the members below and into the item_dialog, not copies.
       Whatever they point at has to stay alive until the last qfd_ask of this Show returns. */
    struct qfd_request request;
    /* QFD_ option bits, passed to qfd_ask beside the request and not inside it. */
    uint32_t options;
    /* The FOS_ options as Wine's object reported them at the start of the Show; take_choice reads
       them again later for FOS_NOCHANGEDIR. */
    FILEOPENDIALOGOPTIONS dialog_options;
    /* Owned array, but the label and pattern texts in it belong to the dialog's `types`. */
    struct qfd_filter *filters;
    WCHAR *directory; /* host path */
    WCHAR *name;
    /* Borrowed from the dialog's default_extension, possibly one unit in, and therefore not freed
       by forget_asking. */
    const WCHAR *extension;
};

/* Frees the three blocks an asking owns. The title, the extension and the filter texts are
   borrowed and stay with the dialog. */
static void forget_asking(struct asking *a) {
    qfd_free(a->filters);
    qfd_free(a->directory);
    qfd_free(a->name);
}

static int has_wildcard(const WCHAR *text) {
    /* NULL counts as having no wildcard. */
    for (; text && *text; ++text)
        if (*text == '*' || *text == '?') return 1;
    return 0;
}

/* Puts a name the program set into the request: a bare name as it is, a path's folder as the
   start when nothing else names one (the exchange takes bare names only). */
static void take_name(struct asking *a, const WCHAR *given) {
    /* A name such as "*.txt" is a filter typed into the name field and not a file name, so it is
       dropped whole, its folder included. */
    if (!given || !given[0] || has_wildcard(given)) return;
    const struct qfd_text text = {(const qfd_unit *)given, qfd_wide_length(given)};
    /* For "Z:\work\a.txt" the offset is 8: the first 8 units, "Z:\work\", can become the start
       folder and the remaining 5, "a.txt", the name. A bare "a.txt" gives 0 and touches only the
       name. */
    const size_t offset = qfd_name_offset(text);
    if (offset && !a->directory) {
        WCHAR *folder = qfd_copy(given, offset);
        /* The request carries host paths, so the Windows folder is translated. If that fails the
           directory stays NULL, and a later call may still supply one. */
        if (folder) a->directory = qfd_host_path(folder);
        qfd_free(folder);
    }
    /* Fills the name only while it is empty, so of several calls the first usable name wins. A
       path that ends in a separator has no name part and adds none. */
    if (offset < text.length && !a->name) a->name = qfd_copy(given + offset, text.length - offset);
}

/* Collects what one Show asks for from Wine's object and from the copies kept here. FALSE means
   the request cannot be made and the Show belongs to Wine's dialog; the caller runs forget_asking
   in both cases. */
static BOOL prepare_asking(struct item_dialog *d, struct asking *a) {
    /* Has to come before the first return: show_through_panel frees the members of `a` even after
       FALSE, and they would otherwise be uninitialised pointers. */
    ZeroMemory(a, sizeof *a);
    /* Sending a request with part of the types missing would offer the user a different list from
       the one the program set, so both cases are refused outright. */
    if (d->types_lost || d->type_count > QFD_MAXIMUM_FILTERS) return FALSE;
    IFileDialog_GetOptions(d->wine, &a->dialog_options);
    const FILEOPENDIALOGOPTIONS o = a->dialog_options;
    /* Starts at 0, which goes into the request if the getter does not write an index. Otherwise
       the value is 1-based, as IFileDialog counts. */
    UINT index = 0;
    IFileDialog_GetFileTypeIndex(d->wine, &index);

    if (d->type_count) {
        /* Only the array is new; the loop fills it with pointers into `types` and their lengths. */
        a->filters = qfd_alloc(d->type_count * sizeof *a->filters);
        if (!a->filters) return FALSE;
        for (UINT i = 0; i < d->type_count; ++i) {
            a->filters[i].label.units = (const qfd_unit *)d->types[i].pszName;
            a->filters[i].label.length = qfd_wide_length(d->types[i].pszName);
            a->filters[i].patterns.units = (const qfd_unit *)d->types[i].pszSpec;
            a->filters[i].patterns.length = qfd_wide_length(d->types[i].pszSpec);
        }
    }

    IShellItem *folder = NULL;
    /* Asked first, so that a folder the program named takes precedence over one taken from a file
       name or the save-as item below. */
    if (d->folder_set && SUCCEEDED(IFileDialog_GetFolder(d->wine, &folder)) && folder) {
        WCHAR *path = path_of(folder);
        /* A folder without a file-system path leaves the directory unset, and the name's folder
           can still fill it. */
        if (path) a->directory = qfd_host_path(path);
        CoTaskMemFree(path);
        IShellItem_Release(folder);
    }
    /* A folder choice has no file name, so both sources of a name are skipped for it. */
    if (!(o & FOS_PICKFOLDERS)) {
        WCHAR *name = NULL;
        /* The typed file name goes first and the save-as item second. As take_name fills only what
           is empty, the save-as item completes the request and does not override the name. */
        if (SUCCEEDED(IFileDialog_GetFileName(d->wine, &name))) take_name(a, name);
        CoTaskMemFree(name);
        WCHAR *save_as = path_of(d->save_as);
        take_name(a, save_as);
        CoTaskMemFree(save_as);
    }

    a->extension = d->default_extension;
    /* Programs pass ".txt" as well as "txt". The dot is skipped because take_choice writes its
       own; keeping it would give "notes..txt". */
    if (a->extension && *a->extension == '.') ++a->extension;
    struct qfd_request *r = &a->request;
    /* FOS_PICKFOLDERS is tested first and so outranks the kind of dialog. */
    r->operation = (o & FOS_PICKFOLDERS) ? QFD_FOLDER : d->save ? QFD_SAVE : QFD_OPEN;
    r->flags = QFD_CAN_CREATE_FOLDERS;
    /* Limited to open dialogs: a save has one target, and take_choice extends only paths[0]. */
    if (!d->save && (o & FOS_ALLOWMULTISELECT)) r->flags |= QFD_MULTIPLE_SELECTION;
    if (o & FOS_FORCESHOWHIDDEN) r->flags |= QFD_SHOW_HIDDEN_FILES;
    /* Sent for a save dialog alone; on an open dialog the option has no effect on the request. */
    if (d->save && (o & FOS_STRICTFILETYPES)) r->flags |= QFD_LISTED_TYPES_ONLY;
    r->filter_index = index;
    /* From here on the request gets pointers and lengths, not copies. A member of `a` that is
       replaced later needs its view renewed too, as take_choice does with the directory. */
    r->title.units = (const qfd_unit *)d->title;
    r->title.length = qfd_wide_length(d->title);
    r->directory.units = (const qfd_unit *)a->directory;
    r->directory.length = qfd_wide_length(a->directory);
    r->name.units = (const qfd_unit *)a->name;
    r->name.length = qfd_wide_length(a->name);
    r->default_extension.units = (const qfd_unit *)a->extension;
    r->default_extension.length = qfd_wide_length(a->extension);
    r->filters = a->filters;
    r->filter_count = d->type_count;

    /* The overwrite question applies to saving and the must-exist rule to opening files, so each
       is sent only with its own kind. FOS_CREATEPROMPT is passed on for both kinds. */
    if (d->save && (o & FOS_OVERWRITEPROMPT)) a->options |= QFD_OVERWRITE_PROMPT;
    if (o & FOS_CREATEPROMPT) a->options |= QFD_CREATE_PROMPT;
    if (!d->save && !(o & FOS_PICKFOLDERS) && (o & FOS_FILEMUSTEXIST)) a->options |= QFD_FILE_MUST_EXIST;
    return TRUE;
}

/* Tells each event sink; OnFileOk's verdict as the dialog reads it: S_OK takes the choice. */
static HRESULT file_ok(struct item_dialog *d) {
    /* With no sinks the choice is accepted. */
    HRESULT verdict = S_OK;
    for (size_t i = 0; i < d->sink_count; ++i) {
        /* The sink receives the primary interface and may call back into the object, for instance
           to read GetResult or to call Close. That is why take_choice stores the results and
           updates Wine's object before it calls this function. */
        verdict = IFileDialogEvents_OnFileOk(d->sinks[i].events, (IFileDialog *)&d->primary);
        /* A failure stops the round and is the answer. E_NOTIMPL only says that the sink does not
           handle this event, so the next sink is still asked. */
        if (FAILED(verdict) && verdict != E_NOTIMPL) break;
    }
    /* If the last sink asked had no handler, its E_NOTIMPL must not look like a refusal. */
    return verdict == E_NOTIMPL ? S_OK : verdict;
}

/* What the sinks return is ignored, since a type change cannot be refused. */
static void type_changed(struct item_dialog *d) {
    for (size_t i = 0; i < d->sink_count; ++i)
        IFileDialogEvents_OnTypeChange(d->sinks[i].events, (IFileDialog *)&d->primary);
}

/* The folder a chosen path lies in (new block), or NULL. */
static WCHAR *folder_of(const WCHAR *path) {
    const struct qfd_text text = {(const qfd_unit *)path, qfd_wide_length(path)};
    /* The result is the parent of the chosen item. For a picked folder "Z:\dir\sub" that is
       "Z:\dir", not the picked folder itself. */
    size_t offset = qfd_name_offset(text);
    /* A bare name has no folder part. */
    if (!offset) return NULL;
    /* "Z:\" keeps its backslash; "Z:\dir\" loses it. */
    if (offset > 1 && path[offset - 1] == '\\' && path[offset - 2] != ':') --offset;
    /* "Z:\dir\a.txt" has offset 7, reduced to 6, which gives "Z:\dir". "Z:\a.txt" has offset 3 and
       keeps it, because "Z:" without the backslash would mean the current directory on that drive. */
    return qfd_copy(path, offset);
}

/* Takes an accepted answer: the shell items, Wine's object told what was chosen (so that its
   getters answer as after its own dialog), then the events. TRUE when the choice stands. */
static int take_choice(struct item_dialog *d, struct asking *a, struct qfd_answer *reply, HRESULT *result) {
    /* There are three outcomes: 1 ends the Show with `*result` set, 0 asks for the panel again,
       and -1 leaves the Show to Wine's dialog. The index is clamped first because it goes to
       Wine's object and to the program, which looks it up in its own type list. */
    const UINT index = qfd_clamped_filter_index(reply->index, d->type_count);
    if (a->request.operation == QFD_SAVE) {
        const struct qfd_text path = {(const qfd_unit *)reply->paths[0], qfd_wide_length(reply->paths[0])};
        const struct qfd_text default_extension = {(const qfd_unit *)a->extension, qfd_wide_length(a->extension)};
        /* Empty when the name already has a dot or the program set no default extension; the path
           then stays as the panel gave it. */
        const struct qfd_text extension = qfd_save_extension(path, a->filters, d->type_count, index, default_extension);
        if (extension.length) {
            /* The 2 extra units are the dot and the terminator. "Z:\notes" with "txt" needs 8 + 3
               + 2 = 13: the dot goes to index 8, the extension to 9..11 and the zero to 12. */
            WCHAR *extended = qfd_alloc((path.length + extension.length + 2) * sizeof(WCHAR));
            if (!extended) return -1;
            CopyMemory(extended, reply->paths[0], path.length * sizeof(WCHAR));
            extended[path.length] = '.';
            CopyMemory(extended + path.length + 1, extension.units, extension.length * sizeof(WCHAR));
            extended[path.length + 1 + extension.length] = 0;
            /* The block is swapped inside the answer, so qfd_free_answer later frees the extended
               path, and the shell item and file name below are made from it. */
            qfd_free(reply->paths[0]);
            reply->paths[0] = extended;
        }
    }
    IShellItemArray *items = items_of(reply->paths, reply->count);
    if (!items) return -1; /* a path the shell cannot make an item of: Wine's dialog then */
    /* The old results go only once the new array exists. */
    forget_results(d);
    d->results = items;

    /* Read before the new index is set; afterwards the two could no longer be compared to see
       whether the user changed the type. */
    UINT before = 0;
    IFileDialog_GetFileTypeIndex(d->wine, &before);
    /* Without file types there is no list for an index to refer to, so Wine's object is left as it
       is. */
    if (d->type_count) IFileDialog_SetFileTypeIndex(d->wine, index);
    WCHAR *folder = folder_of(reply->paths[0]);
    IShellItem *folder_item = NULL;
    /* Telling Wine's object the folder is best effort. If no shell item can be made, the choice
       itself still stands. */
    if (folder && SUCCEEDED(SHCreateItemFromParsingName(folder, NULL, &IID_IShellItem, (void **)&folder_item))) {
        IFileDialog_SetFolder(d->wine, folder_item);
        IShellItem_Release(folder_item);
        d->folder_set = TRUE; /* a later Show starts where this one ended */
    }
    if (a->request.operation != QFD_FOLDER) {
        const struct qfd_text path = {(const qfd_unit *)reply->paths[0], qfd_wide_length(reply->paths[0])};
        /* The name part alone is stored, as the dialog's file name field would hold it. With
           several files it is the first one. */
        IFileDialog_SetFileName(d->wine, reply->paths[0] + qfd_name_offset(path));
    }

    /* The type event comes before OnFileOk, and both come after the setters above, so a sink that
       calls the getters sees the new index, folder and name. */
    if (d->type_count && before != index) type_changed(d);
    const HRESULT verdict = file_ok(d);
    /* Checked before the verdict: a sink may have called Close from inside its event, and the
       result it passed there then decides what Show returns. */
    if (d->closing) {
        *result = d->close_result;
    } else if (verdict == S_OK) {
        /* Moves the process to the folder of the choice, as a Windows file dialog does, unless the
           program set FOS_NOCHANGEDIR. */
        if (!(a->dialog_options & FOS_NOCHANGEDIR) && folder) SetCurrentDirectoryW(folder);
        *result = S_OK;
    } else {
        /* Refused: the dialog stays open, so the panel comes again where the user was. */
        forget_results(d);
        /* If the folder cannot be translated, the earlier start directory stays in the request. */
        WCHAR *host = folder ? qfd_host_path(folder) : NULL;
        if (host) {
            /* The old block can go because the request's view of it is renewed in the lines that
               follow. Changing `directory` without them would leave the request pointing at freed
               memory. */
            qfd_free(a->directory);
            a->directory = host;
            a->request.directory.units = (const qfd_unit *)host;
            a->request.directory.length = qfd_wide_length(host);
        }
        /* The second panel opens with the type the user had selected in the first. */
        a->request.filter_index = index;
        qfd_free(folder);
        return 0;
    }
    qfd_free(folder);
    return 1;
}

/* Answers Show through the panel: TRUE with `result` set, FALSE when Wine's dialog must. */
static BOOL show_through_panel(struct item_dialog *d, HWND owner, HRESULT *result) {
    /* The cheap reasons to decline come first; neither this return nor the next one has anything
       to free. */
    if (has_input_controls(d)) return FALSE;
    WCHAR *session = qfd_live_session();
    if (!session) return FALSE;
    struct asking a;
    BOOL answered = FALSE;
    if (prepare_asking(d, &a)) {
        /* Goes round once per panel. A refused choice repeats it with the changed request; the
           other outcomes leave it. */
        for (;;) {
            struct qfd_answer reply;
            /* A 0 here means the exchange could not be completed. `answered` stays FALSE and show
               opens Wine's dialog; there is no filled answer to free. */
            if (!qfd_ask(session, &a.request, a.options, owner, &d->closing, &reply)) break;
            /* Cancelling and closing end the loop as finished; take_choice alone can change this
               value. */
            int taken = 1;
            /* Comes before the status: a wait ended through the stop flag is reported as
               cancelled, and without this test the program would get ERROR_CANCELLED and not the
               result it passed to Close. */
            if (d->closing)
                *result = d->close_result;
            else if (reply.status != QFD_ACCEPTED)
                *result = HRESULT_FROM_WIN32(ERROR_CANCELLED);
            else
                taken = take_choice(d, &a, &reply, result);
            /* Freed on each round, also when the choice is refused. The shell items and the texts
               given to Wine's object no longer need the paths. */
            qfd_free_answer(&reply);
            /* Leaves with `answered` still FALSE, so the user gets Wine's dialog. */
            if (taken < 0) break;
            if (taken) {
                answered = TRUE;
                break;
            }
        }
    }
    forget_asking(&a);
    qfd_free(session);
    return answered;
}

static HRESULT show(struct item_dialog *d, HWND owner) {
    /* qfd_ask dispatches messages while it waits, so the program's own handlers can run and call
       Show again on the same object. A second run would overwrite the flags and results of the
       first. */
    if (d->showing) return E_UNEXPECTED;
    d->showing = TRUE;
    /* Clears what an earlier Show left behind; a stale `closing` would end the new wait at once. */
    d->closing = 0;
    d->wine_answered = FALSE;
    forget_results(d);
    HRESULT result = E_FAIL;
    /* The panel gets the first try. Cancelling in it counts as answered and does not bring up
       Wine's dialog after it. */
    if (!show_through_panel(d, owner, &result)) {
        forget_results(d);
        /* Set before Wine's dialog opens, because its sinks may call GetResult or Close while it
           runs: GetResult must then read Wine's result, and Close must go to Wine's dialog alone. */
        d->wine_answered = TRUE;
        result = IFileDialog_Show(d->wine, owner);
    }
    /* Both routes pass here, so a failed Show does not block the next one. */
    d->showing = FALSE;
    return result;
}

/* ---- IFileDialog, shared by the primary interface and IFileDialog2 ---- */

static HRESULT STDMETHODCALLTYPE dialog_QueryInterface(IFileDialog *iface, REFIID iid, void **out) {
    return query(dialog_of(iface), iid, out);
}
static ULONG STDMETHODCALLTYPE dialog_AddRef(IFileDialog *iface) {
    return (ULONG)InterlockedIncrement(&dialog_of(iface)->references);
}
static ULONG STDMETHODCALLTYPE dialog_Release(IFileDialog *iface) { return release(dialog_of(iface)); }
static HRESULT STDMETHODCALLTYPE dialog_Show(IFileDialog *iface, HWND owner) { return show(dialog_of(iface), owner); }

static HRESULT STDMETHODCALLTYPE dialog_SetFileTypes(IFileDialog *iface, UINT count, const COMDLG_FILTERSPEC *specs) {
    struct item_dialog *d = dialog_of(iface);
    /* Wine's object decides first; a list it rejects is not copied, which keeps both sides in
       agreement. */
    const HRESULT hr = IFileDialog_SetFileTypes(d->wine, count, specs);
    /* The copy is made once, for the first nonempty list that was accepted. The return value is
       Wine's in either case. */
    if (FAILED(hr) || !count || d->types) return hr;
    COMDLG_FILTERSPEC *types = qfd_alloc(count * sizeof *types);
    if (!types) {
        d->types_lost = TRUE; /* without a copy, a Show goes to Wine's dialog */
        return hr;
    }
    for (UINT i = 0; i < count; ++i) {
        /* A missing string becomes an empty one, so NULL in the copy can mean nothing but a failed
           allocation, which the check below turns into types_lost. */
        types[i].pszName = duplicate(specs[i].pszName ? specs[i].pszName : L"");
        types[i].pszSpec = duplicate(specs[i].pszSpec ? specs[i].pszSpec : L"");
        if (!types[i].pszName || !types[i].pszSpec) d->types_lost = TRUE;
    }
    /* Stored even when a string failed, so that release finds the array and frees the strings that
       were copied. */
    d->types = types;
    d->type_count = count;
    return hr;
}
static HRESULT STDMETHODCALLTYPE dialog_SetFileTypeIndex(IFileDialog *iface, UINT index) {
    return IFileDialog_SetFileTypeIndex(dialog_of(iface)->wine, index);
}
static HRESULT STDMETHODCALLTYPE dialog_GetFileTypeIndex(IFileDialog *iface, UINT *index) {
    return IFileDialog_GetFileTypeIndex(dialog_of(iface)->wine, index);
}

static HRESULT STDMETHODCALLTYPE dialog_Advise(IFileDialog *iface, IFileDialogEvents *events, DWORD *cookie) {
    struct item_dialog *d = dialog_of(iface);
    /* Wine's object keeps the sink too, for a Show that goes to its dialog; its cookie is
       the one the program gets. */
    const HRESULT hr = IFileDialog_Advise(d->wine, events, cookie);
    if (FAILED(hr)) return hr;
    /* A new array is built before the old one is freed; if the allocation fails, the existing
       sinks are untouched. */
    struct sink *grown = qfd_alloc((d->sink_count + 1) * sizeof *grown);
    if (!grown) {
        /* Takes the registration back. Otherwise Wine's object would call a sink whose
           registration the program was told had failed. */
        IFileDialog_Unadvise(d->wine, *cookie);
        return E_OUTOFMEMORY;
    }
    if (d->sink_count) CopyMemory(grown, d->sinks, d->sink_count * sizeof *grown);
    qfd_free(d->sinks);
    d->sinks = grown;
    /* This list's own reference, separate from whatever Wine's object holds. */
    IFileDialogEvents_AddRef(events);
    d->sinks[d->sink_count].cookie = *cookie;
    d->sinks[d->sink_count].events = events;
    ++d->sink_count;
    return hr;
}
static HRESULT STDMETHODCALLTYPE dialog_Unadvise(IFileDialog *iface, DWORD cookie) {
    struct item_dialog *d = dialog_of(iface);
    for (size_t i = 0; i < d->sink_count; ++i)
        if (d->sinks[i].cookie == cookie) {
            IFileDialogEvents_Release(d->sinks[i].events);
            /* The last entry fills the gap: removing index 0 of 3 moves entry 2 there and leaves a
               count of 2. The sinks' order can change by this. */
            d->sinks[i] = d->sinks[--d->sink_count];
            break;
        }
    /* Called also when the cookie was not found here, so an unknown cookie gets Wine's error code. */
    return IFileDialog_Unadvise(d->wine, cookie);
}

static HRESULT STDMETHODCALLTYPE dialog_SetOptions(IFileDialog *iface, FILEOPENDIALOGOPTIONS options) {
    return IFileDialog_SetOptions(dialog_of(iface)->wine, options);
}
static HRESULT STDMETHODCALLTYPE dialog_GetOptions(IFileDialog *iface, FILEOPENDIALOGOPTIONS *options) {
    return IFileDialog_GetOptions(dialog_of(iface)->wine, options);
}
static HRESULT STDMETHODCALLTYPE dialog_SetDefaultFolder(IFileDialog *iface, IShellItem *item) {
    struct item_dialog *d = dialog_of(iface);
    const HRESULT hr = IFileDialog_SetDefaultFolder(d->wine, item);
    /* Noted only when Wine's object took a real item. From then on prepare_asking trusts GetFolder
       to return a folder of the program's. */
    if (SUCCEEDED(hr) && item) d->folder_set = TRUE;
    return hr;
}
static HRESULT STDMETHODCALLTYPE dialog_SetFolder(IFileDialog *iface, IShellItem *item) {
    struct item_dialog *d = dialog_of(iface);
    const HRESULT hr = IFileDialog_SetFolder(d->wine, item);
    /* A default folder and a set folder are treated alike: both raise the same flag, and which of
       them applies is up to what GetFolder answers. */
    if (SUCCEEDED(hr) && item) d->folder_set = TRUE;
    return hr;
}
static HRESULT STDMETHODCALLTYPE dialog_GetFolder(IFileDialog *iface, IShellItem **item) {
    return IFileDialog_GetFolder(dialog_of(iface)->wine, item);
}
static HRESULT STDMETHODCALLTYPE dialog_GetCurrentSelection(IFileDialog *iface, IShellItem **item) {
    return IFileDialog_GetCurrentSelection(dialog_of(iface)->wine, item);
}
static HRESULT STDMETHODCALLTYPE dialog_SetFileName(IFileDialog *iface, LPCWSTR name) {
    /* No copy is kept here; prepare_asking reads the name back from Wine's object, so a later call
       simply replaces it. */
    return IFileDialog_SetFileName(dialog_of(iface)->wine, name);
}
static HRESULT STDMETHODCALLTYPE dialog_GetFileName(IFileDialog *iface, LPWSTR *name) {
    return IFileDialog_GetFileName(dialog_of(iface)->wine, name);
}
static HRESULT STDMETHODCALLTYPE dialog_SetTitle(IFileDialog *iface, LPCWSTR title) {
    struct item_dialog *d = dialog_of(iface);
    const HRESULT hr = IFileDialog_SetTitle(d->wine, title);
    qfd_free(d->title);
    /* A NULL title clears the copy. The result returned is the one from Wine's object. */
    d->title = duplicate(title);
    return hr;
}
static HRESULT STDMETHODCALLTYPE dialog_SetOkButtonLabel(IFileDialog *iface, LPCWSTR text) {
    return IFileDialog_SetOkButtonLabel(dialog_of(iface)->wine, text);
}
static HRESULT STDMETHODCALLTYPE dialog_SetFileNameLabel(IFileDialog *iface, LPCWSTR text) {
    return IFileDialog_SetFileNameLabel(dialog_of(iface)->wine, text);
}
static HRESULT STDMETHODCALLTYPE dialog_GetResult(IFileDialog *iface, IShellItem **item) {
    struct item_dialog *d = dialog_of(iface);
    if (!item) return E_INVALIDARG;
    /* Covers a dialog not yet shown, a cancelled panel and a Show that Wine's dialog answered; the
       error or item is then Wine's own. */
    if (!d->results || d->wine_answered) return IFileDialog_GetResult(d->wine, item);
    /* As Wine's dialog answers: one item, or a failure for several. */
    DWORD count = 0;
    /* With several files chosen the program has to use IFileOpenDialog's GetResults. */
    if (FAILED(IShellItemArray_GetCount(d->results, &count)) || count != 1) return E_FAIL;
    /* The item is returned with a reference the caller must release, while the array stays with
       the dialog. */
    return IShellItemArray_GetItemAt(d->results, 0, item);
}
static HRESULT STDMETHODCALLTYPE dialog_AddPlace(IFileDialog *iface, IShellItem *item, FDAP where) {
    return IFileDialog_AddPlace(dialog_of(iface)->wine, item, where);
}
static HRESULT STDMETHODCALLTYPE dialog_SetDefaultExtension(IFileDialog *iface, LPCWSTR extension) {
    struct item_dialog *d = dialog_of(iface);
    const HRESULT hr = IFileDialog_SetDefaultExtension(d->wine, extension);
    qfd_free(d->default_extension);
    /* Stored as given, with or without a dot; prepare_asking strips a leading one. */
    d->default_extension = duplicate(extension);
    return hr;
}
static HRESULT STDMETHODCALLTYPE dialog_Close(IFileDialog *iface, HRESULT result) {
    struct item_dialog *d = dialog_of(iface);
    /* Applies only while the panel is up. With Wine's dialog showing, or with none, the call is
       just forwarded. */
    if (d->showing && !d->wine_answered) {
        d->close_result = result;
        /* Raised after close_result is stored, so code that sees the flag finds the matching
           result. */
        InterlockedExchange(&d->closing, 1);
    }
    return IFileDialog_Close(d->wine, result);
}
static HRESULT STDMETHODCALLTYPE dialog_SetClientGuid(IFileDialog *iface, REFGUID guid) {
    return IFileDialog_SetClientGuid(dialog_of(iface)->wine, guid);
}
static HRESULT STDMETHODCALLTYPE dialog_ClearClientData(IFileDialog *iface) {
    return IFileDialog_ClearClientData(dialog_of(iface)->wine);
}
static HRESULT STDMETHODCALLTYPE dialog_SetFilter(IFileDialog *iface, IShellItemFilter *filter) {
    return IFileDialog_SetFilter(dialog_of(iface)->wine, filter);
}

/* The entries are positional and must follow the member order of IFileDialogVtbl. The list opens
   three tables, and the same functions serve all of them because dialog_of finds the object from
   whichever slot the call came through. */
#define FILE_DIALOG_METHODS                                                                        \
    {dialog_QueryInterface, dialog_AddRef, dialog_Release, dialog_Show, dialog_SetFileTypes,       \
     dialog_SetFileTypeIndex, dialog_GetFileTypeIndex, dialog_Advise, dialog_Unadvise,             \
     dialog_SetOptions, dialog_GetOptions, dialog_SetDefaultFolder, dialog_SetFolder,              \
     dialog_GetFolder, dialog_GetCurrentSelection, dialog_SetFileName, dialog_GetFileName,         \
     dialog_SetTitle, dialog_SetOkButtonLabel, dialog_SetFileNameLabel, dialog_GetResult,          \
     dialog_AddPlace, dialog_SetDefaultExtension, dialog_Close, dialog_SetClientGuid,              \
     dialog_ClearClientData, dialog_SetFilter}

/* ---- IFileOpenDialog ---- */

static HRESULT STDMETHODCALLTYPE open_GetResults(IFileOpenDialog *iface, IShellItemArray **items) {
    struct item_dialog *d = dialog_of(iface);
    if (!items) return E_INVALIDARG;
    /* The same test as in dialog_GetResult, so the two getters agree on whose answer counts.
       GetResults is not part of IFileDialog, hence the query for the wider interface. */
    if (!d->results || d->wine_answered) {
        IFileOpenDialog *wine = NULL;
        HRESULT hr = IFileDialog_QueryInterface(d->wine, &IID_IFileOpenDialog, (void **)&wine);
        if (SUCCEEDED(hr)) {
            hr = IFileOpenDialog_GetResults(wine, items);
            IFileOpenDialog_Release(wine);
        }
        return hr;
    }
    /* The caller receives the dialog's own array, not a copy, and releases this extra reference.
       The array outlives the next Show if the caller still holds it. */
    IShellItemArray_AddRef(d->results);
    *items = d->results;
    return S_OK;
}
/* Reads Wine's object even after a panel answer; the panel's choice is served by GetResults. */
static HRESULT STDMETHODCALLTYPE open_GetSelectedItems(IFileOpenDialog *iface, IShellItemArray **items) {
    IFileOpenDialog *wine = NULL;
    HRESULT hr = IFileDialog_QueryInterface(dialog_of(iface)->wine, &IID_IFileOpenDialog, (void **)&wine);
    if (SUCCEEDED(hr)) {
        hr = IFileOpenDialog_GetSelectedItems(wine, items);
        IFileOpenDialog_Release(wine);
    }
    return hr;
}

/* Laid out like IFileOpenDialog's vtable: the inherited methods first, then the two of its own in
   interface order. Nesting IFileDialogVtbl lets FILE_DIALOG_METHODS fill the first part in one
   piece. */
struct open_vtbl {
    IFileDialogVtbl dialog;
    HRESULT(STDMETHODCALLTYPE *GetResults)(IFileOpenDialog *, IShellItemArray **);
    HRESULT(STDMETHODCALLTYPE *GetSelectedItems)(IFileOpenDialog *, IShellItemArray **);
};
static const struct open_vtbl open_vtbl = {FILE_DIALOG_METHODS, open_GetResults, open_GetSelectedItems};

/* ---- IFileSaveDialog ---- */

/* Wine's save dialog object, for the methods only it has. */
static IFileSaveDialog *wine_save(struct item_dialog *d) {
    /* Returns a new reference that the caller releases, or NULL when Wine's object does not offer
       the interface. */
    IFileSaveDialog *wine = NULL;
    return SUCCEEDED(IFileDialog_QueryInterface(d->wine, &IID_IFileSaveDialog, (void **)&wine)) ? wine : NULL;
}

static HRESULT STDMETHODCALLTYPE save_SetSaveAsItem(IFileSaveDialog *iface, IShellItem *item) {
    struct item_dialog *d = dialog_of(iface);
    IFileSaveDialog *wine = wine_save(d);
    if (wine) {
        IFileSaveDialog_SetSaveAsItem(wine, item);
        IFileSaveDialog_Release(wine);
    }
    /* The panel takes its folder and name, whatever Wine's dialog makes of it. */
    if (item) IShellItem_AddRef(item);
    /* The new item got its reference before the old one is released. In the other order, setting
       the same item again could destroy it in between. */
    if (d->save_as) IShellItem_Release(d->save_as);
    d->save_as = item;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE save_SetProperties(IFileSaveDialog *iface, IPropertyStore *store) {
    IFileSaveDialog *wine = wine_save(dialog_of(iface));
    /* Property stores have no place in a request, so these four methods do nothing beyond
       forwarding; with no interface to forward to they report E_NOTIMPL. */
    if (!wine) return E_NOTIMPL;
    const HRESULT hr = IFileSaveDialog_SetProperties(wine, store);
    IFileSaveDialog_Release(wine);
    return hr;
}
static HRESULT STDMETHODCALLTYPE save_SetCollectedProperties(IFileSaveDialog *iface, IPropertyDescriptionList *list,
                                                              WINBOOL append) {
    IFileSaveDialog *wine = wine_save(dialog_of(iface));
    if (!wine) return E_NOTIMPL;
    const HRESULT hr = IFileSaveDialog_SetCollectedProperties(wine, list, append);
    IFileSaveDialog_Release(wine);
    return hr;
}
static HRESULT STDMETHODCALLTYPE save_GetProperties(IFileSaveDialog *iface, IPropertyStore **store) {
    IFileSaveDialog *wine = wine_save(dialog_of(iface));
    if (!wine) return E_NOTIMPL;
    const HRESULT hr = IFileSaveDialog_GetProperties(wine, store);
    IFileSaveDialog_Release(wine);
    return hr;
}
static HRESULT STDMETHODCALLTYPE save_ApplyProperties(IFileSaveDialog *iface, IShellItem *item, IPropertyStore *store,
                                                       HWND window, IFileOperationProgressSink *sink) {
    IFileSaveDialog *wine = wine_save(dialog_of(iface));
    if (!wine) return E_NOTIMPL;
    const HRESULT hr = IFileSaveDialog_ApplyProperties(wine, item, store, window, sink);
    IFileSaveDialog_Release(wine);
    return hr;
}

/* The counterpart of open_vtbl for saving: the IFileDialog part, then the five save methods in
   interface order. A member moved here would make callers jump to the wrong function. */
struct save_vtbl {
    IFileDialogVtbl dialog;
    HRESULT(STDMETHODCALLTYPE *SetSaveAsItem)(IFileSaveDialog *, IShellItem *);
    HRESULT(STDMETHODCALLTYPE *SetProperties)(IFileSaveDialog *, IPropertyStore *);
    HRESULT(STDMETHODCALLTYPE *SetCollectedProperties)(IFileSaveDialog *, IPropertyDescriptionList *, WINBOOL);
    HRESULT(STDMETHODCALLTYPE *GetProperties)(IFileSaveDialog *, IPropertyStore **);
    HRESULT(STDMETHODCALLTYPE *ApplyProperties)(IFileSaveDialog *, IShellItem *, IPropertyStore *, HWND,
                                                IFileOperationProgressSink *);
};
static const struct save_vtbl save_vtbl = {FILE_DIALOG_METHODS, save_SetSaveAsItem, save_SetProperties,
                                           save_SetCollectedProperties, save_GetProperties, save_ApplyProperties};

/* ---- IFileDialog2 ---- */

static HRESULT STDMETHODCALLTYPE dialog2_SetCancelButtonLabel(IFileDialog2 *iface, LPCWSTR label) {
    /* wine2 is not NULL here, because query hands out this interface only when Wine's object has
       it. */
    return IFileDialog2_SetCancelButtonLabel(dialog_of(iface)->wine2, label);
}
static HRESULT STDMETHODCALLTYPE dialog2_SetNavigationRoot(IFileDialog2 *iface, IShellItem *item) {
    return IFileDialog2_SetNavigationRoot(dialog_of(iface)->wine2, item);
}

/* Used by the dialog2 slot. Its IFileDialog part repeats the primary table's, so a setting made
   through either interface reaches the same object. */
struct dialog2_vtbl {
    IFileDialogVtbl dialog;
    HRESULT(STDMETHODCALLTYPE *SetCancelButtonLabel)(IFileDialog2 *, LPCWSTR);
    HRESULT(STDMETHODCALLTYPE *SetNavigationRoot)(IFileDialog2 *, IShellItem *);
};
static const struct dialog2_vtbl dialog2_vtbl = {FILE_DIALOG_METHODS, dialog2_SetCancelButtonLabel,
                                                 dialog2_SetNavigationRoot};

/* ---- IFileDialogCustomize: Wine's, with the controls that take input noted ---- */

#define WINE_CUSTOMIZE(iface) (dialog_of(iface)->wine_customize)

/* Remembers the id of a control whose value the program may read after Show. It runs after Wine's
   object has accepted the control, and has_input_controls walks the list when Show begins. Ids are
   not removed, because visibility is checked at that time. */
static void note_input_control(IFileDialogCustomize *iface, HRESULT added, DWORD id) {
    struct item_dialog *d = dialog_of(iface);
    /* A control Wine's object refused does not exist and must not force its dialog. */
    if (FAILED(added)) return;
    DWORD *grown = qfd_alloc((d->control_count + 1) * sizeof *grown);
    if (!grown) {
        /* Unnoted, it would be lost in the panel: hide nothing, let Wine's dialog show it. */
        return;
    }
    if (d->control_count) CopyMemory(grown, d->controls, d->control_count * sizeof *grown);
    qfd_free(d->controls);
    d->controls = grown;
    d->controls[d->control_count++] = id;
}

static HRESULT STDMETHODCALLTYPE customize_QueryInterface(IFileDialogCustomize *iface, REFIID iid, void **out) {
    return query(dialog_of(iface), iid, out);
}
static ULONG STDMETHODCALLTYPE customize_AddRef(IFileDialogCustomize *iface) {
    return (ULONG)InterlockedIncrement(&dialog_of(iface)->references);
}
static ULONG STDMETHODCALLTYPE customize_Release(IFileDialogCustomize *iface) { return release(dialog_of(iface)); }
/* The open button's menu is a choice the program reads back, so it is noted like the added
   controls. */
static HRESULT STDMETHODCALLTYPE customize_EnableOpenDropDown(IFileDialogCustomize *iface, DWORD id) {
    const HRESULT hr = IFileDialogCustomize_EnableOpenDropDown(WINE_CUSTOMIZE(iface), id);
    note_input_control(iface, hr, id);
    return hr;
}
static HRESULT STDMETHODCALLTYPE customize_AddMenu(IFileDialogCustomize *iface, DWORD id, LPCWSTR label) {
    const HRESULT hr = IFileDialogCustomize_AddMenu(WINE_CUSTOMIZE(iface), id, label);
    note_input_control(iface, hr, id);
    return hr;
}
static HRESULT STDMETHODCALLTYPE customize_AddPushButton(IFileDialogCustomize *iface, DWORD id, LPCWSTR label) {
    const HRESULT hr = IFileDialogCustomize_AddPushButton(WINE_CUSTOMIZE(iface), id, label);
    note_input_control(iface, hr, id);
    return hr;
}
/* Noting the list itself is enough; items added to it later need no entry. */
static HRESULT STDMETHODCALLTYPE customize_AddComboBox(IFileDialogCustomize *iface, DWORD id) {
    const HRESULT hr = IFileDialogCustomize_AddComboBox(WINE_CUSTOMIZE(iface), id);
    note_input_control(iface, hr, id);
    return hr;
}
static HRESULT STDMETHODCALLTYPE customize_AddRadioButtonList(IFileDialogCustomize *iface, DWORD id) {
    const HRESULT hr = IFileDialogCustomize_AddRadioButtonList(WINE_CUSTOMIZE(iface), id);
    note_input_control(iface, hr, id);
    return hr;
}
static HRESULT STDMETHODCALLTYPE customize_AddCheckButton(IFileDialogCustomize *iface, DWORD id, LPCWSTR label,
                                                          WINBOOL checked) {
    const HRESULT hr = IFileDialogCustomize_AddCheckButton(WINE_CUSTOMIZE(iface), id, label, checked);
    note_input_control(iface, hr, id);
    return hr;
}
static HRESULT STDMETHODCALLTYPE customize_AddEditBox(IFileDialogCustomize *iface, DWORD id, LPCWSTR text) {
    const HRESULT hr = IFileDialogCustomize_AddEditBox(WINE_CUSTOMIZE(iface), id, text);
    note_input_control(iface, hr, id);
    return hr;
}
/* Only displays something, so the id is not noted and a dialog with nothing but such controls can
   still use the panel. */
static HRESULT STDMETHODCALLTYPE customize_AddSeparator(IFileDialogCustomize *iface, DWORD id) {
    return IFileDialogCustomize_AddSeparator(WINE_CUSTOMIZE(iface), id);
}
static HRESULT STDMETHODCALLTYPE customize_AddText(IFileDialogCustomize *iface, DWORD id, LPCWSTR text) {
    return IFileDialogCustomize_AddText(WINE_CUSTOMIZE(iface), id, text);
}
static HRESULT STDMETHODCALLTYPE customize_SetControlLabel(IFileDialogCustomize *iface, DWORD id, LPCWSTR label) {
    return IFileDialogCustomize_SetControlLabel(WINE_CUSTOMIZE(iface), id, label);
}
static HRESULT STDMETHODCALLTYPE customize_GetControlState(IFileDialogCustomize *iface, DWORD id,
                                                           CDCONTROLSTATEF *state) {
    return IFileDialogCustomize_GetControlState(WINE_CUSTOMIZE(iface), id, state);
}
/* Wine's object holds the state, and has_input_controls reads it there. Clearing CDCS_VISIBLE on
   the last visible input control is what opens the way to the panel. */
static HRESULT STDMETHODCALLTYPE customize_SetControlState(IFileDialogCustomize *iface, DWORD id,
                                                           CDCONTROLSTATEF state) {
    return IFileDialogCustomize_SetControlState(WINE_CUSTOMIZE(iface), id, state);
}
static HRESULT STDMETHODCALLTYPE customize_GetEditBoxText(IFileDialogCustomize *iface, DWORD id, WCHAR **text) {
    return IFileDialogCustomize_GetEditBoxText(WINE_CUSTOMIZE(iface), id, text);
}
static HRESULT STDMETHODCALLTYPE customize_SetEditBoxText(IFileDialogCustomize *iface, DWORD id, LPCWSTR text) {
    return IFileDialogCustomize_SetEditBoxText(WINE_CUSTOMIZE(iface), id, text);
}
/* Read from Wine's object, which is correct after Show because a visible check button means that
   Wine's dialog was the one shown. */
static HRESULT STDMETHODCALLTYPE customize_GetCheckButtonState(IFileDialogCustomize *iface, DWORD id,
                                                               WINBOOL *checked) {
    return IFileDialogCustomize_GetCheckButtonState(WINE_CUSTOMIZE(iface), id, checked);
}
static HRESULT STDMETHODCALLTYPE customize_SetCheckButtonState(IFileDialogCustomize *iface, DWORD id,
                                                               WINBOOL checked) {
    return IFileDialogCustomize_SetCheckButtonState(WINE_CUSTOMIZE(iface), id, checked);
}
/* The control named by `id` was noted when it was added, so items leave the list of noted controls
   as it is. */
static HRESULT STDMETHODCALLTYPE customize_AddControlItem(IFileDialogCustomize *iface, DWORD id, DWORD item,
                                                          LPCWSTR label) {
    return IFileDialogCustomize_AddControlItem(WINE_CUSTOMIZE(iface), id, item, label);
}
static HRESULT STDMETHODCALLTYPE customize_RemoveControlItem(IFileDialogCustomize *iface, DWORD id, DWORD item) {
    return IFileDialogCustomize_RemoveControlItem(WINE_CUSTOMIZE(iface), id, item);
}
static HRESULT STDMETHODCALLTYPE customize_RemoveAllControlItems(IFileDialogCustomize *iface, DWORD id) {
    return IFileDialogCustomize_RemoveAllControlItems(WINE_CUSTOMIZE(iface), id);
}
static HRESULT STDMETHODCALLTYPE customize_GetControlItemState(IFileDialogCustomize *iface, DWORD id, DWORD item,
                                                               CDCONTROLSTATEF *state) {
    return IFileDialogCustomize_GetControlItemState(WINE_CUSTOMIZE(iface), id, item, state);
}
static HRESULT STDMETHODCALLTYPE customize_SetControlItemState(IFileDialogCustomize *iface, DWORD id, DWORD item,
                                                               CDCONTROLSTATEF state) {
    return IFileDialogCustomize_SetControlItemState(WINE_CUSTOMIZE(iface), id, item, state);
}
static HRESULT STDMETHODCALLTYPE customize_GetSelectedControlItem(IFileDialogCustomize *iface, DWORD id,
                                                                  DWORD *item) {
    return IFileDialogCustomize_GetSelectedControlItem(WINE_CUSTOMIZE(iface), id, item);
}
static HRESULT STDMETHODCALLTYPE customize_SetSelectedControlItem(IFileDialogCustomize *iface, DWORD id,
                                                                  DWORD item) {
    return IFileDialogCustomize_SetSelectedControlItem(WINE_CUSTOMIZE(iface), id, item);
}
/* Groups and their labels take no input and are not noted; the controls placed inside them are
   noted by their own add methods. */
static HRESULT STDMETHODCALLTYPE customize_StartVisualGroup(IFileDialogCustomize *iface, DWORD id, LPCWSTR label) {
    return IFileDialogCustomize_StartVisualGroup(WINE_CUSTOMIZE(iface), id, label);
}
static HRESULT STDMETHODCALLTYPE customize_EndVisualGroup(IFileDialogCustomize *iface) {
    return IFileDialogCustomize_EndVisualGroup(WINE_CUSTOMIZE(iface));
}
static HRESULT STDMETHODCALLTYPE customize_MakeProminent(IFileDialogCustomize *iface, DWORD id) {
    return IFileDialogCustomize_MakeProminent(WINE_CUSTOMIZE(iface), id);
}
static HRESULT STDMETHODCALLTYPE customize_SetControlItemText(IFileDialogCustomize *iface, DWORD id, DWORD item,
                                                              LPCWSTR label) {
    return IFileDialogCustomize_SetControlItemText(WINE_CUSTOMIZE(iface), id, item, label);
}

/* Positional like the other tables: the order is that of IFileDialogCustomizeVtbl, and swapping
   two entries with equal signatures would compile without a warning. */
static const IFileDialogCustomizeVtbl customize_vtbl = {
    customize_QueryInterface,       customize_AddRef,
    customize_Release,              customize_EnableOpenDropDown,
    customize_AddMenu,              customize_AddPushButton,
    customize_AddComboBox,          customize_AddRadioButtonList,
    customize_AddCheckButton,       customize_AddEditBox,
    customize_AddSeparator,         customize_AddText,
    customize_SetControlLabel,      customize_GetControlState,
    customize_SetControlState,      customize_GetEditBoxText,
    customize_SetEditBoxText,       customize_GetCheckButtonState,
    customize_SetCheckButtonState,  customize_AddControlItem,
    customize_RemoveControlItem,    customize_RemoveAllControlItems,
    customize_GetControlItemState,  customize_SetControlItemState,
    customize_GetSelectedControlItem, customize_SetSelectedControlItem,
    customize_StartVisualGroup,     customize_EndVisualGroup,
    customize_MakeProminent,        customize_SetControlItemText,
};

/* ---- IOleWindow: the window of Wine's dialog while it shows, else none ---- */

static HRESULT STDMETHODCALLTYPE window_QueryInterface(IOleWindow *iface, REFIID iid, void **out) {
    return query(dialog_of(iface), iid, out);
}
static ULONG STDMETHODCALLTYPE window_AddRef(IOleWindow *iface) {
    return (ULONG)InterlockedIncrement(&dialog_of(iface)->references);
}
static ULONG STDMETHODCALLTYPE window_Release(IOleWindow *iface) { return release(dialog_of(iface)); }
static HRESULT STDMETHODCALLTYPE window_GetWindow(IOleWindow *iface, HWND *window) {
    /* With no Wine window to report, the call still succeeds and leaves NULL, so a program has to
       test the handle and not just the result. While the panel is up there is no window of this
       process to return. */
    if (!window) return E_INVALIDARG;
    *window = NULL;
    IOleWindow *wine = NULL;
    if (SUCCEEDED(IFileDialog_QueryInterface(dialog_of(iface)->wine, &IID_IOleWindow, (void **)&wine))) {
        IOleWindow_GetWindow(wine, window);
        IOleWindow_Release(wine);
    }
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE window_ContextSensitiveHelp(IOleWindow *iface, WINBOOL enter) {
    (void)iface;
    (void)enter;
    return E_NOTIMPL;
}

static const IOleWindowVtbl window_vtbl = {window_QueryInterface, window_AddRef, window_Release, window_GetWindow,
                                           window_ContextSensitiveHelp};

/* ---- The class factory ---- */

struct factory {
    /* The pointer programs hold. factory_of gets from it back to the factory. */
    IClassFactory iface;
    LONG references;
    /* Copied into each dialog the factory makes. */
    BOOL save;
    /* Owned reference to Wine's factory, which creates the inner dialog objects and is released
       with this factory. */
    IClassFactory *wine;
};

static struct factory *factory_of(IClassFactory *iface) {
    /* Subtracts the member's offset, so the cast stays right even if `iface` is not the first
       member. */
    return (struct factory *)((char *)iface - offsetof(struct factory, iface));
}

static HRESULT STDMETHODCALLTYPE factory_QueryInterface(IClassFactory *iface, REFIID iid, void **out) {
    if (!out) return E_POINTER;
    *out = NULL;
    /* Checked before the count is raised; a refused query leaves the factory as it was. */
    if (!IsEqualIID(iid, &IID_IUnknown) && !IsEqualIID(iid, &IID_IClassFactory)) return E_NOINTERFACE;
    InterlockedIncrement(&factory_of(iface)->references);
    *out = iface;
    return S_OK;
}
static ULONG STDMETHODCALLTYPE factory_AddRef(IClassFactory *iface) {
    return (ULONG)InterlockedIncrement(&factory_of(iface)->references);
}
static ULONG STDMETHODCALLTYPE factory_Release(IClassFactory *iface) {
    struct factory *f = factory_of(iface);
    const LONG left = InterlockedDecrement(&f->references);
    if (!left) {
        /* Dialogs already created do not depend on the factory: they hold their own reference to
           Wine's dialog object. */
        IClassFactory_Release(f->wine);
        qfd_free(f);
    }
    return (ULONG)left;
}

static HRESULT STDMETHODCALLTYPE factory_CreateInstance(IClassFactory *iface, IUnknown *outer, REFIID iid, void **out) {
    struct factory *f = factory_of(iface);
    if (!out) return E_POINTER;
    *out = NULL;
    /* Without a launcher answering now, the dialog is Wine's alone; aggregation is Wine's to
       refuse. */
    WCHAR *session = outer ? NULL : qfd_live_session();
    /* The program then gets Wine's object directly, with none of this code between, and keeps it
       even if a launcher appears later. */
    if (!session) return IClassFactory_CreateInstance(f->wine, outer, iid, out);
    /* The path served only as a test. Show looks for the session again, since the launcher may
       have gone by then. */
    qfd_free(session);

    IFileDialog *wine = NULL;
    /* Asked for as IFileDialog, the interface the forwarding methods use, whatever interface the
       program requested. The requested one is settled by query below. */
    HRESULT hr = IClassFactory_CreateInstance(f->wine, NULL, &IID_IFileDialog, (void **)&wine);
    if (FAILED(hr)) return hr;
    struct item_dialog *d = qfd_alloc(sizeof *d);
    if (!d) {
        IFileDialog_Release(wine);
        return E_OUTOFMEMORY;
    }
    /* The many pointers and counts without a line of their own below rely on starting as NULL and
       0. */
    ZeroMemory(d, sizeof *d);
    d->primary.vtbl = f->save ? (const void *)&save_vtbl : (const void *)&open_vtbl;
    d->dialog2.vtbl = &dialog2_vtbl;
    d->customize.vtbl = &customize_vtbl;
    d->window.vtbl = &window_vtbl;
    /* Each slot has to point back before the first interface call, because dialog_of reads this
       field. */
    d->primary.dialog = d->dialog2.dialog = d->customize.dialog = d->window.dialog = d;
    /* The creator's own reference, held while query runs. */
    d->references = 1;
    d->save = f->save;
    d->wine = wine;
    /* Both optional interfaces are set to NULL on failure, the value query tests before granting
       them. */
    if (FAILED(IFileDialog_QueryInterface(wine, &IID_IFileDialog2, (void **)&d->wine2))) d->wine2 = NULL;
    if (FAILED(IFileDialog_QueryInterface(wine, &IID_IFileDialogCustomize, (void **)&d->wine_customize)))
        d->wine_customize = NULL;
    hr = query(d, iid, out);
    /* Gives up the creator's reference. After a successful query the count goes from 2 to 1 and
       the program owns the object; after a failed one it goes from 1 to 0, which frees the object
       and Wine's with it. */
    release(d);
    return hr;
}

static HRESULT STDMETHODCALLTYPE factory_LockServer(IClassFactory *iface, WINBOOL lock) {
    return IClassFactory_LockServer(factory_of(iface)->wine, lock);
}

static const IClassFactoryVtbl factory_vtbl = {factory_QueryInterface, factory_AddRef, factory_Release,
                                               factory_CreateInstance, factory_LockServer};

/* Decides which class objects are wrapped. `wine` obtains Wine's own class object, and the factory
   built here keeps that one to create the inner dialogs. */
HRESULT qfd_item_dialog_class_object(REFCLSID clsid, REFIID iid, void **out, qfd_class_object_getter wine) {
    const BOOL open = IsEqualCLSID(clsid, &CLSID_FileOpenDialog);
    const BOOL save = IsEqualCLSID(clsid, &CLSID_FileSaveDialog);
    /* Other classes pass straight through, arguments and result unchanged. */
    if (!open && !save) return wine(clsid, iid, out);
    if (!out) return E_POINTER;
    *out = NULL;
    IClassFactory *wine_factory = NULL;
    /* Requested as IClassFactory even if the program asked for something else;
       factory_QueryInterface checks the program's `iid` at the end. */
    HRESULT hr = wine(clsid, &IID_IClassFactory, (void **)&wine_factory);
    if (FAILED(hr)) return hr;
    struct factory *f = qfd_alloc(sizeof *f);
    if (!f) {
        IClassFactory_Release(wine_factory);
        return E_OUTOFMEMORY;
    }
    /* The block is not zeroed, so its four fields are set one by one; a field added to struct
       factory needs a line here. */
    f->iface.lpVtbl = (IClassFactoryVtbl *)&factory_vtbl;
    f->references = 1;
    f->save = save;
    f->wine = wine_factory;
    hr = factory_QueryInterface(&f->iface, iid, out);
    /* The same pattern as in factory_CreateInstance: the caller keeps the reference from the
       query, or the factory is destroyed when the query failed. */
    factory_Release(&f->iface);
    return hr;
}
