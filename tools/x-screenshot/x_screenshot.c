/* Writes the whole screen of an X display as a PNG file: x-screenshot DISPLAY FILE.
   For the demo, which has no ImageMagick to turn xwd output into something one can look at. */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

/* Counts the zero bits below the lowest set bit of the mask, so 0xFF0000 gives 16. The test for
   zero ends the loop for an empty mask, which would otherwise shift forever. */
static int shift_of(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

/* Moves the masked bits down to bit 0 and scales them to 0..255 by the largest value the mask can
   hold. With mask 0xF800 the shift is 11 and top is 31, so a field of 16 becomes 16 * 255 / 31 =
   131. An empty mask returns early, as top would be a zero divisor. */
static unsigned char channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    unsigned long value = (pixel & mask) >> shift_of(mask);
    unsigned long top = mask >> shift_of(mask);
    return (unsigned char)(value * 255 / top);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: x-screenshot DISPLAY FILE.png\n");
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (display == NULL) {
        fprintf(stderr, "x-screenshot: cannot open display %s\n", argv[1]);
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                              AllPlanes, ZPixmap);
    if (image == NULL) {
        fprintf(stderr, "x-screenshot: cannot read the screen\n");
        return 1;
    }
    /* Written beside the target and renamed, so a reader never sees half a file. */
    size_t length = 0;
    while (argv[2][length] != '\0') ++length;
    /* Room for the five characters of ".part" and the terminator. */
    char* temporary = malloc(length + 8);
    if (temporary == NULL) return 1;
    snprintf(temporary, length + 8, "%s.part", argv[2]);
    FILE* file = fopen(temporary, "wb");
    if (file == NULL) {
        perror(temporary);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    /* libpng reports later errors by jumping back to this setjmp, so a failed write also ends in
       this branch, which removes the partial file. The NULL tests come first because png_jmpbuf
       needs a valid png. */
    if (png == NULL || info == NULL || setjmp(png_jmpbuf(png))) {
        fprintf(stderr, "x-screenshot: cannot write %s\n", argv[2]);
        fclose(file);
        remove(temporary);
        return 1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, (png_uint_32)image->width, (png_uint_32)image->height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    /* Three bytes per pixel, matching the 8-bit RGB header; the one row buffer is refilled for
       each line. */
    png_bytep row = malloc((size_t)image->width * 3);
    if (row == NULL) return 1;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            row[x * 3] = channel(pixel, image->red_mask);
            row[x * 3 + 1] = channel(pixel, image->green_mask);
            row[x * 3 + 2] = channel(pixel, image->blue_mask);
        }
        png_write_row(png, row);
    }
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    free(row);
    /* fclose flushes the last buffered bytes and can fail, so the rename happens only after it
       succeeds. */
    if (fclose(file) != 0 || rename(temporary, argv[2]) != 0) {
        perror(argv[2]);
        remove(temporary);
        return 1;
    }
    free(temporary);
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
