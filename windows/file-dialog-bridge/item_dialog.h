/* The COM file dialogs (CLSID_FileOpenDialog, CLSID_FileSaveDialog) of the comdlg32 adapter:
   objects whose Show becomes one exchange request, answered by the launcher's panel. */
#ifndef QELVAN_ITEM_DIALOG_H
#define QELVAN_ITEM_DIALOG_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

typedef HRESULT(WINAPI *qfd_class_object_getter)(REFCLSID clsid, REFIID iid, void **out);

/* DllGetClassObject of the adapter. For the two file dialogs: a class factory whose objects
   answer through the launcher while a live launcher shows native panels, and otherwise come
   from `wine` (Wine's own DllGetClassObject) unchanged. Every other class is `wine`'s. */
HRESULT qfd_item_dialog_class_object(REFCLSID clsid, REFIID iid, void **out, qfd_class_object_getter wine);

#endif
