#include "desktop/platform/x11/x11_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "desktop/platform/shared_library.hpp"

namespace zentova::platform {
namespace {

// The X calls used here, bound from the libraries at first use.
struct X11Api {
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XDefaultRootWindow) default_root_window = nullptr;
  decltype(&XDefaultScreen) default_screen = nullptr;
  decltype(&XDefaultVisual) default_visual = nullptr;
  decltype(&XDefaultDepth) default_depth = nullptr;
  decltype(&XGetWindowAttributes) get_window_attributes = nullptr;
  decltype(&XGetImage) get_image = nullptr;
  decltype(&XInternAtom) intern_atom = nullptr;
  decltype(&XGetWindowProperty) get_window_property = nullptr;
  decltype(&XGetClassHint) get_class_hint = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  // libXext: shared-memory images and display power management.
  decltype(&XShmQueryExtension) shm_query_extension = nullptr;
  decltype(&XShmCreateImage) shm_create_image = nullptr;
  decltype(&XShmAttach) shm_attach = nullptr;
  decltype(&XShmDetach) shm_detach = nullptr;
  decltype(&XShmGetImage) shm_get_image = nullptr;
  decltype(&DPMSQueryExtension) dpms_query_extension = nullptr;
  decltype(&DPMSCapable) dpms_capable = nullptr;
  decltype(&DPMSInfo) dpms_info = nullptr;
  // libXrandr: which outputs are active.
  decltype(&XRRQueryExtension) rr_query_extension = nullptr;
  decltype(&XRRGetScreenResourcesCurrent) rr_get_screen_resources_current = nullptr;
  decltype(&XRRGetOutputInfo) rr_get_output_info = nullptr;
  decltype(&XRRFreeOutputInfo) rr_free_output_info = nullptr;
  decltype(&XRRFreeScreenResources) rr_free_screen_resources = nullptr;
};

Result<X11Api, std::string> load_x11() {
  auto x11 = SharedLibrary::open({"libX11.so.6"});
  if (!x11) return fail(x11.error());
  auto xext = SharedLibrary::open({"libXext.so.6"});
  if (!xext) return fail(xext.error());
  auto xrandr = SharedLibrary::open({"libXrandr.so.2"});
  if (!xrandr) return fail(xrandr.error());
  X11Api api;
  auto bound = x11->bind(
      std::pair{"XOpenDisplay", &api.open_display}, std::pair{"XCloseDisplay", &api.close_display},
      std::pair{"XDefaultRootWindow", &api.default_root_window},
      std::pair{"XDefaultScreen", &api.default_screen},
      std::pair{"XDefaultVisual", &api.default_visual},
      std::pair{"XDefaultDepth", &api.default_depth},
      std::pair{"XGetWindowAttributes", &api.get_window_attributes},
      std::pair{"XGetImage", &api.get_image}, std::pair{"XInternAtom", &api.intern_atom},
      std::pair{"XGetWindowProperty", &api.get_window_property},
      std::pair{"XGetClassHint", &api.get_class_hint}, std::pair{"XFree", &api.free},
      std::pair{"XSync", &api.sync}, std::pair{"XSetErrorHandler", &api.set_error_handler});
  if (!bound) return fail(bound.error());
  bound = xext->bind(
      std::pair{"XShmQueryExtension", &api.shm_query_extension},
      std::pair{"XShmCreateImage", &api.shm_create_image}, std::pair{"XShmAttach", &api.shm_attach},
      std::pair{"XShmDetach", &api.shm_detach}, std::pair{"XShmGetImage", &api.shm_get_image},
      std::pair{"DPMSQueryExtension", &api.dpms_query_extension},
      std::pair{"DPMSCapable", &api.dpms_capable}, std::pair{"DPMSInfo", &api.dpms_info});
  if (!bound) return fail(bound.error());
  bound =
      xrandr->bind(std::pair{"XRRQueryExtension", &api.rr_query_extension},
                   std::pair{"XRRGetScreenResourcesCurrent", &api.rr_get_screen_resources_current},
                   std::pair{"XRRGetOutputInfo", &api.rr_get_output_info},
                   std::pair{"XRRFreeOutputInfo", &api.rr_free_output_info},
                   std::pair{"XRRFreeScreenResources", &api.rr_free_screen_resources});
  if (!bound) return fail(bound.error());
  return api;
}

const Result<X11Api, std::string>& x11_api() {
  static const Result<X11Api, std::string> api = load_x11();
  return api;
}

// X reports protocol errors through one process-wide handler; every X call here runs under
// this lock, and the handler records instead of exiting.
std::mutex& x11_mutex() {
  static std::mutex mutex;
  return mutex;
}
int g_x_error = 0;
int record_x_error(Display*, XErrorEvent* event) {
  g_x_error = event->error_code;
  return 0;
}

// One connection for one task, under the X lock.
class Connection {
 public:
  explicit Connection(const X11Api& api) : api_(api), lock_(x11_mutex()) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    display_ = api_.open_display(name);
    if (display_ != nullptr) previous_ = api_.set_error_handler(record_x_error);
    g_x_error = 0;
  }
  ~Connection() {
    if (display_ == nullptr) return;
    api_.close_display(display_);
    api_.set_error_handler(previous_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  Window root() const { return api_.default_root_window(display_); }

 private:
  const X11Api& api_;
  std::lock_guard<std::mutex> lock_;
  Display* display_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

bool any_active_output(const X11Api& api, Display* display, Window root) {
  int event_base = 0;
  int error_base = 0;
  // Without RandR the screen itself is the one output.
  if (!api.rr_query_extension(display, &event_base, &error_base)) return true;
  XRRScreenResources* resources = api.rr_get_screen_resources_current(display, root);
  if (resources == nullptr) return false;
  bool active = false;
  for (int i = 0; i < resources->noutput && !active; ++i) {
    XRROutputInfo* info = api.rr_get_output_info(display, resources, resources->outputs[i]);
    if (info == nullptr) continue;
    active = info->connection == RR_Connected && info->crtc != 0;
    api.rr_free_output_info(info);
  }
  api.rr_free_screen_resources(resources);
  return active;
}

bool display_asleep(const X11Api& api, Display* display) {
  int event_base = 0;
  int error_base = 0;
  if (!api.dpms_query_extension(display, &event_base, &error_base) || !api.dpms_capable(display)) {
    return false;
  }
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  if (!api.dpms_info(display, &level, &enabled)) return false;
  return enabled && level != DPMSModeOn;
}

int shift_of(unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int bits_of(unsigned long mask) {
  int bits = 0;
  for (; mask != 0; mask >>= 1) bits += static_cast<int>(mask & 1);
  return bits;
}

// 8-bit RGB from any true-colour image layout.
RgbImage to_rgb(XImage* image, unsigned width, unsigned height) {
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 3);
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  int shifts[3];
  int bits[3];
  for (int c = 0; c < 3; ++c) {
    shifts[c] = shift_of(masks[c]);
    bits[c] = bits_of(masks[c]);
  }
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      bits[0] == 8 && bits[1] == 8 && bits[2] == 8;
  std::uint8_t* target = out.pixels.data();
  for (unsigned y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        image->data + std::size_t{y} * image->bytes_per_line);
    for (unsigned x = 0; x < width; ++x) {
      const unsigned long pixel =
          direct ? row[x] : image->f.get_pixel(image, static_cast<int>(x), static_cast<int>(y));
      for (int c = 0; c < 3; ++c) {
        unsigned long value = (pixel & masks[c]) >> shifts[c];
        if (bits[c] != 8 && bits[c] > 0) value = value * 255 / ((1ul << bits[c]) - 1);
        *target++ = static_cast<std::uint8_t>(value);
      }
    }
  }
  return out;
}

// The root window through a shared-memory image; nothing when XShm is missing or fails (a
// remote display), so the caller falls back to XGetImage.
std::optional<RgbImage> capture_with_shm(const X11Api& api, Display* display, Window root,
                                         unsigned width, unsigned height) {
  if (!api.shm_query_extension(display)) return std::nullopt;
  const int screen = api.default_screen(display);
  XShmSegmentInfo segment{};
  XImage* image = api.shm_create_image(display, api.default_visual(display, screen),
                                       static_cast<unsigned>(api.default_depth(display, screen)),
                                       ZPixmap, nullptr, &segment, width, height);
  if (image == nullptr) return std::nullopt;
  std::optional<RgbImage> out;
  segment.shmid =
      ::shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (segment.shmid >= 0) {
    segment.shmaddr = image->data = static_cast<char*>(::shmat(segment.shmid, nullptr, 0));
    // Marked for removal at once: it goes away with the last detach, also if we die.
    ::shmctl(segment.shmid, IPC_RMID, nullptr);
    if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
      segment.readOnly = False;
      g_x_error = 0;
      if (api.shm_attach(display, &segment)) {
        api.sync(display, False);
        if (g_x_error == 0 && api.shm_get_image(display, root, image, 0, 0, AllPlanes) &&
            g_x_error == 0) {
          out = to_rgb(image, width, height);
        }
        api.shm_detach(display, &segment);
        api.sync(display, False);
      }
      ::shmdt(segment.shmaddr);
    }
  }
  image->data = nullptr;
  XDestroyImage(image);
  return out;
}

std::optional<std::string> text_property(const X11Api& api, Display* display, Window window,
                                         Atom property, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (api.get_window_property(display, window, property, 0, 4096, False, type, &actual_type,
                              &format, &count, &remaining, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (format == 8) out = std::string(reinterpret_cast<const char*>(data), count);
  api.free(data);
  return out;
}

}  // namespace

DisplayAvailability query_display_availability() {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && *wayland != '\0' ? DisplayAvailability::WaylandWithoutX
                                                  : DisplayAvailability::NoDisplay;
  }
  const auto& api = x11_api();
  if (!api) return DisplayAvailability::NoDisplay;
  Connection connection(*api);
  if (connection.get() == nullptr) return DisplayAvailability::NoDisplay;
  if (!any_active_output(*api, connection.get(), connection.root())) {
    return DisplayAvailability::NoDisplay;
  }
  return display_asleep(*api, connection.get()) ? DisplayAvailability::Asleep
                                                : DisplayAvailability::Ready;
}

Result<RgbImage, std::string> capture_screen() {
  const auto& api = x11_api();
  if (!api) return fail("X11 is unavailable: " + api.error());
  Connection connection(*api);
  Display* display = connection.get();
  if (display == nullptr) return fail(std::string("cannot open the X display"));
  const Window root = connection.root();
  XWindowAttributes attributes{};
  if (!api->get_window_attributes(display, root, &attributes) || attributes.width <= 0 ||
      attributes.height <= 0) {
    return fail(std::string("cannot read the size of the root window"));
  }
  const auto width = static_cast<unsigned>(attributes.width);
  const auto height = static_cast<unsigned>(attributes.height);
  if (auto shared = capture_with_shm(*api, display, root, width, height)) return *shared;
  g_x_error = 0;
  XImage* image = api->get_image(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    return fail("XGetImage failed on the root window (X error " + std::to_string(g_x_error) + ")");
  }
  RgbImage out = to_rgb(image, width, height);
  XDestroyImage(image);
  return out;
}

std::optional<FrontmostWindow> frontmost_app_and_title() {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') return std::nullopt;
  const auto& api = x11_api();
  if (!api) return std::nullopt;
  Connection connection(*api);
  Display* display = connection.get();
  if (display == nullptr) return std::nullopt;
  const Atom active_atom = api->intern_atom(display, "_NET_ACTIVE_WINDOW", True);
  if (active_atom == None) return std::nullopt;  // no EWMH window manager has run
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (api->get_window_property(display, connection.root(), active_atom, 0, 1, False, XA_WINDOW,
                               &actual_type, &format, &count, &remaining, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  Window window = None;
  if (format == 32 && count == 1) window = *reinterpret_cast<Window*>(data);
  api->free(data);
  if (window == None) return std::nullopt;

  XClassHint hint{};
  g_x_error = 0;
  if (!api->get_class_hint(display, window, &hint) || g_x_error != 0) return std::nullopt;
  FrontmostWindow out;
  if (hint.res_class != nullptr) out.app = hint.res_class;
  if (hint.res_name != nullptr) api->free(hint.res_name);
  if (hint.res_class != nullptr) api->free(hint.res_class);
  if (out.app.empty()) return std::nullopt;
  const Atom utf8 = api->intern_atom(display, "UTF8_STRING", False);
  const Atom net_name = api->intern_atom(display, "_NET_WM_NAME", False);
  auto title = text_property(*api, display, window, net_name, utf8);
  if (!title) title = text_property(*api, display, window, XA_WM_NAME, AnyPropertyType);
  out.title = title.value_or("");
  return out;
}

}  // namespace zentova::platform
