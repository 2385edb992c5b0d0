// Runs one backend command by name, as the page would call it:
//   quillnest-invoke <command> ['<json object>']   (the object from standard input when omitted)
// Prints the JSON result on standard output, or the rejection text on
// standard error with exit status 1.
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "json/json.hpp"
#include "kept/disk_exports.hpp"
#include "log/program.hpp"
#include "platform/folders_xdg.hpp"
#include "platform/notifier_libnotify.hpp"
#include "platform/opener_gio.hpp"
#if __has_include("platform/credential_store_secret.hpp")
#include "platform/credential_store_secret.hpp"
#define QUILLNEST_HAVE_SECRET 1
#else
#include "platform/fakes.hpp"
#endif

namespace {

int usage() {
    std::cerr << "usage: quillnest-invoke <command> ['<json object of arguments>']\n";
    return 2;
}

// A rejection is a JSON string; show its text, or the JSON as it came.
void print_rejection(const std::string& json_text) {
    auto v = quillnest::json::parse(json_text);
    if (v && v->is_string())
        std::cerr << v->get<std::string>() << "\n";
    else
        std::cerr << json_text << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillnest;
    if (argc < 2 || argc > 3) return usage();
    const std::string name = argv[1];
    std::string text;
    if (argc == 3) {
        text = argv[2];
    } else {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    auto args = json::parse(text);
    if (!args) {
        std::cerr << "arguments are not JSON: " << args.error().display() << "\n";
        return 2;
    }

    platform::XdgFolders folders;
    // The window's logging; without a log folder its lines go to standard
    // error, so standard output carries only the result.
    std::optional<log::Guard> log_guard = log::install_program_logging(folders.log_dir(), log::Console::Stderr);
    platform::LibnotifyNotifier notifier;
    platform::GioOpener opener;
#ifdef QUILLNEST_HAVE_SECRET
    platform::SecretCredentialStore credentials;
#else
    platform::FakeCredentialStore credentials;
#endif
    core::call::Services services{credentials, folders, notifier, opener};
    services.kept_exports = kept::disk_exports::open_store(folders);

    auto promise = std::make_shared<std::promise<core::call::Answer>>();
    auto answer = promise->get_future();
    // The text as the window hands it on, so that arguments are read alike.
    if (!app::invoke_handler_text(services, name, text,
                                  [promise](core::call::Answer a) { promise->set_value(std::move(a)); })) {
        std::cerr << app::not_found_text(name) << "\n";
        return 1;
    }
    core::call::Answer a = answer.get();
    if (!a.ok) {
        print_rejection(a.json);
        return 1;
    }
    std::cout << a.json << "\n";
    return 0;
}
