/* Writes the .def table of one of our stand-in modules (the WinInet wrapper, the file-dialog
   adapters) from the engine's own module, so that the stand-in offers every export of the module
   it replaces, at the same ordinals:

     forwarding_table ENGINE_DLL TARGET_MODULE OUTPUT.def [--answer NAME]... [--add NAME]...

   Every named export becomes "Name = TARGET.Name @ordinal", every export without a name
   "qelvan_ordinal_N = "TARGET.#N" @N NONAME" (forwarded by ordinal). A name given with --answer
   is exported at its ordinal but not forwarded: the wrapper defines it. A name given with --add
   is the wrapper's own, exported after the last ordinal. A name given with --answer that the
   engine does not export is an error, so a renamed entry point is noticed at build time. The
   table's LIBRARY is OUTPUT's base name with ".dll" (wininet.def names wininet.dll).

   A host program (not a Windows one): it reads the PE file with plain reads. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char *image;
static size_t image_size;

static void fail(const char *what) {
    fprintf(stderr, "forwarding_table: %s\n", what);
    exit(1);
}

static uint32_t read16(size_t offset) {
    if (offset + 2 > image_size) fail("truncated PE file");
    return (uint32_t)image[offset] | (uint32_t)image[offset + 1] << 8;
}

static uint32_t read32(size_t offset) {
    if (offset + 4 > image_size) fail("truncated PE file");
    return read16(offset) | read16(offset + 2) << 16;
}

static size_t sections, section_count;

/* The file offset of a relative virtual address, through the section table. */
static size_t file_offset(uint32_t rva) {
    for (size_t i = 0; i < section_count; ++i) {
        const size_t s = sections + i * 40;
        const uint32_t virtual_size = read32(s + 8), address = read32(s + 12);
        const uint32_t raw_size = read32(s + 16), raw = read32(s + 20);
        const uint32_t size = virtual_size > raw_size ? virtual_size : raw_size;
        if (rva >= address && rva < address + size) {
            if (rva - address >= raw_size) fail("export data outside the file");
            return raw + (rva - address);
        }
    }
    fail("address outside every section");
    return 0;
}

static const char *string_at(uint32_t rva) {
    const size_t offset = file_offset(rva);
    if (!memchr(image + offset, 0, image_size - offset)) fail("unterminated name");
    return (const char *)image + offset;
}

static int listed(const char *name, char **names, int count) {
    for (int i = 0; i < count; ++i)
        if (strcmp(names[i], name) == 0) return 1;
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 4) fail("usage: forwarding_table ENGINE_DLL TARGET_MODULE OUTPUT.def "
                       "[--answer NAME]... [--add NAME]...");
    const char *target = argv[2];
    char *answered[64], *added[64];
    int answered_count = 0, added_count = 0;
    for (int i = 4; i < argc; i += 2) {
        if (i + 1 >= argc) fail("an option without its name");
        if (strcmp(argv[i], "--answer") == 0 && answered_count < 64)
            answered[answered_count++] = argv[i + 1];
        else if (strcmp(argv[i], "--add") == 0 && added_count < 64)
            added[added_count++] = argv[i + 1];
        else
            fail("unknown option or too many names");
    }

    FILE *in = fopen(argv[1], "rb");
    if (!in) fail("cannot open the engine module");
    if (fseek(in, 0, SEEK_END) != 0) fail("cannot read the engine module");
    const long size = ftell(in);
    if (size <= 0) fail("cannot read the engine module");
    image_size = (size_t)size;
    image = malloc(image_size);
    rewind(in);
    if (!image || fread(image, 1, image_size, in) != image_size) fail("cannot read the engine module");
    fclose(in);

    const size_t pe = read32(0x3C);
    if (read32(pe) != 0x4550) fail("not a PE file");
    const size_t coff = pe + 4;
    section_count = read16(coff + 2);
    const size_t optional = coff + 20;
    sections = optional + read16(coff + 16);
    if (read16(optional) != 0x20B) fail("not a 64-bit PE file");
    const uint32_t export_rva = read32(optional + 112);
    if (!export_rva) fail("the engine module has no export table");
    const size_t exports = file_offset(export_rva);
    const uint32_t base = read32(exports + 16);
    const uint32_t function_count = read32(exports + 20), name_count = read32(exports + 24);
    const size_t functions = file_offset(read32(exports + 28));
    const size_t names = name_count ? file_offset(read32(exports + 32)) : 0;
    const size_t ordinals = name_count ? file_offset(read32(exports + 36)) : 0;

    /* One name per function at most is enough here: neither WinInet nor the dialog modules give
       any function two (an alias such as shell32's SHBrowseForFolder is an entry of its own). */
    const char **name_of = calloc(function_count ? function_count : 1, sizeof *name_of);
    if (!name_of) fail("out of memory");
    for (uint32_t i = 0; i < name_count; ++i) {
        const uint32_t index = read16(ordinals + 2 * (size_t)i);
        if (index >= function_count) fail("name ordinal out of range");
        if (name_of[index]) fail("a function with two names");
        name_of[index] = string_at(read32(names + 4 * (size_t)i));
    }
    for (int i = 0; i < answered_count; ++i) {
        int found = 0;
        for (uint32_t f = 0; f < function_count && !found; ++f)
            found = name_of[f] && strcmp(name_of[f], answered[i]) == 0;
        if (!found) {
            fprintf(stderr, "forwarding_table: the engine module does not export %s\n", answered[i]);
            return 1;
        }
    }

    const char *library = strrchr(argv[3], '/');
    library = library ? library + 1 : argv[3];
    const size_t library_length = strlen(library);
    if (library_length <= 4 || strcmp(library + library_length - 4, ".def") != 0)
        fail("OUTPUT must be NAME.def");

    FILE *out = fopen(argv[3], "w");
    if (!out) fail("cannot write the table");
    fprintf(out, "; Generated at build time from the engine's module (%s) by forwarding_table.\n"
                 "LIBRARY %.*s.dll\nEXPORTS\n", argv[1], (int)(library_length - 4), library);
    uint32_t last = base;
    for (uint32_t f = 0; f < function_count; ++f) {
        if (!read32(functions + 4 * (size_t)f)) continue;  /* an unused ordinal */
        const uint32_t ordinal = base + f;
        last = ordinal;
        if (!name_of[f])
            fprintf(out, "    qelvan_ordinal_%u = \"%s.#%u\" @%u NONAME\n", ordinal, target, ordinal,
                    ordinal);
        else if (listed(name_of[f], answered, answered_count))
            fprintf(out, "    %s @%u\n", name_of[f], ordinal);
        else
            fprintf(out, "    %s = %s.%s @%u\n", name_of[f], target, name_of[f], ordinal);
    }
    for (int i = 0; i < added_count; ++i) fprintf(out, "    %s @%u\n", added[i], ++last);
    if (fclose(out) != 0) fail("cannot write the table");
    return 0;
}
