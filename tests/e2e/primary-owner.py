"""Owns the X primary selection for window tests, as another program would, through Xlib: offers
exactly the targets it is given and answers each in the shape given for it. Prints "owned" once it
owns the selection, "asked TARGET" at each request for a target's contents, and "sent N" once an
incremental answer is over, N being the bytes the reader took before it read the last piece or
went away.

    primary-owner.py '{"hold": false, "targets": {TARGET: ANSWER, ...}}'

An ANSWER is {"file": PATH}, the file's bytes, incrementally past one piece as GTK answers;
{"refuse": true}, a refusal; or {"size": N}, N bytes of "a" made as they are sent, incrementally,
with "announced" the size the answer announces instead of N and "trickle" for 1,024 bytes every
100 ms. With "hold", each answer waits for a line on standard input.
"""

import ctypes
import ctypes.util
import json
import select
import sys
import time

SELECTION_CLEAR, SELECTION_REQUEST, SELECTION_NOTIFY, PROPERTY_NOTIFY, DESTROY_NOTIFY = 29, 30, 31, 28, 17
PROPERTY_DELETE = 1
PROPERTY_CHANGE_MASK, STRUCTURE_NOTIFY_MASK = 1 << 22, 1 << 17
XA_PRIMARY, XA_ATOM = 1, 4
# GTK's piece of an incremental answer, and a trickle's.
PIECE, TRICKLE_PIECE, TRICKLE_EVERY_S = 262_144, 1_024, 0.1

Atom = Window = Time = ctypes.c_ulong


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("owner", Window), ("requestor", Window), ("selection", Atom), ("target", Atom), ("property", Atom), ("time", Time)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("requestor", Window), ("selection", Atom), ("target", Atom), ("property", Atom), ("time", Time)]


class PropertyNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", Window), ("atom", Atom), ("time", Time), ("state", ctypes.c_int)]


class DestroyNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", Window), ("window", Window)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", SelectionRequest), ("notify", SelectionNotify),
                ("property", PropertyNotify), ("destroy", DestroyNotify), ("pad", ctypes.c_long * 24)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = Window
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XInternAtom.restype = Atom
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetAtomName.restype = ctypes.c_void_p
x.XGetAtomName.argtypes = [ctypes.c_void_p, Atom]
x.XFree.argtypes = [ctypes.c_void_p]
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, Time]
x.XGetSelectionOwner.restype = Window
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, Atom]
x.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
x.XPending.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]
x.XSetErrorHandler.argtypes = [ERROR_HANDLER]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("no X display")


def atom(name: str) -> int:
    return x.XInternAtom(display, name.encode(), 0)


def name_of(target: int) -> str:
    pointer = x.XGetAtomName(display, target)
    name = ctypes.string_at(pointer).decode()
    x.XFree(pointer)
    return name


# A reader gone before its answer is written makes the writes fail: each failure is noted, not fatal.
failures = []
on_error = ERROR_HANDLER(lambda _display, _error: failures.append(True) or 0)
x.XSetErrorHandler(on_error)


class Piecewise:
    """An incremental answer under way: its bytes, where it is, and the pieces the reader took."""

    def __init__(self, requestor: int, prop: int, target: int, answer: dict, contents: bytes | None):
        self.requestor, self.prop, self.target = requestor, prop, target
        self.contents = contents
        self.size = len(contents) if contents is not None else answer["size"]
        self.piece = TRICKLE_PIECE if answer.get("trickle") else PIECE
        self.every = TRICKLE_EVERY_S if answer.get("trickle") else 0
        self.offset = 0
        self.taken = 0
        self.written = 0
        self.ended = False
        self.due: float | None = None

    def next_piece(self) -> bytes:
        end = min(self.size, self.offset + self.piece)
        piece = self.contents[self.offset:end] if self.contents is not None else b"a" * (end - self.offset)
        self.offset = end
        self.written = len(piece)
        self.ended = not piece
        return piece


def main() -> None:
    request = json.loads(sys.argv[1])
    hold = request.get("hold", False)
    answers = {atom(target): answer for target, answer in request["targets"].items()}
    contents = {target: open(answer["file"], "rb").read() for target, answer in answers.items() if "file" in answer}
    targets_atom, incr = atom("TARGETS"), atom("INCR")

    window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    x.XSetSelectionOwner(display, XA_PRIMARY, window, 0)
    if x.XGetSelectionOwner(display, XA_PRIMARY) != window:
        sys.exit("the primary selection could not be owned")
    print("owned", flush=True)

    transfers: dict[tuple[int, int], Piecewise] = {}

    def notify(asked: SelectionRequest, prop: int) -> None:
        event = Event()
        event.notify = SelectionNotify(type=SELECTION_NOTIFY, send_event=1, display=display, requestor=asked.requestor,
                                       selection=asked.selection, target=asked.target, property=prop, time=asked.time)
        x.XSendEvent(display, asked.requestor, 0, 0, ctypes.byref(event))

    def write(requestor: int, prop: int, kind: int, piece: bytes) -> None:
        x.XChangeProperty(display, requestor, prop, kind, 8, 0, piece, len(piece))

    def over(transfer: Piecewise) -> None:
        transfers.pop((transfer.requestor, transfer.prop), None)
        print("sent", transfer.taken, flush=True)

    def answer(asked: SelectionRequest) -> None:
        prop = asked.property or asked.target
        if asked.target == targets_atom:
            offered = (ctypes.c_ulong * (len(answers) + 1))(targets_atom, *answers)
            x.XChangeProperty(display, asked.requestor, prop, XA_ATOM, 32, 0, offered, len(offered))
            return notify(asked, prop)
        given = answers.get(asked.target)
        if given is None:
            return notify(asked, 0)
        print("asked", name_of(asked.target), flush=True)
        if hold:
            sys.stdin.readline()
        if given.get("refuse"):
            return notify(asked, 0)
        data = contents.get(asked.target)
        if data is not None and len(data) <= PIECE:
            write(asked.requestor, prop, asked.target, data)
            return notify(asked, prop)
        transfer = Piecewise(asked.requestor, prop, asked.target, given, data)
        failures.clear()
        x.XSelectInput(display, asked.requestor, PROPERTY_CHANGE_MASK | STRUCTURE_NOTIFY_MASK)
        announced = (ctypes.c_ulong * 1)(given.get("announced", transfer.size))
        x.XChangeProperty(display, asked.requestor, prop, incr, 32, 0, announced, 1)
        notify(asked, prop)
        x.XSync(display, 0)
        if failures:
            return over(transfer)
        transfers[(asked.requestor, prop)] = transfer

    def send_piece(transfer: Piecewise) -> None:
        transfer.due = None
        write(transfer.requestor, transfer.prop, transfer.target, transfer.next_piece())

    # The reader took what was there: the announcement at first, then each piece, the last one empty.
    def on_property(event: PropertyNotify) -> None:
        transfer = transfers.get((event.window, event.atom))
        if transfer is None or event.state != PROPERTY_DELETE:
            return
        transfer.taken += transfer.written
        if transfer.ended:
            return over(transfer)
        transfer.due = time.monotonic() + transfer.every

    def on_destroy(event: DestroyNotify) -> None:
        for transfer in [t for t in transfers.values() if t.requestor == event.window]:
            over(transfer)

    event = Event()
    while True:
        while x.XPending(display):
            x.XNextEvent(display, ctypes.byref(event))
            if event.type == SELECTION_CLEAR:
                return
            if event.type == SELECTION_REQUEST:
                answer(event.request)
            elif event.type == PROPERTY_NOTIFY:
                on_property(event.property)
            elif event.type == DESTROY_NOTIFY:
                on_destroy(event.destroy)
        now = time.monotonic()
        for transfer in list(transfers.values()):
            if transfer.due is not None and transfer.due <= now:
                send_piece(transfer)
        # XPending sends what was written, and may queue events that the socket no longer shows.
        if x.XPending(display):
            continue
        dues = [t.due for t in transfers.values() if t.due is not None]
        select.select([x.XConnectionNumber(display)], [], [], max(0.0, min(dues) - time.monotonic()) if dues else None)


main()
