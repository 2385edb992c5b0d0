// The floor for bench/startup.sh: the least a WebKitGTK window can do (a
// window, a web view, a one-line page from a custom scheme), traced the way
// the application traces its start-up, so both are timed the same way:
//   quillnest-startup <wall-clock ms> <event>
// and, once the page has painted, "page <json>" with its paint timing.
#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char page[] = "<!doctype html><p>Loading…</p>\n";

// Once the page has painted, it marks the start of its second frame after
// that paint (the first paint then shown), as the interface marks its own
// first painted frame, so that the two can also be set side by side.
static const char probe[] =
    "(() => { const o = performance.timeOrigin, at = (t) => +(o + t).toFixed(3);"
    "  const paint = performance.getEntriesByType('paint').map((e) => [e.name, at(e.startTime)]);"
    "  if (!paint.some((p) => p[0] === 'first-contentful-paint')) return '';"
    "  if (!window.__floorFramed) { window.__floorFramed = true;"
    "    requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('floor:second-frame'))); }"
    "  const marks = performance.getEntriesByType('mark').map((e) => [e.name, at(e.startTime)]);"
    "  if (!marks.length) return '';"
    "  return JSON.stringify({ paint, marks }); })()";

static void trace(const char* event) {
    gint64 now = g_get_real_time();
    fprintf(stderr, "quillnest-startup %lld.%03lld %s\n", (long long)(now / 1000), (long long)(now % 1000), event);
    fflush(stderr);
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    GInputStream* stream = g_memory_input_stream_new_from_data(page, (gssize)strlen(page), NULL);
    webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(page), "text/html");
    g_object_unref(stream);
}

static void launching(WebKitWebContext* context, gpointer data) {
    (void)context;
    (void)data;
    trace("web process launching");
}

static gboolean probe_timing(gpointer view);

static void probed(GObject* view, GAsyncResult* result, gpointer data) {
    (void)data;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
    char* text = value != NULL && jsc_value_is_string(value) ? jsc_value_to_string(value) : NULL;
    if (text != NULL && text[0] != '\0') {
        char* line = g_strconcat("page ", text, NULL);
        trace(line);
        g_free(line);
    } else {
        g_timeout_add(5, probe_timing, view);
    }
    g_free(text);
    if (value != NULL) g_object_unref(value);
}

static gboolean probe_timing(gpointer view) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), probe, -1, NULL, NULL, NULL, probed, NULL);
    return G_SOURCE_REMOVE;
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event == WEBKIT_LOAD_COMMITTED) {
        trace("load committed");
        g_timeout_add(5, probe_timing, view);
    }
}

int main(int argc, char** argv) {
    trace("run");
    gtk_init(&argc, &argv);
    trace("gtk initialised");
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(launching), NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://floor/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
