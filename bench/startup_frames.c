// Start-up frames for bench/startup_frames.sh: spawns a program on the X
// display and keeps every distinct picture of its top-level window from the
// spawn on, so a start can be looked at frame by frame.
//   startup_frames OUT_DIR MILLISECONDS PROGRAM [ARGS...]
// Writes OUT_DIR/frame-NNN-TTTTTms.png (T: milliseconds from the spawn) and
// OUT_DIR/frames.tsv, one line per kept frame: its number, time, the window's
// size, whether it is one colour throughout, and the colours at the corners
// and the centre. Ends the program (SIGTERM) when the time is up.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

// Starts a program, samples its window and saves a picture whenever the pixels differ from the
// last one kept. Each pass of the loop in main finds the window by process id, fetches its image,
// packs it to RGB and compares; a change gives a PNG and a row in the table. The loop ends when
// the time is up, max_frames pictures are kept or the program has exited. interval_ms is the least
// time from one pass to the next, so a slow pass is followed at once.
enum { max_frames = 400, interval_ms = 8 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// A window that is not (or no longer) viewable makes XGetImage fail; that
// frame is skipped, not fatal.
static int ignore_x_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    // Xlib ignores this value; what counts is replacing the default handler, which would end the
    // process.
    return 0;
}

// Gives -1 for a window without the property, which matches no child's id, so the search passes
// over it.
static long window_pid(Display* d, Window w) {
    static Atom pid_atom = None;
    if (pid_atom == None) pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    long pid = -1;
    // The call also succeeds when the property is absent, hence the checks on data and count. Xlib
    // returns items of format 32 as C longs, which is why the value is read as an unsigned long.
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != NULL && count == 1 && format == 32)
        pid = (long)*(unsigned long*)data;
    if (data != NULL) XFree(data);
    return pid;
}

// The program's viewable top-level window, or None.
static Window find_window(Display* d, pid_t pid, XWindowAttributes* attrs) {
    Window root_ret, parent, *children = NULL;
    unsigned int n = 0;
    Window found = None;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) return None;
    // XQueryTree lists children from bottom to top, so counting down finds the topmost match
    // first. Only direct children of the root are looked at.
    for (unsigned int i = n; i-- > 0 && found == None;) {
        XWindowAttributes a;
        // An InputOnly window has no pixels to fetch.
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.class != InputOutput) continue;
        if (window_pid(d, children[i]) != pid) continue;
        found = children[i];
        *attrs = a;
    }
    if (children != NULL) XFree(children);
    return found;
}

// RGB bytes of an image, three per pixel, rows packed.
static unsigned char* to_rgb(XImage* img) {
    // The caller frees the result, which is NULL when memory runs out.
    int w = img->width, h = img->height;
    unsigned char* out = malloc((size_t)w * h * 3);
    if (out == NULL) return NULL;
    // In this layout a pixel 0x112233 lies in memory as 33 22 11 and an unused byte, so the bytes
    // can be picked out directly, without a call to XGetPixel for each pixel. Source rows are
    // stepped by bytes_per_line, as they may be padded.
    int fast = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
               img->blue_mask == 0xff && img->byte_order == LSBFirst;
    for (int y = 0; y < h; y++) {
        unsigned char* o = out + (size_t)y * w * 3;
        if (fast) {
            const unsigned char* row = (const unsigned char*)img->data + (size_t)y * img->bytes_per_line;
            for (int x = 0; x < w; x++) {
                o[3 * x] = row[4 * x + 2];
                o[3 * x + 1] = row[4 * x + 1];
                o[3 * x + 2] = row[4 * x];
            }
        } else {
            for (int x = 0; x < w; x++) {
                unsigned long p = XGetPixel(img, x, y);
                o[3 * x] = (unsigned char)((p & img->red_mask) >> 16);
                o[3 * x + 1] = (unsigned char)((p & img->green_mask) >> 8);
                o[3 * x + 2] = (unsigned char)(p & img->blue_mask);
            }
        }
    }
    return out;
}

static void colour_at(FILE* tsv, const unsigned char* rgb, int w, int x, int y) {
    const unsigned char* p = rgb + ((size_t)y * w + x) * 3;
    fprintf(tsv, "\t#%02x%02x%02x", p[0], p[1], p[2]);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUT_DIR MILLISECONDS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const char* out_dir = argv[1];
    double duration = atof(argv[2]);
    if (mkdir(out_dir, 0755) != 0 && errno != EEXIST) {
        perror(out_dir);
        return 1;
    }
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fprintf(stderr, "startup_frames: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);

    char path[4096];
    snprintf(path, sizeof path, "%s/frames.tsv", out_dir);
    FILE* tsv = fopen(path, "w");
    if (tsv == NULL) {
        perror(path);
        return 1;
    }
    fprintf(tsv, "frame\tms\twidth\theight\tuniform\ttop-left\ttop-right\tbottom-left\tbottom-right\tcentre\n");

    // Taken before the fork, so the times include creating and loading the program.
    double t0 = now_ms();
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        perror(argv[3]);
        // _exit leaves stdio unflushed: the table's header may still be in the buffer copied by
        // the fork, and exit would write it a second time.
        _exit(127);
    }

    unsigned char* last = NULL;
    size_t last_size = 0;
    int kept = 0;
    int status = 0;
    int exited = 0;
    for (double t = now_ms(); t - t0 < duration && kept < max_frames; t = now_ms()) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // The child is now reaped and its id may be reused, so this flag keeps the final kill
            // from being sent.
            exited = 1;
            break;
        }
        XWindowAttributes a = {0};
        Window w = find_window(d, pid, &a);
        XImage* img = w != None ? XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap)
                                : NULL;
        // Taken after the fetch, so it tells when the picture was in hand, not when the pass
        // began.
        double at = now_ms() - t0;
        if (img != NULL) {
            unsigned char* rgb = to_rgb(img);
            size_t size = (size_t)img->width * img->height * 3;
            // Sizes are compared first so that memcmp stays within both buffers.
            if (rgb != NULL && (last == NULL || size != last_size || memcmp(rgb, last, size) != 0)) {
                int iw = img->width, ih = img->height;
                snprintf(path, sizeof path, "%s/frame-%03d-%05.0fms.png", out_dir, kept, at);
                // The pixbuf borrows rgb without copying or freeing it, so the buffer must outlive
                // the unref below.
                GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb, GDK_COLORSPACE_RGB, FALSE, 8, iw, ih, iw * 3, NULL, NULL);
                GError* error = NULL;
                if (!gdk_pixbuf_save(pb, path, "png", &error, "compression", "1", NULL)) {
                    fprintf(stderr, "startup_frames: %s: %s\n", path, error->message);
                    g_error_free(error);
                }
                g_object_unref(pb);
                // One colour throughout: every pixel equals the one after it.
                int uniform = memcmp(rgb, rgb + 3, size - 3) == 0 ? 1 : 0;
                fprintf(tsv, "%d\t%.0f\t%d\t%d\t%d", kept, at, iw, ih, uniform);
                // Samples lie one pixel in from the edges: a 100 by 50 window is read at (1,1),
                // (98,1), (1,48), (98,48) and its centre (50,25).
                colour_at(tsv, rgb, iw, 1, 1);
                colour_at(tsv, rgb, iw, iw - 2, 1);
                colour_at(tsv, rgb, iw, 1, ih - 2);
                colour_at(tsv, rgb, iw, iw - 2, ih - 2);
                colour_at(tsv, rgb, iw, iw / 2, ih / 2);
                fputc('\n', tsv);
                fflush(tsv);
                kept++;
                free(last);
                // The kept picture now belongs to last, for the next comparison; an unchanged one
                // is freed in the other branch.
                last = rgb;
                last_size = size;
            } else {
                free(rgb);
            }
            XDestroyImage(img);
        }
        double spent = now_ms() - t;
        // A pass of 3 ms sleeps for 5 more; one of 8 ms or longer does not sleep.
        if (spent < interval_ms) usleep((useconds_t)((interval_ms - spent) * 1000));
    }
    free(last);
    fclose(tsv);
    if (!exited) {
        kill(pid, SIGTERM);
        // Blocks until the program has ended, so it must act on SIGTERM for this to return.
        waitpid(pid, &status, 0);
    }
    XCloseDisplay(d);
    printf("startup_frames: %d frames in %s\n", kept, out_dir);
    return 0;
}
