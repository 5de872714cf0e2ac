// The core command groups "window" and "webview": queries on the calling window.
//
// Sizes and positions are physical pixels, {"width","height"} and {"x","y"}; the scale factor
// that relates them to GTK's logical pixels is its own query. Queries that have no meaning on
// Linux (activity_name, scene_identifier) answer null.

#include <functional>
#include <map>

#include "gtk_app.h"

namespace fw::gtk {
namespace {

using Query = std::function<Json(WindowEntry&)>;

// GTK gives logical pixels, so both parts are scaled here: 800 by 600 at scale 2 becomes width
// 1600, height 1200. Callers pass unscaled values.
Json size_json(int w, int h, int scale) { return Json{{"width", w * scale}, {"height", h * scale}}; }
Json position_json(int x, int y, int scale) { return Json{{"x", x * scale}, {"y", y * scale}}; }

int scale_of(WindowEntry& e) { return gtk_widget_get_scale_factor(GTK_WIDGET(e.window)); }

// A null monitor becomes JSON null, so callers pass on what GDK returned unchecked. The monitor's
// own scale applies, not the window's: 1280x720 at logical x 1920 and scale 2 gives size 2560x1440
// and position x 3840.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(monitor, &geo);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"size", size_json(geo.width, geo.height, scale)},
              {"position", position_json(geo.x, geo.y, scale)},
              {"work_area", {{"size", size_json(work.width, work.height, scale)},
                             {"position", position_json(work.x, work.y, scale)}}},
              {"scale_factor", scale}};
}

GdkDisplay* display_of(WindowEntry& e) { return gtk_widget_get_display(GTK_WIDGET(e.window)); }

// A window that is not realised has no GdkWindow, so there is no monitor to look up; monitor_json
// turns the null into a null answer.
GdkMonitor* monitor_of(WindowEntry& e) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(e.window));
  return w ? gdk_display_get_monitor_at_window(display_of(e), w) : nullptr;
}

// Serves both outer queries. Without a GdkWindow the size falls back to GTK's own, and the
// position stays 0,0 because r starts zeroed.
Json frame_extents(WindowEntry& e, bool position) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(e.window));
  int scale = scale_of(e);
  GdkRectangle r{};
  if (w) gdk_window_get_frame_extents(w, &r);
  else gtk_window_get_size(e.window, &r.width, &r.height);
  return position ? position_json(r.x, r.y, scale) : size_json(r.width, r.height, scale);
}

// Gives no value when the payload is not a JSON object, lacks the key or holds something other
// than a number. The integer 10 and 10.5 pass; the string "10" does not.
std::optional<double> number_arg(const CommandCall& call, const char* key) {
  const Json* args = std::get_if<Json>(&call.payload);
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find(key);
  if (it == args->end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A window being destroyed stays in the registry until on_destroy calls forget, with alive already
// false, so it is filtered out here.
Json all_labels(GtkApp& app) {
  Json out = Json::array();
  for (auto& e : app.entries())
    if (e->alive) out.push_back(e->label);
  return out;
}

const std::map<std::string, Query, std::less<>>& window_queries(GtkApp& app) {
  static const std::map<std::string, Query, std::less<>> q = {
      {"activity_name", [](WindowEntry&) { return Json(nullptr); }},
      {"scene_identifier", [](WindowEntry&) { return Json(nullptr); }},
      {"available_monitors",
       [](WindowEntry& e) {
         Json out = Json::array();
         GdkDisplay* d = display_of(e);
         for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
           out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
         return out;
       }},
      {"current_monitor", [](WindowEntry& e) { return monitor_json(monitor_of(e)); }},
      {"primary_monitor",
       [](WindowEntry& e) { return monitor_json(gdk_display_get_primary_monitor(display_of(e))); }},
      {"cursor_position",
       [](WindowEntry& e) {
         GdkSeat* seat = gdk_display_get_default_seat(display_of(e));
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         int x = 0, y = 0;
         // With no seat or no pointer device the answer stays 0,0 instead of an error.
         if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
         return position_json(x, y, scale_of(e));
       }},
      {"get_all_windows", [&app](WindowEntry&) { return all_labels(app); }},
      {"inner_position",
       [](WindowEntry& e) {
         int x = 0, y = 0;
         if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(e.window))) gdk_window_get_origin(w, &x, &y);
         return position_json(x, y, scale_of(e));
       }},
      {"inner_size",
       [](WindowEntry& e) {
         int w = 0, h = 0;
         gtk_window_get_size(e.window, &w, &h);
         return size_json(w, h, scale_of(e));
       }},
      {"outer_position", [](WindowEntry& e) { return frame_extents(e, true); }},
      {"outer_size", [](WindowEntry& e) { return frame_extents(e, false); }},
      {"internal_toggle_maximize",
       [](WindowEntry& e) {
         // A window that cannot be resized is left alone, in line with is_maximizable, and the
         // call still resolves with null. The change is a request to the window manager, so
         // is_maximized may report the old state for a moment.
         if (gtk_window_get_resizable(e.window)) {
           if (gtk_window_is_maximized(e.window)) gtk_window_unmaximize(e.window);
           else gtk_window_maximize(e.window);
         }
         return Json(nullptr);
       }},
      // This framework never sets a window above the others.
      {"is_always_on_top", [](WindowEntry&) { return Json(false); }},
      {"is_closable", [](WindowEntry& e) { return Json(bool(gtk_window_get_deletable(e.window))); }},
      {"is_decorated", [](WindowEntry& e) { return Json(bool(gtk_window_get_decorated(e.window))); }},
      {"is_enabled", [](WindowEntry& e) { return Json(bool(gtk_widget_is_sensitive(GTK_WIDGET(e.window)))); }},
      {"is_focused", [](WindowEntry& e) { return Json(bool(gtk_window_is_active(e.window))); }},
      {"is_fullscreen", [](WindowEntry& e) { return Json(e.fullscreen); }},
      {"is_maximizable", [](WindowEntry& e) { return Json(bool(gtk_window_get_resizable(e.window))); }},
      {"is_maximized", [](WindowEntry& e) { return Json(bool(gtk_window_is_maximized(e.window))); }},
      {"is_minimizable", [](WindowEntry&) { return Json(true); }},
      {"is_minimized", [](WindowEntry& e) { return Json(e.minimized); }},
      {"is_resizable", [](WindowEntry& e) { return Json(bool(gtk_window_get_resizable(e.window))); }},
      {"is_visible", [](WindowEntry& e) { return Json(bool(gtk_widget_get_visible(GTK_WIDGET(e.window)))); }},
      {"scale_factor", [](WindowEntry& e) { return Json(scale_of(e)); }},
      {"theme",
       [](WindowEntry& e) {
         GtkSettings* s = gtk_widget_get_settings(GTK_WIDGET(e.window));
         gboolean dark = FALSE;
         gchar* name = nullptr;
         g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
         std::string_view n = name ? name : "";
         // Either the preference flag or the theme name's ending decides: "Adwaita-dark" counts as
         // dark even with the flag off. The size tests keep the subtraction from wrapping on names
         // under five characters.
         bool is_dark = dark || (n.size() >= 5 && n.substr(n.size() - 5) == "-dark") ||
                        (n.size() >= 5 && n.substr(n.size() - 5) == ":dark");
         // n points into name, so the string may be freed only after is_dark is worked out.
         g_free(name);
         return Json(is_dark ? "dark" : "light");
       }},
      {"title",
       [](WindowEntry& e) {
         const char* t = gtk_window_get_title(e.window);
         return Json(t ? t : "");
       }},
  };
  return q;
}

// The alive test matters because on_destroy clears the flag before it removes the entry and nulls
// its window pointer. A call without a webview has no calling window either.
EntryPtr calling_entry(GtkApp& app, CommandCall& call) {
  if (!call.webview) return nullptr;
  auto e = app.find(call.webview->window_label());
  return e && e->alive ? e : nullptr;
}

// True means the call was answered, by a result or a rejection. False means the command is not one
// of this group's, and the reply is left untouched.
bool window_group(GtkApp& app, CommandCall& call, std::string_view cmd) {
  if (cmd == "monitor_from_point") {
    auto e = calling_entry(app, call);
    if (!e) {
      call.reply.reject(std::string(WINDOW_NOT_FOUND_TEXT));
      return true;
    }
    auto x = number_arg(call, "x"), y = number_arg(call, "y");
    if (!x || !y) {
      call.reply.reject("invalid args `x`/`y` for command `monitor_from_point`: expected numbers");
      return true;
    }
    int scale = scale_of(*e);
    // The arguments are physical pixels and GDK wants logical ones, so they are cut to whole
    // numbers and divided by the calling window's scale: x 3001.9 at scale 2 becomes 3001, then
    // 1500.
    GdkMonitor* m = gdk_display_get_monitor_at_point(display_of(*e), int(*x) / scale, int(*y) / scale);
    call.reply.resolve(monitor_json(m));
    return true;
  }
  const auto& queries = window_queries(app);
  auto it = queries.find(cmd);
  // Checked before the calling window, so that an unknown command returns false rather than being
  // rejected as a missing window.
  if (it == queries.end()) return false;
  auto e = calling_entry(app, call);
  if (!e) {
    call.reply.reject(std::string(WINDOW_NOT_FOUND_TEXT));
    return true;
  }
  call.reply.resolve(it->second(*e));
  return true;
}

bool webview_group(GtkApp& app, CommandCall& call, std::string_view cmd) {
  if (cmd == "get_all_webviews") {
    Json out = Json::array();
    // A window has exactly one webview here, so both labels are the same. The calling window is
    // not needed, and the list is answered without looking it up.
    for (auto& e : app.entries())
      if (e->alive) out.push_back({{"label", e->label}, {"window_label", e->label}});
    call.reply.resolve(out);
    return true;
  }
  // Past this test the command is one of these three, which is why the last else below can stand
  // for the devtools toggle.
  if (cmd != "internal_toggle_devtools" && cmd != "webview_position" && cmd != "webview_size") return false;
  auto e = calling_entry(app, call);
  if (!e) {
    call.reply.reject(std::string(WINDOW_NOT_FOUND_TEXT));
    return true;
  }
  int scale = scale_of(*e);
  GtkAllocation a;
  // The allocation is the webview's place inside the window, not on the screen, in logical pixels.
  gtk_widget_get_allocation(GTK_WIDGET(e->webview), &a);
  if (cmd == "webview_position") {
    call.reply.resolve(position_json(a.x, a.y, scale));
  } else if (cmd == "webview_size") {
    call.reply.resolve(size_json(a.width, a.height, scale));
  } else {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(e->webview);
    // The inspector has a web view of its own only while it is open, so its presence tells which
    // way to toggle.
    if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    call.reply.resolve(nullptr);
  }
  return true;
}

}  // namespace

void register_window_groups(GtkApp& app) {
  GtkApp* self = &app;  // the router lives inside the app
  // The handlers hold a plain pointer: a shared_ptr stored in the app's own router would keep the
  // app alive for ever.
  app.router().add_core_group("window", [self](CommandCall& call, std::string_view cmd) {
    return window_group(*self, call, cmd);
  });
  app.router().add_core_group("webview", [self](CommandCall& call, std::string_view cmd) {
    return webview_group(*self, call, cmd);
  });
}

}  // namespace fw::gtk
