/* Checks a file-dialog adapter's exports through the loader against Wine's own module, loaded
   beside it under the marked name:

     dialog_module_exports ADAPTER.dll PRESERVED.dll NAME...   (NAMEs: what the adapter answers)

   Every export of Wine's module, by ordinal and by name, must resolve through the adapter to
   the very address Wine's module gives (forwarders followed by the loader), except the NAMEs,
   which must resolve to the adapter's own code, the same by name and by ordinal. Prints one line
   per problem and a summary; exit 0 when there is none, 1 otherwise, 2 when a module is
   missing. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static const IMAGE_EXPORT_DIRECTORY *exports_of(HMODULE module) {
    const BYTE *base = (const BYTE *)module;
    const IMAGE_NT_HEADERS64 *nt = (const IMAGE_NT_HEADERS64 *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
    const DWORD rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    return rva ? (const IMAGE_EXPORT_DIRECTORY *)(base + rva) : NULL;
}

int wmain(int argc, wchar_t **argv) {
    if (argc < 3) return 2;
    static char names[32][64];
    int name_count = 0;
    for (int i = 3; i < argc && name_count < 32; ++i)
        WideCharToMultiByte(CP_ACP, 0, argv[i], -1, names[name_count++], 64, NULL, NULL);
    HMODULE adapter = LoadLibraryW(argv[1]);
    HMODULE wine = GetModuleHandleW(argv[2]);
    if (!adapter || !wine || adapter == wine) {
        printf("missing module: adapter %p, Wine's %p\n", (void *)adapter, (void *)wine);
        return 2;
    }
    const IMAGE_EXPORT_DIRECTORY *table = exports_of(wine);
    if (!table) return 2;
    const BYTE *base = (const BYTE *)wine;
    const DWORD *functions = (const DWORD *)(base + table->AddressOfFunctions);
    const DWORD *name_rvas = (const DWORD *)(base + table->AddressOfNames);
    const WORD *name_ordinals = (const WORD *)(base + table->AddressOfNameOrdinals);
    int problems = 0, ordinals = 0, named = 0;
    for (DWORD i = 0; i < table->NumberOfFunctions; ++i) {
        if (!functions[i]) continue;
        const WORD ordinal = (WORD)(table->Base + i);
        const char *name = NULL;
        for (DWORD n = 0; n < table->NumberOfNames; ++n)
            if (name_ordinals[n] == i) name = (const char *)base + name_rvas[n];
        int answered = 0;
        for (int k = 0; name && k < name_count; ++k) answered |= strcmp(names[k], name) == 0;
        FARPROC through = GetProcAddress(adapter, MAKEINTRESOURCEA(ordinal));
        FARPROC own = GetProcAddress(wine, MAKEINTRESOURCEA(ordinal));
        FARPROC by_name = name ? GetProcAddress(adapter, name) : through;
        ++ordinals;
        named += name != NULL;
        if (answered ? (!through || through == own || through != by_name) : (!through || through != own || by_name != own)) {
            printf("%s @%u: adapter %p (by name %p), Wine's %p\n", name ? name : "no name", ordinal,
                   (void *)through, (void *)by_name, (void *)own);
            ++problems;
        }
    }
    printf("%d ordinals, %d names checked, %d problems\n", ordinals, named, problems);
    return problems ? 1 : 0;
}
