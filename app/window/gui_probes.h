// For benches: the window as gui_main builds it, without its event loop,
// declared apart from app/window/gui.h (the pattern of draw/compose_timers.h).
#pragma once

// What gui_main builds before its event loop, without the sampler: the
// window on DISPLAY, mapped, with the main window's widgets, the launch
// report and a first frame. The display and window are widget_context()'s.
// False when no display opens. For programs that draw frames themselves.
bool open_main_window();
