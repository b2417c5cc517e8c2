/* Checks the WinInet wrapper's export table against Wine's own WinInet, loaded beside it as
   qelvanstudio_wininet.dll:

     wininet_exports NAME...      (the entry points the wrapper answers itself)

   Every export of Wine's module, by name and by ordinal, must resolve through wininet.dll to
   the very function Wine's module gives, except the NAMEs, which must resolve to the wrapper's
   own code at their ordinals. The wrapper must export no other name than Wine's and its probe.
   Prints one line per problem and a summary; exit 0 when there is none, 1 otherwise, 2 when a
   module is missing. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static const IMAGE_EXPORT_DIRECTORY *exports_of(HMODULE module) {
    const BYTE *base = (const BYTE *)module;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    const IMAGE_NT_HEADERS64 *nt = (const IMAGE_NT_HEADERS64 *)(base + dos->e_lfanew);
    const DWORD rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    return rva ? (const IMAGE_EXPORT_DIRECTORY *)(base + rva) : NULL;
}

static const char *name_at(HMODULE module, const IMAGE_EXPORT_DIRECTORY *exports, DWORD i) {
    const DWORD *names = (const DWORD *)((const BYTE *)module + exports->AddressOfNames);
    return (const char *)module + names[i];
}

static int answered(const char *name, char answered_names[][64], int count) {
    for (int i = 0; i < count; ++i)
        if (strcmp(answered_names[i], name) == 0) return 1;
    return 0;
}

static int exported_by(HMODULE module, const IMAGE_EXPORT_DIRECTORY *exports, const char *name) {
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        if (strcmp(name_at(module, exports, i), name) == 0) return 1;
    return 0;
}

int wmain(int argc, wchar_t **argv) {
    static char names[32][64];
    int name_count = 0;
    for (int i = 1; i < argc && name_count < 32; ++i)
        WideCharToMultiByte(CP_ACP, 0, argv[i], -1, names[name_count++], 64, NULL, NULL);

    HMODULE wrapper = LoadLibraryW(L"wininet.dll");
    HMODULE wine = GetModuleHandleW(L"qelvanstudio_wininet.dll");
    if (!wrapper || !wine || wrapper == wine) {
        printf("missing module: wininet.dll %p, qelvanstudio_wininet.dll %p\n", (void *)wrapper,
               (void *)wine);
        return 2;
    }
    const IMAGE_EXPORT_DIRECTORY *wine_exports = exports_of(wine);
    const IMAGE_EXPORT_DIRECTORY *wrapper_exports = exports_of(wrapper);
    if (!wine_exports || !wrapper_exports) return 2;

    int problems = 0, ordinals = 0, named = 0;
    const DWORD *functions = (const DWORD *)((const BYTE *)wine + wine_exports->AddressOfFunctions);
    const WORD *name_ordinals = (const WORD *)((const BYTE *)wine + wine_exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < wine_exports->NumberOfFunctions; ++i) {
        if (!functions[i]) continue;
        const WORD ordinal = (WORD)(wine_exports->Base + i);
        const char *name = NULL;
        for (DWORD n = 0; n < wine_exports->NumberOfNames; ++n)
            if (name_ordinals[n] == i) name = name_at(wine, wine_exports, n);
        FARPROC through = GetProcAddress(wrapper, MAKEINTRESOURCEA(ordinal));
        FARPROC own = GetProcAddress(wine, MAKEINTRESOURCEA(ordinal));
        ++ordinals;
        if (name && answered(name, names, name_count)) {
            FARPROC by_name = GetProcAddress(wrapper, name);
            if (!through || through == own || through != by_name) {
                printf("answered %s @%u: ordinal %p, name %p, Wine's %p\n", name, ordinal,
                       (void *)through, (void *)by_name, (void *)own);
                ++problems;
            }
            ++named;
            continue;
        }
        if (!through || through != own) {
            printf("ordinal %u (%s): wrapper %p, Wine's %p\n", ordinal, name ? name : "no name",
                   (void *)through, (void *)own);
            ++problems;
        }
        if (name) {
            ++named;
            FARPROC by_name = GetProcAddress(wrapper, name);
            if (by_name != own) {
                printf("%s: wrapper %p, Wine's %p\n", name, (void *)by_name, (void *)own);
                ++problems;
            }
        }
    }
    for (int i = 0; i < name_count; ++i)
        if (!exported_by(wine, wine_exports, names[i])) {
            printf("answered %s is not one of Wine's exports\n", names[i]);
            ++problems;
        }
    for (DWORD n = 0; n < wrapper_exports->NumberOfNames; ++n) {
        const char *name = name_at(wrapper, wrapper_exports, n);
        if (strcmp(name, "QelvanWrapperProbe") != 0 && !exported_by(wine, wine_exports, name)) {
            printf("the wrapper exports %s, which Wine's module does not\n", name);
            ++problems;
        }
    }
    printf("%d ordinals, %d names checked, %d problems\n", ordinals, named, problems);
    return problems ? 1 : 0;
}
