"""The graph window of the real station under the virtual display, against the simulated
board: ticking "Show Graph Window" opens "Calvenor Graph" with the eight curves drawn in
their colours as frames come in, unticking it closes the window, and closing the window
(as a window manager's close button does) unticks the box."""

import ctypes
import ctypes.util
import os
import subprocess
import unittest

from harness import EVENT_TIMEOUT, Harness, wait_until

# Check4 "Show Graph Window": 121 x 25 at (16, 96) in Frame3, which is at (8, 496) in the
# client area. Its middle:
SHOW_GRAPH = (8 + 16 + 60, 496 + 96 + 12)
GRAPH_TITLE = "^Calvenor Graph$"

# The channels' colours (graph/ChannelColours.h).
CHANNEL_COLOURS = [
    (31, 119, 180), (255, 127, 14), (44, 160, 44), (214, 39, 40),
    (148, 103, 189), (140, 86, 75), (227, 119, 194), (23, 190, 207),
]
# The legend, with a marker of each colour, lies above this row of the window; the curves
# are counted below it.
BELOW_LEGEND = 90


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(display, window):
    """Asks a window to close, as a window manager's close button does: the client message
    WM_DELETE_WINDOW of protocol WM_PROTOCOLS."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError(f"cannot open display {display}")
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = int(window)
        event.client.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        if not x11.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event)):
            raise AssertionError("the close request could not be sent")
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def window_pixels(display, window):
    """The window's pixels as (width, height, bytes of RGB)."""
    shot = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"],
                          env=dict(os.environ, DISPLAY=display), capture_output=True,
                          timeout=EVENT_TIMEOUT, check=True).stdout
    # P6, width, height, maximum, each after white space; then the samples.
    fields = []
    at = 0
    while len(fields) < 4:
        while shot[at:at + 1].isspace():
            at += 1
        end = at
        while not shot[end:end + 1].isspace():
            end += 1
        fields.append(shot[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError(f"not a picture of 8-bit samples: {fields}")
    return int(fields[1]), int(fields[2]), shot[at + 1:]


def colour_counts(display, window, below):
    """How many pixels of each channel's colour the window shows below a row."""
    width, height, samples = window_pixels(display, window)
    wanted = {bytes(colour): k for k, colour in enumerate(CHANNEL_COLOURS)}
    counts = [0] * len(CHANNEL_COLOURS)
    for y in range(below, height):
        row = samples[3 * width * y:3 * width * (y + 1)]
        for x in range(0, len(row), 3):
            k = wanted.get(row[x:x + 3])
            if k is not None:
                counts[k] += 1
    return counts


class GraphWindow(unittest.TestCase):

    def test_the_box_opens_and_closes_the_graph_and_closing_it_unticks_the_box(self):
        with Harness() as harness:
            board = harness.board("--rate", "4", "--seed", "20261222")
            station = harness.station(harness.station_folder(), board.device)
            station.start()

            def graph_window():
                found = station._xdotool(["search", "--onlyvisible", "--name", GRAPH_TITLE],
                                         check=False)
                return found.split()[0] if found else None

            def no_graph_window():
                return graph_window() is None

            self.assertIsNone(graph_window())
            station.click(SHOW_GRAPH)
            window = wait_until(graph_window, EVENT_TIMEOUT, 'the window "Calvenor Graph"')

            # After a few frames, every channel's curve is drawn in its colour.
            def curves_drawn():
                counts = colour_counts(station._display, window, BELOW_LEGEND)
                return counts if min(counts) >= 10 else None
            counts = wait_until(curves_drawn, EVENT_TIMEOUT, "the eight curves drawn")
            self.assertGreater(station.folder.count(), 0)

            station.click(SHOW_GRAPH)  # unticked
            wait_until(no_graph_window, EVENT_TIMEOUT, "the graph window gone")

            station.click(SHOW_GRAPH)  # ticked again
            window = wait_until(graph_window, EVENT_TIMEOUT, "the graph window again")
            close_window(station._display, window)
            wait_until(no_graph_window, EVENT_TIMEOUT, "the graph window closed")
            # Closing it unticked the box: the next click ticks it and opens the window.
            station.click(SHOW_GRAPH)
            window = wait_until(graph_window, EVENT_TIMEOUT, "the graph window after closing")

            self.assertTrue(station.alive())
            self.assertEqual(station.messages(), [])
            station.exit()
            print(f"pixels of each channel's colour: {counts}")


if __name__ == "__main__":
    unittest.main()
