// Routes what GLib and the libraries built on it (GTK, WebKitGTK, libsecret)
// log into this program's logging, under the message's log domain as target
// ("Gtk", "GLib-GIO", "libsecret"; "glib" without a domain).
#pragma once

#include <string>
#include <string_view>

namespace quillnest::log {

// Installs the GLib log writer; later calls do nothing. Fatal messages are
// also written to standard error, since the process ends right after them.
void route_glib_messages();

// The target of a GLib log domain.
std::string glib_target(std::string_view domain);

}  // namespace quillnest::log
