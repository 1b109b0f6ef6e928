#include "lib/webview/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/bridge.h"
#include "lib/single_instance.h"
#include "lib/window_state.h"
#include "model/log.h"
#include "survane/version.h"

namespace lib::webview {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::lib::webview";

std::thread::id main_thread;

bool on_main_thread() { return std::this_thread::get_id() == main_thread; }

// Runs `fn` on the main loop; from the main thread it still waits for the
// next turn, so callers never re-enter the toolkit.
void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class MainWindow final : public Window {
 public:
  explicit MainWindow(GtkWindow* window, GtkWidget* view) : window_(window), view_(view) {}

  std::expected<void, std::string> unminimize() override {
    gtk_window_deiconify(window_);
    return {};
  }
  std::expected<void, std::string> show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  // gtk_window_present asks the window manager for focus and cannot report a
  // refusal (Xvfb without a window manager gives none); the request made is
  // the success.
  std::expected<void, std::string> set_focus() override {
    gtk_window_present(window_);
    gtk_widget_grab_focus(view_);
    return {};
  }

 private:
  GtkWindow* window_;
  GtkWidget* view_;
};

class GtkShell final : public ShellHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    // JavaScript strings are made from UTF-8 here; the core's JSON writer
    // writes nothing else. Whether the text is JSON is JSON.parse's
    // concern, in the page.
    if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
      model::log::warn(LOG_TARGET, "event {} dropped: its payload is not UTF-8 text", event);
      return;
    }
    if (events.push(event, std::move(payload))) post_to_main([this] { deliver(); });
  }

  // On the main thread: answers the page's waiting request for the next
  // event (bridge::EVENT_PULL_SCRIPT) with the oldest waiting one, as the
  // bytes "NAME\nPAYLOAD". The payload's string is handed to WebKit as it is,
  // without a copy and without a script engine value in this process:
  // values made in the context of a held script-message reply were found
  // serialised after WebKit had let that context go, which crashed the
  // process inside JavaScriptCore.
  void deliver() {
    if (pull == nullptr) return;
    auto next = events.next();
    if (!next.has_value()) return;
    WebKitURISchemeRequest* request = std::exchange(pull, nullptr);
    next->name.push_back('\n');
    GInputStream* body = g_memory_input_stream_new();
    const auto size = static_cast<gint64>(next->name.size() + next->payload.size());
    for (std::string* part : {new std::string(std::move(next->name)), new std::string(std::move(next->payload))}) {
      GBytes* bytes = g_bytes_new_with_free_func(part->data(), part->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, part);
      g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(body), bytes);
      g_bytes_unref(bytes);
    }
    finish_event_request(request, body, size, 200);
    g_object_unref(body);
    g_object_unref(request);
  }

  // The page asks for the next event; a request still held (a page that
  // was replaced) is answered with 204 first, which ends its loop.
  void take_pull(WebKitURISchemeRequest* request) {
    drop_pull();
    pull = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    events.ready();
    deliver();
  }

  // Answers a held request with 204 (its page is gone or replaced).
  void drop_pull() {
    if (pull == nullptr) return;
    WebKitURISchemeRequest* old = std::exchange(pull, nullptr);
    GInputStream* empty = g_memory_input_stream_new();
    finish_event_request(old, empty, 0, 204);
    g_object_unref(empty);
    g_object_unref(old);
  }

  static void finish_event_request(WebKitURISchemeRequest* request, GInputStream* body, gint64 size, guint status) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, size);
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  void request_exit(int code) override {
    exit_code.store(code);
    post_to_main([this] {
      if (loop_running) {
        loop_running = false;
        gtk_main_quit();
      }
    });
  }

  Window* get_window(std::string_view label) override {
    if (label != MAIN_WINDOW_LABEL || window == nullptr || !main_window) return nullptr;
    return main_window.get();
  }

  GtkWidget* window = nullptr;  // cleared by GTK's weak pointer on destroy
  GtkWidget* view = nullptr;
  std::unique_ptr<MainWindow> main_window;
  std::unique_ptr<CommandHandler> handler;
  std::span<const assets::Asset> assets;
  WindowState state;
  bool state_known = false;
  bool loop_running = false;
  std::atomic<int> exit_code{EXIT_OK};
  InstanceListener instance;
  // Events not yet handed to the page; the page holds a request (pull)
  // whenever the queue counts it ready.
  bridge::EventQueue events;
  // The page's request for the next event (main thread only).
  WebKitURISchemeRequest* pull = nullptr;
  // The pause before the page is loaded again after its web process ended.
  bridge::ReloadPause reload_pause;
};

// --- embedded assets on the custom scheme ---------------------------------

bool from_own_page(GtkShell& shell, WebKitURISchemeRequest* request);
void serve_command(GtkShell& shell, WebKitURISchemeRequest* request);

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  if (raw_path != nullptr && uri != nullptr && bridge::is_own_origin(uri) && raw_path == bridge::COMMAND_PATH) {
    serve_command(*shell, request);
    return;
  }
  if (raw_path != nullptr && bridge::is_event_request(raw_path)) {
    // Only the application's own page gets events.
    if (uri != nullptr && bridge::is_own_origin(uri) && from_own_page(*shell, request)) {
      shell->take_pull(request);
      return;
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                        "events are only sent to the application's page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string_view path = assets::request_path(raw_path != nullptr ? raw_path : "");
  const assets::Asset* asset = (uri != nullptr && bridge::is_own_origin(uri)) ? assets::find(shell->assets, path)
                                                                              : nullptr;
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %.*s", static_cast<int>(path.size()),
                                path.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto content = assets::decompress(*asset);
  if (!content.has_value()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, content.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes_owner = new std::vector<std::uint8_t>(std::move(*content));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream,
                                                                     static_cast<gint64>(g_bytes_get_size(bytes)));
  // Text is UTF-8 (the page's build writes nothing else); saying so keeps a
  // classic script or style sheet from being read as Latin-1.
  const std::string mime(asset->mime);
  const bool text = mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml";
  const std::string content_type = text ? mime + "; charset=utf-8" : mime;
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- commands from the page -----------------------------------------------

// Answers a command request: 200 with the result's JSON, or
// bridge::COMMAND_REJECTED with the error text.
void finish_command(WebKitURISchemeRequest* request, const CommandResult& result) {
  auto* text = new std::string(result.has_value() ? *result : result.error());
  const bool ok = result.has_value();
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  const char* type = ok ? "application/json; charset=utf-8" : "text/plain; charset=utf-8";
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, ok ? 200 : bridge::COMMAND_REJECTED, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
  g_bytes_unref(bytes);
}

// The message's bytes, at most bridge::COMMAND_MAX_BYTES.
std::expected<std::string, std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return std::unexpected(std::string("invalid command message: no body"));
  std::string out;
  char chunk[64 * 1024];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) {
      std::string why = error != nullptr ? error->message : "read failed";
      if (error != nullptr) g_error_free(error);
      g_object_unref(body);
      return std::unexpected("invalid command message: " + why);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > bridge::COMMAND_MAX_BYTES) {
      g_object_unref(body);
      return std::unexpected(std::string("invalid command message: too large"));
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(body);
  return out;
}

// Whether a request on the scheme comes from the application's page: the
// main view shows the application's own page and the request is the
// view's. (WebKit does not say which frame asked; the navigation policy
// keeps every frame on the application's own origin.)
bool from_own_page(GtkShell& shell, WebKitURISchemeRequest* request) {
  const char* view_uri = shell.view != nullptr ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(shell.view)) : nullptr;
  return view_uri != nullptr && bridge::is_own_origin(view_uri) &&
         webkit_uri_scheme_request_get_web_view(request) == WEBKIT_WEB_VIEW(shell.view);
}

void serve_command(GtkShell& shell, WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::strcmp(method, "POST") != 0 || !from_own_page(shell, request)) {
    model::log::warn(LOG_TARGET, "command message from a foreign page refused");
    finish_command(request, std::unexpected(std::string("commands are only accepted from the application's page")));
    return;
  }
  auto json = read_body(request);
  auto message = json.has_value() ? bridge::parse_message(*json) : std::unexpected(json.error());
  if (!message.has_value()) {
    finish_command(request, std::unexpected(message.error()));
    return;
  }
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  Reply done = [held](CommandResult result) {
    auto finish = [held](const CommandResult& r) {
      finish_command(held, r);
      g_object_unref(held);
    };
    if (on_main_thread()) {
      finish(result);
    } else {
      post_to_main([finish, result = std::move(result)] { finish(result); });
    }
  };
  invoke(*shell.handler, message->command, message->args_json, std::move(done));
}

// --- navigation -----------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The policy cannot tell the main frame from a subframe here, so both
  // get the subframe rule; the command bridge checks the main document.
  if (uri != nullptr && bridge::navigation_allowed(uri, false)) return FALSE;
  model::log::warn(LOG_TARGET, "navigation to {} refused", uri != nullptr ? uri : "(none)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// --- window ---------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (shell->main_window) handle_window_event(*shell, *shell->main_window, WindowEvent::close_requested);
  return FALSE;  // the close is not prevented
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (!gtk_widget_get_visible(widget) || shell->state.maximized || shell->state.fullscreen) return FALSE;
  gtk_window_get_size(GTK_WINDOW(widget), &shell->state.width, &shell->state.height);
  gtk_window_get_position(GTK_WINDOW(widget), &shell->state.x, &shell->state.y);
  shell->state_known = true;
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  shell->state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  shell->state_known = true;
  return FALSE;
}

// The standard keys of a desktop application; editing keys (copy, paste,
// select all, undo) are the web view's own.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  GtkWidget* widget = shell->window;
  if (widget == nullptr) return FALSE;
  const guint mods = event->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (mods == static_cast<guint>(GDK_CONTROL_MASK) && key == GDK_KEY_q) {
    shell->request_exit(EXIT_OK);
    return TRUE;
  }
  if (mods == static_cast<guint>(GDK_CONTROL_MASK) && key == GDK_KEY_w) {
    if (shell->main_window) handle_window_event(*shell, *shell->main_window, WindowEvent::close_requested);
    return TRUE;
  }
  if (mods == 0 && event->keyval == GDK_KEY_F11) {
    if (shell->state.fullscreen)
      gtk_window_unfullscreen(GTK_WINDOW(widget));
    else
      gtk_window_fullscreen(GTK_WINDOW(widget));
    return TRUE;
  }
  return FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) { static_cast<GtkShell*>(data)->request_exit(EXIT_OK); }

// The web process ended under the page (a crash, its memory limit, the
// system's OOM killer): the page is loaded again, reads its lists and
// subscribes as at start, while discovery and the monitor go on. A web
// process that ends again soon after is given a growing pause first, so a
// page that cannot start does not spin.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                         : "it was ended";
  shell->drop_pull();
  const auto now = std::chrono::steady_clock::now();
  const auto pause = shell->reload_pause.next(now);
  model::log::warn(LOG_TARGET, "the web process ended ({}); loading the page again in {} ms", why, pause.count());
  g_timeout_add(
      static_cast<guint>(pause.count()),
      [](gpointer d) -> gboolean {
        auto* s = static_cast<GtkShell*>(d);
        if (s->view != nullptr) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(s->view), bridge::start_uri().c_str());
        return G_SOURCE_REMOVE;
      },
      shell);
}

std::vector<Rect> monitor_rects() {
  std::vector<Rect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    out.push_back(Rect{g.x, g.y, g.width, g.height});
  }
  return out;
}

// --- automation (WebKitWebDriver) -----------------------------------------

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  return shell->view != nullptr ? WEBKIT_WEB_VIEW(shell->view) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(PACKAGE_NAME).c_str());
  webkit_application_info_set_version(info, survane::VERSION_MAJOR, survane::VERSION_MINOR, survane::VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

// A terminal's Ctrl+C or the SIGTERM of a logout ends the application as a
// close does, so the window state is kept and the socket file removed.
gboolean on_signal(gpointer data) {
  static_cast<GtkShell*>(data)->request_exit(EXIT_OK);
  return G_SOURCE_CONTINUE;
}

gboolean on_second_launch(gint, GIOCondition, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (auto launch = shell->instance.accept_launch(); launch.has_value())
    handle_second_instance(*shell, launch->args, launch->cwd);
  return G_SOURCE_CONTINUE;
}

void build_window(GtkShell& shell, bool automation) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, std::string(bridge::SCHEME).c_str(), serve_asset, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(bridge::SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(bridge::SCHEME).c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* pull_loop = webkit_user_script_new(std::string(bridge::BRIDGE_SCRIPT).c_str(),
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, pull_loop);
  webkit_user_script_unref(pull_loop);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The page is flat 2D (lists, small meter canvases), so WebKit paints it
  // on the CPU, only what changed. Composited through GL it cost most of a
  // core while the meters ran where GL is Mesa's software renderer (no GPU),
  // against a twentieth of one painted this way.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  shell.view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_add_weak_pointer(G_OBJECT(shell.view), reinterpret_cast<gpointer*>(&shell.view));
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create_view), &shell);
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  // No frame shows WebKit's context menu: the page's own suppression reaches
  // only its main document, not the manual, FAQ and history frames.
  g_signal_connect(shell.view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell.window = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&shell.window));
  gtk_window_set_title(GTK_WINDOW(window), std::string(DISPLAY_NAME).c_str());
  GdkGeometry min{};
  min.min_width = MAIN_WINDOW_WIDTH;
  min.min_height = MAIN_WINDOW_HEIGHT;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(GTK_WINDOW(window), shell.state.width, shell.state.height);
  if (shell.state_known && position_on_screen(shell.state, monitor_rects()))
    gtk_window_move(GTK_WINDOW(window), shell.state.x, shell.state.y);
  if (shell.state.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (shell.state.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), shell.view);
  gtk_widget_show(shell.view);  // the window itself stays hidden until the page asks

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &shell);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &shell);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), &shell);
  shell.main_window = std::make_unique<MainWindow>(GTK_WINDOW(window), shell.view);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(shell.view), bridge::start_uri().c_str());
}

}  // namespace

RunOptions options_from_args(int argc, char** argv) {
  RunOptions o;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) o.automation = true;
  return o;
}

int run(RunOptions options, int argc, char** argv) {
  main_thread = std::this_thread::get_id();

  // The application context: the page must be there and readable.
  std::string context_error;
  auto built = run_on_context_thread([&] {
    const assets::Asset* index = assets::find(options.assets, "/index.html");
    if (index == nullptr) {
      context_error = "the page /index.html is not embedded";
      return;
    }
    if (auto page = assets::decompress(*index); !page.has_value()) context_error = page.error();
  });
  if (!built.has_value()) fatal(built.error());
  if (!context_error.empty()) fatal("building the application context failed: " + context_error);

  // The start-up guard.
  startup_guard::install(DISPLAY_NAME, options.guard_delay);

  // One instance: a second launch hands over and ends here.
  Launch launch;
  for (int i = 1; i < argc; ++i) launch.args.emplace_back(argv[i]);
  if (char cwd[PATH_MAX]; ::getcwd(cwd, sizeof cwd) != nullptr) launch.cwd = cwd;
  auto* shell = new GtkShell();  // lives as long as the process: threads may emit at any time
  shell->assets = options.assets;
  // Per user (a folder chosen from the user alone) and per network
  // namespace (its id in the file names): launches in another namespace are
  // instances of their own.
  std::expected<InstanceClaim, std::string> claim = std::unexpected(std::string());
  if (auto dir = single_instance_dir(APP_IDENTIFIER, std::getenv("XDG_RUNTIME_DIR")); dir.has_value())
    claim = claim_single_instance(single_instance_paths(*dir, APP_IDENTIFIER, network_namespace_id()), launch);
  else
    claim = std::unexpected(dir.error());
  if (claim.has_value() && !claim->first) return EXIT_OK;
  if (claim.has_value())
    shell->instance = std::move(claim->listener);
  else
    model::log::warn(LOG_TARGET, "single-instance guard unavailable: {}", claim.error());

  // The saved window state (never the visibility).
  const std::string folder = app_folder(APP_IDENTIFIER);
  const std::string state_path = folder.empty() ? std::string() : folder + "/" + std::string(WINDOW_STATE_FILE);
  if (!state_path.empty()) {
    if (auto saved = load_window_state(state_path); saved.has_value()) {
      shell->state = *saved;
      shell->state_known = true;
    }
  }

  // The command handler (and with it the state objects).
  shell->handler = options.make_handler ? options.make_handler(*shell) : standin_handler(*shell);

  // The toolkit, the hidden window and the loop.
  g_set_prgname(std::string(APP_IDENTIFIER).c_str());
  g_set_application_name(std::string(DISPLAY_NAME).c_str());
  int gtk_argc = 1;
  char* gtk_args[] = {argv[0], nullptr};
  char** gtk_argv = gtk_args;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    shell->instance = InstanceListener();
    fatal(run_failed("cannot open the display"));
  }
  const guint instance_source = shell->instance.fd() >= 0
                                    ? g_unix_fd_add(shell->instance.fd(), G_IO_IN, on_second_launch, shell)
                                    : 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(sig, on_signal, shell);
  build_window(*shell, options.automation);
  shell->loop_running = true;
  gtk_main();
  shell->loop_running = false;
  // The window is gone: a launch from now on must not hand over to this
  // instance, but wait (on the lock, kept until the process ends) and start.
  if (instance_source != 0) g_source_remove(instance_source);
  shell->instance.close_socket();

  if (!state_path.empty() && shell->state_known) {
    if (auto saved = save_window_state(state_path, shell->state); !saved.has_value())
      model::log::warn(LOG_TARGET, "window state not saved: {}", saved.error());
  }
  if (options.on_exit) options.on_exit(*shell, shell->exit_code.load());
  shell->instance = InstanceListener();
  return shell->exit_code.load();
}

}  // namespace lib::webview
