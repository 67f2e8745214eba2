/* The interface of the image-matching module, loaded on first use (dlopen, LoadLibraryW). Plain C, so the
   module's C++ runtime and OpenCV never meet the program's own. */
#ifndef SA_OPENCV_API_H
#define SA_OPENCV_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SA_OPENCV_API_VERSION 5
#ifdef _WIN32
#define SA_OPENCV_MODULE_NAME "status_automation_opencv.dll"
#define SA_OPENCV_EXPORT __declspec(dllexport)
#else
#define SA_OPENCV_MODULE_NAME "status_automation_opencv.so"
#define SA_OPENCV_EXPORT __attribute__((visibility("default")))
#endif
#define SA_OPENCV_ENTRY "sa_opencv_api"
/* The most pixels a template may declare: an 8K screen's. OpenCV checks it from the image's header,
   before it decodes anything, and reads it from the environment once, when its library is loaded:
   the program sets it before it loads the module. */
#define SA_OPENCV_MAX_PIXELS_VARIABLE "OPENCV_IO_MAX_IMAGE_PIXELS"
#define SA_OPENCV_MAX_PIXELS "33177600"

typedef struct sa_cv_screen {
    int width;
    int height;
    const unsigned char* bgra; /* width * 4 bytes per row, no padding */
} sa_cv_screen;

typedef struct sa_cv_template sa_cv_template;

/* Pixels of the screen image. */
typedef struct sa_cv_area {
    int x;
    int y;
    int width;
    int height;
} sa_cv_area;

typedef struct sa_cv_match {
    int found;    /* 0 when nothing qualifies: the score is not a number, or below the level */
    double score; /* TM_CCOEFF_NORMED at full resolution, in colour */
    int x;        /* top-left corner of the match, in screen pixels */
    int y;
    int width; /* the match's size on the screen: the template's, at `scale` */
    int height;
    double scale; /* the template's size on the screen over its own: 1 at its own size */
    /* SA_CV_FIRST_AREA only: 1 when the best place at scales[undecided_scale] ties with others
       and telling them apart as over the whole screen needs the pixels of `needs` (on the whole
       screen), beyond the image: search again with them, from that scale on. */
    int undecided;
    int undecided_scale;
    sa_cv_area needs;
} sa_cv_match;

typedef struct sa_cv_fast_search {
    double confidence;
    /* The template's scales, tried in this order: the first at which a place reaches the
       confidence gives the match. None (count 0): the template's own size only. */
    const double* scales;
    int scale_count;
    /* Searched first, at every scale; the rest of the screen only when nothing here reaches the
       confidence. Width or height 0: the whole screen at once. */
    sa_cv_area first;
    /* Which part of the screen the image is, and so what is searched in it (SA_CV_*). */
    int part;
    /* SA_CV_FIRST_AREA: where the image's first pixel lies on the whole screen (x, y) and the
       whole screen's size, so that ties are settled as they are over the whole screen. */
    sa_cv_area within;
    /* SA_CV_FIRST_AREA: the scales before this one were searched in `first` already, with
       nothing reaching the confidence. */
    int first_scale;
} sa_cv_fast_search;

/* The image is the whole screen: `first`, then the rest. */
#define SA_CV_WHOLE 0
/* The image is a part of the screen (`within`) around the first area, which alone is searched
   (width 0: the whole image). */
#define SA_CV_FIRST_AREA 1
/* The image is the whole screen, and `first` was searched already (as SA_CV_FIRST_AREA, with
   nothing reaching the confidence): the rest alone. */
#define SA_CV_REST 2

typedef struct sa_cv_api {
    int version; /* SA_OPENCV_API_VERSION */
    /* The file's bytes decoded as imread's default mode does (8-bit BGR). Null when the file cannot
       be read or decoded, with the reason in err. */
    sa_cv_template* (*read_template)(const char* path_utf8, char* err, size_t err_size);
    void (*free_template)(sa_cv_template* t);
    void (*template_size)(const sa_cv_template* t, int* width, int* height);
    /* The resolution the file records (PNG pHYs, in dots per inch), 0 when it records none. */
    double (*template_dpi)(const sa_cv_template* t);
    /* The full-resolution search: cvtColor BGRA2BGR, matchTemplate TM_CCOEFF_NORMED, minMaxLoc.
       found = 1 with the best score and place whenever that score is a number; the caller
       compares it with its confidence. Always at the template's own size (scale 1). 0 on success, else -1 with a message in err. */
    int (*match_exhaustive)(const sa_cv_screen* screen, const sa_cv_template* t, sa_cv_match* out, char* err,
                            size_t err_size);
    /* The fast search: coarse to fine, scored at full resolution in colour, at the scales and
       in the order `search` gives. found = 1 only with a score of at least its confidence; else
       the best score seen. 0 on success, else -1 with a message in err. */
    int (*match_fast)(const sa_cv_screen* screen, const sa_cv_template* t, const sa_cv_fast_search* search,
                      sa_cv_match* out, char* err, size_t err_size);
    /* Makes the template's copies at these scales, which match_fast otherwise makes the first
       time it tries each: a caller with time to spare before its searches spends it here. 0 on
       success, else -1 with a message in err. */
    int (*prepare_scales)(const sa_cv_template* t, const double* scales, int scale_count, char* err, size_t err_size);
} sa_cv_api;

/* The module's one exported symbol. */
const sa_cv_api* sa_opencv_api(void);

#ifdef __cplusplus
}
#endif

#endif
