// Scripts put into the page at document start, before its own scripts run.
#pragma once

#include <string>
#include <string_view>

namespace quillnest::shell {

// The name of the script message handler the bridge listens on.
inline constexpr std::string_view message_handler = "quillnest";

// Gives the page window.__QUILLNEST__.invoke(name, args): a promise that
// resolves with the result or rejects with the error value; and
// invokeText(name, argsText), the same call with its arguments as the JSON
// text of an object, resolving with the answer's text ("1" or "0", then the
// value's JSON). Every message carries `token`, which only this script knows.
std::string bridge_script(std::string_view token);

// Clicks on links with target "_blank" (or Ctrl/Shift held) to http, https,
// mailto and tel addresses go to the opener instead of the web view.
std::string_view opener_script();

// window.alert returns at once; window.confirm is refused and answers false.
std::string_view dialog_script();

// window.Notification served by desktop notifications.
std::string_view notification_script();

}  // namespace quillnest::shell
