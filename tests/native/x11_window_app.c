/* Stands in for a Wine process with a window: it opens one top-level window on $DISPLAY that
 * carries its pid in _NET_WM_PID, as Wine's windows do, and waits. Without a display it only
 * waits. Once its window is on the server (or at once, without a display) it writes "ready"
 * and a line feed to standard output. It ends by itself after two minutes, so a test that fails to end it leaves nothing
 * behind for long. Its arguments are not read: tests pass the ones the dock bridge inspects. */
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <stdlib.h>

#include <xcb/xcb.h>

static xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return value;
}

int main(void) {
    time_t end = time(NULL) + 120;
    const char *display = getenv("DISPLAY");
    xcb_connection_t *c = display && *display ? xcb_connect(display, NULL) : NULL;
    if (c && xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        c = NULL;
    }
    if (c) {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_window_t window = xcb_generate_id(c);
        /* X11_WINDOW_APP_OVERRIDE_REDIRECT=1: the window is a helper the window manager never
         * sees, like Wine's input-method windows. */
        const char *helper = getenv("X11_WINDOW_APP_OVERRIDE_REDIRECT");
        uint32_t values[3] = {0x3070b0, helper && strcmp(helper, "1") == 0, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 320, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        uint32_t pid = (uint32_t)getpid();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        const char *title = "x11_window_app";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            (uint32_t)strlen(title), title);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 30,
                            "x11_window_app\0x11_window_app");
        xcb_map_window(c, window);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    }
    if (write(1, "ready\n", 6) != 6) return 1;
    for (time_t now = time(NULL); now < end; now = time(NULL)) {
        if (!c) {
            sleep(1);
            continue;
        }
        struct pollfd wait = {xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&wait, 1, 1000);
        xcb_generic_event_t *event;
        while ((event = xcb_poll_for_event(c)) != NULL) free(event);
        if (xcb_connection_has_error(c)) break;
    }
    if (c) xcb_disconnect(c);
    return 0;
}
