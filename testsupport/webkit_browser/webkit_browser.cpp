#include "testsupport/webkit_browser/webkit_browser.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace zentova::testsupport {
namespace {

using infra::browser::BrowserResult;
using infra::browser::BrowserViewState;

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Queues `task` on the GTK thread's loop. Always as a source of its own: invoking through the
// context would run the task right here whenever the GTK thread doesn't hold the context at
// that moment (before its loop starts), on a thread the engine refuses.
void post(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)), delete_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Runs `fn` on the GTK thread and waits for its value.
template <class F>
auto on_gtk(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
  return future.get();
}

std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

struct Evaluation {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  BrowserResult result = tl::make_unexpected(std::string());
};

}  // namespace

struct WebKitBrowser::Impl {
  std::thread thread;
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::atomic<bool> shown{false};
  std::future<void> finished;

  std::string uri() const {
    const char* value = webkit_web_view_get_uri(view);
    return value ? value : "";
  }

  BrowserViewState state() const {
    BrowserViewState s;
    s.is_open = shown.load();
    s.href = uri();
    s.active_tab_id = "tab-1";
    s.tabs.push_back({"tab-1", s.href, ""});
    s.can_go_back = webkit_web_view_can_go_back(view);
    s.can_go_forward = webkit_web_view_can_go_forward(view);
    s.is_loading = webkit_web_view_is_loading(view);
    return s;
  }
};

Result<std::shared_ptr<WebKitBrowser>, std::string> WebKitBrowser::start() {
  // Software rendering: the X server is a virtual one without GL.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  auto impl = std::make_unique<Impl>();
  auto ready = std::make_shared<std::promise<std::string>>();
  auto started = ready->get_future();
  Impl* raw = impl.get();
  auto finished = std::make_shared<std::promise<void>>();
  impl->finished = finished->get_future();
  impl->thread = std::thread([raw, ready, finished] {
    if (!gtk_init_check(nullptr, nullptr)) {
      ready->set_value("GTK could not open the display");
      finished->set_value();
      return;
    }
    raw->loop = g_main_loop_new(nullptr, FALSE);
    raw->window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(raw->window), 1280, 800);
    // A context of our own, destroyed on this thread: the engine's default context would be
    // released by an exit handler on another thread, which the engine refuses.
    raw->context = webkit_web_context_new_ephemeral();
    raw->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(raw->context));
    gtk_widget_set_size_request(GTK_WIDGET(raw->view), 1280, 800);
    gtk_container_add(GTK_CONTAINER(raw->window), GTK_WIDGET(raw->view));
    gtk_widget_show_all(raw->window);
    // Teardown works from copies: past the destructor's wait, `raw` may already be gone.
    GMainLoop* loop = raw->loop;
    GtkWidget* window = raw->window;
    WebKitWebView* view = raw->view;
    WebKitWebContext* context = raw->context;
    ready->set_value("");
    g_main_loop_run(loop);
    // Orderly teardown: end the page's web process, then release the view and its context,
    // and let the engine handle what that queued before the loop stops for good.
    webkit_web_view_terminate_web_process(view);
    gtk_widget_destroy(window);
    g_object_unref(context);
    const auto drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < drain_until) {
      if (!g_main_context_iteration(nullptr, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    g_main_loop_unref(loop);
    finished->set_value();
    // The engine treats this thread as its main thread: its thread-exit handlers tear down the
    // engine's run loop and can deadlock against the threads still receiving from the engine's
    // child processes. So the thread never exits; it stays parked, off the X connection, until
    // the process ends.
    for (;;) pause();
  });
  const std::string failure = started.get();
  if (!failure.empty()) {
    impl->thread.join();
    return tl::make_unexpected(failure);
  }
  return std::shared_ptr<WebKitBrowser>(new WebKitBrowser(std::move(impl)));
}

WebKitBrowser::WebKitBrowser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebKitBrowser::~WebKitBrowser() {
  GMainLoop* loop = impl_->loop;
  post([loop] { g_main_loop_quit(loop); });
  // The engine's teardown can stall on a busy machine; a test must not hang on it. The thread
  // itself never ends (see start()), so it is left parked rather than joined.
  impl_->finished.wait_for(std::chrono::seconds(15));
  impl_->thread.detach();
}

bool WebKitBrowser::is_shown() const { return impl_->shown.load(); }

Result<void, std::string> WebKitBrowser::prepare_background_session() {
  Impl* impl = impl_.get();
  const std::string uri = on_gtk([impl] { return impl->uri(); });
  if (trimmed(uri).empty()) {
    return tl::make_unexpected(std::string(infra::browser::kNoActivePage));
  }
  return {};
}

BrowserResult WebKitBrowser::load_url_in_background(std::string_view url) {
  const std::string target = trimmed(url);
  if (target.empty()) return tl::make_unexpected(std::string(infra::browser::kEmptyUrl));
  Impl* impl = impl_.get();
  return on_gtk([impl, target] {
    webkit_web_view_load_uri(impl->view, target.c_str());
    return impl->uri();
  });
}

Result<BrowserViewState, std::string> WebKitBrowser::new_tab(std::optional<std::string> url) {
  Impl* impl = impl_.get();
  const std::string target = url ? trimmed(*url) : std::string();
  return on_gtk([impl, target] {
    webkit_web_view_load_uri(impl->view, target.empty() ? "about:blank" : target.c_str());
    impl->shown = true;
    return impl->state();
  });
}

BrowserResult WebKitBrowser::open_url(std::string_view url) {
  const std::string target = trimmed(url);
  if (target.empty()) return tl::make_unexpected(std::string(infra::browser::kEmptyUrl));
  Impl* impl = impl_.get();
  return on_gtk([impl, target] {
    webkit_web_view_load_uri(impl->view, target.c_str());
    impl->shown = true;
    return impl->uri();
  });
}

Result<BrowserViewState, std::string> WebKitBrowser::close() {
  Impl* impl = impl_.get();
  return on_gtk([impl] {
    impl->shown = false;
    return impl->state();
  });
}

Result<bool, std::string> WebKitBrowser::wait_for_idle(std::uint64_t timeout_ms) {
  Impl* impl = impl_.get();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(infra::browser::effective_timeout_ms(timeout_ms));
  // A click or a submit starts its navigation a moment later: the page counts as idle once two
  // polls in a row find it idle.
  int idle_polls = 0;
  for (;;) {
    const bool idle = on_gtk([impl] {
      return !webkit_web_view_is_loading(impl->view) && !trimmed(impl->uri()).empty();
    });
    idle_polls = idle ? idle_polls + 1 : 0;
    if (idle_polls >= 2) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
}

BrowserResult WebKitBrowser::evaluate_javascript(std::string_view script,
                                                 std::uint64_t timeout_ms) {
  auto evaluation = std::make_shared<Evaluation>();
  Impl* impl = impl_.get();
  const std::string source(script);
  post([impl, source, evaluation] {
    auto* keep = new std::shared_ptr<Evaluation>(evaluation);
    webkit_web_view_evaluate_javascript(
        impl->view, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Evaluation>> owner(
              static_cast<std::shared_ptr<Evaluation>*>(data));
          Evaluation& target = **owner;
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
          BrowserResult answer = std::string();
          if (!value) {
            answer = tl::make_unexpected(std::string(error ? error->message : "evaluation failed"));
            if (error) g_error_free(error);
          } else {
            if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
              char* text = jsc_value_to_string(value);
              answer = std::string(text ? text : "");
              g_free(text);
            }
            g_object_unref(value);
          }
          std::lock_guard lock(target.mutex);
          target.result = std::move(answer);
          target.done = true;
          target.done_cv.notify_all();
        },
        keep);
  });
  std::unique_lock lock(evaluation->mutex);
  const bool finished = evaluation->done_cv.wait_for(
      lock, std::chrono::milliseconds(infra::browser::effective_timeout_ms(timeout_ms)),
      [&] { return evaluation->done; });
  if (!finished) return tl::make_unexpected(std::string(infra::browser::kEvaluationTimedOut));
  return evaluation->result;
}

BrowserResult WebKitBrowser::current_url() {
  Impl* impl = impl_.get();
  return on_gtk([impl] { return impl->uri(); });
}

Result<BrowserViewState, std::string> WebKitBrowser::refresh_active_tab_thumbnail() {
  Impl* impl = impl_.get();
  return on_gtk([impl] { return impl->state(); });
}

}  // namespace zentova::testsupport
