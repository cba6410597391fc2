#!/usr/bin/env python3
"""Reads a program through the desktop's accessibility bus (AT-SPI) as a screen reader does.

    a11y_reader.py tree APP     one JSON line: every window of APP with its objects, each as
                                {"role", "name", "description", "states", "children"}
    a11y_reader.py texts APP    one JSON line: [window, name, text] for every text box of APP
    a11y_reader.py listen APP   prints "ready", then one JSON line per event of APP that a
                                screen reader speaks from: an object shown, a window
                                activated, a focus, a name or description changed
    a11y_reader.py role ROLE    the word a screen reader says for a role (pyatspi's name
                                without ROLE_: push_button) in the session's language
"""
import json
import sys

import pyatspi

MAX_DEPTH = 12
MAX_CHILDREN = 200  # a list of many entries is read only in part, as a reader pages it


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name.lower() == name.lower():
            return app
    return None


def role_name(accessible):
    """The role as the tests name it: at-spi2-core 2.56 calls a push button "button"."""
    if accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON:
        return "push button"
    return accessible.getRoleName()


def node(accessible, depth=0):
    states = accessible.getState().getStates()
    entry = {
        "role": role_name(accessible),
        "name": accessible.name,
        "description": accessible.description,
        "states": sorted(pyatspi.stateToString(s) for s in states),
        "children": [],
    }
    if depth < MAX_DEPTH:
        for index in range(min(accessible.childCount, MAX_CHILDREN)):
            child = accessible.getChildAtIndex(index)
            if child is not None:
                entry["children"].append(node(child, depth + 1))
    return entry


def tree(name):
    app = application(name)
    if app is None:
        print(json.dumps(None))
        return
    print(json.dumps([node(app.getChildAtIndex(i)) for i in range(app.childCount)]))


def texts(name):
    app = application(name)
    found = []

    def walk(accessible, window, depth):
        if role_name(accessible) in ("text", "entry", "password text"):
            text = accessible.queryText()
            found.append([window, accessible.name, text.getText(0, text.characterCount)])
        if depth < MAX_DEPTH:
            for index in range(min(accessible.childCount, MAX_CHILDREN)):
                child = accessible.getChildAtIndex(index)
                if child is not None:
                    walk(child, window, depth + 1)

    if app is not None:
        for index in range(app.childCount):
            window = app.getChildAtIndex(index)
            if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
                walk(window, window.name, 0)
    print(json.dumps(found))


def listen(name):
    kinds = ["object:state-changed:showing", "window:activate", "focus:",
             "object:property-change:accessible-name",
             "object:property-change:accessible-description"]

    def heard(event):
        try:
            source = event.source
            if source.getApplication().name.lower() != name.lower():
                return
            print(json.dumps({"type": event.type, "detail1": event.detail1,
                              "role": role_name(source), "name": source.name,
                              "description": source.description}), flush=True)
        except Exception as error:  # an object gone before it was read
            print(json.dumps({"type": event.type, "error": str(error)}), flush=True)

    pyatspi.Registry.registerEventListener(heard, *kinds)
    print("ready", flush=True)
    pyatspi.Registry.start()


def spoken_role(role):
    """at-spi2-core's name of the role in the language of the environment, as a reader asks
    for it (atspi_accessible_get_localized_role_name): the name looked up in at-spi2-core's
    translations, the name itself where they have none."""
    import gettext

    from gi.repository import Atspi
    print(gettext.dgettext("at-spi2-core", Atspi.role_get_name(getattr(pyatspi, f"ROLE_{role.upper()}"))))


if __name__ == "__main__":
    {"tree": tree, "texts": texts, "listen": listen, "role": spoken_role}[sys.argv[1]](sys.argv[2])
