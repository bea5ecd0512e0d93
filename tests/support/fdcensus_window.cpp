/*
 * Starts the program on a test display, finds its window by process id, and reads its pixels or
 * output for the tests. Launching fills in both the process and the window, which the closing step
 * then relies on.
 */
#include "tests/support/fdcensus_window.h"

bool launch_fdcensus_window(TestDisplay& display, FdcensusWindow& window,
                            const std::vector<std::string>& args, const EnvList& env,
                            bool close_out_after_first_line) {
    RunOptions options;
    options.unset_env = {"QUILLKIT_THEME", "QUILLKIT_RENDER_MODE", "QUILLKIT_ROUNDED",
                         "QUILLKIT_NO_CACHE"};
    options.set_env = {{"DISPLAY", display.server.display_name}, {"QUILLKIT_FRAME_TRACE", "1"}};
    options.set_env.insert(options.set_env.end(), env.begin(), env.end());
    std::vector<std::string> argv{FDCENSUS_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!start_gui_process(window.process, argv, options, close_out_after_first_line)) return false;
    window.window = wait_for_viewable_window(display.display(), window.process.pid);
    // On false the process may still be running; its GuiProcess destructor then ends it.
    return window.window != 0;
}

int close_fdcensus_window(TestDisplay& display, FdcensusWindow& window) {
    send_delete_window(display.display(), window.window);
    return window.process.wait_exit();
}

bool wait_for_text(TestDisplay& display, Window window, Box box, const std::string& text,
                   int timeout_ms) {
    return wait_until(
        [&] {
            // A fresh image is read at each try, because the window may be redrawn between them.
            // The box's right and bottom edges are exclusive: status_band gives 720 by 22 pixels.
            WindowImage image;
            return read_window_image(display.display(), window, box.left, box.top,
                                     box.right - box.left, box.bottom - box.top, image) &&
                   image_shows_text(display.display(), image, text, window_font, default_ink);
        },
        timeout_ms);
}

std::vector<std::string> lines_from(const std::string& text, std::size_t from) {
    // substr throws when the start lies past the end, so that case becomes an empty text.
    return split_lines(from < text.size() ? text.substr(from) : std::string());
}
