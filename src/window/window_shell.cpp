/*
 * Runs the desktop window: a GTK window holding a WebKit view that loads the embedded page from
 * its own skyvane scheme and carries the page's command calls to the back end. A call arrives as a
 * JSON script message, is checked against the page's address in on_script_message, and is parsed
 * and handed on in take_call. Answers and events may come from any thread; they go through
 * MainQueue onto the main thread, are dropped if the page has since reloaded, and reach the page
 * through __skyvaneDeliver, cut into pieces when longer than a megabyte. File dialogs asked for by
 * workers are posted the same way and waited on through a promise. run must come first: it sets
 * the context, records the main thread, starts GTK, wires the back end and runs the setup hook,
 * which builds the window; the shell also follows the desktop's dark preference.
 */
#include "window/window_shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "window/bridge_script.hpp"
#include "platform/process_restart.hpp"
#include "platform/user_folders.hpp"
#include "app/commands.hpp"
#include "app/page_bridge.hpp"
#include "core/files.hpp"
#include "app/startup.hpp"

namespace skyvane::gtk {
namespace {

constexpr const char* page_scheme = "skyvane";
constexpr const char* page_origin = "skyvane://app";
constexpr const char* page_prefix = "skyvane://app/";
constexpr const char* message_handler = "skyvane";

// A prefix longer than the text compares against the whole text and fails.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The one ordered channel onto the main thread: answers, events and dialog requests run there
// in the order they were posted, whatever thread posted them.
class MainQueue {
public:
    // Queues the item and schedules an idle drain only when none is pending, so a burst of posts
    // from workers costs one main-loop wake-up and runs in the order posted.
    void post(std::function<void()> item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        if (!scheduled_) {
            scheduled_ = true;
            g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
        }
    }

private:
    // Runs on the main loop: takes the whole batch and clears the flag under the lock, then runs
    // the items outside it, so an item that posts again, or a worker posting meanwhile, schedules
    // a fresh drain instead of being lost or blocking on the mutex.
    static gboolean drain(gpointer self_raw) {
        auto* self = static_cast<MainQueue*>(self_raw);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(self->mutex_);
            batch.swap(self->items_);
            self->scheduled_ = false;
        }
        for (auto& item : batch) item();
        return G_SOURCE_REMOVE;
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> items_;
    bool scheduled_ = false;
};

class WindowShell;

// The back end's view of the window: events, file pickers and restarting, each passed to the
// shell.
class WindowHost final : public AppHost {
public:
    explicit WindowHost(WindowShell& shell) : shell_(shell) {}
    bool emit_event(std::string_view name, std::string payload_json) override;
    std::optional<std::filesystem::path> pick_open_file(const std::string& title, const FileFilter& filter) override;
    std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::string& proposed_name,
                                                        const FileFilter& filter) override;
    // Restarts through restart_in_place and returns its text unchanged.
    std::string restart_as(const std::filesystem::path& executable) override { return restart_in_place(executable); }

private:
    WindowShell& shell_;
};

// Carries a file dialog's answer from the main thread back to the worker waiting on its future.
struct DialogRequest {
    std::promise<std::optional<std::filesystem::path>> result;
};

// Both the desktop shell the startup code runs and the application the setup hook builds the
// window through; run_window_app makes one for the process.
class WindowShell final : public DesktopShell, public ShellApp {
public:
    explicit WindowShell(const PageFileTable& pages) : pages_(pages) {}

    // DesktopShell
    Outcome run(const AppContext& context, const SetupHook& setup) override;

    // ShellApp
    Result<std::filesystem::path> documents_dir() override { return resolve_documents_dir(process_environment()); }
    // The data folder under the XDG data home, named by the configuration's identifier; context_
    // must already be set by run.
    Result<std::filesystem::path> app_local_data_dir() override {
        return resolve_app_data_dir(process_environment(), context_->config.identity.identifier);
    }
    // The first Service stored stays; a later one is let go.
    void manage(std::shared_ptr<Service> svc) override {
        if (!backend_.svc) backend_.svc = std::move(svc);
    }
    Outcome build_window(const WindowRecord& record) override;
    // Blocks the calling thread; called on the main thread it would freeze the window for the
    // whole length.
    void pause(std::chrono::milliseconds length) override { std::this_thread::sleep_for(length); }

    // From any thread.
    void post(std::function<void()> item) { queue_.post(std::move(item)); }
    std::optional<std::filesystem::path> file_dialog(bool save, const std::string& title,
                                                     const std::string& proposed_name, const FileFilter& filter);
    // Main thread.
    void deliver(const char* kind, double id, const std::string& name, std::string json_text);
    void call_deliver(const char* kind, double id, GVariant* name, GVariant* text);
    // Bumped on each committed load, so answers to calls from a page that was left can be told
    // apart.
    std::uint64_t page_generation() const { return page_generation_; }

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer request);

    void serve(WebKitURISchemeRequest* request);
    void take_call(const std::string& message);
    void show_dialog(bool save, const std::string& title, const std::string& proposed_name, const FileFilter& filter,
                     std::shared_ptr<DialogRequest> request);

    // Held by reference, so the page table must outlive the shell.
    const PageFileTable& pages_;
    // Null until run sets it; serve, build_window and app_local_data_dir read it.
    const AppContext* context_ = nullptr;
    TaskRuntime runtime_;
    Backend backend_;
    MainQueue queue_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::uint64_t page_generation_ = 0;
    // The thread that called run; file_dialog refuses to wait on it.
    std::thread::id main_thread_;
};

// Events carry the id 0 and go through the main queue like answers, so they reach the page in
// posting order with them; the result is true as soon as the item is queued.
bool WindowHost::emit_event(std::string_view name, std::string payload_json) {
    // The name is copied because the view it came in may be gone by the time the main thread runs
    // the item.
    shell_.post([&shell = shell_, name = std::string(name), payload = std::move(payload_json)]() mutable {
        shell.deliver("event", 0, name, std::move(payload));
    });
    return true;
}

// An open dialog has no proposed name; both pickers block the calling worker until the user
// answers.
std::optional<std::filesystem::path> WindowHost::pick_open_file(const std::string& title, const FileFilter& filter) {
    return shell_.file_dialog(false, title, std::string(), filter);
}

std::optional<std::filesystem::path> WindowHost::pick_save_file(const std::string& title,
                                                                const std::string& proposed_name,
                                                                const FileFilter& filter) {
    return shell_.file_dialog(true, title, proposed_name, filter);
}

// ---- the page's scheme -------------------------------------------------------------------

void WindowShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<WindowShell*>(self)->serve(request);
}

void WindowShell::serve(WebKitURISchemeRequest* request) {
    const char* method_raw = webkit_uri_scheme_request_get_http_method(request);
    // A request that reports no method counts as GET.
    const std::string method = method_raw ? method_raw : "GET";
    std::string key = "/";
    bool our_origin = false;
    if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)) {
        our_origin = g_strcmp0(g_uri_get_host(uri), "app") == 0;
        key = g_uri_get_path(uri);
        g_uri_unref(uri);
    }
    if (key.empty() || key == "/") key = "/index.html";

    int status = 200;
    const char* reason = "OK";
    std::string body;
    std::string content_type = "text/plain; charset=utf-8";
    const PageFile* file = our_origin ? find_page_file(pages_, key) : nullptr;
    if (method != "GET" && method != "HEAD") {
        status = 405;
        reason = "Method Not Allowed";
    } else if (!file) {
        status = 404;
        reason = "Not Found";
    } else if (auto bytes = decompress_page_file(*file); !bytes) {
        status = 500;
        reason = "Internal Server Error";
        body = bytes.error();
    } else {
        content_type = std::string(content_type_for(key));
        // HEAD gets the status and content type but an empty body, so its stream and length are
        // both zero.
        if (method == "GET") body = std::move(bytes).value();
    }

    // g_bytes_new copies the body, so the response does not depend on the local string after this
    // method returns.
    GBytes* data = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    // WebKit's content type takes the bare MIME type: text/plain; charset=utf-8 becomes
    // text/plain, while the Content-Type header below keeps the charset.
    const std::string mime = content_type.substr(0, content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    // Every response, errors included, carries the configured page policy and no-store, so the
    // page is read fresh from the embedded table each time.
    soup_message_headers_append(headers, "Content-Security-Policy", context_->page_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

// ---- the bridge ------------------------------------------------------------------------------

void WindowShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_raw) {
    auto* self = static_cast<WindowShell*>(self_raw);
    // Calls count only from our own page in the window's main frame.
    if (!self->view_) return;
    // The check uses the view's current address, so once on_destroy has cleared view_, or the view
    // has left the page, messages are ignored.
    const char* page_uri = webkit_web_view_get_uri(self->view_);
    if (!page_uri || !starts_with(page_uri, page_prefix)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The transport posts strings only; any other value is dropped without an answer.
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    g_free(text);
    self->take_call(message);
}

// Turns a page message into a command call. Bad JSON, a non-object, an id that is not an unsigned
// integer, or a cmd that is not a string drops the message with no answer at all.
void WindowShell::take_call(const std::string& message) {
    // Parsing without exceptions: bad text yields a discarded value, which fails the object check.
    const auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object()) return;
    const auto id = parsed.find("id");
    const auto cmd = parsed.find("cmd");
    if (id == parsed.end() || !id->is_number_unsigned() || cmd == parsed.end() || !cmd->is_string()) return;
    // The id goes back to the page as a double, JavaScript's number type.
    const double call_id = static_cast<double>(id->get<std::uint64_t>());

    CommandCall call;
    call.name = cmd->get<std::string>();
    const auto args = parsed.find("args");
    // Missing or null args become an empty object; any other value, arrays included, passes
    // through as given.
    call.args = args == parsed.end() || args->is_null() ? nlohmann::json::object() : *args;
    // May be called from any worker thread: the answer moves onto the main queue, where the
    // generation captured now is compared with the current one.
    call.answer = [this, call_id, generation = page_generation_](bool resolved, std::string json_value) {
        post([this, call_id, generation, resolved, value = std::move(json_value)]() mutable {
            // An answer for a page that has since been left is dropped.
            if (generation == page_generation_) deliver(resolved ? "resolve" : "reject", call_id, {}, std::move(value));
        });
    };
    dispatch_or_reject(backend_, std::move(call));
}

namespace {

// The text as a GVariant string. Valid UTF-8 (the back end's JSON always is) is handed over
// without a copy: the variant keeps the string until WebKit has read it. Anything else goes
// through g_utf8_make_valid.
GVariant* string_variant(std::string text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        // g_utf8_make_valid returns a fresh nul-terminated copy with bad sequences replaced, which
        // the variant takes over.
        return g_variant_new_take_string(valid);
    }
    // Valid text is moved to the heap so the variant can point at its bytes; the destroy notify
    // deletes it when the variant's last reference goes. For "abc" the variant covers 4 bytes.
    auto* owned = new std::string(std::move(text));
    // The serialised form of a string is its bytes and the one nul that ends them.
    return g_variant_new_from_data(G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
                                   [](gpointer held) { delete static_cast<std::string*>(held); }, owned);
}

// A text longer than this goes to the page in pieces of about this size. WebKit copies what it
// hands the page several times over, into fresh memory each time, in the window's process and in
// the page's; pieces of a megabyte go through memory that is used again from one piece to the
// next, where a reply of tens of megabytes in one piece takes all of it fresh.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;

// The buffer each piece is copied into for its call: one, used again as soon as WebKit has let go
// of the piece before (it reads a call's arguments before the call returns); a piece still held
// gets a buffer of its own, freed when WebKit lets go of it. Main thread only.
struct PieceBuffer {
    std::string bytes;
    // True while a variant WebKit still holds points at these bytes.
    bool held = false;
};
// Allocated once and never destroyed, not even at exit; the release callback tells it apart from
// extra buffers by its address.
PieceBuffer& reusable_piece_buffer() {
    static PieceBuffer* const buffer = new PieceBuffer();
    return *buffer;
}

// Copies the piece into the shared buffer when it is free, else into a fresh one, and marks it
// held until WebKit releases the variant. A text sent as three pieces, each released before the
// next call, uses the one buffer three times; a piece still held when the next arrives sends that
// next one to a new buffer.
GVariant* piece_variant(std::string_view piece) {
    PieceBuffer* buffer = &reusable_piece_buffer();
    if (buffer->held) buffer = new PieceBuffer();
    buffer->bytes.assign(piece);
    buffer->held = true;
    return g_variant_new_from_data(G_VARIANT_TYPE_STRING, buffer->bytes.c_str(), buffer->bytes.size() + 1, TRUE,
                                   [](gpointer raw) {
                                       auto* released = static_cast<PieceBuffer*>(raw);
                                       released->held = false;
                                       // Only extra buffers are deleted; the shared one is just
                                       // marked free for the next piece.
                                       if (released != &reusable_piece_buffer()) delete released;
                                   },
                                   buffer);
}

}  // namespace

// Calls window.__skyvaneDeliver in the page with the four values passed as named arguments in an
// a{sv} dictionary, so the text never becomes part of the script source; the floating name and
// text variants are taken over by the builder.
void WindowShell::call_deliver(const char* kind, double id, GVariant* name, GVariant* text) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(kind));
    // The id travels as a double, 0 for events.
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(id));
    g_variant_builder_add(&args, "{sv}", "name", name);
    g_variant_builder_add(&args, "{sv}", "text", text);
    // The call reads the arguments but takes no reference of its own: ours is released after it.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    static constexpr const char body[] = "window.__skyvaneDeliver(kind, id, name, text);";
    // The call is not awaited: the completion only releases the result and any error, and nothing
    // is reported back to the caller.
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);  // a page without the bridge (or gone) drops it
        },
        nullptr);
    g_variant_unref(arguments);
}

// Sends one answer or event to the page on the main thread, doing nothing once the view is gone.
// Up to 1 MiB, or any text that is not valid UTF-8, goes in one call; invalid text is repaired
// whole by string_variant instead of being cut.
void WindowShell::deliver(const char* kind, double id, const std::string& name, std::string json_text) {
    if (!view_) return;
    if (json_text.size() <= piece_bytes ||
        !g_utf8_validate(json_text.data(), static_cast<gssize>(json_text.size()), nullptr)) {
        call_deliver(kind, id, string_variant(name), string_variant(std::move(json_text)));
        return;
    }
    // Every piece but the last goes as a "part"; the page joins them when the last arrives.
    std::size_t at = 0;
    // page_text_cuts gives the end offset of each piece; the one ending at the text's size is the
    // last. If a 2.5 MiB reply were cut at 1 MiB and 2 MiB, the page would get two part calls and
    // then one with the real kind and name, all under the same id, and join the three before
    // parsing.
    for (const std::size_t end : page_text_cuts(json_text, piece_bytes)) {
        const bool last = end == json_text.size();
        // Only the last piece carries the name; for part pieces the transport keeps just the text.
        call_deliver(last ? kind : "part", id, string_variant(last ? name : std::string()),
                     piece_variant(std::string_view(json_text).substr(at, end - at)));
        at = end;
    }
}

// ---- navigation ------------------------------------------------------------------------------

gboolean WindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
    // Requests to open a new window are refused outright; the application has one window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !starts_with(uri, page_prefix)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void WindowShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // Counted at commit, when the new document replaces the old one, so answers queued for calls
    // made before it are dropped from then on.
    if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<WindowShell*>(self)->page_generation_;
}

// The menu a web view offers on a right click is a browser's (Back, Forward, Stop, Reload, links,
// images); an application window has none of that. A text field keeps what editing needs; anywhere
// else there is no menu.
bool editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

// Returning TRUE shows no menu: always outside text fields, and inside them when no editing item
// is left.
gboolean WindowShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                      gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    // Keep the editing items, with a separator only between two of them.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool kept_item = false;
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* node = items; node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (webkit_context_menu_item_is_separator(item)) {
            // A separator is dropped when nothing is kept yet or one is already pending; otherwise
            // it waits for a following kept item. Example: Cut, separator, Reload, separator,
            // Paste leaves Cut, separator, Paste.
            if (pending_separator || !kept_item) {
                webkit_context_menu_remove(menu, item);
            } else {
                pending_separator = item;
            }
        } else if (editing_action(webkit_context_menu_item_get_stock_action(item))) {
            kept_item = true;
            pending_separator = nullptr;
        } else {
            webkit_context_menu_remove(menu, item);
        }
    }
    // A separator with no kept item after it would end the menu.
    if (pending_separator) webkit_context_menu_remove(menu, pending_separator);
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;
}

// Clearing view_ and window_ turns later deliveries and script messages into no-ops and lets
// dialogs open without a parent; quitting the loop lets run return.
void WindowShell::on_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<WindowShell*>(self);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    gtk_main_quit();
}

// ---- the window ------------------------------------------------------------------------------

Outcome WindowShell::build_window(const WindowRecord& record) {
    // Builds the window from its configuration record, first making sure the web view's data
    // folder exists, is a folder, and can be read, written and entered, failing with a message
    // that names the folder otherwise.
    std::filesystem::path data_dir;
    if (record.data_directory) {
        data_dir = *record.data_directory;
    } else {
        auto app_dir = app_local_data_dir();
        if (!app_dir) return fail(std::move(app_dir).take_error());
        // Without a configured folder the web view keeps its data in webview under the
        // application's data folder, for example ~/.local/share/<identifier>/webview when
        // XDG_DATA_HOME is unset.
        data_dir = *app_dir / "webview";
    }
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return fail("Could not create " + data_dir.string() + ": " + os_error_text(ec.value()));
    if (!std::filesystem::is_directory(data_dir, ec))
        return fail("The web view's data folder " + data_dir.string() + " is not a folder.");
    // access checks the real user's read, write and search permission on the folder.
    if (::access(data_dir.c_str(), R_OK | W_OK | X_OK) != 0)
        return fail("The web view cannot use its data folder " + data_dir.string() + ": " + os_error_text(errno));

    const std::string data_text = data_dir.string();
    // The cache lives inside the data folder, as its cache subfolder.
    const std::string cache_text = (data_dir / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_text.c_str(), "base-cache-directory", cache_text.c_str(), nullptr);
    // The page's process gives back what it no longer uses once it holds more than the page needs
    // with the largest flight open (about 45 MB): opening a long flight leaves tens of megabytes
    // of garbage (the reply's text, the parsed samples) that the engine would otherwise keep until
    // the system runs short. Looked at every second; the process is never stopped for its size.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 120);           // MB
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.4); // from 48 MB: caches, garbage
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);       // from 60 MB: all it can
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 1);
    auto* web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // The context holds its own reference to the data manager, so this one is dropped.
    g_object_unref(data);
    // The shell is the scheme handler's data with no destroy notify; run_window_app never frees
    // it, so it outlives the context.
    webkit_web_context_register_uri_scheme(web_context, page_scheme, &WindowShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const gchar* const allow[] = {"skyvane://app/*", nullptr};
    const std::string bridge = page_bridge_script(bridge_transport);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The detail skyvane in the signal name matches message_handler, the channel the transport
    // script posts to.
    g_signal_connect(content, "script-message-received::skyvane", G_CALLBACK(&WindowShell::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, message_handler);

    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    constexpr bool debug_build = false;
#else
    constexpr bool debug_build = true;
#endif
    // Developer tools follow the record when it sets them, else they are on in debug builds and
    // off in release builds.
    webkit_settings_set_enable_developer_extras(settings, record.devtools.value_or(debug_build));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // The page is light (text, forms, small SVG charts): software rendering draws it at once,
    // where bringing up GL compositing costs the first paint hundreds of milliseconds.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    // Context, content manager and settings were construction properties of the view, which keeps
    // its own references, so these are dropped.
    g_object_unref(web_context);
    g_object_unref(content);
    g_object_unref(settings);
    // From here on deliver and on_script_message act; before it they return early.
    view_ = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&WindowShell::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&WindowShell::on_load_changed), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(&WindowShell::on_context_menu), this);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = window;
    gtk_widget_set_name(window, record.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), record.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), record.width, record.height);
    GdkGeometry hints{};
    hints.min_width = record.min_width;
    hints.min_height = record.min_height;
    // Only a minimum size is hinted; there is no maximum.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), record.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), record.decorations);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), record.focus);
    // The icon is decoded from PNG bytes; a failed write still closes the loader before it is
    // freed, and any failure leaves the default icon.
    if (context_->window_icon_png) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const auto& png = *context_->window_icon_png;
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The pixbuf belongs to the loader; the window keeps its own reference.
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window), icon);
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(&WindowShell::on_destroy), this);
    if (record.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (record.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));

    const std::string address = std::string(page_origin) + "/" + record.url;
    webkit_web_view_load_uri(view_, address.c_str());
    // A window configured as hidden is built and loads its page but is not shown.
    if (record.visible) gtk_widget_show_all(window);
    return {};
}

// ---- file dialogs ----------------------------------------------------------------------------

std::optional<std::filesystem::path> WindowShell::file_dialog(bool save, const std::string& title,
                                                              const std::string& proposed_name,
                                                              const FileFilter& filter) {
    // The dialog runs on the main thread while the body that asked waits.
    if (std::this_thread::get_id() == main_thread_) return std::nullopt;
    // On the main thread the answer is nullopt at once, since blocking there would keep the loop
    // from ever showing the dialog. From a worker, the request goes through the main queue and the
    // worker waits here until on_dialog_response fills the promise.
    auto request = std::make_shared<DialogRequest>();
    auto answer = request->result.get_future();
    post([this, save, title, proposed_name, filter, request] {
        show_dialog(save, title, proposed_name, filter, request);
    });
    return answer.get();
}

namespace {

// "*.[cC][sS][vV]": the extension in either case.
std::string pattern_for(const std::string& extension) {
    // The dot is added here, so the extension comes without it; characters without case stay as
    // they are, so mp4 gives *.[mM][pP]4.
    std::string pattern = "*.";
    for (const char c : extension) {
        const char lower = static_cast<char>(g_ascii_tolower(c));
        const char upper = static_cast<char>(g_ascii_toupper(c));
        if (lower != upper)
            pattern += std::string("[") + lower + upper + "]";
        else
            pattern += c;
    }
    return pattern;
}

}  // namespace

void WindowShell::show_dialog(bool save, const std::string& title, const std::string& proposed_name,
                              const FileFilter& filter, std::shared_ptr<DialogRequest> request) {
    // Parented to the window while it exists; after on_destroy the dialog opens on its own.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                    save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) {
        // A save dialog asks before overwriting and starts with the proposed name.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
    }
    // Without extensions no filter is added and every file is listed.
    if (!filter.extensions.empty()) {
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(file_filter, pattern_for(extension).c_str());
        gtk_file_chooser_add_filter(chooser, file_filter);  // takes the filter
    }
    // The request rides on the signal as a heap shared_ptr, deleted in on_dialog_response.
    g_signal_connect(dialog, "response", G_CALLBACK(&WindowShell::on_dialog_response),
                     new std::shared_ptr<DialogRequest>(std::move(request)));
    // Returns at once; the answer comes later through the response signal.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Fills the waiting worker's promise: a path only on ACCEPT, nullopt on cancel or close; then
// frees the request holder and the dialog.
void WindowShell::on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer raw) {
    auto* request = static_cast<std::shared_ptr<DialogRequest>*>(raw);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Only local files: a location without a local path counts as no choice.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    (*request)->result.set_value(std::move(chosen));
    delete request;
    // The native dialog is not a widget; this drops the reference gtk_file_chooser_native_new
    // returned.
    g_object_unref(dialog);
}

// ---- the desktop's light or dark preference ------------------------------------------------

void apply_color_scheme(GVariant* value) {
    // org.freedesktop.appearance color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        // Takes ownership of value: any number of variant layers are unwrapped, each outer one
        // released.
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        // Only 1 turns the dark theme on; 0 and 2 both turn it off, leaving the GTK theme's light
        // look.
        const bool dark = g_variant_get_uint32(value) == 1;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    }
    if (value) g_variant_unref(value);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The two strings are borrowed from parameters; the value is a new reference, passed to
    // apply_color_scheme or released here.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0)
        apply_color_scheme(value);
    else if (value)
        g_variant_unref(value);
}

// Reads the portal's color-scheme once at start and follows its SettingChanged signal after, both
// asynchronously, so startup never waits on D-Bus.
void follow_desktop_color_scheme() {
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* res, gpointer) {
            GDBusConnection* bus = g_bus_get_finish(res, nullptr);
            if (!bus) return;  // no session bus: the GTK theme alone decides
            // Subscribed before the read, so a change made after the read's reply is still seen.
            g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                               "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
            // With NO_AUTO_START and a 2000 ms timeout, where no portal is running the read fails
            // and the theme stays as GTK set it.
            g_dbus_connection_call(
                bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.Settings", "Read",
                g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
                [](GObject* source, GAsyncResult* call_res, gpointer) {
                    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), call_res, nullptr);
                    if (!reply) return;
                    GVariant* value = nullptr;
                    // The value comes out of the reply as a new reference, which
                    // apply_color_scheme releases.
                    g_variant_get(reply, "(v)", &value);
                    g_variant_unref(reply);
                    apply_color_scheme(value);
                },
                nullptr);
            // The connection stays for the life of the process, for the change signal.
        },
        nullptr);
}

// ---- running ---------------------------------------------------------------------------------

struct ReadyCall {
    // What the startup idle callback needs; it lives on run's stack, which stays alive for the
    // whole of gtk_main.
    WindowShell* shell;
    const SetupHook* setup;
};

// Sets context_ and the main thread before anything reads them, fails without a display, wires the
// back end to this window, then runs the setup hook as the loop's first idle callback and stays in
// gtk_main until the window is destroyed or setup fails.
Outcome WindowShell::run(const AppContext& context, const SetupHook& setup) {
    context_ = &context;
    main_thread_ = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return fail(std::string("failed to initialize GTK: cannot open display ") + (display ? display : ""));
    }
    backend_.app = std::make_shared<WindowHost>(*this);
    backend_.runtime = &runtime_;
    follow_desktop_color_scheme();

    ReadyCall ready{this, &setup};
    // High priority puts setup ahead of default-priority idles such as queued deliveries.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer raw) -> gboolean {
            auto* call = static_cast<ReadyCall*>(raw);
            // A failed setup quits the loop, so run returns without a window.
            if (!(*call->setup)(*call->shell)) gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &ready, nullptr);
    gtk_main();
    return {};
}

}  // namespace

// The program and application names are set before GTK starts, so the desktop sees them from the
// first window.
int run_window_app(const PageFileTable& pages) {
    g_set_prgname("com.tarnwick.skyvane");
    g_set_application_name("Skyvane");
    // The shell lives until the process ends: commands still running when the window closes
    // are cut off with the process, not waited for.
    auto* shell = new WindowShell(pages);
    return run(*shell, pages, std::cerr);
}

}  // namespace skyvane::gtk
