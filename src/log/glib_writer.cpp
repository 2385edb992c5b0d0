/*
 * Sends GLib's log messages into the program's own log. route_glib_messages installs write_message
 * as GLib's writer; from then on a message has its text and domain picked out of its fields, is
 * given a level and a target, and becomes an event if that pair is enabled.
 */
#include "log/glib_writer.hpp"

#include <cstring>
#include <mutex>

#include <glib.h>

#include "log/log.hpp"

namespace quillnest::log {
namespace {

Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    return Level::Debug;
}

// A negative length marks nul-terminated text; otherwise the value is counted bytes that may lack
// a terminator.
std::string_view field_text(const GLogField& f) {
    if (f.value == nullptr) return {};
    const char* text = static_cast<const char*>(f.value);
    return f.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(f.length));
}

GLogWriterOutput write_message(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
    std::string_view message, domain;
    for (gsize i = 0; i < n_fields; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
        else if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    }
    const Level level = level_of(flags);
    const std::string target = glib_target(domain);
    if (enabled(level, target)) {
        Fields extra;
        // Critical and error messages share Level::Error, and this field tells them apart.
        if (flags & G_LOG_LEVEL_CRITICAL) extra.push_back(field("glib_level", "critical"));
        event(level, target, message, std::move(extra));
    }
    // GLib aborts after a fatal message; its reason must reach a terminal too.
    if (flags & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) g_log_writer_standard_streams(flags, fields, n_fields, nullptr);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string glib_target(std::string_view domain) {
    if (domain.empty()) return "glib";
    std::string t(domain);
    for (char& c : t) {
        // The result is one segment that a filter directive can name: `Foo.Bar` becomes `Foo_Bar`,
        // and `a::b` becomes `a__b`.
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!word) c = '_';
    }
    return t;
}

void route_glib_messages() {
    // GLib lets a program set its writer function only once, so repeated calls must not reach it.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(&write_message, nullptr, nullptr); });
}

}  // namespace quillnest::log
