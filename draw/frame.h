// Frames and render modes: the one place where a whole frame is drawn (clear,
// content, flush, copy into the back buffer) and the answer to an exposure,
// which the render mode decides. The window front end registers what a frame
// draws; nothing here knows which widgets that is.
#pragma once

#include <X11/Xlib.h>

#include <mutex>

// render mode

enum class RenderMode : int { immediate = 0, dirty = 1, retained = 2 };

// The program-wide mode, taken from QUILLKIT_RENDER_MODE on first use; the
// option parser writes through the reference.
RenderMode& render_mode();

// frame target

// Draws the window's content between the clear and the flush.
using FrameContent = void (*)();

// Names the window redraw_window draws and what it draws into it. The
// display must stay open for as long as frames are drawn.
void set_frame_target(Display* display, Window window, FrameContent content);

// frames

// Draws a full frame of the registered window. Does nothing before
// set_frame_target.
void redraw_window();

// Answers an Expose rectangle from the back buffer; false when the caller
// must draw a full frame instead.
bool handle_expose(Display* display, Window window, int x, int y, int width, int height);

// A GraphicsExpose on the back-buffer pixmap: part of the window could not be
// copied (covered or off-screen), so the copy is not a complete frame.
void handle_graphics_expose(Drawable drawable);

// Held while a frame is drawn. A thread that reads the window's pixels takes
// it before XLockDisplay (always in that order) so it never sees half a
// frame. Never destroyed.
std::mutex& frame_mutex();

// True once a full frame has been finished after the first Expose, that is,
// once the window has been drawn while the server showed it. Safe from any
// thread.
bool settled_frame_drawn();
