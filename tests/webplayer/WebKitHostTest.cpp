// The web player on the real WebKitGTK engine, on a virtual X server: a course row that asks a question in
// a modal box while a command of the page is being handled runs outside WebKit's signals, the page goes
// on meanwhile, and what it sends during the box is handled inside the box's loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "backends/gtk/WebKitPlayer.h"
#include "framework/Text.h"
#include "resources/FormLayout.h"
#include "tests/gui/Desktop.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tools/swf/SwfWriter.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

// Turns the main loop until `done` or the bound has passed (a machine under load, not a wait).
bool Until(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  const guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return done();
}

// Frame 1 sends "Box", frame 3 "Tick", then the movie stops.
std::vector<uint8_t> CommandsMovie() {
  SwfMovie movie(320, 240, 12, 8);
  movie.SetBackground({0x20, 0x40, 0x80});
  movie.AddRectangle({20, 20, 200, 100}, {0xFF, 0xC0, 0x00});
  Avm1Code box(8);
  box.FsCommand("Box");
  movie.AddActions(box);
  movie.ShowFrame();
  movie.ShowFrame();
  Avm1Code tick(8);
  tick.FsCommand("Tick").Stop();
  movie.AddActions(tick);
  movie.ShowFrame();
  return movie.Write();
}

TEST(WebKitHostTest, ACourseRowThatOpensABoxWhileAPageMessageIsHandledRunsOutsideTheEngine) {
  test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << "no virtual X server";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  test::Sandbox dir("kelo-webkit-host");
  test::WriteFile(dir / "commands.swf", CommandsMovie());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  WebKitPlayerOptions options;
  options.assets = LocatePlayerAssets({}, KELO_PLAYER_BUILD_DIR);
  options.bounds = {0, 0, 640, 480};
  std::vector<std::string> events, seen;
  bool box_open = false;
  {
    WebKitPlayer player(GTK_WINDOW(window), kPlayerSettings, options);
    player.SetPageEventHandler([&](std::string_view event, std::string_view) { events.emplace_back(event); });
    player.SetFSCommandHandler([&](const UString& command, const UString&) {
      const std::string c = ToUtf8(command);
      EXPECT_FALSE(player.InEngineCallbackForTest()) << c << " ran inside a signal of WebKit";
      seen.push_back(c + (box_open ? " in the box" : ""));
      if (c != "Box") return;
      // The question of a course row: a modal box with its own loop, closed once the scene has moved on.
      GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_YES_NO, "Выйти из KELO?");
      struct Close {
        GtkWidget* dialog;
        std::vector<std::string>* seen;
        std::chrono::steady_clock::time_point end;
      } close{dialog, &seen, std::chrono::steady_clock::now() + 60s};
      const guint poll = g_timeout_add(
          20,
          [](gpointer p) -> gboolean {
            auto* w = static_cast<Close*>(p);
            const bool ticked =
                std::find(w->seen->begin(), w->seen->end(), "Tick in the box") != w->seen->end();
            if (ticked || std::chrono::steady_clock::now() > w->end)
              gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_NO);
            return G_SOURCE_CONTINUE;
          },
          &close);
      box_open = true;
      gtk_dialog_run(GTK_DIALOG(dialog));
      box_open = false;
      g_source_remove(poll);
      gtk_widget_destroy(dialog);
      seen.push_back("box closed");
    });
    gtk_widget_show_all(window);
    ASSERT_TRUE(Until([&] { return std::find(events.begin(), events.end(), "ready") != events.end(); }))
        << "the page did not come up";
    player.SetMovie(FromUtf8((dir / "commands.swf").string()));
    ASSERT_TRUE(Until([&] { return std::find(seen.begin(), seen.end(), "box closed") != seen.end(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"Box", "Tick in the box", "box closed"}));
    EXPECT_FALSE(player.gone());
  }
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace kelo
