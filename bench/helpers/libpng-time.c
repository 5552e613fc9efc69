/* One libpng decode of a PNG and one libpng encode of the decoded samples
 * (zlib level 6, adaptive filters, as the PNG writer uses), each the fastest of
 * ROUNDS; prints {"decodeSeconds", "encodeSeconds", "width", "height",
 * "channels"} and, when a second path is given, writes the decoded samples
 * there as raw bytes. Built and run by the bench scripts:
 *   cc -O2 libpng-time.c -lpng -o libpng-time && ./libpng-time IN.png [RAW] */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Seconds as a double from a clock that setting the system time does not move, so only the
   difference of two calls means anything. */
static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The encoded PNG in memory: size bytes used of capacity allocated. Encoding into it keeps file
   output out of the timing. */
struct Sink {
    unsigned char *data;
    size_t size, capacity;
};

/* libpng calls this for each piece of output. When a piece does not fit, the buffer grows to twice
   the size then needed, so reallocations stay few: 16 bytes held and 13 arriving give a capacity
   of 58. */
static void sinkWrite(png_structp png, png_bytep bytes, png_size_t length)
{
    struct Sink *sink = png_get_io_ptr(png);
    if (sink->size + length > sink->capacity) {
        sink->capacity = (sink->size + length) * 2;
        sink->data = realloc(sink->data, sink->capacity);
    }
    memcpy(sink->data + sink->size, bytes, length);
    sink->size += length;
}

/* Has nothing to flush, yet must be passed: for a null flush function libpng installs its own,
   which treats the io pointer as a stdio FILE. */
static void sinkFlush(png_structp png) { (void)png; }

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    FILE *file = fopen(argv[1], "rb");
    if (!file)
        return 1;
    /* The whole file is read before any clock starts, so the decode times hold no file access. */
    fseek(file, 0, SEEK_END);
    const long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char *bytes = malloc((size_t)length);
    if (fread(bytes, 1, (size_t)length, file) != (size_t)length)
        return 1;
    fclose(file);
    const int rounds = getenv("ROUNDS") ? atoi(getenv("ROUNDS")) : 5;

    double bestDecode = 1e9, bestEncode = 1e9;
    png_image image;
    unsigned char *pixels = NULL;
    for (int round = 0; round < rounds; ++round) {
        /* The simplified read API needs a cleared struct with its version set before each read
           begins. */
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        const double start = now();
        if (!png_image_begin_read_from_memory(&image, bytes, (size_t)length))
            return 1;
        /* Freeing and allocating the pixels falls inside the timed span. The last round's buffer
           is kept, as the encode below reads it. */
        free(pixels);
        pixels = malloc(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, NULL, pixels, 0, NULL))
            return 1;
        const double took = now() - start;
        if (took < bestDecode)
            bestDecode = took;
    }
    /* The decode left the format as libpng found it, so the channel count follows the picture, and
       the encode gets the matching colour type. */
    const int channels = (int)PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    const int colourType = channels == 1   ? PNG_COLOR_TYPE_GRAY
                           : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                           : channels == 3 ? PNG_COLOR_TYPE_RGB
                                           : PNG_COLOR_TYPE_RGB_ALPHA;
    /* The decode's row stride of 0 packs rows without gaps: 1080 pixels of 3 channels make 3240
       bytes, and row y starts at y * 3240. */
    const size_t rowBytes = (size_t)image.width * (size_t)channels;
    for (int round = 0; round < rounds; ++round) {
        struct Sink sink = {NULL, 0, 0};
        const double start = now();
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
        png_infop info = png_create_info_struct(png);
        /* No error handlers were given above, so libpng reports a failure by jumping back here;
           the jump point must be set before the calls that write. */
        if (setjmp(png_jmpbuf(png)))
            return 1;
        png_set_write_fn(png, &sink, sinkWrite, sinkFlush);
        png_set_compression_level(png, 6);
        png_set_IHDR(png, info, image.width, image.height, 8, colourType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (png_uint_32 y = 0; y < image.height; ++y)
            png_write_row(png, pixels + y * rowBytes);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        const double took = now() - start;
        if (took < bestEncode)
            bestEncode = took;
        /* Each round starts with an empty sink, so growing it is part of every encode time, while
           this release is not. */
        free(sink.data);
    }
    if (argc > 2) {
        FILE *raw = fopen(argv[2], "wb");
        if (!raw || fwrite(pixels, 1, rowBytes * image.height, raw) != rowBytes * image.height)
            return 1;
        fclose(raw);
    }
    printf("{\"decodeSeconds\": %.6f, \"encodeSeconds\": %.6f, \"width\": %u, \"height\": %u, \"channels\": %d}\n",
           bestDecode, bestEncode, image.width, image.height, channels);
    return 0;
}
