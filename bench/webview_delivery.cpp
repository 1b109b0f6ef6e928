// The ways WebKitGTK offers to hand a whole-table event to the page, side by
// side, with the table at its cap (4000 streams, about 3.4 MB of JSON):
//
//   literal  evaluate `__survane_event("ip:streams", <JSON as an object literal>)`
//   parse    evaluate `__survane_event("ip:streams", JSON.parse('<JSON as a string literal>'))`
//   call     webkit_web_view_call_async_javascript_function with the JSON as a
//            string argument, parsed by JSON.parse in the page
//   reply    the page asks through its script-message handler and the reply
//            carries the JSON as a string, parsed by JSON.parse in the page
//   scheme   the page keeps a request open on the application's own URI
//            scheme and the answer carries the JSON as bytes, read with
//            fetch's text() and parsed by JSON.parse (the shell's way: no
//            script engine value in this process)
//
// Each method delivers one payload at a time, the next once the page has
// taken the previous one (as the shell does), every payload a little
// different so that no cache of the script engine helps. Reported per
// delivery: wall time, and the CPU time of this process and of the web
// process. Runs under any X display (the bench script gives it Xvfb inside a
// private network namespace); the page is an inline document, no network is
// used.
//
//   webview_delivery [--count N] [--streams N] [METHOD...]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <dirent.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ip/discovery/publish.h"
#include "ip/discovery/sap.h"
#include "ip/discovery/store.h"
#include "model/json.h"
#include "model/records.h"
#include "sap_announcement.h"

namespace {

namespace disc = ip::discovery;
using Clock = std::chrono::steady_clock;

// The table's JSON with stream 0 named after `round`.
std::string table_json(disc::Store& store, std::size_t round) {
  const auto sender = net::Ipv4::from_octets(192, 168, 0, 1);
  store.upsert(
      disc::parse_sap(bench::sap_announcement(1, fmt::format("Stream 0 round {}", round)), sender, "en0", 1)->stream);
  return model::to_json(store.all());
}

double cpu_seconds(pid_t pid) {
  std::ifstream f(fmt::format("/proc/{}/stat", pid));
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 13) return 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / tick;
}

pid_t parent_of(pid_t pid) {
  std::ifstream f(fmt::format("/proc/{}/stat", pid));
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The web processes descending from this one.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(comm, name);
    if (name.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t p = pid; p > 1; p = parent_of(p))
      if (p == getpid()) {
        out.push_back(pid);
        break;
      }
  }
  closedir(d);
  return out;
}

double web_cpu() {
  double sum = 0;
  for (const auto pid : web_processes()) sum += cpu_seconds(pid);
  return sum;
}

double resident_mb(const std::string& pid = "self") {
  std::ifstream f("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

double web_resident_mb() {
  double sum = 0;
  for (const auto pid : web_processes()) sum += resident_mb(std::to_string(pid));
  return sum;
}

std::string js_single_quoted(const std::string& json) {
  std::string out;
  out.reserve(json.size() + json.size() / 16 + 2);
  out.push_back('\'');
  for (const char c : json) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

const char* PAGE = R"(<!doctype html><html><body><script>
window.__got = 0;
window.__survane_event = (name, p) => { window.__got++; window.__len = p.length; };
window.__pull = () => window.webkit.messageHandlers.bench.postMessage('next').then(s => {
  if (s === null) return;
  window.__survane_event('ip:streams', JSON.parse(s));
  window.__pull();
});
window.__fetch = () => fetch('bench://page/next', {cache: 'no-store'}).then(r => r.status === 204 ? null : r.text())
  .then(s => {
    if (s === null) return;
    window.__survane_event('ip:streams', JSON.parse(s));
    window.__fetch();
  });
</script></body></html>)";

struct Run {
  std::string method;
  WebKitWebView* view = nullptr;
  disc::Store* store = nullptr;
  std::size_t count = 0;
  std::size_t done = 0;
  std::vector<double> ms;
  Clock::time_point sent;
  std::string payload;  // the next one, ready before the clock starts
  double self_cpu0 = 0, web_cpu0 = 0, self_cpu = 0, web_cpu_used = 0;
  GMainLoop* loop = nullptr;
};

Run* scheme_run = nullptr;

// A request of the page's: the payload sent before it (if any) has been
// taken. True when that was the last, with the CPU figures taken.
bool taken(Run& r) {
  if (r.sent != Clock::time_point{}) {
    r.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - r.sent).count());
    ++r.done;
  }
  if (r.done != r.count) return false;
  r.self_cpu = cpu_seconds(getpid()) - r.self_cpu0;
  r.web_cpu_used = web_cpu() - r.web_cpu0;
  return true;
}

// "bench://page/" serves the page, "bench://page/next" the next payload.
void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  auto answer = [request](std::string body, guint status) {
    auto* owner = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owner->data(), owner->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  };
  if (path != "/next" || scheme_run == nullptr) {
    answer(PAGE, 200);
    return;
  }
  Run& r = *scheme_run;
  if (taken(r)) {
    answer(std::string(), 204);
    g_main_loop_quit(r.loop);
    return;
  }
  if (r.done > 0) r.payload = table_json(*r.store, r.done);
  r.sent = Clock::now();
  answer(r.payload, 200);
}

void next(Run& r);

void finished(Run& r) {
  r.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - r.sent).count());
  ++r.done;
  if (r.done == r.count) {
    r.self_cpu = cpu_seconds(getpid()) - r.self_cpu0;
    r.web_cpu_used = web_cpu() - r.web_cpu0;
    g_main_loop_quit(r.loop);
    return;
  }
  r.payload = table_json(*r.store, r.done);
  next(r);
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(v);
  if (error != nullptr) {
    std::fprintf(stderr, "evaluate: %s\n", error->message);
    g_error_free(error);
  }
  finished(*static_cast<Run*>(data));
}

void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(v);
  if (error != nullptr) {
    std::fprintf(stderr, "call: %s\n", error->message);
    g_error_free(error);
  }
  finished(*static_cast<Run*>(data));
}

void next(Run& r) {
  r.sent = Clock::now();
  if (r.method == "literal") {
    const std::string script =
        "if (typeof window.__survane_event === \"function\") window.__survane_event(\"ip:streams\", " + r.payload +
        ");";
    webkit_web_view_evaluate_javascript(r.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_evaluated, &r);
  } else if (r.method == "parse") {
    const std::string script =
        "if (typeof window.__survane_event === \"function\") window.__survane_event("
        "\"ip:streams\", JSON.parse(" +
        js_single_quoted(r.payload) + "));";
    webkit_web_view_evaluate_javascript(r.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_evaluated, &r);
  } else if (r.method == "call") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string("ip:streams"));
    g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(r.payload.c_str()));
    webkit_web_view_call_async_javascript_function(
        r.view,
        "if (typeof window.__survane_event === \"function\") window.__survane_event(name, JSON.parse(payload));", -1,
        g_variant_builder_end(&b), nullptr, nullptr, nullptr, on_called, &r);
  }
  // "reply": the page's next request picks the payload up.
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& r = *static_cast<Run*>(data);
  JSCContext* ctx = jsc_value_get_context(value);
  if (taken(r)) {
    JSCValue* null = jsc_value_new_null(ctx);
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    g_main_loop_quit(r.loop);
    return TRUE;
  }
  if (r.done > 0) r.payload = table_json(*r.store, r.done);
  r.sent = Clock::now();
  JSCValue* s = jsc_value_new_string(ctx, r.payload.c_str());
  webkit_script_message_reply_return_value(reply, s);
  g_object_unref(s);
  return TRUE;
}

void run_method(Run& r) {
  r.loop = g_main_loop_new(nullptr, FALSE);
  r.payload = table_json(*r.store, 0);
  r.self_cpu0 = cpu_seconds(getpid());
  r.web_cpu0 = web_cpu();
  if (r.method == "reply") {
    webkit_web_view_evaluate_javascript(r.view, "window.__pull(); true;", -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  } else if (r.method == "scheme") {
    scheme_run = &r;
    webkit_web_view_evaluate_javascript(r.view, "window.__fetch(); true;", -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  } else {
    next(r);
  }
  g_main_loop_run(r.loop);
  g_main_loop_unref(r.loop);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 20, streams = disc::Store::CAP;
  std::vector<std::string> methods;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--count" && i + 1 < argc)
      count = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--streams" && i + 1 < argc)
      streams = std::strtoul(argv[++i], nullptr, 10);
    else
      methods.push_back(a);
  }
  if (methods.empty()) methods = {"literal", "parse", "call", "reply", "scheme"};
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }

  disc::Store store;
  const auto sender = net::Ipv4::from_octets(192, 168, 0, 1);
  for (std::size_t i = 0; i < streams; ++i)
    store.upsert(
        disc::parse_sap(bench::sap_announcement(i + 1, fmt::format("Stream {}", i)), sender, "en0", 1)->stream);

  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context, "bench", on_scheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context), "bench");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  Run* current = nullptr;
  g_signal_connect(
      content, "script-message-with-reply-received::bench",
      G_CALLBACK(+[](WebKitUserContentManager* m, JSCValue* v, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean { return on_message(m, v, reply, *static_cast<Run**>(data)); }),
      &current);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  GMainLoop* loading = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                     if (e == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<GMainLoop*>(data));
                   }),
                   loading);
  webkit_web_view_load_uri(view, "bench://page/");
  g_main_loop_run(loading);
  g_main_loop_unref(loading);

  std::printf("payload %zu streams, %zu bytes; %zu deliveries per method\n", streams, table_json(store, 0).size(),
              count);
  std::printf("%-8s %10s %10s %12s %12s %14s %12s\n", "method", "median ms", "worst ms", "shell cpu ms", "web cpu ms",
              "shell RSS MB", "web RSS MB");
  for (const auto& m : methods) {
    Run r;
    r.method = m;
    r.view = view;
    r.store = &store;
    r.count = count;
    current = &r;
    run_method(r);
    auto sorted = r.ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    const double worst = sorted.empty() ? 0 : sorted.back();
    std::printf("%-8s %10.1f %10.1f %12.1f %12.1f %14.0f %12.0f\n", m.c_str(), median, worst,
                1000.0 * r.self_cpu / static_cast<double>(count), 1000.0 * r.web_cpu_used / static_cast<double>(count),
                resident_mb(), web_resident_mb());
    std::fflush(stdout);
    current = nullptr;
    scheme_run = nullptr;
  }
  gtk_widget_destroy(window);
  return 0;
}
